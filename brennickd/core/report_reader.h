// What one run of Brennick reported on its channel, as the bytes come: only
// the lines that carry the run id brennickd gave that run count.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace core {

class ReportReader {
public:
    ReportReader(std::string run, std::size_t lineLimit) : run_(std::move(run)), lineLimit_(lineLimit) {}

    void Take(const char* bytes, std::size_t size);

    const nlohmann::json& Call() const { return call_; }
    const nlohmann::json& End() const { return end_; }
    // A line longer than any Brennick writes came: the channel was not
    // Brennick's alone, so what the run did is unknown.
    bool Overflowed() const { return overflowed_; }

private:
    std::string run_;
    std::size_t lineLimit_;
    std::string pending_;
    nlohmann::json call_, end_;
    bool overflowed_ = false;
};

}  // namespace core

// What a fleet's monitoring scrapes: GET /metrics in the Prometheus text
// format (version 0.0.4). The counters are this process's, from its start
// (brennickd_start_time_seconds tells when, as exporters do); what the state
// holds (unknown keys, the last approval of each lane) is read from it at
// each scrape and survives a restart. No key, trace id or card number ever
// stands in a label: the lane and the response code are all they carry.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "brennickd/ops/checks.h"

struct MetricsView {
    std::string version;
    std::int64_t startTime = 0;   // seconds since 1970
    std::int64_t now = 0;
    std::map<std::pair<std::string, std::string>, unsigned long long> finished;   // (lane, state)
    std::map<std::pair<std::string, std::string>, unsigned long long> declines;   // (lane, rc)
    std::map<std::string, unsigned long long> settled;                           // lane
    std::map<std::string, std::int64_t> lastApproval;                            // lane -> seconds since 1970
    std::size_t unknownOpen = 0;
    std::size_t running = 0;
    std::vector<Check> checks;
    bool simulator = false;
    unsigned long long logLinesLost = 0;
    bool tls = false;                 // HTTPS: the certificate's end is told
    long long tlsExpiresIn = 0;       // seconds; negative once it has expired
};

// The text a scraper reads; pure.
std::string RenderMetrics(const MetricsView& view);

// The process's counters, fed where an answer becomes final.
class Metrics {
public:
    explicit Metrics(std::int64_t startTime) : startTime_(startTime) {}
    // A final answer of a run: counted by its lane and state, a decline by
    // its response code too. Answers of other states are not counted.
    void Finished(const nlohmann::json& answer);
    // A person closed an unknown key of lane.
    void Closed(const std::string& lane);
    // An unknown key of lane settled on proof.
    void Settled(const std::string& lane);
    void Fill(MetricsView* view) const;

private:
    mutable std::mutex mutex_;
    std::int64_t startTime_;
    std::map<std::pair<std::string, std::string>, unsigned long long> finished_;
    std::map<std::pair<std::string, std::string>, unsigned long long> declines_;
    std::map<std::string, unsigned long long> settled_;
};

/*
 * Collects bytes from the report channel into lines and keeps the first "call" and first "end"
 * line of this reader's run.
 */
#include "brennickd/core/report_reader.h"

#include "brennickd/core/json_read.h"

namespace core {

void ReportReader::Take(const char* bytes, std::size_t size)
{
    if (overflowed_) return;
    pending_.append(bytes, size);
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        nlohmann::json line = Parse(pending_.substr(0, end));
        pending_.erase(0, end + 1);
        // Unreadable lines parse to null and are skipped, like lines of other runs.
        if (Text(line, "run") != run_) continue;
        std::string event = Text(line, "event");
        if (event == "call" && call_.is_null()) call_ = line;
        else if (event == "end" && end_.is_null()) end_ = line;
    }
    // Checked after whole lines are consumed, so only an unfinished line counts; past the limit
    // everything, kept lines too, is dropped for good.
    if (pending_.size() > lineLimit_) {
        overflowed_ = true;
        call_ = nullptr;
        end_ = nullptr;
        std::string().swap(pending_);
    }
}

}  // namespace core

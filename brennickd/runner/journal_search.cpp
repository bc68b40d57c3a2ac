#include "brennickd/runner/journal_search.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>

#include "brennickd/core/json_read.h"
#include "platform/platform.h"

namespace {

// Days since 1970 of a civil date (Howard Hinnant's algorithm): the files
// are named by the local date, so days are counted on the calendar, never
// through a time zone.
long long DaysOf(int y, int m, int d)
{
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void DateOf(long long days, int* y, int* m, int* d)
{
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}

std::string FileOfDay(const std::string& folder, long long days)
{
    int y = 0, m = 0, d = 0;
    DateOf(days, &y, &m, &d);
    char name[80];
    std::snprintf(name, sizeof name, "brennick-%04d%02d%02d.jsonl", y, m, d);
    return folder + platform::kPathSeparator + name;
}

long long DayOfTime(const std::string& time)
{
    auto number = [&time](std::size_t at, std::size_t n) {
        return static_cast<int>(std::strtol(time.substr(at, n).c_str(), nullptr, 10));
    };
    return time.size() < 10 ? 0 : DaysOf(number(0, 4), number(5, 2), number(8, 2));
}

// Whether a call line's result files are the lane's: its output_ex.dat
// carries the lane's instance id as a suffix, or none for the default lane.
bool OnLane(const nlohmann::json& call, const std::string& lane)
{
    const nlohmann::json* files = call.contains("files") ? &call["files"] : nullptr;
    if (files == nullptr || !files->is_array() || files->size() < 2 || !(*files)[1].is_string()) return true;
    const std::string path = (*files)[1].get<std::string>();
    std::size_t slash = path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.find('*') != std::string::npos) return true;
    return name == (lane.empty() ? std::string("output_ex.dat") : "output_ex.dat-" + lane);
}

}  // namespace

LaneJournal ReadLaneJournal(const std::string& folder, const std::string& lane, const std::string& since,
                            const std::string& rrn)
{
    LaneJournal found;
    const long long first = DayOfTime(since);
    if (folder.empty() || first == 0) return found;
    platform::LocalTime t = platform::LocalNow();
    const long long today = DaysOf(t.year, t.month, t.day);
    std::set<std::string> questions;
    for (long long day = first - 1; day <= today + 1; ++day) {
        std::ifstream in(FileOfDay(folder, day), std::ios::binary);
        for (std::string line; in && std::getline(in, line);) {
            const bool call = line.find("\"event\":\"call\"") != std::string::npos;
            const bool end = !rrn.empty() && line.find("\"event\":\"end\"") != std::string::npos &&
                             line.find("\"RRN\":\"" + rrn + "\"") != std::string::npos;
            if (!call && !end) continue;
            nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
            if (!j.is_object()) continue;
            const std::string run = core::Text(j, "run");
            if (call) {
                // brennickd asks for the last operation as /o8: no money
                // moves, and what it answers is another run's.
                const std::string args = " " + core::Text(j, "args") + " ";
                const bool asks = args.find(" /o8 ") != std::string::npos;
                if (asks) questions.insert(run);
                if (OnLane(j, lane)) found.runs.push_back({run, "", core::Text(j, "time"), asks});
            }
            if (end && questions.count(run) == 0 && core::Text(core::Field(j, "result"), "RRN") == rrn)
                found.rrnHolders.push_back({"", run});
        }
    }
    return found;
}

std::string JournalTimeNow()
{
    platform::LocalTime t = platform::LocalNow();
    int offset = t.offsetMinutes < 0 ? -t.offsetMinutes : t.offsetMinutes;
    char s[80];
    std::snprintf(s, sizeof s, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, t.millisecond, t.offsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
    return s;
}

nlohmann::json FindRunEnd(const std::string& folder, const std::string& run, const std::string& started,
                          JournalProgress* progress)
{
    if (folder.empty() || run.empty() || started.size() < 10) return nullptr;
    if (progress->day == 0) {
        auto number = [&started](std::size_t at, std::size_t n) {
            return static_cast<int>(std::strtol(started.substr(at, n).c_str(), nullptr, 10));
        };
        progress->day = DaysOf(number(0, 4), number(5, 2), number(8, 2));
        progress->offset = 0;
    }
    platform::LocalTime t = platform::LocalNow();
    const long long today = DaysOf(t.year, t.month, t.day);
    const std::string byRun = "\"run\":\"" + run + "\"";
    // A run may end after midnight: up to the day after today's date.
    for (long long day = progress->day; day <= today + 1; ++day) {
        std::ifstream in(FileOfDay(folder, day), std::ios::binary);
        std::uint64_t at = day == progress->day ? progress->offset : 0;
        if (in) {
            in.seekg(static_cast<std::streamoff>(at));
            for (std::string line; std::getline(in, line);) {
                if (in.eof()) break;   // a line still being written: read again next time
                at += line.size() + 1;
                if (line.find("\"event\":\"end\"") == std::string::npos || line.find(byRun) == std::string::npos)
                    continue;
                // "run":"<id>" stands only as that field: in an escaped text
                // its quotes would carry backslashes.
                nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
                if (j.is_object()) return j;
            }
        }
        if (day < today) {
            progress->day = day + 1;
            progress->offset = 0;
        } else if (day == progress->day) {
            // Today's file still grows: the next look reads on from here.
            progress->offset = at;
        }
    }
    return nullptr;
}

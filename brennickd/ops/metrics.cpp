/*
 * Counts operations' ends per lane, declines per response code and unknown payments settled, all
 * under one mutex, and renders those counters with a snapshot of health and process figures in
 * Prometheus's text format. Finished, Closed and Settled add to the counters; Fill copies them
 * into a MetricsView, and RenderMetrics turns a whole view into HELP, TYPE and sample lines.
 */
#include "brennickd/ops/metrics.h"

#include <set>

#include "brennickd/core/json_read.h"

namespace {

// The states an operation ends in, each a series from the start so that a
// rate never meets a missing one.
const char* const kStates[] = {"approved", "declined", "not-started", "unknown", "closed"};

// The default lane has no name; "(default)" is none that a lane may take.
std::string LaneLabel(const std::string& lane)
{
    return lane.empty() ? "(default)" : lane;
}

// Escapes a label value as the text format asks: a backslash or double quote gets a backslash
// before it, and a newline becomes backslash n.
std::string Escaped(const std::string& value)
{
    std::string out;
    for (char c : value) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

class Writer {
public:
    // Each family's HELP and TYPE lines come before its samples, and the calls below keep that
    // order.
    void Family(const char* name, const char* type, const char* help)
    {
        text_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    }
    void Sample(const char* name, const std::vector<std::pair<const char*, std::string>>& labels,
                const std::string& value)
    {
        text_ += name;
        // A sample without labels is written bare, as "brennickd_operations_running 2".
        if (!labels.empty()) {
            text_ += '{';
            for (std::size_t i = 0; i < labels.size(); ++i)
                text_ += std::string(i ? "," : "") + labels[i].first + "=\"" + Escaped(labels[i].second) + "\"";
            text_ += '}';
        }
        text_ += " " + value + "\n";
    }
    std::string text_;
};

}  // namespace

std::string RenderMetrics(const MetricsView& v)
{
    Writer w;
    // The default lane is always in the set, so its series exist before any operation has ended;
    // another lane enters once it has an end or a kept approval.
    std::set<std::string> lanes = {""};
    for (const auto& f : v.finished) lanes.insert(f.first.first);
    for (const auto& a : v.lastApproval) lanes.insert(a.first);

    w.Family("brennickd_operations_finished_total", "counter",
             "Operations that ended since the process started, by lane and state (closed: by a person).");
    for (const std::string& lane : lanes)
        for (const char* state : kStates) {
            auto it = v.finished.find({lane, state});
            w.Sample("brennickd_operations_finished_total", {{"lane", LaneLabel(lane)}, {"state", state}},
                     std::to_string(it == v.finished.end() ? 0 : it->second));
        }
    w.Family("brennickd_operations_declined_total", "counter",
             "Declined operations since the process started, by lane and the terminal's response code.");
    // Declines appear only for the lane and code pairs that happened; no zero series is made for
    // them.
    for (const auto& d : v.declines)
        w.Sample("brennickd_operations_declined_total", {{"lane", LaneLabel(d.first.first)}, {"rc", d.first.second}},
                 std::to_string(d.second));
    w.Family("brennickd_unknown_settled_total", "counter",
             "Unknown payments settled on the terminal's or the journal's proof since the process started.");
    for (const std::string& lane : lanes) {
        auto it = v.settled.find(lane);
        w.Sample("brennickd_unknown_settled_total", {{"lane", LaneLabel(lane)}},
                 std::to_string(it == v.settled.end() ? 0 : it->second));
    }
    w.Family("brennickd_unknown_open", "gauge",
             "Payments nobody knows the end of, open now (at most 1000 counted): a person must close them.");
    w.Sample("brennickd_unknown_open", {}, std::to_string(v.unknownOpen));
    w.Family("brennickd_last_approval_age_seconds", "gauge",
             "Seconds since the lane's last approved operation that the state still holds.");
    // An approval time at or after now reads as age 0, so the subtraction never goes below zero.
    for (const auto& a : v.lastApproval)
        w.Sample("brennickd_last_approval_age_seconds", {{"lane", LaneLabel(a.first)}},
                 std::to_string(v.now > a.second ? v.now - a.second : 0));
    w.Family("brennickd_operations_running", "gauge", "Operations running now.");
    w.Sample("brennickd_operations_running", {}, std::to_string(v.running));
    // No checks at all counts as healthy.
    bool healthy = true;
    for (const Check& c : v.checks) healthy = healthy && c.ok;
    w.Family("brennickd_healthy", "gauge", "1 when every check passes and a payment can be made, else 0.");
    w.Sample("brennickd_healthy", {}, healthy ? "1" : "0");
    w.Family("brennickd_check_ok", "gauge", "Each check of the last round: 1 passes, 0 fails (GET /v1/status says why).");
    for (const Check& c : v.checks) w.Sample("brennickd_check_ok", {{"check", c.name}}, c.ok ? "1" : "0");
    w.Family("brennickd_simulator", "gauge", "1 when the payment library is the simulator: no money moves.");
    w.Sample("brennickd_simulator", {}, v.simulator ? "1" : "0");
    w.Family("brennickd_log_lines_lost_total", "counter", "Log lines that standard error or the log file did not take.");
    w.Sample("brennickd_log_lines_lost_total", {}, std::to_string(v.logLinesLost));
    // The certificate's figure is written only when the view says HTTPS is on.
    if (v.tls) {
        w.Family("brennickd_tls_certificate_expiry_seconds", "gauge",
                 "Seconds until the HTTPS certificate expires: renew it before (brennickd certificate).");
        w.Sample("brennickd_tls_certificate_expiry_seconds", {}, std::to_string(v.tlsExpiresIn));
    }
    w.Family("brennickd_start_time_seconds", "gauge", "When the process started, in seconds since 1970: its counters count from then.");
    w.Sample("brennickd_start_time_seconds", {}, std::to_string(v.startTime));
    w.Family("brennickd_build_info", "gauge", "Always 1; the version of brennickd in a label.");
    w.Sample("brennickd_build_info", {{"version", v.version}}, "1");
    return w.text_;
}

void Metrics::Finished(const nlohmann::json& answer)
{
    const std::string state = core::Text(answer, "state");
    bool counted = false;
    // A state outside the five is not counted at all, nor is a decline for it.
    for (const char* s : kStates) counted = counted || state == s;
    if (!counted) return;
    const std::string lane = core::Text(answer, "lane");
    std::lock_guard<std::mutex> lock(mutex_);
    ++finished_[{lane, state}];
    if (state != "declined") return;
    // A code is two characters of the terminal's; anything else is one series.
    std::string rc = core::Text(answer, "rc");
    // A code of up to three letters or digits is a series of its own, an empty one included; a
    // longer code or any other character goes to other, which keeps the number of series bounded.
    // For example 05 stays 05, while "E 1" becomes other.
    if (rc.size() > 3 || rc.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") !=
                             std::string::npos)
        rc = "other";
    ++declines_[{lane, rc}];
}

void Metrics::Closed(const std::string& lane)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A person's close counts as a closed end, the same state that Finished also accepts.
    ++finished_[{lane, "closed"}];
}

void Metrics::Settled(const std::string& lane)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++settled_[lane];
}

void Metrics::Fill(MetricsView* view) const
{
    // Copies under the lock, so the view's counters come from one moment; only these four fields
    // are set, and the rest of the view stays as the caller had it.
    std::lock_guard<std::mutex> lock(mutex_);
    view->startTime = startTime_;
    view->finished = finished_;
    view->declines = declines_;
    view->settled = settled_;
}

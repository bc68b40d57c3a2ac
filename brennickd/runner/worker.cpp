/*
 * Runs one background thread that loops over three timed tasks: searching the journal for runs
 * that were cut off, checking the installation into the health cache, and expiring old answers.
 * Request threads wake it through SearchSoon and CheckSoon, which only record the request under
 * the mutex and notify. Loop takes those requests out under the lock and does the slow work
 * without it. Stop sets stop_, wakes the loop and joins it, and the destructor calls Stop.
 */
#include "brennickd/runner/worker.h"

#include "brennickd/core/json_read.h"
#include "brennickd/core/settlement.h"
#include "brennickd/ops/events.h"
#include "brennickd/ops/log.h"
#include "brennickd/runner/journal_search.h"

namespace runner {

namespace {

// Enough for a shop's administrator; more than that is a broken terminal.
constexpr std::size_t kUnknownsListed = 1000;

// Wall-clock seconds for the store's expiry; the loop's own timing uses the steady clock.
std::int64_t WallNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

Worker::Worker(store::OperationStore* store, HealthCache* health, WorkerSettings settings)
    : store_(store), health_(health), settings_(std::move(settings))
{
}

Worker::~Worker() { Stop(); }

void Worker::Start()
{
    thread_ = std::thread([this] { Loop(); });
}

void Worker::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Worker::SearchSoon(const std::string& key)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        asked_.insert(key);
    }
    wake_.notify_all();
}

void Worker::CheckSoon()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        checkAsked_ = true;
    }
    wake_.notify_all();
}

void Worker::Loop()
{
    using Clock = std::chrono::steady_clock;
    // What the start has not done yet goes first: the service listens meanwhile.
    Clock::time_point nextCheck = Clock::now(), nextSearch = Clock::now(), nextExpiry = Clock::now();
    for (;;) {
        std::set<std::string> asked;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            Clock::time_point next = std::min({nextCheck, nextSearch, nextExpiry});
            // Sleeps until the earliest due time, or less when a key or a check is asked for or a
            // stop comes.
            wake_.wait_until(lock, next, [this] { return stop_ || checkAsked_ || !asked_.empty(); });
            if (stop_) return;
            asked.swap(asked_);
            // Asked at most once a second: a flood of health requests is no
            // flood of probe files.
            if (checkAsked_) nextCheck = std::max(nextCheck - settings_.checkEvery + std::chrono::seconds(1), Clock::now());
            checkAsked_ = false;
        }
        try {
            Clock::time_point now = Clock::now();
            // Asked keys are searched at once; the periodic full search may visit them again.
            if (!asked.empty()) SearchCutOffs(&asked);
            if (now >= nextSearch) {
                SearchCutOffs(nullptr);
                nextSearch = now + settings_.searchEvery;
            }
            if (now >= nextCheck) {
                HealthReport report;
                report.checks = CheckInstallation(settings_.brennick, &report.settings);
                // A false RetryPending shows up as a failed "state" check.
                if (!store_->RetryPending()) report.checks.push_back({"state", false, "an answer waits to be written to the state"});
                report.unknowns = store_->Unknowns(kUnknownsListed);
                // Events come from comparing with the previous report, once a first round exists.
                for (const auto& [event, text] : HealthEvents(checked_ ? &last_ : nullptr, report))
                    LogEvent(event, text);
                last_ = report;
                checked_ = true;
                health_->Set(std::move(report));
                nextCheck = now + settings_.checkEvery;
            }
            if (now >= nextExpiry) {
                Expire();
                nextExpiry = now + settings_.expireEvery;
            }
        } catch (const std::exception& e) {
            // A failing task leaves its due time unmoved, so it is tried again on the next pass.
            LogLine(std::string("the worker's task failed and is tried again: ") + e.what());
        }
    }
}

void Worker::SearchCutOffs(const std::set<std::string>* only)
{
    for (const store::CutOff& c : store_->CutOffs()) {
        if (only != nullptr && only->count(c.op.key) == 0) continue;
        // The search goes on from where the store last saved its progress for this key.
        JournalProgress progress{c.journalDay, c.journalOffset};
        nlohmann::json end = FindRunEnd(settings_.journalFolder, c.op.run, c.op.started, &progress);
        const std::string described = Described(c.op);
        if (end.is_object()) {
            nlohmann::json settled = core::JournalEndAnswer(c.op, end);
            // The log line and the count come only when the store accepts the settlement.
            if (store_->SettleCutOff(c.op.key, settled)) {
                LogEvent(Event::kSettled, "settled " + described + " as " + core::Text(settled, "state") +
                                              " from the journal's end of run " + c.op.run);
                if (settings_.metrics != nullptr) settings_.metrics->Settled(c.op.lane);
            }
            continue;
        }
        // Each cut-off key is logged as unknown once per process, not on every search.
        if (toldCutOff_.insert(c.op.key).second)
            LogEvent(Event::kUnknown, "unknown " + described +
                                          ": brennickd stopped during its run and the journal holds no end of it yet");
        // Progress is written only when it moved, which avoids a store write per key each round.
        if (progress.day != c.journalDay || progress.offset != c.journalOffset)
            store_->SaveSearchProgress(c.op.key, progress.day, progress.offset);
    }
}

void Worker::Expire()
{
    store::Expired expired = store_->Expire(WallNow(), settings_.keepDays);
    if (!expired.planned) {
        // Said once, not every day the clock stays where it is.
        if (expired.refusal != lastRefusal_) LogLine(expired.refusal);
        lastRefusal_ = expired.refusal;
        return;
    }
    lastRefusal_.clear();
    // A planned expiry may still carry a text, which is logged each time.
    if (!expired.refusal.empty()) LogLine(expired.refusal);
    if (expired.dropped > 0)
        LogLine("expired " + std::to_string(expired.dropped) + " answers older than " +
                std::to_string(settings_.keepDays) + " days; their keys stay spent");
}

}  // namespace runner

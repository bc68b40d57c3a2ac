// The one thread for what is slow: answers expiring, cut-off runs looked
// for in the journal, the installation's checks, answers written again.
// The threads that serve requests only read what it leaves.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "brennickd/ops/health.h"
#include "brennickd/ops/metrics.h"
#include "brennickd/store/operation_store.h"

namespace runner {

struct WorkerSettings {
    std::string brennick;
    std::string journalFolder;
    int keepDays = 90;
    std::chrono::seconds checkEvery{5};
    std::chrono::seconds searchEvery{30};
    std::chrono::hours expireEvery{24};
    Metrics* metrics = nullptr;   // counts what the worker settles
};

class Worker {
public:
    Worker(store::OperationStore* store, HealthCache* health, WorkerSettings settings);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void Start();
    void Stop();
    // A cut-off key was asked for: its journal is looked at soon.
    void SearchSoon(const std::string& key);
    // Health was asked for: the checks are made again at once.
    void CheckSoon();

private:
    void Loop();
    void SearchCutOffs(const std::set<std::string>* only);
    void Expire();

    store::OperationStore* store_;
    HealthCache* health_;
    WorkerSettings settings_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::set<std::string> asked_;
    bool checkAsked_ = false;
    bool stop_ = false;
    std::string lastRefusal_;
    std::set<std::string> toldCutOff_;   // cut-off keys said once to the log
    bool checked_ = false;               // a round of checks was made: last_ holds it
    HealthReport last_;
    std::thread thread_;
};

}  // namespace runner

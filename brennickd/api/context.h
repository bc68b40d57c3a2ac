// What the handlers work with: the settings in use, the store, the tokens,
// the last health, and the ways to start a run and to answer later.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "brennickd/auth/credentials.h"
#include "brennickd/core/answer.h"
#include "brennickd/http/tls.h"
#include "brennickd/ops/health.h"
#include "brennickd/ops/metrics.h"
#include "brennickd/ops/options.h"
#include "brennickd/store/operation_store.h"

namespace api {

// What a reload (SIGHUP) may change while payments run.
struct ServiceSettings {
    auth::Secrets secrets;
    std::vector<std::string> allowedOrigins;
    std::vector<std::string> allowedHosts;
    int waitSeconds = 90;
    int terminalClockSeconds = 300;   // how far the terminal's clock may be behind when it settles
    http_io::TlsContext tls;          // HTTPS: the context for new connections; none for plain HTTP
};

class SettingsHolder {
public:
    explicit SettingsHolder(ServiceSettings s) : settings_(std::make_shared<const ServiceSettings>(std::move(s))) {}
    void Set(ServiceSettings s)
    {
        auto fresh = std::make_shared<const ServiceSettings>(std::move(s));
        std::lock_guard<std::mutex> lock(mutex_);
        settings_ = fresh;
    }
    std::shared_ptr<const ServiceSettings> Get() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return settings_;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const ServiceSettings> settings_;
};

struct Context {
    std::string address;            // the address it listens on, as configured
    std::atomic<unsigned short> port{0};   // the port it took: a Host header must name it
    std::string brennick;
    std::string tlsCert;            // HTTPS: the certificate file, whose end /metrics tells
    SettingsHolder* settings = nullptr;
    store::OperationStore* store = nullptr;
    TokenBook* tokens = nullptr;
    HealthCache* health = nullptr;
    Metrics* metrics = nullptr;     // none in tests that do not count
    // Starts op's run on a thread of its own; false when none could be made
    // (the run then never started).
    std::function<bool(const OperationInfo& op, const std::vector<std::string>& switches)> startRun;
    // A cut-off key was asked for: its journal is looked at soon.
    std::function<void(const std::string& key)> searchSoon;
    // Health was asked for: the checks are made again soon.
    std::function<void()> checkSoon;
    // Calls work once, seconds from now, on a thread that may answer.
    std::function<void(int seconds, std::function<void()> work)> after;
};

}  // namespace api

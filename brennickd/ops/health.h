// What health and status tell: the last result of the installation's checks,
// made on the worker, never on a thread that serves requests.
#pragma once

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <vector>

#include "brennickd/ops/checks.h"

struct HealthReport {
    std::vector<Check> checks;
    SettingsInUse settings;
    // The keys whose payment nobody knows the end of: a person must act.
    std::vector<nlohmann::json> unknowns;
    bool Ok() const
    {
        for (const Check& c : checks)
            if (!c.ok) return false;
        return true;
    }
};

class HealthCache {
public:
    void Set(HealthReport report)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        report_ = std::move(report);
    }
    HealthReport Get()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return report_;
    }

private:
    std::mutex mutex_;
    HealthReport report_;
};

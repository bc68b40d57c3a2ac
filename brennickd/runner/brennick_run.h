// One run of Brennick for one operation, from its start to its answer.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "brennickd/core/answer.h"

namespace runner {

// Runs Brennick with switches and the run id of op, reads its report
// channel, and makes the answer from what that run alone reported (card
// data masked). Throws nothing: a fault while the run is read makes the
// answer "unknown".
nlohmann::json RunBrennick(const std::string& brennick, const OperationInfo& op,
                           const std::vector<std::string>& switches);

}  // namespace runner

// The answers of a key whose run brennickd lost sight of: what it says
// while nothing proves how the run ended, and what proves it.
#pragma once

#include <nlohmann/json.hpp>

#include "brennickd/core/answer.h"

namespace core {

// A run that was started and whose end was never recorded (the service
// stopped or was killed meanwhile): "unknown", with what to do about it.
nlohmann::json CutOffAnswer(const OperationInfo& op);

// The answer of that run from the end line that Brennick's journal holds
// for its run id: the run's own words, as if it had reported them.
nlohmann::json JournalEndAnswer(const OperationInfo& op, const nlohmann::json& end);

}  // namespace core

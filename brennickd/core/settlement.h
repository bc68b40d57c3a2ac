// The answers of a key whose run brennickd lost sight of: what it says
// while nothing proves how the run ended, and what proves it.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "brennickd/core/answer.h"

namespace core {

// A run that was started and whose end was never recorded (the service
// stopped or was killed meanwhile): "unknown", with what to do about it.
nlohmann::json CutOffAnswer(const OperationInfo& op);

// The answer of that run from the end line that Brennick's journal holds
// for its run id: the run's own words, as if it had reported them.
nlohmann::json JournalEndAnswer(const OperationInfo& op, const nlohmann::json& end);

// An unknown key that the terminal's last operation may settle.
struct UnknownKey {
    std::string key;
    nlohmann::json answer;   // its stored "unknown" answer
};

struct Settlement {
    std::string key;         // "" when nothing is settled
    nlohmann::json answer;   // the settled answer to record for key
};

// The terminal told its last operation (lastAnswer, asked by lastKey). The
// candidates are the unknown keys of its lane whose trace id is the one the
// terminal named. Exactly one that started before the question is settled
// from it; with none or more than one the terminal cannot say which sale it
// meant, and nothing changes.
Settlement SettleFromLast(const std::vector<UnknownKey>& candidates, const std::string& lastKey,
                          const nlohmann::json& lastAnswer);

}  // namespace core

// When the terminal's answer to "what was your last operation?" proves how
// a payment that nobody heard the end of ended, and when it proves nothing.
// The terminal tells of one operation; every fact it gives is compared with
// the payment it would settle, and anything missing or different leaves the
// payment for a person.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "brennickd/core/answer.h"

namespace core {

// The operation code of a request's operation, by name or number; -1 for
// none that brennickd knows.
int OperationCode(const nlohmann::json& operation);
// The code that asks the terminal for its last operation.
constexpr int kLastOperationCode = 8;
bool IsLastOperation(const nlohmann::json& operation);
// A code as a request names it ("purchase", ...), or the number itself.
nlohmann::json OperationName(int code);

// A run that used a lane, as the state or Brennick's journal records it.
struct LaneRun {
    std::string run;       // its run id; "" when none is known
    std::string key;       // brennickd's key for it; "" for a run of the journal alone
    std::string started;   // the journal's time format
    bool asksOnly = false; // it asked for the last operation: no money moved, the terminal's last stays
};

// An answer that carries an RRN, and whose it is.
struct RrnHolder {
    std::string key;       // "" for a run of the journal alone
    std::string run;
};

struct LastFacts {
    OperationInfo question;              // the "last" run itself
    nlohmann::json told;                 // its answer, card data masked as recorded
    std::vector<OperationInfo> unknowns; // the lane's unknown keys, none running
    std::vector<LaneRun> laneRuns;       // the lane's other runs (state and journal)
    std::vector<RrnHolder> rrnHolders;   // every other answer with the told RRN
    int clockAllowanceSeconds = 300;     // how far the terminal's clock may be behind
};

struct Proof {
    std::string key;         // the key settled; "" when none
    OperationInfo settled;   // its operation as recorded
    nlohmann::json answer;   // its settled answer
    std::string why;         // when none: which rule the terminal's answer did not meet
};

// Settles at most one unknown key from the terminal's last operation. The
// key's trace id (as recorded: card numbers masked) is compared with the
// terminal's in the same masked form, since that is all the report channel
// carries of it.
Proof SettleFromLast(const LastFacts& facts);

// The question's answer as recorded: whether it settled a key, and if not why.
void NoteProof(const Proof& proof, nlohmann::json* questionAnswer);

// What a token that may not see the terminal's last operation in full reads
// of a question's answer: whether it settled, its state and times.
nlohmann::json WithoutTerminalDetails(const nlohmann::json& questionAnswer);

// Milliseconds since 1970 of a time in the journal's format
// ("2026-12-08T14:30:05.123+01:00", the fraction and offset optional);
// false for anything else.
bool EpochMs(const std::string& text, long long* ms);

}  // namespace core

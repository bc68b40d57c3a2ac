// The tables of the operation store, and how a connection to them is set up.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "brennickd/core/answer.h"

struct sqlite3;

namespace store {

class Statement;

// The schema this brennickd writes; a database of another one is refused
// untouched rather than read as if it meant the same.
constexpr int kSchemaVersion = 1;

// Makes what is missing of the schema; what is there already stays as it
// is. False with the reason, also for a database of another version.
bool MakeSchema(sqlite3* db, std::string* reason);

// The connection's settings for the service's own use: WAL, every commit on
// the disk before it returns, and a wait for another connection's lock.
bool SetServicePragmas(sqlite3* db, std::string* reason);

// What a row holds besides its columns.

// The body's hash as a row keeps it: FNV-1a 64 of the canonical body, 16
// lower-case hex digits, as the line format wrote it, so that an imported
// key still knows its body.
std::string BodyHash(const std::string& canonical);

// JSON as a row keeps it. Never throws: a text that is not UTF-8 is written
// with replacement characters rather than lost with the payment.
std::string Dump(const nlohmann::json& value);

// The "op" column: the operation as asked, its card data masked (a trace id
// is the register's text and may hold a card number).
nlohmann::json OpJson(const OperationInfo& op);
// The operation back from a row's key, owner, run and "op" text; what the
// text does not hold reads as empty.
OperationInfo OpFromRow(const std::string& key, const std::string& owner, const std::string& run,
                        const std::string& opText);
// The same from the op's JSON as it stands.
OperationInfo OpFromJson(const std::string& key, const std::string& owner, const std::string& run,
                         const nlohmann::json& j);

// The "trace_key" column: core::TraceKey of the trace id, none for none.
void BindTraceKey(Statement* statement, int index, const std::string& traceId);

// A started run's row, one way for a payment's start and for an imported
// one: parameters 1 to 8 are key, owner, body_hash, lane, trace_key, op,
// run and started.
void BindStart(Statement* statement, const OperationInfo& op, const std::string& bodyHash);

}  // namespace store

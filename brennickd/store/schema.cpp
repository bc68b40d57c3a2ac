/*
 * Sets up the operation store's tables and connection settings, and turns an operation to and from
 * the form a row keeps. MakeSchema creates any missing tables and indexes and checks the schema
 * version inside one write transaction. SetServicePragmas must run on a connection before it is
 * used. The other helpers are shared by a payment's start and an import, so that both write the
 * same row: BindStart binds the eight start columns, taking the trace key from BindTraceKey and
 * the masked "op" text from Dump of OpJson, and OpFromRow reads that text back.
 */
#include "brennickd/store/schema.h"

#include <sqlite3.h>

#include <cstdio>

#include "brennickd/core/json_read.h"
#include "brennickd/store/sqlite_db.h"

namespace store {

namespace {

// Every statement says IF NOT EXISTS, so the text can run on each open. Key is UNIQUE, so a second
// start insert for the same key fails instead of adding a row.
const char kTables[] = R"sql(
CREATE TABLE IF NOT EXISTS meta (
    name TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS operations (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    key TEXT UNIQUE NOT NULL,
    owner TEXT NOT NULL,
    body_hash TEXT NOT NULL,
    lane TEXT NOT NULL,
    trace_key TEXT,
    state TEXT NOT NULL,
    open INTEGER NOT NULL,
    op TEXT NOT NULL,
    answer TEXT,
    run TEXT NOT NULL,
    started TEXT NOT NULL,
    ended_at INTEGER,
    journal_day INTEGER,
    journal_offset INTEGER
);
CREATE INDEX IF NOT EXISTS operations_trace ON operations(trace_key);
CREATE INDEX IF NOT EXISTS operations_open ON operations(open);
CREATE INDEX IF NOT EXISTS operations_ended ON operations(ended_at);
-- Each lane's last approval, read at every scrape of the metrics: from
-- this index alone, never a walk over a year of answers under the lock.
CREATE INDEX IF NOT EXISTS operations_approved ON operations(lane, ended_at) WHERE state = 'approved';
CREATE TABLE IF NOT EXISTS dropped (
    key TEXT PRIMARY KEY,
    owner TEXT NOT NULL,
    body_hash TEXT NOT NULL,
    dropped_at INTEGER NOT NULL
);
)sql";

}  // namespace

bool MakeSchema(sqlite3* db, std::string* reason)
{
    Transaction t(db);
    // The tables and the version row commit together or not at all.
    if (!t.began()) {
        *reason = "the database cannot be written: " + LastError(db);
        return false;
    }
    // When the version is refused below, returning without Commit lets the transaction's
    // destructor roll these creations back, so a database of another version keeps only what it
    // already had.
    if (!Exec(db, kTables, reason)) return false;
    Statement read(db, "SELECT value FROM meta WHERE name = 'schema_version'");
    if (read.Step()) {
        // A later brennickd's tables may mean what this one does not know.
        std::string version = read.Text(0);
        if (version != std::to_string(kSchemaVersion)) {
            *reason = "the database has schema version " + version + ", this brennickd knows " +
                      std::to_string(kSchemaVersion);
            return false;
        }
        return t.Commit(reason);
    }
    // Step is false both for a missing row and for a failed read; only failed() tells a new
    // database from an unreadable one.
    if (read.failed()) {
        *reason = LastError(db);
        return false;
    }
    // No version row and no failure: a new database, stamped with this version in the same
    // transaction as its tables.
    Statement write(db, "INSERT INTO meta(name, value) VALUES('schema_version', ?)");
    write.Bind(1, std::to_string(kSchemaVersion));
    if (!write.Run()) {
        *reason = LastError(db);
        return false;
    }
    return t.Commit(reason);
}

bool SetServicePragmas(sqlite3* db, std::string* reason)
{
    // Before anything else: a start that waits for a lock waits this long,
    // then is refused instead of hanging a payment.
    if (sqlite3_busy_timeout(db, 5000) != SQLITE_OK) {
        *reason = LastError(db);
        return false;
    }
    Statement wal(db, "PRAGMA journal_mode=WAL");
    if (!wal.Step() || wal.Text(0) != "wal") {
        *reason = "the database cannot use a write-ahead log: " + LastError(db);
        return false;
    }
    // A power cut must not take back a start that was committed: only then
    // may a payment begin that a restart will find.
    return Exec(db, "PRAGMA synchronous=FULL", reason);
}

std::string BodyHash(const std::string& canonical)
{
    std::uint64_t h = 1469598103934665603ULL;
    // Each byte is XORed in before the multiply, and the product wraps modulo 2^64 as an unsigned
    // value, so byte order changes the hash.
    for (unsigned char c : canonical) h = (h ^ c) * 1099511628211ULL;
    char hex[17];
    // %016llx pads with leading zeros to exactly 16 digits; the 17th byte holds the terminator.
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return hex;
}

std::string Dump(const nlohmann::json& value)
{
    // An indent of -1 writes the whole value on one line with no added spaces.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json OpJson(const OperationInfo& op)
{
    nlohmann::json j = {{"operation", op.operation}, {"lane", op.lane},     {"trace_id", op.traceId},
                        {"currency", op.currency},   {"started", op.started}, {"owner", op.owner},
                        {"run", op.run}};
    // An empty amount is left out, and OpFromJson reads a missing field back as empty, so it
    // round-trips.
    if (!op.amount.empty()) j["amount"] = op.amount;
    // Masking comes after every field is set, so it covers the trace id and amount as well.
    MaskCardData(&j);
    return j;
}

OperationInfo OpFromRow(const std::string& key, const std::string& owner, const std::string& run,
                        const std::string& opText)
{
    return OpFromJson(key, owner, run, core::Parse(opText));
}

OperationInfo OpFromJson(const std::string& key, const std::string& owner, const std::string& run,
                         const nlohmann::json& j)
{
    OperationInfo op;
    op.key = key;
    op.operation = core::Field(j, "operation");
    op.lane = core::Text(j, "lane");
    op.traceId = core::Text(j, "trace_id");
    op.currency = core::Text(j, "currency");
    op.started = core::Text(j, "started");
    op.amount = core::Text(j, "amount");
    op.owner = owner;
    op.run = run;
    return op;
}

void BindTraceKey(Statement* statement, int index, const std::string& traceId)
{
    // A missing trace id is stored as NULL, not as the trace key of an empty text; NULL never
    // equals a bound value in SQL, so such rows never match a search by trace.
    if (traceId.empty())
        statement->BindNull(index);
    else
        statement->Bind(index, TraceKey(traceId));
}

void BindStart(Statement* statement, const OperationInfo& op, const std::string& bodyHash)
{
    statement->Bind(1, op.key);
    statement->Bind(2, op.owner);
    statement->Bind(3, bodyHash);
    statement->Bind(4, op.lane);
    BindTraceKey(statement, 5, op.traceId);
    statement->Bind(6, Dump(OpJson(op)));
    statement->Bind(7, op.run);
    statement->Bind(8, op.started);
}

}  // namespace store

#include "brennickd/store/legacy_import.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "brennickd/core/json_read.h"
#include "brennickd/store/operation_store.h"
#include "brennickd/store/schema.h"
#include "brennickd/store/sqlite_db.h"
#include "platform/platform.h"

namespace store {

namespace {

// A start line: the key runs (again), its end unknown until a later line.
const char kStartSql[] = R"sql(
INSERT INTO operations(key, owner, body_hash, lane, trace_key, state, open, op, answer, run, started, ended_at)
VALUES(?1, ?2, ?3, ?4, ?5, 'running', 1, ?6, NULL, ?7, ?8, NULL)
ON CONFLICT(key) DO UPDATE SET owner = excluded.owner, body_hash = excluded.body_hash, lane = excluded.lane,
    trace_key = excluded.trace_key, state = 'running', open = 1, op = excluded.op, answer = NULL,
    run = excluded.run, started = excluded.started, ended_at = NULL
)sql";

// An end or done line: the key's answer. A compacted file holds only the
// done line, whose answer then tells the lane and trace id; a done line's
// owner and hash stand over the start's, an end line has neither.
const char kEndSql[] = R"sql(
INSERT INTO operations(key, owner, body_hash, lane, trace_key, state, open, op, answer, run, started, ended_at)
VALUES(?1, ?2, ?3, ?4, ?5, ?6, 0, ?7, ?8, ?9, ?10, ?11)
ON CONFLICT(key) DO UPDATE SET state = excluded.state, open = 0, answer = excluded.answer,
    ended_at = excluded.ended_at,
    owner = CASE WHEN ?12 THEN excluded.owner ELSE owner END,
    body_hash = CASE WHEN ?13 THEN excluded.body_hash ELSE body_hash END
)sql";

struct Importer {
    explicit Importer(sqlite3* db)
        : start(db, kStartSql), end(db, kEndSql), readRun(db, "SELECT op FROM operations WHERE key = ? AND open = 1 AND run = ''"),
          writeRun(db, "UPDATE operations SET run = ?, op = ? WHERE key = ?")
    {
    }
    Statement start, end, readRun, writeRun;
};

OperationInfo OpOfStart(const std::string& key, const nlohmann::json& line)
{
    // Older lines kept the lane beside the key and no op at all.
    const nlohmann::json& op = core::Field(line, "op");
    OperationInfo info = OpFromJson(key, core::Text(op, "owner"), core::Text(op, "run"), op);
    if (!op.is_object()) info.lane = core::Text(line, "lane");
    return info;
}

bool Start(Importer* im, const std::string& key, const nlohmann::json& line)
{
    const OperationInfo op = OpOfStart(key, line);
    const std::string hash = core::Field(line, "hash").is_string() ? core::Text(line, "hash")
                                                                    : BodyHash(core::Text(line, "body"));
    Statement& s = im->start;
    s.Reset();
    BindStart(&s, op, hash);
    return s.Run();
}

bool Run(Importer* im, const std::string& key, const nlohmann::json& line)
{
    // An older brennickd heard the run's id from its call line, after the
    // start: it belongs to a start that has none.
    const std::string run = core::Text(line, "run");
    if (run.empty()) return true;
    Statement& read = im->readRun;
    read.Reset();
    read.Bind(1, key);
    if (!read.Step()) return !read.failed();
    nlohmann::json op = core::Parse(read.Text(0));
    if (!op.is_object()) op = nlohmann::json::object();
    op["run"] = run;
    Statement& write = im->writeRun;
    write.Reset();
    write.Bind(1, run);
    write.Bind(2, Dump(op));
    write.Bind(3, key);
    return write.Run();
}

bool End(Importer* im, const std::string& key, const nlohmann::json& line, nlohmann::json answer, std::int64_t now)
{
    MaskCardData(&answer);
    OperationInfo op;
    op.key = key;
    op.operation = core::Field(answer, "operation");
    op.lane = core::Text(answer, "lane");
    op.traceId = core::Text(answer, "trace_id");
    op.started = core::Text(answer, "started");
    op.run = core::Text(answer, "run");
    const bool hasOwner = core::Field(line, "owner").is_string();
    const bool hasHash = core::Field(line, "hash").is_string();
    op.owner = core::Text(line, "owner");
    Statement& s = im->end;
    s.Reset();
    s.Bind(1, key);
    s.Bind(2, op.owner);
    s.Bind(3, core::Text(line, "hash"));
    s.Bind(4, op.lane);
    BindTraceKey(&s, 5, op.traceId);
    // Without a state nothing says that the payment did not happen.
    s.Bind(6, core::Text(answer, "state", "unknown"));
    s.Bind(7, Dump(OpJson(op)));
    s.Bind(8, Dump(answer));
    s.Bind(9, op.run);
    s.Bind(10, op.started);
    s.Bind(11, core::Integer(line, "at", now));
    s.Bind(12, std::int64_t{hasOwner ? 1 : 0});
    s.Bind(13, std::int64_t{hasHash ? 1 : 0});
    return s.Run();
}

// One line; false only when the database refused it.
bool Line(Importer* im, const std::string& text, std::int64_t now, Imported* imported)
{
    nlohmann::json line = core::Parse(text);
    const std::string key = core::Text(line, "key");
    const std::string event = core::Text(line, "event");
    if (key.empty()) {
        ++imported->skipped;
        return true;
    }
    if (event == "start") return Start(im, key, line);
    if (event == "run") return Run(im, key, line);
    if ((event == "end" || event == "done") && core::Field(line, "answer").is_object()) {
        // Taken out of the line rather than copied: most lines are answers.
        nlohmann::json answer = std::move(line["answer"]);
        return End(im, key, line, std::move(answer), now);
    }
    ++imported->skipped;
    return true;
}

void RemoveDatabaseFiles(const std::string& path)
{
    std::error_code ec;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(path + suffix, ec);
}

// Reads the lines into the database at path; false with the reason.
bool Fill(const std::string& legacy, const std::string& path, std::int64_t now, Imported* imported,
          std::string* reason)
{
    std::ifstream in(legacy, std::ios::binary);
    if (!in) {
        *reason = "cannot read " + legacy;
        return false;
    }
    Db db;
    if (!db.Open(path, reason)) return false;
    // A rollback journal, flushed at the commit: the file is whole on the
    // disk before it takes the database's name, and then it is one file.
    if (!Exec(db.get(), "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL; PRAGMA cache_size=-24576", reason) ||
        !MakeSchema(db.get(), reason))
        return false;
    Transaction t(db.get());
    Importer im(db.get());
    if (!t.began() || !im.start.ok() || !im.end.ok() || !im.readRun.ok() || !im.writeRun.ok()) {
        *reason = LastError(db.get());
        return false;
    }
    std::string text;
    while (std::getline(in, text)) {
        if (in.eof()) {
            // No line feed after it: the write was cut off by a crash, and
            // even a line that parses may be another one cut short.
            imported->tornLastLine = true;
            break;
        }
        ++imported->lines;
        if (!Line(&im, text, now, imported)) {
            *reason = "line " + std::to_string(imported->lines) + ": " + LastError(db.get());
            return false;
        }
    }
    if (in.bad()) {
        *reason = "reading " + legacy + " failed";
        return false;
    }
    Statement count(db.get(), "SELECT COUNT(*), COALESCE(SUM(open), 0) FROM operations");
    if (!count.Step()) {
        *reason = LastError(db.get());
        return false;
    }
    imported->keys = static_cast<std::size_t>(count.Integer(0));
    imported->open = static_cast<std::size_t>(count.Integer(1));
    return t.Commit(reason);
}

// The line file's name once it is in the database: never over one that is
// there already, which may hold keys of its own.
std::string ImportedName(const std::string& base)
{
    std::error_code ec;
    std::string name = base + kImportedName;
    for (int n = 2; std::filesystem::exists(name, ec) && n < 1000; ++n)
        name = base + kImportedName + "." + std::to_string(n);
    return name;
}


}  // namespace

bool ImportLegacy(const std::string& folder, std::int64_t now, Imported* imported, std::string* reason)
{
    const std::string base = folder + platform::kPathSeparator;
    const std::string legacy = base + kLegacyName, database = base + kDatabaseName;
    const std::string temporary = database + ".import";
    // What an import cut off by a crash left behind.
    RemoveDatabaseFiles(temporary);
    *imported = Imported();
    if (!Fill(legacy, temporary, now, imported, reason)) {
        RemoveDatabaseFiles(temporary);
        *reason = "the state " + legacy + " cannot be imported: " + *reason;
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(temporary, database, ec);
    if (ec) {
        RemoveDatabaseFiles(temporary);
        *reason = "the imported state cannot be named " + database + ": " + ec.message();
        return false;
    }
    platform::FlushFolderEntry(database.c_str());
    // The database is whole under its name. Where the line file keeps its
    // name (a crash, a refused rename) the next start renames it: a
    // database beside it says that it was imported.
    std::filesystem::rename(legacy, ImportedName(base), ec);
    if (!ec) platform::FlushFolderEntry(legacy.c_str());
    return true;
}


bool MergeLegacy(const std::string& folder, sqlite3* db, std::int64_t now, Imported* imported, std::string* reason)
{
    const std::string base = folder + platform::kPathSeparator;
    const std::string legacy = base + kLegacyName, temporary = base + kDatabaseName + ".merge";
    RemoveDatabaseFiles(temporary);
    *imported = Imported();
    if (!Fill(legacy, temporary, now, imported, reason)) {
        RemoveDatabaseFiles(temporary);
        *reason = "the state " + legacy + " cannot be imported: " + *reason;
        return false;
    }
    bool merged = false;
    {
        Statement attach(db, "ATTACH DATABASE ? AS legacy");
        attach.Bind(1, temporary);
        if (attach.Run()) {
            Transaction t(db);
            // Keys the database knows keep what it says of them, but for a
            // run it holds cut off whose end the line file recorded.
            merged = t.began() &&
                     Exec(db,
                          "INSERT OR IGNORE INTO operations(key, owner, body_hash, lane, trace_key, state, open, op, "
                          "answer, run, started, ended_at, journal_day, journal_offset) "
                          "SELECT key, owner, body_hash, lane, trace_key, state, open, op, answer, run, started, "
                          "ended_at, journal_day, journal_offset FROM legacy.operations ORDER BY seq; "
                          "UPDATE operations SET state = l.state, open = 0, answer = l.answer, ended_at = l.ended_at "
                          "FROM legacy.operations AS l WHERE operations.key = l.key AND operations.open = 1 "
                          "AND l.open = 0;",
                          reason) &&
                     t.Commit(reason);
        } else {
            *reason = LastError(db);
        }
        std::string ignored;
        Exec(db, "DETACH DATABASE legacy", &ignored);
    }
    RemoveDatabaseFiles(temporary);
    if (!merged) {
        *reason = "the state " + legacy + " cannot be merged into the database: " + *reason;
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(legacy, ImportedName(base), ec);
    if (!ec) platform::FlushFolderEntry(legacy.c_str());
    return true;
}

}  // namespace store

/*
 * Wraps SQLite's C API in owning objects. Db holds a connection, Statement a prepared statement,
 * and Transaction a write transaction that is rolled back unless committed. Statement keeps a
 * sticky failed flag: a failed prepare, bind or step makes every later Step and Run return false
 * until Reset. Errors come back as text from SQLite's message.
 */
#include "brennickd/store/sqlite_db.h"

#include <sqlite3.h>

#include "platform/platform.h"

namespace store {

Db::~Db()
{
    Close();
}

bool Db::Open(const std::string& path, std::string* reason)
{
    // Reopening first closes any connection still held, so none leaks.
    Close();
    // SQLite makes a new database, and its log beside it, with the umask's
    // mode: the state is the service's alone.
    unsigned long ignored = 0;
    // The file is made private before SQLite creates it; a failure here is left for the open below
    // to report.
    platform::MakePrivateFile(path.c_str(), &ignored);
    sqlite3* db = nullptr;
    // FULLMUTEX serializes every use of the connection, so it may be shared between threads.
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        // A handle comes back even on failure, holding the message.
        *reason = path + ": " + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        // sqlite3_close does nothing with a null handle.
        sqlite3_close(db);
        return false;
    }
    sqlite3_extended_result_codes(db, 1);
    db_ = db;
    return true;
}

void Db::Close()
{
    // The v2 close defers the real close until every statement still open is finalized, instead of
    // failing.
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = nullptr;
}

sqlite3* Db::Release()
{
    // The caller now owns the connection; this object's destructor no longer closes it.
    sqlite3* db = db_;
    db_ = nullptr;
    return db;
}

std::string LastError(sqlite3* db)
{
    return db != nullptr ? sqlite3_errmsg(db) : "no database";
}

bool Exec(sqlite3* db, const char* sql, std::string* reason)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    *reason = message != nullptr ? message : LastError(db);
    // The message is SQLite's allocation and must be freed with sqlite3_free.
    sqlite3_free(message);
    return false;
}

Statement::Statement(sqlite3* db, const char* sql) : db_(db)
{
    // Only the first statement of sql is prepared; Exec runs texts that hold several.
    if (db == nullptr || sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        failed_ = true;
    }
}

Statement::~Statement()
{
    sqlite3_finalize(stmt_);
}

void Statement::Bind(int index, const std::string& text)
{
    // SQLITE_TRANSIENT: SQLite copies it, the caller's string may go.
    if (stmt_ != nullptr &&
        sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        failed_ = true;
}

void Statement::Bind(int index, std::int64_t value)
{
    if (stmt_ != nullptr && sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) failed_ = true;
}

void Statement::BindNull(int index)
{
    if (stmt_ != nullptr && sqlite3_bind_null(stmt_, index) != SQLITE_OK) failed_ = true;
}

bool Statement::Step()
{
    // A failed bind would run the statement with a NULL in its place.
    if (stmt_ == nullptr || failed_) {
        failed_ = true;
        return false;
    }
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    // SQLITE_DONE ends without a failure, so a false Step is told apart from a failed one by
    // failed().
    if (rc != SQLITE_DONE) failed_ = true;
    return false;
}

bool Statement::Run()
{
    // A row that the statement returns is ignored; only a failure makes Run false.
    Step();
    return !failed_;
}

void Statement::Reset()
{
    if (stmt_ == nullptr) return;
    sqlite3_reset(stmt_);
    // Bindings go back to NULL and the failure clears, ready for the next use; a statement that
    // never prepared stays failed.
    sqlite3_clear_bindings(stmt_);
    failed_ = false;
}

std::string Statement::Text(int column) const
{
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    if (text == nullptr) return "";
    // The length is asked after the text, so it counts the UTF-8 bytes just made; a NULL column
    // reads as "", which only IsNull tells apart.
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::int64_t Statement::Integer(int column) const
{
    return sqlite3_column_int64(stmt_, column);
}

bool Statement::IsNull(int column) const
{
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

Transaction::Transaction(sqlite3* db) : db_(db)
{
    std::string ignored;
    // The write lock is taken here, after the connection's busy wait, so a busy file leaves
    // began() false.
    began_ = db != nullptr && Exec(db, "BEGIN IMMEDIATE", &ignored);
}

Transaction::~Transaction()
{
    if (began_ && !done_) {
        std::string ignored;
        Exec(db_, "ROLLBACK", &ignored);
    }
}

bool Transaction::Commit(std::string* reason)
{
    std::string why = began_ ? "committed already" : "no transaction";
    // Exec replaces why with SQLite's words when COMMIT fails; done_ then stays false and the
    // destructor rolls back.
    if (began_ && !done_ && Exec(db_, "COMMIT", &why)) {
        done_ = true;
        return true;
    }
    // What is left of the transaction the destructor rolls back.
    if (reason != nullptr) *reason = why;
    return false;
}

}  // namespace store

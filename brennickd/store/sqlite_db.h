// A thin hold on the SQLite C API: the connection and statements close
// themselves, and every failure comes back as false with SQLite's words,
// never as an exception, so that a full disk is a refused write and not a
// lost payment.
#pragma once

#include <cstdint>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace store {

class Db {
public:
    Db() = default;
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // Opens or makes the file; false with the reason.
    bool Open(const std::string& path, std::string* reason);
    void Close();
    // The connection, for the store that keeps it past this object.
    sqlite3* Release();
    sqlite3* get() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// Runs statements that return no rows; false with the reason.
bool Exec(sqlite3* db, const char* sql, std::string* reason);
std::string LastError(sqlite3* db);

class Statement {
public:
    Statement(sqlite3* db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    // Parameters count from 1, as in SQL.
    void Bind(int index, const std::string& text);
    void Bind(int index, std::int64_t value);
    void BindNull(int index);
    // True with a row; false when done or failed (failed() tells which).
    bool Step();
    // Runs a statement that returns no row; false when it failed.
    bool Run();
    bool failed() const { return failed_; }
    void Reset();

    std::string Text(int column) const;
    std::int64_t Integer(int column) const;
    bool IsNull(int column) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    bool failed_ = false;
};

// A write transaction, taken at once (BEGIN IMMEDIATE) so that a busy file
// shows at the start and not halfway; rolled back unless committed.
class Transaction {
public:
    explicit Transaction(sqlite3* db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    bool began() const { return began_; }
    // False with SQLite's words when the file did not take it.
    bool Commit(std::string* reason = nullptr);

private:
    sqlite3* db_;
    bool began_ = false;
    bool done_ = false;
};

}  // namespace store

// The state of an older brennickd, one JSON line per event, brought into
// the database once, at the first start that finds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct sqlite3;

namespace store {

struct Imported {
    std::size_t lines = 0;      // whole lines read
    std::size_t skipped = 0;    // of them, lines that were no event
    std::size_t keys = 0;       // keys in the database made
    std::size_t open = 0;       // of them, started and never ended: cut off
    bool tornLastLine = false;  // the file ended within a line, which was not taken
};

// Imports folder/kLegacyName into a new database folder/kDatabaseName: into
// a file of a temporary name, in one transaction, renamed when whole; the
// line file then renamed to kImportedName. now (wall seconds) is the end of
// an answer whose line has no time. False with the reason; then the line
// file stays as it was and no database is left.
bool ImportLegacy(const std::string& folder, std::int64_t now, Imported* imported, std::string* reason);

// A line file beside a database: an older brennickd ran on the state after
// the import, or a crash came between the import and the file's rename.
// Its keys that the database does not know are added, a run the database
// holds cut off takes the end the file recorded, and the file is renamed
// beside the ones imported before. Run again, it changes nothing.
bool MergeLegacy(const std::string& folder, sqlite3* db, std::int64_t now, Imported* imported, std::string* reason);

}  // namespace store

#pragma once

#include <filesystem>

namespace db {

// Keeps the database file at `path` and the files SQLite keeps beside it (its rollback
// journal, write-ahead log and shared memory) to their user alone, before a connection opens
// it. A missing database file is made empty with mode 0600: SQLite gives the files beside it
// the database file's mode, so they are private from their first byte. Those already there
// and left open to others by an earlier run are closed to them. Nothing else beside them is
// touched. Throws std::filesystem::filesystem_error when one of them cannot be closed (it is
// another user's): a database in it would not be the user's alone.
void makeDatabaseFilesPrivate(const std::filesystem::path& path);

}  // namespace db

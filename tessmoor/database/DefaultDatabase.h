#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/db/Configuration.h"
#include "platform/db/DatabaseWriter.h"
#include "platform/foundation/Dependencies.h"

namespace tessmoor {

// The process-wide database every typed read and write goes to, as a dependency value.
//
// Its default, in live runs, previews and tests alike, is a new unnamed in-memory database
// queue with the default configuration: no tables, nothing written to a file. Start-up
// installs the file database from openDefaultDatabase in its place:
//   foundation::prepareDependencies([&](auto& values) {
//       values.set<tessmoor::DefaultDatabaseKey>(database);
//   });
// The default is made once per process and context, so every reader without an installed
// database shares the same in-memory one.
struct DefaultDatabaseKey {
    using Value = std::shared_ptr<db::DatabaseWriter>;
    // Opening an in-memory database fails only when SQLite itself does: a fatal error.
    static Value liveValue() noexcept;
};

// The database installed in the current dependency scope, else the in-memory default.
std::shared_ptr<db::DatabaseWriter> defaultDatabase();

// The file name of the user database in the Application Support folder.
inline constexpr const char* kDefaultDatabaseFileName = "Tessmoor.db";

// Opens the user database as a pooled database (one writer in write-ahead-log mode with
// synchronous NORMAL, read-only readers), not yet migrated nor installed. `configuration` is
// passed to the pool unchanged.
//
// Where, by the dependency context:
// - preview and test: a new file in the temporary folder named by a new random UUID in upper
//   case and ".db", whatever `path` says; every call makes a new file;
// - live with `path`: `path` exactly as given (a file path or a "file:" URI);
// - live without: "Tessmoor.db" in the Application Support folder, handed to SQLite as a
//   percent-escaped "file:" URI. The folder is opened as a foundation::PrivateFolder (made
//   when missing, followed when its user linked it in from elsewhere, closed to other users)
//   and the database's files are kept to the user alone (db::makeDatabaseFilesPrivate). Other
//   files in the folder are not the database's and stay as they are; those that other users
//   may read are named in one info line.
// Throws the Application Support folder's error (no folder can be named, or it cannot be
// made, opened or closed to others, or is another user's), the error of a database file that
// cannot be closed to others (another user's), and the pool's db::DatabaseError unchanged;
// nothing is retried or removed.
std::shared_ptr<db::DatabaseWriter> openDefaultDatabase(std::optional<std::string> path = {},
                                                        db::Configuration configuration = {});

}  // namespace tessmoor

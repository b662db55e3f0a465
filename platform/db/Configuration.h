#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace db {

class Database;

// How the connections of a DatabaseQueue or DatabasePool are opened and set up.
//
// Every connection, whatever its role, gets: URI file names, extended result codes,
// foreign keys as `foreignKeysEnabled` says, recursive triggers off, temporary storage in
// memory, trusted schema on and the busy timeout; then `prepareDatabase`.
struct Configuration {
    // PRAGMA foreign_keys on every connection.
    bool foreignKeysEnabled = true;

    // Opens every connection read-only: writes fail with SQLite's read-only error, and a
    // pool leaves the journal mode of the file as it is.
    bool readonly = false;

    // A name for diagnostics. The layer keeps it and does not interpret it.
    std::string label;

    // The most read-only connections a pool opens; they are opened on demand, and a
    // read waits while all of them are busy. Must be at least 1.
    int maximumReaderCount = 5;

    // How long a statement waits for a lock held by another connection (another pool on
    // the same file, another process) before it fails with SQLITE_BUSY.
    std::chrono::milliseconds busyTimeout{5000};

    // Runs on every new connection once the settings above are applied, on the thread
    // that opens it: function registration, ATTACH, further pragmas. An error thrown
    // here fails the opening and closes the connection.
    std::function<void(Database&)> prepareDatabase;
};

}  // namespace db

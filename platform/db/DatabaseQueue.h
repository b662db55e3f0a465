#pragma once

#include <string>

#include "platform/db/JobQueue.h"
#include "platform/db/SerialWriter.h"

namespace db {

// A database behind a single connection: reads and writes all take turns on it, in the
// order they arrive. Reads switch the connection to query-only for their duration.
//
// The journal mode is SQLite's default for the file; nothing forces WAL.
// Not copyable, not movable; hold it by std::shared_ptr (see DatabaseWriter).
class DatabaseQueue final : public SerialWriter {
public:
    // A private in-memory database; its content ends with the queue. `path()` is empty.
    explicit DatabaseQueue(Configuration configuration = {});

    // A file path or "file:" URI, including "file:NAME?mode=memory&cache=shared" for an
    // in-memory database that other connections of the process can open by the same
    // name. An empty path is the private in-memory database. Throws DatabaseError when
    // the database cannot be opened.
    explicit DatabaseQueue(std::string path, Configuration configuration = {});

    bool isOnBackgroundThread() const override { return jobs_.isCurrentThread(); }

protected:
    void performRead(const Body& body) override;
    void enqueue(std::function<void()> job) override;

private:
    JobQueue jobs_;  // destroyed first, finishing its jobs while the rest is whole
};

}  // namespace db

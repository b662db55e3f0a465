#pragma once

#include <string>

#include "platform/db/JobQueue.h"
#include "platform/db/ReaderPool.h"
#include "platform/db/SerialWriter.h"

namespace db {

// A database file in write-ahead-log mode with synchronous NORMAL: one writer
// connection, opened with the pool and kept for its whole life (temporary triggers,
// functions and attachments made there stay), and read-only readers opened on demand.
//
// Writes take turns on the writer; reads run at the same time as each other and as the
// write under way, each in a snapshot of its own (see ReaderPool for the limit).
// Not copyable, not movable; hold it by std::shared_ptr (see DatabaseWriter).
class DatabasePool final : public SerialWriter {
public:
    // Opens (and creates) the writer at `path`, a file path or "file:" URI, and switches
    // the file to WAL unless the configuration is read-only. An in-memory database
    // cannot be in WAL mode: a shared-cache memory URI keeps SQLite's memory journal,
    // and its readers see uncommitted changes under SQLite's table locks rather than a
    // snapshot. Throws DatabaseError when the file cannot be opened or switched to WAL,
    // and std::invalid_argument for an empty path or a reader count below 1.
    explicit DatabasePool(std::string path, Configuration configuration = {});

    bool isOnBackgroundThread() const override { return jobs_.isCurrentThread(); }
    bool isInsideAccess() const override {
        return SerialWriter::isInsideAccess() || readers_.isHeldByCurrentThread();
    }

protected:
    void performRead(const Body& body) override;
    void enqueue(std::function<void()> job) override;

private:
    ReaderPool readers_;  // closed before the writer, which checkpoints last
    JobQueue jobs_;       // destroyed first, finishing its jobs while the rest is whole
};

}  // namespace db

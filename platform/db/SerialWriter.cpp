/*
 * Serializes every access to one writer connection through a FIFO ticket lock, and records the
 * thread holding the turn in an atomic so that a nested access on that thread is refused instead
 * of deadlocking. performWrite wraps the body in an immediate transaction, and
 * performWriteWithoutTransaction rolls back whatever transaction the body leaves. erase empties
 * the file with SQLite's reset option and VACUUM, then reports it to the observation hub, which
 * was registered as a transaction observer at construction.
 */
#include "platform/db/SerialWriter.h"

#include <sqlite3.h>

#include <mutex>

#include "platform/db/DatabaseError.h"
#include "platform/db/Transaction.h"

namespace db {
namespace {

class HolderMark {
public:
    explicit HolderMark(std::atomic<std::thread::id>& holder) : holder_(holder) {
        holder_.store(std::this_thread::get_id());
    }
    ~HolderMark() { holder_.store(std::thread::id()); }
    HolderMark(const HolderMark&) = delete;
    HolderMark& operator=(const HolderMark&) = delete;

private:
    std::atomic<std::thread::id>& holder_;
};

// Turns SQLite's reset-database option on (1) or off (0); while it is on, a VACUUM empties the
// database.
void setResetFlag(Database& database, int on) {
    sqlite3_db_config(database.handle(), SQLITE_DBCONFIG_RESET_DATABASE, on, nullptr);
}

}  // namespace

SerialWriter::SerialWriter(std::unique_ptr<Database> database) : database_(std::move(database)) {
    database_->addTransactionObserver(observationHub_);
}

void SerialWriter::access(const Body& body) {
    // Only the thread holding the turn stores its own id here, so a match means this thread
    // already holds it; other threads simply wait below.
    if (holder_.load() == std::this_thread::get_id()) {
        throw DatabaseError::misuse(
            "database access is not reentrant: this thread is already inside an access of "
            "the same database");
    }
    std::lock_guard turn(turn_);
    // Declared after the turn, so the mark clears before the turn passes on, even when body
    // throws.
    HolderMark mark(holder_);
    body(*database_);
}

void SerialWriter::addTransactionObserver(std::weak_ptr<TransactionObserver> observer) {
    database_->addTransactionObserver(std::move(observer));
}

void SerialWriter::performWrite(const Body& body) {
    access([&](Database& db) { performTransaction(db, TransactionKind::immediate, body); });
}

void SerialWriter::performWriteWithoutTransaction(const Body& body) {
    access([&](Database& db) {
        try {
            body(db);
        } catch (...) {
            rollbackIfActive(db);
            throw;
        }
        if (db.isInsideTransaction()) {
            rollbackIfActive(db);
            throw DatabaseError::misuse("a write without transaction left a transaction open");
        }
    });
}

void SerialWriter::erase() {
    access([&](Database& db) {
        // The schema must have been read before the reset, or a WAL file comes out of it in
        // rollback-journal mode. Errors are ignored: a corrupt file is erased all the same.
        try {
            db.execute("SELECT count(*) FROM sqlite_schema");
        } catch (const DatabaseError&) {
        }
        setResetFlag(db, 1);
        try {
            db.execute("VACUUM");
        } catch (...) {
            // The option is cleared on both paths, so no later VACUUM resets the database.
            setResetFlag(db, 0);
            throw;
        }
        setResetFlag(db, 0);
        // No transaction observer hears what the reset removed.
        observationHub_->databaseWasErased();
    });
}

}  // namespace db

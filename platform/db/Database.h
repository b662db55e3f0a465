#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/db/Configuration.h"
#include "platform/db/DatabaseRegion.h"
#include "platform/db/DatabaseValue.h"
#include "platform/db/Statement.h"
#include "platform/db/TransactionObserver.h"

struct sqlite3;

namespace db {

enum class ConnectionAccess { readWrite, readOnly };

// One SQLite connection, set up as Configuration describes.
//
// A connection is used by one thread at a time; DatabaseQueue and DatabasePool hand it
// to the body of a read or write, and the body must not keep it (or anything made from
// it) past its return. Not copyable and not movable: SQLite callbacks hold its address.
// `path`, `configuration` and `addTransactionObserver` may be called from any thread.
class Database {
public:
    // Opens `path`: a file path, a "file:" URI (percent escapes decoded by SQLite, query
    // parameters such as mode=memory&cache=shared honoured), or empty for a private
    // in-memory database. A read-write connection creates a missing file. Throws
    // DatabaseError when the file cannot be opened or set up, and whatever
    // `configuration.prepareDatabase` throws; the connection is closed again then.
    Database(std::string path, Configuration configuration,
             ConnectionAccess access = ConnectionAccess::readWrite);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs SQL for its effect, stepping each statement to its end and dropping rows.
    // Without arguments the text may hold several statements, run in order; an error
    // stops the run and earlier statements keep their effect (the caller's transaction
    // decides their fate). With arguments it must be exactly one statement, and they
    // are bound in placeholder order. Throws DatabaseError.
    void execute(std::string_view sql, const std::vector<DatabaseValue>& arguments = {});

    // Prepares exactly one statement. Text after it may only be white space, comments or
    // semicolons: a second statement, or no statement at all, is refused with a
    // DatabaseError (SQLITE_MISUSE); compile errors come as SQLite reports them.
    //
    // Statements are kept prepared on the connection, by their text, and handed out again
    // once the previous holder has destroyed its Statement: reset, without bindings, and
    // noting again what they read and write. No statement is out twice at once. One is
    // handed out again only while its names would still resolve to the same tables: a
    // schema change made on this connection (a new temporary table can hide a main one)
    // drops every statement prepared before it, and one that reads or writes an attached
    // schema is first checked against the schemas other connections may have changed (a
    // new main table can hide an attached one); a stale one is prepared afresh.
    Statement makeStatement(std::string_view sql);

    // The first column of the first row, or nullopt when there is no row (a NULL
    // column gives a null value, not nullopt). Exactly one statement, as makeStatement.
    std::optional<DatabaseValue> fetchOne(std::string_view sql,
                                          const std::vector<DatabaseValue>& arguments = {});

    // How many statements are kept prepared now, not in use, and under how many texts.
    std::size_t idleStatementCount() const { return statementCache_.idleCount; }
    std::size_t idleStatementTextCount() const { return statementCache_.idle.size(); }

    // True between BEGIN and the end of that transaction.
    bool isInsideTransaction() const;

    // Adds an observer of this connection's transactions, held weakly: it is dropped
    // once it expires. Any thread.
    void addTransactionObserver(std::weak_ptr<TransactionObserver> observer);

    // Tells the observers that performTransaction is about to run COMMIT.
    void notifyWillCommit() noexcept;

    // Notes what the statements prepared here read and write; see RegionAuthorizer.
    RegionAuthorizer& regionAuthorizer() { return regionAuthorizer_; }
    // The tables the transaction that has just ended wrote. Valid while observers hear of
    // that end.
    const DatabaseRegion& endedTransactionRegion() const { return endedTransactionRegion_; }

    // The raw connection, for function registration and hooks. Owned by this object.
    // The commit and rollback hooks and the authorizer are taken: transaction observers
    // and value observation rest on them.
    sqlite3* handle() const { return handle_.get(); }
    // The path as given when opening: empty for a private in-memory database.
    const std::string& path() const { return path_; }
    const Configuration& configuration() const { return configuration_; }

private:
    friend class Statement;

    enum class TransactionEvent { none, commit, rollback };
    struct Closer {
        void operator()(sqlite3* connection) const;
    };

    // Statements kept prepared, by SQL text, each with what it reads and writes.
    struct StatementCache {
        struct Kept {
            std::string sql;
            RegionAuthorizer::StatementRegions regions;
            int reprepares = 0;
            std::uint64_t lastUse = 0;
            bool idle = false;
            // The connection's schema generation when prepared (see schemaGeneration).
            std::uint64_t generation = 0;
            // Whether its names can resolve elsewhere after another connection's schema
            // change, and the schema epoch it was prepared in (see schemaEpoch).
            bool dependsOnOtherConnections = false;
            std::optional<int> epoch;
        };
        // Looked up by the caller's text as it is, without building a string per lookup.
        struct TextHash {
            using is_transparent = void;
            std::size_t operator()(std::string_view text) const noexcept {
                return std::hash<std::string_view>{}(text);
            }
        };
        std::unordered_map<sqlite3_stmt*, Kept> kept;
        // Only texts with an idle statement: bounded by the statements kept.
        std::unordered_map<std::string, std::vector<sqlite3_stmt*>, TextHash, std::equal_to<>> idle;
        std::size_t idleCount = 0;
        std::uint64_t uses = 0;
        std::uint64_t emptyings = 0;
        // Reads the schema version of every shared schema of the connection: SQLite
        // prepares it again whenever one changed (counted by its reprepare status). Made for
        // one schema generation, when first needed.
        sqlite3_stmt* schemaCheck = nullptr;
        std::uint64_t schemaCheckGeneration = 0;
    };
    // Prepared statements kept at most, and idle ones kept per text.
    static constexpr std::size_t kStatementCacheCapacity = 64;
    static constexpr std::size_t kIdleStatementsPerText = 2;

    void setUp();
    // An idle kept statement of `sql`, taken out and reset, or null.
    sqlite3_stmt* takeIdleStatement(std::string_view sql);
    // Prepares the first statement of `sql`, keeping it when `keep` allows and `sql` holds
    // it alone; `tail` gets the text after it.
    Statement prepare(std::string_view sql, bool keep, const char** tail);
    // Takes back a kept statement that its Statement let go of.
    void takeBack(sqlite3_stmt* handle) noexcept;
    void finalizeIdle(sqlite3_stmt* handle) noexcept;
    void emptyStatementCache() noexcept;
    // Counts the schema changes of this connection: those its statements announced while
    // prepared, and those that finished (after which the cache is emptied).
    std::uint64_t schemaGeneration() const {
        return regionAuthorizer_.schemaChangeCount() + statementCache_.emptyings;
    }
    // How often SQLite found the schemas that other connections share (main and the
    // attached ones) changed under this connection, as far as it knows; with `verify`, it
    // first reads their schema versions. None when that cannot be told.
    std::optional<int> schemaEpoch(bool verify) noexcept;
    // True when a kept statement's names still resolve as when it was prepared.
    bool resolvesAsPrepared(const StatementCache::Kept& entry) noexcept;
    // Tells observers about a transaction that has ended since the last call. Runs after
    // each statement finishes, since SQLite's hooks fire before the end is final.
    void dispatchTransactionEvents() noexcept;
    // The live observers, dropping the expired ones.
    std::vector<std::shared_ptr<TransactionObserver>> liveObservers();
    static int commitHook(void* database);
    static void rollbackHook(void* database);

    std::string path_;
    Configuration configuration_;
    std::unique_ptr<sqlite3, Closer> handle_;
    StatementCache statementCache_;
    TransactionEvent pendingEvent_ = TransactionEvent::none;
    RegionAuthorizer regionAuthorizer_;
    DatabaseRegion endedTransactionRegion_;
    std::mutex observersMutex_;
    std::vector<std::weak_ptr<TransactionObserver>> observers_;
};

}  // namespace db

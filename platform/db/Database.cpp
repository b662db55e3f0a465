/*
 * Opens and sets up one SQLite connection, runs SQL on it, and keeps prepared statements by their
 * text for reuse. makeStatement and execute first ask takeIdleStatement for an idle kept
 * statement, which is handed out only while resolvesAsPrepared finds its names still resolve as
 * before. Otherwise prepare compiles the text while the region authorizer learns what it reads and
 * writes, and keeps the result when the text holds that statement alone. When a Statement lets go,
 * takeBack resets it and files it as idle, or finalizes it when it is stale or over the per-text
 * limit. The commit and rollback hooks only note an event; dispatchTransactionEvents later tells
 * the weakly held observers, once the transaction is really over.
 */
#include "platform/db/Database.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "platform/db/DatabaseError.h"
#include "platform/foundation/IssueReporter.h"

namespace db {
namespace {

// The white space characters that holdsNoStatement skips between statements.
bool isSQLSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// True when `text` holds no statement: only white space, "--" and "/* */" comments (an
// unterminated block comment runs to the end, as SQLite reads it) and empty statements.
bool holdsNoStatement(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (isSQLSpace(text[i]) || text[i] == ';') {
            ++i;
        } else if (text.compare(i, 2, "--") == 0) {
            const auto end = text.find('\n', i);
            // A "--" comment with no newline after it runs to the end of the text.
            i = end == std::string_view::npos ? text.size() : end + 1;
        } else if (text.compare(i, 2, "/*") == 0) {
            const auto end = text.find("*/", i + 2);
            i = end == std::string_view::npos ? text.size() : end + 2;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

void Database::Closer::operator()(sqlite3* connection) const {
    // SQLite defers closing a connection that still has unfinalized statements until they are
    // finalized.
    sqlite3_close_v2(connection);
}

Database::Database(std::string path, Configuration configuration, ConnectionAccess access)
    : path_(std::move(path)), configuration_(std::move(configuration)) {
    // SQLITE_OPEN_URI makes SQLite read "file:" paths as URIs with query parameters.
    int flags = SQLITE_OPEN_URI;
    // Read-only when either the caller's access or the configuration asks for it; otherwise
    // read-write, creating a missing file.
    flags |= access == ConnectionAccess::readOnly || configuration_.readonly
                 ? SQLITE_OPEN_READONLY
                 : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    // An empty name would give a private temporary file, not memory.
    const std::string name = path_.empty() ? ":memory:" : path_;
    sqlite3* connection = nullptr;
    const int code = sqlite3_open_v2(name.c_str(), &connection, flags, nullptr);
    // The handle is owned even when opening failed, so the error can be read from it and the
    // unique_ptr closes it as the throw unwinds the constructed members.
    handle_.reset(connection);
    if (code != SQLITE_OK) throw DatabaseError::fromConnection(connection, code);
    // An exception from setUp also leaves through the constructor, and handle_ closes the
    // connection.
    setUp();
}

Database::~Database() {
    // Statements still prepared would keep the connection open past its close.
    emptyStatementCache();
}

void Database::setUp() {
    sqlite3* connection = handle_.get();
    sqlite3_extended_result_codes(connection, 1);
    // sqlite3_busy_timeout takes an int, so the value is clamped: -10 ms becomes 0, and 10^10 ms
    // becomes INT_MAX.
    const auto timeout = std::clamp<long long>(configuration_.busyTimeout.count(), 0, INT_MAX);
    sqlite3_busy_timeout(connection, static_cast<int>(timeout));
    // The hooks and the authorizer receive raw addresses of this object and its member, which is
    // why a Database is never copied or moved.
    sqlite3_commit_hook(connection, &Database::commitHook, this);
    sqlite3_rollback_hook(connection, &Database::rollbackHook, this);
    sqlite3_set_authorizer(connection, &RegionAuthorizer::authorize, &regionAuthorizer_);
    execute(configuration_.foreignKeysEnabled ? "PRAGMA foreign_keys = ON"
                                              : "PRAGMA foreign_keys = OFF");
    execute("PRAGMA recursive_triggers = OFF");
    // Before anything temporary exists: changing temp_store later drops every temporary
    // trigger and table of the connection. In memory, the statement journal that each
    // trigger-firing statement keeps costs no temporary file.
    execute("PRAGMA temp_store = MEMORY");
    execute("PRAGMA trusted_schema = ON");
    // Runs last, so the callback sees a connection with every setting above applied.
    if (configuration_.prepareDatabase) configuration_.prepareDatabase(*this);
}

void Database::execute(std::string_view sql, const std::vector<DatabaseValue>& arguments) {
    // With arguments, makeStatement refuses a text holding more than one statement.
    if (!arguments.empty()) {
        auto statement = makeStatement(sql);
        statement.bind(arguments);
        while (statement.step()) {
        }
        return;
    }
    // Only texts that held a single statement were kept, so a hit on the whole text runs exactly
    // that statement.
    if (auto* handle = takeIdleStatement(sql)) {
        Statement statement(*this, handle, Statement::Keeping::kept);
        statement.bind({});
        while (statement.step()) {
        }
        return;
    }
    // Each statement is compiled only after the previous one has run, so "CREATE TABLE t(x);
    // INSERT INTO t VALUES(1)" works: the INSERT is compiled once t exists.
    const char* next = sql.data();
    const char* const end = sql.data() + sql.size();
    bool first = true;
    while (next < end) {
        const char* tail = nullptr;
        // Only a text that holds one statement is kept under its own text.
        Statement statement = prepare(std::string_view(next, end - next), first, &tail);
        // Later statements are compiled from a suffix of the caller's text, so they are never kept
        // under that suffix.
        first = false;
        if (!statement.handle_) break;  // only white space and comments were left
        statement.bind({});             // refuses placeholders left without a value
        while (statement.step()) {
        }
        // tail points just past the statement that has run.
        next = tail;
    }
}

Statement Database::makeStatement(std::string_view sql) {
    // A reused idle statement was already checked for a single statement when it was kept.
    if (auto* handle = takeIdleStatement(sql))
        return Statement(*this, handle, Statement::Keeping::kept);
    const char* tail = nullptr;
    Statement statement = prepare(sql, true, &tail);
    // A null handle means the text was empty or held only comments, such as "-- x".
    if (!statement.handle_)
        throw DatabaseError::misuse("no SQL statement in the text", std::string(sql));
    // "SELECT 1; -- done" passes; "SELECT 1; SELECT 2" is refused.
    if (!holdsNoStatement(std::string_view(tail, sql.data() + sql.size() - tail))) {
        throw DatabaseError::misuse(
            "multiple statements found: a prepared statement is compiled from exactly one",
            std::string(sql));
    }
    return statement;
}

Statement Database::prepare(std::string_view sql, bool keep, const char** tail) {
    RegionAuthorizer::StatementRegions regions;
    sqlite3_stmt* handle = nullptr;
    {
        // While this scope lasts, the authorizer callbacks fired during compilation record into
        // `regions`.
        RegionAuthorizer::Learning learning(regionAuthorizer_, regions);
        const int code = sqlite3_prepare_v3(handle_.get(), sql.data(), static_cast<int>(sql.size()),
                                            keep ? SQLITE_PREPARE_PERSISTENT : 0, &handle, tail);
        if (code != SQLITE_OK)
            throw DatabaseError::fromConnection(handle_.get(), code, std::string(sql));
    }
    if (!handle) return Statement(*this, nullptr);
    // A schema-changing statement is never kept; its Statement is marked so it is finalized after
    // use.
    if (regions.changesSchema) return Statement(*this, handle, Statement::Keeping::changesSchema);
    keep = keep && holdsNoStatement(std::string_view(*tail, sql.data() + sql.size() - *tail));
    auto& cache = statementCache_;
    // When 64 statements are kept, the least recently used idle one is finalized; if every kept
    // statement is in use, the new one simply is not kept.
    if (keep && cache.kept.size() >= kStatementCacheCapacity) {
        // Full: the idle statement used longest ago makes room.
        sqlite3_stmt* oldest = nullptr;
        // Starting at UINT64_MAX, any idle entry's lastUse is smaller and wins.
        std::uint64_t oldestUse = UINT64_MAX;
        for (const auto& [kept, entry] : cache.kept) {
            if (entry.idle && entry.lastUse < oldestUse) {
                oldest = kept;
                oldestUse = entry.lastUse;
            }
        }
        if (oldest)
            finalizeIdle(oldest);
        else
            keep = false;
    }
    if (!keep) return Statement(*this, handle);
    // Names that resolved to main or temp can only be hidden by a temporary table, which
    // only this connection makes; those that resolved to an attached schema (or that SQLite
    // gave without a schema) can be hidden by a table another connection makes.
    const bool dependsOnOtherConnections =
        !regions.reads.liesWithin({"main", "temp"}) || !regions.writes.liesWithin({"main", "temp"});
    try {
        // Only statements that can be affected by other connections need an epoch, taken without
        // stepping the check.
        const auto epoch = dependsOnOtherConnections ? schemaEpoch(false) : std::nullopt;
        cache.kept.emplace(
            handle, StatementCache::Kept{
                        .sql = std::string(sql),
                        .regions = std::move(regions),
                        .reprepares = sqlite3_stmt_status(handle, SQLITE_STMTSTATUS_REPREPARE, 0),
                        .lastUse = ++cache.uses,
                        .generation = schemaGeneration(),
                        .dependsOnOtherConnections = dependsOnOtherConnections,
                        .epoch = epoch});
    } catch (...) {
        // No Statement owns the handle yet, so it is finalized here when recording the entry
        // throws.
        sqlite3_finalize(handle);
        throw;
    }
    return Statement(*this, handle, Statement::Keeping::kept);
}

sqlite3_stmt* Database::takeIdleStatement(std::string_view sql) {
    auto& cache = statementCache_;
    if (cache.idleCount == 0) return nullptr;
    // TextHash and std::equal_to<> let the string_view be looked up without building a
    // std::string.
    const auto found = cache.idle.find(sql);
    if (found == cache.idle.end()) return nullptr;
    // The most recently returned statement of the text is handed out first.
    sqlite3_stmt* handle = found->second.back();
    auto& entry = cache.kept.at(handle);
    if (!resolvesAsPrepared(entry)) {
        // The others of the text are no younger than the schema change: they go too.
        const auto stale = found->second;
        for (auto* idle : stale) finalizeIdle(idle);
        return nullptr;
    }
    found->second.pop_back();
    if (found->second.empty()) cache.idle.erase(found);
    // idleCount must stay equal to the total length of the idle lists, since idleStatementCount
    // reports it.
    --cache.idleCount;
    entry.idle = false;
    entry.lastUse = ++cache.uses;
    // Preparing noted what the statement reads and writes; this use must note it too.
    regionAuthorizer_.noteReused(entry.regions);
    return handle;
}

void Database::takeBack(sqlite3_stmt* handle) noexcept {
    auto& cache = statementCache_;
    const auto found = cache.kept.find(handle);
    // A handle not in `kept` (an uncached or schema-changing statement) is finalized at once.
    if (found == cache.kept.end()) {
        sqlite3_finalize(handle);
        return;
    }
    auto& entry = found->second;
    // Reset and cleared, so the next holder gets the statement without old rows or bindings.
    sqlite3_reset(handle);
    sqlite3_clear_bindings(handle);
    // A statement SQLite prepared again (the schema changed under it) may read and write
    // other tables than were noted; one prepared before a schema change of this connection
    // may name other tables than its text now does.
    const bool stale =
        sqlite3_stmt_status(handle, SQLITE_STMTSTATUS_REPREPARE, 0) != entry.reprepares ||
        entry.generation != schemaGeneration();
    try {
        if (!stale) {
            auto idle = cache.idle.find(entry.sql);
            if (idle == cache.idle.end())
                idle = cache.idle.emplace(entry.sql, std::vector<sqlite3_stmt*>()).first;
            // At most two idle statements per text; a third one coming back is finalized and
            // dropped from `kept`.
            if (idle->second.size() < kIdleStatementsPerText) {
                idle->second.push_back(handle);
                entry.idle = true;
                ++cache.idleCount;
                return;
            }
        }
    } catch (...) {
        // Out of memory: the statement goes.
    }
    cache.kept.erase(found);
    sqlite3_finalize(handle);
}

void Database::finalizeIdle(sqlite3_stmt* handle) noexcept {
    auto& cache = statementCache_;
    const auto found = cache.kept.find(handle);
    // A kept statement that is in use is left alone; its holder still owns it.
    if (found == cache.kept.end() || !found->second.idle) return;
    const auto idle = cache.idle.find(found->second.sql);
    if (idle != cache.idle.end()) {
        std::erase(idle->second, handle);
        if (idle->second.empty()) cache.idle.erase(idle);
    }
    --cache.idleCount;
    cache.kept.erase(found);
    sqlite3_finalize(handle);
}

void Database::emptyStatementCache() noexcept {
    auto& cache = statementCache_;
    // Only idle statements are finalized. Kept ones in use remain, but the raised emptying count
    // makes them stale, so takeBack finalizes them.
    for (auto& [sql, handles] : cache.idle) {
        for (auto* handle : handles) {
            cache.kept.erase(handle);
            sqlite3_finalize(handle);
        }
    }
    cache.idle.clear();
    cache.idleCount = 0;
    ++cache.emptyings;
    // Finalizing a null statement is a harmless no-op in SQLite.
    sqlite3_finalize(std::exchange(cache.schemaCheck, nullptr));
}

std::optional<int> Database::schemaEpoch(bool verify) noexcept {
    auto& cache = statementCache_;
    // What the check reads is no read of whoever records reads now.
    DatabaseRegion ignored;
    // Records into a throwaway region, so the check's reads are not counted against the current
    // caller.
    RegionAuthorizer::Recording recording(regionAuthorizer_, ignored);
    try {
        // A new schema generation can mean an ATTACH or DETACH, so the list of schemas must be
        // rebuilt.
        if (cache.schemaCheck && cache.schemaCheckGeneration != schemaGeneration())
            sqlite3_finalize(std::exchange(cache.schemaCheck, nullptr));
        if (!cache.schemaCheck) {
            const auto generation = schemaGeneration();
            std::string sql;
            sqlite3_stmt* list = nullptr;
            if (sqlite3_prepare_v2(handle_.get(), "PRAGMA database_list", -1, &list, nullptr) !=
                SQLITE_OK) {
                return std::nullopt;
            }
            while (sqlite3_step(list) == SQLITE_ROW) {
                const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(list, 1));
                // temp is skipped because only this connection changes it.
                if (!name || std::string_view(name) == "temp") continue;
                // Quotes the name by doubling inner quotes, so my"db becomes "my""db".
                std::string quoted = "\"";
                for (const char* c = name; *c; ++c)
                    quoted += *c == '"' ? "\"\"" : std::string(1, *c);
                // Builds, for example, SELECT 1 FROM "main".sqlite_schema, "aux".sqlite_schema
                // LIMIT 0.
                sql += (sql.empty() ? "SELECT 1 FROM " : ", ") + quoted + "\".sqlite_schema";
            }
            sqlite3_finalize(list);
            if (sql.empty()) return std::nullopt;
            // LIMIT 0 reads no rows. A step still makes SQLite check the schema versions and
            // prepare again when one changed, which raises the reprepare count returned below.
            sql += " LIMIT 0";
            if (sqlite3_prepare_v3(handle_.get(), sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT,
                                   &cache.schemaCheck, nullptr) != SQLITE_OK) {
                sqlite3_finalize(std::exchange(cache.schemaCheck, nullptr));
                return std::nullopt;
            }
            cache.schemaCheckGeneration = generation;
        }
        if (verify) {
            const int code = sqlite3_step(cache.schemaCheck);
            sqlite3_reset(cache.schemaCheck);
            // A failed step means the epoch cannot be told.
            if (code != SQLITE_DONE && code != SQLITE_ROW) return std::nullopt;
        }
        // The check's reprepare count serves as the epoch: it rises each time a shared schema
        // changed.
        return sqlite3_stmt_status(cache.schemaCheck, SQLITE_STMTSTATUS_REPREPARE, 0);
    } catch (...) {
        return std::nullopt;
    }
}

bool Database::resolvesAsPrepared(const StatementCache::Kept& entry) noexcept {
    if (entry.generation != schemaGeneration()) return false;
    // Statements that touch only main and temp can be affected only by this connection's own
    // changes, which the generation already counts.
    if (!entry.dependsOnOtherConnections) return true;
    const auto epoch = schemaEpoch(true);
    // A current epoch is needed; an entry whose epoch was none never matches.
    return epoch && epoch == entry.epoch;
}

std::optional<DatabaseValue> Database::fetchOne(std::string_view sql,
                                                const std::vector<DatabaseValue>& arguments) {
    auto statement = makeStatement(sql);
    statement.bind(arguments);
    // Only the first row is read; the Statement is reset when it is taken back.
    if (!statement.step()) return std::nullopt;
    return statement.columnValue(0);
}

bool Database::isInsideTransaction() const {
    // SQLite's autocommit flag is 0 while a transaction is open.
    return sqlite3_get_autocommit(handle_.get()) == 0;
}

void Database::addTransactionObserver(std::weak_ptr<TransactionObserver> observer) {
    // The lock is needed because observers may be added from any thread.
    std::lock_guard lock(observersMutex_);
    observers_.push_back(std::move(observer));
}

int Database::commitHook(void* database) {
    // The hooks only note the event; observers are told from dispatchTransactionEvents.
    static_cast<Database*>(database)->pendingEvent_ = TransactionEvent::commit;
    return 0;  // let the commit go on
}

void Database::rollbackHook(void* database) {
    static_cast<Database*>(database)->pendingEvent_ = TransactionEvent::rollback;
}

std::vector<std::shared_ptr<TransactionObserver>> Database::liveObservers() {
    std::vector<std::shared_ptr<TransactionObserver>> observers;
    std::lock_guard lock(observersMutex_);
    // Expired observers are pruned here, under the same lock that adding takes.
    std::erase_if(observers_, [](const auto& weak) { return weak.expired(); });
    for (const auto& weak : observers_) {
        if (auto observer = weak.lock()) observers.push_back(std::move(observer));
    }
    // Strong references are returned, so observers run after the lock is released and may add
    // observers themselves.
    return observers;
}

void Database::notifyWillCommit() noexcept {
    try {
        for (const auto& observer : liveObservers()) observer->databaseWillCommit(*this);
    } catch (...) {
        // A throw from one observer is reported, and the observers after it are not called.
        foundation::reportIssue("A transaction observer failed before a commit",
                                std::current_exception());
    }
}

void Database::dispatchTransactionEvents() noexcept {
    if (pendingEvent_ == TransactionEvent::none) return;
    // The commit hook runs before the last steps of a commit, which can still fail; a
    // commit counts once the transaction is over.
    if (pendingEvent_ == TransactionEvent::commit && isInsideTransaction()) return;
    // Cleared before observers run, so the same event is never delivered twice.
    const auto event = std::exchange(pendingEvent_, TransactionEvent::none);
    // Set before the observers are called, so they can read endedTransactionRegion.
    endedTransactionRegion_ = regionAuthorizer_.takeWrittenRegion();

    for (const auto& observer : liveObservers()) {
        // Each observer has its own try, so one that throws does not keep the others from hearing
        // of the event.
        try {
            if (event == TransactionEvent::commit) {
                observer->databaseDidCommit(*this);
            } else {
                observer->databaseDidRollback(*this);
            }
        } catch (...) {
            foundation::reportIssue("A transaction observer failed after the transaction ended",
                                    std::current_exception());
        }
    }
}

}  // namespace db

/*
 * Builds the exchange tests' world. It makes a user database file in the temporary folder with
 * lists, items and the agent tables, and a sync engine over the four synchronizable tables. For
 * each cloud database it adds a `TestSyncEngine` that wraps an in-memory engine whose owner does
 * nothing. `HookedState` and `TestSyncEngine` let a test act in the middle of a pending-change
 * read, an add or a batch hand-over, and record what was handed over. `ExchangeTest` routes
 * reported issues to a collector before making its engine. It also offers helpers that write rows
 * as the application would, seed or read metadata, and refuse chosen statements on the writer
 * connection through an SQLite authorizer.
 */
#include "tests/tessmoor/exchange/ExchangeFixture.h"

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <utility>

#include "platform/cloudkit/DatabaseScope.h"
#include "platform/sql/TableDescription.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/exchange/MetadataOperations.h"
#include "tessmoor/testing/MockCloudDatabase.h"

namespace exchangetest {

namespace {

using sql::ColumnKind;

// The items' `listID` cascades on list deletion. The agent's two tables are appended so all four
// synchronized tables exist.
const std::string kSchema = std::string(R"(
    CREATE TABLE "lists" ("id" TEXT PRIMARY KEY NOT NULL, "title" TEXT NOT NULL DEFAULT '');
    CREATE TABLE "items" (
        "id" TEXT PRIMARY KEY NOT NULL,
        "listID" TEXT NOT NULL REFERENCES "lists"("id") ON DELETE CASCADE,
        "title" TEXT NOT NULL DEFAULT '',
        "quantity" INTEGER,
        "code" TEXT);)") + kAgentTablesSchema;

// An empty type per `N`, so each table gets a distinct `typeid`. Tables built with the same `N`
// would share one identity; this file uses 1 to 4.
template <int N>
struct TableType {};

// Columns come in order: `id` as primary key, then each entry of `textColumns` with only its name
// set, then the entries of `more` exactly as given.
template <int N>
tessmoor::SynchronizableTable textTable(std::string name, std::vector<std::string> textColumns,
                                        std::vector<sql::ColumnDescription> more = {}) {
    sql::TableDescription description{.name = std::move(name), .primaryKey = "id"};
    description.columns.push_back({.name = "id"});
    for (auto& column : textColumns) description.columns.push_back({.name = std::move(column)});
    for (auto& column : more) description.columns.push_back(std::move(column));
    return tessmoor::SynchronizableTable(typeid(TableType<N>), std::move(description));
}

std::vector<tessmoor::SynchronizableTable> allTables() {
    return {lockEventsTable(), macSessionsTable(), itemsTable(), listsTable()};
}

// Gives null when the cloud database is not an in-memory one.
std::shared_ptr<tessmoor::MockCloudDatabase> mockDatabase(
    const std::shared_ptr<tessmoor::CloudDatabase>& database) {
    return std::dynamic_pointer_cast<tessmoor::MockCloudDatabase>(database);
}

// The engines' owner plays no part: the tests hand the batch request to the exchange
// themselves.
class NoParent final : public tessmoor::MockSyncEngine::Parent {
public:
    // Events raised by the in-memory engines go nowhere.
    void handleEvent(const ck::SyncEngineEvent&, tessmoor::MockSyncEngine&) override {}
    // No batch is ever offered, so sends happen only when a test hands a batch over itself.
    std::optional<ck::RecordZoneChangeBatch> nextRecordZoneChangeBatch(
        const ck::SendChangesOptions&, tessmoor::MockSyncEngine&) override {
        return std::nullopt;
    }
    ck::AccountStatus accountStatus() override { return ck::AccountStatus::available; }
    // Null for either scope: the owner reaches no engine.
    std::shared_ptr<tessmoor::MockSyncEngine> syncEngine(ck::DatabaseScope) override {
        return nullptr;
    }
};

// Uses `TMPDIR`, falling back to /tmp, and always the same file name. The schema is run in a write
// on creation.
std::shared_ptr<db::DatabasePool> userDatabase() {
    const char* directory = std::getenv("TMPDIR");
    auto pool = std::make_shared<db::DatabasePool>(
        (std::filesystem::path(directory ? directory : "/tmp") / "user.sqlite").string());
    pool->write([](db::Database& db) { db.execute(kSchema); });
    return pool;
}

}  // namespace

tessmoor::SynchronizableTable listsTable() {
    return textTable<1>("lists", {"title"});
}

tessmoor::SynchronizableTable itemsTable() {
    return textTable<2>("items", {"listID", "title"},
                        {{.name = "quantity", .kind = ColumnKind::int64, .nullable = true},
                         {.name = "code", .kind = ColumnKind::uuid, .nullable = true}});
}

tessmoor::SynchronizableTable macSessionsTable() {
    return textTable<3>("macSessions", {"deviceName", "localUser", "state", "updatedAt",
                                        "heartbeatAt", "helperVersion"});
}

tessmoor::SynchronizableTable lockEventsTable() {
    return textTable<4>("lockEvents", {"deviceName", "localUser", "state", "occurredAt"});
}

const ck::RecordZoneID& defaultZoneID() {
    // A function-local static, built once on first call and returned by reference after that.
    static const ck::RecordZoneID zoneID{std::string(tessmoor::kDefaultZoneName)};
    return zoneID;
}

ck::RecordID recordIDOf(std::string_view key, std::string_view table,
                        const ck::RecordZoneID& zoneID) {
    // Record names are "key:table"; for example, ("i1", "items") gives "i1:items".
    return ck::RecordID(std::string(key) + ":" + std::string(table), zoneID);
}

ck::PendingRecordZoneChange save(const ck::RecordID& recordID) {
    return ck::PendingRecordZoneChange::saveRecord(recordID);
}

ck::PendingRecordZoneChange deletion(const ck::RecordID& recordID) {
    return ck::PendingRecordZoneChange::deleteRecord(recordID);
}

// The pending changes are read first, and only then does the hook run, so the returned list
// predates whatever the hook does. `std::exchange` clears `afterRead` before calling it, so it
// runs at most once. It is `mutable` because this method is const.
std::vector<ck::PendingRecordZoneChange> HookedState::pendingRecordZoneChanges() const {
    auto changes = state_->pendingRecordZoneChanges();
    if (afterRead) std::exchange(afterRead, nullptr)();
    return changes;
}

// `engine_` is declared before `state_`, so it already exists when `state_` wraps its mock state.
// Pending changes added through either one therefore reach the same state.
TestSyncEngine::TestSyncEngine(std::shared_ptr<tessmoor::MockCloudDatabase> database)
    : engine_(std::make_shared<tessmoor::MockSyncEngine>(
          std::move(database), std::make_shared<NoParent>(),
          std::make_shared<tessmoor::MockSyncEngineState>())),
      state_(std::make_shared<HookedState>(engine_->mockState())) {}

std::shared_ptr<tessmoor::CloudDatabase> TestSyncEngine::database() const {
    return engine_->database();
}

std::shared_ptr<ck::SyncEngineStateProtocol> TestSyncEngine::state() const {
    return state_;
}

// The changes are copied and the hook is called before the in-memory engine builds the batch. The
// hook can therefore change state the batch construction will then see.
std::optional<ck::RecordZoneChangeBatch> TestSyncEngine::recordZoneChangeBatch(
    std::span<const ck::PendingRecordZoneChange> pendingChanges,
    const ck::RecordZoneChangeBatch::RecordProvider& recordProvider) {
    handedOver = Changes(pendingChanges.begin(), pendingChanges.end());
    if (onHandOver) onHandOver(*handedOver);
    return engine_->recordZoneChangeBatch(pendingChanges, recordProvider);
}

// `issues` is declared before `issueSink`, so the collector exists when the scope sets its sink.
// The scope starts from the current dependency values with only the issue sink replaced.
ExchangeTest::ExchangeTest()
    : issueSink([this] {
          auto values = foundation::currentDependencies();
          values.set<foundation::IssueSinkKey>(issues.sink());
          return values;
      }()),
      database(userDatabase()) {
    makeEngine({});
}

// The old engine is released before a new one is made over the same database. Both test engines
// then wrap the new container's mock databases, so earlier wrappers are replaced too.
void ExchangeTest::makeEngine(std::vector<tessmoor::SynchronizableTable> privateTables,
                              std::shared_ptr<tessmoor::SyncEngineDelegate> delegate) {
    engine.reset();
    engine = SyncEngine::make(SyncEngine::Options{.database = database,
                                                  .tables = allTables(),
                                                  .privateTables = std::move(privateTables),
                                                  .delegate = std::move(delegate)});
    privateEngine =
        std::make_shared<TestSyncEngine>(mockDatabase(engine->container()->privateCloudDatabase()));
    sharedEngine =
        std::make_shared<TestSyncEngine>(mockDatabase(engine->container()->sharedCloudDatabase()));
}

// `Installed` carries the refusal, the writer's connection and the pool. The pool keeps the
// database alive until the restore at the end has run.
std::shared_ptr<void> ExchangeTest::refuseOnWriter(Refusal refuse) {
    struct Installed {
        Refusal refuse;
        db::Database* db = nullptr;
        std::shared_ptr<db::DatabasePool> pool;
    };
    // Has no captures, so it converts to the plain function pointer SQLite expects. Null names are
    // passed as empty strings, and a non-null trigger name sets `inTrigger`.
    static const auto authorize = [](void* context, int action, const char* first,
                                     const char* second, const char* schema, const char* trigger) {
        const auto& installed = *static_cast<Installed*>(context);
        if (installed.refuse(action, first ? first : "", second ? second : "",
                             trigger != nullptr)) {
            return SQLITE_DENY;
        }
        auto* regions = &installed.db->regionAuthorizer();
        // A refusal applies where a statement is prepared, and a statement kept prepared
        // from before would not be prepared again: noted as a schema change, no statement
        // prepared while the refusal is installed is kept, so each use prepares it anew.
        db::RegionAuthorizer::authorize(regions, SQLITE_DETACH, nullptr, nullptr, nullptr, nullptr);
        return db::RegionAuthorizer::authorize(regions, action, first, second, schema, trigger);
    };
    // The context pointer handed to SQLite stays valid because the guard's deleter holds
    // `installed` for as long as the guard lives.
    auto installed = std::make_shared<Installed>(Installed{std::move(refuse), nullptr, database});
    // Installed on the writer connection outside a transaction. The connection is remembered so
    // the callback can reach its region authorizer.
    database->writeWithoutTransaction([&](db::Database& db) {
        installed->db = &db;
        sqlite3_set_authorizer(db.handle(), authorize, installed.get());
    });
    // An aliasing guard. When its last copy goes, the deleter puts the region authorizer back on
    // the writer connection.
    return std::shared_ptr<void>(installed.get(), [installed](void*) {
        installed->pool->writeWithoutTransaction([&](db::Database& db) {
            sqlite3_set_authorizer(db.handle(), &db::RegionAuthorizer::authorize,
                                   &db.regionAuthorizer());
        });
    });
}

void ExchangeTest::addList(std::string_view key, std::string_view title) {
    database->write([&](db::Database& db) {
        db.execute(R"(INSERT INTO "lists" ("id", "title") VALUES (?, ?))",
                   {std::string(key), std::string(title)});
    });
}

// A missing quantity is bound as SQL NULL rather than 0.
void ExchangeTest::addItem(std::string_view key, std::string_view list, std::string_view title,
                           std::optional<std::int64_t> quantity) {
    database->write([&](db::Database& db) {
        db.execute(
            R"(INSERT INTO "items" ("id", "listID", "title", "quantity") VALUES (?, ?, ?, ?))",
            {std::string(key), std::string(list), std::string(title),
             quantity ? db::DatabaseValue(*quantity) : db::DatabaseValue()});
    });
}

void ExchangeTest::appWrite(std::string_view sql) {
    database->write([&](db::Database& db) { db.execute(sql); });
}

// Reads on the writer, where the metadatabase is attached. The first column of the first row must
// be an integer; otherwise `std::get` throws `std::bad_variant_access`.
std::int64_t ExchangeTest::count(std::string_view sql) {
    return database->writeWithoutTransaction(
        [&](db::Database& db) { return std::get<std::int64_t>(db.fetchOne(sql)->storage()); });
}

// Each record's type is the text after the last ':' of its name: "i1:items" gives "items". With no
// colon, `rfind` gives npos, npos+1 wraps to 0, and the whole name becomes the type. All records
// are adopted in one write.
void ExchangeTest::markSent(const std::vector<ck::RecordID>& recordIDs) {
    engine->userDatabase().write([&](db::Database& db) {
        for (const auto& recordID : recordIDs) {
            const auto& name = recordID.recordName();
            const ck::Record sent(name.substr(name.rfind(':') + 1), recordID);
            tessmoor::adoptNewerServerRecordWrite(db, sent);
        }
    });
}

// All rows are seeded in a single write transaction on the engine's user database.
void ExchangeTest::seedMetadata(const std::vector<SyncMetadata>& rows) {
    engine->userDatabase().write([&](db::Database& db) {
        for (const auto& row : rows) tessmoor::seedRecords(db, SyncMetadata::Draft::of(row));
    });
}

std::optional<SyncMetadata> ExchangeTest::metadata(const ck::RecordID& recordID) {
    return engine->metadatabase()->read([&](db::Database& db) {
        return tessmoor::fetchOneMetadata(db, tessmoor::findMetadataByRecordID(recordID));
    });
}

}  // namespace exchangetest

namespace ck {
// Declared in `ck` so googletest finds it by argument-dependent lookup and prints changes by their
// description in failure messages.
void PrintTo(const PendingRecordZoneChange& change, std::ostream* out) {
    *out << change.description();
}
}  // namespace ck

/*
 * Gives the catch-up engine tests a user database, a sync engine and helpers to drive them.
 * kCatchUpSchema and the four table functions describe the same tables; sessions.deviceID cascades
 * on device deletion. HookedContainer and HookedDataManager delegate to a mock container and a
 * file store, and can run a test-set hook before accountStatus and load. CatchUpEngine builds the
 * database from the schema plus seed SQL, then creates the engine with mock sync engines and
 * installs its hooks. Its helpers run app SQL, read results as text or counts, store metadata
 * archives directly, and compare stored record types against live ones.
 */
#include "tests/tessmoor/engine/CatchUpFixture.h"

#include <typeinfo>

#include "platform/foundation/Dependencies.h"

#include "platform/cloudkit/RecordArchive.h"
#include "platform/db/DatabaseValue.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/metadata/ChangeQueue.h"
#include "tessmoor/schema/TableInfo.h"
#include "tessmoor/testing/MockCloudDatabase.h"
#include "tessmoor/testing/SyncEngineParent.h"
#include "tests/tessmoor/engine/SchemaFixture.h"

namespace enginetest {
namespace {

// Each N is a distinct empty type, so each table gets its own typeid.
template <int N>
struct CatchUpRecord {};

// Columns are nullable unless false is passed, as it is for each id and for deviceName.
sql::ColumnDescription column(std::string name, sql::ColumnKind kind, bool nullable = true) {
    return {.name = std::move(name), .kind = kind, .nullable = nullable};
}

}  // namespace

// occurredAt is TEXT in SQL but described as a date column, and the foreign key on sessions exists
// only here, not in sessionsTable.
const char* const kCatchUpSchema = R"(
    CREATE TABLE "lockEvents" ("id" TEXT PRIMARY KEY NOT NULL, "deviceName" TEXT NOT NULL,
                               "localUser" TEXT, "state" INTEGER, "occurredAt" TEXT);
    CREATE TABLE "snapshots" ("id" TEXT PRIMARY KEY NOT NULL, "image" BLOB, "caption" TEXT);
    CREATE TABLE "devices" ("id" TEXT PRIMARY KEY NOT NULL, "name" TEXT);
    CREATE TABLE "sessions" ("id" TEXT PRIMARY KEY NOT NULL,
                             "deviceID" TEXT REFERENCES "devices"("id") ON DELETE CASCADE);)";

tessmoor::SynchronizableTable lockEventsTable() {
    return tessmoor::SynchronizableTable(
        typeid(CatchUpRecord<1>),
        sql::TableDescription{.name = "lockEvents",
                              .columns = {column("id", sql::ColumnKind::text, false),
                                          column("deviceName", sql::ColumnKind::text, false),
                                          column("localUser", sql::ColumnKind::text),
                                          column("state", sql::ColumnKind::int64),
                                          column("occurredAt", sql::ColumnKind::date)},
                              .primaryKey = "id"});
}

tessmoor::SynchronizableTable snapshotsTable() {
    return tessmoor::SynchronizableTable(
        typeid(CatchUpRecord<2>),
        sql::TableDescription{.name = "snapshots",
                              .columns = {column("id", sql::ColumnKind::text, false),
                                          column("image", sql::ColumnKind::bytes),
                                          column("caption", sql::ColumnKind::text)},
                              .primaryKey = "id"});
}

tessmoor::SynchronizableTable devicesTable() {
    return tessmoor::SynchronizableTable(
        typeid(CatchUpRecord<3>),
        sql::TableDescription{.name = "devices",
                              .columns = {column("id", sql::ColumnKind::text, false),
                                          column("name", sql::ColumnKind::text)},
                              .primaryKey = "id"});
}

tessmoor::SynchronizableTable sessionsTable() {
    return tessmoor::SynchronizableTable(
        typeid(CatchUpRecord<4>),
        sql::TableDescription{.name = "sessions",
                              .columns = {column("id", sql::ColumnKind::text, false),
                                          column("deviceID", sql::ColumnKind::text)},
                              .primaryKey = "id"});
}

// Builds a RecordType from the live database: the CREATE statement text from sqlite_schema plus
// the table's info rows. It can then be compared with what the metadatabase stored. The table must
// exist, since the schema row is dereferenced unchecked.
tessmoor::RecordType currentRecordType(db::DatabaseWriter& database, const std::string& table) {
    return database.read([&](db::Database& db) {
        tessmoor::RecordType recordType{.tableName = table, .schema = {}, .tableInfo = {}};
        recordType.schema = std::get<std::string>(
            db.fetchOne("SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = ?",
                        {db::DatabaseValue(table)})
                ->storage());
        for (auto& info : tessmoor::fetchAllTableRows<tessmoor::TableInfo>(
                 db, tessmoor::TableInfo::select(sql::TableDescription{.name = table}))) {
            recordType.tableInfo.insert(std::move(info));
        }
        return recordType;
    });
}

// The account is available, and there is one mock database for each of the private and shared
// scopes.
HookedContainer::HookedContainer()
    : cloud_(tessmoor::MockCloudContainer::make(
          ck::AccountStatus::available, "container",
          std::make_shared<tessmoor::MockCloudDatabase>(ck::DatabaseScope::privateDatabase),
          std::make_shared<tessmoor::MockCloudDatabase>(ck::DatabaseScope::sharedDatabase))) {}

ck::AccountStatus HookedContainer::accountStatus() {
    // The hook runs before the status is read, so a test can change state in the middle of the
    // call.
    if (beforeAccountStatus) beforeAccountStatus();
    return cloud_->accountStatus();
}
std::optional<std::string> HookedContainer::containerIdentifier() const {
    return cloud_->containerIdentifier();
}
std::shared_ptr<tessmoor::CloudDatabase> HookedContainer::privateCloudDatabase() const {
    return cloud_->privateCloudDatabase();
}
std::shared_ptr<tessmoor::CloudDatabase> HookedContainer::sharedCloudDatabase() const {
    return cloud_->sharedCloudDatabase();
}
std::shared_ptr<ck::Share> HookedContainer::accept(const tessmoor::ShareMetadata& metadata) {
    return cloud_->accept(metadata);
}
std::shared_ptr<tessmoor::CloudContainer> HookedContainer::createContainer(
    const std::string& identifier) const {
    return cloud_->createContainer(identifier);
}
tessmoor::ShareMetadata HookedContainer::shareMetadata(const std::shared_ptr<ck::Share>& share,
                                                       bool shouldFetchRootRecord) {
    return cloud_->shareMetadata(share, shouldFetchRootRecord);
}

std::vector<std::uint8_t> HookedDataManager::load(const std::filesystem::path& url) const {
    // Same pattern: the hook runs before the file is read.
    if (beforeLoad) beforeLoad();
    return files_.load(url);
}
void HookedDataManager::save(std::span<const std::uint8_t> bytes,
                             const std::filesystem::path& url) const {
    files_.save(bytes, url);
}
std::optional<tessmoor::SHA256Digest> HookedDataManager::sha256(
    const std::filesystem::path& url) const {
    return files_.sha256(url);
}
std::filesystem::path HookedDataManager::temporaryDirectory() const {
    return files_.temporaryDirectory();
}

CatchUpEngine::CatchUpEngine(const std::string& rows, const std::string& fileName,
                             std::vector<tessmoor::SynchronizableTable> moreTables)
    : database(userDatabaseWithSchema(std::string(kCatchUpSchema) + rows, fileName)) {
    // Tables are listed in this order and any extra tables come last; currentRecordTypes follows
    // the engine's own table order.
    std::vector tables{lockEventsTable(), snapshotsTable(), sessionsTable(), devicesTable()};
    tables.insert(tables.end(), moreTables.begin(), moreTables.end());
    // The engine and the cloud's databases keep asset files in the hooked data manager.
    foundation::withDependencies(
        [&](foundation::DependencyValues& v) { v.set<tessmoor::DataManagerKey>(dataManager); },
        [&] {
            // Both are made inside withDependencies so they see dataManager as the data manager.
            // The container is copied into the lambda, so the engine factory keeps it alive.
            container = std::make_shared<HookedContainer>();
            engine = tessmoor::SyncEngine::make(tessmoor::SyncEngine::Setup{
                .container = container,
                .defaultSyncEngines =
                    [container = container](db::DatabaseWriter&, tessmoor::SyncEngine& engine) {
                        return tessmoor::makeMockSyncEngines(container, engine);
                    },
                .database = database,
                .tables = std::move(tables),
            });
        });
    // Hooks are installed only after make returns the engine.
    engine->installSyncHooks();
}

tessmoor::RecordTypesByName CatchUpEngine::storedRecordTypes() {
    return tessmoor::recordTypesByName(engine->metadatabase()->read(
        [](db::Database& db) { return tessmoor::fetchAllTableRows<tessmoor::RecordType>(db); }));
}

std::vector<tessmoor::RecordType> CatchUpEngine::currentRecordTypes() {
    std::vector<tessmoor::RecordType> types;
    // A catch-up with no target is used only to get the engine's table list.
    for (const auto& table : catchUp(nullptr).tables) {
        types.push_back(currentRecordType(*database, table.tableName()));
    }
    return types;
}

tessmoor::CatchUp CatchUpEngine::catchUp(tessmoor::ChangeQueueTarget* target) const {
    auto catchUp = tessmoor::engineCatchUp(*engine);
    // Each call builds a fresh catch-up, so the target is set on this copy alone.
    catchUp.target = target;
    return catchUp;
}

void CatchUpEngine::appWrite(const std::string& sql) {
    database->write([&](db::Database& db) { db.execute(sql); });
}

// Renders column 0 of each row: NULL as "NULL", integers in decimal, blobs as raw bytes, and any
// other type, such as a double, as "?".
std::vector<std::string> CatchUpEngine::texts(const std::string& sql) {
    return database->writeWithoutTransaction([&](db::Database& db) {
        std::vector<std::string> texts;
        auto statement = db.makeStatement(sql);
        while (statement.step()) {
            const auto value = statement.columnValue(0);
            if (value.isNull()) {
                texts.push_back("NULL");
            } else if (const auto* text = std::get_if<std::string>(&value.storage())) {
                texts.push_back(*text);
            } else if (const auto* integer = std::get_if<std::int64_t>(&value.storage())) {
                texts.push_back(std::to_string(*integer));
            } else if (const auto* blob = std::get_if<db::DatabaseValue::Blob>(&value.storage())) {
                texts.push_back(std::string(blob->begin(), blob->end()));
            } else {
                texts.push_back("?");
            }
        }
        return texts;
    });
}

std::int64_t CatchUpEngine::count(const std::string& sql) {
    // The first row's first value must be an integer; std::get throws bad_variant_access
    // otherwise.
    return database->writeWithoutTransaction(
        [&](db::Database& db) { return std::get<std::int64_t>(db.fetchOne(sql)->storage()); });
}

void CatchUpEngine::storeServerRecord(const std::shared_ptr<ck::Record>& record,
                                      bool withServerRecord) {
    const auto& id = record->recordID();
    const auto name = id.recordName();
    // The key is the record name up to its first colon, so "A:lockEvents" gives "A"; a name with
    // no colon is used whole.
    const auto key = name.substr(0, name.find(':'));
    engine->userDatabase().write([&](db::Database& db) {
        // On a conflict only the two archive columns are replaced, keeping the other metadata.
        // Passing false stores NULL as the server record, but the all-fields archive is always
        // written.
        db.execute(
            R"(INSERT INTO "tessmoor_icloud"."tessmoor_icloud_metadata"
               ("recordPrimaryKey", "recordType", "zoneName", "ownerName", "lastKnownServerRecord",
                "_lastKnownServerRecordAllFields", "userModificationTime")
               VALUES (?, ?, ?, ?, ?, ?, 0)
               ON CONFLICT DO UPDATE SET "lastKnownServerRecord" = "excluded"."lastKnownServerRecord",
                 "_lastKnownServerRecordAllFields" = "excluded"."_lastKnownServerRecordAllFields")",
            {db::DatabaseValue(key), db::DatabaseValue(record->recordType()),
             db::DatabaseValue(id.zoneID().zoneName()), db::DatabaseValue(id.zoneID().ownerName()),
             withServerRecord ? db::DatabaseValue(ck::archiveSystemFields(*record))
                              : db::DatabaseValue(),
             db::DatabaseValue(ck::archiveAllFields(*record))});
    });
}

std::vector<ck::PendingRecordZoneChange> CatchUpEngine::parkedChanges() {
    return engine->userDatabase().database()->writeWithoutTransaction(
        [](db::Database& db) { return tessmoor::readParkedChanges(db).changes; });
}

// Builds a record named "key:table", the form whose prefix storeServerRecord takes as the primary
// key.
std::shared_ptr<ck::Record> rowRecord(const std::string& table, const std::string& key,
                                      const ck::RecordZoneID& zoneID) {
    return ck::Record::make(table, ck::RecordID(key + ":" + table, zoneID));
}

}  // namespace enginetest

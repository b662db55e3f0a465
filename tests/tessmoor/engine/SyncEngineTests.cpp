/*
 * Exercises how a sync engine is built over a user database and how its change capture is
 * installed and removed. Building an engine resolves a cloud container and opens a metadatabase
 * whose path comes from the user database name and the container identifier. It attaches that
 * metadatabase and installs temporary triggers on the writer connection, and these triggers record
 * each change as a metadata row. The tests check that capture through the writer, show that reader
 * connections see none of it, and cover failures that stop construction before anything is opened.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/db/DatabaseError.h"
#include "platform/db/DatabasePool.h"
#include "platform/db/DatabaseQueue.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/IssueReporter.h"
#include "platform/foundation/UUID.h"
#include "tessmoor/engine/DefaultSyncEngine.h"
#include "tessmoor/engine/InMemoryCloud.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/engine/SyncHooks.h"
#include "tessmoor/testing/MockCloudContainer.h"
#include "tests/tessmoor/engine/SchemaFixture.h"

using enginetest::textKeyedTable;
using enginetest::thrownAs;
using enginetest::userDatabaseWithSchema;
using tessmoor::SchemaError;
using tessmoor::SyncEngine;

namespace {

// Children has one foreign key to parents and links has two. This gives the schema a
// parents-before-children order and lets the parent-record test tell a single reference from
// several.
const char* const kSchema = R"(
    CREATE TABLE "parents" ("id" TEXT PRIMARY KEY, "title" TEXT);
    CREATE TABLE "children" ("id" TEXT PRIMARY KEY,
                             "parentID" TEXT REFERENCES "parents"("id") ON DELETE CASCADE);
    CREATE TABLE "links" ("id" TEXT PRIMARY KEY,
                          "parentID" TEXT REFERENCES "parents"("id") ON DELETE CASCADE,
                          "childID" TEXT REFERENCES "children"("id") ON DELETE CASCADE);)";

// The test context puts both user databases and metadatabases here, so expected paths are built
// from this directory.
std::string temporaryDirectory() {
    return foundation::dependency<foundation::TemporaryDirectoryKey>().string();
}

// Reads the first column of a single-row query as an integer. It defaults to the writer because
// the temporary triggers and the metadatabase attachment exist only on that connection. Passing
// false runs the query through a read, which is how the tests show that readers see neither.
std::int64_t count(db::DatabaseWriter& database, const std::string& sql, bool onWriter = true) {
    const auto read = [&](db::Database& db) {
        return std::get<std::int64_t>(db.fetchOne(sql)->storage());
    };
    return onWriter ? database.writeWithoutTransaction(read) : database.read(read);
}

// Temporary triggers appear only in the temp schema of the connection that made them. Across these
// tests the counts fit four engine-wide triggers plus five per synchronized table: 4 + 5 * 2 = 14
// for two tables and 4 + 5 = 9 for one.
const std::string kTemporaryTriggers =
    "SELECT count(*) FROM sqlite_temp_schema WHERE type = 'trigger'";
// This query is qualified with the attached schema name, so it resolves only on a connection that
// has the metadatabase attached.
const std::string kMetadataRows =
    R"(SELECT count(*) FROM "tessmoor_icloud"."tessmoor_icloud_metadata")";

class SyncEngineConstruction : public ::testing::Test {
protected:
    // Each test gets a fresh pool with the schema above; the mismatch test swaps in another pool
    // before building its engine.
    std::shared_ptr<db::DatabasePool> database = userDatabaseWithSchema(kSchema);

    // Builds the engine with default options apart from the tables and the optional container
    // identifier. It uses whatever the database field holds at the time of the call.
    std::shared_ptr<SyncEngine> makeEngine(std::vector<tessmoor::SynchronizableTable> tables,
                                           std::optional<std::string> identifier = {}) {
        return SyncEngine::make(SyncEngine::Options{.database = database,
                                                    .tables = std::move(tables),
                                                    .containerIdentifier = std::move(identifier)});
    }
};

TEST_F(SyncEngineConstruction, TestRunWithoutIdentifierUsesTheContainerNamedContainer) {
    const auto engine = makeEngine({textKeyedTable<1>("parents")});
    // With no identifier the engine falls back to the container named "container", and that same
    // object is the one registered among the mock containers.
    EXPECT_EQ(engine->container()->containerIdentifier(), "container");
    const auto registered = foundation::dependency<tessmoor::MockCloudContainersKey>()->withValue(
        [](auto& containers) { return containers.at("container"); });
    EXPECT_EQ(std::static_pointer_cast<tessmoor::CloudContainer>(registered), engine->container());
    // The metadatabase path is the temporary directory, a dot, the user database stem,
    // ".metadata-", the container identifier and ".sqlite". For user.sqlite this gives
    // "/.user.metadata-container.sqlite". Construction creates the file but does not start the
    // engine.
    const auto expected = temporaryDirectory() + "/.user.metadata-container.sqlite";
    EXPECT_EQ(engine->metadatabase()->path(), expected);
    EXPECT_TRUE(std::filesystem::exists(expected));
    EXPECT_FALSE(engine->isRunning());
}

TEST_F(SyncEngineConstruction, LiveRunWithoutCloudFailsBeforeOpeningAnything) {
    struct Case {
        std::optional<std::string> identifier;
        std::string text;
    };
    // The first case has no identifier and the second has a named one; in a live context each must
    // throw its own error text.
    const Case cases[] = {
        {std::nullopt, SchemaError::noCloudKitContainer().debugDescription()},
        {"iCloud.com.brannoway.Quorvane", "CloudKit is not available on this platform."},
    };
    for (const auto& c : cases) {
        foundation::withDependencies(
            [](foundation::DependencyValues& v) {
                v.context = foundation::DependencyContext::live;
            },
            [&] {
                try {
                    makeEngine({textKeyedTable<1>("parents")}, c.identifier);
                    ADD_FAILURE() << "made an engine without a cloud";
                } catch (const foundation::Error& error) {
                    EXPECT_EQ(error.debugDescription(), c.text);
                }
            });
    }
    // Both failures must come before the metadatabase is opened, so no file with "metadata" in its
    // name may be left in the temporary directory.
    for (const auto& entry : std::filesystem::directory_iterator(temporaryDirectory())) {
        EXPECT_EQ(entry.path().filename().string().find("metadata"), std::string::npos)
            << entry.path();
    }
}

// Outside live runs the engine needs the in-memory cloud dependency. Once it is reset, even an
// engine with no tables throws NoInMemoryCloud.
TEST_F(SyncEngineConstruction, WithoutAnInMemoryCloudOutsideLiveRunsItSaysSo) {
    foundation::withDependencies(
        [](foundation::DependencyValues& v) { v.reset<tessmoor::InMemoryCloudKey>(); },
        [&] { EXPECT_THROW(makeEngine({}), tessmoor::NoInMemoryCloud); });
}

TEST_F(SyncEngineConstruction, TableListedTwiceIsKeptOnceAtItsFirstPlace) {
    const auto parents = textKeyedTable<1>("parents");
    const auto children = textKeyedTable<2>("children");
    // Children is listed twice and parents is also listed as private. The duplicate is dropped and
    // the first position is kept, so tables() reads children then parents.
    const auto engine = SyncEngine::make(SyncEngine::Options{
        .database = database, .tables = {children, parents, children}, .privateTables = {parents}});
    ASSERT_EQ(engine->tables().size(), 2u);
    EXPECT_EQ(engine->tables()[0].tableName(), "children");
    EXPECT_EQ(engine->tables()[1].tableName(), "parents");
    ASSERT_EQ(engine->privateTables().size(), 1u);
    // The order follows the schema's foreign keys, not the listing: parents, which children
    // references, gets 0 and children gets 1.
    EXPECT_EQ(engine->tablesByOrder().at("parents"), 0);
    EXPECT_EQ(engine->tablesByOrder().at("children"), 1);
}

TEST_F(SyncEngineConstruction, CaptureLivesOnTheWriterOnly) {
    const auto engine = makeEngine({textKeyedTable<1>("parents"), textKeyedTable<2>("children")});
    // The attachment is looked up on the writer, and its file must be the engine's metadatabase.
    const auto attached = database->writeWithoutTransaction([](db::Database& db) {
        return std::get<std::string>(
            db.fetchOne("SELECT file FROM pragma_database_list WHERE name = 'tessmoor_icloud'")
                ->storage());
    });
    EXPECT_EQ(attached, engine->metadatabase()->path());
    // Left at SQLite's FULL, every captured commit would sync the metadatabase's log.
    EXPECT_EQ(count(*database, R"(SELECT synchronous FROM pragma_synchronous('tessmoor_icloud'))"),
              1);
    // Two tables give 4 + 5 * 2 triggers, and installing the hooks again after construction must
    // add none.
    EXPECT_EQ(count(*database, kTemporaryTriggers), 4 + 5 * 2);
    engine->installSyncHooks();
    EXPECT_EQ(count(*database, kTemporaryTriggers), 4 + 5 * 2);

    // The same queries run through a reader find no temporary triggers and no attachment.
    EXPECT_EQ(count(*database, kTemporaryTriggers, false), 0);
    EXPECT_EQ(
        count(*database, "SELECT count(*) FROM pragma_database_list WHERE name = 'tessmoor_icloud'",
              false),
        0);

    // A single insert in a write transaction must leave exactly one metadata row, written by the
    // triggers.
    database->write([](db::Database& db) {
        db.execute(R"(INSERT INTO "parents" ("id", "title") VALUES ('p1', 'first'))");
    });
    EXPECT_EQ(count(*database, kMetadataRows), 1);
}

TEST_F(SyncEngineConstruction, AttachmentMadeBeforehandMustBeTheEnginesMetadatabase) {
    // An attachment made beforehand for the same container identifier is accepted, and the engine
    // does not attach a second one.
    database->writeWithoutTransaction(
        [](db::Database& db) { tessmoor::attachSyncMetadatabase(db, "container"); });
    EXPECT_NO_THROW(makeEngine({textKeyedTable<1>("parents")}));
    EXPECT_EQ(count(*database,
                    "SELECT count(*) FROM pragma_database_list WHERE name = 'tessmoor_icloud'"),
              1);

    // A second user database is attached for another container. Construction must then fail with a
    // mismatch that reports both the attached path and the configured path.
    const auto other = userDatabaseWithSchema(kSchema, "other.sqlite");
    other->writeWithoutTransaction(
        [](db::Database& db) { tessmoor::attachSyncMetadatabase(db, "another.container"); });
    database = other;
    const auto error = thrownAs<SchemaError>([&] { makeEngine({textKeyedTable<1>("parents")}); });
    ASSERT_TRUE(error && error->is<SchemaError::MetadatabaseMismatch>());
    const auto& mismatch = std::get<SchemaError::MetadatabaseMismatch>(error->reason());
    EXPECT_EQ(mismatch.attachedPath,
              temporaryDirectory() + "/.other.metadata-another.container.sqlite");
    EXPECT_EQ(mismatch.syncEngineConfiguredPath,
              temporaryDirectory() + "/.other.metadata-container.sqlite");
    // The failure comes before any trigger is installed on that database.
    EXPECT_EQ(count(*database, kTemporaryTriggers), 0);
}

TEST_F(SyncEngineConstruction, CurrentRecordTypesAreTheSynchronizedTablesInSchemaOrder) {
    const auto engine = makeEngine({textKeyedTable<2>("children"), textKeyedTable<1>("parents")});
    // The synchronized tables come back in schema order, so parents is first even though children
    // was listed first. Each comes with its CREATE statement and column info.
    const auto types = database->read([&](db::Database& db) {
        return tessmoor::readCurrentRecordTypes(db, engine->tablesByName());
    });
    ASSERT_EQ(types.size(), 2u);
    EXPECT_EQ(types[0].tableName, "parents");
    EXPECT_EQ(types[0].schema, R"(CREATE TABLE "parents" ("id" TEXT PRIMARY KEY, "title" TEXT))");
    EXPECT_EQ(types[0].tableInfo, (tessmoor::TableInfoSet{
                                      {.isPrimaryKey = true, .name = "id", .type = "TEXT"},
                                      {.name = "title", .type = "TEXT"},
                                  }));
    EXPECT_EQ(types[1].tableName, "children");
    EXPECT_EQ(types[1].schema.rfind(R"(CREATE TABLE "children")", 0), 0u);
}

TEST(SyncEngineInMemory, SetUpAgainKeepsTheSharedInMemoryMetadatabase) {
    // A DatabaseQueue here has no file. The metadatabase is therefore a shared-cache in-memory
    // database named by URI, reached under that name by every connection in the process.
    const auto database = std::make_shared<db::DatabaseQueue>();
    database->write([](db::Database& db) { db.execute(kSchema); });
    const auto engine = SyncEngine::make(
        SyncEngine::Options{.database = database, .tables = {textKeyedTable<1>("parents")}});
    EXPECT_EQ(engine->metadatabase()->path(), "file:tessmoor_icloud?mode=memory&cache=shared");
    // Installing the hooks a second time must neither throw nor add triggers; one table gives 4 +
    // 5.
    EXPECT_NO_THROW(engine->installSyncHooks());
    EXPECT_EQ(count(*database, kTemporaryTriggers), 4 + 5);
    database->write(
        [](db::Database& db) { db.execute(R"(INSERT INTO "parents" ("id") VALUES ('p'))"); });
    // The metadatabase is queried on its own connection, where the table needs no schema prefix.
    // The record name joins the primary key and the table name, here 'p:parents'.
    EXPECT_EQ(
        count(
            *engine->metadatabase(),
            R"(SELECT count(*) FROM "tessmoor_icloud_metadata" WHERE "recordName" = 'p:parents')"),
        1);
}

TEST_F(SyncEngineConstruction, OnlyASingleForeignKeyMakesRowsChildren) {
    const auto engine = makeEngine(
        {textKeyedTable<1>("parents"), textKeyedTable<2>("children"), textKeyedTable<3>("links")});
    database->write([](db::Database& db) {
        db.execute(R"(INSERT INTO "parents" ("id") VALUES ('p'))");
        db.execute(R"(INSERT INTO "children" ("id", "parentID") VALUES ('c', 'p'))");
        db.execute(R"(INSERT INTO "links" ("id", "parentID", "childID") VALUES ('l', 'p', 'c'))");
    });
    // Returns the stored parent record name for a record name as a row value, so the tests can
    // check for NULL.
    const auto parentOf = [&](const std::string& recordName) {
        return database->writeWithoutTransaction([&](db::Database& db) {
            return db.fetchOne(
                R"(SELECT "parentRecordName" FROM "tessmoor_icloud"."tessmoor_icloud_metadata"
                   WHERE "recordName" = ?)",
                {db::DatabaseValue(recordName)});
        });
    };
    // Children has a single foreign key, so its row points at 'p:parents'. Links has two foreign
    // keys and gets no parent, and parents has none.
    EXPECT_EQ(*parentOf("c:children"), db::DatabaseValue("p:parents"));
    EXPECT_TRUE(parentOf("l:links")->isNull());
    EXPECT_TRUE(parentOf("p:parents")->isNull());
}

TEST_F(SyncEngineConstruction, TearDownLeavesNoTriggersAndAnEmptyMetadatabase) {
    const auto engine = makeEngine({textKeyedTable<1>("parents"), textKeyedTable<2>("children")});
    database->write(
        [](db::Database& db) { db.execute(R"(INSERT INTO "parents" ("id") VALUES ('p'))"); });
    // Removal drops every temporary trigger and empties the metadata table. The sync-state SQL
    // function still answers on the writer, returning 0.
    tessmoor::removeSyncHooks(*engine);
    EXPECT_EQ(count(*database, kTemporaryTriggers), 0);
    EXPECT_EQ(count(*database, kMetadataRows), 0);
    EXPECT_EQ(count(*database, R"(SELECT "tessmoor_icloud_syncEngineIsSynchronizingChanges"())"),
              0);
    // Set up again, the capture works as before.
    engine->installSyncHooks();
    // After reinstalling, the metadata table started empty, so this insert leaves exactly one row.
    database->write(
        [](db::Database& db) { db.execute(R"(INSERT INTO "parents" ("id") VALUES ('q'))"); });
    EXPECT_EQ(count(*database, kMetadataRows), 1);
}

TEST_F(SyncEngineConstruction, TearDownMissingATriggerThrowsAndKeepsTheMetadata) {
    const auto engine = makeEngine({textKeyedTable<1>("parents")});
    database->write([](db::Database& db) {
        db.execute(R"(INSERT INTO "parents" ("id") VALUES ('p'))");
        // One trigger is dropped by hand so that the removal fails part way.
        db.execute(R"(DROP TRIGGER temp."tessmoor_icloud_after_insert_on_parents")");
    });
    // The removal throws a database error. The metadata row is kept and the remaining eight
    // triggers (4 + 5 - 1) are still there.
    EXPECT_THROW(tessmoor::removeSyncHooks(*engine), db::DatabaseError);
    EXPECT_EQ(count(*database, kMetadataRows), 1);
    EXPECT_EQ(count(*database, kTemporaryTriggers), 4 + 5 - 1);
}

TEST(DefaultSyncEngine, EachTestValueIsANewStoppedEngineOnItsOwnFiles) {
    // In the test context each call builds a separate engine.
    const auto first = tessmoor::defaultSyncEngine();
    const auto second = tessmoor::defaultSyncEngine();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    for (const auto& engine : {first, second}) {
        EXPECT_FALSE(engine->isRunning());
        EXPECT_TRUE(engine->tables().empty());
        // Each engine has its own user database file in the temporary directory, named by an
        // uppercase UUID. A metadatabase for the "container" identifier sits beside it under the
        // usual naming.
        const auto path = engine->userDatabase().database()->path();
        EXPECT_EQ(std::filesystem::path(path).parent_path().string(), temporaryDirectory());
        const auto stem = std::filesystem::path(path).stem().string();
        EXPECT_TRUE(foundation::UUID::parse(stem).has_value()) << stem;
        EXPECT_EQ(foundation::UUID::parse(stem)->uppercaseString(), stem);
        EXPECT_EQ(engine->metadatabase()->path(),
                  temporaryDirectory() + "/." + stem + ".metadata-container.sqlite");
        EXPECT_TRUE(std::filesystem::exists(engine->metadatabase()->path()));
    }
    EXPECT_NE(first->userDatabase().database()->path(), second->userDatabase().database()->path());
}

TEST(DefaultSyncEngine, NoneInLiveRunsAndNoneWhenItCannotBeMade) {
    // In a live context no default engine is made.
    foundation::withDependencies(
        [](foundation::DependencyValues& v) { v.context = foundation::DependencyContext::live; },
        [] { EXPECT_EQ(tessmoor::defaultSyncEngine(), nullptr); });

    // Without the in-memory cloud the engine cannot be made. defaultSyncEngine returns null
    // instead of throwing and reports exactly one issue to the installed sink.
    foundation::IssueCollector issues;
    foundation::withDependencies(
        [&](foundation::DependencyValues& v) {
            v.reset<tessmoor::InMemoryCloudKey>();
            v.set<foundation::IssueSinkKey>(issues.sink());
        },
        [] { EXPECT_EQ(tessmoor::defaultSyncEngine(), nullptr); });
    EXPECT_EQ(issues.issues().size(), 1u);
}

}  // namespace

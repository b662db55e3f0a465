/*
 * Tests that opening a metadata database builds its schema through the migrator, or brings an
 * older file up to the same schema, without losing rows. Each check compares the `sqlite_schema`
 * rows with `kFreshSchema` or counts rows per table. Fixture tests use the fixture's `database`,
 * `path`, `rows` and `write`. They reopen by resetting `database` and calling `openMetadatabase`
 * again. Other tests open their own file under `temporaryPath` and check how bad names, bad files,
 * in-memory URLs, file permissions and logging are handled.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/db/Database.h"
#include "platform/db/DatabaseError.h"
#include "platform/db/DatabaseMigrator.h"
#include "platform/db/DatabasePool.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/Logger.h"
#include "tessmoor/metadata/Metadatabase.h"
#include "tests/platform/db/ThrownDatabaseError.h"
#include "tests/tessmoor/metadata/MetadatabaseFixture.h"

using namespace tessmoor;
using metadatatest::MetadatabaseTest;
using metadatatest::Rows;

namespace {

using Value = db::DatabaseValue;

// Each object as SQLite's schema table keeps it: statement 5 without its IF NOT EXISTS.
const Rows kFreshSchema = {
    {Value("table"), Value("db_migrations"),
     Value("CREATE TABLE \"db_migrations\" (\"identifier\" TEXT NOT NULL PRIMARY KEY)")},
    {Value("table"), Value("tessmoor_icloud_metadata"),
     Value("CREATE TABLE \"tessmoor_icloud_metadata\" (\n"
           "  \"recordPrimaryKey\" TEXT NOT NULL,\n"
           "  \"recordType\" TEXT NOT NULL,\n"
           "  \"recordName\" TEXT NOT NULL AS (\"recordPrimaryKey\" || ':' || \"recordType\"),\n"
           "  \"zoneName\" TEXT NOT NULL,\n"
           "  \"ownerName\" TEXT NOT NULL,\n"
           "  \"parentRecordPrimaryKey\" TEXT,\n"
           "  \"parentRecordType\" TEXT,\n"
           "  \"parentRecordName\" TEXT AS (\"parentRecordPrimaryKey\" || ':' || "
           "\"parentRecordType\"),\n"
           "  \"lastKnownServerRecord\" BLOB,\n"
           "  \"_lastKnownServerRecordAllFields\" BLOB,\n"
           "  \"share\" BLOB,\n"
           "  \"hasLastKnownServerRecord\" INTEGER NOT NULL AS (\"lastKnownServerRecord\" IS NOT "
           "NULL),\n"
           "  \"isShared\" INTEGER NOT NULL AS (\"share\" IS NOT NULL),\n"
           "  \"userModificationTime\" INTEGER NOT NULL DEFAULT "
           "(\"tessmoor_icloud_currentTime\"()),\n"
           "  \"_isDeleted\" INTEGER NOT NULL DEFAULT 0, \"_inFlightRecord\" BLOB, "
           "\"_reachedServer\" INTEGER NOT NULL DEFAULT 0,\n"
           "\n"
           "  PRIMARY KEY (\"recordPrimaryKey\", \"recordType\"),\n"
           "  UNIQUE (\"recordName\")\n"
           ") STRICT")},
    {Value("index"), Value("tessmoor_icloud_metadata_zoneID"),
     Value("CREATE INDEX \"tessmoor_icloud_metadata_zoneID\"\n"
           "ON \"tessmoor_icloud_metadata\"(\"ownerName\", \"zoneName\")")},
    {Value("index"), Value("tessmoor_icloud_metadata_parentRecordName"),
     Value("CREATE INDEX \"tessmoor_icloud_metadata_parentRecordName\"\n"
           "ON \"tessmoor_icloud_metadata\"(\"parentRecordName\")")},
    {Value("index"), Value("tessmoor_icloud_metadata_isShared"),
     Value("CREATE INDEX \"tessmoor_icloud_metadata_isShared\"\n"
           "ON \"tessmoor_icloud_metadata\"(\"isShared\")")},
    {Value("index"), Value("tessmoor_icloud_metadata_hasLastKnownServerRecord"),
     Value("CREATE INDEX \"tessmoor_icloud_metadata_hasLastKnownServerRecord\"\n"
           "ON \"tessmoor_icloud_metadata\"(\"hasLastKnownServerRecord\")")},
    {Value("table"), Value("tessmoor_icloud_recordTypes"),
     Value("CREATE TABLE \"tessmoor_icloud_recordTypes\" (\n"
           "  \"tableName\" TEXT NOT NULL PRIMARY KEY,\n"
           "  \"schema\" TEXT NOT NULL,\n"
           "  \"tableInfo\" TEXT NOT NULL\n"
           ") STRICT")},
    {Value("table"), Value("tessmoor_icloud_stateSerialization"),
     Value("CREATE TABLE \"tessmoor_icloud_stateSerialization\" (\n"
           "  \"scope\" TEXT NOT NULL PRIMARY KEY,\n"
           "  \"data\" TEXT NOT NULL\n"
           ") STRICT")},
    {Value("table"), Value("tessmoor_icloud_unsyncedRecordIDs"),
     Value("CREATE TABLE \"tessmoor_icloud_unsyncedRecordIDs\" (\n"
           "  \"recordName\" TEXT NOT NULL,\n"
           "  \"zoneName\" TEXT NOT NULL,\n"
           "  \"ownerName\" TEXT NOT NULL,\n"
           "  PRIMARY KEY (\"recordName\", \"zoneName\", \"ownerName\")\n"
           ") STRICT")},
    {Value("table"), Value("tessmoor_icloud_pendingRecordZoneChanges"),
     Value("CREATE TABLE \"tessmoor_icloud_pendingRecordZoneChanges\" (\n"
           "  \"pendingRecordZoneChange\" BLOB NOT NULL\n"
           ") STRICT")},
    {Value("table"), Value("tessmoor_icloud_movedRecordDeletions"),
     Value("CREATE TABLE \"tessmoor_icloud_movedRecordDeletions\" (\n"
           "  \"recordName\" TEXT NOT NULL,\n"
           "  \"zoneName\" TEXT NOT NULL,\n"
           "  \"ownerName\" TEXT NOT NULL, \"_deletionDeferred\" INTEGER NOT NULL DEFAULT 0, "
           "\"_lastKnownServerRecord\" BLOB,\n"
           "  PRIMARY KEY (\"recordName\", \"zoneName\", \"ownerName\")\n"
           ") STRICT")},
};

// Ordering by rowid lists objects in the order they were created, so `kFreshSchema` also fixes the
// order the migrations create them in; `sql IS NOT NULL` leaves out SQLite's automatic key
// indexes.
constexpr const char* kSchemaQuery =
    "SELECT type, name, sql FROM sqlite_schema WHERE sql IS NOT NULL ORDER BY rowid";

// One row in each of the five tables the first migration makes.
constexpr const char* kOneRowEach =
    "INSERT INTO tessmoor_icloud_metadata (recordPrimaryKey, recordType, zoneName, ownerName, "
    "userModificationTime) VALUES ('k', 'lockEvents', 'z', 'o', 1);"
    "INSERT INTO tessmoor_icloud_recordTypes VALUES ('lockEvents', 'CREATE TABLE x(y)', '[]');"
    "INSERT INTO tessmoor_icloud_stateSerialization VALUES (2, '{}');"
    "INSERT INTO tessmoor_icloud_unsyncedRecordIDs VALUES ('k:lockEvents', 'z', 'o');"
    "INSERT INTO tessmoor_icloud_pendingRecordZoneChanges VALUES (x'00');";
// And one in the table a later migration makes.
constexpr const char* kOneMovedRecordDeletion =
    "INSERT INTO tessmoor_icloud_movedRecordDeletions (recordName, zoneName, ownerName) "
    "VALUES ('k:lockEvents', 'z', 'o');";

// One row of six counts, in the same table order as the schema; the last subquery fails unless the
// moved-deletions table exists, so it is only run on a migrated file.
constexpr const char* kRowsOfEachTable =
    "SELECT (SELECT count(*) FROM tessmoor_icloud_metadata), "
    "(SELECT count(*) FROM tessmoor_icloud_recordTypes), "
    "(SELECT count(*) FROM tessmoor_icloud_stateSerialization), "
    "(SELECT count(*) FROM tessmoor_icloud_unsyncedRecordIDs), "
    "(SELECT count(*) FROM tessmoor_icloud_pendingRecordZoneChanges), "
    "(SELECT count(*) FROM tessmoor_icloud_movedRecordDeletions)";

// Reads the whole file byte for byte; a file that cannot be opened gives an empty string.
std::string fileContents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Uses a separate connection with the default configuration, so the result is what another opener
// sees rather than the fixture's own connection; the connection closes on return.
Rows rowsOfFile(const std::string& path, const char* sql) {
    db::Database connection(path, db::Configuration{});
    return schematest::fetchRows(connection, sql);
}

// Runs the test in the test's temporary directory, the process's working directory restored
// afterwards.
class InTemporaryWorkingDirectory {
public:
    // The original directory is saved before switching, so the destructor can put it back;
    // relative names such as "tessmoor_icloud" then resolve inside the temporary directory.
    InTemporaryWorkingDirectory() : original_(std::filesystem::current_path()) {
        std::filesystem::current_path(temporaryPath(""));
    }
    ~InTemporaryWorkingDirectory() { std::filesystem::current_path(original_); }

private:
    std::filesystem::path original_;
};

// The subsystem and category given here are what the in-memory test expects on the captured entry.
foundation::Logger capturingLogger(const std::shared_ptr<foundation::CaptureLogSink>& sink) {
    return foundation::Logger("Tessmoor", "CloudKit", sink);
}

// Checks the exact statement text, including the columns the later migrations appended with ALTER
// TABLE.
TEST_F(MetadatabaseTest, FreshFileHoldsTheSixTablesAndFourIndexes) {
    EXPECT_EQ(rows(kSchemaQuery), kFreshSchema);
    // Every other object is an index SQLite made for a key or a unique constraint.
    EXPECT_EQ(rows("SELECT name FROM sqlite_schema WHERE sql IS NULL "
                   "AND name NOT LIKE 'sqlite_autoindex_%'"),
              Rows{});
    // Six identifiers in the order the migrations ran; rowid order is insertion order here.
    EXPECT_EQ(rows("SELECT identifier FROM db_migrations ORDER BY rowid"),
              (Rows{{Value("Create Metadata Tables")},
                    {Value("Keep In-Flight Records")},
                    {Value("Keep Moved Record Deletions")},
                    {Value("Remember Reached Server")},
                    {Value("Defer Followed Lives Deletions")},
                    {Value("Remember Kept Lives Records")}}));
    // The journal mode is read from the file, so WAL has to have been set on it, not just on one
    // connection.
    EXPECT_EQ(rows("PRAGMA journal_mode"), (Rows{{Value("wal")}}));
    EXPECT_EQ(database->path(), path);
}

// Only the fixture's connection sees these changes; its pool is dropped before the reopen.
TEST_F(MetadatabaseTest, ReopeningRunsNothingAndKeepsRows) {
    write([](db::Database& db) {
        db.execute(kOneRowEach);
        db.execute(kOneMovedRecordDeletion);
        // Gone for good unless the migration ran again.
        db.execute("DROP INDEX tessmoor_icloud_metadata_isShared");
    });
    database.reset();

    // Reopening a fully migrated file must find every identifier in db_migrations and so run none
    // of the migrations.
    database = openMetadatabase(path, foundation::Logger::disabled());

    // All six tables keep their single row, so opening neither recreated nor emptied any table.
    EXPECT_EQ(rows(kRowsOfEachTable),
              (Rows{{Value(1), Value(1), Value(1), Value(1), Value(1), Value(1)}}));
    EXPECT_EQ(rows("SELECT name FROM sqlite_schema WHERE name = "
                   "'tessmoor_icloud_metadata_isShared'"),
              Rows{});
}

// A file made before the in-flight column: opening it adds the later columns, empty and
// unmarked, and keeps every row.
TEST(Metadatabase, AFileFromBeforeTheInFlightColumnGainsItAndKeepsItsRows) {
    const auto path = temporaryPath("metadata.sqlite").string();
    {
        // A pool with only the first migration registered makes a file as it was before the later
        // migrations existed.
        db::DatabasePool earlier(path);
        db::DatabaseMigrator migrator;
        migrator.registerMigration(std::string(kCreateMetadataTablesMigration),
                                   createMetadataTables);
        migrator.migrate(earlier);
        // Only the five first-migration tables get a row; the moved-deletions table does not exist
        // yet.
        earlier.write([](db::Database& db) { db.execute(kOneRowEach); });
    }

    const auto database = openMetadatabase(path, foundation::Logger::disabled());

    // After the later migrations run on the old file, its schema text matches a fresh file's
    // exactly.
    EXPECT_EQ(
        database->write([](db::Database& db) { return schematest::fetchRows(db, kSchemaQuery); }),
        kFreshSchema);
    // The moved-deletions table was made by the migration, so it holds no rows (0), while the
    // others keep theirs.
    EXPECT_EQ(rowsOfFile(path, kRowsOfEachTable),
              (Rows{{Value(1), Value(1), Value(1), Value(1), Value(1), Value(0)}}));
    // The added columns read as NULL for the in-flight record and as 0, the column default, for
    // reached-server.
    EXPECT_EQ(rowsOfFile(path,
                         "SELECT recordPrimaryKey, _inFlightRecord, _reachedServer "
                         "FROM tessmoor_icloud_metadata"),
              (Rows{{Value("k"), Value(), Value(0)}}));
}

// A file made before kept lives could wait for their rows: opening it keeps its kept lives,
// unmarked, their deletions having been queued when they were kept.
TEST_F(MetadatabaseTest, AFileFromBeforeDeferredDeletionsKeepsItsLivesUnmarked) {
    // Dropping the column and its identifier makes the file look as it did before that migration,
    // while its row stays.
    write([](db::Database& db) {
        db.execute(kOneMovedRecordDeletion);
        db.execute(
            "ALTER TABLE tessmoor_icloud_movedRecordDeletions DROP COLUMN _deletionDeferred;"
            "DELETE FROM db_migrations WHERE identifier = 'Defer Followed Lives Deletions';");
    });
    database.reset();

    database = openMetadatabase(path, foundation::Logger::disabled());

    // The migration re-adds the column, and the existing row takes its default, 0.
    EXPECT_EQ(rows("SELECT recordName, zoneName, ownerName, _deletionDeferred "
                   "FROM tessmoor_icloud_movedRecordDeletions"),
              (Rows{{Value("k:lockEvents"), Value("z"), Value("o"), Value(0)}}));
    // The re-inserted identifier has the highest rowid, which shows the migration ran again on
    // this open.
    EXPECT_EQ(rows("SELECT identifier FROM db_migrations ORDER BY rowid DESC LIMIT 1"),
              (Rows{{Value("Defer Followed Lives Deletions")}}));
}

// A file made before kept lives held the record they stand for: opening it keeps its kept
// lives, with no record, so that their deletions go out as they did.
TEST_F(MetadatabaseTest, AFileFromBeforeKeptLivesRecordsKeepsItsLivesWithoutOne) {
    // Same setup as the previous test, for the last migration.
    write([](db::Database& db) {
        db.execute(kOneMovedRecordDeletion);
        db.execute(
            "ALTER TABLE tessmoor_icloud_movedRecordDeletions DROP COLUMN _lastKnownServerRecord;"
            "DELETE FROM db_migrations WHERE identifier = 'Remember Kept Lives Records';");
    });
    database.reset();

    database = openMetadatabase(path, foundation::Logger::disabled());

    // The re-added record column is NULL for the existing row.
    EXPECT_EQ(rows("SELECT recordName, zoneName, ownerName, _deletionDeferred, "
                   "_lastKnownServerRecord FROM tessmoor_icloud_movedRecordDeletions"),
              (Rows{{Value("k:lockEvents"), Value("z"), Value("o"), Value(0), Value()}}));
    EXPECT_EQ(rows("SELECT identifier FROM db_migrations ORDER BY rowid DESC LIMIT 1"),
              (Rows{{Value("Remember Kept Lives Records")}}));
}

// A file that has one of the metadata tables but no db_migrations table.
TEST(Metadatabase, TablesWithoutBookkeepingFailAndLeaveNoPartialSchema) {
    const auto path = temporaryPath("metadata.sqlite").string();
    const char* existing =
        "CREATE TABLE \"tessmoor_icloud_recordTypes\" (\"tableName\" TEXT NOT NULL PRIMARY KEY)";
    {
        db::Database connection(path, db::Configuration{});
        connection.execute(existing);
    }

    // The first migration's CREATE TABLE hits the existing table and the open throws.
    const auto error =
        thrownDatabaseError([&] { openMetadatabase(path, foundation::Logger::disabled()); });

    EXPECT_EQ(error.resultCode, SQLITE_ERROR);
    EXPECT_EQ(error.message(), "table \"tessmoor_icloud_recordTypes\" already exists");
    // Only the existing table and its key index remain: the db_migrations table and the tables
    // created before the failing statement are gone.
    EXPECT_EQ(rowsOfFile(path, "SELECT name, sql FROM sqlite_schema"),
              (Rows{{Value("tessmoor_icloud_recordTypes"), Value(existing)},
                    {Value("sqlite_autoindex_tessmoor_icloud_recordTypes_1"), Value()}}));
}

// It keeps copies of the user's rows: private from its first byte, its log and shared memory
// too, whatever the umask would give, and closed to others when an earlier build left it
// open.
TEST(Metadatabase, AFreshFileAndItsCompanionsAreTheUsersAlone) {
    // With umask 022 new files would be 0644, so a 0600 result must come from the opening code;
    // the old mask is restored at the end.
    const mode_t umask = ::umask(022);
    // Returns the permission bits, or 0 when the file is missing, so a missing companion file also
    // fails the 0600 check.
    const auto modeOf = [](const std::string& file) {
        struct stat status {};
        return ::stat(file.c_str(), &status) == 0 ? status.st_mode & 07777 : 0u;
    };
    // The first pass opens a new file; the second opens one that an earlier open left readable by
    // others.
    for (const bool leftOpen : {false, true}) {
        SCOPED_TRACE(leftOpen ? "left open by an earlier build" : "made anew");
        // Different names keep the two passes from sharing files.
        const auto path =
            temporaryPath(leftOpen ? "earlier metadata.sqlite" : "private metadata.sqlite")
                .string();
        if (leftOpen) {
            // The returned database is destroyed at once, leaving the file closed on disk.
            openMetadatabase(path, foundation::Logger::disabled());
            // Opening for append creates "-journal" when it is missing without truncating the main
            // file; then both are set to 0644.
            for (const char* suffix : {"", "-journal"}) {
                std::ofstream(path + suffix, std::ios::app).flush();
                std::filesystem::permissions(path + suffix,
                                             static_cast<std::filesystem::perms>(0644));
            }
        }
        // The database is kept open while the modes are checked, so the WAL and shared-memory
        // files exist.
        const auto database = openMetadatabase(path, foundation::Logger::disabled());
        for (const char* suffix : {"", "-wal", "-shm"}) {
            EXPECT_EQ(modeOf(path + suffix), 0600u) << std::oct << suffix;
        }
        if (leftOpen) {
            // A leftover rollback journal must also be narrowed to 0600.
            EXPECT_EQ(modeOf(path + "-journal"), 0600u);
        }
    }
    ::umask(umask);
}

// 8192 'x' bytes carry no SQLite header.
TEST(Metadatabase, GarbageFileFailsAndStaysUnchanged) {
    const auto path = temporaryPath("metadata.sqlite").string();
    const std::string garbage(8192, 'x');
    std::ofstream(path, std::ios::binary) << garbage;

    const auto error =
        thrownDatabaseError([&] { openMetadatabase(path, foundation::Logger::disabled()); });

    // SQLite reports the file as not a database.
    EXPECT_EQ(error.resultCode, SQLITE_NOTADB);
    // The failed open must not have written anything to the file.
    EXPECT_EQ(fileContents(path), garbage);
}

// The logged path and `path()` are the decoded file path, and the file is created there.
TEST(Metadatabase, LogsTheDecodedPathBeforeOpening) {
    struct Case {
        std::string url;
        std::string loggedPath;
    };
    const auto directory = temporaryPath("").string();
    // A plain path is logged unchanged; a file URL has %20 decoded to a space; a localhost
    // authority and the query string are dropped and %2B becomes '+'.
    const Case cases[] = {
        {directory + "plain name.sqlite", directory + "plain name.sqlite"},
        {"file://" + directory + "escaped%20name.sqlite", directory + "escaped name.sqlite"},
        {"file://localhost" + directory + "with%2Bquery.sqlite?cache=private",
         directory + "with+query.sqlite"},
    };
    for (const auto& c : cases) {
        const auto sink = std::make_shared<foundation::CaptureLogSink>();

        const auto database = openMetadatabase(c.url, capturingLogger(sink));

        EXPECT_TRUE(sink->contains(foundation::LogLevel::debug,
                                   "Metadatabase connection:\nopen \"" + c.loggedPath + "\""))
            << c.url;
        EXPECT_EQ(database->path(), c.loggedPath);
        // The file exists under the decoded name, so that is the name actually opened.
        EXPECT_TRUE(std::filesystem::exists(c.loggedPath)) << c.url;
    }
}

// An in-memory URL is logged at debug level first, then refused in the live context.
TEST(Metadatabase, InMemoryURLIsRefusedInTheLiveContextAfterTheDebugEntry) {
    const auto sink = std::make_shared<foundation::CaptureLogSink>();
    // Any file wrongly created from the name lands in the temporary directory, where the last
    // check looks for it.
    InTemporaryWorkingDirectory inTemporaryDirectory;

    // The first lambda sets the dependency values that are in force while the second runs.
    foundation::withDependencies(
        [](foundation::DependencyValues& values) {
            values.context = foundation::DependencyContext::live;
        },
        [&] {
            EXPECT_THROW(openMetadatabase("file:tessmoor_icloud?mode=memory&cache=shared",
                                          capturingLogger(sink)),
                         InMemoryDatabase);
        });

    // The debug entry is the only entry; it shows the name without the "file:" scheme or query.
    const auto entries = sink->entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, foundation::LogLevel::debug);
    EXPECT_EQ(entries[0].subsystem, "Tessmoor");
    EXPECT_EQ(entries[0].category, "CloudKit");
    EXPECT_EQ(entries[0].message, "Metadatabase connection:\nopen \"tessmoor_icloud\"");
    // Refusing the URL must not create a file named after the database.
    EXPECT_FALSE(std::filesystem::exists("tessmoor_icloud"));
}

// Outside the live context (here, the test's default context), the same URL opens an in-memory
// database.
TEST(Metadatabase, InMemoryURLStaysInMemoryOutsideTheLiveContext) {
    InTemporaryWorkingDirectory inTemporaryDirectory;
    const std::string url = "file:tessmoor_icloud?mode=memory&cache=shared";

    const auto database = openMetadatabase(url, foundation::Logger::disabled());

    // For an in-memory database `path()` gives back the URL unchanged.
    EXPECT_EQ(database->path(), url);
    const auto schema =
        database->write([](db::Database& db) { return schematest::fetchRows(db, kSchemaQuery); });
    EXPECT_EQ(schema, kFreshSchema);
    // Another connection to the same name sees the same database.
    EXPECT_EQ(rowsOfFile(url, "SELECT count(*) FROM tessmoor_icloud_metadata"), (Rows{{Value(0)}}));
    // Nothing reached the disk.
    EXPECT_FALSE(std::filesystem::exists("tessmoor_icloud"));
}

// %00 decodes to a NUL byte, which no file name can hold, so the open throws before creating
// anything and the directory stays empty.
TEST(Metadatabase, NameHoldingANulByteIsRefused) {
    const auto directory = temporaryPath("").string();

    EXPECT_THROW(
        openMetadatabase("file://" + directory + "a%00b.sqlite", foundation::Logger::disabled()),
        std::invalid_argument);
    EXPECT_TRUE(std::filesystem::is_empty(directory));
}

TEST_F(MetadatabaseTest, GeneratedColumnsFollowTheStoredOnes) {
    struct Case {
        // Comma-separated SQL literals placed straight into the INSERT's VALUES list.
        const char*
            values;  // parentRecordPrimaryKey, parentRecordType, lastKnownServerRecord, share
        // An empty value means NULL.
        Value parentRecordName;
        int hasLastKnownServerRecord;
        int isShared;
    };
    // `||` with a NULL operand gives NULL, so parentRecordName is set only when both parts are
    // present, e.g. 'p' and 'P' give "p:P".
    const Case cases[] = {
        {"NULL, NULL, NULL, NULL", Value(), 0, 0},
        {"'p', NULL, NULL, NULL", Value(), 0, 0},
        {"NULL, 'P', NULL, NULL", Value(), 0, 0},
        {"'p', 'P', NULL, NULL", Value("p:P"), 0, 0},
        // An empty BLOB is a value.
        {"NULL, NULL, x'', x''", Value(), 1, 1},
        {"NULL, NULL, x'01', NULL", Value(), 1, 0},
        {"NULL, NULL, NULL, x'01'", Value(), 0, 1},
    };
    for (const auto& c : cases) {
        // Deleting first leaves exactly one row with key ('k', 't') per case, so the primary key
        // never clashes between cases.
        write([&](db::Database& db) {
            db.execute("DELETE FROM tessmoor_icloud_metadata");
            db.execute(std::string("INSERT INTO tessmoor_icloud_metadata (recordPrimaryKey, "
                                   "recordType, zoneName, ownerName, parentRecordPrimaryKey, "
                                   "parentRecordType, lastKnownServerRecord, share, "
                                   "userModificationTime) VALUES ('k', 't', 'z', 'o', ") +
                       c.values + ", 1)");
        });
        EXPECT_EQ(rows("SELECT recordName, parentRecordName, hasLastKnownServerRecord, isShared "
                       "FROM tessmoor_icloud_metadata"),
                  (Rows{{Value("k:t"), c.parentRecordName, Value(c.hasLastKnownServerRecord),
                         Value(c.isShared)}}))
            << c.values;
    }
}

// The seed row's key ('a:b', 'c') makes the record name "a:b:c", which the later cases collide
// with.
TEST_F(MetadatabaseTest, RefusesWritesOfGeneratedColumnsAndDuplicateKeysOrNames) {
    write([](db::Database& db) {
        db.execute(
            "INSERT INTO tessmoor_icloud_metadata (recordPrimaryKey, recordType, zoneName, "
            "ownerName, userModificationTime) VALUES ('a:b', 'c', 'z', 'o', 1)");
    });
    struct Case {
        const char* sql;
        int resultCode;
        const char* message;
    };
    const Case cases[] = {
        {"UPDATE tessmoor_icloud_metadata SET isShared = 1", SQLITE_ERROR,
         "cannot UPDATE generated column \"isShared\""},
        {"UPDATE tessmoor_icloud_metadata SET recordName = 'x'", SQLITE_ERROR,
         "cannot UPDATE generated column \"recordName\""},
        {"INSERT INTO tessmoor_icloud_metadata (recordPrimaryKey, recordType, zoneName, "
         "ownerName, hasLastKnownServerRecord, userModificationTime) "
         "VALUES ('n', 't', 'z', 'o', 1, 1)",
         SQLITE_ERROR, "cannot INSERT into generated column \"hasLastKnownServerRecord\""},
        // The same key is the same record name too; SQLite names the constraint it checks first.
        {"INSERT INTO tessmoor_icloud_metadata (recordPrimaryKey, recordType, zoneName, "
         "ownerName, userModificationTime) VALUES ('a:b', 'c', 'z2', 'o2', 2)",
         SQLITE_CONSTRAINT, nullptr},
        // Another key with the same record name "a:b:c".
        {"INSERT INTO tessmoor_icloud_metadata (recordPrimaryKey, recordType, zoneName, "
         "ownerName, userModificationTime) VALUES ('a', 'b:c', 'z', 'o', 1)",
         SQLITE_CONSTRAINT, "UNIQUE constraint failed: tessmoor_icloud_metadata.recordName"},
        // The default time needs the SQL function of the user database's connection.
        {"INSERT INTO tessmoor_icloud_metadata (recordPrimaryKey, recordType, zoneName, "
         "ownerName) VALUES ('n', 't', 'z', 'o')",
         SQLITE_ERROR, "unknown function: tessmoor_icloud_currentTime()"},
    };
    // Each statement must throw; when the result code does not match, the failure message shows
    // SQLite's text.
    for (const auto& c : cases) {
        const auto error =
            thrownDatabaseError([&] { write([&](db::Database& db) { db.execute(c.sql); }); });
        EXPECT_EQ(error.resultCode, c.resultCode) << c.sql << ": " << error.message();
        // A null message skips the text check, because which constraint SQLite names depends on
        // which one it checks first.
        if (c.message) {
            EXPECT_EQ(error.message(), c.message) << c.sql;
        }
    }
    // After every refused statement, the seed row is still the only row and is unchanged.
    EXPECT_EQ(rows("SELECT recordPrimaryKey, recordType, zoneName, ownerName, recordName, "
                   "isShared FROM tessmoor_icloud_metadata"),
              (Rows{{Value("a:b"), Value("c"), Value("z"), Value("o"), Value("a:b:c"), Value(0)}}));
}

// The second pass also attaches the file from another connection while it is erased.
TEST_F(MetadatabaseTest, EraseAndMigrationLeaveSixEmptyTables) {
    for (const bool attachedElsewhere : {false, true}) {
        // Rows are added again on each pass because the previous pass erased them.
        write([](db::Database& db) {
            db.execute(kOneRowEach);
            db.execute(kOneMovedRecordDeletion);
        });
        std::unique_ptr<db::Database> userDatabase;
        if (attachedElsewhere) {
            // A separate connection attaches the metadata file under the schema name
            // "tessmoor_icloud".
            userDatabase = std::make_unique<db::Database>(temporaryPath("user.db").string(),
                                                          db::Configuration{});
            userDatabase->execute("ATTACH DATABASE ? AS \"tessmoor_icloud\"", {Value(path)});
        }

        // Erasing first and then migrating gives a fresh schema with all six tables empty.
        database->erase();
        migrateMetadatabase(*database);

        EXPECT_EQ(rows(kSchemaQuery), kFreshSchema) << attachedElsewhere;
        EXPECT_EQ(rows(kRowsOfEachTable),
                  (Rows{{Value(0), Value(0), Value(0), Value(0), Value(0), Value(0)}}));
        if (userDatabase) {
            // The attached connection also sees the erased, re-created table as empty.
            EXPECT_EQ(schematest::fetchRows(
                          *userDatabase,
                          "SELECT count(*) FROM \"tessmoor_icloud\".tessmoor_icloud_metadata"),
                      (Rows{{Value(0)}}));
        }
    }
}

}  // namespace

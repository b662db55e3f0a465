/*
 * Sets up the databases that the capture tests share and the SQL helpers that drive them. SetUp
 * opens a metadatabase file under TMPDIR and attaches it to the user pool's writer as
 * "tessmoor_icloud". Through the user database it then registers the CloudKit SQL functions
 * against the recording target and creates temporary test triggers that call those functions. The
 * statement builders return SQL text, with each value quoted by literal, which a test runs through
 * appWrite; parkedChanges reads back what the functions parked in the metadatabase. The free save
 * and deletion helpers build expected pending changes, and PrintTo lets gtest print them.
 */
#include "tests/tessmoor/metadata/CaptureFixture.h"

#include <cstdlib>
#include <ostream>

#include "platform/db/Database.h"
#include "tessmoor/metadata/ChangeQueue.h"
#include "tessmoor/metadata/CloudKitFunctions.h"
#include "tessmoor/metadata/Metadatabase.h"

namespace metadatatest {
namespace {

// An insert, or an update that leaves _isDeleted alone, calls didUpdate with the new and old zone
// and owner. The JSON array of the record's children, sorted by name, is passed only when the zone
// or owner changed; otherwise the CASE has no ELSE and yields NULL. Because of the update
// trigger's WHEN, a soft delete fires only the third trigger, which needs a false-to-true flip of
// _isDeleted.
constexpr const char* kTestTriggers = R"sql(
CREATE TEMPORARY TRIGGER "test_after_insert" AFTER INSERT ON "tessmoor_icloud_metadata"
BEGIN
  SELECT "tessmoor_icloud_didUpdate"(new."recordName", new."zoneName", new."ownerName",
                                     new."zoneName", new."ownerName", NULL);
END;
CREATE TEMPORARY TRIGGER "test_after_update" AFTER UPDATE ON "tessmoor_icloud_metadata"
WHEN old."_isDeleted" = new."_isDeleted"
BEGIN
  SELECT "tessmoor_icloud_didUpdate"(new."recordName", new."zoneName", new."ownerName",
    old."zoneName", old."ownerName",
    CASE WHEN new."zoneName" <> old."zoneName" OR new."ownerName" <> old."ownerName" THEN
      (SELECT json_group_array(c."recordName") FROM
        (SELECT "recordName" FROM "tessmoor_icloud_metadata"
         WHERE "parentRecordName" = new."recordName" ORDER BY "recordName") AS c)
    END);
END;
CREATE TEMPORARY TRIGGER "test_after_soft_delete" AFTER UPDATE OF "_isDeleted"
ON "tessmoor_icloud_metadata" WHEN new."_isDeleted" AND NOT old."_isDeleted"
BEGIN
  SELECT "tessmoor_icloud_didDelete"(new."recordName", new."lastKnownServerRecord", new."share",
    NULL, NULL);
END;
)sql";

// Makes an SQL string literal by doubling each single quote, so it's becomes 'it''s' and empty
// text becomes ''.
std::string literal(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c;
        if (c == '\'') quoted += '\'';
    }
    return quoted + "'";
}

// Falls back to /tmp when TMPDIR is unset or set to an empty string.
std::filesystem::path temporaryDirectory() {
    const char* directory = std::getenv("TMPDIR");
    return directory && *directory ? directory : "/tmp";
}

}  // namespace

void CaptureFixture::SetUp() {
    // Both files get fixed names in one directory, so every test that uses the fixture opens the
    // same paths.
    userPath = temporaryDirectory() / "User.db";
    metadatabasePath = temporaryDirectory() / ".User.metadata-container.sqlite";
    metadatabase =
        tessmoor::openMetadatabase(metadatabasePath.string(), foundation::Logger::disabled());

    pool = std::make_shared<db::DatabasePool>(userPath.string());
    // SQLite refuses ATTACH inside a transaction, hence the write without one; only this writer
    // connection gets the "tessmoor_icloud" schema.
    pool->writeWithoutTransaction([&](db::Database& db) {
        db.execute("ATTACH DATABASE ? AS \"tessmoor_icloud\"",
                   {db::DatabaseValue(metadatabase->path())});
    });
    // The user database is built only after the attach, and within one write the functions are
    // registered before the triggers that call them are created.
    userDatabase.emplace(pool);
    userDatabase->write([&](db::Database& db) {
        tessmoor::registerCloudKitFunctions(db, target);
        db.execute(kTestTriggers);
    });
}

// Each call is its own write transaction, so the test triggers fire and commit along with the
// statement.
void CaptureFixture::appWrite(std::string_view sql) {
    pool->write([&](db::Database& db) { db.execute(sql); });
}

// Runs on the writer because only that connection has the metadatabase attached.
db::DatabaseValue CaptureFixture::appFetch(std::string_view sql) {
    return pool->write([&](db::Database& db) { return db.fetchOne(sql).value(); });
}

// recordType is always 't', and so is parentRecordType when a parent key is given; without one,
// both parent columns are NULL. For example, insertMetadata("a", "z", "o") gives VALUES ('a', 't',
// 'z', 'o', NULL, NULL).
std::string CaptureFixture::insertMetadata(std::string_view key, std::string_view zone,
                                           std::string_view owner,
                                           std::optional<std::string_view> parentKey) {
    return "INSERT INTO \"tessmoor_icloud_metadata\" (\"recordPrimaryKey\", \"recordType\", "
           "\"zoneName\", \"ownerName\", \"parentRecordPrimaryKey\", \"parentRecordType\") "
           "VALUES (" +
           literal(key) + ", 't', " + literal(zone) + ", " + literal(owner) + ", " +
           (parentKey ? literal(*parentKey) + ", 't'" : std::string("NULL, NULL")) + ")";
}

// Changes only zone and owner, so test_after_update fires and passes the list of children.
std::string CaptureFixture::moveMetadata(std::string_view key, std::string_view zone,
                                         std::string_view owner) {
    return "UPDATE \"tessmoor_icloud_metadata\" SET \"zoneName\" = " + literal(zone) +
           ", \"ownerName\" = " + literal(owner) + " WHERE \"recordPrimaryKey\" = " + literal(key);
}

// Sets _isDeleted to 1; the soft-delete trigger fires only if the row was not already deleted.
std::string CaptureFixture::softDeleteMetadata(std::string_view key) {
    return "UPDATE \"tessmoor_icloud_metadata\" SET \"_isDeleted\" = 1 WHERE "
           "\"recordPrimaryKey\" = " +
           literal(key);
}

// Keeps only the changes member of the result from readParkedChanges.
std::vector<ck::PendingRecordZoneChange> CaptureFixture::parkedChanges() {
    return metadatabase->read(
        [](db::Database& db) { return tessmoor::readParkedChanges(db).changes; });
}

// Expected save for a record ID built from name, zone and owner.
ck::PendingRecordZoneChange save(std::string name, std::string zone, std::string owner) {
    return ck::PendingRecordZoneChange::saveRecord(
        ck::RecordID(std::move(name), ck::RecordZoneID(std::move(zone), std::move(owner))));
}

// Expected delete for a record ID built the same way as in save.
ck::PendingRecordZoneChange deletion(std::string name, std::string zone, std::string owner) {
    return ck::PendingRecordZoneChange::deleteRecord(
        ck::RecordID(std::move(name), ck::RecordZoneID(std::move(zone), std::move(owner))));
}

}  // namespace metadatatest

namespace ck {
// Declared in namespace ck so that gtest finds it by argument-dependent lookup.
void PrintTo(const PendingRecordZoneChange& change, std::ostream* out) {
    *out << change.description();
}
}  // namespace ck

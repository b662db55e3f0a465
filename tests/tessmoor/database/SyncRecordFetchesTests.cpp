/*
 * Tests the functions that decode record archives stored in a single BLOB column. Server-record
 * fetches map a NULL to nullptr in place, while a pending change that is NULL is a decoding error.
 * Shares, all-field records and pending zone changes each decode only their own kind of archive
 * and fail with distinct errors otherwise. The fixture stores the blobs in a scratch table and
 * reads them back in insertion order.
 */
#include <gtest/gtest.h>

#include "platform/cloudkit/RecordArchive.h"
#include "platform/db/DatabaseQueue.h"
#include "tessmoor/database/QueryCursor.h"
#include "tessmoor/database/SyncRecordFetches.h"

using namespace tessmoor;

namespace {

// Two record IDs in the same zone that differ only by record name.
const ck::RecordID kFirst("A:lockEvents", ck::RecordZoneID("co.fennowick.Tessmoor.defaultZone"));
const ck::RecordID kSecond("B:lockEvents", ck::RecordZoneID("co.fennowick.Tessmoor.defaultZone"));

// One BLOB column of scratch rows, filled in row order; a null entry stores NULL.
class ArchivedColumnFixture : public ::testing::Test {
protected:
    db::DatabaseQueue database;
    // Ordering by rowid returns rows in the order store inserted them.
    const sql::QueryFragment selectAll{"SELECT \"archive\" FROM \"scratch\" ORDER BY rowid"};

    // Creates the scratch table itself, so call it at most once per test; later rows go in through
    // database.write.
    void store(const std::vector<std::optional<std::vector<std::uint8_t>>>& blobs) {
        database.write([&](db::Database& db) {
            db.execute("CREATE TABLE \"scratch\" (\"archive\" BLOB)");
            for (const auto& blob : blobs)
                db.execute("INSERT INTO \"scratch\" VALUES (?)",
                           {blob ? db::DatabaseValue(*blob) : db::DatabaseValue(nullptr)});
        });
    }

    template <class F>
    auto read(F fetch) {
        return database.read([&](db::Database& db) { return fetch(db, selectAll); });
    }
};

// The change tag is set so a test can check that system fields survive the archive round trip.
std::vector<std::uint8_t> recordArchive(const ck::RecordID& id) {
    auto record = ck::Record::make("lockEvents", id);
    record->setRecordChangeTag("7");
    return ck::archiveSystemFields(*record);
}

TEST_F(ArchivedColumnFixture, ANullInTheMiddleKeepsItsPlace) {
    store({recordArchive(kFirst), std::nullopt, recordArchive(kSecond)});
    const auto records =
        read([](db::Database& db, const auto& s) { return fetchAllMetadataServerRecords(db, s); });
    ASSERT_EQ(records.size(), 3u);
    ASSERT_TRUE(records[0] && records[2]);
    EXPECT_EQ(records[0]->recordID(), kFirst);
    // The NULL row keeps its slot as nullptr rather than being dropped.
    EXPECT_EQ(records[1], nullptr);
    EXPECT_EQ(records[2]->recordID(), kSecond);
    EXPECT_EQ(records[2]->recordChangeTag(), "7");
}

TEST_F(ArchivedColumnFixture, SharesAllFieldsAndNoRows) {
    auto root = ck::Record::make("macSessions", kFirst);
    root->setEncryptedValue("state", ck::RecordValue(std::string("locked")));
    const auto share = ck::Share::make(*root, ck::RecordID("share-A:macSessions", kFirst.zoneID()));
    // The share is archived with system fields only and the root with all fields, so the encrypted
    // state must come back from row 2.
    store({ck::archiveSystemFields(*share), ck::archiveAllFields(*root)});
    database.read([&](db::Database& db) {
        const auto shares = fetchAllMetadataShares(
            db, sql::QueryFragment("SELECT \"archive\" FROM \"scratch\" WHERE rowid = 1"));
        ASSERT_EQ(shares.size(), 1u);
        EXPECT_EQ(shares[0]->recordID(), share->recordID());
        const auto full = fetchAllMetadataAllFieldsRecords(
            db, sql::QueryFragment("SELECT \"archive\" FROM \"scratch\" WHERE rowid = 2"));
        ASSERT_EQ(full.size(), 1u);
        ASSERT_NE(full[0]->encryptedValue("state"), nullptr);
        EXPECT_TRUE(fetchAllMetadataServerRecords(
                        db, sql::QueryFragment("SELECT \"archive\" FROM \"scratch\" WHERE 0"))
                        .empty());
    });
}

TEST_F(ArchivedColumnFixture, BytesThatAreNoArchiveAndArchivesOfAnotherClassFailApart) {
    store({std::vector<std::uint8_t>{'n', 'o', 't', ' ', 'a', 'n', ' ', 'a', 'r', 'c', 'h', 'i',
                                     'v', 'e'}});
    // Bytes that form no archive fail at unarchiving, before any check of what the archive holds.
    EXPECT_THROW(
        read([](db::Database& db, const auto& s) { return fetchAllMetadataServerRecords(db, s); }),
        ck::UnarchivingError);

    database.write([](db::Database& db) {
        db.execute("DELETE FROM \"scratch\"");
        db.execute("INSERT INTO \"scratch\" VALUES (?)",
                   {db::DatabaseValue(recordArchive(kFirst))});
    });
    // A record's archive holds no share.
    EXPECT_THROW(
        read([](db::Database& db, const auto& s) { return fetchAllMetadataShares(db, s); }),
        SystemFieldsRepresentationDecodingError);
    // A pending change's archive holds no record.
    database.write([](db::Database& db) {
        db.execute("UPDATE \"scratch\" SET \"archive\" = ?",
                   {db::DatabaseValue(ck::archivePendingRecordZoneChange(
                       ck::PendingRecordZoneChange::saveRecord(kFirst)))});
    });
    EXPECT_THROW(read([](db::Database& db, const auto& s) {
                     return fetchAllMetadataAllFieldsRecords(db, s);
                 }),
                 AllFieldsRepresentationDecodingError);
}

TEST_F(ArchivedColumnFixture, PendingChangesDecodeInOrderAndANullIsADecodingError) {
    store({ck::archivePendingRecordZoneChange(ck::PendingRecordZoneChange::saveRecord(kFirst)),
           ck::archivePendingRecordZoneChange(ck::PendingRecordZoneChange::deleteRecord(kSecond))});
    const auto changes = read(
        [](db::Database& db, const auto& s) { return fetchAllPendingRecordZoneChanges(db, s); });
    EXPECT_EQ(changes, (std::vector<ck::PendingRecordZoneChange>{
                           ck::PendingRecordZoneChange::saveRecord(kFirst),
                           ck::PendingRecordZoneChange::deleteRecord(kSecond)}));

    database.write([](db::Database& db) { db.execute("INSERT INTO \"scratch\" VALUES (NULL)"); });
    // try/catch is used instead of EXPECT_THROW so the error's column index and name can be
    // checked.
    try {
        read([](db::Database& db, const auto& s) {
            return fetchAllPendingRecordZoneChanges(db, s);
        });
        ADD_FAILURE() << "a NULL pending change decoded";
    } catch (const QueryCursor::DecodingError& error) {
        EXPECT_EQ(error.columnIndex, 0);
        EXPECT_EQ(error.columnName, "archive");
    }
}

}  // namespace

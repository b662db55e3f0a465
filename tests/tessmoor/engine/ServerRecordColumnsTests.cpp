/*
 * Tests setServerRecordColumns, which fills a list of column assignments that make a sync metadata
 * row follow a server record, or forget the server copy when given none. The fixture migrates the
 * metadatabase and seeds one row holding a stored record, a share and a modification time. update
 * applies the assignments through an UPDATE. upsert applies them through the DO UPDATE branch of a
 * conflicting insert. row() reads the single row back for the checks.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/Share.h"
#include "platform/db/DatabaseQueue.h"
#include "platform/sql/Assignment.h"
#include "platform/sql/Insert.h"
#include "platform/sql/QueryFragment.h"
#include "platform/sql/Update.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/engine/RecordCoding.h"
#include "tessmoor/engine/ServerRecordColumns.h"
#include "tessmoor/metadata/Metadatabase.h"
#include "tessmoor/metadata/SyncMetadata.h"

using namespace tessmoor;

namespace {

// The row's stored time. Cases use 400 as older and 900 as newer than it.
constexpr std::int64_t kStoredTime = 500;

std::shared_ptr<ck::Record> recordIn(const char* zone, const char* owner) {
    // The record name "1:items" matches the row's primary key "1" and type "items", which the
    // UPDATE's WHERE and the upsert's conflict rely on.
    return ck::Record::make("items", ck::RecordID("1:items", ck::RecordZoneID(zone, owner)));
}

// The record the server sent: another zone, a change tag, a value and maybe a time.
std::shared_ptr<ck::Record> serverRecord(std::optional<std::int64_t> time) {
    // A zone and owner different from the stored row's show whether the assignments moved them.
    auto record = recordIn("otherZone", "otherOwner");
    record->setRecordChangeTag("tag-7");
    record->setEncryptedValue("title", "from the server");
    if (time) setRecordModificationTime(*record, *time);
    return record;
}

// A metadatabase with one row that knows a server copy, a share and a time.
class ServerRecordColumnsTest : public testing::Test {
public:
    void SetUp() override {
        migrateMetadatabase(queue);
        insertStoredRow();
    }

    void insertStoredRow() {
        const auto stored = recordIn("zone", "owner");
        stored->setRecordChangeTag("tag-1");
        // The share lives in the stored record's zone, and every test expects it to survive the
        // assignments unchanged.
        share = ck::Share::make(*stored, ck::RecordID("share-1", stored->recordID().zoneID()));
        // The stored record serves as both server copies, and kStoredTime is the row's user
        // modification time.
        const auto row = SyncMetadata::make("1", "items", "zone", "owner", std::nullopt,
                                            std::nullopt, stored, stored, share, kStoredTime);
        queue.write([&](db::Database& db) {
            // Clearing the table first lets each case reseed, so row() still finds exactly one
            // row.
            db.execute("DELETE FROM \"tessmoor_icloud_metadata\"");
            seedRecords(db, SyncMetadata::Draft::of(row));
        });
    }

    // An UPDATE of the row with exactly the assignments for `record`.
    void update(const ck::Record* record) {
        std::vector<sql::Assignment> assignments;
        setServerRecordColumns(assignments, record);
        sql::Update statement(SyncMetadata::tableDescription());
        for (const auto& assignment : assignments)
            statement.set(assignment.column, assignment.value);
        // Binding the record name limits the UPDATE to the seeded row.
        statement.where(sql::QueryFragment("\"recordName\" = ").bind("1:items"));
        queue.write([&](db::Database& db) { executeStatement(db, statement); });
    }

    // The upsert form: an insert of the same key whose conflict turns it into an update.
    void upsert(const ck::Record* record) {
        std::vector<sql::Assignment> assignments;
        setServerRecordColumns(assignments, record);
        // This row differs from the seeded one in zone, owner and records. If the insert went
        // through instead of conflicting, the checks for "otherZone" would fail.
        const auto inserted = SyncMetadata::make("1", "items", "inserted", "inserted", std::nullopt,
                                                 std::nullopt, nullptr, nullptr, nullptr, 0);
        const auto statement =
            sql::Insert(SyncMetadata::Draft::tableDescription())
                .record(SyncMetadata::Draft::of(inserted))
                .onConflictDoUpdate({"recordPrimaryKey", "recordType"}, std::move(assignments));
        queue.write([&](db::Database& db) { executeStatement(db, statement); });
    }

    SyncMetadata row() {
        const auto rows =
            queue.read([](db::Database& db) { return fetchAllTableRows<SyncMetadata>(db); });
        // EXPECT lets the test go on, but at(0) then throws on an empty table.
        EXPECT_EQ(rows.size(), 1u);
        return rows.at(0);
    }

    db::DatabaseQueue queue;
    std::shared_ptr<ck::Share> share;
};

// With no record, exactly four columns are assigned. Zone and owner stay as stored, the server
// copy is cleared, and share and time are left alone.
TEST_F(ServerRecordColumnsTest, WithoutARecordTheRowForgetsOnlyTheServerCopy) {
    const SyncMetadata before = row();
    ASSERT_NE(before._lastKnownServerRecordAllFields, nullptr);
    update(nullptr);
    const SyncMetadata after = row();
    EXPECT_EQ(after.zoneName, "zone");
    EXPECT_EQ(after.ownerName, "owner");
    EXPECT_EQ(after.lastKnownServerRecord, nullptr);
    // The values the server last held stay, with their times, for the merge and a save
    // made afresh.
    ASSERT_NE(after._lastKnownServerRecordAllFields, nullptr);
    EXPECT_EQ(after._lastKnownServerRecordAllFields->recordID(),
              before._lastKnownServerRecordAllFields->recordID());
    EXPECT_EQ(after._lastKnownServerRecordAllFields->allKeys(),
              before._lastKnownServerRecordAllFields->allKeys());
    // The flag follows lastKnownServerRecord, not the all-fields copy, so it reads false though
    // that copy remains.
    EXPECT_FALSE(after._hasLastKnownServerRecord);
    EXPECT_EQ(after.userModificationTime, kStoredTime);
    ASSERT_NE(after.share, nullptr);
    EXPECT_EQ(after.share->recordID(), share->recordID());

    // The assignment list itself is checked, so adding or reordering a column breaks this test on
    // purpose.
    std::vector<sql::Assignment> assignments;
    setServerRecordColumns(assignments, nullptr);
    std::vector<std::string> columns;
    for (const auto& assignment : assignments) columns.push_back(assignment.column);
    EXPECT_EQ(columns, (std::vector<std::string>{"zoneName", "ownerName", "lastKnownServerRecord",
                                                 "_lastKnownServerRecordAllFields"}));
}

// With a record, zone and owner follow it and the stored time becomes the larger of the two. A
// record without a time leaves the stored one; 400 keeps 500 and 900 replaces it, by UPDATE or
// upsert alike.
TEST_F(ServerRecordColumnsTest, WithARecordTheRowFollowsIt) {
    struct Case {
        const char* what;
        std::optional<std::int64_t> recordTime;
        std::int64_t storedTime;
        std::function<void(ServerRecordColumnsTest&, const ck::Record*)> run;
    } cases[] = {
        {"an older record time keeps the stored one", 400, kStoredTime,
         [](auto& t, auto* r) { t.update(r); }},
        {"a record without a time keeps the stored one", std::nullopt, kStoredTime,
         [](auto& t, auto* r) { t.update(r); }},
        {"a newer record time raises it", 900, 900, [](auto& t, auto* r) { t.update(r); }},
        {"the same in the DO UPDATE of an upsert", 900, 900, [](auto& t, auto* r) { t.upsert(r); }},
        {"an older time in an upsert", 400, kStoredTime, [](auto& t, auto* r) { t.upsert(r); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Reseeding per case restores time 500 and the stored record before each run.
        insertStoredRow();
        const auto record = serverRecord(c.recordTime);
        c.run(*this, record.get());

        const SyncMetadata after = row();
        EXPECT_EQ(after.zoneName, "otherZone");
        EXPECT_EQ(after.ownerName, "otherOwner");
        EXPECT_TRUE(after._hasLastKnownServerRecord);
        EXPECT_EQ(after.userModificationTime, c.storedTime);
        ASSERT_NE(after.share, nullptr);
        EXPECT_EQ(after.share->recordID(), share->recordID());

        ASSERT_NE(after.lastKnownServerRecord, nullptr);
        EXPECT_EQ(after.lastKnownServerRecord->recordID(), record->recordID());
        EXPECT_EQ(after.lastKnownServerRecord->recordChangeTag(), "tag-7");
        // The saved server record holds no encrypted values. They are kept only in the all-fields
        // copy.
        EXPECT_EQ(after.lastKnownServerRecord->encryptedValue("title"), nullptr);
        ASSERT_NE(after._lastKnownServerRecordAllFields, nullptr);
        EXPECT_EQ(after._lastKnownServerRecordAllFields->recordID(), record->recordID());
        ASSERT_NE(after._lastKnownServerRecordAllFields->encryptedValue("title"), nullptr);
        EXPECT_EQ(*after._lastKnownServerRecordAllFields->encryptedValue("title"),
                  ck::RecordValue("from the server"));
    }
}

}  // namespace

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cloudkit/Record.h"
#include "platform/db/DatabaseQueue.h"
#include "platform/db/DatabaseValue.h"
#include "platform/sql/Assignment.h"
#include "platform/sql/QueryFragment.h"
#include "tessmoor/database/ArchiveRepresentations.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/engine/RecordCoding.h"
#include "tessmoor/engine/ServerRecordColumns.h"
#include "tests/tessmoor/engine/MetadataTableFixture.h"

using namespace tessmoor;
using db::DatabaseValue;

namespace {

const DatabaseValue::Blob kStoredSystemFields{1};
const DatabaseValue::Blob kStoredAllFields{2};
const DatabaseValue::Blob kShare{3};
constexpr std::int64_t kStoredTime = 500;

// What a metadata row holds after the statement under test.
struct MetadataRow {
    std::string zoneName, ownerName;
    DatabaseValue lastKnownServerRecord, allFields, share;
    std::int64_t hasLastKnownServerRecord, userModificationTime;
};

class ServerRecordColumnsTest : public testing::Test {
  public:
    void SetUp() override {
        queue.write([](db::Database& db) { enginetest::createMetadataTable(db); });
        insertStoredRow();
    }

    // One row with a zone, an owner, both server archives, a share and a time.
    void insertStoredRow() {
        queue.write([](db::Database& db) {
            db.execute("DELETE FROM \"tessmoor_icloud_metadata\"");
            db.execute(
                "INSERT INTO \"tessmoor_icloud_metadata\" (\"recordPrimaryKey\", \"recordType\", "
                "\"zoneName\", \"ownerName\", \"lastKnownServerRecord\", "
                "\"_lastKnownServerRecordAllFields\", \"share\", \"userModificationTime\") "
                "VALUES ('1', 'items', 'zone', 'owner', ?, ?, ?, ?)",
                {kStoredSystemFields, kStoredAllFields, kShare, kStoredTime});
        });
    }

    // An UPDATE of the row with exactly the assignments for `record`.
    void update(const ck::Record* record) {
        std::vector<sql::Assignment> assignments;
        setServerRecordColumns(assignments, record);
        const auto statement = sql::QueryFragment("UPDATE \"tessmoor_icloud_metadata\" SET ")
                                   .append(sql::assignmentList(assignments))
                                   .append(" WHERE \"recordName\" = ")
                                   .bind("1:items");
        queue.write([&](db::Database& db) { executeStatement(db, statement); });
    }

    // The upsert form: an insert of the same key that turns into an update.
    void upsert(const ck::Record* record) {
        std::vector<sql::Assignment> assignments;
        setServerRecordColumns(assignments, record);
        const auto statement =
            sql::QueryFragment(
                "INSERT INTO \"tessmoor_icloud_metadata\" (\"recordPrimaryKey\", \"recordType\", "
                "\"zoneName\", \"ownerName\", \"userModificationTime\") VALUES ('1', 'items', "
                "'inserted', 'inserted', 0) ON CONFLICT DO UPDATE SET ")
                .append(sql::assignmentList(assignments));
        queue.write([&](db::Database& db) { executeStatement(db, statement); });
    }

    MetadataRow row() {
        return queue.read([](db::Database& db) {
            const auto text = [&](const char* column) {
                return std::get<std::string>(db.fetchOne("SELECT \"" + std::string(column) +
                                                         "\" FROM \"tessmoor_icloud_metadata\"")
                                                 ->storage());
            };
            const auto value = [&](const char* column) {
                return *db.fetchOne("SELECT \"" + std::string(column) +
                                    "\" FROM \"tessmoor_icloud_metadata\"");
            };
            return MetadataRow{text("zoneName"),
                               text("ownerName"),
                               value("lastKnownServerRecord"),
                               value("_lastKnownServerRecordAllFields"),
                               value("share"),
                               std::get<std::int64_t>(value("hasLastKnownServerRecord").storage()),
                               std::get<std::int64_t>(value("userModificationTime").storage())};
        });
    }

    db::DatabaseQueue queue;
};

std::shared_ptr<ck::Record> serverRecord(std::optional<std::int64_t> time) {
    auto record = ck::Record::make(
        "items", ck::RecordID("1:items", ck::RecordZoneID("otherZone", "otherOwner")));
    record->setRecordChangeTag("tag-7");
    record->setEncryptedValue("title", "from the server");
    if (time) setRecordModificationTime(*record, *time);
    return record;
}

TEST_F(ServerRecordColumnsTest, WithoutARecordTheRowForgetsOnlyTheServerCopy) {
    update(nullptr);
    const MetadataRow after = row();
    EXPECT_EQ(after.zoneName, "zone");
    EXPECT_EQ(after.ownerName, "owner");
    EXPECT_TRUE(after.lastKnownServerRecord.isNull());
    EXPECT_TRUE(after.allFields.isNull());
    EXPECT_EQ(after.hasLastKnownServerRecord, 0);
    EXPECT_EQ(after.userModificationTime, kStoredTime);
    EXPECT_EQ(after.share, DatabaseValue(kShare));

    std::vector<sql::Assignment> assignments;
    setServerRecordColumns(assignments, nullptr);
    std::vector<std::string> columns;
    for (const auto& assignment : assignments) columns.push_back(assignment.column);
    EXPECT_EQ(columns, (std::vector<std::string>{"zoneName", "ownerName", "lastKnownServerRecord",
                                                 "_lastKnownServerRecordAllFields"}));
}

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
        insertStoredRow();
        const auto record = serverRecord(c.recordTime);
        c.run(*this, record.get());

        const MetadataRow after = row();
        EXPECT_EQ(after.zoneName, "otherZone");
        EXPECT_EQ(after.ownerName, "otherOwner");
        EXPECT_EQ(after.hasLastKnownServerRecord, 1);
        EXPECT_EQ(after.userModificationTime, c.storedTime);
        EXPECT_EQ(after.share, DatabaseValue(kShare));

        const auto systemFields = decodeSystemFields<ck::Record>(
            std::get<DatabaseValue::Blob>(after.lastKnownServerRecord.storage()));
        EXPECT_EQ(systemFields->recordID(), record->recordID());
        EXPECT_EQ(systemFields->recordChangeTag(), "tag-7");
        EXPECT_EQ(systemFields->encryptedValue("title"), nullptr);
        const auto allFields =
            decodeAllFields(std::get<DatabaseValue::Blob>(after.allFields.storage()));
        EXPECT_EQ(allFields->recordID(), record->recordID());
        ASSERT_NE(allFields->encryptedValue("title"), nullptr);
        EXPECT_EQ(*allFields->encryptedValue("title"), ck::RecordValue("from the server"));
    }
}

}  // namespace

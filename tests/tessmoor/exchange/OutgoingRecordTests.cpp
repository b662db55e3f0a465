/*
 * Tests provideRecord, which builds the record for a pending save from the row and its sync
 * metadata. With no stored server copy it builds a new record with a parent reference and field
 * times. With a stored copy it starts from that copy and takes only the columns the row changed
 * since. Saves that can't be built return null and leave the pending set. Failures while decoding
 * or reading are reported, and the fixture's provide queues a save before each call so the tests
 * can see what happens to it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cloudkit/RecordArchive.h"
#include "platform/sql/Update.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/engine/RecordCoding.h"
#include "tessmoor/engine/ServerRecordColumns.h"
#include "tessmoor/exchange/OutgoingBatch.h"
#include "tessmoor/exchange/OutgoingRecord.h"
#include "tests/tessmoor/exchange/ExchangeFixture.h"

using namespace exchangetest;
using tessmoor::provideRecord;

namespace {

const ck::RecordID kList = recordIDOf("L1", "lists");
const ck::RecordID kItem = recordIDOf("I1", "items");

class OutgoingRecord : public ExchangeTest {
protected:
    // Makes `record` the stored server copy of its row, as a saved send leaves it.
    void storeServerCopy(const ck::Record& record) {
        // setServerRecordColumns fills the server-copy columns from the record, and they are
        // written as one UPDATE matched on the record ID.
        std::vector<sql::Assignment> assignments;
        tessmoor::setServerRecordColumns(assignments, &record);
        sql::Update update(SyncMetadata::tableDescription());
        for (const auto& assignment : assignments) update.set(assignment.column, assignment.value);
        update.where(tessmoor::findMetadataByRecordID(record.recordID()));
        engine->userDatabase().write(
            [&](db::Database& db) { tessmoor::executeStatement(db, update); });
    }

    std::shared_ptr<ck::Record> provide(const ck::RecordID& recordID) {
        // The save is queued first so stillPending can show whether provideRecord kept it.
        privateEngine->add({save(recordID)});
        return provideRecord(*engine, recordID, *privateEngine);
    }

    bool stillPending(const ck::RecordID& recordID) {
        const auto pending = privateEngine->pending();
        return std::find(pending.begin(), pending.end(), save(recordID)) != pending.end();
    }
};

// Turns a missing field into nullopt so expectations can compare optional values.
std::optional<ck::RecordValue> valueOf(const ck::Record& record, const std::string& key) {
    const auto* value = record.encryptedValue(key);
    return value ? std::optional(*value) : std::nullopt;
}

TEST_F(OutgoingRecord, ANewRowBuildsANewRecordBelowItsParentAndTheMetadataKeepsIt) {
    addList("L1", "groceries");
    addItem("I1", "L1", "milk", 2);
    // Read before the record is built, so the record's modification time can be checked against
    // the row's.
    const auto time = metadata(kItem)->userModificationTime;

    const auto record = provide(kItem);

    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->recordType(), "items");
    EXPECT_EQ(record->recordID(), kItem);
    EXPECT_EQ(record->parent(), ck::Reference(kList, ck::ReferenceAction::none));
    EXPECT_EQ(valueOf(*record, "id"), ck::RecordValue("I1"));
    EXPECT_EQ(valueOf(*record, "listID"), ck::RecordValue("L1"));
    EXPECT_EQ(valueOf(*record, "title"), ck::RecordValue("milk"));
    EXPECT_EQ(valueOf(*record, "quantity"), ck::RecordValue(std::int64_t{2}));
    EXPECT_EQ(tessmoor::recordModificationTime(*record), time);
    // Building the record leaves its save pending.
    EXPECT_TRUE(stillPending(kItem));

    // The built record becomes the metadata's server copy, and the full-fields copy keeps the
    // row's values.
    const auto after = metadata(kItem);
    ASSERT_NE(after->lastKnownServerRecord, nullptr);
    EXPECT_EQ(after->lastKnownServerRecord->recordID(), kItem);
    EXPECT_EQ(after->lastKnownServerRecord->parent(), record->parent());
    ASSERT_NE(after->_lastKnownServerRecordAllFields, nullptr);
    EXPECT_EQ(valueOf(*after->_lastKnownServerRecordAllFields, "title"), ck::RecordValue("milk"));
    EXPECT_EQ(issueMessages(), std::vector<std::string>{});
}

TEST_F(OutgoingRecord, ARootRowHasNoParent) {
    addList("L1", "groceries");
    const auto record = provide(kList);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->parent(), std::nullopt);
}

TEST_F(OutgoingRecord, ARowOfAPrivateTableHasNoParentEvenWhenItsCopyHadOne) {
    // Only items is synchronized, so its rows get no parent, and the parent on the stored copy is
    // dropped.
    makeEngine({itemsTable()});
    addList("L1");
    addItem("I1", "L1", "milk");
    auto copy = ck::Record::make("items", kItem);
    copy->setParent(ck::Reference(kList, ck::ReferenceAction::none));
    copy->setModificationDate(foundation::Date(100.0));
    storeServerCopy(*copy);

    const auto record = provide(kItem);

    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->parent(), std::nullopt);
    EXPECT_EQ(valueOf(*record, "title"), ck::RecordValue("milk"));
}

TEST_F(OutgoingRecord, AStoredCopyTakesOnlyTheColumnsTheRowChangedSinceIt) {
    addList("L1");
    addItem("I1", "L1", "oat milk", 7);
    const auto time = metadata(kItem)->userModificationTime;
    auto copy = ck::Record::make("items", kItem);
    copy->setRecordChangeTag("server-tag");
    copy->setModificationDate(foundation::Date(100.0));
    // The copy's field times make id, listID and title older than the row, and quantity newer.
    tessmoor::setRecordFieldValue(*copy, "I1", "id", time - 10);
    tessmoor::setRecordFieldValue(*copy, "L1", "listID", time - 10);
    tessmoor::setRecordFieldValue(*copy, "milk", "title", time - 10);
    tessmoor::setRecordFieldValue(*copy, std::int64_t{5}, "quantity", time + 10);
    storeServerCopy(*copy);
    // Another device's clock ran ahead: its edit of "quantity" is newer than the local one.
    engine->userDatabase().write([&](db::Database& db) {
        db.execute(R"(UPDATE "tessmoor_icloud_metadata" SET "userModificationTime" = ?)", {time});
    });

    const auto record = provide(kItem);

    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->recordChangeTag(), "server-tag");
    // The row changed title (milk to oat milk) after the copy's time, so the row's value and time
    // win; listID is unchanged and keeps the copy's older time.
    EXPECT_EQ(valueOf(*record, "title"), ck::RecordValue("oat milk"));
    EXPECT_EQ(tessmoor::fieldModificationTime(*record, "title"), time);
    EXPECT_EQ(valueOf(*record, "listID"), ck::RecordValue("L1"));
    EXPECT_EQ(tessmoor::fieldModificationTime(*record, "listID"), time - 10);
    // The server's value is newer than the local change.
    EXPECT_EQ(valueOf(*record, "quantity"), ck::RecordValue(std::int64_t{5}));
    EXPECT_EQ(tessmoor::fieldModificationTime(*record, "quantity"), time + 10);
    // Built from the copy, the record carries its date: the stored record stays as it was.
    EXPECT_EQ(valueOf(*metadata(kItem)->_lastKnownServerRecordAllFields, "title"),
              ck::RecordValue("milk"));
}

TEST_F(OutgoingRecord, SavesThatCannotBeBuiltLeaveThePendingChanges) {
    addList("L1");
    addList("L2");
    appWrite(R"(DELETE FROM "lists" WHERE "id" = 'L2')");
    // Metadata for a table the engine doesn't synchronize.
    seedMetadata({SyncMetadata::make("x", "retiredTable", defaultZoneID().zoneName(),
                                     defaultZoneID().ownerName(), std::nullopt, std::nullopt,
                                     nullptr, nullptr, nullptr, 1)});
    struct Case {
        const char* what;
        ck::RecordID recordID;
    };
    const Case cases[] = {
        {"row deleted after its save was queued", recordIDOf("L2", "lists")},
        {"table no longer synchronized", recordIDOf("x", "retiredTable")},
        {"no metadata", recordIDOf("L9", "lists")},
        {"metadata in another zone", recordIDOf("L1", "lists", ck::RecordZoneID("elsewhere"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // None of the cases builds a record or reports an issue, and each save leaves the pending
        // set.
        EXPECT_EQ(provide(c.recordID), nullptr);
        EXPECT_FALSE(stillPending(c.recordID));
    }
    EXPECT_EQ(issueMessages(), std::vector<std::string>{});
}

TEST_F(OutgoingRecord, ACopyThatDoesNotDecodeIsReportedAndTheRowSentAsANewRecord) {
    addList("L1", "groceries");
    engine->userDatabase().write([](db::Database& db) {
        // Replaces the full-fields copy with a blob that doesn't decode.
        db.execute(
            R"(UPDATE "tessmoor_icloud_metadata" SET "_lastKnownServerRecordAllFields" = x'00')");
    });

    const auto record = provide(kList);

    EXPECT_EQ(issueMessages(), std::vector<std::string>{"Tessmoor CloudKit Failure"});
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(valueOf(*record, "title"), ck::RecordValue("groceries"));
    EXPECT_TRUE(stillPending(kList));
    // The new record replaces the copy that could not be read.
    EXPECT_EQ(valueOf(*metadata(kList)->_lastKnownServerRecordAllFields, "title"),
              ck::RecordValue("groceries"));
}

TEST_F(OutgoingRecord, AFailedRowReadIsReportedAndWithdrawsTheSave) {
    addList("L1");
    addItem("I1", "L1", "milk", 2);
    // The code column no longer holds a UUID, so reading the row fails.
    appWrite(R"(UPDATE "items" SET "code" = 'not a UUID')");

    EXPECT_EQ(provide(kItem), nullptr);

    EXPECT_EQ(issueMessages(), std::vector<std::string>{"Tessmoor CloudKit Failure"});
    EXPECT_FALSE(stillPending(kItem));
}

TEST(PrimaryKeyEqualsCondition, BindsTheKeyText) {
    const auto table = itemsTable().description();
    // The key text contains SQL; it must appear only as a binding and never in the condition's
    // SQL.
    const auto condition = tessmoor::primaryKeyEqualsCondition(table, R"(a" OR 1 = 1 --)");
    EXPECT_EQ(condition.bindings(), std::vector<sql::QueryBinding>{R"(a" OR 1 = 1 --)"});
    EXPECT_EQ(condition.sql().find("OR"), std::string::npos);
}

}  // namespace

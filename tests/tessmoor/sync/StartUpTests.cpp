#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/tessmoor/sync/TwoDevices.h"

namespace {

using Rows = std::vector<std::string>;
using synctest::TwoDevices;

// Rows of the mac from before sync was turned on, some of whose keys cannot be part of a
// record name.
const std::string kLongKey(250, 'k');
const std::string kRowsBeforeSync = R"(
    INSERT INTO "lockEvents" VALUES
        ('e1', 'studio', 'ana', 'locked', '2026-12-12 09:00:00.000'),
        ('_e2', 'studio', 'ana', 'unlocked', '2026-12-12 09:05:00.000'),
        ('é3', 'studio', 'ana', 'locked', '2026-12-12 09:10:00.000'),
        (')" + kLongKey + R"(', 'studio', 'ana', 'unlocked', '2026-12-12 09:15:00.000'),
        ('_e5', 'studio', 'ana', 'locked', '2026-12-12 09:20:00.000'),
        ('e6', 'studio', 'ana', 'unlocked', '2026-12-12 09:25:00.000'),
        ('', 'studio', 'ana', 'locked', '2026-12-12 09:30:00.000');
    INSERT INTO "lists" VALUES ('l1', 'groceries');
    INSERT INTO "items" VALUES ('i1', 'l1', 'milk');)";

const std::string kUnnameableLockEvents =
    "Rows not synchronized: table \"lockEvents\" has 5 rows whose primary key cannot be part "
    "of a record name (empty, a leading \"_\", more than 255 bytes, or not ASCII); first keys: "
    "'_e2', "
    "'é3', '" +
    kLongKey + "'";

class MacWithRowsBeforeSync : public TwoDevices {
protected:
    MacWithRowsBeforeSync() : TwoDevices(kRowsBeforeSync) {}
};

// Rows whose key the cloud would refuse stay on the mac and are reported once per start;
// every other row that was there before sync reaches the phone.
TEST_F(MacWithRowsBeforeSync, RowsWhoseKeyCannotBeARecordNameStayBehindAlone) {
    expectedIssues = {kUnnameableLockEvents};
    EXPECT_EQ(issues.messages(), expectedIssues);
    quiesce();
    EXPECT_EQ(phone.rows(),
              (Rows{"items|'i1'|'l1'|'milk'", "lists|'l1'|'groceries'",
                    "lockEvents|'e1'|'studio'|'ana'|'locked'|'2026-12-12 09:00:00.000'",
                    "lockEvents|'e6'|'studio'|'ana'|'unlocked'|'2026-12-12 09:25:00.000'"}));
    EXPECT_EQ(mac.texts(R"(SELECT count(*) FROM "lockEvents")"), Rows{"7"});

    restartMac();
    expectedIssues.push_back(kUnnameableLockEvents);
    EXPECT_EQ(issues.messages(), expectedIssues);
    EXPECT_TRUE(mac.cloudEngine()->state()->pendingRecordZoneChanges().empty());
}

// After a crash, only records a server may hold are deleted: rows inserted and deleted here
// before any send leave nothing behind, and the rows the server has are saved once.
TEST_F(TwoDevices, AfterACrashOnlyRecordsTheServerMayHoldAreDeleted) {
    mac.write(R"(
        INSERT INTO "lockEvents" VALUES
            ('sent', 'studio', 'ana', 'locked', '2026-12-12 09:00:00.000'),
            ('kept', 'studio', 'ana', 'locked', '2026-12-12 09:01:00.000'))");
    quiesce();
    const auto acknowledged = serverTags();
    mac.write(R"(
        INSERT INTO "lockEvents" VALUES
            ('brief1', 'studio', 'ana', 'unlocked', '2026-12-12 09:05:00.000'),
            ('brief2', 'studio', 'ana', 'locked', '2026-12-12 09:06:00.000'),
            ('new', 'studio', 'ana', 'unlocked', '2026-12-12 09:07:00.000');
        DELETE FROM "lockEvents" WHERE "id" IN ('brief1', 'brief2', 'sent'))");

    dropMac();
    restartMac();

    std::vector<std::string> pending;
    for (const auto& change : mac.cloudEngine()->state()->pendingRecordZoneChanges())
        pending.push_back(change.description());
    std::sort(pending.begin(), pending.end());
    std::vector<std::string> expected{
        ck::PendingRecordZoneChange::deleteRecord(
            ck::RecordID("sent:lockEvents", mac.engine->defaultZoneID()))
            .description(),
        ck::PendingRecordZoneChange::saveRecord(
            ck::RecordID("new:lockEvents", mac.engine->defaultZoneID()))
            .description()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(pending, expected);
    EXPECT_EQ(mac.texts(R"(SELECT "recordPrimaryKey" FROM "tessmoor_icloud_metadata"
                           WHERE "recordType" = 'lockEvents' ORDER BY 1)"),
              (Rows{"kept", "new", "sent"}));

    quiesce();
    EXPECT_EQ(phone.rows(),
              (Rows{"lockEvents|'kept'|'studio'|'ana'|'locked'|'2026-12-12 09:01:00.000'",
                    "lockEvents|'new'|'studio'|'ana'|'unlocked'|'2026-12-12 09:07:00.000'"}));
    // The row nobody touched is not sent again.
    EXPECT_EQ(serverTags().at("kept:lockEvents"), acknowledged.at("kept:lockEvents"));
}

}  // namespace

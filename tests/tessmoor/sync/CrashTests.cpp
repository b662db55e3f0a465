#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cloudkit/DatabaseScope.h"
#include "platform/cloudkit/PendingRecordZoneChange.h"
#include "tessmoor/testing/MockSyncEngine.h"
#include "tests/tessmoor/sync/TwoDevices.h"

namespace {

using Rows = std::vector<std::string>;
using synctest::TwoDevices;

// The mac goes down without warning twice, holding saves and deletions it had not sent, a
// batch whose result never came back, and rows written behind the capture's back; the second
// time before it sent anything. Once both devices settle they hold the same rows, the mac's
// latest writes among them.
TEST_F(TwoDevices, TheMacLosesNothingToCrashes) {
    mac.write(R"(
        INSERT INTO "macSessions" VALUES ('studio::ana', 'studio', 'ana', 'unlocked',
            '2026-12-12 09:00:00.000', '2026-12-12 09:00:00.000', '1.4.2');
        INSERT INTO "lockEvents" VALUES
            ('e1', 'studio', 'ana', 'unlocked', '2026-12-12 09:00:00.000'),
            ('e2', 'studio', 'ana', 'locked', '2026-12-12 09:10:00.000'),
            ('e3', 'studio', 'ana', 'unlocked', '2026-12-12 09:20:00.000'),
            ('e4', 'studio', 'ana', 'locked', '2026-12-12 09:30:00.000');
        INSERT INTO "lists" VALUES ('l1', 'groceries'), ('l2', 'chores');
        INSERT INTO "items" VALUES ('i1', 'l1', 'milk'), ('i2', 'l2', 'sweep'))");
    quiesce();

    // What the server acknowledged before a restart is not sent again, by the first send or a
    // second one.
    const auto acknowledged = serverTags();
    restartMac();
    mac.send();
    mac.send();
    EXPECT_EQ(serverTags(), acknowledged);

    // A batch the server takes but whose result never reaches the mac.
    mac.write(R"(
        INSERT INTO "lockEvents" VALUES ('e5', 'studio', 'ana', 'sleeping',
            '2026-12-12 09:40:00.000');
        UPDATE "macSessions" SET "state" = 'sleeping', "heartbeatAt" = '2026-12-12 09:40:00.000';
        UPDATE "lists" SET "title" = 'food' WHERE "id" = 'l1';
        DELETE FROM "lockEvents" WHERE "id" = 'e1')");
    tessmoor::sendPendingRecordZoneChanges(*mac.cloudEngine()->parentSyncEngine(), {},
                                           ck::DatabaseScope::privateDatabase);
    // Saves and deletions not sent yet, one of them of a record in that batch.
    mac.write(R"(
        UPDATE "lists" SET "title" = 'food & drink' WHERE "id" = 'l1';
        INSERT INTO "items" VALUES ('i3', 'l1', 'bread');
        DELETE FROM "lockEvents" WHERE "id" = 'e2';
        DELETE FROM "lists" WHERE "id" = 'l2')");
    writeUncaptured(R"(
        INSERT INTO "lockEvents" VALUES ('e6', 'studio', 'ana', 'unlocked',
            '2026-12-12 09:50:00.000');
        UPDATE "lockEvents" SET "state" = 'sleeping' WHERE "id" = 'e3';
        DELETE FROM "lockEvents" WHERE "id" = 'e4')");
    dropMac();
    restartMac();
    dropMac();
    restartMac();
    quiesce();
    const Rows expected{
        "items|'i1'|'l1'|'milk'",
        "items|'i3'|'l1'|'bread'",
        "lists|'l1'|'food & drink'",
        "lockEvents|'e3'|'studio'|'ana'|'sleeping'|'2026-12-12 09:20:00.000'",
        "lockEvents|'e5'|'studio'|'ana'|'sleeping'|'2026-12-12 09:40:00.000'",
        "lockEvents|'e6'|'studio'|'ana'|'unlocked'|'2026-12-12 09:50:00.000'",
        "macSessions|'studio::ana'|'studio'|'ana'|'sleeping'|'2026-12-12 09:00:00.000'|"
        "'2026-12-12 09:40:00.000'|'1.4.2'"};
    EXPECT_EQ(mac.rows(), expected);
    EXPECT_EQ(phone.rows(), expected);
    EXPECT_TRUE(mac.settled());
    EXPECT_TRUE(phone.settled());
    // The item nobody touched went to the server once, before the crashes.
    EXPECT_EQ(serverTags().at("i1:items"), acknowledged.at("i1:items"));

    // Settled: a restart finds nothing to send, and sending twice changes nothing on the
    // server.
    const auto settled = serverTags();
    restartMac();
    EXPECT_EQ(mac.cloudEngine()->state()->pendingRecordZoneChanges(),
              std::vector<ck::PendingRecordZoneChange>{});
    mac.send();
    mac.send();
    EXPECT_EQ(serverTags(), settled);
}

}  // namespace

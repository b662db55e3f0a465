#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/cloudkit/DatabaseScope.h"
#include "platform/cloudkit/RecordZoneID.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/testing/MockSyncEngine.h"
#include "tests/tessmoor/sync/TwoDevices.h"

namespace {

using Rows = std::vector<std::string>;
using synctest::TwoDevices;

const std::string kSession = R"(INSERT INTO "macSessions" VALUES ('studio::ana', 'studio', 'ana',
    'unlocked', '2026-12-12 09:00:00.000', '2026-12-12 09:00:00.000', '1.0'))";

std::string sessionRow(const std::string& deviceName, const std::string& state) {
    return "macSessions|'studio::ana'|'" + deviceName + "'|'ana'|'" + state +
           "'|'2026-12-12 09:00:00.000'|'2026-12-12 09:00:00.000'|'1.0'";
}

struct UncapturedCase {
    std::string name;
    // The rows both devices hold, synced, before the edits: the mac's write, then the
    // phone's.
    std::string macRows;
    std::string phoneEditsBefore;
    // The mac's own edit, sent and answered, its record not fetched back before the mac's
    // process is gone.
    std::string macEditSent;
    // The phone's edit, sent while the mac is gone, then the write on the mac's file by a
    // connection without the capture, made after it.
    std::string phoneEdit;
    std::string uncapturedEdit;
    Rows expected;
};

const UncapturedCase kUncapturedCases[] = {
    {"ListTitle",
     R"(INSERT INTO "lists" VALUES ('l1', 'Groceries'))",
     "",
     "",
     R"(UPDATE "lists" SET "title" = 'Food')",
     R"(UPDATE "lists" SET "title" = 'Market')",
     {"lists|'l1'|'Market'"}},
    {"DeviceName",
     kSession,
     "",
     "",
     R"(UPDATE "macSessions" SET "deviceName" = 'phone')",
     R"(UPDATE "macSessions" SET "deviceName" = 'desk')",
     {sessionRow("desk", "unlocked")}},
    // The server copy dates the state later than the device name.
    {"DeviceNameOlderThanAnotherColumn",
     kSession,
     R"(UPDATE "macSessions" SET "state" = 'locked')",
     "",
     R"(UPDATE "macSessions" SET "deviceName" = 'phone')",
     R"(UPDATE "macSessions" SET "deviceName" = 'desk')",
     {sessionRow("desk", "locked")}},
    // The metadata's time is the mac's answered edit of another column, earlier than the
    // phone's: it does not date the write made without the capture.
    {"DeviceNameAfterTheMacsAnsweredEditOfTheState",
     kSession,
     "",
     R"(UPDATE "macSessions" SET "state" = 'locked')",
     R"(UPDATE "macSessions" SET "deviceName" = 'phone')",
     R"(UPDATE "macSessions" SET "deviceName" = 'desk')",
     {sessionRow("desk", "locked")}},
};

void PrintTo(const UncapturedCase& scenario, std::ostream* out) {
    *out << scenario.name;
}

// A synced row; the phone edits a column and sends it while the mac's process is gone, and
// another program then writes the same column on the mac's file, where the capture does not
// see it. The mac starts: the later write wins on both devices and on the server, though the
// mac's metadata was last written by a merge.
class UncapturedWrite : public TwoDevices, public ::testing::WithParamInterface<UncapturedCase> {};

TEST_P(UncapturedWrite, TheLaterWriteWinsEverywhere) {
    const UncapturedCase& scenario = GetParam();
    mac.write(scenario.macRows);
    quiesce();
    if (!scenario.phoneEditsBefore.empty()) {
        phone.write(scenario.phoneEditsBefore);
        quiesce();
    }
    if (!scenario.macEditSent.empty()) {
        mac.write(scenario.macEditSent);
        mac.send();
    }
    dropMac();
    phone.write(scenario.phoneEdit);
    phone.send();
    writeUncaptured(scenario.uncapturedEdit);
    restartMac();
    quiesce();

    EXPECT_EQ(mac.rows(), scenario.expected);
    EXPECT_EQ(phone.rows(), scenario.expected);
    EXPECT_TRUE(mac.settled());
}

INSTANTIATE_TEST_SUITE_P(, UncapturedWrite, ::testing::ValuesIn(kUncapturedCases),
                         [](const auto& info) { return info.param.name; });

// A list synced as 'Groceries'; the mac sets 'Food' with the capture and hands it to the server,
// which stores it, but the mac's process is gone before the result arrives. Another program then
// sets `uncapturedEdit` on the mac's file. The row's metadata time is the sent title's: the start
// dates the later write anew rather than give two titles one time, which would leave each device
// holding its own for good. The later write wins on both devices and on the server.
struct AfterSendCase {
    std::string name;
    std::string uncapturedEdit;
    // Whether the phone fetched the title the mac sent before the mac starts again.
    bool phoneFetchesSentTitle;
};

const AfterSendCase kAfterSendCases[] = {
    // Back to the value of the mac's server copy: the row equals the copy, not what was sent.
    {"BackToServerCopy", "Groceries", false},
    {"BackToServerCopyThePhoneHoldsTheSentTitle", "Groceries", true},
    {"AnotherValue", "Market", false},
    {"AnotherValueThePhoneHoldsTheSentTitle", "Market", true},
};

void PrintTo(const AfterSendCase& scenario, std::ostream* out) {
    *out << scenario.name;
}

class UncapturedWriteAfterSend : public TwoDevices,
                                 public ::testing::WithParamInterface<AfterSendCase> {};

TEST_P(UncapturedWriteAfterSend, TheLaterWriteWinsEverywhere) {
    const AfterSendCase& scenario = GetParam();
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Groceries'))");
    quiesce();
    mac.write(R"(UPDATE "lists" SET "title" = 'Food')");
    // The result is dropped unheard with the process.
    tessmoor::sendPendingRecordZoneChanges(*mac.cloudEngine()->parentSyncEngine(), {},
                                           ck::DatabaseScope::privateDatabase);
    dropMac();
    if (scenario.phoneFetchesSentTitle) phone.fetch();
    writeUncaptured(R"(UPDATE "lists" SET "title" = ')" + scenario.uncapturedEdit + "'");
    restartMac();
    quiesce();

    const Rows expected{"lists|'l1'|'" + scenario.uncapturedEdit + "'"};
    EXPECT_EQ(mac.rows(), expected);
    EXPECT_EQ(phone.rows(), expected);
    EXPECT_EQ(synctest::serverListTitle(mac), scenario.uncapturedEdit);
    EXPECT_TRUE(mac.settled());
    EXPECT_TRUE(phone.settled());
}

INSTANTIATE_TEST_SUITE_P(, UncapturedWriteAfterSend, ::testing::ValuesIn(kAfterSendCases),
                         [](const auto& info) { return info.param.name; });

// An item 'i' of the list 'home' is synced as 'milk'. The mac renames it 'oat milk'; the phone
// then moves it to the list 'away' of another zone, renames it 'rice milk' and sends: the move
// ends the item's record in the default zone, so the mac's save meets "unknown item" there and
// waits to go out afresh, the server copy gone. Another program then renames the item 'soy
// milk' on the mac's file, the latest write: the start dates it anew rather than at the mac's
// rename, which the phone's rename followed.
using UncapturedWriteAfterUnknownItem = TwoDevices;

TEST_F(UncapturedWriteAfterUnknownItem, IsTheLaterWrite) {
    const ck::RecordZoneID away("away");
    synctest::putListInZone(mac, away, "away", "Away");
    mac.write(R"(INSERT INTO "lists" VALUES ('home', 'Home'))");
    mac.write(R"(INSERT INTO "items" VALUES ('i', 'home', 'milk'))");
    quiesce();
    mac.write(R"(UPDATE "items" SET "title" = 'oat milk')");
    phone.write(R"(UPDATE "items" SET "listID" = 'away', "title" = 'rice milk')");
    phone.send();
    mac.send();
    dropMac();
    writeUncaptured(R"(UPDATE "items" SET "title" = 'soy milk')");
    restartMac();
    quiesce();

    expectSettledWith({"items|'i'|'away'|'soy milk'", "lists|'away'|'Away'", "lists|'home'|'Home'"},
                      {"away|away:lists", "away|i:items",
                       std::string(tessmoor::kDefaultZoneName) + "|home:lists"});
}

// A device makes a list 'Groceries', sends it, writes the same title again and, mostly,
// fetches before it sends: the record it then sends dates itself later than any of its
// columns. The phone wrote it and the mac takes that record, as a new row or over the list it
// held already; or the mac wrote it and keeps the server's answer to its save, its own write
// dated later than any column that save carries, whether it fetched or not. The phone then
// sets 'Food' and sends it while the mac's process is gone, and another program sets 'Market'
// on the mac's file, the latest write. The mac starts: its metadata time says nothing of that
// write, which is dated anew and wins everywhere.
struct RewrittenRecordCase {
    std::string name;
    // Whether the mac wrote the title again, rather than the phone.
    bool macRewrote;
    // Whether the device that did not write the title again held the list before it was.
    bool otherHeldTheList;
    // Whether the device that wrote the title again fetched before it sent it.
    bool fetchedBeforeSending;
};

const RewrittenRecordCase kRewrittenRecordCases[] = {
    {"NewRowHere", false, false, true},
    {"RowHeldBefore", false, true, true},
    {"RewrittenHere", true, false, true},
    {"RewrittenHereRowHeldElsewhere", true, true, true},
    {"RewrittenHereSentWithoutFetching", true, true, false},
};

void PrintTo(const RewrittenRecordCase& scenario, std::ostream* out) {
    *out << scenario.name;
}

class UncapturedWriteOverRewrittenRecord
    : public TwoDevices,
      public ::testing::WithParamInterface<RewrittenRecordCase> {};

TEST_P(UncapturedWriteOverRewrittenRecord, TheLaterWriteWinsEverywhere) {
    const RewrittenRecordCase& scenario = GetParam();
    const auto& writer = scenario.macRewrote ? mac : phone;
    const auto& other = scenario.macRewrote ? phone : mac;
    writer.write(R"(INSERT INTO "lists" VALUES ('l1', 'Groceries'))");
    writer.send();
    if (scenario.otherHeldTheList) other.fetch();
    writer.write(R"(UPDATE "lists" SET "title" = 'Groceries')");
    if (scenario.fetchedBeforeSending) writer.fetch();
    writer.send();
    other.fetch();
    phone.write(R"(UPDATE "lists" SET "title" = 'Food')");
    phone.send();
    dropMac();
    writeUncaptured(R"(UPDATE "lists" SET "title" = 'Market')");
    restartMac();
    quiesce();

    const Rows expected{"lists|'l1'|'Market'"};
    EXPECT_EQ(mac.rows(), expected);
    EXPECT_EQ(phone.rows(), expected);
    EXPECT_EQ(synctest::serverListTitle(mac), "Market");
    EXPECT_TRUE(mac.settled());
    EXPECT_TRUE(phone.settled());
}

INSTANTIATE_TEST_SUITE_P(, UncapturedWriteOverRewrittenRecord,
                         ::testing::ValuesIn(kRewrittenRecordCases),
                         [](const auto& info) { return info.param.name; });

// An item 'i' of the list 'home' is synced as 'milk'. The phone moves it to the list 'away' of
// another zone and sends; the mac, not having heard of the move, renames it 'oat milk' where it
// was, and its save, refused as an unknown item, makes the record anew there. The mac then
// fetches the zone the item went to: the row follows the move, and keeps the rename, which the
// record there lacks and the server still holds in the record the move left. Then, while the
// mac's process is gone, the phone now and then renames the item and sends it, and another
// program now and then renames it on the mac's file, the latest write.
struct KeptRenameCase {
    std::string name;
    // The phone's rename, none when it makes none.
    std::string phoneRename;
    // The write without the capture, none when there is none.
    std::string uncapturedRename;
    // The item's title everywhere once the devices settle: the last write.
    std::string expected;
};

const KeptRenameCase kKeptRenameCases[] = {
    {"WrittenOver", "", "soy milk", "soy milk"},
    // The phone's rename follows the mac's, but not the write without the capture.
    {"WrittenOverAfterThePhonesRename", "rice milk", "soy milk", "soy milk"},
    // The rename still goes out from the start, with its own time.
    {"LeftAsItWas", "", "", "oat milk"},
    {"LeftAsItWasThePhoneRenamedIt", "rice milk", "", "rice milk"},
};

void PrintTo(const KeptRenameCase& scenario, std::ostream* out) {
    *out << scenario.name;
}

// The phone moves 'i' to 'away' and sends; the mac, not having heard of it, renames 'i' and
// sends: its save meets "unknown item" and is made anew in the default zone. The mac then
// fetches 'away' alone and its row follows the move, keeping the rename. The server holds 'i'
// twice: the phone's record in 'away', the mac's, made after it, in the default zone.
class AMoveFollowedKeepingARename : public TwoDevices {
protected:
    void followTheMoveKeepingTheRename() {
        synctest::putListInZone(mac, away, "away", "Away");
        mac.write(R"(INSERT INTO "lists" VALUES ('home', 'Home'))");
        mac.write(R"(INSERT INTO "items" VALUES ('i', 'home', 'milk'))");
        quiesce();
        phone.write(R"(UPDATE "items" SET "listID" = 'away')");
        phone.send();
        mac.write(R"(UPDATE "items" SET "title" = 'oat milk')");
        mac.send();
        mac.send();
        mac.fetchZone(away);
        ASSERT_EQ(mac.texts(R"(SELECT "listID" || '|' || "title" FROM "items")"),
                  Rows{"away|oat milk"});
    }

    const ck::RecordZoneID away{"away"};
};

class UncapturedWriteOverKeptRename : public AMoveFollowedKeepingARename,
                                      public ::testing::WithParamInterface<KeptRenameCase> {};

TEST_P(UncapturedWriteOverKeptRename, TheLaterWriteWinsEverywhere) {
    const KeptRenameCase& scenario = GetParam();
    ASSERT_NO_FATAL_FAILURE(followTheMoveKeepingTheRename());
    dropMac();
    if (!scenario.phoneRename.empty()) {
        phone.write(R"(UPDATE "items" SET "title" = ')" + scenario.phoneRename + "'");
        phone.send();
    }
    if (!scenario.uncapturedRename.empty())
        writeUncaptured(R"(UPDATE "items" SET "title" = ')" + scenario.uncapturedRename + "'");
    restartMac();
    quiesce();

    expectSettledWith({"items|'i'|'away'|'" + scenario.expected + "'", "lists|'away'|'Away'",
                       "lists|'home'|'Home'"},
                      {"away|away:lists", "away|i:items",
                       std::string(tessmoor::kDefaultZoneName) + "|home:lists"});
}

INSTANTIATE_TEST_SUITE_P(, UncapturedWriteOverKeptRename, ::testing::ValuesIn(kKeptRenameCases),
                         [](const auto& info) { return info.param.name; });

// The same start: the server holds 'i' twice, the phone's moved record in 'away' and the one
// the mac's rename made anew in the default zone, and the mac's row follows the move keeping
// the rename. The mac then deletes the item: the deletion ends both records and the item is
// gone from both devices, however the devices go on.
struct KeptRenameDeletedCase {
    std::string name;
    // Whether the mac sends its deletion before either device fetches.
    bool macSendsFirst;
    // Whether the mac's process is gone and starts again before it sends.
    bool macRelaunches;
};

const KeptRenameDeletedCase kKeptRenameDeletedCases[] = {
    {"Settled", false, false},
    {"SentBeforeAnyFetch", true, false},
    {"RelaunchedBeforeSending", false, true},
    {"RelaunchedThenSentBeforeAnyFetch", true, true},
};

void PrintTo(const KeptRenameDeletedCase& scenario, std::ostream* out) {
    *out << scenario.name;
}

class DeletionOverKeptRename : public AMoveFollowedKeepingARename,
                               public ::testing::WithParamInterface<KeptRenameDeletedCase> {};

TEST_P(DeletionOverKeptRename, DeletesTheItemEverywhere) {
    const KeptRenameDeletedCase& scenario = GetParam();
    ASSERT_NO_FATAL_FAILURE(followTheMoveKeepingTheRename());
    mac.write(R"(DELETE FROM "items" WHERE "id" = 'i')");
    if (scenario.macRelaunches) restartMac();
    if (scenario.macSendsFirst) mac.send();
    quiesce();

    expectSettledWith({"lists|'away'|'Away'", "lists|'home'|'Home'"},
                      {"away|away:lists", std::string(tessmoor::kDefaultZoneName) + "|home:lists"});
}

INSTANTIATE_TEST_SUITE_P(, DeletionOverKeptRename, ::testing::ValuesIn(kKeptRenameDeletedCases),
                         [](const auto& info) { return info.param.name; });

// How the mac hears of the phone's move back.
enum class MacFetch { whole, defaultZoneFirst, awayZoneFirst };

// The same kept rename, then the phone moves the item back to the list it left and sends it:
// the save in the default zone is refused for the record the mac made there anew, and the
// item's record in 'away' goes. The mac then fetches, the whole of it or one zone at a time,
// now and then relaunched before the devices settle. The mac's row goes with the life in
// 'away', but its record in the default zone, which its row stayed over, is then the item's
// last one, where the phone's move goes: it must not be deleted. The item ends in 'home' on
// both devices with the mac's rename, one record of it in the default zone.
struct MovedBackOverKeptRenameCase {
    std::string name;
    MacFetch fetch;
    bool relaunch;
};

const MovedBackOverKeptRenameCase kMovedBackOverKeptRenameCases[] = {
    {"WholeFetch", MacFetch::whole, false},
    {"WholeFetchRelaunched", MacFetch::whole, true},
    {"DefaultZoneFirst", MacFetch::defaultZoneFirst, false},
    {"DefaultZoneFirstRelaunched", MacFetch::defaultZoneFirst, true},
    // The row's record in the default zone is not merged again before the deletion.
    {"AwayZoneFirst", MacFetch::awayZoneFirst, false},
};

void PrintTo(const MovedBackOverKeptRenameCase& scenario, std::ostream* out) {
    *out << scenario.name;
}

class MovedBackOverKeptRename : public AMoveFollowedKeepingARename,
                                public ::testing::WithParamInterface<MovedBackOverKeptRenameCase> {
};

TEST_P(MovedBackOverKeptRename, TheItemStaysWithBothWrites) {
    const MovedBackOverKeptRenameCase& scenario = GetParam();
    ASSERT_NO_FATAL_FAILURE(followTheMoveKeepingTheRename());
    phone.write(R"(UPDATE "items" SET "listID" = 'home')");
    phone.send();
    const ck::RecordZoneID home{std::string(tessmoor::kDefaultZoneName)};
    switch (scenario.fetch) {
        case MacFetch::whole:
            mac.fetch();
            break;
        case MacFetch::defaultZoneFirst:
            mac.fetchZone(home);
            mac.fetchZone(away);
            break;
        case MacFetch::awayZoneFirst:
            mac.fetchZone(away);
            mac.fetchZone(home);
            break;
    }
    if (scenario.relaunch) {
        dropMac();
        restartMac();
    }
    quiesce();

    expectSettledWith({"items|'i'|'home'|'oat milk'", "lists|'away'|'Away'", "lists|'home'|'Home'"},
                      {"away|away:lists", std::string(tessmoor::kDefaultZoneName) + "|home:lists",
                       std::string(tessmoor::kDefaultZoneName) + "|i:items"});
}

INSTANTIATE_TEST_SUITE_P(, MovedBackOverKeptRename,
                         ::testing::ValuesIn(kMovedBackOverKeptRenameCases),
                         [](const auto& info) { return info.param.name; });

// The same start as above: the phone moved 'i' to 'away' and the mac's rename made the record
// anew in the default zone before the mac fetched the move. The mac, with the capture, then
// moves the item back to 'home', the latest write, which a deletion the phone sends of the record
// the mac made anew, before it hears of the move back, never saw: both devices end with 'i' in
// 'home' as 'oat milk', its one record in the default zone.
struct MacMovedBackCase {
    std::string name;
    // Whether the mac's process is gone and starts again before it sends the move.
    bool relaunchBeforeSending;
    // Whether the phone fetches before the mac sends the move.
    bool phoneFetchesFirst;
};

const MacMovedBackCase kMacMovedBackCases[] = {
    {"MacSendsFirst", false, false},
    {"PhoneFetchesFirst", false, true},
    {"MacSendsFirstAfterARelaunch", true, false},
    {"PhoneFetchesFirstMacRelaunched", true, true},
};

void PrintTo(const MacMovedBackCase& scenario, std::ostream* out) {
    *out << scenario.name;
}

class MovedBackOnTheMacOverKeptRename : public AMoveFollowedKeepingARename,
                                        public ::testing::WithParamInterface<MacMovedBackCase> {};

TEST_P(MovedBackOnTheMacOverKeptRename, TheLaterMoveWinsEverywhere) {
    const MacMovedBackCase& scenario = GetParam();
    ASSERT_NO_FATAL_FAILURE(followTheMoveKeepingTheRename());
    mac.write(R"(UPDATE "items" SET "listID" = 'home')");
    if (scenario.relaunchBeforeSending) restartMac();
    if (scenario.phoneFetchesFirst) phone.fetch();
    mac.send();
    quiesce();

    expectSettledWith({"items|'i'|'home'|'oat milk'", "lists|'away'|'Away'", "lists|'home'|'Home'"},
                      {"away|away:lists", std::string(tessmoor::kDefaultZoneName) + "|home:lists",
                       std::string(tessmoor::kDefaultZoneName) + "|i:items"});

    // That record is the item's now: the phone's user deleting the item deletes it everywhere.
    phone.write(R"(DELETE FROM "items" WHERE "id" = 'i')");
    phone.send();
    quiesce();

    expectSettledWith({"lists|'away'|'Away'", "lists|'home'|'Home'"},
                      {"away|away:lists", std::string(tessmoor::kDefaultZoneName) + "|home:lists"});
}

INSTANTIATE_TEST_SUITE_P(, MovedBackOnTheMacOverKeptRename, ::testing::ValuesIn(kMacMovedBackCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace

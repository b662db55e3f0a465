#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/cloudkit/DatabaseScope.h"
#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/RecordID.h"
#include "platform/cloudkit/RecordZoneID.h"
#include "platform/cloudkit/SyncEngineEvent.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/testing/MockSyncEngine.h"
#include "tests/tessmoor/sync/TwoDevices.h"

namespace {

using Rows = std::vector<std::string>;
using synctest::Device;
using synctest::TwoDevices;

ck::RecordID recordID(const std::string& key, const std::string& table) {
    return ck::RecordID(key + ":" + table,
                        ck::RecordZoneID(std::string(tessmoor::kDefaultZoneName)));
}

// Both devices and the server hold the list 'l1' alone, with `title` (no quote in it).
void expectListTitleEverywhere(const Device& mac, const Device& phone, const std::string& title) {
    const Rows expected{"lists|'l1'|'" + title + "'"};
    EXPECT_EQ(mac.rows(), expected);
    EXPECT_EQ(phone.rows(), expected);
    const auto record = mac.cloudEngine()->mockDatabase()->record(recordID("l1", "lists"));
    const ck::RecordValue* value = record->encryptedValue("title");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->asString() ? *value->asString() : std::string(), title);
}

// The agent's session (its id joins computer and user with "::") and its lock events reach
// the phone column for column, dates as the same text; the phone reads each event as a
// record of the default zone with every column and its modification time encrypted.
TEST_F(TwoDevices, TheMacsSessionAndLockEventsReachThePhone) {
    mac.write(R"(
        INSERT INTO "macSessions" VALUES ('studio::ana', 'studio', 'ana', 'locked',
            '2026-12-12 09:30:00.125', '2026-12-12 09:31:00.000', '1.4.2');
        INSERT INTO "lockEvents" VALUES
            ('e1', 'studio', 'ana', 'unlocked', '2026-12-12 08:00:00.000'),
            ('e2', 'studio', 'ana', 'locked', '2026-12-12 09:30:00.125'))");
    quiesce();

    const Rows expected{
        "lockEvents|'e1'|'studio'|'ana'|'unlocked'|'2026-12-12 08:00:00.000'",
        "lockEvents|'e2'|'studio'|'ana'|'locked'|'2026-12-12 09:30:00.125'",
        "macSessions|'studio::ana'|'studio'|'ana'|'locked'|'2026-12-12 09:30:00.125'|"
        "'2026-12-12 09:31:00.000'|'1.4.2'"};
    EXPECT_EQ(phone.rows(), expected);
    EXPECT_EQ(mac.rows(), expected);

    const auto record = phone.cloudEngine()->mockDatabase()->record(recordID("e2", "lockEvents"));
    EXPECT_EQ(record->recordType(), "lockEvents");
    EXPECT_EQ(record->recordID().recordName(), "e2:lockEvents");
    EXPECT_EQ(record->recordID().zoneID().zoneName(), "co.fennowick.Tessmoor.defaultZone");
    Rows keys;
    for (const auto& [key, value] : record->encryptedValues()) keys.push_back(key);
    EXPECT_EQ(keys, (Rows{"deviceName", "id", "localUser", "occurredAt", "state",
                          "tessmoor_icloud_userModificationTime",
                          "tessmoor_icloud_userModificationTime_deviceName",
                          "tessmoor_icloud_userModificationTime_id",
                          "tessmoor_icloud_userModificationTime_localUser",
                          "tessmoor_icloud_userModificationTime_occurredAt",
                          "tessmoor_icloud_userModificationTime_state"}));
    const auto* occurredAt = record->encryptedValue("occurredAt");
    ASSERT_NE(occurredAt, nullptr);
    EXPECT_NE(occurredAt->asDate(), nullptr);
}

// What the phone changes (a column of the mac's session) and what it learns of another
// computer (its lock event) reach the mac.
TEST_F(TwoDevices, ThePhonesEditAndAnotherComputersEventReachTheMac) {
    mac.write(R"(INSERT INTO "macSessions" VALUES ('studio::ana', 'studio', 'ana', 'unlocked',
                 '2026-12-12 09:00:00.000', '2026-12-12 09:00:00.000', '1.4.2'))");
    quiesce();
    phone.write(R"(
        UPDATE "macSessions" SET "state" = 'locked' WHERE "id" = 'studio::ana';
        INSERT INTO "lockEvents" VALUES
            ('e9', 'attic', 'bo', 'locked', '2026-12-12 10:00:00.000'))");
    quiesce();

    const Rows expected{
        "lockEvents|'e9'|'attic'|'bo'|'locked'|'2026-12-12 10:00:00.000'",
        "macSessions|'studio::ana'|'studio'|'ana'|'locked'|'2026-12-12 09:00:00.000'|"
        "'2026-12-12 09:00:00.000'|'1.4.2'"};
    EXPECT_EQ(mac.rows(), expected);
    EXPECT_EQ(phone.rows(), expected);
}

class TwoDevicesInEitherOrder : public TwoDevices, public ::testing::WithParamInterface<bool> {};

std::string orderName(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "MacFirst" : "PhoneFirst";
}

INSTANTIATE_TEST_SUITE_P(, TwoDevicesInEitherOrder, ::testing::Bool(), orderName);

// Two devices that change different columns of one row before either hears of the other
// both keep both changes, whichever sends first.
TEST_P(TwoDevicesInEitherOrder, EditsOfDifferentColumnsOfARowBothSurvive) {
    mac.write(R"(INSERT INTO "macSessions" VALUES ('studio::ana', 'studio', 'ana', 'unlocked',
                 '2026-12-12 09:00:00.000', '2026-12-12 09:00:00.000', '1.0'))");
    quiesce();
    mac.write(R"(UPDATE "macSessions" SET "state" = 'locked')");
    phone.write(R"(UPDATE "macSessions" SET "helperVersion" = '2.0')");
    (GetParam() ? mac : phone).send();
    (GetParam() ? phone : mac).send();
    quiesce();

    const Rows expected{
        "macSessions|'studio::ana'|'studio'|'ana'|'locked'|'2026-12-12 09:00:00.000'|"
        "'2026-12-12 09:00:00.000'|'2.0'"};
    EXPECT_EQ(mac.rows(), expected);
    EXPECT_EQ(phone.rows(), expected);
}

// Whether the mac sends its deletions before it fetches.
class DeletingMac : public TwoDevices, public ::testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(SendingFirst, DeletingMac, ::testing::Values(true));
INSTANTIATE_TEST_SUITE_P(FetchingFirst, DeletingMac, ::testing::Values(false));

// A list deleted on the mac (its items with it) goes from the phone too, when the mac sends
// the deletion first and when it fetches first, the fetch bringing an edit of one of those
// items that the phone made before the deletion.
TEST_P(DeletingMac, DeletionsReachTheOtherDevice) {
    const bool macSendsFirst = GetParam();
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Groceries'), ('l2', 'Tools');
                 INSERT INTO "items" VALUES ('i1', 'l1', 'milk'), ('i2', 'l1', 'eggs'),
                                            ('i3', 'l2', 'saw'))");
    quiesce();
    phone.write(R"(UPDATE "items" SET "title" = 'oat milk' WHERE "id" = 'i1';
                   INSERT INTO "items" VALUES ('i4', 'l2', 'drill'))");
    phone.send();
    mac.write(R"(DELETE FROM "lists" WHERE "id" = 'l1')");
    if (!macSendsFirst) mac.fetch();
    mac.send();
    quiesce();

    const Rows expected{"items|'i3'|'l2'|'saw'", "items|'i4'|'l2'|'drill'", "lists|'l2'|'Tools'"};
    EXPECT_EQ(mac.rows(), expected);
    EXPECT_EQ(phone.rows(), expected);
}

// A list deleted on the mac while the phone renames it and adds an item to it: the devices
// end alike, with nothing left waiting.
TEST_F(TwoDevices, AnItemAddedToAListDeletedOnTheOtherDevice) {
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Groceries'))");
    quiesce();
    mac.write(R"(DELETE FROM "lists" WHERE "id" = 'l1')");
    phone.write(R"(UPDATE "lists" SET "title" = 'Food' WHERE "id" = 'l1';
                   INSERT INTO "items" VALUES ('i1', 'l1', 'milk'))");
    quiesce();

    EXPECT_EQ(mac.rows(), phone.rows());
    EXPECT_TRUE(mac.settled());
    EXPECT_TRUE(phone.settled());
}

// An item fetched before its list waits, and arrives with the list.
TEST_F(TwoDevices, AnItemFetchedBeforeItsListArrivesWithTheList) {
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Groceries');
                 INSERT INTO "items" VALUES ('i1', 'l1', 'milk'))");
    mac.send();
    const auto cloud = phone.cloudEngine()->mockDatabase();
    phone.deliver({.modifications = {cloud->record(recordID("i1", "items"))}});
    EXPECT_EQ(phone.rows(), Rows{});
    phone.deliver({.modifications = {cloud->record(recordID("l1", "lists"))}});
    const Rows expected{"items|'i1'|'l1'|'milk'", "lists|'l1'|'Groceries'"};
    EXPECT_EQ(phone.rows(), expected);

    quiesce();
    EXPECT_EQ(phone.rows(), expected);
    EXPECT_EQ(mac.rows(), expected);
}

// Whether the mac deletes the item too, before the phone's deletion reaches the server.
class AnUnsyncedItemDeleted : public TwoDevices, public ::testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(, AnUnsyncedItemDeleted, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "AlreadyGone" : "Confirmed";
                         });

// The mac moves an item to a new list; the phone fetches the item without the list, so the
// item waits as unsynced. The phone's user deletes it. Once the server has confirmed the
// deletion, or answered that the item is gone already, nothing is left to send or to fetch
// again.
TEST_P(AnUnsyncedItemDeleted, NothingWaitsOnceTheServerHasNoItem) {
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Groceries');
                 INSERT INTO "items" VALUES ('i1', 'l1', 'milk'))");
    quiesce();
    mac.write(R"(INSERT INTO "lists" VALUES ('l2', 'Market');
                 UPDATE "items" SET "listID" = 'l2' WHERE "id" = 'i1')");
    mac.send();
    phone.deliver(
        {.modifications = {phone.cloudEngine()->mockDatabase()->record(recordID("i1", "items"))}});
    ASSERT_EQ(phone.texts(R"(SELECT "recordName" FROM "tessmoor_icloud_unsyncedRecordIDs")"),
              Rows{"i1:items"});
    phone.write(R"(DELETE FROM "items" WHERE "id" = 'i1')");
    if (GetParam()) {
        mac.write(R"(DELETE FROM "items" WHERE "id" = 'i1')");
        mac.send();
    }
    phone.send();

    EXPECT_TRUE(phone.settled());
    quiesce();
    const Rows expected{"lists|'l1'|'Groceries'", "lists|'l2'|'Market'"};
    EXPECT_EQ(phone.rows(), expected);
    EXPECT_EQ(mac.rows(), expected);
    EXPECT_TRUE(mac.settled());
}

// Once the devices agree, nothing is left to send or to wait for, and another round sends
// nothing and changes nothing on the server.
TEST_F(TwoDevices, AfterQuiescenceARoundMovesNothing) {
    mac.write(R"(
        INSERT INTO "macSessions" VALUES ('studio::ana', 'studio', 'ana', 'locked',
            '2026-12-12 09:00:00.000', '2026-12-12 09:00:00.000', '1.0');
        INSERT INTO "lists" VALUES ('l1', 'It''s: "done"'), ('l2', 'Überweisung ✓');
        INSERT INTO "items" VALUES ('i1', 'l1', 'a'), ('i2', 'l2', 'b'))");
    phone.write(R"(INSERT INTO "lockEvents" VALUES
                     ('e1', 'attic', 'bo', 'locked', '2026-12-12 10:00:00.000'))");
    quiesce();
    phone.write(R"(UPDATE "lists" SET "title" = 'Ärger' WHERE "id" = 'l1';
                   DELETE FROM "items" WHERE "id" = 'i2')");
    mac.write(R"(UPDATE "macSessions" SET "state" = 'unlocked')");
    quiesce();

    EXPECT_TRUE(mac.settled());
    EXPECT_TRUE(phone.settled());
    EXPECT_EQ(mac.rows(), phone.rows());
    const auto tags = serverTags();
    EXPECT_FALSE(round());
    EXPECT_EQ(serverTags(), tags);
    EXPECT_EQ(mac.rows(),
              (Rows{"items|'i1'|'l1'|'a'", "lists|'l1'|'Ärger'", "lists|'l2'|'Überweisung ✓'",
                    "lockEvents|'e1'|'attic'|'bo'|'locked'|'2026-12-12 10:00:00.000'",
                    "macSessions|'studio::ana'|'studio'|'ana'|'unlocked'|"
                    "'2026-12-12 09:00:00.000'|'2026-12-12 09:00:00.000'|'1.0'"}));
}

// Sends what `device` has pending at once and holds the result back until the returned
// callback is received.
tessmoor::SendRecordsCallback sendHeldBack(const Device& device) {
    return tessmoor::sendPendingRecordZoneChanges(*device.cloudEngine()->parentSyncEngine(), {},
                                                  ck::DatabaseScope::privateDatabase);
}

// Two devices change the same column before either hears of the other: the later change
// wins on both and on the server, whichever is sent first. An earlier edit not yet sent
// yields to the newer server value instead of staying on its device alone.
TEST_P(TwoDevicesInEitherOrder, TheLaterEditOfAColumnWinsEverywhere) {
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Groceries'))");
    quiesce();
    Device& earlier = GetParam() ? mac : phone;
    Device& later = GetParam() ? phone : mac;
    earlier.write(R"(UPDATE "lists" SET "title" = 'Food')");
    later.write(R"(UPDATE "lists" SET "title" = 'Market')");
    later.send();
    earlier.fetch();
    quiesce();

    expectListTitleEverywhere(mac, phone, "Market");
}

// The mac writes a list's title without changing it, and that save goes out on a record
// whose title the server has since replaced: refused, the mac takes the server's title. The
// phone's title, set before the refusal and sent after it, still reaches the mac: the title
// the refusal brought is the server's, not an edit made on the mac since its send.
TEST_F(TwoDevices, ATitleARefusalBroughtYieldsToALaterEditMadeElsewhere) {
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Groceries'))");
    quiesce();
    phone.write(R"(UPDATE "lists" SET "title" = 'Food')");
    phone.send();
    mac.write(R"(UPDATE "lists" SET "title" = 'Groceries')");
    phone.write(R"(UPDATE "lists" SET "title" = 'Market')");
    mac.send();
    phone.send();
    mac.fetch();
    quiesce();

    expectListTitleEverywhere(mac, phone, "Market");
}

// A third device deletes a list after the mac's newer title reached the server, and the
// phone's older title, sent only then, makes the record anew. The mac's fetch brings an older
// title than the one the mac last saw on the server: the mac keeps its newer one and sends it
// again, so that every device and the server end with it rather than the mac alone.
TEST_F(TwoDevices, ANewerTitleOutlivesItsRecordMadeAnewWithAnOlderOne) {
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Groceries'))");
    quiesce();
    phone.write(R"(UPDATE "lists" SET "title" = 'Food')");
    mac.write(R"(UPDATE "lists" SET "title" = 'Market')");
    mac.send();
    const auto deleted = mac.cloudEngine()->mockDatabase()->modifyRecords(
        {}, {recordID("l1", "lists")}, ck::RecordSavePolicy::ifServerRecordUnchanged, false);
    ASSERT_EQ(deleted.deleteResults.size(), 1u);
    // Refused as gone, then sent as a new record.
    phone.send();
    phone.send();
    mac.fetch();
    quiesce();

    expectListTitleEverywhere(mac, phone, "Market");
    EXPECT_TRUE(mac.settled());
    EXPECT_TRUE(phone.settled());
}

// A new row sent twice, its title changed in between, before the first send's result
// arrives: the second record goes without the server's change tag and is refused with the
// server's copy. Whichever result arrives first, the latest title reaches the server and
// the phone, and nothing is left waiting.
TEST_P(TwoDevicesInEitherOrder, ANewRowChangedWhileItsFirstSendIsUnconfirmed) {
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', '"quoted"'))");
    mac.write(R"(UPDATE "lists" SET "title" = 'milk')");
    const auto first = sendHeldBack(mac);
    mac.write(R"(UPDATE "lists" SET "title" = 'Ärger: ✓')");
    const auto second = sendHeldBack(mac);
    (GetParam() ? first : second).receive();
    (GetParam() ? second : first).receive();
    quiesce();

    const Rows expected{"lists|'l1'|'Ärger: ✓'"};
    EXPECT_EQ(mac.rows(), expected);
    EXPECT_EQ(phone.rows(), expected);
    EXPECT_TRUE(mac.settled());
    EXPECT_TRUE(phone.settled());
}

// How the mac's sync is cut short: the engine stopped and started again, or the process ended
// and launched again.
class CutShort : public TwoDevices, public ::testing::WithParamInterface<bool> {
protected:
    void cut() {
        if (GetParam()) {
            restartMac();
        } else {
            mac.engine->stop();
            mac.engine->startAndWait();
        }
    }
};

std::string cutName(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "ProcessEnds" : "EngineStops";
}

// A send of many deletions cut short after its first batch.
class DeletionsCutShort : public CutShort {};

INSTANTIATE_TEST_SUITE_P(, DeletionsCutShort, ::testing::Bool(), cutName);

// Sends of a row's save cut short before their results are seen.
class SavesCutShort : public CutShort {
protected:
    // Once the devices settle, the list's last title is everywhere and nothing waits.
    void expectTheLastTitleEverywhere() {
        quiesce();
        const Rows expected{"lists|'l1'|'bread'"};
        EXPECT_EQ(mac.rows(), expected);
        EXPECT_EQ(phone.rows(), expected);
        EXPECT_TRUE(mac.settled());
    }
};

INSTANTIATE_TEST_SUITE_P(, SavesCutShort, ::testing::Bool(), cutName);

// More deletions than one batch takes, the send cut short after the first batch: the rest
// are sent after the start, and no deleted list comes back on either device.
TEST_P(DeletionsCutShort, TheRestAreSentAfterTheStart) {
    std::string values;
    for (int key = 0; key < 250; ++key) {
        values += (key ? ", ('l" : "('l") + std::to_string(key) + "', 'x')";
    }
    mac.write(R"(INSERT INTO "lists" VALUES )" + values);
    quiesce();
    mac.write(R"(DELETE FROM "lists")");
    tessmoor::processPendingRecordZoneChanges(*mac.cloudEngine()->parentSyncEngine(), {},
                                              ck::DatabaseScope::privateDatabase);
    cut();
    quiesce();

    EXPECT_EQ(mac.rows(), Rows{});
    EXPECT_EQ(phone.rows(), Rows{});
    EXPECT_TRUE(mac.settled());
    EXPECT_EQ(mac.texts(R"(SELECT "recordName" FROM "tessmoor_icloud_metadata")"), Rows{});
}

// An edit the mac has not sent when it is cut short keeps the time it was made at: the
// phone's later edit of the same column, sent meanwhile, wins on both devices and on the
// server instead of yielding to an older edit queued again by the start. Also when a fetch
// merged the server's copy into the edited row before the cut, which dates the merged copy
// as late as the edit.
class UnsentEditCutShort : public CutShort {
protected:
    void editThenCut(bool copyFetchedAgain) {
        mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Groceries'))");
        quiesce();
        mac.write(R"(UPDATE "lists" SET "title" = 'Food')");
        if (copyFetchedAgain) {
            ck::SyncEngineEvent::FetchedRecordZoneChanges changes;
            changes.modifications.push_back(
                mac.cloudEngine()->mockDatabase()->record(recordID("l1", "lists"))->copy());
            mac.deliver(std::move(changes));
        }
        phone.write(R"(UPDATE "lists" SET "title" = 'Market')");
        phone.send();
        cut();
        quiesce();
    }
};

INSTANTIATE_TEST_SUITE_P(, UnsentEditCutShort, ::testing::Bool(), cutName);

TEST_P(UnsentEditCutShort, ThePhonesLaterEditOfTheColumnWins) {
    editThenCut(false);
    expectListTitleEverywhere(mac, phone, "Market");
}

TEST_P(UnsentEditCutShort, ThePhonesLaterEditWinsOverAnEditMergedWithTheServersCopy) {
    editThenCut(true);
    expectListTitleEverywhere(mac, phone, "Market");
}

// A new row's first send reaches the server but its result never arrives; the row changes and
// the mac is cut short (the engine stops and starts, or the process ends and launches). The
// next send goes without the server's change tag and is refused with the server's copy, which
// is merged and queued again, and the mac is cut short once more before that goes out. The
// last title still reaches the server and the phone.
TEST_P(SavesCutShort, ASaveQueuedAgainAfterARefusalIsSentAfterTheStart) {
    // The zone first, so that the send goes through.
    quiesce();
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'milk'))");
    // Dropped unreceived, as when the result is lost with the process.
    sendHeldBack(mac);
    mac.write(R"(UPDATE "lists" SET "title" = 'bread')");
    cut();
    tessmoor::processPendingRecordZoneChanges(*mac.cloudEngine()->parentSyncEngine(), {},
                                              ck::DatabaseScope::privateDatabase);
    cut();
    expectTheLastTitleEverywhere();
}

// A new row's first send reaches the server and its result is held back; the row changes,
// and the next send goes without the server's change tag and is refused with the server's
// copy, which is merged and queued again. Only then does the first send's result arrive:
// it confirms the first title, not the second. The mac is cut short before the second
// goes out, and the second title still reaches the server and the phone.
TEST_P(SavesCutShort, AnEarlierSendsLateResultLeavesTheLaterTitleToBeSent) {
    quiesce();
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'milk'))");
    const auto firstResult = sendHeldBack(mac);
    mac.write(R"(UPDATE "lists" SET "title" = 'bread')");
    tessmoor::processPendingRecordZoneChanges(*mac.cloudEngine()->parentSyncEngine(), {},
                                              ck::DatabaseScope::privateDatabase);
    firstResult.receive();
    cut();
    expectTheLastTitleEverywhere();
}

// The table of a list's children that outlive it.
class ChildOfADeletedList : public TwoDevices, public ::testing::WithParamInterface<const char*> {};

INSTANTIATE_TEST_SUITE_P(, ChildOfADeletedList, ::testing::Values("notes", "marks"));

// The phone renames a list and adds a child to it while the mac deletes the list and sends
// first. The child the phone sent reaches the mac, which fetches it before the list's
// deletion reaches the phone; the phone's engine then changes the child as the foreign key
// says, and that change reaches the mac too: the devices end alike, no row names a list
// that is gone, nothing is left waiting.
TEST_P(ChildOfADeletedList, AChildAddedWhileItsListIsDeletedElsewhere) {
    const std::string table = GetParam();
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Groceries'))");
    quiesce();
    phone.write(R"(UPDATE "lists" SET "title" = 'Food' WHERE "id" = 'l1';
                   INSERT INTO ")" +
                table + R"(" VALUES ('c7', 'l1', 'milk'))");
    mac.write(R"(DELETE FROM "lists" WHERE "id" = 'l1')");
    mac.send();
    phone.send();
    mac.fetch();
    phone.fetch();
    quiesce();

    EXPECT_EQ(mac.rows(), phone.rows());
    EXPECT_EQ(mac.orphans(), Rows{});
    EXPECT_EQ(phone.orphans(), Rows{});
    EXPECT_TRUE(mac.settled());
    EXPECT_TRUE(phone.settled());
}

// What the mac does after it sends a title and, before that send's result arrives, changes the
// title back: the steps that follow, in order.
enum class AfterTheSend { firstResult, ownFetch, secondSend, secondResult };

struct EditWhileInFlight {
    const char* name;
    std::vector<AfterTheSend> steps;
};

void PrintTo(const EditWhileInFlight& edit, std::ostream* out) {
    *out << edit.name;
}

class AValueChangedBackWhileInFlight : public TwoDevices,
                                       public ::testing::WithParamInterface<EditWhileInFlight> {};

INSTANTIATE_TEST_SUITE_P(
    , AValueChangedBackWhileInFlight,
    ::testing::Values(
        EditWhileInFlight{"ResultFirst", {AfterTheSend::firstResult, AfterTheSend::ownFetch}},
        EditWhileInFlight{"OwnFetchFirst", {AfterTheSend::ownFetch, AfterTheSend::firstResult}},
        EditWhileInFlight{
            "SecondResultFirst",
            {AfterTheSend::secondSend, AfterTheSend::secondResult, AfterTheSend::firstResult}}),
    [](const ::testing::TestParamInfo<EditWhileInFlight>& info) { return info.param.name; });

// A title changed away and back while the change away is in flight ends as the title the user
// left, on both devices and on the server, whichever of the send's result, the mac's own
// fetch of what it sent, and a second send's result comes first.
TEST_P(AValueChangedBackWhileInFlight, TheTitleTheUserLeftWins) {
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Groceries'))");
    quiesce();
    mac.write(R"(UPDATE "lists" SET "title" = 'Food')");
    const auto first = sendHeldBack(mac);
    mac.write(R"(UPDATE "lists" SET "title" = 'Groceries')");
    std::optional<tessmoor::SendRecordsCallback> second;
    for (const auto step : GetParam().steps) {
        switch (step) {
            case AfterTheSend::firstResult:
                first.receive();
                break;
            case AfterTheSend::ownFetch:
                mac.fetch();
                break;
            case AfterTheSend::secondSend:
                second = sendHeldBack(mac);
                break;
            case AfterTheSend::secondResult:
                second->receive();
                break;
        }
    }
    quiesce();

    const Rows expected{"lists|'l1'|'Groceries'"};
    EXPECT_EQ(mac.rows(), expected);
    EXPECT_EQ(phone.rows(), expected);
    EXPECT_TRUE(mac.settled());
    EXPECT_TRUE(phone.settled());
}

}  // namespace

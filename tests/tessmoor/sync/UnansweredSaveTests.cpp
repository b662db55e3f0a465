#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/cloudkit/RecordZoneID.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/metadata/SynchronizingContext.h"
#include "tessmoor/testing/MockSyncEngine.h"
#include "tests/tessmoor/sync/TwoDevices.h"

// A save the server took whose answer never reached the device: its process ended while the
// answer was on its way. The device's fetch brings the record back as the save left it, and
// another device then moves or deletes it: the device sends nothing that makes the record anew
// where that device ended it.
namespace unansweredsavetest {
namespace {

using Rows = std::vector<std::string>;
using synctest::TwoDevices;

const std::string kDefaultZoneName(tessmoor::kDefaultZoneName);
const ck::RecordZoneID kAwayZone("away");

// What the mac learns of its save before the phone ends that life.
enum class Answer {
    // Its fetch brings the saved record, and then its process ends.
    fetchedThenRelaunched,
    // Its process ends, and its first fetch once it runs again brings the saved record.
    relaunchedThenFetched,
    // Its fetch brings the saved record, and the answer of the save comes after all, once the
    // phone has ended that life.
    fetchedThenLateResult,
};

// How the phone ends the list's life in the default zone.
enum class End { movedAway, deleted };

struct UnansweredSave {
    const char* name;
    Answer answer;
    End end;
};

void PrintTo(const UnansweredSave& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AnUnansweredSave : public TwoDevices, public ::testing::WithParamInterface<UnansweredSave> {
protected:
    AnUnansweredSave() {
        synctest::putListInZone(mac, kAwayZone, "away", "Away");
        quiesce();
    }
};

INSTANTIATE_TEST_SUITE_P(
    , AnUnansweredSave,
    ::testing::Values(
        UnansweredSave{"FetchedThenRelaunchedMovedAway", Answer::fetchedThenRelaunched,
                       End::movedAway},
        UnansweredSave{"FetchedThenRelaunchedDeleted", Answer::fetchedThenRelaunched, End::deleted},
        UnansweredSave{"RelaunchedThenFetchedMovedAway", Answer::relaunchedThenFetched,
                       End::movedAway},
        UnansweredSave{"RelaunchedThenFetchedDeleted", Answer::relaunchedThenFetched, End::deleted},
        UnansweredSave{"FetchedThenLateResultMovedAway", Answer::fetchedThenLateResult,
                       End::movedAway},
        UnansweredSave{"FetchedThenLateResultDeleted", Answer::fetchedThenLateResult,
                       End::deleted}),
    [](const ::testing::TestParamInfo<UnansweredSave>& info) { return info.param.name; });

// The mac makes the list and sends it, the answer held; the server takes it. Once the mac has
// fetched the record its save made, the phone fetches it too and moves the list to another
// zone (its title as it was) or deletes it, and sends. The mac ends holding what the phone did, and
// so does the server: the list in the other zone alone, or no list.
TEST_P(AnUnansweredSave, LeavesTheLifeAnotherDeviceEnded) {
    const UnansweredSave scenario = GetParam();
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Mac'))");
    const auto held = synctest::sendHoldingTheResult(mac);
    ASSERT_EQ(synctest::serverRecords(mac),
              (Rows{"away|away:lists", kDefaultZoneName + "|l1:lists"}));
    switch (scenario.answer) {
        case Answer::fetchedThenRelaunched:
            mac.fetch();
            restartMac();
            break;
        case Answer::relaunchedThenFetched:
            restartMac();
            mac.fetch();
            break;
        case Answer::fetchedThenLateResult:
            mac.fetch();
            break;
    }
    ASSERT_EQ(mac.rows(), (Rows{"lists|'away'|'Away'", "lists|'l1'|'Mac'"}));

    phone.fetch();
    if (scenario.end == End::movedAway) {
        tessmoor::ActiveZoneBinding zone(kAwayZone);
        phone.write(R"(UPDATE "lists" SET "title" = 'Mac' WHERE "id" = 'l1')");
    } else {
        phone.write(R"(DELETE FROM "lists" WHERE "id" = 'l1')");
    }
    phone.send();
    if (scenario.answer == Answer::fetchedThenLateResult) held.receive();
    mac.send();
    quiesce();

    if (scenario.end == End::movedAway) {
        expectSettledWith(Rows{"lists|'away'|'Away'", "lists|'l1'|'Mac'"},
                          Rows{"away|away:lists", "away|l1:lists"});
    } else {
        expectSettledWith(Rows{"lists|'away'|'Away'"}, Rows{"away|away:lists"});
    }
}

// How the mac's user sets the title of its unanswered save again, once the phone's later title
// has reached it.
enum class TitleAgain {
    // A write the capture records.
    captured,
    // A write made while the mac's process is down: its start finds it.
    whileStopped,
};

struct SaveFetchedLate {
    const char* name;
    TitleAgain again;
};

void PrintTo(const SaveFetchedLate& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AnUnansweredSaveFetchedLate : public TwoDevices,
                                    public ::testing::WithParamInterface<SaveFetchedLate> {
protected:
    AnUnansweredSaveFetchedLate() {
        mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Start'))");
        quiesce();
    }
};

INSTANTIATE_TEST_SUITE_P(
    , AnUnansweredSaveFetchedLate,
    ::testing::Values(SaveFetchedLate{"Captured", TitleAgain::captured},
                      SaveFetchedLate{"WhileStopped", TitleAgain::whileStopped}),
    [](const ::testing::TestParamInfo<SaveFetchedLate>& info) { return info.param.name; });

// The mac renames the list and sends it; the server takes the save, whose answer never comes,
// and answers a fetch of the mac with that record, handled only later. The phone renames the
// list after it, and the mac takes that title; then the mac's user gives the list the title of
// the unanswered save again, the latest edit of all. The late fetch brings the save's record,
// which the row holds again, but older than the phone's record the mac holds since: the row's
// new edit still owes the server its title, which ends on both devices and the server.
TEST_P(AnUnansweredSaveFetchedLate, LeavesTheTitleSetAgainOwed) {
    const SaveFetchedLate scenario = GetParam();
    mac.write(R"(UPDATE "lists" SET "title" = 'Mac' WHERE "id" = 'l1')");
    const auto held = synctest::sendHoldingTheResult(mac);
    ASSERT_EQ(synctest::serverListTitle(mac), "Mac");
    const auto lateFetch = synctest::answeredFetch(mac);

    phone.fetch();
    phone.write(R"(UPDATE "lists" SET "title" = 'Phone' WHERE "id" = 'l1')");
    phone.send();
    mac.fetch();
    ASSERT_EQ(mac.rows(), (Rows{"lists|'l1'|'Phone'"}));

    const std::string again = R"(UPDATE "lists" SET "title" = 'Mac' WHERE "id" = 'l1')";
    if (scenario.again == TitleAgain::captured) {
        mac.write(again);
    } else {
        dropMac();
        writeUncaptured(again);
        restartMac();
    }
    mac.deliver(lateFetch);
    quiesce();

    expectSettledWith(Rows{"lists|'l1'|'Mac'"}, Rows{kDefaultZoneName + "|l1:lists"});
    EXPECT_EQ(synctest::serverListTitle(mac), "Mac");
}

// What the mac's fetch brings of its unanswered save of the item, besides the phone's later title.
enum class SaveSeen {
    // Nothing: the phone's title is all the mac hears of the item.
    never,
    // A fetch answered before the phone's title reached the server, handled after it did.
    fetchedLate,
};

struct RetitledSave {
    const char* name;
    SaveSeen seen;
};

void PrintTo(const RetitledSave& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AnUnansweredSaveRetitled : public TwoDevices,
                                 public ::testing::WithParamInterface<RetitledSave> {
protected:
    AnUnansweredSaveRetitled() {
        mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'List'))");
        mac.write(R"(INSERT INTO "items" VALUES ('i1', 'l1', 'Start'))");
        quiesce();
    }
};

INSTANTIATE_TEST_SUITE_P(, AnUnansweredSaveRetitled,
                         ::testing::Values(RetitledSave{"NeverSeen", SaveSeen::never},
                                           RetitledSave{"FetchedLate", SaveSeen::fetchedLate}),
                         [](const ::testing::TestParamInfo<RetitledSave>& info) {
                             return info.param.name;
                         });

// The mac retitles the item and sends it, the answer held; the server takes it. The phone
// retitles the item after it, and the mac takes that title, its save still unanswered, and
// relaunches: that save carried the item's list too, unchanged, which the phone's record holds
// as it was written. The phone then deletes the item and sends. The mac holds nothing the
// server lacks: it sends nothing that makes the item anew, and ends without it, as the phone
// and the server do.
TEST_P(AnUnansweredSaveRetitled, LeavesTheItemAnotherDeviceDeleted) {
    const RetitledSave scenario = GetParam();
    mac.write(R"(UPDATE "items" SET "title" = 'Mac' WHERE "id" = 'i1')");
    const auto held = synctest::sendHoldingTheResult(mac);
    const auto lateFetch = synctest::answeredFetch(mac);

    phone.fetch();
    phone.write(R"(UPDATE "items" SET "title" = 'Phone' WHERE "id" = 'i1')");
    phone.send();
    mac.fetch();
    if (scenario.seen == SaveSeen::fetchedLate) mac.deliver(lateFetch);
    ASSERT_EQ(mac.rows(), (Rows{"items|'i1'|'l1'|'Phone'", "lists|'l1'|'List'"}));
    restartMac();

    phone.write(R"(DELETE FROM "items" WHERE "id" = 'i1')");
    phone.send();
    mac.send();
    quiesce();

    expectSettledWith(Rows{"lists|'l1'|'List'"}, Rows{kDefaultZoneName + "|l1:lists"});
}

// How the mac hears, its item's save still unanswered, of the phone's move of the list and
// its deletion of the item.
enum class HeardHow {
    // The zone the list went to first, then the default zone: the list's move takes the item
    // along before the item's deletion comes.
    zoneEnteredFirst,
    // The default zone first: the deletion comes while the item still lives there.
    zoneLeftFirst,
    // One fetch of everything.
    wholeFetch,
};

struct ChildLeftWithItsSave {
    const char* name;
    HeardHow heard;
    // Whether the mac retitles the item after its send, before it hears anything.
    bool retitledSince;
};

void PrintTo(const ChildLeftWithItsSave& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AChildLeftWithItsSaveOut : public TwoDevices,
                                 public ::testing::WithParamInterface<ChildLeftWithItsSave> {
protected:
    AChildLeftWithItsSaveOut() {
        synctest::putListInZone(mac, kAwayZone, "away", "Away");
        mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'List'))");
        quiesce();
    }
};

INSTANTIATE_TEST_SUITE_P(
    , AChildLeftWithItsSaveOut,
    ::testing::Values(ChildLeftWithItsSave{"ZoneEnteredFirst", HeardHow::zoneEnteredFirst, false},
                      ChildLeftWithItsSave{"ZoneLeftFirst", HeardHow::zoneLeftFirst, false},
                      ChildLeftWithItsSave{"WholeFetch", HeardHow::wholeFetch, false},
                      ChildLeftWithItsSave{"ZoneEnteredFirstRetitledSince",
                                           HeardHow::zoneEnteredFirst, true}),
    [](const ::testing::TestParamInfo<ChildLeftWithItsSave>& info) { return info.param.name; });

// The phone moves the list to another zone and keeps the move unsent. The mac, which has not
// heard of it, adds an item to the list and sends it, the answer held; the server takes it in
// the default zone. The phone fetches the item, which follows the list to the other zone there,
// deletes it, and sends. The mac then hears of the move and of the deletion, and the answer of
// its save comes. The deletion saw the mac's one write of the item: the item ends nowhere. An
// edit the mac made after its send, which the deletion never saw, stays instead when the move
// takes the item along first: on every device, and on the server in the list's zone.
TEST_P(AChildLeftWithItsSaveOut, EndsAsTheDeletionThatSawItsWriteSays) {
    const ChildLeftWithItsSave scenario = GetParam();
    {
        tessmoor::ActiveZoneBinding zone(kAwayZone);
        phone.write(R"(UPDATE "lists" SET "title" = 'Moved' WHERE "id" = 'l1')");
    }
    mac.write(R"(INSERT INTO "items" VALUES ('i1', 'l1', 'Mac'))");
    const auto held = synctest::sendHoldingTheResult(mac);
    if (scenario.retitledSince)
        mac.write(R"(UPDATE "items" SET "title" = 'Later' WHERE "id" = 'i1')");

    const ck::RecordZoneID defaultZone(kDefaultZoneName);
    phone.fetchZone(defaultZone);
    ASSERT_EQ(phone.rows(),
              (Rows{"items|'i1'|'l1'|'Mac'", "lists|'away'|'Away'", "lists|'l1'|'Moved'"}));
    phone.write(R"(DELETE FROM "items" WHERE "id" = 'i1')");
    phone.send();
    ASSERT_EQ(synctest::serverRecords(phone), (Rows{"away|away:lists", "away|l1:lists"}));

    switch (scenario.heard) {
        case HeardHow::zoneEnteredFirst:
            mac.fetchZone(kAwayZone);
            mac.fetchZone(defaultZone);
            break;
        case HeardHow::zoneLeftFirst:
            mac.fetchZone(defaultZone);
            mac.fetchZone(kAwayZone);
            break;
        case HeardHow::wholeFetch:
            mac.fetch();
            break;
    }
    held.receive();
    quiesce();

    if (scenario.retitledSince) {
        expectSettledWith(
            Rows{"items|'i1'|'l1'|'Later'", "lists|'away'|'Away'", "lists|'l1'|'Moved'"},
            Rows{"away|away:lists", "away|i1:items", "away|l1:lists"});
    } else {
        expectSettledWith(Rows{"lists|'away'|'Away'", "lists|'l1'|'Moved'"},
                          Rows{"away|away:lists", "away|l1:lists"});
    }
}

// When the mac hears that the server refused its item's save, against its fetches of the zone
// the list went to and of the default zone.
enum class RefusalHeard {
    // Before either fetch: the item is still in the default zone when the list's move comes.
    beforeTheMove,
    // After the list's move took the item along, before the item's deletion comes.
    afterTheMove,
    // The same, with a relaunch of the mac before the item's deletion comes.
    afterTheMoveThenRelaunched,
    // After both fetches.
    afterTheDeletion,
};

struct ItemOfARefusedSave {
    const char* name;
    RefusalHeard heard;
};

void PrintTo(const ItemOfARefusedSave& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AnItemMadeAgainWhereItsListWasNoLonger
    : public TwoDevices,
      public ::testing::WithParamInterface<ItemOfARefusedSave> {
protected:
    AnItemMadeAgainWhereItsListWasNoLonger() {
        synctest::putListInZone(mac, kAwayZone, "away", "Away");
        mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'List'))");
        quiesce();
    }
};

INSTANTIATE_TEST_SUITE_P(
    , AnItemMadeAgainWhereItsListWasNoLonger,
    ::testing::Values(ItemOfARefusedSave{"RefusedBeforeTheMove", RefusalHeard::beforeTheMove},
                      ItemOfARefusedSave{"RefusedAfterTheMove", RefusalHeard::afterTheMove},
                      ItemOfARefusedSave{"RefusedAfterTheMoveThenRelaunched",
                                         RefusalHeard::afterTheMoveThenRelaunched},
                      ItemOfARefusedSave{"RefusedAfterTheDeletion",
                                         RefusalHeard::afterTheDeletion}),
    [](const ::testing::TestParamInfo<ItemOfARefusedSave>& info) { return info.param.name; });

// The phone adds an item to the list and sends it, then deletes it and moves the list to
// another zone, and sends. The mac, which has heard of none of it, adds an item of that key to
// the list and sends it, the answer held: the server refuses it, the list gone from the default
// zone. The mac then hears of the move, which takes its item along, and of the deletion of the
// phone's item. That deletion never saw the mac's item, which the server never took: the item
// stays with its list, on every device and on the server in the list's zone.
TEST_P(AnItemMadeAgainWhereItsListWasNoLonger, KeepsItsItemWithTheList) {
    const ItemOfARefusedSave scenario = GetParam();
    phone.write(R"(INSERT INTO "items" VALUES ('i1', 'l1', 'Phone'))");
    phone.send();
    phone.write(R"(DELETE FROM "items" WHERE "id" = 'i1')");
    {
        tessmoor::ActiveZoneBinding zone(kAwayZone);
        phone.write(R"(UPDATE "lists" SET "title" = 'Moved' WHERE "id" = 'l1')");
    }
    phone.send();
    ASSERT_EQ(synctest::serverRecords(phone), (Rows{"away|away:lists", "away|l1:lists"}));

    mac.write(R"(INSERT INTO "items" VALUES ('i1', 'l1', 'Mac'))");
    const auto held = synctest::sendHoldingTheResult(mac);
    if (scenario.heard == RefusalHeard::beforeTheMove) held.receive();
    mac.fetchZone(kAwayZone);
    ASSERT_EQ(mac.rows(),
              (Rows{"items|'i1'|'l1'|'Mac'", "lists|'away'|'Away'", "lists|'l1'|'Moved'"}));
    if (scenario.heard == RefusalHeard::afterTheMove ||
        scenario.heard == RefusalHeard::afterTheMoveThenRelaunched)
        held.receive();
    if (scenario.heard == RefusalHeard::afterTheMoveThenRelaunched) restartMac();
    mac.fetchZone(ck::RecordZoneID(kDefaultZoneName));
    if (scenario.heard == RefusalHeard::afterTheDeletion) held.receive();
    quiesce();

    expectSettledWith(Rows{"items|'i1'|'l1'|'Mac'", "lists|'away'|'Away'", "lists|'l1'|'Moved'"},
                      Rows{"away|away:lists", "away|i1:items", "away|l1:lists"});
}

}  // namespace
}  // namespace unansweredsavetest

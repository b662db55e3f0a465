#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/cloudkit/RecordSavePolicy.h"
#include "platform/cloudkit/RecordValue.h"
#include "platform/cloudkit/RecordZone.h"
#include "platform/cloudkit/RecordZoneID.h"
#include "tessmoor/engine/RecordCoding.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/metadata/SynchronizingContext.h"
#include "tessmoor/testing/MockCloudContainer.h"
#include "tessmoor/testing/MockSyncEngine.h"
#include "tests/tessmoor/exchange/FetchedFixture.h"
#include "tests/tessmoor/sync/TwoDevices.h"

// A record's life is its name in one zone: an item moved to a list of another zone ends its
// life in the zone it leaves and starts one in the other. Whatever order the devices hear of
// the moves in, and however the server hands a fetch over, the item ends in one list on
// every device, and the server keeps one record of it, in that list's zone.
namespace zonelivestest {
namespace {

using Rows = std::vector<std::string>;
using synctest::TwoDevices;

const std::string kDefaultZoneName(tessmoor::kDefaultZoneName);
const ck::RecordZoneID kDefaultZone(kDefaultZoneName);
const ck::RecordZoneID kAwayZone("away");

// When the mac's process ends and launches again.
enum class Relaunch { never, beforeTheFetch };

// Both devices hold the list 'home' of the default zone with its item 'i', and the list
// 'away', whose record lives in a zone of its own, all synchronized.
class AnItemOfTwoZones : public TwoDevices {
protected:
    AnItemOfTwoZones() {
        synctest::putListInZone(mac, kAwayZone, "away", "Away");
        mac.write(R"(INSERT INTO "lists" VALUES ('home', 'Home'))");
        mac.write(R"(INSERT INTO "items" VALUES ('i', 'home', 'milk'))");
        quiesce();
    }

    // The change tag of the server's deletion of the item in `zoneID`; 0 without one.
    std::int64_t tagOfTheItemsDeletion(const ck::RecordZoneID& zoneID) const {
        return mac.cloudEngine()->mockDatabase()->withState(
            [&](const tessmoor::MockCloudDatabase::State& state) {
                std::int64_t tag = 0;
                for (const auto& tombstone : state.deletedRecords) {
                    if (tombstone.recordID == ck::RecordID("i:items", zoneID))
                        tag = tombstone.changeTag;
                }
                return tag;
            });
    }

    static void move(const synctest::Device& device, const std::string& list) {
        device.write(R"(UPDATE "items" SET "listID" = ')" + list + R"(' WHERE "id" = 'i')");
    }

    // Both devices hold the two lists and the item in `list` titled `title`; the server keeps
    // one record of each, the item's in the zone of `list`.
    void expectTheItemIn(const std::string& list, const std::string& title) const {
        Rows records = {kAwayZone.zoneName() + "|away:lists", kDefaultZoneName + "|home:lists",
                        (list == "away" ? kAwayZone.zoneName() : kDefaultZoneName) + "|i:items"};
        std::sort(records.begin(), records.end());
        expectSettledWith({"items|'i'|'" + list + "'|'" + title + "'", "lists|'away'|'Away'",
                           "lists|'home'|'Home'"},
                          records);
    }
};

// What happened to the item before the mac fetches.
enum class Moves {
    // The mac moves the item to 'away' and sends, then moves it back (an undo).
    sentThenUndone,
    // The same, the move's result held until after the undo: its deletion in the default zone
    // was out when the item moved back.
    sentThenUndoneBeforeTheResult,
    // The mac moves the item to 'away'; both devices settle on it; much later the mac moves
    // it back. The relaunch after makes the mac's engine fetch from before the move.
    settledThenUndone,
    // The phone moves the item to 'away' and sends; the mac, not having heard of it, moves
    // the item there and back without sending.
    movedOnThePhoneWhileTheMacMovedAndBack,
};

// How the server hands over the mac's fetch.
enum class HandOver {
    // A fetch of the default zone alone; the mac sends what it holds then; a fetch of the
    // other zone follows.
    defaultZoneFirst,
    // The same, the other zone first.
    otherZoneFirst,
    // The default zone's changes, then the other zone's, before the mac sends anything.
    defaultZoneThenOtherZone,
    // Both zones in one fetch.
    together,
};

struct MoveUndone {
    const char* name;
    Moves moves;
    HandOver handOver;
    Relaunch relaunch = Relaunch::never;
};

void PrintTo(const MoveUndone& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AMoveUndone : public AnItemOfTwoZones, public ::testing::WithParamInterface<MoveUndone> {
protected:
    void run() {
        const MoveUndone scenario = GetParam();
        switch (scenario.moves) {
            case Moves::sentThenUndone:
                move(mac, "away");
                mac.send();
                ASSERT_EQ(serverRecords(mac), (Rows{"away|away:lists", "away|i:items",
                                                    kDefaultZoneName + "|home:lists"}));
                move(mac, "home");
                break;
            case Moves::sentThenUndoneBeforeTheResult: {
                move(mac, "away");
                auto result = synctest::sendHoldingTheResult(mac);
                move(mac, "home");
                result.receive();
                break;
            }
            case Moves::settledThenUndone:
                move(mac, "away");
                quiesce();
                move(mac, "home");
                break;
            case Moves::movedOnThePhoneWhileTheMacMovedAndBack:
                move(phone, "away");
                phone.send();
                move(mac, "away");
                move(mac, "home");
                break;
        }
        if (scenario.relaunch == Relaunch::beforeTheFetch) {
            restartMac();
            // The engine's saved state is older than the move's deletion: the fetch hands
            // that deletion over again.
            ASSERT_LT(mac.cloudEngine()->mockState()->fetchMark(kDefaultZone),
                      tagOfTheItemsDeletion(kDefaultZone));
        }
        switch (scenario.handOver) {
            case HandOver::defaultZoneFirst:
                mac.fetchZone(kDefaultZone);
                mac.send();
                mac.fetchZone(kAwayZone);
                break;
            case HandOver::otherZoneFirst:
                mac.fetchZone(kAwayZone);
                mac.send();
                mac.fetchZone(kDefaultZone);
                break;
            case HandOver::defaultZoneThenOtherZone:
                mac.fetchZone(kDefaultZone);
                mac.fetchZone(kAwayZone);
                break;
            case HandOver::together:
                mac.fetch();
                break;
        }
        quiesce();

        if (scenario.moves != Moves::movedOnThePhoneWhileTheMacMovedAndBack) {
            // The mac's undo is the last word.
            expectTheItemIn("home", "milk");
            return;
        }
        // Two devices moved the item: either list is sound, as long as both agree.
        const Rows list = mac.texts(R"(SELECT "listID" FROM "items" WHERE "id" = 'i')");
        expectTheItemIn(list == Rows{"away"} ? "away" : "home", "milk");
    }
};

// Handed over zone by zone.
class AMoveUndoneFetchedZoneByZone : public AMoveUndone {};

INSTANTIATE_TEST_SUITE_P(
    , AMoveUndoneFetchedZoneByZone,
    ::testing::Values(
        MoveUndone{"SentThenUndone", Moves::sentThenUndone, HandOver::defaultZoneFirst},
        MoveUndone{"SentThenUndoneRelaunched", Moves::sentThenUndone, HandOver::defaultZoneFirst,
                   Relaunch::beforeTheFetch},
        MoveUndone{"SentThenUndoneOtherZoneFirst", Moves::sentThenUndone, HandOver::otherZoneFirst},
        MoveUndone{"SentThenUndoneBothZonesBeforeSending", Moves::sentThenUndone,
                   HandOver::defaultZoneThenOtherZone},
        MoveUndone{"SentThenUndoneBeforeTheResult", Moves::sentThenUndoneBeforeTheResult,
                   HandOver::defaultZoneFirst},
        MoveUndone{"SettledThenUndoneRelaunched", Moves::settledThenUndone,
                   HandOver::defaultZoneFirst, Relaunch::beforeTheFetch},
        MoveUndone{"MovedOnThePhone", Moves::movedOnThePhoneWhileTheMacMovedAndBack,
                   HandOver::defaultZoneFirst},
        MoveUndone{"MovedOnThePhoneRelaunched", Moves::movedOnThePhoneWhileTheMacMovedAndBack,
                   HandOver::defaultZoneFirst, Relaunch::beforeTheFetch}),
    [](const ::testing::TestParamInfo<MoveUndone>& info) { return info.param.name; });

TEST_P(AMoveUndoneFetchedZoneByZone, LeavesTheItemInOneList) {
    run();
}

// Both zones in one fetch.
class AMoveUndoneFetchedAtOnce : public AMoveUndone {};

INSTANTIATE_TEST_SUITE_P(
    , AMoveUndoneFetchedAtOnce,
    ::testing::Values(MoveUndone{"SentThenUndone", Moves::sentThenUndone, HandOver::together},
                      MoveUndone{"SentThenUndoneRelaunched", Moves::sentThenUndone,
                                 HandOver::together, Relaunch::beforeTheFetch},
                      MoveUndone{"SettledThenUndoneRelaunched", Moves::settledThenUndone,
                                 HandOver::together, Relaunch::beforeTheFetch},
                      MoveUndone{"MovedOnThePhone", Moves::movedOnThePhoneWhileTheMacMovedAndBack,
                                 HandOver::together}),
    [](const ::testing::TestParamInfo<MoveUndone>& info) { return info.param.name; });

TEST_P(AMoveUndoneFetchedAtOnce, LeavesTheItemInOneList) {
    run();
}

// Which device writes first.
enum class Race {
    // The mac moves the item to 'away' and sends; the phone, not having heard of it, renames
    // the item and sends: its save finds no record of the item in the default zone.
    macSendsTheMoveFirst,
    // The phone renames the item and sends; the mac moves the item to 'away' and fetches
    // before it sends.
    phoneSendsTheRenameFirst,
    // The mac moves the item to 'away' and sends; the phone renames the item and, before it
    // sends, fetches the zone of 'away' alone: the merge takes the item there with the rename,
    // whose save was queued for the default zone.
    phoneFetchesTheMoveBeforeSendingTheRename,
};

struct MoveAndRename {
    const char* name;
    Race race;
    // For the mac's move first: after it was sent; for the rename first: between the move
    // and the fetch.
    Relaunch relaunch = Relaunch::never;
};

void PrintTo(const MoveAndRename& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AMoveRacingARename : public AnItemOfTwoZones,
                           public ::testing::WithParamInterface<MoveAndRename> {};

INSTANTIATE_TEST_SUITE_P(
    , AMoveRacingARename,
    ::testing::Values(MoveAndRename{"MoveSentFirst", Race::macSendsTheMoveFirst},
                      MoveAndRename{"MoveSentFirstRelaunched", Race::macSendsTheMoveFirst,
                                    Relaunch::beforeTheFetch},
                      MoveAndRename{"RenameSentFirst", Race::phoneSendsTheRenameFirst},
                      MoveAndRename{"RenameSentFirstRelaunched", Race::phoneSendsTheRenameFirst,
                                    Relaunch::beforeTheFetch},
                      MoveAndRename{"MoveFetchedBeforeTheRenameIsSent",
                                    Race::phoneFetchesTheMoveBeforeSendingTheRename}),
    [](const ::testing::TestParamInfo<MoveAndRename>& info) { return info.param.name; });

// The move wrote the item's list, the rename its title: both stay.
TEST_P(AMoveRacingARename, KeepsBoth) {
    const MoveAndRename scenario = GetParam();
    switch (scenario.race) {
        case Race::macSendsTheMoveFirst:
            move(mac, "away");
            mac.send();
            if (scenario.relaunch == Relaunch::beforeTheFetch) restartMac();
            phone.write(R"(UPDATE "items" SET "title" = 'oat milk' WHERE "id" = 'i')");
            phone.send();
            break;
        case Race::phoneSendsTheRenameFirst:
            phone.write(R"(UPDATE "items" SET "title" = 'oat milk' WHERE "id" = 'i')");
            phone.send();
            move(mac, "away");
            if (scenario.relaunch == Relaunch::beforeTheFetch) restartMac();
            mac.fetch();
            break;
        case Race::phoneFetchesTheMoveBeforeSendingTheRename:
            move(mac, "away");
            mac.send();
            phone.write(R"(UPDATE "items" SET "title" = 'oat milk' WHERE "id" = 'i')");
            phone.fetchZone(kAwayZone);
            ASSERT_EQ(phone.texts(R"(SELECT "listID" || '|' || "title" FROM "items")"),
                      Rows{"away|oat milk"});
            break;
    }
    quiesce();
    expectTheItemIn("away", "oat milk");
}

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

// When the mac hears of the phone's rename of the item it moved and deleted.
enum class RenameHeard {
    // The mac fetches the rename before it sends its deletion.
    beforeTheSend,
    // A fetch answered before the mac's send, with the rename in it, is handled after the
    // send's result.
    answeredBeforeTheSendHandledAfter,
};

struct MovedAndDeleted {
    const char* name;
    RenameHeard heard;
    Relaunch relaunch = Relaunch::never;
};

void PrintTo(const MovedAndDeleted& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AnItemMovedAndDeleted : public AnItemOfTwoZones,
                              public ::testing::WithParamInterface<MovedAndDeleted> {};

INSTANTIATE_TEST_SUITE_P(
    , AnItemMovedAndDeleted,
    ::testing::Values(MovedAndDeleted{"RenameFetchedFirst", RenameHeard::beforeTheSend},
                      MovedAndDeleted{"RenameFetchedFirstRelaunched", RenameHeard::beforeTheSend,
                                      Relaunch::beforeTheFetch},
                      MovedAndDeleted{"RenameHandledAfterTheSend",
                                      RenameHeard::answeredBeforeTheSendHandledAfter}),
    [](const ::testing::TestParamInfo<MovedAndDeleted>& info) { return info.param.name; });

// The mac moves the item to 'away' and deletes it there before it sends; the phone, not
// having heard of it, renames the item in 'home' and sends. The item's life in the default
// zone is the one the server keeps: the mac's deletion goes there, and no copy of that life
// brings the item back.
TEST_P(AnItemMovedAndDeleted, StaysDeleted) {
    const MovedAndDeleted scenario = GetParam();
    move(mac, "away");
    mac.write(R"(DELETE FROM "items" WHERE "id" = 'i')");
    phone.write(R"(UPDATE "items" SET "title" = 'oat milk' WHERE "id" = 'i')");
    phone.send();
    if (scenario.relaunch == Relaunch::beforeTheFetch) restartMac();
    switch (scenario.heard) {
        case RenameHeard::beforeTheSend:
            mac.fetch();
            break;
        case RenameHeard::answeredBeforeTheSendHandledAfter: {
            auto answered = synctest::answeredFetch(mac);
            mac.send();
            mac.deliver(std::move(answered));
            break;
        }
    }
    ASSERT_EQ(mac.texts(R"(SELECT "id" FROM "items")"), Rows{});
    quiesce();
    expectSettledWith({"lists|'away'|'Away'", "lists|'home'|'Home'"},
                      {"away|away:lists", kDefaultZoneName + "|home:lists"});
}

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

// When the result of the mac's rename reaches it.
enum class RenameResult { beforeTheFetch, afterTheFetch };

struct MovedWhileSent {
    const char* name;
    RenameResult result;
};

void PrintTo(const MovedWhileSent& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AnItemMovedWhileItsSaveIsOut : public AnItemOfTwoZones,
                                     public ::testing::WithParamInterface<MovedWhileSent> {};

INSTANTIATE_TEST_SUITE_P(
    , AnItemMovedWhileItsSaveIsOut,
    ::testing::Values(MovedWhileSent{"ResultBeforeTheFetch", RenameResult::beforeTheFetch},
                      MovedWhileSent{"ResultAfterTheFetch", RenameResult::afterTheFetch}),
    [](const ::testing::TestParamInfo<MovedWhileSent>& info) { return info.param.name; });

// The mac renames the item and sends, its result held; the phone, not having heard of it,
// moves the item to 'away' and sends; the mac moves it there and back. The save handed over
// was of the item's life in the default zone: it says nothing of a life in 'away', which the
// mac never reached, so the mac's move back deletes nothing there.
TEST_P(AnItemMovedWhileItsSaveIsOut, KeepsTheOtherDevicesMove) {
    const MovedWhileSent scenario = GetParam();
    mac.write(R"(UPDATE "items" SET "title" = 'oat milk' WHERE "id" = 'i')");
    auto renamed = synctest::sendHoldingTheResult(mac);
    move(phone, "away");
    phone.send();
    move(mac, "away");
    move(mac, "home");
    if (scenario.result == RenameResult::beforeTheFetch) renamed.receive();
    mac.fetchZone(kDefaultZone);
    mac.send();
    mac.fetchZone(kAwayZone);
    if (scenario.result == RenameResult::afterTheFetch) renamed.receive();
    quiesce();
    // Two devices moved the item: either list is sound, as long as both agree. So is either
    // title: the phone's move, made without having heard of the rename, saved the item anew
    // in 'away' with the title it knew.
    const Rows list = mac.texts(R"(SELECT "listID" FROM "items" WHERE "id" = 'i')");
    const Rows title = mac.texts(R"(SELECT "title" FROM "items" WHERE "id" = 'i')");
    ASSERT_EQ(title.size(), 1u) << "the item is gone";
    expectTheItemIn(list == Rows{"away"} ? "away" : "home", title.front());
}

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

// How a device's fetch is handed over.
enum class Fetch {
    // The default zone's changes, then the other zone's.
    defaultZoneFirst,
    // The other zone's changes, then the default zone's.
    otherZoneFirst,
    // Both zones in one fetch.
    together,
};

// The name of a test case that hands fetches over as its parameter says.
std::string fetchName(const ::testing::TestParamInfo<Fetch>& info) {
    switch (info.param) {
        case Fetch::defaultZoneFirst:
            return "DefaultZoneFirst";
        case Fetch::otherZoneFirst:
            return "OtherZoneFirst";
        case Fetch::together:
            break;
    }
    return "AtOnce";
}

void PrintTo(Fetch how, std::ostream* out) {
    switch (how) {
        case Fetch::defaultZoneFirst:
            *out << "default zone first";
            break;
        case Fetch::otherZoneFirst:
            *out << "other zone first";
            break;
        case Fetch::together:
            *out << "both zones at once";
            break;
    }
}

void fetch(const synctest::Device& device, Fetch how) {
    switch (how) {
        case Fetch::defaultZoneFirst:
            device.fetchZone(kDefaultZone);
            device.fetchZone(kAwayZone);
            break;
        case Fetch::otherZoneFirst:
            device.fetchZone(kAwayZone);
            device.fetchZone(kDefaultZone);
            break;
        case Fetch::together:
            device.fetch();
            break;
    }
}

struct MovedOnBoth {
    const char* name;
    // How the mac hears of the phone's move.
    Fetch fetch;
};

void PrintTo(const MovedOnBoth& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AMoveOverAnUnsentUndo : public AnItemOfTwoZones,
                              public ::testing::WithParamInterface<MovedOnBoth> {};

INSTANTIATE_TEST_SUITE_P(, AMoveOverAnUnsentUndo,
                         ::testing::Values(MovedOnBoth{"DefaultZoneFirst", Fetch::defaultZoneFirst},
                                           MovedOnBoth{"OtherZoneFirst", Fetch::otherZoneFirst},
                                           MovedOnBoth{"BothZonesAtOnce", Fetch::together}),
                         [](const ::testing::TestParamInfo<MovedOnBoth>& info) {
                             return info.param.name;
                         });

// The mac moves the item to 'away' and back without sending; the phone moves it to 'away' and
// sends, the later write. The mac's save of the item then finds no record in the default zone
// and makes one anew, which the server dates after the phone's record in 'away'; the phone
// keeps its move over it and deletes it. The server dates each zone's record on its own: the
// mac's copy of the item's life in the default zone says nothing of the age of the record in
// 'away', so the mac takes the phone's move before the deletion reaches it.
TEST_P(AMoveOverAnUnsentUndo, TakesTheLaterMove) {
    move(mac, "away");
    move(mac, "home");
    phone.fetch();
    move(phone, "away");
    phone.send();
    mac.send();
    ASSERT_EQ(serverRecords(mac),
              (Rows{"away|away:lists", "away|i:items", kDefaultZoneName + "|home:lists",
                    kDefaultZoneName + "|i:items"}));
    phone.fetch();
    phone.send();
    fetch(mac, GetParam().fetch);
    quiesce();
    expectTheItemIn("away", "milk");
}

// The zone the list `id` lives in at the start.
ck::RecordZoneID homeZoneOf(const std::string& id) {
    return id == "away" ? kAwayZone : kDefaultZone;
}

// The zone the list `id` moves to.
ck::RecordZoneID otherZoneOf(const std::string& id) {
    return id == "away" ? kDefaultZone : kAwayZone;
}

// A list has no parent: written with a zone bound, it moves there, and its items with it.
void writeList(const synctest::Device& device, const std::string& id,
               const ck::RecordZoneID& zoneID, const std::string& title) {
    tessmoor::ActiveZoneBinding zone(zoneID);
    device.write(R"(UPDATE "lists" SET "title" = ')" + title + R"(' WHERE "id" = ')" + id + "'");
}

class AListOfTwoZones : public AnItemOfTwoZones {
protected:
    // The zone `device` keeps the list `id` in.
    static Rows zoneOfList(const synctest::Device& device, const std::string& id) {
        return device.texts(R"(SELECT "zoneName" FROM "tessmoor_icloud_metadata"
                                WHERE "recordName" = ')" +
                            id + ":lists'");
    }

    // Both devices hold the item in 'home' and the two lists, `id` titled `title` and living
    // in `zoneID`, the other as it was; the server keeps one record of each, in the zone its
    // row lives in.
    void expectTheListIn(const std::string& id, const ck::RecordZoneID& zoneID,
                         const std::string& title) const {
        const bool away = id == "away";
        const std::string awayZone = (away ? zoneID : kAwayZone).zoneName();
        const std::string homeZone = (away ? kDefaultZone : zoneID).zoneName();
        Rows records = {awayZone + "|away:lists", homeZone + "|home:lists", homeZone + "|i:items"};
        std::sort(records.begin(), records.end());
        expectSettledWith({"items|'i'|'home'|'milk'",
                           "lists|'away'|'" + (away ? title : std::string("Away")) + "'",
                           "lists|'home'|'" + (away ? std::string("Home") : title) + "'"},
                          records);
        EXPECT_EQ(zoneOfList(mac, id), Rows{zoneID.zoneName()});
        EXPECT_EQ(zoneOfList(phone, id), Rows{zoneID.zoneName()});
    }
};

struct ListMovedAndRenamed {
    const char* name;
    // The list moved: 'away', of a zone of its own, or 'home', of the default zone, with its
    // item.
    const char* list;
    // How the phone hears of the mac's move.
    Fetch fetch;
};

void PrintTo(const ListMovedAndRenamed& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AListMovedBackWhileRenamed : public AListOfTwoZones,
                                   public ::testing::WithParamInterface<ListMovedAndRenamed> {};

INSTANTIATE_TEST_SUITE_P(
    , AListMovedBackWhileRenamed,
    ::testing::Values(ListMovedAndRenamed{"MovedRecordFirst", "away", Fetch::defaultZoneFirst},
                      ListMovedAndRenamed{"ListWithItsItemMovedRecordFirst", "home",
                                          Fetch::otherZoneFirst}),
    [](const ::testing::TestParamInfo<ListMovedAndRenamed>& info) { return info.param.name; });

// The mac moves a list to the other zone and sends, then moves it back; the phone, not having
// heard of it, renames the list and sends, the latest write: its save finds no record in the
// list's zone and makes one anew. The phone keeps the list in its zone over the mac's moved
// record, and so no longer takes its life there for one the server keeps: the deletion the
// mac's move sent, fetched after, leaves the list and the rename.
TEST_P(AListMovedBackWhileRenamed, KeepsTheRename) {
    const ListMovedAndRenamed scenario = GetParam();
    const std::string id = scenario.list;
    writeList(mac, id, otherZoneOf(id), "Moved");
    mac.send();
    writeList(mac, id, homeZoneOf(id), "Back");
    phone.write(R"(UPDATE "lists" SET "title" = 'Renamed' WHERE "id" = ')" + id + "'");
    phone.send();
    fetch(phone, scenario.fetch);
    ASSERT_EQ(phone.texts(R"(SELECT "title" FROM "lists" WHERE "id" = ')" + id + "'"),
              Rows{"Renamed"});
    quiesce();
    // Both devices moved the list last to a zone of their own choice: either is sound, as long
    // as both agree.
    const Rows zone = zoneOfList(mac, id);
    ASSERT_EQ(zone.size(), 1u) << "the list is gone";
    expectTheListIn(id, zone.front() == kAwayZone.zoneName() ? kAwayZone : kDefaultZone, "Renamed");
}

// The mac moves the item to 'away' and sends, then moves it back; the phone, not having heard
// of it, moves the item to another list of the default zone and sends, the latest write: its
// save finds no record in the default zone and makes one anew. The phone keeps the item in
// its list, and with it its zone, over the mac's record in 'away', and so no longer takes its
// life in the default zone for one the server keeps: the deletion the mac's move sent there,
// fetched after, leaves the item.
class AnItemMovedBackWhileMovedWithinItsZone : public AnItemOfTwoZones,
                                               public ::testing::WithParamInterface<Fetch> {};

INSTANTIATE_TEST_SUITE_P(, AnItemMovedBackWhileMovedWithinItsZone,
                         ::testing::Values(Fetch::otherZoneFirst),
                         [](const ::testing::TestParamInfo<Fetch>& info) {
                             return info.param == Fetch::otherZoneFirst ? "AwayFirst" : "Other";
                         });

TEST_P(AnItemMovedBackWhileMovedWithinItsZone, KeepsTheLaterMove) {
    mac.write(R"(INSERT INTO "lists" VALUES ('shop', 'Shop'))");
    quiesce();
    move(mac, "away");
    mac.send();
    move(mac, "home");
    move(phone, "shop");
    phone.send();
    fetch(phone, GetParam());
    ASSERT_EQ(phone.texts(R"(SELECT "listID" FROM "items" WHERE "id" = 'i')"), Rows{"shop"});
    quiesce();
    expectSettledWith({"items|'i'|'shop'|'milk'", "lists|'away'|'Away'", "lists|'home'|'Home'",
                       "lists|'shop'|'Shop'"},
                      {"away|away:lists", kDefaultZoneName + "|home:lists",
                       kDefaultZoneName + "|i:items", kDefaultZoneName + "|shop:lists"});
}

// The phone moves the empty list 'shop' to 'away' and does not send yet; the mac, not having
// heard of it, moves the item into 'shop', in the default zone, and sends. The phone fetches
// the item's record: the item lives where its list lives here, in 'away', and its life in the
// default zone ends. Kept there, it would name the list's life there, whose deletion the
// phone's move sends: the server refuses it, and the phone's move of the list is undone.
TEST_F(AnItemOfTwoZones, MovedIntoAListMovedElsewhereFollowsTheList) {
    mac.write(R"(INSERT INTO "lists" VALUES ('shop', 'Shop'))");
    quiesce();
    writeList(phone, "shop", kAwayZone, "Moved");
    move(mac, "shop");
    mac.send();
    phone.fetch();
    ASSERT_EQ(phone.texts(R"(SELECT "zoneName" FROM "tessmoor_icloud_metadata"
                             WHERE "recordName" = 'i:items')"),
              Rows{"away"});
    phone.send();
    quiesce();
    expectSettledWith(
        {"items|'i'|'shop'|'milk'", "lists|'away'|'Away'", "lists|'home'|'Home'",
         "lists|'shop'|'Moved'"},
        {"away|away:lists", "away|i:items", "away|shop:lists", kDefaultZoneName + "|home:lists"});
}

// The mac moves a list to the other zone and does not send yet; the phone, not having heard of
// it, renames the list and sends, the later write, which the server keeps in the list's zone.
// The mac then sends: its move's deletion of the list's life there takes the rename along. The
// phone hears of the moved record and of that deletion: however they are handed over, the
// deletion first too (the phone then holds the rename alone until the moved record comes), the
// rename, the later write, stays.
class AListMovedWhileRenamedElsewhere : public AListOfTwoZones,
                                        public ::testing::WithParamInterface<Fetch> {};

INSTANTIATE_TEST_SUITE_P(, AListMovedWhileRenamedElsewhere,
                         ::testing::Values(Fetch::defaultZoneFirst, Fetch::together,
                                           Fetch::otherZoneFirst),
                         [](const ::testing::TestParamInfo<Fetch>& info) {
                             switch (info.param) {
                                 case Fetch::defaultZoneFirst:
                                     return "MovedRecordFirst";
                                 case Fetch::otherZoneFirst:
                                     return "DeletionFirst";
                                 case Fetch::together:
                                     break;
                             }
                             return "AtOnce";
                         });

TEST_P(AListMovedWhileRenamedElsewhere, KeepsTheRename) {
    writeList(mac, "away", kDefaultZone, "Moved");
    phone.write(R"(UPDATE "lists" SET "title" = 'Renamed' WHERE "id" = 'away')");
    phone.send();
    mac.send();
    ASSERT_EQ(serverRecords(mac),
              (Rows{kDefaultZoneName + "|away:lists", kDefaultZoneName + "|home:lists",
                    kDefaultZoneName + "|i:items"}));
    fetch(phone, GetParam());
    ASSERT_EQ(phone.texts(R"(SELECT "title" FROM "lists" WHERE "id" = 'away')"), Rows{"Renamed"});
    quiesce();
    const Rows zone = zoneOfList(mac, "away");
    ASSERT_EQ(zone.size(), 1u) << "the list is gone";
    expectTheListIn("away", zone.front() == kAwayZone.zoneName() ? kAwayZone : kDefaultZone,
                    "Renamed");
}

struct ListMovedAndUndone {
    const char* name;
    const char* list;
    // How the mac fetches after its undo.
    Fetch fetch;
    Relaunch relaunch = Relaunch::never;
};

void PrintTo(const ListMovedAndUndone& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AListMoveUndone : public AListOfTwoZones,
                        public ::testing::WithParamInterface<ListMovedAndUndone> {};

INSTANTIATE_TEST_SUITE_P(
    , AListMoveUndone,
    ::testing::Values(
        ListMovedAndUndone{"DefaultZoneFirst", "away", Fetch::defaultZoneFirst},
        ListMovedAndUndone{"OtherZoneFirst", "away", Fetch::otherZoneFirst},
        ListMovedAndUndone{"AtOnce", "away", Fetch::together},
        ListMovedAndUndone{"AtOnceRelaunched", "away", Fetch::together, Relaunch::beforeTheFetch},
        ListMovedAndUndone{"ListWithItsItemDefaultZoneFirst", "home", Fetch::defaultZoneFirst},
        ListMovedAndUndone{"ListWithItsItemOtherZoneFirst", "home", Fetch::otherZoneFirst},
        ListMovedAndUndone{"ListWithItsItemAtOnce", "home", Fetch::together}),
    [](const ::testing::TestParamInfo<ListMovedAndUndone>& info) { return info.param.name; });

// The mac moves a list to the other zone and sends, then moves it back, and fetches its own
// move. A list has no parent to say where it lives: it stays where it was last written, the
// undo being later than the record of the move.
TEST_P(AListMoveUndone, LeavesTheListWhereItWasLastWritten) {
    const ListMovedAndUndone scenario = GetParam();
    const std::string id = scenario.list;
    writeList(mac, id, otherZoneOf(id), "Moved");
    mac.send();
    writeList(mac, id, homeZoneOf(id), "Back");
    if (scenario.relaunch == Relaunch::beforeTheFetch) restartMac();
    fetch(mac, scenario.fetch);
    quiesce();
    expectTheListIn(id, homeZoneOf(id), "Back");
}

struct OlderAnswerAfterAMoveBack {
    const char* name;
    const char* list;
    // Whether the mac fetches its own sends before it sends the undo.
    bool fetchesFirst;
};

void PrintTo(const OlderAnswerAfterAMoveBack& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AListMovedBackBeforeAnOlderAnswer
    : public AListOfTwoZones,
      public ::testing::WithParamInterface<OlderAnswerAfterAMoveBack> {};

INSTANTIATE_TEST_SUITE_P(
    , AListMovedBackBeforeAnOlderAnswer,
    ::testing::Values(OlderAnswerAfterAMoveBack{"OwnZone", "away", false},
                      OlderAnswerAfterAMoveBack{"OwnZoneFetchedFirst", "away", true},
                      OlderAnswerAfterAMoveBack{"ListWithItsItem", "home", false},
                      OlderAnswerAfterAMoveBack{"ListWithItsItemFetchedFirst", "home", true}),
    [](const ::testing::TestParamInfo<OlderAnswerAfterAMoveBack>& info) {
        return info.param.name;
    });

// The mac renames a list and sends, the answer held, and fetches its own rename; renames it
// again and sends, that answer arriving. It then moves the list to the other zone and back, unsent,
// giving it the title of the first rename again, the latest write. The held answer arrives only
// now: it is older than the copy the mac kept of the list's record, and the title the mac set back
// must not read as the server's when its save meets the later record.
TEST_P(AListMovedBackBeforeAnOlderAnswer, KeepsTheTitleSetBack) {
    const OlderAnswerAfterAMoveBack scenario = GetParam();
    const std::string id = scenario.list;
    const std::string rename = R"(UPDATE "lists" SET "title" = ')";
    mac.write(rename + "First' WHERE \"id\" = '" + id + "'");
    const auto held = synctest::sendHoldingTheResult(mac);
    mac.fetch();
    mac.write(rename + "Second' WHERE \"id\" = '" + id + "'");
    mac.send();
    writeList(mac, id, otherZoneOf(id), "Moved");
    writeList(mac, id, homeZoneOf(id), "First");
    held.receive();
    if (scenario.fetchesFirst) mac.fetch();
    quiesce();
    expectTheListIn(id, homeZoneOf(id), "First");
}

struct ItemHandedOverFirst {
    const char* name;
    // The server cannot be reached while the mac handles the other zone's deletions, which the
    // server answered before: the mac's ask for the item's record fails, and the mac sends as
    // soon as the server can be reached again.
    bool askFails;
    Relaunch relaunch;
};

void PrintTo(const ItemHandedOverFirst& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AListMovedBackItsItemHandedOverFirst
    : public AListOfTwoZones,
      public ::testing::WithParamInterface<ItemHandedOverFirst> {};

INSTANTIATE_TEST_SUITE_P(
    , AListMovedBackItsItemHandedOverFirst,
    ::testing::Values(ItemHandedOverFirst{"MacRunsOn", false, Relaunch::never},
                      ItemHandedOverFirst{"MacRelaunched", false, Relaunch::beforeTheFetch},
                      ItemHandedOverFirst{"AskFailedSentAndRelaunched", true,
                                          Relaunch::beforeTheFetch}),
    [](const ::testing::TestParamInfo<ItemHandedOverFirst>& info) { return info.param.name; });

// The phone moves 'home' with its item to the other zone and sends, the mac fetches it, and the
// phone moves the list back and sends. The server hands the mac the default zone's changes in
// pieces, the item's record first: the mac keeps the item with its list, in the other zone, and
// would delete the item's record in the default zone. Then it hears of the other zone's
// deletions (the phone's move back), which take the list and the item with it. The item's
// record in the default zone was never the mac's to delete: it stays, and the item comes back
// with its list, also when the mac's process ends before it hears of the list.
TEST_P(AListMovedBackItsItemHandedOverFirst, KeepsTheItem) {
    const ItemHandedOverFirst scenario = GetParam();
    writeList(phone, "home", kAwayZone, "Moved");
    phone.send();
    mac.fetch();
    ASSERT_EQ(zoneOfList(mac, "home"), Rows{kAwayZone.zoneName()});
    writeList(phone, "home", kDefaultZone, "Back");
    phone.send();
    ck::SyncEngineEvent::FetchedRecordZoneChanges itemFirst;
    itemFirst.modifications.push_back(
        mac.cloudEngine()->mockDatabase()->record(ck::RecordID("i:items", kDefaultZone)));
    mac.deliver(itemFirst);
    if (scenario.askFails) {
        const auto answered =
            mac.cloudEngine()
                ->mockDatabase()
                ->fetchChanges(ck::FetchChangesOptions::Scope::forZoneIDs({kAwayZone}),
                               mac.cloudEngine()->mockState()->fetchMarks())
                .changes;
        const auto container =
            std::dynamic_pointer_cast<tessmoor::MockCloudContainer>(mac.engine->container());
        ASSERT_NE(container, nullptr);
        container->setAccountStatus(ck::AccountStatus::temporarilyUnavailable);
        expectedIssues.push_back("Tessmoor CloudKit Failure");
        mac.deliver(answered);
        container->setAccountStatus(ck::AccountStatus::available);
        mac.send();
    } else {
        mac.fetchZone(kAwayZone);
    }
    ASSERT_EQ(mac.rows(), (Rows{"lists|'away'|'Away'"}));
    if (scenario.relaunch == Relaunch::beforeTheFetch) restartMac();
    quiesce();
    expectTheListIn("home", kDefaultZone, "Back");
}

// A draft of the list 'away' lives in the default zone, whatever its list's. The mac moves the
// list to the default zone, where the draft is already, and back to its own zone, the draft
// going along, before it sends. The draft's record in the default zone is its life there: the
// first move leaves it be, the second deletes it. Then the mac deletes the draft: it is gone
// everywhere, and the server keeps no record of it that no device holds.
TEST_F(AListOfTwoZones, MovedToItsDraftsZoneAndBackLeavesOneRecordOfTheDraft) {
    mac.write(R"(INSERT INTO "drafts" VALUES ('d', 'away', 'Note'))");
    quiesce();
    ASSERT_EQ(serverRecords(mac),
              (Rows{"away|away:lists", kDefaultZoneName + "|d:drafts",
                    kDefaultZoneName + "|home:lists", kDefaultZoneName + "|i:items"}));
    writeList(mac, "away", kDefaultZone, "Moved");
    writeList(mac, "away", kAwayZone, "Back");
    quiesce();
    expectSettledWith({"drafts|'d'|'away'|'Note'", "items|'i'|'home'|'milk'", "lists|'away'|'Back'",
                       "lists|'home'|'Home'"},
                      {"away|away:lists", "away|d:drafts", kDefaultZoneName + "|home:lists",
                       kDefaultZoneName + "|i:items"});
    mac.write(R"(DELETE FROM "drafts" WHERE "id" = 'd')");
    quiesce();
    expectSettledWith(
        {"items|'i'|'home'|'milk'", "lists|'away'|'Back'", "lists|'home'|'Home'"},
        {"away|away:lists", kDefaultZoneName + "|home:lists", kDefaultZoneName + "|i:items"});
}

// The mac moves the list 'home' to the other zone with its draft and sends, deleting the
// draft's record in the default zone; the phone, not having heard of it, edits the draft and
// sends: its save makes the record there anew. Each device then hears of a record of the draft
// in each zone, and follows each in turn: the life its row leaves is one to delete, or both
// stay on the server for good, one of them held by no device's row.
TEST_F(AListOfTwoZones, ADraftSavedAnewWhereItsListLeftKeepsOneRecord) {
    mac.write(R"(INSERT INTO "drafts" VALUES ('d', 'home', 'Note'))");
    quiesce();
    writeList(mac, "home", kAwayZone, "Moved");
    mac.send();
    phone.write(R"(UPDATE "drafts" SET "title" = 'Edited' WHERE "id" = 'd')");
    // The first answer finds no record to save over; the second send makes it anew.
    phone.send();
    phone.send();
    quiesce();
    expectSettledWith(
        {"drafts|'d'|'home'|'Edited'", "items|'i'|'home'|'milk'", "lists|'away'|'Away'",
         "lists|'home'|'Moved'"},
        {"away|away:lists", "away|home:lists", "away|i:items", kDefaultZoneName + "|d:drafts"});
}

class ADraftTakenAlongByItsList : public AListOfTwoZones,
                                  public ::testing::WithParamInterface<Fetch> {};

INSTANTIATE_TEST_SUITE_P(, ADraftTakenAlongByItsList,
                         ::testing::Values(Fetch::together, Fetch::defaultZoneFirst,
                                           Fetch::otherZoneFirst),
                         [](const ::testing::TestParamInfo<Fetch>& info) {
                             std::string name = ::testing::PrintToString(info.param);
                             std::erase(name, ' ');
                             return name;
                         });

// The mac moves the list 'away' to the default zone, where its draft is, sends, and moves it
// back, the draft going along; it sends that too and hears of its own records. The draft's
// record lives in the list's zone now, and the phone, having heard of it there, deletes the
// draft: nobody edits it after, so it is gone everywhere, the mac's row with it.
TEST_P(ADraftTakenAlongByItsList, GoesWhenAnotherDeviceDeletesIt) {
    mac.write(R"(INSERT INTO "drafts" VALUES ('d', 'away', 'Note'))");
    quiesce();
    writeList(mac, "away", kDefaultZone, "Moved");
    mac.send();
    writeList(mac, "away", kAwayZone, "Back");
    mac.send();
    fetch(mac, GetParam());
    quiesce();
    ASSERT_EQ(serverRecords(mac),
              (Rows{"away|away:lists", "away|d:drafts", kDefaultZoneName + "|home:lists",
                    kDefaultZoneName + "|i:items"}));
    phone.write(R"(DELETE FROM "drafts" WHERE "id" = 'd')");
    quiesce();
    expectSettledWith(
        {"items|'i'|'home'|'milk'", "lists|'away'|'Back'", "lists|'home'|'Home'"},
        {"away|away:lists", kDefaultZoneName + "|home:lists", kDefaultZoneName + "|i:items"});
}

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

// The mac moves the item to 'away' and does not send yet; the phone deletes the item, sends,
// and after the mac has fetched that deletion makes the item anew in 'home' and sends. The
// deletion the mac's move kept for the default zone speaks of the life the phone's deletion
// ended: it no longer goes out, and the item the phone made anew stays, the later write.
TEST_F(AnItemOfTwoZones, MovedWhileDeletedAndMadeAnewElsewhereKeepsTheNewItem) {
    move(mac, "away");
    phone.write(R"(DELETE FROM "items" WHERE "id" = 'i')");
    phone.send();
    mac.fetch();
    ASSERT_EQ(mac.texts(R"(SELECT "listID" FROM "items" WHERE "id" = 'i')"), Rows{"away"});
    phone.write(R"(INSERT INTO "items" VALUES ('i', 'home', 'fresh'))");
    phone.send();
    mac.send();
    // The phone hears of its own zone first: a deletion there would take the new item.
    phone.fetchZone(kDefaultZone);
    quiesce();
    expectTheItemIn("home", "fresh");
}

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

// The mac makes a list in a zone the server does not have yet and sends, the result held: the
// server refuses the list for the missing zone. Another device makes that zone meanwhile. The
// mac adds an item to the list and sends it before the held result arrives: the server refuses
// the item for its missing parent. The list was not deleted, only not saved yet: the item goes
// out again after it, and nothing is lost.
TEST_F(AnItemOfTwoZones, AChildRefusedForAParentNotSavedYetIsSentAgain) {
    const ck::RecordZoneID freshZone("fresh");
    {
        tessmoor::ActiveZoneBinding zone(freshZone);
        mac.write(R"(INSERT INTO "lists" VALUES ('new', 'New'))");
    }
    auto listSent = synctest::sendHoldingTheResult(mac);
    phone.cloudEngine()->mockDatabase()->modifyRecordZones({ck::RecordZone(freshZone)}, {});
    mac.write(R"(INSERT INTO "items" VALUES ('j', 'new', 'bread'))");
    mac.send();
    listSent.receive();
    ASSERT_EQ(mac.texts(R"(SELECT "id" FROM "items" ORDER BY 1)"), (Rows{"i", "j"}));
    quiesce();
    expectSettledWith({"items|'i'|'home'|'milk'", "items|'j'|'new'|'bread'", "lists|'away'|'Away'",
                       "lists|'home'|'Home'", "lists|'new'|'New'"},
                      {"away|away:lists", kDefaultZoneName + "|home:lists",
                       kDefaultZoneName + "|i:items", "fresh|j:items", "fresh|new:lists"});
}

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

class AListMovedWhileRenamedAfresh : public AListOfTwoZones,
                                     public ::testing::WithParamInterface<Fetch> {};

INSTANTIATE_TEST_SUITE_P(, AListMovedWhileRenamedAfresh,
                         ::testing::Values(Fetch::defaultZoneFirst, Fetch::otherZoneFirst,
                                           Fetch::together),
                         fetchName);

// The mac moves the list 'away' to the default zone, renamed, and sends. The phone, not having
// heard of it, renames the list later and sends: its save finds no record in the list's zone
// and makes one anew there. Each device then hears of the other's record: the later write of
// the two decides where the list lives, the same on both, and the other zone's record goes.
// Its merge with the row's own record before does not make the row's last write older.
TEST_P(AListMovedWhileRenamedAfresh, LivesInOneZoneWithTheLaterTitle) {
    writeList(mac, "away", kDefaultZone, "Moved");
    mac.send();
    phone.write(R"(UPDATE "lists" SET "title" = 'Renamed' WHERE "id" = 'away')");
    phone.send();
    phone.send();
    ASSERT_EQ(serverRecords(mac),
              (Rows{"away|away:lists", kDefaultZoneName + "|away:lists",
                    kDefaultZoneName + "|home:lists", kDefaultZoneName + "|i:items"}));
    phone.fetch();
    fetch(mac, GetParam());
    fetch(phone, GetParam());
    quiesce();
    const Rows zone = zoneOfList(mac, "away");
    ASSERT_EQ(zone.size(), 1u) << "the list is gone";
    expectTheListIn("away", zone.front() == kAwayZone.zoneName() ? kAwayZone : kDefaultZone,
                    "Renamed");
}

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

// The phone adds an item to 'home' and sends; the mac, not having heard of it, moves 'home'
// to the other zone and sends: the server saves the list there but refuses to delete its
// record in the default zone, which the phone's item still names. The list lives on where it
// moved, its record there confirmed: when the mac moves it back and sends, that record goes
// once the save back home has landed (the first, with no change tag, is refused for the record
// the server holds there), and the list stays in 'home''s zone with both items, on both
// devices.
TEST_F(AListOfTwoZones, AMoveWhoseDeletionAChildHeldBackKeepsItsNewLife) {
    phone.write(R"(INSERT INTO "items" VALUES ('j', 'home', 'bread'))");
    phone.send();
    writeList(mac, "home", kAwayZone, "Moved");
    mac.send();
    ASSERT_EQ(serverRecords(mac),
              (Rows{"away|away:lists", "away|home:lists", "away|i:items",
                    kDefaultZoneName + "|home:lists", kDefaultZoneName + "|j:items"}));
    writeList(mac, "home", kDefaultZone, "Moved");
    mac.send();
    EXPECT_EQ(serverRecords(mac),
              (Rows{"away|away:lists", "away|home:lists", kDefaultZoneName + "|home:lists",
                    kDefaultZoneName + "|i:items", kDefaultZoneName + "|j:items"}));
    quiesce();
    expectSettledWith({"items|'i'|'home'|'milk'", "items|'j'|'home'|'bread'", "lists|'away'|'Away'",
                       "lists|'home'|'Moved'"},
                      {"away|away:lists", kDefaultZoneName + "|home:lists",
                       kDefaultZoneName + "|i:items", kDefaultZoneName + "|j:items"});
}

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

class AFetchHandedOverTwice : public AListOfTwoZones {};

// The mac moves the list 'away' to the default zone and sends; the phone, not having heard of
// it, renames the list, the later write, and keeps it in its zone over the mac's moved record.
// The engine hands the same fetch over twice: the second merge of the moved record is the
// first one's again, not of the record as the first merge left it, dated by the rename, which
// would take the list to the mac's zone.
TEST_F(AFetchHandedOverTwice, MergesItsRecordsAsTheServerHoldsThem) {
    writeList(mac, "away", kDefaultZone, "Moved");
    mac.send();
    phone.write(R"(UPDATE "lists" SET "title" = 'Renamed' WHERE "id" = 'away')");
    const auto answered = synctest::answeredFetch(phone);
    phone.deliver(answered);
    ASSERT_EQ(zoneOfList(phone, "away"), Rows{kAwayZone.zoneName()});
    phone.deliver(answered);
    EXPECT_EQ(zoneOfList(phone, "away"), Rows{kAwayZone.zoneName()});
    quiesce();
    expectTheListIn("away", kAwayZone, "Renamed");
}

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

struct ChildAddedWhileItsListMoved {
    const char* name;
    // The child's table: "items" go with a deleted list, "marks" leave it.
    const char* table;
    // The mac moves 'home' back to the default zone after the phone heard of the move.
    bool movedBack;
};

void PrintTo(const ChildAddedWhileItsListMoved& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AChildAddedWhileItsListMoved
    : public AListOfTwoZones,
      public ::testing::WithParamInterface<ChildAddedWhileItsListMoved> {};

INSTANTIATE_TEST_SUITE_P(
    , AChildAddedWhileItsListMoved,
    ::testing::Values(ChildAddedWhileItsListMoved{"Item", "items", false},
                      ChildAddedWhileItsListMoved{"Mark", "marks", false},
                      ChildAddedWhileItsListMoved{"ItemListMovedBack", "items", true},
                      ChildAddedWhileItsListMoved{"MarkListMovedBack", "marks", true}),
    [](const ::testing::TestParamInfo<ChildAddedWhileItsListMoved>& info) {
        return info.param.name;
    });

// The mac moves 'home' to the other zone and sends; the phone, not having heard of it, adds a
// child to 'home', then fetches the move before it sends: the child goes along with its list,
// and its save with it. When the mac has moved 'home' back meanwhile, the server refuses the
// child's save in the zone the phone moved it to for the parent it lacks there: the list was
// not deleted, and the child waits to hear where it went rather than leave it. Either way
// the child reaches the server in its list's zone, and every device holds it in 'home'.
TEST_P(AChildAddedWhileItsListMoved, GoesWithItsList) {
    const ChildAddedWhileItsListMoved scenario = GetParam();
    const std::string table = scenario.table;
    writeList(mac, "home", kAwayZone, "Moved");
    mac.send();
    phone.write("INSERT INTO \"" + table + R"(" VALUES ('c', 'home', 'new'))");
    phone.fetch();
    if (scenario.movedBack) {
        writeList(mac, "home", kDefaultZone, "Moved");
        mac.send();
    }
    phone.send();
    quiesce();
    const std::string zone = scenario.movedBack ? kDefaultZoneName : kAwayZone.zoneName();
    Rows rows{"items|'i'|'home'|'milk'", table + "|'c'|'home'|'new'", "lists|'away'|'Away'",
              "lists|'home'|'Moved'"};
    std::sort(rows.begin(), rows.end());
    Rows records{"away|away:lists", zone + "|home:lists", zone + "|i:items", zone + "|c:" + table};
    std::sort(records.begin(), records.end());
    expectSettledWith(rows, records);
}

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

// How the phone's item 'j' of the list 'away' comes to live in the default zone on the mac.
enum class Relocation {
    // The mac moves 'away' to the default zone without sending, then fetches the item, new to
    // it: the merge puts the item where its list lives here.
    byTheMerge,
    // The same, then the mac renames the item.
    byTheMergeThenRenamed,
    // The mac fetches the item, then moves it to 'home' itself.
    byTheUser,
};

struct RelocatedThenDeleted {
    const char* name;
    Relocation relocation;
    // The title the item keeps; none when the phone's deletion takes it.
    const char* keptTitle;
};

void PrintTo(const RelocatedThenDeleted& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AnItemRelocatedWhileDeletedElsewhere
    : public AListOfTwoZones,
      public ::testing::WithParamInterface<RelocatedThenDeleted> {};

INSTANTIATE_TEST_SUITE_P(
    , AnItemRelocatedWhileDeletedElsewhere,
    ::testing::Values(RelocatedThenDeleted{"ByTheMerge", Relocation::byTheMerge, nullptr},
                      RelocatedThenDeleted{"ByTheMergeThenRenamed",
                                           Relocation::byTheMergeThenRenamed, "rye bread"},
                      RelocatedThenDeleted{"ByTheUsersMove", Relocation::byTheUser, "bread"}),
    [](const ::testing::TestParamInfo<RelocatedThenDeleted>& info) { return info.param.name; });

// The phone adds the item 'j' to 'away' and sends; the mac comes to keep it in the default zone
// before it sends, keeping its life in 'away' to delete. The phone deletes the item there,
// having seen its last write, and sends; the mac fetches that deletion. A row the merge only
// copied there holds nothing of the mac's: the deletion takes it, and no save of the mac's
// brings it back. A row the mac's user moved or wrote since keeps that write.
TEST_P(AnItemRelocatedWhileDeletedElsewhere, LosesOnlyWhatTheMacNeverWrote) {
    const RelocatedThenDeleted scenario = GetParam();
    phone.write(R"(INSERT INTO "items" VALUES ('j', 'away', 'bread'))");
    phone.send();
    const std::string list = scenario.relocation == Relocation::byTheUser ? "home" : "away";
    if (scenario.relocation == Relocation::byTheUser) {
        mac.fetch();
        mac.write(R"(UPDATE "items" SET "listID" = 'home' WHERE "id" = 'j')");
    } else {
        writeList(mac, "away", kDefaultZone, "Away");
        mac.fetch();
        if (scenario.relocation == Relocation::byTheMergeThenRenamed)
            mac.write(R"(UPDATE "items" SET "title" = 'rye bread' WHERE "id" = 'j')");
    }
    ASSERT_EQ(mac.texts(R"(SELECT "zoneName" FROM "tessmoor_icloud_metadata"
                           WHERE "recordName" = 'j:items')"),
              Rows{kDefaultZoneName});
    phone.write(R"(DELETE FROM "items" WHERE "id" = 'j')");
    phone.send();
    mac.fetch();
    quiesce();
    const std::string awayZone = list == "away" ? kDefaultZoneName : kAwayZone.zoneName();
    Rows rows = {"items|'i'|'home'|'milk'", "lists|'away'|'Away'", "lists|'home'|'Home'"};
    Rows records = {awayZone + "|away:lists", kDefaultZoneName + "|home:lists",
                    kDefaultZoneName + "|i:items"};
    if (scenario.keptTitle) {
        rows.push_back("items|'j'|'" + list + "'|'" + scenario.keptTitle + "'");
        records.push_back(kDefaultZoneName + "|j:items");
    }
    std::sort(rows.begin(), rows.end());
    std::sort(records.begin(), records.end());
    expectSettledWith(rows, records);
}

// The mac moves 'home' to a zone of its own with more items than one batch holds, and the
// first batch goes out, its result held, while the mac fetches: the fetch brings the mac's own
// deletions of whatever that batch deleted in the default zone. The rows the move took along
// must read as handed over where they live now, or the fetched deletions of the lives they
// left take them: the batch sends a move's saves before its deletions.
TEST_F(AListOfTwoZones, AMoveLargerThanABatchKeepsItsItemsWhileItsFirstBatchIsOut) {
    const int extraItems = static_cast<int>(tessmoor::kMockCloudItemLimit);
    for (int n = 0; n < extraItems; ++n) {
        mac.write(R"(INSERT INTO "items" VALUES ('k)" + std::to_string(n) + R"(', 'home', 'tea'))");
    }
    quiesce();
    writeList(mac, "home", kAwayZone, "Home");
    auto firstBatch = synctest::sendHoldingTheResult(mac);
    mac.fetch();
    firstBatch.receive();
    quiesce();
    const std::string itemsInHome = R"(SELECT count(*) FROM "items" WHERE "listID" = 'home')";
    EXPECT_EQ(mac.texts(itemsInHome), Rows{std::to_string(extraItems + 1)});
    EXPECT_EQ(phone.texts(itemsInHome), Rows{std::to_string(extraItems + 1)});
    EXPECT_EQ(zoneOfList(phone, "home"), Rows{kAwayZone.zoneName()});
    const std::size_t recordsInAway = mac.cloudEngine()->mockDatabase()->withState(
        [&](const tessmoor::MockCloudDatabase::State& state) {
            std::size_t count = 0;
            for (const auto& [zoneID, zone] : state.storage) {
                if (zoneID == kAwayZone) count += zone.records.size();
            }
            return count;
        });
    // Both lists and every item of 'home'.
    EXPECT_EQ(recordsInAway, static_cast<std::size_t>(extraItems + 3));
}

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

struct ListMadeOnBoth {
    const char* name;
    // How the mac hears of the phone's move.
    Fetch fetch;
    // The mac's process ends and launches again after the fetch.
    bool relaunched = false;
};

void PrintTo(const ListMadeOnBoth& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AListMadeOnBothWhileMovedBack : public AListOfTwoZones,
                                      public ::testing::WithParamInterface<ListMadeOnBoth> {};

INSTANTIATE_TEST_SUITE_P(
    , AListMadeOnBothWhileMovedBack,
    ::testing::Values(ListMadeOnBoth{"DefaultZoneFirst", Fetch::defaultZoneFirst},
                      ListMadeOnBoth{"OtherZoneFirst", Fetch::otherZoneFirst},
                      ListMadeOnBoth{"Together", Fetch::together},
                      ListMadeOnBoth{"DefaultZoneFirstThenRelaunched", Fetch::defaultZoneFirst,
                                     true}),
    [](const ::testing::TestParamInfo<ListMadeOnBoth>& info) { return info.param.name; });

// The mac makes the list 'shop' and sends; the phone, not having heard of it, makes it too,
// moves it to the other zone and sends, then moves it back and renames it, the latest write,
// and takes the mac's record for its own life in the default zone. The mac follows the
// phone's moved record to the other zone; the phone's rename reaches the server in the
// default zone before the mac sends. The mac did not move the list: it does not delete the
// life it left, which the phone's rename lives in, not even at its next launch, and the
// phone's deletion of its moved record leaves the list where the phone put it back.
TEST_P(AListMadeOnBothWhileMovedBack, KeepsTheLastWrite) {
    const ListMadeOnBoth scenario = GetParam();
    mac.write(R"(INSERT INTO "lists" VALUES ('shop', 'Mac'))");
    mac.send();
    phone.write(R"(INSERT INTO "lists" VALUES ('shop', 'Phone'))");
    writeList(phone, "shop", kAwayZone, "Moved");
    phone.send();
    writeList(phone, "shop", kDefaultZone, "Back");
    phone.fetch();
    fetch(mac, scenario.fetch);
    ASSERT_EQ(zoneOfList(mac, "shop"), Rows{kAwayZone.zoneName()});
    if (scenario.relaunched) restartMac();
    phone.send();
    mac.send();
    quiesce();
    expectSettledWith({"items|'i'|'home'|'milk'", "lists|'away'|'Away'", "lists|'home'|'Home'",
                       "lists|'shop'|'Back'"},
                      {"away|away:lists", kDefaultZoneName + "|home:lists",
                       kDefaultZoneName + "|i:items", kDefaultZoneName + "|shop:lists"});
}

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

// What happens after the phone followed the mac's list to the other zone.
enum class AfterTheFollow {
    nothing,
    deletedOnThePhone,
    deletedOnTheMac,
    movedBackOnThePhone,
};

struct ListFollowed {
    const char* name;
    AfterTheFollow after;
    // The list's title and zone once settled; none when it is gone.
    const char* title;
    const ck::RecordZoneID* zoneID;
};

void PrintTo(const ListFollowed& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AListFollowedToAnotherZone : public AListOfTwoZones,
                                   public ::testing::WithParamInterface<ListFollowed> {};

INSTANTIATE_TEST_SUITE_P(
    , AListFollowedToAnotherZone,
    ::testing::Values(
        ListFollowed{"LivesWhereTheMacMovedIt", AfterTheFollow::nothing, "Moved", &kAwayZone},
        ListFollowed{"DeletedOnThePhone", AfterTheFollow::deletedOnThePhone, nullptr, nullptr},
        ListFollowed{"DeletedOnTheMac", AfterTheFollow::deletedOnTheMac, nullptr, nullptr},
        ListFollowed{"MovedBackOnThePhone", AfterTheFollow::movedBackOnThePhone, "Back",
                     &kDefaultZone}),
    [](const ::testing::TestParamInfo<ListFollowed>& info) { return info.param.name; });

// The phone makes the list 'shop' and sends; the mac, not having heard of it, makes it too,
// moves it to the other zone and sends. The phone follows the mac's record there, and the
// phone's record in the default zone, which the mac never knew of, waits for the list's end
// or its next move on the phone: the mac's merge of it deletes it meanwhile, the phone's
// deletion of the list or its fetch of the mac's deletion deletes it, and the phone's move back
// takes it back. The server keeps no record of the list outside its zone, and none once it is
// deleted.
TEST_P(AListFollowedToAnotherZone, LeavesNoRecordBehind) {
    const ListFollowed scenario = GetParam();
    phone.write(R"(INSERT INTO "lists" VALUES ('shop', 'Phone'))");
    phone.send();
    mac.write(R"(INSERT INTO "lists" VALUES ('shop', 'Mac'))");
    writeList(mac, "shop", kAwayZone, "Moved");
    mac.send();
    fetch(phone, Fetch::defaultZoneFirst);
    ASSERT_EQ(zoneOfList(phone, "shop"), Rows{kAwayZone.zoneName()});
    switch (scenario.after) {
        case AfterTheFollow::nothing:
            break;
        case AfterTheFollow::deletedOnThePhone:
            phone.write(R"(DELETE FROM "lists" WHERE "id" = 'shop')");
            break;
        case AfterTheFollow::deletedOnTheMac:
            mac.write(R"(DELETE FROM "lists" WHERE "id" = 'shop')");
            mac.send();
            phone.fetch();
            break;
        case AfterTheFollow::movedBackOnThePhone:
            writeList(phone, "shop", kDefaultZone, "Back");
            break;
    }
    quiesce();
    Rows rows{"items|'i'|'home'|'milk'", "lists|'away'|'Away'", "lists|'home'|'Home'"};
    Rows records{"away|away:lists", kDefaultZoneName + "|home:lists",
                 kDefaultZoneName + "|i:items"};
    if (scenario.title) {
        rows.push_back("lists|'shop'|'" + std::string(scenario.title) + "'");
        records.push_back(scenario.zoneID->zoneName() + "|shop:lists");
    }
    std::sort(rows.begin(), rows.end());
    std::sort(records.begin(), records.end());
    expectSettledWith(rows, records);
}

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

struct DraftOfAListMovedElsewhere {
    const char* name;
    // The mac sends the draft before the phone moves its list.
    bool draftSent;
    // How the mac hears of the phone's move.
    Fetch fetch;
    // After the mac has heard of the list's deletion in the default zone alone, the phone moves
    // the list back there and sends.
    bool movedBack = false;
    // The mac follows the list's record to the other zone with the draft, never sent, still in
    // it: the draft's record is made where its row went with the list.
    bool draftFollowsItsList = false;
};

void PrintTo(const DraftOfAListMovedElsewhere& scenario, std::ostream* out) {
    *out << scenario.name;
}

class ADraftOfAListMovedElsewhere
    : public AListOfTwoZones,
      public ::testing::WithParamInterface<DraftOfAListMovedElsewhere> {};

INSTANTIATE_TEST_SUITE_P(
    , ADraftOfAListMovedElsewhere,
    ::testing::Values(
        DraftOfAListMovedElsewhere{"SentDefaultZoneFirst", true, Fetch::defaultZoneFirst},
        DraftOfAListMovedElsewhere{"SentOtherZoneFirst", true, Fetch::otherZoneFirst},
        DraftOfAListMovedElsewhere{"SentBothZonesAtOnce", true, Fetch::together},
        DraftOfAListMovedElsewhere{"UnsentDefaultZoneFirst", false, Fetch::defaultZoneFirst},
        DraftOfAListMovedElsewhere{.name = "UnsentOtherZoneFirst",
                                   .draftSent = false,
                                   .fetch = Fetch::otherZoneFirst,
                                   .draftFollowsItsList = true},
        DraftOfAListMovedElsewhere{.name = "UnsentBothZonesAtOnce",
                                   .draftSent = false,
                                   .fetch = Fetch::together,
                                   .draftFollowsItsList = true},
        DraftOfAListMovedElsewhere{"SentListMovedBack", true, Fetch::together, true}),
    [](const ::testing::TestParamInfo<DraftOfAListMovedElsewhere>& info) {
        return info.param.name;
    });

// The mac writes a draft of 'home'; the phone, not having heard of it, moves 'home' to the
// other zone and sends. A draft's record lives in the default zone and names no parent, so the
// server deletes the list's record there and the phone's move does not carry the draft. When
// the mac hears of the list's deletion before its record in the other zone, the deletion takes
// the draft along: the list's record then brings the list back, and the draft with it, also
// when that record is the phone's move back to the default zone, made anew there. When the mac
// hears of the list's record first, its row follows it with the draft: a draft never sent is
// then sent where it went, or the server never has it.
TEST_P(ADraftOfAListMovedElsewhere, KeepsTheDraft) {
    const DraftOfAListMovedElsewhere scenario = GetParam();
    mac.write(R"(INSERT INTO "drafts" VALUES ('d', 'home', 'Note'))");
    if (scenario.draftSent) mac.send();
    writeList(phone, "home", kAwayZone, "Moved");
    phone.send();
    if (scenario.movedBack) {
        mac.fetchZone(kDefaultZone);
        ASSERT_EQ(mac.texts(R"(SELECT "id" FROM "lists" ORDER BY 1)"), Rows{"away"});
        writeList(phone, "home", kDefaultZone, "Back");
        phone.send();
    }
    fetch(mac, scenario.fetch);
    quiesce();
    const std::string zone = scenario.movedBack ? kDefaultZoneName : kAwayZone.zoneName();
    const std::string draftZone = scenario.draftFollowsItsList ? zone : kDefaultZoneName;
    Rows records{"away|away:lists", zone + "|home:lists", zone + "|i:items",
                 draftZone + "|d:drafts"};
    std::sort(records.begin(), records.end());
    expectSettledWith(
        {"drafts|'d'|'home'|'Note'", "items|'i'|'home'|'milk'", "lists|'away'|'Away'",
         std::string("lists|'home'|'") + (scenario.movedBack ? "Back" : "Moved") + "'"},
        records);
}

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

struct ItemOfAListMovedElsewhere {
    const char* name;
    // The mac sends the item after the phone's move: the server refuses it, its list's record
    // gone from the item's zone, and the mac, its list still living here, sends it again later.
    bool itemSent;
    // How the mac hears of the phone's move.
    Fetch fetch;
};

void PrintTo(const ItemOfAListMovedElsewhere& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AnItemAddedToAListMovedElsewhere
    : public AListOfTwoZones,
      public ::testing::WithParamInterface<ItemOfAListMovedElsewhere> {};

INSTANTIATE_TEST_SUITE_P(
    , AnItemAddedToAListMovedElsewhere,
    ::testing::Values(
        ItemOfAListMovedElsewhere{"UnsentDefaultZoneFirst", false, Fetch::defaultZoneFirst},
        ItemOfAListMovedElsewhere{"RefusedDefaultZoneFirst", true, Fetch::defaultZoneFirst},
        ItemOfAListMovedElsewhere{"RefusedOtherZoneFirst", true, Fetch::otherZoneFirst},
        ItemOfAListMovedElsewhere{"RefusedBothZonesAtOnce", true, Fetch::together}),
    [](const ::testing::TestParamInfo<ItemOfAListMovedElsewhere>& info) {
        return info.param.name;
    });

// The phone moves 'home' to the other zone, with the item it holds, and sends; the mac, not
// having heard of it, adds an item to 'home'. The phone's move cannot carry an item it never
// saw, and the server deletes the list's record in the default zone. When the mac hears of that
// deletion before the list's record in the other zone, the deletion takes the new item along
// with the list: the list's record then brings the list back, and the item with it, which
// follows its list to the other zone.
TEST_P(AnItemAddedToAListMovedElsewhere, KeepsTheItem) {
    const ItemOfAListMovedElsewhere scenario = GetParam();
    writeList(phone, "home", kAwayZone, "Moved");
    phone.send();
    mac.write(R"(INSERT INTO "items" VALUES ('n', 'home', 'bread'))");
    if (scenario.itemSent) {
        mac.send();
        ASSERT_EQ(serverRecords(mac), (Rows{"away|away:lists", "away|home:lists", "away|i:items"}));
    }
    fetch(mac, scenario.fetch);
    quiesce();
    expectSettledWith({"items|'i'|'home'|'milk'", "items|'n'|'home'|'bread'", "lists|'away'|'Away'",
                       "lists|'home'|'Moved'"},
                      {"away|away:lists", "away|home:lists", "away|i:items", "away|n:items"});
}

class AnItemMovedIntoAListMovedElsewhere
    : public AnItemOfTwoZones,
      public ::testing::WithParamInterface<ItemOfAListMovedElsewhere> {};

INSTANTIATE_TEST_SUITE_P(
    , AnItemMovedIntoAListMovedElsewhere,
    ::testing::Values(
        ItemOfAListMovedElsewhere{"UnsentDefaultZoneFirst", false, Fetch::defaultZoneFirst},
        ItemOfAListMovedElsewhere{"UnsentOtherZoneFirst", false, Fetch::otherZoneFirst},
        ItemOfAListMovedElsewhere{"UnsentBothZonesAtOnce", false, Fetch::together},
        ItemOfAListMovedElsewhere{"RefusedOtherZoneFirst", true, Fetch::otherZoneFirst},
        ItemOfAListMovedElsewhere{"RefusedBothZonesAtOnce", true, Fetch::together}),
    [](const ::testing::TestParamInfo<ItemOfAListMovedElsewhere>& info) {
        return info.param.name;
    });

// The phone moves the empty list 'shop' to the other zone and sends; the mac, not having heard
// of it, moves the item from 'home' into 'shop'. The phone's move never saw the item in 'shop':
// the item's record in the default zone, in 'home', is no life the phone deletes. The mac's
// fetch takes the item along with its list, and the mac's save of the item goes to the other
// zone; the phone follows that record there. The server keeps one record of the item, in the
// zone of its list.
TEST_P(AnItemMovedIntoAListMovedElsewhere, LeavesOneRecordOfTheItem) {
    const ItemOfAListMovedElsewhere scenario = GetParam();
    mac.write(R"(INSERT INTO "lists" VALUES ('shop', 'Shop'))");
    quiesce();
    writeList(phone, "shop", kAwayZone, "Moved");
    phone.send();
    move(mac, "shop");
    if (scenario.itemSent) {
        mac.send();
        ASSERT_EQ(serverRecords(mac),
                  (Rows{"away|away:lists", "away|shop:lists", kDefaultZoneName + "|home:lists",
                        kDefaultZoneName + "|i:items"}));
    }
    fetch(mac, scenario.fetch);
    quiesce();
    expectSettledWith(
        {"items|'i'|'shop'|'milk'", "lists|'away'|'Away'", "lists|'home'|'Home'",
         "lists|'shop'|'Moved'"},
        {"away|away:lists", "away|i:items", "away|shop:lists", kDefaultZoneName + "|home:lists"});
}

class AMoveAnsweredAfterItsZoneGotARecordAfresh : public AListOfTwoZones,
                                                  public ::testing::WithParamInterface<Fetch> {};

INSTANTIATE_TEST_SUITE_P(, AMoveAnsweredAfterItsZoneGotARecordAfresh,
                         ::testing::Values(Fetch::defaultZoneFirst, Fetch::otherZoneFirst,
                                           Fetch::together),
                         fetchName);

// The phone renames the list 'away'; the mac, not having heard of it, moves the list to the
// default zone and sends, the answer held back. The phone's save finds no record in the
// list's zone and makes one anew there. The mac fetches it and keeps the list where it moved
// it, its move being the later write: that record is to go too. Then the answer of the mac's
// send arrives, with the deletion the server made before it took the phone's record. The
// record the mac fetched since is still to delete: the server keeps one record of the list,
// in the zone where it lives on both devices.
TEST_P(AMoveAnsweredAfterItsZoneGotARecordAfresh, LeavesOneRecordOfTheList) {
    phone.write(R"(UPDATE "lists" SET "title" = 'Renamed' WHERE "id" = 'away')");
    writeList(mac, "away", kDefaultZone, "Moved");
    const auto moved = synctest::sendHoldingTheResult(mac);
    phone.send();
    phone.send();
    ASSERT_EQ(serverRecords(mac),
              (Rows{"away|away:lists", kDefaultZoneName + "|away:lists",
                    kDefaultZoneName + "|home:lists", kDefaultZoneName + "|i:items"}));
    fetch(mac, GetParam());
    ASSERT_EQ(zoneOfList(mac, "away"), Rows{kDefaultZoneName});
    moved.receive();
    quiesce();
    expectTheListIn("away", kDefaultZone, "Moved");
}

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

// When the mac handles a fetch answered while the item was in 'home'.
enum class LateFetch {
    // After the move's deletion of the item's life in the default zone was confirmed, and
    // after the item's own deletion in 'away' was too.
    afterTheItemsDeletion,
    // After the move's deletion was confirmed, the item still in 'away'.
    whileTheItemIsAway,
};

struct MovedThenDeleted {
    const char* name;
    LateFetch handled;
};

void PrintTo(const MovedThenDeleted& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AnItemMovedThenDeletedUnderALateFetch
    : public AnItemOfTwoZones,
      public ::testing::WithParamInterface<MovedThenDeleted> {};

INSTANTIATE_TEST_SUITE_P(
    , AnItemMovedThenDeletedUnderALateFetch,
    ::testing::Values(MovedThenDeleted{"HandledAfterTheDeletion", LateFetch::afterTheItemsDeletion},
                      MovedThenDeleted{"HandledWhileAway", LateFetch::whileTheItemIsAway}),
    [](const ::testing::TestParamInfo<MovedThenDeleted>& info) { return info.param.name; });

// A fetch of the mac is answered while the item is in 'home'; the mac moves the item to
// 'away' and sends, and its deletion of the item's life in the default zone is confirmed;
// then it deletes the item and sends. The answer, handled late, holds a copy of the life the
// move ended: it brings the item back neither to 'home' nor anywhere else.
TEST_P(AnItemMovedThenDeletedUnderALateFetch, StaysDeleted) {
    auto answered = synctest::answeredFetch(mac);
    move(mac, "away");
    mac.send();
    ASSERT_EQ(serverRecords(mac),
              (Rows{"away|away:lists", "away|i:items", kDefaultZoneName + "|home:lists"}));
    if (GetParam().handled == LateFetch::whileTheItemIsAway) {
        mac.deliver(std::move(answered));
        ASSERT_EQ(mac.texts(R"(SELECT "listID" FROM "items")"), Rows{"away"});
    }
    mac.write(R"(DELETE FROM "items" WHERE "id" = 'i')");
    mac.send();
    ASSERT_EQ(serverRecords(mac), (Rows{"away|away:lists", kDefaultZoneName + "|home:lists"}));
    if (GetParam().handled == LateFetch::afterTheItemsDeletion) mac.deliver(std::move(answered));
    ASSERT_EQ(mac.texts(R"(SELECT "id" FROM "items")"), Rows{});
    quiesce();
    expectSettledWith({"lists|'away'|'Away'", "lists|'home'|'Home'"},
                      {"away|away:lists", kDefaultZoneName + "|home:lists"});
}

struct MoveBackUnsent {
    const char* name;
    // How the mac fetches, before it sends anything of its move back.
    Fetch fetch;
    Relaunch relaunch = Relaunch::never;
};

void PrintTo(const MoveBackUnsent& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AListMovedBackOverAStayElsewhere : public AListOfTwoZones,
                                         public ::testing::WithParamInterface<MoveBackUnsent> {};

INSTANTIATE_TEST_SUITE_P(
    , AListMovedBackOverAStayElsewhere,
    ::testing::Values(MoveBackUnsent{"OtherZoneFirst", Fetch::otherZoneFirst},
                      MoveBackUnsent{"OtherZoneFirstRelaunched", Fetch::otherZoneFirst,
                                     Relaunch::beforeTheFetch},
                      MoveBackUnsent{"DefaultZoneFirst", Fetch::defaultZoneFirst},
                      MoveBackUnsent{"AtOnce", Fetch::together}),
    [](const ::testing::TestParamInfo<MoveBackUnsent>& info) { return info.param.name; });

// The phone's rename of 'away', refused once the mac's move of the list to the default zone
// went through, is made anew in the list's own zone. The mac moves the list back there without
// sending and merges that record: its row holds a copy of the phone's life there. The phone
// follows the mac's move, then keeps the list in the default zone over its own older record
// (the merge's stay): it saves there and deletes the list's record in 'away'. The mac hears of
// that deletion before it sends anything: its row goes with the life it held, but the phone's
// record in the default zone is then the list's last one, and the mac's move back must not
// delete it. The list lives on in one zone on both devices, with the mac's title, the last
// write.
TEST_P(AListMovedBackOverAStayElsewhere, KeepsTheList) {
    phone.write(R"(UPDATE "lists" SET "title" = 'Food' WHERE "id" = 'away')");
    writeList(mac, "away", kDefaultZone, "Moved");
    // Each move's or stay's sends are done before the other device goes on, its deletion of
    // the zone left with them.
    mac.send();
    mac.send();
    phone.send();
    phone.send();
    ASSERT_EQ(serverRecords(mac),
              (Rows{"away|away:lists", kDefaultZoneName + "|away:lists",
                    kDefaultZoneName + "|home:lists", kDefaultZoneName + "|i:items"}));
    writeList(mac, "away", kAwayZone, "Back");
    mac.fetchZone(kAwayZone);
    phone.fetchZone(kDefaultZone);
    phone.fetchZone(kAwayZone);
    phone.send();
    phone.send();
    ASSERT_EQ(serverRecords(mac),
              (Rows{kDefaultZoneName + "|away:lists", kDefaultZoneName + "|home:lists",
                    kDefaultZoneName + "|i:items"}));
    if (GetParam().relaunch == Relaunch::beforeTheFetch) restartMac();
    fetch(mac, GetParam().fetch);
    quiesce();
    // Each device chose a zone for the list last: either is sound, as long as both agree.
    const Rows zone = zoneOfList(mac, "away");
    ASSERT_EQ(zone.size(), 1u) << "the list is gone";
    expectTheListIn("away", zone.front() == kAwayZone.zoneName() ? kAwayZone : kDefaultZone,
                    "Back");
}

struct MoveBackSent {
    const char* name;
    // How each device fetches the news of the other's send: the phone the record made anew in
    // 'away', the mac the phone's deletion of it.
    Fetch fetch;
    // The mac's process ends and launches again just before it sends.
    bool relaunchBeforeTheSend = false;
};

void PrintTo(const MoveBackSent& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AListMovedBackOntoARecordMadeAnew : public AListOfTwoZones,
                                          public ::testing::WithParamInterface<MoveBackSent> {};

INSTANTIATE_TEST_SUITE_P(
    , AListMovedBackOntoARecordMadeAnew,
    ::testing::Values(MoveBackSent{"AtOnce", Fetch::together},
                      MoveBackSent{"AtOnceRelaunched", Fetch::together, true},
                      MoveBackSent{"DefaultZoneFirst", Fetch::defaultZoneFirst},
                      MoveBackSent{"DefaultZoneFirstRelaunched", Fetch::defaultZoneFirst, true},
                      MoveBackSent{"OtherZoneFirst", Fetch::otherZoneFirst},
                      MoveBackSent{"OtherZoneFirstRelaunched", Fetch::otherZoneFirst, true}),
    [](const ::testing::TestParamInfo<MoveBackSent>& info) { return info.param.name; });

// The mac moves 'away' to the default zone, sends and fetches, then moves it back unsent, while
// a third device that never heard of the move makes the list anew in 'away' from a record of
// its first days. The mac merges that record: its save of the move back carries the record's
// change tag. The phone, which followed the move, keeps the list in the default zone over that
// older record (the merge's stay) and deletes it there before the mac sends. The server refuses
// the mac's save for the record it lost; the deletion of the life the move back left in the
// default zone must not go in the same request, or the server would hold the list in neither
// zone and each device would take the fetched deletion of its own. The mac's later title wins,
// in one zone.
TEST_P(AListMovedBackOntoARecordMadeAnew, KeepsTheList) {
    const MoveBackSent scenario = GetParam();
    const auto firstDays =
        mac.cloudEngine()->mockDatabase()->record(ck::RecordID("away:lists", kAwayZone))->copy();
    writeList(mac, "away", kDefaultZone, "Moved");
    mac.send();
    mac.fetch();
    phone.fetch();
    ASSERT_EQ(zoneOfList(phone, "away"), Rows{kDefaultZoneName});
    writeList(mac, "away", kAwayZone, "Back");
    // The third device saves the list as its first days held it, where it lived then.
    const auto anew = ck::Record::make(firstDays->recordType(), firstDays->recordID());
    for (const auto& [key, value] : firstDays->encryptedValues())
        anew->setEncryptedValue(key, value);
    mac.cloudEngine()->mockDatabase()->modifyRecords(
        {anew}, {}, ck::RecordSavePolicy::ifServerRecordUnchanged, false);
    mac.fetch();
    fetch(phone, scenario.fetch);
    phone.send();
    ASSERT_EQ(serverRecords(mac),
              (Rows{kDefaultZoneName + "|away:lists", kDefaultZoneName + "|home:lists",
                    kDefaultZoneName + "|i:items"}));
    if (scenario.relaunchBeforeTheSend) restartMac();
    mac.send();
    fetch(mac, scenario.fetch);
    quiesce();
    // Either zone is sound, as long as both devices agree: the mac follows the phone's stay
    // when the deletion takes its row before it hears of the record left in the default zone,
    // and stays over that record when its fetch hands the record over with the deletion (after
    // the relaunch, from the fetch marks its state saved).
    const Rows zone = zoneOfList(mac, "away");
    ASSERT_EQ(zone.size(), 1u) << "the list is gone";
    expectTheListIn("away", zone.front() == kAwayZone.zoneName() ? kAwayZone : kDefaultZone,
                    "Back");
}

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

// What the phone does after it moved the item to 'away' as the mac did.
enum class Then {
    // It deletes the item and sends.
    deletes,
    // It moves the item back to 'home' and sends; the mac fetches the default zone between
    // the phone's two sends.
    movesBack,
    // The same, and then it moves the item to 'away' again and sends; the mac fetches the
    // other zone between the phone's last two sends.
    movesBackAndAgain,
};

struct MovedAlike {
    const char* name;
    Then then;
    // How the mac hears of the item's deletion.
    Fetch fetch = Fetch::together;
};

void PrintTo(const MovedAlike& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AnItemMovedAlikeElsewhere : public AnItemOfTwoZones,
                                  public ::testing::WithParamInterface<MovedAlike> {};

INSTANTIATE_TEST_SUITE_P(
    , AnItemMovedAlikeElsewhere,
    ::testing::Values(MovedAlike{"DeletedDefaultZoneFirst", Then::deletes, Fetch::defaultZoneFirst},
                      MovedAlike{"DeletedOtherZoneFirst", Then::deletes, Fetch::otherZoneFirst},
                      MovedAlike{"DeletedBothZonesAtOnce", Then::deletes, Fetch::together},
                      MovedAlike{"MovedBack", Then::movesBack},
                      MovedAlike{"MovedBackAndAgain", Then::movesBackAndAgain}),
    [](const ::testing::TestParamInfo<MovedAlike>& info) { return info.param.name; });

// The mac moves the item to 'away' and renames it, and does not send; the phone, not having
// heard of it, moves the item there too and sends. The mac's row in 'away' never reached the
// server there. When the phone then deletes the item, the server ends both of its lives, the
// one the mac left in the default zone and the one the phone made in the other zone: the
// item is gone, and the mac's unsent save does not make it anew. When the phone's deletion of
// a life was its move back (or away again), the item lives on, with the mac's rename.
TEST_P(AnItemMovedAlikeElsewhere, EndsAsThePhoneLeftIt) {
    const MovedAlike scenario = GetParam();
    move(mac, "away");
    mac.write(R"(UPDATE "items" SET "title" = 'oat milk' WHERE "id" = 'i')");
    move(phone, "away");
    phone.send();
    switch (scenario.then) {
        case Then::deletes:
            phone.write(R"(DELETE FROM "items" WHERE "id" = 'i')");
            phone.send();
            ASSERT_EQ(serverRecords(mac),
                      (Rows{"away|away:lists", kDefaultZoneName + "|home:lists"}));
            fetch(mac, scenario.fetch);
            quiesce();
            expectSettledWith({"lists|'away'|'Away'", "lists|'home'|'Home'"},
                              {"away|away:lists", kDefaultZoneName + "|home:lists"});
            return;
        case Then::movesBack:
            mac.fetchZone(kDefaultZone);
            move(phone, "home");
            phone.send();
            mac.fetchZone(kAwayZone);
            quiesce();
            expectTheItemIn("home", "oat milk");
            return;
        case Then::movesBackAndAgain:
            move(phone, "home");
            phone.send();
            mac.fetchZone(kAwayZone);
            move(phone, "away");
            phone.send();
            mac.fetchZone(kDefaultZone);
            quiesce();
            expectTheItemIn("away", "oat milk");
            return;
    }
}

// When the mac handles a fetch answered before the phone moved the list 'shop'.
enum class LateAnswer {
    // Before the phone fetches the mac's record of the mark in the other zone.
    beforeThePhoneFollows,
    // After the phone has followed that record there.
    afterThePhoneFollows,
};

struct MarkLeftInNoList {
    const char* name;
    // How the mac hears of the phone's move of 'shop'.
    Fetch fetch;
    LateAnswer late;
};

void PrintTo(const MarkLeftInNoList& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AMarkLeftInNoListByAListMovedElsewhere
    : public AListOfTwoZones,
      public ::testing::WithParamInterface<MarkLeftInNoList> {};

INSTANTIATE_TEST_SUITE_P(
    , AMarkLeftInNoListByAListMovedElsewhere,
    ::testing::Values(MarkLeftInNoList{"OtherZoneFirst", Fetch::otherZoneFirst,
                                       LateAnswer::afterThePhoneFollows},
                      MarkLeftInNoList{"AtOnce", Fetch::together, LateAnswer::afterThePhoneFollows},
                      MarkLeftInNoList{"OtherZoneFirstBeforeThePhoneFollows", Fetch::otherZoneFirst,
                                       LateAnswer::beforeThePhoneFollows},
                      MarkLeftInNoList{"AtOnceBeforeThePhoneFollows", Fetch::together,
                                       LateAnswer::beforeThePhoneFollows}),
    [](const ::testing::TestParamInfo<MarkLeftInNoList>& info) { return info.param.name; });

// Both devices hold the mark 'm', in no list, and then the list 'shop', in the default zone; a
// fetch of the mac answered between the two is handled late. The phone moves 'shop' to the
// other zone and sends; the mac, not having heard of it, puts the mark in 'shop' and sends, the
// answer held back. The mac's fetch takes 'shop' to the other zone and the mark with it: the
// mark's life in the default zone, which the phone's move never held, is the mac's to delete.
// The mac then deletes 'shop', which leaves the mark in no list where it lives now, and sends:
// the server keeps the mark in both zones. The phone follows the mac's record, before or after
// the late result brings the mac the record of the default zone, older than the mac's last
// write of the mark: the mark stays where the mac wrote it, and the server keeps one record of
// it, there.
TEST_P(AMarkLeftInNoListByAListMovedElsewhere, KeepsOneRecordOfTheMark) {
    const MarkLeftInNoList scenario = GetParam();
    mac.write(R"(INSERT INTO "marks" VALUES ('m', NULL, 'pin'))");
    quiesce();
    auto answered = synctest::answeredFetch(mac);
    mac.write(R"(INSERT INTO "lists" VALUES ('shop', 'Shop'))");
    quiesce();
    writeList(phone, "shop", kAwayZone, "Moved");
    phone.send();
    mac.write(R"(UPDATE "marks" SET "listID" = 'shop' WHERE "id" = 'm')");
    const auto putInShop = synctest::sendHoldingTheResult(mac);
    fetch(mac, scenario.fetch);
    ASSERT_EQ(zoneOfList(mac, "shop"), Rows{kAwayZone.zoneName()});
    mac.write(R"(DELETE FROM "lists" WHERE "id" = 'shop')");
    mac.send();
    mac.fetch();
    ASSERT_EQ(serverRecords(mac),
              (Rows{"away|away:lists", "away|m:marks", kDefaultZoneName + "|home:lists",
                    kDefaultZoneName + "|i:items", kDefaultZoneName + "|m:marks"}));
    if (scenario.late == LateAnswer::afterThePhoneFollows) phone.fetch();
    mac.deliver(std::move(answered));
    putInShop.receive();
    quiesce();
    expectSettledWith({"items|'i'|'home'|'milk'", "lists|'away'|'Away'", "lists|'home'|'Home'",
                       "marks|'m'|NULL|'pin'"},
                      {"away|away:lists", "away|m:marks", kDefaultZoneName + "|home:lists",
                       kDefaultZoneName + "|i:items"});
}

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

// What the mac does once it has kept the item in 'shop' over the phone's move.
enum class AfterTheStay {
    // It sends: the deletion of the item's record in 'away' goes out, and the save of the
    // item in 'shop'.
    sends,
    // Its user deletes the item, then it sends.
    deletesTheItem,
};

struct FollowedThenKept {
    const char* name;
    AfterTheStay after;
};

void PrintTo(const FollowedThenKept& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AnItemFollowedBackOverItsOwnMove : public AnItemOfTwoZones,
                                         public ::testing::WithParamInterface<FollowedThenKept> {};

INSTANTIATE_TEST_SUITE_P(
    , AnItemFollowedBackOverItsOwnMove,
    ::testing::Values(FollowedThenKept{"TheMacSends", AfterTheStay::sends},
                      FollowedThenKept{"TheMacDeletesTheItem", AfterTheStay::deletesTheItem}),
    [](const ::testing::TestParamInfo<FollowedThenKept>& info) { return info.param.name; });

// The phone moves the item to 'away' and sends, and hears nothing back yet. The mac, not
// having heard of it, moves the item to 'shop', in the default zone, later: its save finds
// no record there and makes one anew. The mac then fetches the phone's move and keeps the item
// in 'shop', its move being the later write, which leaves the record in 'away' to delete. The
// phone fetches zone by zone, the default zone first: it follows the mac's record to 'shop',
// then merges its own older record of 'away' onto the row, which stays. The mac's deletion of
// the record in 'away' agrees with the phone: the phone keeps the item when it hears of it
// (here the mac's save after its stay would bring the item back later; nothing need follow
// that deletion), and the item stays in 'shop' on both. A deletion of the item by the mac's
// user takes it on both.
TEST_P(AnItemFollowedBackOverItsOwnMove, EndsWhereTheMacKeptIt) {
    const FollowedThenKept scenario = GetParam();
    mac.write(R"(INSERT INTO "lists" VALUES ('shop', 'Shop'))");
    quiesce();
    move(phone, "away");
    phone.send();
    move(mac, "shop");
    mac.send();
    mac.send();
    ASSERT_EQ(serverRecords(mac),
              (Rows{"away|away:lists", "away|i:items", kDefaultZoneName + "|home:lists",
                    kDefaultZoneName + "|i:items", kDefaultZoneName + "|shop:lists"}));
    mac.fetch();
    ASSERT_EQ(mac.texts(R"(SELECT "listID" FROM "items")"), Rows{"shop"});
    fetch(phone, Fetch::defaultZoneFirst);
    ASSERT_EQ(phone.texts(R"(SELECT "listID" FROM "items")"), Rows{"shop"});
    Rows rows = {"lists|'away'|'Away'", "lists|'home'|'Home'", "lists|'shop'|'Shop'"};
    Rows records = {"away|away:lists", kDefaultZoneName + "|home:lists",
                    kDefaultZoneName + "|shop:lists"};
    if (scenario.after == AfterTheStay::deletesTheItem) {
        mac.write(R"(DELETE FROM "items" WHERE "id" = 'i')");
    } else {
        rows.push_back("items|'i'|'shop'|'milk'");
        records.push_back(kDefaultZoneName + "|i:items");
    }
    mac.send();
    phone.fetchZone(kAwayZone);
    // The deletion of the record in 'away' speaks of a life the phone's row left for the one
    // the mac's record holds in the default zone.
    if (scenario.after == AfterTheStay::sends) {
        ASSERT_EQ(phone.texts(R"(SELECT "listID" FROM "items")"), Rows{"shop"});
    }
    quiesce();
    std::sort(rows.begin(), rows.end());
    std::sort(records.begin(), records.end());
    expectSettledWith(rows, records);
}

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

// When the mac moves the list 'shop' to the other zone.
enum class ShopMoved { beforeTheRefusedSend, afterTheRefusedSend };

// Which of the mac's two held answers reaches it first.
enum class HeldAnswers { savedThenRefused, refusedThenSaved };

struct RefusedIntoAMovedList {
    const char* name;
    ShopMoved shopMoved;
    HeldAnswers order;
};

void PrintTo(const RefusedIntoAMovedList& scenario, std::ostream* out) {
    *out << scenario.name;
}

// Both devices hold, besides the two lists and the item 'i', the list 'shop' of the default
// zone.
class ASaveRefusedForWantOfATagIntoAListMovedElsewhere
    : public AnItemOfTwoZones,
      public ::testing::WithParamInterface<RefusedIntoAMovedList> {
protected:
    ASaveRefusedForWantOfATagIntoAListMovedElsewhere() {
        mac.write(R"(INSERT INTO "lists" VALUES ('shop', 'Shop'))");
        quiesce();
    }
};

INSTANTIATE_TEST_SUITE_P(
    , ASaveRefusedForWantOfATagIntoAListMovedElsewhere,
    ::testing::Values(
        RefusedIntoAMovedList{"MovedAfterTheSendSavedThenRefused", ShopMoved::afterTheRefusedSend,
                              HeldAnswers::savedThenRefused},
        RefusedIntoAMovedList{"MovedAfterTheSendRefusedThenSaved", ShopMoved::afterTheRefusedSend,
                              HeldAnswers::refusedThenSaved},
        RefusedIntoAMovedList{"MovedBeforeTheSendSavedThenRefused", ShopMoved::beforeTheRefusedSend,
                              HeldAnswers::savedThenRefused}),
    [](const ::testing::TestParamInfo<RefusedIntoAMovedList>& info) { return info.param.name; });

// The mac adds the item 'j' to 'home' and sends, the answer held. The phone fetches it, moves
// it to 'shop' and sends. The mac renames the item and sends before its first answer comes:
// the save goes without a change tag while the server keeps the record already, and the server
// refuses it with its copy, that answer held too. The mac moves 'shop' to the other zone,
// before or after that send. When the refusal comes, the merge of the server's copy takes the
// phone's later move, and the item goes where 'shop' lives here, leaving the refused record's zone:
// nothing failed, and the rename goes out where the item lives.
TEST_P(ASaveRefusedForWantOfATagIntoAListMovedElsewhere, KeepsTheRenameWhereTheItemLives) {
    const RefusedIntoAMovedList scenario = GetParam();
    mac.write(R"(INSERT INTO "items" VALUES ('j', 'home', 'bread'))");
    auto added = synctest::sendHoldingTheResult(mac);
    phone.fetch();
    phone.write(R"(UPDATE "items" SET "listID" = 'shop' WHERE "id" = 'j')");
    phone.send();
    mac.write(R"(UPDATE "items" SET "title" = 'rye bread' WHERE "id" = 'j')");
    if (scenario.shopMoved == ShopMoved::beforeTheRefusedSend)
        writeList(mac, "shop", kAwayZone, "Shop");
    auto renamed = synctest::sendHoldingTheResult(mac);
    const auto stored =
        mac.cloudEngine()->mockDatabase()->record(ck::RecordID("j:items", kDefaultZone));
    ASSERT_EQ(*stored->encryptedValue("title")->asString(), "bread") << "the rename was saved";
    if (scenario.shopMoved == ShopMoved::afterTheRefusedSend)
        writeList(mac, "shop", kAwayZone, "Shop");
    if (scenario.order == HeldAnswers::savedThenRefused) {
        added.receive();
        renamed.receive();
    } else {
        renamed.receive();
        added.receive();
    }
    quiesce();
    expectSettledWith({"items|'i'|'home'|'milk'", "items|'j'|'shop'|'rye bread'",
                       "lists|'away'|'Away'", "lists|'home'|'Home'", "lists|'shop'|'Shop'"},
                      {"away|away:lists", "away|j:items", "away|shop:lists",
                       kDefaultZoneName + "|home:lists", kDefaultZoneName + "|i:items"});
}

// A zone of this user's database the server has not been asked to make yet.
const ck::RecordZoneID kNewZone("new");

struct RenameUnderAMoveIntoANewZone {
    const char* name;
    // Which device moves the list; the other renames it.
    bool macMoves;
    // The mac's process ends and launches again: the renamer's after it heard of the move, the
    // mover's between its two sends.
    bool macRelaunches;
};

void PrintTo(const RenameUnderAMoveIntoANewZone& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AListRenamedWhileMovedIntoANewZone
    : public AListOfTwoZones,
      public ::testing::WithParamInterface<RenameUnderAMoveIntoANewZone> {};

INSTANTIATE_TEST_SUITE_P(
    , AListRenamedWhileMovedIntoANewZone,
    ::testing::Values(RenameUnderAMoveIntoANewZone{"RenamerRunsOn", false, false},
                      RenameUnderAMoveIntoANewZone{"RenamerRelaunched", false, true},
                      RenameUnderAMoveIntoANewZone{"MoverRelaunched", true, true}),
    [](const ::testing::TestParamInfo<RenameUnderAMoveIntoANewZone>& info) {
        return info.param.name;
    });

// One device moves 'home' with its item to a zone the server does not hold yet and does not
// send yet; the other, not having heard of it, renames the list and sends, the later write,
// which the server keeps. Then the mover sends, and sends again. Sent whole at once, the move's
// save would be refused for want of the zone while its deletion of the default zone went
// through, taking the rename along: the renamer would hear of a deletion with no record
// elsewhere, keep the rename only in memory, and lose it to a relaunch before the moved record
// came. The move waits for its zone instead and goes whole once the zone is made: the renamer
// hears of the deletion and the moved record together, and the rename stays.
TEST_P(AListRenamedWhileMovedIntoANewZone, KeepsTheRename) {
    const RenameUnderAMoveIntoANewZone scenario = GetParam();
    const synctest::Device& mover = scenario.macMoves ? mac : phone;
    const synctest::Device& renamer = scenario.macMoves ? phone : mac;
    writeList(mover, "home", kNewZone, "Moved");
    renamer.write(R"(UPDATE "lists" SET "title" = 'Renamed' WHERE "id" = 'home')");
    renamer.send();
    mover.send();
    if (scenario.macMoves && scenario.macRelaunches) restartMac();
    renamer.fetch();
    if (!scenario.macMoves && scenario.macRelaunches) restartMac();
    mover.send();
    quiesce();
    // The mover moved the list last, the renamer renamed it last: either zone is sound, as long
    // as both devices agree and the server keeps the list there alone.
    const Rows zone = zoneOfList(mac, "home");
    ASSERT_EQ(zone.size(), 1u) << "the list is gone";
    EXPECT_EQ(zoneOfList(phone, "home"), zone);
    Rows records = {"away|away:lists", zone.front() + "|home:lists", zone.front() + "|i:items"};
    std::sort(records.begin(), records.end());
    expectSettledWith({"items|'i'|'home'|'milk'", "lists|'away'|'Away'", "lists|'home'|'Renamed'"},
                      records);
}

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

// Whether the mac's process ends between its fetch and its send.
enum class AfterTheFetch { sends, relaunchesThenSends };

struct UndoneOverAnOlderRecord {
    const char* name;
    AfterTheFetch after;
};

void PrintTo(const UndoneOverAnOlderRecord& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AListMovedBackOverAnOlderRecordOfItsZone
    : public AnItemOfTwoZones,
      public ::testing::WithParamInterface<UndoneOverAnOlderRecord> {
protected:
    // The title the server keeps in the record of 'away' in its own zone; none without one.
    std::string serverTitleOfAway() const {
        return mac.cloudEngine()->mockDatabase()->withState(
            [](const tessmoor::MockCloudDatabase::State& state) {
                const auto* zone = state.storage.find(kAwayZone);
                const auto* stored =
                    zone ? zone->records.find(ck::RecordID("away:lists", kAwayZone)) : nullptr;
                const ck::RecordValue* value =
                    stored ? stored->record->encryptedValue("title") : nullptr;
                const std::string* title = value ? value->asString() : nullptr;
                return title ? *title : std::string();
            });
    }
};

INSTANTIATE_TEST_SUITE_P(
    , AListMovedBackOverAnOlderRecordOfItsZone,
    ::testing::Values(UndoneOverAnOlderRecord{"TheMacSends", AfterTheFetch::sends},
                      UndoneOverAnOlderRecord{"TheMacRelaunchesThenSends",
                                              AfterTheFetch::relaunchesThenSends}),
    [](const ::testing::TestParamInfo<UndoneOverAnOlderRecord>& info) { return info.param.name; });

// The phone puts an item in 'away' and sends. The mac, not having heard of it, renames 'away'
// as it moves it to the default zone and sends, then moves it back (an undo) with the same
// title, and fetches zone by zone, the default zone first: after its own record there, the
// record of 'away' in its own zone, older than the rename, comes with the phone's item. The
// mac's row holds the rename, which that record lacks: the mac keeps it as its own edit, to
// send, and does not take it for what the server holds there. Its next send, even after a
// relaunch that lost the waiting save, brings the rename to the record of 'away' in its zone.
TEST_P(AListMovedBackOverAnOlderRecordOfItsZone, SendsTheRenameWhereTheListLives) {
    phone.write(R"(INSERT INTO "items" VALUES ('j', 'away', 'bread'))");
    phone.send();
    writeList(mac, "away", kDefaultZone, "Moved");
    mac.send();
    writeList(mac, "away", kAwayZone, "Moved");
    mac.fetchZone(kDefaultZone);
    mac.fetchZone(kAwayZone);
    if (GetParam().after == AfterTheFetch::relaunchesThenSends) restartMac();
    mac.send();
    EXPECT_EQ(serverTitleOfAway(), "Moved");
    quiesce();
    expectSettledWith({"items|'i'|'home'|'milk'", "items|'j'|'away'|'bread'",
                       "lists|'away'|'Moved'", "lists|'home'|'Home'"},
                      {kAwayZone.zoneName() + "|away:lists", kAwayZone.zoneName() + "|j:items",
                       kDefaultZoneName + "|home:lists", kDefaultZoneName + "|i:items"});
}

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

class ANoteLeftInNoListOnBoth : public AnItemOfTwoZones,
                                public ::testing::WithParamInterface<Fetch> {};

INSTANTIATE_TEST_SUITE_P(, ANoteLeftInNoListOnBoth,
                         ::testing::Values(Fetch::together, Fetch::otherZoneFirst,
                                           Fetch::defaultZoneFirst),
                         fetchName);

// The mac moves the note 'n' to 'away' and sends, then moves it back to 'home' unsent. The
// phone, holding it in 'away', deletes 'home' and sends; the mac fetches that, which leaves the
// note in no list in the default zone. The phone deletes 'away', which leaves the note in no
// list in the other zone. The mac sends, the result held back: the note's record goes to the
// default zone and its record in the other zone is deleted. The phone's save of the note there
// then finds no record and makes one anew; the phone fetches the mac's record of the default
// zone first and keeps the note where it wrote it last, deleting the mac's record. When the mac
// hears of that deletion together with the phone's record, the note is one that names no list: it
// follows the later record before the deletion ends the life it left, and is not lost. When it
// hears of the deletion first, the deletion takes the note, and the life it left in the other
// zone, whose deletion the mac sent before the phone's save, is the record the server holds:
// no longer the mac's to delete, it comes back as the note.
TEST_P(ANoteLeftInNoListOnBoth, FollowsThePhonesLaterRecord) {
    mac.write(R"(INSERT INTO "notes" VALUES ('n', 'home', 'memo'))");
    quiesce();
    mac.write(R"(UPDATE "notes" SET "listID" = 'away' WHERE "id" = 'n')");
    mac.send();
    mac.write(R"(UPDATE "notes" SET "listID" = 'home' WHERE "id" = 'n')");
    phone.fetch();
    phone.write(R"(DELETE FROM "lists" WHERE "id" = 'home')");
    phone.send();
    mac.fetch();
    ASSERT_EQ(mac.texts(R"(SELECT ifnull("listID", '-') FROM "notes")"), Rows{"-"});
    phone.write(R"(DELETE FROM "lists" WHERE "id" = 'away')");
    const auto held = synctest::sendHoldingTheResult(mac);
    phone.send();
    fetch(phone, Fetch::defaultZoneFirst);
    phone.send();
    ASSERT_EQ(serverRecords(mac), Rows{"away|n:notes"});
    fetch(mac, GetParam());
    held.receive();
    quiesce();
    expectSettledWith({"notes|'n'|NULL|'memo'"}, {"away|n:notes"});
}

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

// When the mac hears again of the deletion its own move sent.
enum class FetchAgain { handedOverTwice, handedOverTwiceAfterARelaunch };

class AnItemMovedIntoAListMovedBackElsewhere : public AListOfTwoZones,
                                               public ::testing::WithParamInterface<FetchAgain> {};

// The phone moves 'away' to the default zone and sends, then moves it back (an undo) unsent.
// The mac, not having heard of it, moves the item into 'away': the server refuses the item's
// save in the other zone, whose list is gone from there, and deletes its record in the default
// zone. The mac fetches the phone's move and follows it, the item along, into the default
// zone; the phone sends its undo; the mac's save of the item there is refused too, and waits
// for the list again. A save refused for want of its parent never reached the server: when
// the engine hands the mac's fetch over once more, the deletion of the item's earlier life
// in the default zone leaves the row. The item ends in 'away' on both devices, its one record
// in the other zone.
TEST_P(AnItemMovedIntoAListMovedBackElsewhere, KeepsTheItem) {
    writeList(phone, "away", kDefaultZone, "Away");
    phone.send();
    writeList(phone, "away", kAwayZone, "Away");
    move(mac, "away");
    mac.send();
    ASSERT_EQ(serverRecords(mac),
              (Rows{kDefaultZoneName + "|away:lists", kDefaultZoneName + "|home:lists"}));
    const auto answered = synctest::answeredFetch(mac);
    mac.deliver(answered);
    ASSERT_EQ(zoneOfList(mac, "away"), Rows{kDefaultZoneName});
    phone.send();
    mac.send();
    ASSERT_EQ(serverRecords(mac), (Rows{"away|away:lists", kDefaultZoneName + "|home:lists"}));
    if (GetParam() == FetchAgain::handedOverTwiceAfterARelaunch) restartMac();
    mac.deliver(answered);
    EXPECT_EQ(mac.texts(R"(SELECT "listID" FROM "items" WHERE "id" = 'i')"), Rows{"away"});
    quiesce();
    expectTheItemIn("away", "milk");
}

INSTANTIATE_TEST_SUITE_P(, AnItemMovedIntoAListMovedBackElsewhere,
                         ::testing::Values(FetchAgain::handedOverTwice,
                                           FetchAgain::handedOverTwiceAfterARelaunch),
                         [](const ::testing::TestParamInfo<FetchAgain>& info) {
                             return info.param == FetchAgain::handedOverTwice
                                        ? std::string("HandedOverTwice")
                                        : std::string("HandedOverTwiceAfterARelaunch");
                         });

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

// The parameter is how the phone hears of the mac's move back.
class AFollowedListMovedBackOverAnOlderRecord : public AListOfTwoZones,
                                                public ::testing::WithParamInterface<Fetch> {};

INSTANTIATE_TEST_SUITE_P(, AFollowedListMovedBackOverAnOlderRecord,
                         ::testing::Values(Fetch::defaultZoneFirst, Fetch::otherZoneFirst,
                                           Fetch::together),
                         fetchName);

// The mac renames 'away' and sends; the phone, not having heard of it, adds an item to the list
// and sends. The mac moves the list to the default zone and sends: the server saves it there
// but refuses to delete its record in 'away', which the phone's item names. The phone follows
// the moved record. The mac moves the list back to 'away' without sending and hears of its own
// rename there, which its row now holds as its record. The phone moves its item to 'home' and
// then hears of the rename, a version older than the record it followed, which the mac's move
// left behind: the phone keeps the list where it followed it and leaves that record to the
// mac, which came back to it. The mac's save there and its deletion of the default zone's
// record go out together, and the mac then hears of the other zone. The list lives on, with the
// mac's title, the last write, on both devices, however the phone hears of the mac's move back.
TEST_P(AFollowedListMovedBackOverAnOlderRecord, KeepsTheList) {
    writeList(mac, "away", kAwayZone, "Renamed");
    mac.send();
    phone.write(R"(INSERT INTO "items" VALUES ('j', 'away', 'bread'))");
    phone.send();
    writeList(mac, "away", kDefaultZone, "Moved");
    mac.send();
    ASSERT_EQ(serverRecords(mac),
              (Rows{"away|away:lists", "away|j:items", kDefaultZoneName + "|away:lists",
                    kDefaultZoneName + "|home:lists", kDefaultZoneName + "|i:items"}));
    phone.fetchZone(kDefaultZone);
    ASSERT_EQ(zoneOfList(phone, "away"), Rows{kDefaultZoneName});
    writeList(mac, "away", kAwayZone, "Back");
    mac.fetchZone(kAwayZone);
    phone.write(R"(UPDATE "items" SET "listID" = 'home' WHERE "id" = 'j')");
    phone.fetchZone(kAwayZone);
    phone.send();
    phone.send();
    mac.send();
    mac.fetchZone(kAwayZone);
    mac.send();
    fetch(phone, GetParam());
    quiesce();
    const Rows zone = zoneOfList(mac, "away");
    ASSERT_EQ(zone.size(), 1u) << "the list is gone";
    EXPECT_EQ(zoneOfList(phone, "away"), zone);
    Rows records{zone.front() + "|away:lists", kDefaultZoneName + "|j:items",
                 kDefaultZoneName + "|home:lists", kDefaultZoneName + "|i:items"};
    std::sort(records.begin(), records.end());
    expectSettledWith({"items|'i'|'home'|'milk'", "items|'j'|'home'|'bread'", "lists|'away'|'Back'",
                       "lists|'home'|'Home'"},
                      records);
}

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

class AListFollowedThenDeletedUnderALateFetch : public AListOfTwoZones,
                                                public ::testing::WithParamInterface<Fetch> {};

INSTANTIATE_TEST_SUITE_P(, AListFollowedThenDeletedUnderALateFetch,
                         ::testing::Values(Fetch::defaultZoneFirst, Fetch::together,
                                           Fetch::otherZoneFirst),
                         fetchName);

// The server answers a fetch of the phone, the answer on its way. The mac moves 'away' to the
// default zone and sends; the phone fetches that and follows, and its user deletes 'away' and
// sends. The late answer then brings the record of 'away' in its own zone, a life the mac's
// move ended and the phone heard end: it is no list made anew there, and the phone holds it
// no more than the server or the mac do.
TEST_P(AListFollowedThenDeletedUnderALateFetch, LeavesTheListDeleted) {
    const auto answered = synctest::answeredFetch(phone);
    writeList(mac, "away", kDefaultZone, "Moved");
    mac.send();
    fetch(phone, GetParam());
    ASSERT_EQ(zoneOfList(phone, "away"), Rows{kDefaultZoneName});
    phone.write(R"(DELETE FROM "lists" WHERE "id" = 'away')");
    phone.send();
    phone.deliver(answered);
    EXPECT_EQ(phone.texts(R"(SELECT "title" FROM "lists" WHERE "id" = 'away')"), Rows{});
    quiesce();
    expectSettledWith({"items|'i'|'home'|'milk'", "lists|'home'|'Home'"},
                      {kDefaultZoneName + "|home:lists", kDefaultZoneName + "|i:items"});
}

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

struct FollowedThenMovedBack {
    const char* name;
    Fetch fetch;
    Relaunch relaunch;
    // The mac's user renames the item, unsent, before the fetch.
    bool renamedFirst = false;
};

void PrintTo(const FollowedThenMovedBack& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AnItemFollowedElsewhereThenMovedBack
    : public AnItemOfTwoZones,
      public ::testing::WithParamInterface<FollowedThenMovedBack> {};

INSTANTIATE_TEST_SUITE_P(
    , AnItemFollowedElsewhereThenMovedBack,
    ::testing::Values(
        FollowedThenMovedBack{"AtOnce", Fetch::together, Relaunch::never},
        FollowedThenMovedBack{"AtOnceRelaunched", Fetch::together, Relaunch::beforeTheFetch},
        FollowedThenMovedBack{"DefaultZoneFirst", Fetch::defaultZoneFirst, Relaunch::never},
        FollowedThenMovedBack{"OtherZoneFirst", Fetch::otherZoneFirst, Relaunch::never},
        FollowedThenMovedBack{"OtherZoneFirstRelaunched", Fetch::otherZoneFirst,
                              Relaunch::beforeTheFetch},
        FollowedThenMovedBack{"AtOnceRenamed", Fetch::together, Relaunch::never, true},
        FollowedThenMovedBack{"AtOnceRenamedRelaunched", Fetch::together, Relaunch::beforeTheFetch,
                              true}),
    [](const ::testing::TestParamInfo<FollowedThenMovedBack>& info) { return info.param.name; });

// The mac puts the item 'j' in 'home', sends and fetches; the phone, not having heard of it,
// puts an item of that key in 'away' and sends. The mac follows the phone's later record to
// the other zone, and the life it leaves in the default zone waits for its row. The phone keeps
// the item where it wrote it, deleting the mac's record, then moves it back to 'home' and
// sends: its record is in the default zone again, written after the one the mac followed, and
// the other zone's is deleted. However the mac hears of both, even after a relaunch, the item
// ends in 'home' with the phone's record: handed over at once, the record is merged before the
// deletion ends the life the row followed. Taken first, the deletion would drop the row and
// send the deletion of the life it left, which would delete the phone's record there, or the
// row would come back from the record without the mac's unsent rename.
TEST_P(AnItemFollowedElsewhereThenMovedBack, KeepsTheMoveBack) {
    const FollowedThenMovedBack scenario = GetParam();
    mac.write(R"(INSERT INTO "items" VALUES ('j', 'home', 'Mac'))");
    mac.send();
    mac.fetch();
    phone.write(R"(INSERT INTO "items" VALUES ('j', 'away', 'Phone'))");
    phone.send();
    mac.fetch();
    ASSERT_EQ(mac.texts(R"(SELECT "listID" FROM "items" WHERE "id" = 'j')"), Rows{"away"});
    phone.fetch();
    // The phone's save of its own record there goes first, the deletion of the mac's record
    // with the batch after its answer.
    phone.send();
    phone.send();
    ASSERT_EQ(serverRecords(mac),
              (Rows{"away|away:lists", "away|j:items", kDefaultZoneName + "|home:lists",
                    kDefaultZoneName + "|i:items"}));
    phone.write(R"(UPDATE "items" SET "listID" = 'home' WHERE "id" = 'j')");
    phone.send();
    if (scenario.renamedFirst) mac.write(R"(UPDATE "items" SET "title" = 'Oat' WHERE "id" = 'j')");
    if (scenario.relaunch == Relaunch::beforeTheFetch) restartMac();
    fetch(mac, scenario.fetch);
    quiesce();
    const std::string item =
        scenario.renamedFirst ? "items|'j'|'home'|'Oat'" : "items|'j'|'home'|'Phone'";
    expectSettledWith(
        {"items|'i'|'home'|'milk'", item, "lists|'away'|'Away'", "lists|'home'|'Home'"},
        {"away|away:lists", kDefaultZoneName + "|home:lists", kDefaultZoneName + "|i:items",
         kDefaultZoneName + "|j:items"});
}

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

// What the phone does between its fetch of the default zone and the late answer.
enum class BeforeTheLateAnswer { nothing, sends };

class AListMovedBackUnderALateRecordOfItsMove
    : public AListOfTwoZones,
      public ::testing::WithParamInterface<BeforeTheLateAnswer> {};

INSTANTIATE_TEST_SUITE_P(, AListMovedBackUnderALateRecordOfItsMove,
                         ::testing::Values(BeforeTheLateAnswer::nothing,
                                           BeforeTheLateAnswer::sends),
                         [](const ::testing::TestParamInfo<BeforeTheLateAnswer>& info) {
                             return info.param == BeforeTheLateAnswer::nothing
                                        ? std::string("NothingBetween")
                                        : std::string("PhoneSendsBetween");
                         });

// The mac moves 'home', with its item, to the other zone and sends; the server answers a fetch
// of the phone's of that zone, the answer on its way. The mac moves 'home' back (an undo: no
// column changes) and sends, and the phone hears of the default zone. The late answer then
// brings the record of the move, dated alike, column by column, as the record of the undo the
// phone holds, but saved before it. It is a life the undo left: the phone keeps 'home' in the
// default zone. Taken to the other zone, the phone would wait to delete the undo's record until
// its row went, and hearing of the mac's deletion of the move's record, it would drop the list
// and its item and delete them everywhere.
TEST_P(AListMovedBackUnderALateRecordOfItsMove, KeepsTheListWhereTheUndoLeftIt) {
    writeList(mac, "home", kAwayZone, "Home");
    mac.send();
    ASSERT_EQ(serverRecords(mac), (Rows{"away|away:lists", "away|home:lists", "away|i:items"}));
    auto late = phone.cloudEngine()
                    ->mockDatabase()
                    ->fetchChanges(ck::FetchChangesOptions::Scope::forZoneIDs({kAwayZone}), {})
                    .changes;
    writeList(mac, "home", kDefaultZone, "Home");
    mac.send();
    phone.fetchZone(kDefaultZone);
    if (GetParam() == BeforeTheLateAnswer::sends) phone.send();
    phone.deliver(std::move(late));
    EXPECT_EQ(zoneOfList(phone, "home"), Rows{kDefaultZoneName});
    quiesce();
    expectSettledWith(
        {"items|'i'|'home'|'milk'", "lists|'away'|'Away'", "lists|'home'|'Home'"},
        {"away|away:lists", kDefaultZoneName + "|home:lists", kDefaultZoneName + "|i:items"});
}

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

// What the mac does about the list it deleted, around the late answer.
enum class AroundTheLateAnswer { sendsAfter, sendsBefore, relaunchesAfter };

class ANoteFetchedIntoAListDeletedHere : public AnItemOfTwoZones,
                                         public ::testing::WithParamInterface<AroundTheLateAnswer> {
};

INSTANTIATE_TEST_SUITE_P(, ANoteFetchedIntoAListDeletedHere,
                         ::testing::Values(AroundTheLateAnswer::sendsAfter,
                                           AroundTheLateAnswer::sendsBefore,
                                           AroundTheLateAnswer::relaunchesAfter),
                         [](const ::testing::TestParamInfo<AroundTheLateAnswer>& info) {
                             switch (info.param) {
                                 case AroundTheLateAnswer::sendsAfter:
                                     return std::string("SendsAfterTheLateAnswer");
                                 case AroundTheLateAnswer::sendsBefore:
                                     return std::string("SendsBeforeTheLateAnswer");
                                 case AroundTheLateAnswer::relaunchesAfter:
                                     break;
                             }
                             return std::string("RelaunchesAfterTheLateAnswer");
                         });

// The phone adds the note 'n' to 'away' and sends; the server answers a fetch of the mac's, the
// answer on its way. The phone edits the note and sends, and the mac's user, not having heard
// of it, deletes 'away'. The mac fetches the note's later record: its row cannot be written, its
// list gone here, and the record waits for it. The late answer then brings the note's earlier
// record, older than the one the mac holds, and the mac's deletion of 'away' is refused for the
// note: 'away' comes back, and the note with it, as the phone wrote it last. Dropped as old
// with nothing left waiting, the later record would never be asked again: the mac would lack
// the note for good, or, relaunched, take its row for one deleted while it was away, and the
// note and 'away' would go everywhere.
TEST_P(ANoteFetchedIntoAListDeletedHere, ComesBackWithTheList) {
    phone.write(R"(INSERT INTO "notes" VALUES ('n', 'away', 'one'))");
    phone.send();
    const auto answered = synctest::answeredFetch(mac);
    phone.write(R"(UPDATE "notes" SET "title" = 'two' WHERE "id" = 'n')");
    phone.send();
    mac.write(R"(DELETE FROM "lists" WHERE "id" = 'away')");
    mac.fetch();
    ASSERT_EQ(mac.texts(R"(SELECT "id" FROM "notes")"), Rows{});
    if (GetParam() == AroundTheLateAnswer::sendsBefore) mac.send();
    mac.deliver(answered);
    if (GetParam() == AroundTheLateAnswer::relaunchesAfter) restartMac();
    quiesce();
    expectSettledWith({"items|'i'|'home'|'milk'", "lists|'away'|'Away'", "lists|'home'|'Home'",
                       "notes|'n'|'away'|'two'"},
                      {"away|away:lists", "away|n:notes", kDefaultZoneName + "|home:lists",
                       kDefaultZoneName + "|i:items"});
}

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

class AnItemMovedIntoAListMovedAwayUnheard : public AListOfTwoZones,
                                             public ::testing::WithParamInterface<Fetch> {};

INSTANTIATE_TEST_SUITE_P(, AnItemMovedIntoAListMovedAwayUnheard,
                         ::testing::Values(Fetch::together, Fetch::defaultZoneFirst,
                                           Fetch::otherZoneFirst),
                         fetchName);

// The mac moves the item to 'away' and sends: its life in the default zone is deleted, a
// deletion the mac has not fetched yet. The phone hears of it and moves 'home' to the other
// zone. The mac, not having heard of that, moves the item back into 'home': the server refuses
// the item's save in the default zone, whose list is gone from there, and deletes its record
// in the other zone. The mac sends the waiting save again, the answer held back, then fetches:
// the deletion of the item's first life in the default zone comes while the save is out, and
// the save was never taken. Where the deletion takes the item, the refusal brings it back, in
// 'home' where the list lives now, and it is sent there. Where the other zone comes first, the
// item follows 'home' there and leaves behind the default zone's life of its save: the copy of
// that life is the mac's own unanswered save, a write the server never took, and the deletion
// leaves the item.
TEST_P(AnItemMovedIntoAListMovedAwayUnheard, KeepsTheItem) {
    move(mac, "away");
    mac.send();
    phone.fetch();
    writeList(phone, "home", kAwayZone, "Home");
    phone.send();
    move(mac, "home");
    mac.send();
    ASSERT_EQ(serverRecords(mac), (Rows{"away|away:lists", "away|home:lists"}));
    const auto held = synctest::sendHoldingTheResult(mac);
    fetch(mac, GetParam());
    held.receive();
    EXPECT_EQ(mac.texts(R"(SELECT "listID" FROM "items" WHERE "id" = 'i')"), Rows{"home"});
    quiesce();
    expectSettledWith({"items|'i'|'home'|'milk'", "lists|'away'|'Away'", "lists|'home'|'Home'"},
                      {"away|away:lists", "away|home:lists", "away|i:items"});
}

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

struct StayOverAMoveBeforeTheAnswer {
    const char* name;
    // The list moved: 'away', of a zone of its own, or 'home', of the default zone, with its
    // item.
    const char* list;
    // How the mac hears of the phone's move.
    Fetch fetch;
};

void PrintTo(const StayOverAMoveBeforeTheAnswer& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AListKeptOverAMoveBeforeItsSavesAnswer
    : public AListOfTwoZones,
      public ::testing::WithParamInterface<StayOverAMoveBeforeTheAnswer> {};

INSTANTIATE_TEST_SUITE_P(
    , AListKeptOverAMoveBeforeItsSavesAnswer,
    ::testing::Values(StayOverAMoveBeforeTheAnswer{"OwnZoneFirst", "away", Fetch::otherZoneFirst},
                      StayOverAMoveBeforeTheAnswer{"AtOnce", "away", Fetch::together},
                      StayOverAMoveBeforeTheAnswer{"ListWithItsItemOwnZoneFirst", "home",
                                                   Fetch::defaultZoneFirst}),
    [](const ::testing::TestParamInfo<StayOverAMoveBeforeTheAnswer>& info) {
        return info.param.name;
    });

// The phone moves a list to the other zone and sends. The mac, not having heard of it, renames
// the list and sends: the server no longer has the record there, and the save goes again
// without a tag, making the record anew, its answer held back. The mac sets the title it had
// (the latest write) and sends: the server refuses it, holding the mac's own save, and the mac
// merges that record. It then fetches the phone's move, older than its write: the list stays
// where the mac keeps it, over the moved record, whose values with their times become the base
// the mac weighs the list against. The phone fetches the mac's record and follows it. The
// answer of the mac's earlier save arrives only now: it is no news of the title set since,
// which must go out dated as written and win on both devices.
TEST_P(AListKeptOverAMoveBeforeItsSavesAnswer, KeepsTheLastTitle) {
    const StayOverAMoveBeforeTheAnswer scenario = GetParam();
    const std::string id = scenario.list;
    const std::string rename = R"(UPDATE "lists" SET "title" = ')";
    writeList(phone, id, otherZoneOf(id), "Moved");
    phone.send();
    mac.write(rename + "Held' WHERE \"id\" = '" + id + "'");
    mac.send();
    const auto held = synctest::sendHoldingTheResult(mac);
    // The server holds the list in both zones: the mac's save made it anew where it was.
    const Rows records = serverRecords(mac);
    ASSERT_NE(
        std::find(records.begin(), records.end(), homeZoneOf(id).zoneName() + "|" + id + ":lists"),
        records.end());
    ASSERT_NE(
        std::find(records.begin(), records.end(), otherZoneOf(id).zoneName() + "|" + id + ":lists"),
        records.end());
    mac.write(rename + "Last' WHERE \"id\" = '" + id + "'");
    mac.send();
    fetch(mac, scenario.fetch);
    phone.fetch();
    held.receive();
    quiesce();
    expectTheListIn(id, homeZoneOf(id), "Last");
}

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

struct MoveBackUnderAMoveElsewhere {
    const char* name;
    Fetch fetch;
    // Whether the answer to the mac's move back comes before the mac fetches.
    bool answeredFirst = false;
};

void PrintTo(const MoveBackUnderAMoveElsewhere& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AnItemMovedBackWhileMovedElsewhereUnheard
    : public AnItemOfTwoZones,
      public ::testing::WithParamInterface<MoveBackUnderAMoveElsewhere> {};

INSTANTIATE_TEST_SUITE_P(
    , AnItemMovedBackWhileMovedElsewhereUnheard,
    ::testing::Values(MoveBackUnderAMoveElsewhere{"AtOnce", Fetch::together},
                      MoveBackUnderAMoveElsewhere{"DefaultZoneFirst", Fetch::defaultZoneFirst},
                      MoveBackUnderAMoveElsewhere{"OtherZoneFirst", Fetch::otherZoneFirst},
                      MoveBackUnderAMoveElsewhere{"AnsweredFirst", Fetch::together, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The mac moves the item to 'away' and sends, then moves it back to 'home' and sends again,
// the answer held back: the server deletes the item's record in the other zone and takes a new
// one in the default zone. The phone, having heard of neither, moves the item to 'away': its
// save makes the item's record anew in the other zone, after the mac's deletion there, and its
// deletion takes the mac's record in the default zone. The mac fetches while its deletion of
// the other zone's record is still unanswered: the fetched deletion takes the item, and the
// phone's record, of the life whose deletion is out, is no copy of the life the mac deleted:
// the server holds it after that deletion. Every device ends with the item where the phone,
// the last to move it, put it.
TEST_P(AnItemMovedBackWhileMovedElsewhereUnheard, FollowsThePhonesMove) {
    const MoveBackUnderAMoveElsewhere scenario = GetParam();
    move(mac, "away");
    mac.send();
    move(mac, "home");
    const auto held = synctest::sendHoldingTheResult(mac);
    move(phone, "away");
    phone.send();
    ASSERT_EQ(serverRecords(mac),
              (Rows{"away|away:lists", "away|i:items", kDefaultZoneName + "|home:lists"}));
    if (scenario.answeredFirst) held.receive();
    fetch(mac, scenario.fetch);
    if (!scenario.answeredFirst) held.receive();
    quiesce();
    expectTheItemIn("away", "milk");
}

struct SetBackWhileTheSaveIsOut {
    const char* name;
    // The list moved: 'away', of a zone of its own, or 'home', of the default zone, with its
    // item.
    const char* list;
    // Whether the move itself writes the title back, or a write of its own does before it.
    bool setBackByTheMove;
    // Whether the mac fetches, its own save's record among what it brings, before it sends.
    bool fetchesFirst;
};

void PrintTo(const SetBackWhileTheSaveIsOut& scenario, std::ostream* out) {
    *out << scenario.name;
}

class ATitleSetBackThenMovedWhileItsSaveIsOut
    : public AListOfTwoZones,
      public ::testing::WithParamInterface<SetBackWhileTheSaveIsOut> {};

INSTANTIATE_TEST_SUITE_P(
    , ATitleSetBackThenMovedWhileItsSaveIsOut,
    ::testing::Values(SetBackWhileTheSaveIsOut{"SetBackThenMovedFetchesFirst", "home", false, true},
                      SetBackWhileTheSaveIsOut{"SetBackByTheMoveFetchesFirst", "away", true, true},
                      SetBackWhileTheSaveIsOut{"SetBackThenMovedSendsFirst", "home", false, false}),
    [](const ::testing::TestParamInfo<SetBackWhileTheSaveIsOut>& info) { return info.param.name; });

// The mac renames a list and sends: the server takes the save, its answer held back, and the
// phone hears of it. The mac sets the title back to the one it had, the latest write, and moves
// the list to the other zone before the answer comes. The record of the mac's save, fetched
// from the zone the list left, holds the title set aside: the mac keeps the title set back over
// it, and its save in the zone entered carries that title dated as written, so the phone, which
// holds the title set aside, takes it too.
TEST_P(ATitleSetBackThenMovedWhileItsSaveIsOut, KeepsTheTitleSetBack) {
    const SetBackWhileTheSaveIsOut scenario = GetParam();
    const std::string id = scenario.list;
    const std::string title = id == "away" ? "Away" : "Home";
    const std::string setTitle = R"(UPDATE "lists" SET "title" = ')";
    const std::string ofList = "' WHERE \"id\" = '" + id + "'";
    mac.write(setTitle + "Aside" + ofList);
    const auto held = synctest::sendHoldingTheResult(mac);
    phone.fetch();
    ASSERT_EQ(phone.texts(R"(SELECT "title" FROM "lists" WHERE "id" = ')" + id + "'"),
              Rows{"Aside"});
    if (!scenario.setBackByTheMove) mac.write(setTitle + title + ofList);
    writeList(mac, id, otherZoneOf(id), title);
    if (scenario.fetchesFirst) {
        mac.fetch();
        EXPECT_EQ(mac.texts(R"(SELECT "title" FROM "lists" WHERE "id" = ')" + id + "'"),
                  Rows{title});
    } else {
        mac.send();
    }
    phone.fetch();
    held.receive();
    quiesce();
    expectTheListIn(id, otherZoneOf(id), title);
}

// The base a row keeps when it leaves its zone with a save out takes each column that save
// dates later. The parent column brings the save's parent reference along: a merge that takes
// that column from the base takes the reference too, and must not name the parent the column
// no longer names.
TEST_F(AnItemOfTwoZones, TheBaseOfAMoveWithASaveOutNamesTheParentItsColumnNames) {
    struct Case {
        const char* name;
        std::int64_t sentTime;
        const char* parent;
    };
    const ck::RecordZoneID zone{std::string(tessmoor::kDefaultZoneName)};
    const auto itemNaming = [&](const std::string& list, std::int64_t time) {
        auto record = ck::Record::make("items", ck::RecordID("i:items", zone));
        record->setEncryptedValue("listID", list);
        tessmoor::setFieldModificationTime(*record, time, "listID");
        tessmoor::setRecordModificationTime(*record, time);
        record->setParent(
            ck::Reference(ck::RecordID(list + ":lists", zone), ck::ReferenceAction::deleteSelf));
        return record;
    };
    for (const Case& c : {Case{"SentLater", 200, "other"}, Case{"SentEarlier", 50, "home"}}) {
        SCOPED_TRACE(c.name);
        const auto base = itemNaming("home", 100);
        const auto folded = mac.engine->baseWithSentValues(*base, *itemNaming("other", c.sentTime));
        const ck::Record& copy = folded ? *folded : *base;
        const ck::RecordValue* column = copy.encryptedValue("listID");
        ASSERT_NE(column, nullptr);
        ASSERT_NE(column->asString(), nullptr);
        EXPECT_EQ(*column->asString(), c.parent);
        ASSERT_TRUE(copy.parent());
        EXPECT_EQ(copy.parent()->recordID().recordName(), std::string(c.parent) + ":lists");
    }
}

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

struct DeletedThenListMoved {
    const char* name;
    // Whether the mac moves 'home' back to the default zone before it sends.
    bool movedBack;
    Relaunch relaunch = Relaunch::never;
};

void PrintTo(const DeletedThenListMoved& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AnItemDeletedBeforeItsListMoves : public AnItemOfTwoZones,
                                        public ::testing::WithParamInterface<DeletedThenListMoved> {
};

INSTANTIATE_TEST_SUITE_P(, AnItemDeletedBeforeItsListMoves,
                         ::testing::Values(DeletedThenListMoved{"MovedAway", false},
                                           DeletedThenListMoved{"MovedAwayAndBack", true},
                                           DeletedThenListMoved{"MovedAwayAndBackRelaunched", true,
                                                                Relaunch::beforeTheFetch}),
                         [](const ::testing::TestParamInfo<DeletedThenListMoved>& info) {
                             return info.param.name;
                         });

// The mac deletes the item, then moves its list 'home' to the other zone (and back) before it
// sends. The item is no longer the list's: its deletion, pending in the zone it lived in, goes
// out as the user wrote it, and the server keeps no record of the item.
TEST_P(AnItemDeletedBeforeItsListMoves, StaysDeleted) {
    const DeletedThenListMoved scenario = GetParam();
    mac.write(R"(DELETE FROM "items" WHERE "id" = 'i')");
    writeList(mac, "home", kAwayZone, "Moved");
    if (scenario.movedBack) writeList(mac, "home", kDefaultZone, "Back");
    if (scenario.relaunch == Relaunch::beforeTheFetch) restartMac();
    quiesce();
    const ck::RecordZoneID& zone = scenario.movedBack ? kDefaultZone : kAwayZone;
    const std::string title = scenario.movedBack ? "Back" : "Moved";
    Rows records = {"away|away:lists", zone.zoneName() + "|home:lists"};
    std::sort(records.begin(), records.end());
    expectSettledWith({"lists|'away'|'Away'", "lists|'home'|'" + title + "'"}, records);
}

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

// The parameter is how the phone first hears of the mac's move.
class AListFollowedOverARecordItsChildDated : public AListOfTwoZones,
                                              public ::testing::WithParamInterface<Fetch> {};

INSTANTIATE_TEST_SUITE_P(, AListFollowedOverARecordItsChildDated,
                         ::testing::Values(Fetch::defaultZoneFirst, Fetch::otherZoneFirst,
                                           Fetch::together),
                         fetchName);

// The phone adds an item to 'away' and sends. The mac, not having heard of it, moves the list
// to the default zone, renamed, and sends: the server saves it there but refuses to delete its
// record in 'away', which the item names. The phone, still unheard, adds another item to
// 'away' and sends: the server dates the list's record there anew, after the mac's save, with
// no write of its own. The phone follows the mac's later write to the default zone, and a fetch
// the server answered before that is then handed over to it once more. The record of 'away',
// made before the one the phone followed, holds no write that copy lacks: it is a version the
// mac's move left behind, not the mac coming back, and the phone leaves its deletion to the mac.
// The mac moves the list back to 'away' and sends, then the phone sends, and each fetches: the list
// lives on, with its items and the mac's last title, on both devices and the server.
TEST_P(AListFollowedOverARecordItsChildDated, KeepsTheListTheMacMovedBack) {
    phone.write(R"(INSERT INTO "items" VALUES ('j', 'away', 'bread'))");
    phone.send();
    writeList(mac, "away", kDefaultZone, "Moved");
    mac.send();
    phone.write(R"(INSERT INTO "items" VALUES ('k', 'away', 'eggs'))");
    phone.send();
    ASSERT_EQ(
        serverRecords(mac),
        (Rows{"away|away:lists", "away|j:items", "away|k:items", kDefaultZoneName + "|away:lists",
              kDefaultZoneName + "|home:lists", kDefaultZoneName + "|i:items"}));
    const auto answered = synctest::answeredFetch(phone);
    fetch(phone, GetParam());
    ASSERT_EQ(zoneOfList(phone, "away"), Rows{kDefaultZoneName});
    phone.deliver(answered);
    writeList(mac, "away", kAwayZone, "Back");
    mac.send();
    phone.send();
    mac.fetch();
    phone.fetch();
    quiesce();
    ASSERT_EQ(zoneOfList(mac, "away").size(), 1u) << "the list is gone";
    EXPECT_EQ(zoneOfList(phone, "away"), zoneOfList(mac, "away"));
    EXPECT_EQ(mac.texts(R"(SELECT "title" FROM "lists" WHERE "id" = 'away')"), Rows{"Back"});
    EXPECT_EQ(mac.texts(R"(SELECT "id" FROM "items" WHERE "listID" = 'away' ORDER BY 1)"),
              (Rows{"j", "k"}));
    EXPECT_EQ(phone.rows(), mac.rows());
    const std::string zone = zoneOfList(mac, "away").front();
    Rows records{zone + "|away:lists", zone + "|j:items", zone + "|k:items",
                 kDefaultZoneName + "|home:lists", kDefaultZoneName + "|i:items"};
    std::sort(records.begin(), records.end());
    EXPECT_EQ(serverRecords(mac), records);
}

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

struct DraftOfADeletedList {
    const char* name;
    // The mac moves the list to the default zone and back before it hears of the deletion.
    bool movedAndBack;
    // How the mac hears of it.
    Fetch fetch;
    Relaunch relaunch = Relaunch::never;
};

void PrintTo(const DraftOfADeletedList& scenario, std::ostream* out) {
    *out << scenario.name;
}

class ADraftOfAListDeletedElsewhere : public AListOfTwoZones,
                                      public ::testing::WithParamInterface<DraftOfADeletedList> {};

INSTANTIATE_TEST_SUITE_P(
    , ADraftOfAListDeletedElsewhere,
    ::testing::Values(
        DraftOfADeletedList{"Stayed", false, Fetch::together},
        DraftOfADeletedList{"MovedAndBackOtherZoneFirst", true, Fetch::otherZoneFirst},
        DraftOfADeletedList{"MovedAndBackDefaultZoneFirst", true, Fetch::defaultZoneFirst},
        DraftOfADeletedList{"MovedAndBackAtOnce", true, Fetch::together},
        DraftOfADeletedList{"MovedAndBackRelaunched", true, Fetch::otherZoneFirst,
                            Relaunch::beforeTheFetch}),
    [](const ::testing::TestParamInfo<DraftOfADeletedList>& info) { return info.param.name; });

// The phone deletes the list 'away' and sends; the mac, not having heard of it, writes a draft
// of the list, which the server takes in the default zone, and, as the case says, moves the
// list to the default zone and back, the draft going along, before it hears of the deletion.
// The deletion takes the draft with its list, as it takes any child written where the list's
// life had ended. The mac's own move left the draft's record in the default zone for the mac
// to delete: it goes too, and the server keeps no record of a draft that no device holds.
TEST_P(ADraftOfAListDeletedElsewhere, GoesWithTheList) {
    const DraftOfADeletedList scenario = GetParam();
    phone.write(R"(DELETE FROM "lists" WHERE "id" = 'away')");
    phone.send();
    mac.write(R"(INSERT INTO "drafts" VALUES ('d', 'away', 'Note'))");
    mac.send();
    ASSERT_EQ(serverRecords(mac),
              (Rows{kDefaultZoneName + "|d:drafts", kDefaultZoneName + "|home:lists",
                    kDefaultZoneName + "|i:items"}));
    if (scenario.movedAndBack) {
        writeList(mac, "away", kDefaultZone, "Moved");
        writeList(mac, "away", kAwayZone, "Back");
    }
    if (scenario.relaunch == Relaunch::beforeTheFetch) restartMac();
    fetch(mac, scenario.fetch);
    quiesce();
    expectSettledWith({"items|'i'|'home'|'milk'", "lists|'home'|'Home'"},
                      {kDefaultZoneName + "|home:lists", kDefaultZoneName + "|i:items"});
}

// How the phone, having deleted the list 'away', hears of the mac's move of it.
enum class HeardOfTheMove {
    // The moved record comes before the phone sends its deletion.
    beforeSending,
    // The moved record comes while the phone's deletion is out.
    whileTheDeletionIsOut,
    // The moved record comes, then the deletion of the life the move left, before the phone
    // sends.
    withTheLifeLeftDeletedBeforeSending,
};

struct DeletedUnderAMove {
    const char* name;
    HeardOfTheMove heard;
};

void PrintTo(const DeletedUnderAMove& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AListDeletedUnderAMoveWithALateFetch
    : public AListOfTwoZones,
      public ::testing::WithParamInterface<DeletedUnderAMove> {};

INSTANTIATE_TEST_SUITE_P(
    , AListDeletedUnderAMoveWithALateFetch,
    ::testing::Values(DeletedUnderAMove{"BeforeSending", HeardOfTheMove::beforeSending},
                      DeletedUnderAMove{"WhileTheDeletionIsOut",
                                        HeardOfTheMove::whileTheDeletionIsOut},
                      DeletedUnderAMove{"WithTheLifeLeftDeletedBeforeSending",
                                        HeardOfTheMove::withTheLifeLeftDeletedBeforeSending}),
    [](const ::testing::TestParamInfo<DeletedUnderAMove>& info) { return info.param.name; });

// A fetch of the phone is answered while 'away' lives in its zone. The mac moves 'away' to the
// default zone and sends; the phone, not having heard of it, deletes the list, and follows the
// moved record with its deletion, which goes to both zones. The late answer, handled once both
// deletions are confirmed and fetched, holds a copy of the life the move left, which the phone
// held: it brings the list back to the phone alone neither before nor after the devices settle.
TEST_P(AListDeletedUnderAMoveWithALateFetch, StaysDeleted) {
    auto answered = synctest::answeredFetch(phone);
    writeList(mac, "away", kDefaultZone, "Moved");
    mac.send();
    phone.write(R"(DELETE FROM "lists" WHERE "id" = 'away')");
    switch (GetParam().heard) {
        case HeardOfTheMove::beforeSending:
            phone.fetchZone(kDefaultZone);
            break;
        case HeardOfTheMove::whileTheDeletionIsOut: {
            const auto result = synctest::sendHoldingTheResult(phone);
            phone.fetchZone(kDefaultZone);
            result.receive();
            break;
        }
        case HeardOfTheMove::withTheLifeLeftDeletedBeforeSending:
            phone.fetchZone(kDefaultZone);
            phone.fetchZone(kAwayZone);
            break;
    }
    phone.send();
    phone.fetch();
    ASSERT_EQ(serverRecords(mac),
              (Rows{kDefaultZoneName + "|home:lists", kDefaultZoneName + "|i:items"}));
    phone.deliver(std::move(answered));
    EXPECT_EQ(phone.texts(R"(SELECT "id" FROM "lists" WHERE "id" = 'away')"), Rows{});
    quiesce();
    expectSettledWith({"items|'i'|'home'|'milk'", "lists|'home'|'Home'"},
                      {kDefaultZoneName + "|home:lists", kDefaultZoneName + "|i:items"});
}

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

class AListRenamedWhileAChildHeldItsLife : public AListOfTwoZones,
                                           public ::testing::WithParamInterface<Fetch> {
protected:
    // The title of the server's record of 'home' in the default zone; none without one.
    std::optional<std::string> titleInTheDefaultZone() const {
        return mac.cloudEngine()->mockDatabase()->withState(
            [](const tessmoor::MockCloudDatabase::State& state) -> std::optional<std::string> {
                const auto* stored = state.storedRecord(ck::RecordID("home:lists", kDefaultZone));
                const ck::RecordValue* value =
                    stored ? stored->record->encryptedValue("title") : nullptr;
                const std::string* text = value ? value->asString() : nullptr;
                if (!text) return std::nullopt;
                return *text;
            });
    }
};

INSTANTIATE_TEST_SUITE_P(, AListRenamedWhileAChildHeldItsLife,
                         ::testing::Values(Fetch::defaultZoneFirst, Fetch::otherZoneFirst,
                                           Fetch::together),
                         fetchName);

// The phone adds an item to 'home' and sends it. The mac, not having heard of it, moves 'home'
// to 'away' and sends: the server refuses the deletion of the list's life in the default zone,
// which the phone's item names. The mac adds items to the list there, one after the phone
// hears of the move. The phone, not having heard of the move, renames the list, the later
// write, hears of the move, the other zone's changes last, and keeps the list in its zone over
// the mac's record: its save made anew there is refused for the record the server kept, and
// its deletion of the life in 'away' for the mac's last item. The phone hears of the mac's
// record again (the parameter says how), dated anew by that item: the server still keeps the
// list's life in the default zone, and the phone's save goes out as a version of it. Made anew
// once more, it would be refused again, as often as the mac's record changes before the phone
// sends.
TEST_P(AListRenamedWhileAChildHeldItsLife, SavesTheRenameWhereTheServerKeptIt) {
    phone.write(R"(INSERT INTO "items" VALUES ('j', 'home', 'eggs'))");
    phone.send();
    writeList(mac, "home", kAwayZone, "Moved");
    mac.send();
    mac.write(R"(INSERT INTO "items" VALUES ('k', 'home', 'bread'))");
    mac.send();
    phone.write(R"(UPDATE "lists" SET "title" = 'Renamed' WHERE "id" = 'home')");
    fetch(phone, Fetch::defaultZoneFirst);
    mac.write(R"(INSERT INTO "items" VALUES ('m', 'home', 'salt'))");
    mac.send();
    synctest::sendHoldingTheResult(phone).receive();
    ASSERT_EQ(titleInTheDefaultZone(), std::optional<std::string>("Home"));
    fetch(phone, GetParam());
    synctest::sendHoldingTheResult(phone).receive();
    EXPECT_EQ(titleInTheDefaultZone(), std::optional<std::string>("Renamed"));
    quiesce();
    expectSettledWith(
        {"items|'i'|'home'|'milk'", "items|'j'|'home'|'eggs'", "items|'k'|'home'|'bread'",
         "items|'m'|'home'|'salt'", "lists|'away'|'Away'", "lists|'home'|'Renamed'"},
        {"away|away:lists", kDefaultZoneName + "|home:lists", kDefaultZoneName + "|i:items",
         kDefaultZoneName + "|j:items", kDefaultZoneName + "|k:items",
         kDefaultZoneName + "|m:items"});
}

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

struct ItemOfAListMovedAndBack {
    const char* name;
    // How the mac hears of the deletion the phone's move of the item sent.
    Fetch fetch;
    Relaunch relaunch = Relaunch::never;
};

void PrintTo(const ItemOfAListMovedAndBack& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AnItemOfAListMovedAndBack : public AListOfTwoZones,
                                  public ::testing::WithParamInterface<ItemOfAListMovedAndBack> {};

INSTANTIATE_TEST_SUITE_P(
    , AnItemOfAListMovedAndBack,
    ::testing::Values(ItemOfAListMovedAndBack{"DefaultZoneFirst", Fetch::defaultZoneFirst},
                      ItemOfAListMovedAndBack{"OtherZoneFirst", Fetch::otherZoneFirst},
                      ItemOfAListMovedAndBack{"AtOnce", Fetch::together},
                      ItemOfAListMovedAndBack{"DefaultZoneFirstRelaunched", Fetch::defaultZoneFirst,
                                              Relaunch::beforeTheFetch},
                      ItemOfAListMovedAndBack{"OtherZoneFirstRelaunched", Fetch::otherZoneFirst,
                                              Relaunch::beforeTheFetch}),
    [](const ::testing::TestParamInfo<ItemOfAListMovedAndBack>& info) { return info.param.name; });

// The item lives in 'away' on both devices. The mac moves it to 'home' and sends, moves 'home'
// to the other zone and sends (the item goes along), then moves 'home' back to the default zone
// without sending: the item goes back along with it, its life in the other zone left for the
// mac to delete. The phone, not having heard of any of it, moves the item into 'home', which it
// still keeps in the default zone, and sends: the server deletes the item's record in the other
// zone and refuses its save in the default zone, whose list is gone from there. The mac hears of
// the record in neither zone: its row goes, and so does the life it was to delete. The phone
// then hears where 'home' went and saves the item there, in the other zone, made anew. The
// mac's deletion of the life that ended is no longer its to send: sent, it would delete the
// phone's record, which no device deleted. Both devices end with the item in 'home', which the
// mac's move back leaves in the default zone, and the server keeps one record of it there.
TEST_P(AnItemOfAListMovedAndBack, KeepsTheItemWithItsList) {
    const ItemOfAListMovedAndBack scenario = GetParam();
    move(mac, "away");
    quiesce();
    move(mac, "home");
    mac.send();
    writeList(mac, "home", kAwayZone, "Moved");
    mac.send();
    writeList(mac, "home", kDefaultZone, "Back");
    move(phone, "home");
    phone.send();
    ASSERT_EQ(serverRecords(mac), (Rows{"away|away:lists", "away|home:lists"}));
    if (scenario.relaunch == Relaunch::beforeTheFetch) restartMac();
    fetch(mac, scenario.fetch);
    for (int round = 0; round < 2; ++round) {
        phone.fetch();
        phone.send();
    }
    ASSERT_EQ(serverRecords(mac), (Rows{"away|away:lists", "away|home:lists", "away|i:items"}));
    quiesce();
    expectTheListIn("home", kDefaultZone, "Back");
}

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

struct FollowedUnderAnOlderRecord {
    const char* name;
    // The mac hears of the other zone's changes, the deletion of the life its row left, before
    // it relaunches.
    bool fetchesTheOtherZone;
};

void PrintTo(const FollowedUnderAnOlderRecord& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AListFollowedUnderAnOlderRecordOfTheZoneItLeft
    : public AListOfTwoZones,
      public ::testing::WithParamInterface<FollowedUnderAnOlderRecord> {};

INSTANTIATE_TEST_SUITE_P(, AListFollowedUnderAnOlderRecordOfTheZoneItLeft,
                         ::testing::Values(FollowedUnderAnOlderRecord{"RelaunchedAtOnce", false},
                                           FollowedUnderAnOlderRecord{"RelaunchedAfterTheOtherZone",
                                                                      true}),
                         [](const ::testing::TestParamInfo<FollowedUnderAnOlderRecord>& info) {
                             return info.param.name;
                         });

// The phone renames 'away' to 'Old' and sends; the server answers a fetch of the mac then, its
// result on its way. The phone moves the list to the default zone renamed 'New', the later
// write, and sends. The mac hears of the default zone first and follows the list there; the
// answer then brings the list's older record in 'away'. The row keeps its zone and its title,
// and the copy of the record it followed keeps 'New' with its own time: the older title the
// record holds is no value the merge took. The mac's user renames the list to 'Later' while no
// capture runs (a crash between the two files' commits), and the mac relaunches: the start
// finds the rename undated and dates it then, after the phone's. Taken for a write dated by
// the capture at the merge's time, the phone's, the rename would go out tied with 'New', each
// device keeping its own, and the two would never settle.
TEST_P(AListFollowedUnderAnOlderRecordOfTheZoneItLeft, KeepsTheRenameMadeWithoutTheCapture) {
    writeList(phone, "away", kAwayZone, "Old");
    phone.send();
    const auto answered = synctest::answeredFetch(mac);
    writeList(phone, "away", kDefaultZone, "New");
    phone.send();
    mac.fetchZone(kDefaultZone);
    ASSERT_EQ(zoneOfList(mac, "away"), Rows{kDefaultZoneName});
    mac.deliver(answered);
    ASSERT_EQ(zoneOfList(mac, "away"), Rows{kDefaultZoneName});
    ASSERT_EQ(mac.texts(R"(SELECT "title" FROM "lists" WHERE "id" = 'away')"), Rows{"New"});
    if (GetParam().fetchesTheOtherZone) mac.fetchZone(kAwayZone);
    writeUncaptured(R"(UPDATE "lists" SET "title" = 'Later' WHERE "id" = 'away')");
    restartMac();
    quiesce();
    expectTheListIn("away", kDefaultZone, "Later");
}

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

struct MovedBackOverAKeptLife {
    const char* name;
    // How the phone hears of each of the mac's moves.
    Fetch fetch;
    // The mac's process ends once its move back is out, and launches again.
    bool relaunched = false;
};

void PrintTo(const MovedBackOverAKeptLife& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AListMovedBackOverTheLifeItKept
    : public AListOfTwoZones,
      public ::testing::WithParamInterface<MovedBackOverAKeptLife> {};

INSTANTIATE_TEST_SUITE_P(
    , AListMovedBackOverTheLifeItKept,
    ::testing::Values(MovedBackOverAKeptLife{"DefaultZoneFirst", Fetch::defaultZoneFirst},
                      MovedBackOverAKeptLife{"OtherZoneFirst", Fetch::otherZoneFirst},
                      MovedBackOverAKeptLife{"AtOnce", Fetch::together},
                      MovedBackOverAKeptLife{"AtOnceRelaunched", Fetch::together, true}),
    [](const ::testing::TestParamInfo<MovedBackOverAKeptLife>& info) { return info.param.name; });

// The phone adds a mark to 'away'; the mac, not having heard of it, moves 'away' to the default
// zone and sends: the server refuses to delete the list's record in 'away', which the mark
// names, and the mac keeps that life. The phone moves its mark to 'home' and follows the list
// to the default zone, keeping the life it left there until its row goes. The mac then moves
// the list back: its save in 'away' carries no change tag (the move took the copy), and the
// server, which holds the record there, refuses it. Were the deletion of the default zone's
// record to go meanwhile, the server would hold only the life both devices left, and the phone,
// hearing of that deletion, would take its row and delete that life too, the mac's save made
// again with it. The deletion waits for the save to land: the list stays where the mac put it
// back, with its last title, on both devices.
TEST_P(AListMovedBackOverTheLifeItKept, KeepsTheListWhereItWentBack) {
    const MovedBackOverAKeptLife scenario = GetParam();
    phone.write(R"(INSERT INTO "marks" VALUES ('m', 'away', 'pin'))");
    phone.send();
    writeList(mac, "away", kDefaultZone, "Moved");
    mac.send();
    ASSERT_EQ(serverRecords(mac),
              (Rows{"away|away:lists", "away|m:marks", kDefaultZoneName + "|away:lists",
                    kDefaultZoneName + "|home:lists", kDefaultZoneName + "|i:items"}));
    phone.write(R"(UPDATE "marks" SET "listID" = 'home' WHERE "id" = 'm')");
    phone.send();
    fetch(phone, scenario.fetch);
    ASSERT_EQ(zoneOfList(phone, "away"), Rows{kDefaultZoneName});

    writeList(mac, "away", kAwayZone, "Back");
    mac.send();
    if (scenario.relaunched) restartMac();
    fetch(phone, scenario.fetch);
    phone.send();
    quiesce();

    expectSettledWith({"items|'i'|'home'|'milk'", "lists|'away'|'Back'", "lists|'home'|'Home'",
                       "marks|'m'|'home'|'pin'"},
                      {"away|away:lists", kDefaultZoneName + "|home:lists",
                       kDefaultZoneName + "|i:items", kDefaultZoneName + "|m:marks"});
    EXPECT_EQ(zoneOfList(mac, "away"), Rows{kAwayZone.zoneName()});
    EXPECT_EQ(zoneOfList(phone, "away"), Rows{kAwayZone.zoneName()});
}

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

// When the mac handles a second fetch answered late, one the server answered after the phone's
// move: it holds the moved record and the move's deletion of the list's life in its zone.
enum class SecondLateAnswer {
    // While the mac's save of the list is out, its result held, the deletion of the moved
    // record sent after it.
    whileTheSendIsOut,
    // Once the send has its result.
    afterTheSend,
    // Before the mac sends.
    beforeTheSend,
};

struct KeptOverAMoveWithLateAnswers {
    const char* name;
    SecondLateAnswer second;
};

void PrintTo(const KeptOverAMoveWithLateAnswers& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AListKeptOverAMoveAnsweredLate
    : public AListOfTwoZones,
      public ::testing::WithParamInterface<KeptOverAMoveWithLateAnswers> {
protected:
    // What of `answered` the server still stands by when it is handed over: the records it
    // still holds, and the deletions of records it holds no longer.
    ck::SyncEngineEvent::FetchedRecordZoneChanges standing(
        ck::SyncEngineEvent::FetchedRecordZoneChanges answered) const {
        mac.cloudEngine()->mockDatabase()->withState(
            [&](const tessmoor::MockCloudDatabase::State& state) {
                std::erase_if(answered.modifications, [&](const auto& record) {
                    return state.storedRecord(record->recordID()) == nullptr;
                });
                std::erase_if(answered.deletions, [&](const auto& deletion) {
                    return state.storedRecord(deletion.recordID) != nullptr;
                });
            });
        return answered;
    }
};

INSTANTIATE_TEST_SUITE_P(
    , AListKeptOverAMoveAnsweredLate,
    ::testing::Values(
        KeptOverAMoveWithLateAnswers{"WhileTheSendIsOut", SecondLateAnswer::whileTheSendIsOut},
        KeptOverAMoveWithLateAnswers{"AfterTheSend", SecondLateAnswer::afterTheSend},
        KeptOverAMoveWithLateAnswers{"BeforeTheSend", SecondLateAnswer::beforeTheSend}),
    [](const ::testing::TestParamInfo<KeptOverAMoveWithLateAnswers>& info) {
        return info.param.name;
    });

// The server answers a fetch of the mac's while it still keeps 'away' in its zone. The phone
// moves 'away' to the default zone; the mac, not having heard of it, renames the list, the
// later write, and the phone sends its move. The mac fetches the moved record with the move's
// deletion of the list's life in its zone, all at once: it keeps the list there with the rename
// over the moved record, whose life it deletes. Then the fetch answered before the move is
// handed over: its record of the list is a copy of the life the move ended, no record made
// anew, and the row takes no copy of a life the server no longer holds. Its save there makes
// the list anew, and its deletion of the moved record leaves the server nothing else of it.
// Another fetch answered after the move, handed over before the save, while it is out or
// after, leaves the row: the rename stays, in one record on the server.
TEST_P(AListKeptOverAMoveAnsweredLate, KeepsTheRename) {
    const SecondLateAnswer second = GetParam().second;
    const auto beforeTheMove = synctest::answeredFetch(mac);
    writeList(phone, "away", kDefaultZone, "Moved");
    mac.write(R"(UPDATE "lists" SET "title" = 'Renamed' WHERE "id" = 'away')");
    phone.send();
    ASSERT_EQ(serverRecords(mac),
              (Rows{kDefaultZoneName + "|away:lists", kDefaultZoneName + "|home:lists",
                    kDefaultZoneName + "|i:items"}));
    const auto afterTheMove = synctest::answeredFetch(mac);
    mac.fetch();
    ASSERT_EQ(zoneOfList(mac, "away"), Rows{kAwayZone.zoneName()});
    mac.deliver(beforeTheMove);
    switch (second) {
        case SecondLateAnswer::whileTheSendIsOut: {
            auto result = synctest::sendHoldingTheResult(mac);
            mac.send();
            mac.deliver(standing(afterTheMove));
            result.receive();
            break;
        }
        case SecondLateAnswer::afterTheSend:
            mac.send();
            mac.deliver(standing(afterTheMove));
            break;
        case SecondLateAnswer::beforeTheSend:
            mac.deliver(standing(afterTheMove));
            break;
    }
    ASSERT_EQ(mac.texts(R"(SELECT "title" FROM "lists" WHERE "id" = 'away')"), Rows{"Renamed"});
    quiesce();
    const Rows zone = zoneOfList(mac, "away");
    ASSERT_EQ(zone.size(), 1u) << "the list is gone";
    expectTheListIn("away", zone.front() == kAwayZone.zoneName() ? kAwayZone : kDefaultZone,
                    "Renamed");
}

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

// How the phone, not having heard of the mac's deletion of 'away', makes the list live again in
// the default zone.
enum class MadeAgainThere {
    // It moves the list there once more.
    movedThereAgain,
    // It deletes the list and makes it again there.
    deletedAndMadeAgain,
};

struct DeletionResentAfterARelaunch {
    const char* name;
    MadeAgainThere made;
    // How the mac hears of the list made again.
    Fetch fetch;
    // Whether the mac sends before it fetches the list made again.
    bool sendsFirst = false;
    // Whether the mac relaunches only once the phone has sent the list made again.
    bool relaunchedAfterIt = false;
};

void PrintTo(const DeletionResentAfterARelaunch& scenario, std::ostream* out) {
    *out << scenario.name;
}

class ALifeDeletedBeforeARelaunch
    : public AListOfTwoZones,
      public ::testing::WithParamInterface<DeletionResentAfterARelaunch> {};

INSTANTIATE_TEST_SUITE_P(
    , ALifeDeletedBeforeARelaunch,
    ::testing::Values(
        DeletionResentAfterARelaunch{"MovedThereAgain", MadeAgainThere::movedThereAgain,
                                     Fetch::together},
        DeletionResentAfterARelaunch{"DeletedAndMadeAgain", MadeAgainThere::deletedAndMadeAgain,
                                     Fetch::defaultZoneFirst},
        DeletionResentAfterARelaunch{"DeletedAndMadeAgainOtherZoneFirst",
                                     MadeAgainThere::deletedAndMadeAgain, Fetch::otherZoneFirst},
        DeletionResentAfterARelaunch{"MovedThereAgainSentFirst", MadeAgainThere::movedThereAgain,
                                     Fetch::together, true},
        DeletionResentAfterARelaunch{"DeletedAndMadeAgainSentFirst",
                                     MadeAgainThere::deletedAndMadeAgain, Fetch::defaultZoneFirst,
                                     true},
        DeletionResentAfterARelaunch{"MovedThereAgainBeforeTheRelaunch",
                                     MadeAgainThere::movedThereAgain, Fetch::together, true, true},
        DeletionResentAfterARelaunch{"DeletedAndMadeAgainBeforeTheRelaunch",
                                     MadeAgainThere::deletedAndMadeAgain, Fetch::otherZoneFirst,
                                     true, true}),
    [](const ::testing::TestParamInfo<DeletionResentAfterARelaunch>& info) {
        return info.param.name;
    });

// The mac deletes 'away', unsent. The phone moves the list to the default zone and sends, and
// moves it back; the mac fetches the move, its deleted row following the record, and the phone
// sends the move back. The mac sends the deletion of the life in the default zone, its result
// held, and hears of the record back in 'away' alone: its deleted row follows it, keeping the
// default zone's life, whose deletion is out. The mac sends the deletion of 'away', which takes
// the list there, and relaunches: the held result is lost, and the start queues the deletion of
// the kept life again. The phone, not having heard of the deletion, makes the list live again in
// the default zone (the case says how) and sends: the server makes the record there anew, after
// the life the mac's deletion stands for ended. The mac fetches it, before it sends or after (the
// case says), or relaunches only once the phone has sent it: that deletion is settled, and sent
// again it would take the phone's list everywhere.
TEST_P(ALifeDeletedBeforeARelaunch, LeavesTheListMadeAgain) {
    const DeletionResentAfterARelaunch scenario = GetParam();
    mac.write(R"(DELETE FROM "lists" WHERE "id" = 'away')");
    writeList(phone, "away", kDefaultZone, "Moved");
    phone.send();
    writeList(phone, "away", kAwayZone, "Back");
    mac.fetch();
    phone.send();
    const auto held = synctest::sendHoldingTheResult(mac);
    mac.fetchZone(kAwayZone);
    mac.send();
    if (!scenario.relaunchedAfterIt) {
        restartMac();
        // The server answers the start that it holds no record of the life the deletion stands
        // for: nothing is left to delete, and the mac keeps no life of the list.
        ASSERT_EQ(mac.texts(R"(SELECT "zoneName" FROM "tessmoor_icloud_movedRecordDeletions")"),
                  Rows{});
    }
    switch (scenario.made) {
        case MadeAgainThere::movedThereAgain:
            writeList(phone, "away", kDefaultZone, "Again");
            break;
        case MadeAgainThere::deletedAndMadeAgain: {
            phone.write(R"(DELETE FROM "lists" WHERE "id" = 'away')");
            tessmoor::ActiveZoneBinding zone(kDefaultZone);
            phone.write(R"(INSERT INTO "lists" VALUES ('away', 'Again'))");
            break;
        }
    }
    phone.send();
    ASSERT_EQ(serverRecords(mac),
              (Rows{kDefaultZoneName + "|away:lists", kDefaultZoneName + "|home:lists",
                    kDefaultZoneName + "|i:items"}));
    if (scenario.relaunchedAfterIt) restartMac();
    if (scenario.sendsFirst) mac.send();
    fetch(mac, scenario.fetch);
    EXPECT_EQ(mac.texts(R"(SELECT "title" FROM "lists" WHERE "id" = 'away')"), Rows{"Again"});
    quiesce();
    expectSettledWith({"items|'i'|'home'|'milk'", "lists|'away'|'Again'", "lists|'home'|'Home'"},
                      {kDefaultZoneName + "|away:lists", kDefaultZoneName + "|home:lists",
                       kDefaultZoneName + "|i:items"});
}

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

struct KeptLifeOverARelaunch {
    const char* name;
    // Whether the mac deletes the list after it moves it.
    bool deletedAfterTheMove;
};

void PrintTo(const KeptLifeOverARelaunch& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AListMovedBeforeARelaunch : public AListOfTwoZones,
                                  public ::testing::WithParamInterface<KeptLifeOverARelaunch> {};

INSTANTIATE_TEST_SUITE_P(, AListMovedBeforeARelaunch,
                         ::testing::Values(KeptLifeOverARelaunch{"Moved", false},
                                           KeptLifeOverARelaunch{"MovedAndDeleted", true}),
                         [](const ::testing::TestParamInfo<KeptLifeOverARelaunch>& info) {
                             return info.param.name;
                         });

// The mac moves 'away' to the default zone (and deletes it, as the case says) and relaunches
// before it sends: the life it left in 'away' is the one the server still holds, and its
// deletion goes out after the relaunch. The server keeps no record of the list in 'away'.
TEST_P(AListMovedBeforeARelaunch, DeletesTheLifeItLeft) {
    const KeptLifeOverARelaunch scenario = GetParam();
    writeList(mac, "away", kDefaultZone, "Moved");
    if (scenario.deletedAfterTheMove) mac.write(R"(DELETE FROM "lists" WHERE "id" = 'away')");
    restartMac();
    quiesce();
    if (scenario.deletedAfterTheMove) {
        expectSettledWith({"items|'i'|'home'|'milk'", "lists|'home'|'Home'"},
                          {kDefaultZoneName + "|home:lists", kDefaultZoneName + "|i:items"});
    } else {
        expectTheListIn("away", kDefaultZone, "Moved");
    }
}

}  // namespace
}  // namespace zonelivestest

namespace zonelivestest {
namespace {

// How the phone, holding 'home' in the default zone, writes it there after the mac's move.
enum class WrittenAfterTheMove {
    // Not having heard of the move, it renames the list: its save finds no record there and
    // makes one anew.
    renamedUnheard,
    // It hears of the move and moves the list back.
    movedBack,
    // Not having heard of the move, it deletes the list and makes it again.
    deletedAndMadeAgain,
};

struct MoveAnsweredAfterARelaunch {
    const char* name;
    WrittenAfterTheMove written;
    // Whether the mac fetches before it sends after the relaunch, and how.
    bool fetchesFirst;
    Fetch fetch = Fetch::together;
};

void PrintTo(const MoveAnsweredAfterARelaunch& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AListMovedBeforeALostAnswer
    : public AListOfTwoZones,
      public ::testing::WithParamInterface<MoveAnsweredAfterARelaunch> {};

INSTANTIATE_TEST_SUITE_P(
    , AListMovedBeforeALostAnswer,
    ::testing::Values(
        MoveAnsweredAfterARelaunch{"RenamedSentFirst", WrittenAfterTheMove::renamedUnheard, false},
        MoveAnsweredAfterARelaunch{"RenamedDefaultZoneFirst", WrittenAfterTheMove::renamedUnheard,
                                   true, Fetch::defaultZoneFirst},
        MoveAnsweredAfterARelaunch{"RenamedOtherZoneFirst", WrittenAfterTheMove::renamedUnheard,
                                   true, Fetch::otherZoneFirst},
        MoveAnsweredAfterARelaunch{"MovedBackSentFirst", WrittenAfterTheMove::movedBack, false},
        MoveAnsweredAfterARelaunch{"MovedBackDefaultZoneFirst", WrittenAfterTheMove::movedBack,
                                   true, Fetch::defaultZoneFirst},
        MoveAnsweredAfterARelaunch{"MovedBackOtherZoneFirst", WrittenAfterTheMove::movedBack, true,
                                   Fetch::otherZoneFirst},
        MoveAnsweredAfterARelaunch{"MovedBackAtOnce", WrittenAfterTheMove::movedBack, true,
                                   Fetch::together},
        MoveAnsweredAfterARelaunch{"MadeAgainSentFirst", WrittenAfterTheMove::deletedAndMadeAgain,
                                   false},
        MoveAnsweredAfterARelaunch{"MadeAgainDefaultZoneFirst",
                                   WrittenAfterTheMove::deletedAndMadeAgain, true,
                                   Fetch::defaultZoneFirst},
        MoveAnsweredAfterARelaunch{"MadeAgainOtherZoneFirst",
                                   WrittenAfterTheMove::deletedAndMadeAgain, true,
                                   Fetch::otherZoneFirst}),
    [](const ::testing::TestParamInfo<MoveAnsweredAfterARelaunch>& info) {
        return info.param.name;
    });

// The mac moves 'home' to the other zone and sends: the server saves it there and deletes its
// record in the default zone, but the mac relaunches before the answer comes, its row living in
// the other zone and the life it left in the default zone kept. The phone then writes the list
// in the default zone (the case says how) and sends: the server makes its record there anew,
// after the life the mac's move ended. The mac fetches before it sends, or sends first (the
// case says), and the phone hears of the default zone alone: the deletion of the life the mac
// left must not take the phone's later record, which a deletion fetched first would take from
// the phone too. The list lives where the phone wrote it last, with the phone's title, one
// record of it on the server.
TEST_P(AListMovedBeforeALostAnswer, KeepsThePhonesLaterRecord) {
    const MoveAnsweredAfterARelaunch scenario = GetParam();
    writeList(mac, "home", kAwayZone, "Moved");
    {
        const auto held = synctest::sendHoldingTheResult(mac);
        ASSERT_EQ(serverRecords(mac), (Rows{"away|away:lists", "away|home:lists", "away|i:items"}));
        restartMac();
    }
    switch (scenario.written) {
        case WrittenAfterTheMove::renamedUnheard:
            phone.write(R"(UPDATE "lists" SET "title" = 'Again' WHERE "id" = 'home')");
            phone.send();
            phone.send();
            break;
        case WrittenAfterTheMove::movedBack:
            phone.fetch();
            ASSERT_EQ(zoneOfList(phone, "home"), Rows{kAwayZone.zoneName()});
            writeList(phone, "home", kDefaultZone, "Again");
            phone.send();
            break;
        case WrittenAfterTheMove::deletedAndMadeAgain: {
            phone.write(R"(DELETE FROM "lists" WHERE "id" = 'home')");
            tessmoor::ActiveZoneBinding zone(kDefaultZone);
            phone.write(R"(INSERT INTO "lists" VALUES ('home', 'Again'))");
            phone.write(R"(INSERT INTO "items" VALUES ('i', 'home', 'milk'))");
            phone.send();
            phone.send();
            break;
        }
    }
    const Rows onTheServer = serverRecords(mac);
    ASSERT_NE(std::find(onTheServer.begin(), onTheServer.end(), kDefaultZoneName + "|home:lists"),
              onTheServer.end());
    if (scenario.fetchesFirst) fetch(mac, scenario.fetch);
    // Twice: the saves the move's lost answer left go first, and are refused for the records
    // the server took; what else the mac queued goes with the next.
    mac.send();
    mac.send();
    phone.fetchZone(kDefaultZone);
    EXPECT_EQ(phone.texts(R"(SELECT "title" FROM "lists" WHERE "id" = 'home')"), Rows{"Again"});
    quiesce();
    expectTheListIn("home", kDefaultZone, "Again");
}

// How the phone's record of the list 'l' in 'away' began.
enum class PhonesLife {
    // The mac puts a list 'l' in the default zone and sends; the phone, not having heard of
    // it, puts a list of that key in 'away' and sends.
    madeOnBoth,
    // The mac moves 'l', of 'away', to the default zone and sends; the phone, not having heard
    // of it, renames 'l' and sends: its save finds no record in 'away' and makes one anew.
    madeAnewAfterTheMove,
};

struct StayedThenMadeAgain {
    const char* name;
    PhonesLife life;
    // How the phone hears of the mac's record in the default zone.
    Fetch fetch;
    // The mac hears of the phone's record first, and follows it to 'away'.
    bool macFollowsFirst = false;
};

void PrintTo(const StayedThenMadeAgain& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AListStayedOverARecordThenMadeAgain
    : public AListOfTwoZones,
      public ::testing::WithParamInterface<StayedThenMadeAgain> {};

INSTANTIATE_TEST_SUITE_P(
    , AListStayedOverARecordThenMadeAgain,
    ::testing::Values(
        StayedThenMadeAgain{"MadeOnBothOtherZoneFirst", PhonesLife::madeOnBoth,
                            Fetch::otherZoneFirst},
        StayedThenMadeAgain{"MadeOnBothAtOnce", PhonesLife::madeOnBoth, Fetch::together},
        StayedThenMadeAgain{"MadeOnBothMacFollowedFirst", PhonesLife::madeOnBoth, Fetch::together,
                            true},
        StayedThenMadeAgain{"MadeAnewOtherZoneFirst", PhonesLife::madeAnewAfterTheMove,
                            Fetch::otherZoneFirst},
        StayedThenMadeAgain{"MadeAnewAtOnce", PhonesLife::madeAnewAfterTheMove, Fetch::together},
        StayedThenMadeAgain{"MadeAnewMacFollowedFirst", PhonesLife::madeAnewAfterTheMove,
                            Fetch::together, true}),
    [](const ::testing::TestParamInfo<StayedThenMadeAgain>& info) { return info.param.name; });

// The phone's record of 'l' in 'away' began after the server last saved the mac's record of it
// in the default zone. The phone, whose write is the later one, keeps 'l' in 'away' over the
// mac's record and deletes that; its user then deletes 'l', the phone sends, and the user makes
// 'l' again, in the default zone. The mac's record is no move out of the phone's life in 'away',
// which no device deletes but the phone: the server keeps one record of 'l', the one made
// again, and both devices hold it.
TEST_P(AListStayedOverARecordThenMadeAgain, LeavesOneRecord) {
    const StayedThenMadeAgain scenario = GetParam();
    switch (scenario.life) {
        case PhonesLife::madeOnBoth: {
            mac.write(R"(INSERT INTO "lists" VALUES ('l', 'Mac'))");
            mac.send();
            tessmoor::ActiveZoneBinding zone(kAwayZone);
            phone.write(R"(INSERT INTO "lists" VALUES ('l', 'Phone'))");
            break;
        }
        case PhonesLife::madeAnewAfterTheMove: {
            {
                tessmoor::ActiveZoneBinding zone(kAwayZone);
                mac.write(R"(INSERT INTO "lists" VALUES ('l', 'Mac'))");
            }
            quiesce();
            writeList(mac, "l", kDefaultZone, "Moved");
            mac.send();
            phone.write(R"(UPDATE "lists" SET "title" = 'Phone' WHERE "id" = 'l')");
            // Refused: the mac's move deleted the record in 'away'.
            phone.send();
            break;
        }
    }
    phone.send();
    ASSERT_EQ(serverRecords(mac),
              (Rows{"away|away:lists", "away|l:lists", kDefaultZoneName + "|home:lists",
                    kDefaultZoneName + "|i:items", kDefaultZoneName + "|l:lists"}));
    if (scenario.macFollowsFirst) {
        mac.fetch();
        ASSERT_EQ(zoneOfList(mac, "l"), Rows{"away"});
    }
    fetch(phone, scenario.fetch);
    ASSERT_EQ(zoneOfList(phone, "l"), Rows{"away"});
    phone.write(R"(DELETE FROM "lists" WHERE "id" = 'l')");
    phone.send();
    phone.write(R"(INSERT INTO "lists" VALUES ('l', 'Again'))");
    quiesce();
    // The list made again lives where the deletion left the row's metadata, or in the default
    // zone: either is sound, as long as both devices agree with the server.
    const Rows zone = zoneOfList(mac, "l");
    ASSERT_EQ(zone.size(), 1u) << "the list is gone";
    Rows records = {"away|away:lists", kDefaultZoneName + "|home:lists",
                    kDefaultZoneName + "|i:items", zone.front() + "|l:lists"};
    std::sort(records.begin(), records.end());
    expectSettledWith({"items|'i'|'home'|'milk'", "lists|'away'|'Away'", "lists|'home'|'Home'",
                       "lists|'l'|'Again'"},
                      records);
    EXPECT_EQ(zoneOfList(phone, "l"), zone);
}

}  // namespace
}  // namespace zonelivestest

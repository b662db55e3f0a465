#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/cloudkit/RecordZone.h"
#include "platform/cloudkit/RecordZoneID.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/metadata/SynchronizingContext.h"
#include "tessmoor/testing/MockSyncEngine.h"
#include "tests/tessmoor/sync/TwoDevices.h"

// The phone moves a list with its item to another zone and holds the move; the mac, not having
// heard of it, edits the item (or the list) and sends, and the server keeps that. The move then
// reaches the server. The move wrote the zone, the mac wrote the title later: both stay, in one
// record of the zone the list lives in.
namespace editunderamovetest {
namespace {

using Rows = std::vector<std::string>;
using synctest::TwoDevices;

const std::string kDefaultZoneName(tessmoor::kDefaultZoneName);
const ck::RecordZoneID kDefaultZone(kDefaultZoneName);
const ck::RecordZoneID kAwayZone("away");

// What the mac edits while the phone holds its move.
enum class Edits { item, list };

// Whether the phone fetches the mac's edit before it sends its move.
enum class PhoneSends { beforeFetching, afterFetching };

// How the mac hears of the move.
enum class MacFetches { defaultZoneFirst, awayZoneFirst, both };

// Whose process ends and launches again after the phone's move is sent, before the mac fetches.
enum class Relaunch { none, mac, phone };

struct EditUnderAMove {
    const char* name;
    Edits edits;
    PhoneSends phoneSends;
    MacFetches macFetches;
    Relaunch relaunch = Relaunch::none;
    // 'away' is not on the server yet when the phone moves: the move waits for it.
    bool zoneMadeFirst = false;
};

void PrintTo(const EditUnderAMove& scenario, std::ostream* out) {
    *out << scenario.name;
}

// Two devices whose phone's process may end and run again on its files, as after a launch,
// and whose mac hears of a move zone by zone or at once.
class RelaunchingPhone : public TwoDevices {
protected:
    void restartPhone() {
        const std::string path = phone.database->path();
        const auto container = phone.engine->container();
        const auto engines = phone.engine->defaultSyncEngines();
        phone.engine.reset();
        phone.database = std::make_shared<db::DatabasePool>(path);
        phone.engine = tessmoor::SyncEngine::make(
            tessmoor::SyncEngine::Setup{.container = container,
                                        .defaultSyncEngines = engines,
                                        .database = phone.database,
                                        .tables = synctest::tables(),
                                        .privateTables = synctest::privateTables()});
        phone.engine->installSyncHooks();
        phone.engine->startAndWait();
    }

    // The mac sends its edit, the phone its move (after fetching the edit, or not); the device
    // named relaunches; the mac hears of the move in the order given, and both settle. The
    // phone's first send makes the zone the move goes to when it never saved it; the move goes
    // once that is answered.
    void sendBothAndSettle(PhoneSends phoneSends, Relaunch relaunch, MacFetches order) {
        mac.send();
        if (phoneSends == PhoneSends::afterFetching) phone.fetch();
        phone.send();
        phone.send();
        if (relaunch == Relaunch::mac) restartMac();
        if (relaunch == Relaunch::phone) restartPhone();
        macHearsOfTheMove(order);
        quiesce();
    }

    // The mac fetches the move in the order given.
    void macHearsOfTheMove(MacFetches order) {
        switch (order) {
            case MacFetches::defaultZoneFirst:
                mac.fetchZone(kDefaultZone);
                mac.fetchZone(kAwayZone);
                break;
            case MacFetches::awayZoneFirst:
                mac.fetchZone(kAwayZone);
                mac.fetchZone(kDefaultZone);
                break;
            case MacFetches::both:
                mac.fetch();
                break;
        }
    }
};

class AnEditUnderAMove : public RelaunchingPhone,
                         public ::testing::WithParamInterface<EditUnderAMove> {
protected:
    AnEditUnderAMove() {
        mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'List'))");
        mac.write(R"(INSERT INTO "items" VALUES ('i1', 'l1', 'Start'))");
        quiesce();
    }
};

INSTANTIATE_TEST_SUITE_P(
    , AnEditUnderAMove,
    ::testing::Values(
        EditUnderAMove{"Item", Edits::item, PhoneSends::beforeFetching, MacFetches::both},
        EditUnderAMove{"ItemDefaultZoneFirst", Edits::item, PhoneSends::beforeFetching,
                       MacFetches::defaultZoneFirst},
        EditUnderAMove{"ItemAwayZoneFirst", Edits::item, PhoneSends::beforeFetching,
                       MacFetches::awayZoneFirst},
        EditUnderAMove{"ItemPhoneFetchesFirst", Edits::item, PhoneSends::afterFetching,
                       MacFetches::both},
        EditUnderAMove{"ItemMacRelaunched", Edits::item, PhoneSends::beforeFetching,
                       MacFetches::defaultZoneFirst, Relaunch::mac},
        EditUnderAMove{"ItemPhoneRelaunched", Edits::item, PhoneSends::beforeFetching,
                       MacFetches::both, Relaunch::phone},
        EditUnderAMove{"ItemZoneMadeFirst", Edits::item, PhoneSends::beforeFetching,
                       MacFetches::both, Relaunch::none, true},
        EditUnderAMove{"ItemZoneMadeFirstDefaultZoneFirst", Edits::item, PhoneSends::beforeFetching,
                       MacFetches::defaultZoneFirst, Relaunch::none, true},
        EditUnderAMove{"List", Edits::list, PhoneSends::beforeFetching, MacFetches::both},
        EditUnderAMove{"ListDefaultZoneFirst", Edits::list, PhoneSends::beforeFetching,
                       MacFetches::defaultZoneFirst},
        EditUnderAMove{"ListAwayZoneFirst", Edits::list, PhoneSends::beforeFetching,
                       MacFetches::awayZoneFirst},
        EditUnderAMove{"ListPhoneFetchesFirst", Edits::list, PhoneSends::afterFetching,
                       MacFetches::both}),
    [](const ::testing::TestParamInfo<EditUnderAMove>& info) { return info.param.name; });

TEST_P(AnEditUnderAMove, KeepsTheMoveAndTheEdit) {
    const EditUnderAMove scenario = GetParam();
    if (!scenario.zoneMadeFirst)
        mac.cloudEngine()->mockDatabase()->modifyRecordZones({ck::RecordZone(kAwayZone)}, {});
    {
        tessmoor::ActiveZoneBinding zone(kAwayZone);
        phone.write(R"(UPDATE "lists" SET "title" = "title" WHERE "id" = 'l1')");
    }
    if (scenario.edits == Edits::item)
        mac.write(R"(UPDATE "items" SET "title" = 'Mac' WHERE "id" = 'i1')");
    else
        mac.write(R"(UPDATE "lists" SET "title" = 'Mac' WHERE "id" = 'l1')");
    sendBothAndSettle(scenario.phoneSends, scenario.relaunch, scenario.macFetches);

    if (scenario.edits == Edits::item) {
        // The item lives where its list does, and the move took the list to 'away'.
        expectSettledWith(Rows{"items|'i1'|'l1'|'Mac'", "lists|'l1'|'List'"},
                          Rows{"away|i1:items", "away|l1:lists"});
        return;
    }
    // The phone moved the list, the mac renamed it later: either zone is sound, as long as both
    // devices agree, the rename stays, and the server keeps the list and its item there alone.
    const Rows zone = mac.texts(R"(SELECT "zoneName" FROM "tessmoor_icloud_metadata"
                                   WHERE "recordName" = 'l1:lists')");
    ASSERT_EQ(zone.size(), 1u) << "the list is gone";
    expectSettledWith(Rows{"items|'i1'|'l1'|'Start'", "lists|'l1'|'Mac'"},
                      Rows{zone.front() + "|i1:items", zone.front() + "|l1:lists"});
}

// The phone moves the item itself to a list of another zone and holds the move; the mac, not
// having heard of it, renames the item and sends, and the server keeps that. The move then
// reaches the server: its deletion of the item's record in the default zone takes the mac's
// rename along, its save in 'away' carries the title the phone knew. The move wrote the parent,
// the mac wrote the title later: both stay, in one record in 'away'.
struct OwnMove {
    const char* name;
    PhoneSends phoneSends;
    MacFetches macFetches;
    Relaunch relaunch = Relaunch::none;
    // The phone makes the list 'away' in its zone with the move, neither on the server yet: the
    // move waits for the zone.
    bool listMadeWithTheMove = false;
};

void PrintTo(const OwnMove& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AnItemsOwnMove : public RelaunchingPhone, public ::testing::WithParamInterface<OwnMove> {
protected:
    AnItemsOwnMove() {
        mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'List'))");
        mac.write(R"(INSERT INTO "items" VALUES ('i1', 'l1', 'Start'))");
        if (!GetParam().listMadeWithTheMove)
            synctest::putListInZone(mac, kAwayZone, "away", "Away");
        quiesce();
    }
};

INSTANTIATE_TEST_SUITE_P(
    , AnItemsOwnMove,
    ::testing::Values(
        OwnMove{"Both", PhoneSends::beforeFetching, MacFetches::both},
        OwnMove{"DefaultZoneFirst", PhoneSends::beforeFetching, MacFetches::defaultZoneFirst},
        OwnMove{"AwayZoneFirst", PhoneSends::beforeFetching, MacFetches::awayZoneFirst},
        OwnMove{"PhoneFetchesFirst", PhoneSends::afterFetching, MacFetches::both},
        OwnMove{"MacRelaunched", PhoneSends::beforeFetching, MacFetches::defaultZoneFirst,
                Relaunch::mac},
        OwnMove{"MacRelaunchedAwayZoneFirst", PhoneSends::beforeFetching, MacFetches::awayZoneFirst,
                Relaunch::mac},
        OwnMove{"PhoneRelaunched", PhoneSends::beforeFetching, MacFetches::both, Relaunch::phone},
        OwnMove{"ListMadeWithTheMove", PhoneSends::beforeFetching, MacFetches::both, Relaunch::none,
                true},
        OwnMove{"ListMadeWithTheMoveDefaultZoneFirst", PhoneSends::beforeFetching,
                MacFetches::defaultZoneFirst, Relaunch::none, true},
        OwnMove{"ListMadeWithTheMoveAwayZoneFirst", PhoneSends::beforeFetching,
                MacFetches::awayZoneFirst, Relaunch::none, true}),
    [](const ::testing::TestParamInfo<OwnMove>& info) { return info.param.name; });

TEST_P(AnItemsOwnMove, KeepsTheMoveAndTheRename) {
    const OwnMove scenario = GetParam();
    if (scenario.listMadeWithTheMove) {
        tessmoor::ActiveZoneBinding zone(kAwayZone);
        phone.write(R"(INSERT INTO "lists" VALUES ('away', 'Away'))");
    }
    phone.write(R"(UPDATE "items" SET "listID" = 'away' WHERE "id" = 'i1')");
    mac.write(R"(UPDATE "items" SET "title" = 'Mac' WHERE "id" = 'i1')");
    sendBothAndSettle(scenario.phoneSends, scenario.relaunch, scenario.macFetches);

    expectSettledWith(Rows{"items|'i1'|'away'|'Mac'", "lists|'away'|'Away'", "lists|'l1'|'List'"},
                      Rows{"away|away:lists", "away|i1:items", kDefaultZoneName + "|l1:lists"});
}

// The phone moves the item to a list of another zone and holds the move; the mac, later, moves
// it to another list of the default zone, renames it and sends, and the server keeps that. The
// phone's move then reaches the server: its deletion of the item's record in the default zone
// takes the mac's later move and rename along, its save in 'away' carries the parent and title
// the phone knew. The mac wrote both columns later: the item stays where the mac put it, with
// its title, in one record in the default zone.
struct LaterMove {
    const char* name;
    MacFetches macFetches;
    Relaunch relaunch = Relaunch::none;
};

void PrintTo(const LaterMove& scenario, std::ostream* out) {
    *out << scenario.name;
}

class ALaterMoveOverAMove : public RelaunchingPhone,
                            public ::testing::WithParamInterface<LaterMove> {
protected:
    ALaterMoveOverAMove() {
        mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'List'))");
        mac.write(R"(INSERT INTO "lists" VALUES ('l2', 'Other'))");
        mac.write(R"(INSERT INTO "items" VALUES ('i1', 'l1', 'Start'))");
        synctest::putListInZone(mac, kAwayZone, "away", "Away");
        quiesce();
    }
};

INSTANTIATE_TEST_SUITE_P(
    , ALaterMoveOverAMove,
    ::testing::Values(LaterMove{"Both", MacFetches::both},
                      LaterMove{"DefaultZoneFirst", MacFetches::defaultZoneFirst},
                      LaterMove{"AwayZoneFirst", MacFetches::awayZoneFirst},
                      LaterMove{"MacRelaunched", MacFetches::defaultZoneFirst, Relaunch::mac}),
    [](const ::testing::TestParamInfo<LaterMove>& info) { return info.param.name; });

TEST_P(ALaterMoveOverAMove, KeepsTheLaterMoveAndTheRename) {
    const LaterMove scenario = GetParam();

    phone.write(R"(UPDATE "items" SET "listID" = 'away' WHERE "id" = 'i1')");
    mac.write(R"(UPDATE "items" SET "listID" = 'l2', "title" = 'Mac' WHERE "id" = 'i1')");
    sendBothAndSettle(PhoneSends::beforeFetching, scenario.relaunch, scenario.macFetches);

    expectSettledWith(Rows{"items|'i1'|'l2'|'Mac'", "lists|'away'|'Away'", "lists|'l1'|'List'",
                           "lists|'l2'|'Other'"},
                      Rows{"away|away:lists", kDefaultZoneName + "|i1:items",
                           kDefaultZoneName + "|l1:lists", kDefaultZoneName + "|l2:lists"});
}

}  // namespace
}  // namespace editunderamovetest

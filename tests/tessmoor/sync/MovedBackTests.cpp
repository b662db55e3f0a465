#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/RecordSavePolicy.h"
#include "platform/cloudkit/RecordValue.h"
#include "platform/cloudkit/RecordZone.h"
#include "platform/cloudkit/RecordZoneID.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/metadata/SynchronizingContext.h"
#include "tessmoor/testing/MockSyncEngine.h"
#include "tests/tessmoor/exchange/FetchedFixture.h"
#include "tests/tessmoor/sync/TwoDevices.h"

// An item dragged to a list of another zone and back again before the next send (a drag and
// an undo, or the whole time offline), or a list moved to another zone and back, is the record
// the server still keeps in its first zone: its deletion there, on this device or another,
// reaches every device and the server.
namespace movedbacktest {
namespace {

using Rows = std::vector<std::string>;
using synctest::TwoDevices;

const std::string kDefaultZoneName(tessmoor::kDefaultZoneName);
const ck::RecordZoneID kAwayZone("away");
// A zone whose name sorts after the default zone's.
const ck::RecordZoneID kLaterZone("zz.later");

// Who deletes what once the item is back in its list.
enum class Deletion {
    itemOnTheMac,
    // The mac deletes the item's list, which takes the item along.
    listOnTheMac,
    // The phone deletes the item and sends; the mac fetches that before it sends.
    itemOnThePhone,
};

// When the mac's process ends and launches again.
enum class Relaunch { never, afterTheMoves, afterTheDeletion };

struct MovedBack {
    const char* name;
    Deletion deletion;
    Relaunch relaunch = Relaunch::never;
    // The item stays in the list of the other zone: its old record's deletion goes out as the
    // move's, whatever happens to the item after.
    bool leftAway = false;
};

void PrintTo(const MovedBack& scenario, std::ostream* out) {
    *out << scenario.name;
}

// Both devices hold the list 'away', whose record lives in a zone of its own, and the list
// 'home' of the default zone with its item 'i', all synchronized.
class ListsOfTwoZones : public TwoDevices {
protected:
    ListsOfTwoZones() {
        synctest::putListInZone(mac, kAwayZone, "away", "Away");
        mac.write(R"(INSERT INTO "lists" VALUES ('home', 'Home'))");
        mac.write(R"(INSERT INTO "items" VALUES ('i', 'home', 'Milk'))");
        quiesce();
    }

    std::vector<std::string> zoneOfItem() const {
        return mac.texts(R"(SELECT "zoneName" FROM "tessmoor_icloud_metadata"
                            WHERE "recordName" = 'i:items')");
    }
};

class AnItemMovedToAnotherZone : public ListsOfTwoZones,
                                 public ::testing::WithParamInterface<MovedBack> {};

INSTANTIATE_TEST_SUITE_P(
    , AnItemMovedToAnotherZone,
    ::testing::Values(MovedBack{"DeletedOnTheMac", Deletion::itemOnTheMac},
                      MovedBack{"DeletedOnTheMacRelaunchedBefore", Deletion::itemOnTheMac,
                                Relaunch::afterTheMoves},
                      MovedBack{"DeletedOnTheMacRelaunchedAfter", Deletion::itemOnTheMac,
                                Relaunch::afterTheDeletion},
                      MovedBack{"ListDeletedOnTheMac", Deletion::listOnTheMac},
                      MovedBack{"ListDeletedOnTheMacRelaunchedAfter", Deletion::listOnTheMac,
                                Relaunch::afterTheDeletion},
                      MovedBack{"DeletedOnThePhoneFetchedFirst", Deletion::itemOnThePhone},
                      MovedBack{"DeletedOnThePhoneRelaunchedBefore", Deletion::itemOnThePhone,
                                Relaunch::afterTheMoves},
                      MovedBack{"LeftAwayDeletedOnTheMac", Deletion::itemOnTheMac, Relaunch::never,
                                true},
                      MovedBack{"LeftAwayListDeletedOnTheMacRelaunchedAfter",
                                Deletion::listOnTheMac, Relaunch::afterTheDeletion, true}),
    [](const ::testing::TestParamInfo<MovedBack>& info) { return info.param.name; });

TEST_P(AnItemMovedToAnotherZone, AndBackIsDeletedEverywhere) {
    const MovedBack scenario = GetParam();
    ASSERT_EQ(zoneOfItem(), Rows{kDefaultZoneName});
    mac.write(R"(UPDATE "items" SET "listID" = 'away' WHERE "id" = 'i')");
    ASSERT_EQ(zoneOfItem(), Rows{kAwayZone.zoneName()});
    if (!scenario.leftAway) {
        mac.write(R"(UPDATE "items" SET "listID" = 'home' WHERE "id" = 'i')");
        ASSERT_EQ(zoneOfItem(), Rows{kDefaultZoneName});
    }
    if (scenario.relaunch == Relaunch::afterTheMoves) restartMac();
    switch (scenario.deletion) {
        case Deletion::itemOnTheMac:
            mac.write(R"(DELETE FROM "items" WHERE "id" = 'i')");
            break;
        case Deletion::listOnTheMac:
            mac.write(R"(DELETE FROM "lists"
                         WHERE "id" = (SELECT "listID" FROM "items" WHERE "id" = 'i'))");
            break;
        case Deletion::itemOnThePhone:
            phone.write(R"(DELETE FROM "items" WHERE "id" = 'i')");
            phone.send();
            mac.fetch();
            ASSERT_EQ(mac.texts(R"(SELECT "id" FROM "items")"), Rows{});
            break;
    }
    if (scenario.relaunch == Relaunch::afterTheDeletion) restartMac();
    quiesce();

    // The lists but the item's own when that went.
    const bool listGone = scenario.deletion == Deletion::listOnTheMac;
    Rows rows;
    Rows records;
    if (!listGone || !scenario.leftAway) {
        rows.push_back("lists|'away'|'Away'");
        records.push_back(kAwayZone.zoneName() + "|away:lists");
    }
    if (!listGone || scenario.leftAway) {
        rows.push_back("lists|'home'|'Home'");
        records.push_back(kDefaultZoneName + "|home:lists");
    }
    expectSettledWith(rows, records);
}

// What the list 'away' holds when it moves.
enum class Holds { nothing, theItem };

struct ListMovedBack {
    const char* name;
    Holds holds;
    Relaunch relaunch = Relaunch::never;
};

void PrintTo(const ListMovedBack& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AListMovedToAnotherZoneAndBack : public ListsOfTwoZones,
                                       public ::testing::WithParamInterface<ListMovedBack> {};

INSTANTIATE_TEST_SUITE_P(
    , AListMovedToAnotherZoneAndBack,
    ::testing::Values(ListMovedBack{"DeletedOnTheMac", Holds::nothing},
                      ListMovedBack{"DeletedOnTheMacRelaunchedAfter", Holds::nothing,
                                    Relaunch::afterTheDeletion},
                      ListMovedBack{"WithItsItemDeletedOnTheMac", Holds::theItem}),
    [](const ::testing::TestParamInfo<ListMovedBack>& info) { return info.param.name; });

// The mac writes the list 'away' with the default zone bound and then with its own zone
// bound again, before it sends: the list is back where the server keeps its record, which
// the mac holds no copy of any longer. The mac's deletion of the list is of that record, in
// the zone the list lives in, and so are its item's.
TEST_P(AListMovedToAnotherZoneAndBack, IsDeletedEverywhere) {
    const ListMovedBack scenario = GetParam();
    if (scenario.holds == Holds::theItem) {
        mac.write(R"(UPDATE "items" SET "listID" = 'away' WHERE "id" = 'i')");
        quiesce();
        ASSERT_EQ(zoneOfItem(), Rows{kAwayZone.zoneName()});
    }
    const auto writeAway = [&](const ck::RecordZoneID& zoneID, const std::string& title) {
        tessmoor::ActiveZoneBinding zone(zoneID);
        mac.write(R"(UPDATE "lists" SET "title" = ')" + title + R"(' WHERE "id" = 'away')");
    };
    writeAway(ck::RecordZoneID(kDefaultZoneName), "Moved");
    writeAway(kAwayZone, "Back");
    mac.write(R"(DELETE FROM "lists" WHERE "id" = 'away')");
    if (scenario.relaunch == Relaunch::afterTheDeletion) restartMac();
    quiesce();

    Rows rows{"lists|'home'|'Home'"};
    Rows records{kDefaultZoneName + "|home:lists"};
    if (scenario.holds == Holds::nothing) {
        rows.insert(rows.begin(), "items|'i'|'home'|'Milk'");
        records.push_back(kDefaultZoneName + "|i:items");
    }
    expectSettledWith(rows, records);
}

// What the mac does with the item, not having heard of the phone's move, before it deletes it.
enum class Before {
    nothing,
    // A drag to the other zone's list and back, sent: the save makes the item's record of the
    // default zone anew, beside the phone's.
    movedAwayAndBackSent,
    // A new title, sent: the same.
    retitledSent,
};

struct UnseenMove {
    const char* name;
    Before before;
};

void PrintTo(const UnseenMove& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AnItemMovedAwayOnThePhone : public ListsOfTwoZones,
                                  public ::testing::WithParamInterface<UnseenMove> {};

INSTANTIATE_TEST_SUITE_P(
    , AnItemMovedAwayOnThePhone,
    ::testing::Values(UnseenMove{"DeletedAtOnce", Before::nothing},
                      UnseenMove{"MovedAwayAndBackFirst", Before::movedAwayAndBackSent},
                      UnseenMove{"RetitledFirst", Before::retitledSent}),
    [](const ::testing::TestParamInfo<UnseenMove>& info) { return info.param.name; });

// The mac's deletion names the item's record of the default zone, the only one it knows; the
// record the phone's move made in the other zone, which the mac never saw, is not deleted, and
// the item comes back in the list it was moved to on both devices.
TEST_P(AnItemMovedAwayOnThePhone, KeepsItAfterADeletionOnTheMacThatNeverSawTheMove) {
    phone.write(R"(UPDATE "items" SET "listID" = 'away' WHERE "id" = 'i')");
    phone.send();
    switch (GetParam().before) {
        case Before::nothing:
            break;
        case Before::movedAwayAndBackSent:
            mac.write(R"(UPDATE "items" SET "listID" = 'away' WHERE "id" = 'i')");
            mac.write(R"(UPDATE "items" SET "listID" = 'home' WHERE "id" = 'i')");
            mac.send();
            break;
        case Before::retitledSent:
            mac.write(R"(UPDATE "items" SET "title" = 'Oat milk' WHERE "id" = 'i')");
            mac.send();
            break;
    }
    mac.write(R"(DELETE FROM "items" WHERE "id" = 'i')");
    quiesce();

    expectSettledWith({"items|'i'|'away'|'Milk'", "lists|'away'|'Away'", "lists|'home'|'Home'"},
                      {kAwayZone.zoneName() + "|away:lists", kAwayZone.zoneName() + "|i:items",
                       kDefaultZoneName + "|home:lists"});
}

// How the mac hears of the phone's move once its own move back is out, its answer held.
enum class Heard {
    // A fetch of the default zone, then one of the zone 'away'.
    homeZoneFirst,
    awayZoneFirst,
    // One fetch of both.
    atOnce,
};

// What becomes of the answer of the mac's move back.
enum class Answer {
    arrives,
    // The mac's process ends before it arrives: the answer is lost.
    lostToARelaunch,
};

struct MovedOnElsewhere {
    const char* name;
    Heard heard;
    Answer answer;
};

void PrintTo(const MovedOnElsewhere& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AnItemMovedBackThenAwayElsewhere : public ListsOfTwoZones,
                                         public ::testing::WithParamInterface<MovedOnElsewhere> {};

INSTANTIATE_TEST_SUITE_P(
    , AnItemMovedBackThenAwayElsewhere,
    ::testing::Values(
        MovedOnElsewhere{"HomeZoneFirst", Heard::homeZoneFirst, Answer::arrives},
        MovedOnElsewhere{"HomeZoneFirstRelaunched", Heard::homeZoneFirst, Answer::lostToARelaunch},
        MovedOnElsewhere{"AwayZoneFirst", Heard::awayZoneFirst, Answer::arrives},
        MovedOnElsewhere{"AwayZoneFirstRelaunched", Heard::awayZoneFirst, Answer::lostToARelaunch},
        MovedOnElsewhere{"AtOnce", Heard::atOnce, Answer::arrives},
        MovedOnElsewhere{"AtOnceRelaunched", Heard::atOnce, Answer::lostToARelaunch}),
    [](const ::testing::TestParamInfo<MovedOnElsewhere>& info) { return info.param.name; });

// The mac moves the item to 'away' and sends, then moves it back home and sends again: the
// server deletes the record in 'away' and saves it at home, the answer held. The phone fetches
// that and moves the item to 'away' again, a record made anew there after the mac's deletion.
// The mac's row goes with the deletion of its home record, but the record in 'away' is the
// item's last: the mac's deletion there, sent already, must not go again and take it.
TEST_P(AnItemMovedBackThenAwayElsewhere, StaysWhereThePhoneMovedIt) {
    const MovedOnElsewhere scenario = GetParam();
    mac.write(R"(UPDATE "items" SET "listID" = 'away' WHERE "id" = 'i')");
    mac.send();
    mac.write(R"(UPDATE "items" SET "listID" = 'home' WHERE "id" = 'i')");
    const auto movedBack = synctest::sendHoldingTheResult(mac);
    phone.fetch();
    phone.write(R"(UPDATE "items" SET "listID" = 'away' WHERE "id" = 'i')");
    phone.send();
    ASSERT_EQ(synctest::serverRecords(mac),
              (Rows{kAwayZone.zoneName() + "|away:lists", kAwayZone.zoneName() + "|i:items",
                    kDefaultZoneName + "|home:lists"}));

    const ck::RecordZoneID home(kDefaultZoneName);
    switch (scenario.heard) {
        case Heard::homeZoneFirst:
            mac.fetchZone(home);
            mac.fetchZone(kAwayZone);
            break;
        case Heard::awayZoneFirst:
            mac.fetchZone(kAwayZone);
            mac.fetchZone(home);
            break;
        case Heard::atOnce:
            mac.fetch();
            break;
    }
    if (scenario.answer == Answer::arrives) {
        movedBack.receive();
    } else {
        restartMac();
    }
    quiesce();

    expectSettledWith(Rows{"items|'i'|'away'|'Milk'", "lists|'away'|'Away'", "lists|'home'|'Home'"},
                      Rows{kAwayZone.zoneName() + "|away:lists", kAwayZone.zoneName() + "|i:items",
                           kDefaultZoneName + "|home:lists"});
}

// How the mac hears of the phone's move of a list back to the default zone.
enum class FetchBack { whole, defaultZoneFirst, awayZoneFirst, onceTheTitleIsTaken };

struct DeletedWhileMovedBack {
    const char* name;
    FetchBack fetch;
    // The zone the phone moves the list to, whose name sorts before or after the default
    // zone's: a fetch hands over the zones' records in that order.
    bool zoneSortsFirst = false;
    // The mac heard of the phone's move away before the move back.
    bool followedTheMove = true;
    Relaunch relaunch = Relaunch::never;
};

void PrintTo(const DeletedWhileMovedBack& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AListDeletedWhileMovedAwayAndBack
    : public ListsOfTwoZones,
      public ::testing::WithParamInterface<DeletedWhileMovedBack> {};

INSTANTIATE_TEST_SUITE_P(
    , AListDeletedWhileMovedAwayAndBack,
    ::testing::Values(
        DeletedWhileMovedBack{"FetchedWhole", FetchBack::whole},
        DeletedWhileMovedBack{"DefaultZoneFetchedFirst", FetchBack::defaultZoneFirst},
        DeletedWhileMovedBack{"OtherZoneFetchedFirst", FetchBack::awayZoneFirst},
        DeletedWhileMovedBack{"ZoneSortingFirstFetchedWhole", FetchBack::whole, true},
        DeletedWhileMovedBack{"ZoneSortingFirstDefaultZoneFetchedFirst",
                              FetchBack::defaultZoneFirst, true},
        DeletedWhileMovedBack{"RelaunchedBeforeTheFetch", FetchBack::whole, false, true,
                              Relaunch::afterTheMoves},
        DeletedWhileMovedBack{"HeardOnceTheTitleIsTaken", FetchBack::onceTheTitleIsTaken},
        DeletedWhileMovedBack{"ZoneSortingFirstHeardOnceTheTitleIsTaken",
                              FetchBack::onceTheTitleIsTaken, true},
        DeletedWhileMovedBack{"RelaunchedHeardOnceTheTitleIsTaken", FetchBack::onceTheTitleIsTaken,
                              false, true, Relaunch::afterTheMoves},
        DeletedWhileMovedBack{"MoveNotFollowed", FetchBack::defaultZoneFirst, false, false}),
    [](const ::testing::TestParamInfo<DeletedWhileMovedBack>& info) { return info.param.name; });

// The mac makes the list 'solo' and sends it, its result not back yet; the phone, which has
// not heard of it, makes a list of that key too, and the mac deletes its own before it sends
// again. The phone moves its list to the other zone, sends, moves it back with a new title,
// and sends until the server takes that title. The mac's row, deleted, follows the records it
// fetches, and its deletion goes with it: the deletion of the life it knew wins over the
// phone's later title there, as it wins over any save it has not seen, and no device keeps
// the list while the server drops it, nor the other way round.
TEST_P(AListDeletedWhileMovedAwayAndBack, IsDeletedEverywhere) {
    const DeletedWhileMovedBack scenario = GetParam();
    const Rows rows = mac.rows();
    const Rows records = synctest::serverRecords(mac);
    const ck::RecordZoneID away = scenario.zoneSortsFirst ? kAwayZone : kLaterZone;
    mac.cloudEngine()->mockDatabase()->modifyRecordZones({ck::RecordZone(away)}, {});
    mac.write(R"(INSERT INTO "lists" VALUES ('solo', 'Solo'))");
    const auto unanswered = synctest::sendHoldingTheResult(mac);
    phone.write(R"(INSERT INTO "lists" VALUES ('solo', 'Milk'))");
    mac.write(R"(DELETE FROM "lists" WHERE "id" = 'solo')");
    const auto moveOnThePhone = [&](const ck::RecordZoneID& zoneID, const std::string& title) {
        tessmoor::ActiveZoneBinding zone(zoneID);
        phone.write(R"(UPDATE "lists" SET "title" = ')" + title + R"(' WHERE "id" = 'solo')");
    };
    moveOnThePhone(away, "Moved");
    phone.send();
    moveOnThePhone(ck::RecordZoneID(kDefaultZoneName), "Back");
    if (scenario.followedTheMove) mac.fetch();
    phone.send();
    if (scenario.relaunch == Relaunch::afterTheMoves) restartMac();
    switch (scenario.fetch) {
        case FetchBack::whole:
            mac.fetch();
            break;
        case FetchBack::defaultZoneFirst:
            mac.fetchZone(ck::RecordZoneID(kDefaultZoneName));
            mac.fetchZone(away);
            break;
        case FetchBack::awayZoneFirst:
            mac.fetchZone(away);
            mac.fetchZone(ck::RecordZoneID(kDefaultZoneName));
            break;
        case FetchBack::onceTheTitleIsTaken:
            break;
    }
    phone.send();
    mac.fetch();
    quiesce();

    expectSettledWith(rows, records);
}

// When the mac hears of the deletion of the item's record in the default zone, which the
// phone's move sent, after its user moved the item back.
enum class HearsOfTheDeletion {
    beforeItSends,
    afterARelaunch,
    // The mac's save of the item is out and its answer comes after the fetch.
    whileItsSaveIsOut,
};

struct FollowedAndMovedBack {
    const char* name;
    HearsOfTheDeletion hears;
};

void PrintTo(const FollowedAndMovedBack& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AnItemTheMacFollowedAway : public ListsOfTwoZones,
                                 public ::testing::WithParamInterface<FollowedAndMovedBack> {};

INSTANTIATE_TEST_SUITE_P(
    , AnItemTheMacFollowedAway,
    ::testing::Values(
        FollowedAndMovedBack{"HearsBeforeItSends", HearsOfTheDeletion::beforeItSends},
        FollowedAndMovedBack{"HearsAfterARelaunch", HearsOfTheDeletion::afterARelaunch},
        FollowedAndMovedBack{"HearsWhileItsSaveIsOut", HearsOfTheDeletion::whileItsSaveIsOut}),
    [](const ::testing::TestParamInfo<FollowedAndMovedBack>& info) { return info.param.name; });

// The phone moves the item to the list 'away' and sends; the mac fetches the zone 'away' alone
// and follows it there, the item's record in the default zone left for the phone's move to
// delete. The mac's user then moves the item back to 'home': the latest write, which the
// deletion the phone sent before it never saw. The item stays in 'home' everywhere, its record
// made anew in the default zone, and the record in 'away' goes.
TEST_P(AnItemTheMacFollowedAway, AndMovedBackStaysInItsList) {
    phone.write(R"(UPDATE "items" SET "listID" = 'away' WHERE "id" = 'i')");
    phone.send();
    mac.fetchZone(kAwayZone);
    ASSERT_EQ(zoneOfItem(), Rows{kAwayZone.zoneName()});
    mac.write(R"(UPDATE "items" SET "listID" = 'home' WHERE "id" = 'i')");
    ASSERT_EQ(zoneOfItem(), Rows{kDefaultZoneName});
    switch (GetParam().hears) {
        case HearsOfTheDeletion::beforeItSends:
            mac.fetch();
            break;
        case HearsOfTheDeletion::afterARelaunch:
            restartMac();
            mac.fetch();
            break;
        case HearsOfTheDeletion::whileItsSaveIsOut: {
            const auto answer = synctest::sendHoldingTheResult(mac);
            mac.fetch();
            answer.receive();
            break;
        }
    }
    quiesce();

    expectSettledWith(Rows{"items|'i'|'home'|'Milk'", "lists|'away'|'Away'", "lists|'home'|'Home'"},
                      Rows{kAwayZone.zoneName() + "|away:lists", kDefaultZoneName + "|home:lists",
                           kDefaultZoneName + "|i:items"});
}

// Once the server has confirmed the mac's save of the item moved back, that record is the
// item's: the phone's user deleting the item there deletes it everywhere.
TEST_F(ListsOfTwoZones, AnItemMovedBackOverAFollowedRecordIsDeletedOnceSaved) {
    phone.write(R"(UPDATE "items" SET "listID" = 'away' WHERE "id" = 'i')");
    phone.send();
    mac.fetchZone(kAwayZone);
    mac.write(R"(UPDATE "items" SET "listID" = 'home' WHERE "id" = 'i')");
    mac.send();
    quiesce();
    ASSERT_EQ(phone.texts(R"(SELECT "listID" FROM "items")"), Rows{"home"});
    phone.write(R"(DELETE FROM "items" WHERE "id" = 'i')");
    phone.send();
    mac.fetch();
    quiesce();

    expectSettledWith(Rows{"lists|'away'|'Away'", "lists|'home'|'Home'"},
                      Rows{kAwayZone.zoneName() + "|away:lists", kDefaultZoneName + "|home:lists"});
}

// What the mac does after it retitles the list 'away', not having heard of the phone's move.
enum class AfterRetitle {
    // Sends, and the server refuses the save of the record the move deleted; then fetches.
    sendsThenFetches,
    sendsThenRelaunchesThenFetches,
    fetches,
};

struct RetitledToTheMovedTitle {
    const char* name;
    AfterRetitle after;
};

void PrintTo(const RetitledToTheMovedTitle& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AListRetitledOnTheMacToTheTitleThePhoneMovedItWith
    : public ListsOfTwoZones,
      public ::testing::WithParamInterface<RetitledToTheMovedTitle> {};

INSTANTIATE_TEST_SUITE_P(
    , AListRetitledOnTheMacToTheTitleThePhoneMovedItWith,
    ::testing::Values(RetitledToTheMovedTitle{"SentThenFetched", AfterRetitle::sendsThenFetches},
                      RetitledToTheMovedTitle{"SentThenRelaunchedThenFetched",
                                              AfterRetitle::sendsThenRelaunchesThenFetches},
                      RetitledToTheMovedTitle{"Fetched", AfterRetitle::fetches}),
    [](const ::testing::TestParamInfo<RetitledToTheMovedTitle>& info) { return info.param.name; });

// The phone moves the list to the default zone as 'Moved' and sends, then moves it back as
// 'Back' and keeps that unsent. The mac, later, retitles it 'Moved' where it lives: the value
// the server holds now, written after 'Back'. Fetched zone by zone, the move's deletion takes
// the mac's row with its life, and the record that brings it back, of the same value dated
// earlier, must not take the mac's later write for the server's: the last write of the title
// wins everywhere.
TEST_P(AListRetitledOnTheMacToTheTitleThePhoneMovedItWith, KeepsTheLaterTitle) {
    const RetitledToTheMovedTitle scenario = GetParam();
    const auto writeAway = [&](const ck::RecordZoneID& zoneID, const std::string& title) {
        tessmoor::ActiveZoneBinding zone(zoneID);
        phone.write(R"(UPDATE "lists" SET "title" = ')" + title + R"(' WHERE "id" = 'away')");
    };
    writeAway(ck::RecordZoneID(kDefaultZoneName), "Moved");
    phone.send();
    writeAway(kAwayZone, "Back");
    mac.write(R"(UPDATE "lists" SET "title" = 'Moved' WHERE "id" = 'away')");
    switch (scenario.after) {
        case AfterRetitle::sendsThenFetches:
            mac.send();
            break;
        case AfterRetitle::sendsThenRelaunchesThenFetches:
            mac.send();
            restartMac();
            break;
        case AfterRetitle::fetches:
            break;
    }
    mac.fetchZone(kAwayZone);
    mac.fetchZone(ck::RecordZoneID(kDefaultZoneName));
    ASSERT_EQ(mac.texts(R"(SELECT "title" FROM "lists" WHERE "id" = 'away')"), Rows{"Moved"});
    mac.send();
    quiesce();

    // The zone is not this test's to judge: either device's zone is a later write than the
    // other's by some column, and the server keeps the list once, where the devices hold it.
    const Rows zones = mac.texts(R"(SELECT "zoneName" FROM "tessmoor_icloud_metadata"
                                    WHERE "recordName" = 'away:lists')");
    ASSERT_EQ(zones.size(), 1u);
    expectSettledWith(
        Rows{"items|'i'|'home'|'Milk'", "lists|'away'|'Moved'", "lists|'home'|'Home'"},
        Rows{zones.front() + "|away:lists", kDefaultZoneName + "|home:lists",
             kDefaultZoneName + "|i:items"});
}

}  // namespace
}  // namespace movedbacktest

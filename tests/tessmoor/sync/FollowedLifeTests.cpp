#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/cloudkit/RecordZoneID.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/metadata/SynchronizingContext.h"
#include "tessmoor/testing/MockSyncEngine.h"
#include "tests/tessmoor/sync/TwoDevices.h"

// A list the phone moved to another zone, which the mac followed there, whose record there the
// phone then ends (a move back, or a deletion and a list made again with its key) before the
// mac has heard of it. The mac's retitle, sent with its copy of the ended record, is refused
// and made anew in the zone the mac's list lives in: that record is the mac's own, and the
// server ends up keeping the list in one zone only, whichever device wrote last.
namespace followedlifetest {
namespace {

using Rows = std::vector<std::string>;
using synctest::TwoDevices;

const std::string kDefaultZoneName(tessmoor::kDefaultZoneName);
const ck::RecordZoneID kAwayZone("away");

// How the phone ends the list's record in 'away'.
enum class Ends {
    // It writes the list with the default zone bound: the record there is saved, the one in
    // 'away' deleted.
    movedBack,
    // It deletes the list and makes it again, in the default zone.
    deletedAndMadeAgain,
    // It deletes the list: the record in 'away' is all it deletes, the mac's in the default
    // zone being unknown to it.
    deleted,
};

struct EndedLife {
    const char* name;
    Ends ends;
    // The mac retitles the list before the phone ends the record: the phone's write is the
    // later one. Otherwise after it, not having heard of it.
    bool macWritesFirst;
};

void PrintTo(const EndedLife& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AFollowedRecordEndedElsewhere : public TwoDevices,
                                      public ::testing::WithParamInterface<EndedLife> {
protected:
    // Both devices hold the list 'away' of the zone 'away'. Each makes the list 'home' before
    // it has heard of the other's; the phone moves its own to 'away' and sends, and the mac
    // sends its own to the default zone. The mac fetches the default zone, then 'away': it
    // follows the phone's later write there, and the record it made in the default zone is
    // left for the phone to delete.
    AFollowedRecordEndedElsewhere() {
        synctest::putListInZone(mac, kAwayZone, "away", "Away");
        quiesce();
        mac.write(R"(INSERT INTO "lists" VALUES ('home', 'Mac first'))");
        phone.write(R"(INSERT INTO "lists" VALUES ('home', 'Phone first'))");
        writeHome(phone, kAwayZone, "Moved");
        phone.send();
        mac.send();
        mac.fetchZone(ck::RecordZoneID(kDefaultZoneName));
        mac.fetchZone(kAwayZone);
    }

    // `device` writes the list 'home' titled `title` with `zoneID` bound.
    static void writeHome(const synctest::Device& device, const ck::RecordZoneID& zoneID,
                          const std::string& title) {
        tessmoor::ActiveZoneBinding zone(zoneID);
        device.write(R"(UPDATE "lists" SET "title" = ')" + title + R"(' WHERE "id" = 'home')");
    }
};

INSTANTIATE_TEST_SUITE_P(
    , AFollowedRecordEndedElsewhere,
    ::testing::Values(EndedLife{"MovedBack", Ends::movedBack, false},
                      EndedLife{"MovedBackAfterTheMacWrote", Ends::movedBack, true},
                      EndedLife{"DeletedAndMadeAgain", Ends::deletedAndMadeAgain, false},
                      EndedLife{"DeletedAndMadeAgainAfterTheMacWrote", Ends::deletedAndMadeAgain,
                                true},
                      EndedLife{"Deleted", Ends::deleted, false},
                      EndedLife{"DeletedAfterTheMacWrote", Ends::deleted, true}),
    [](const ::testing::TestParamInfo<EndedLife>& info) { return info.param.name; });

TEST_P(AFollowedRecordEndedElsewhere, LeavesTheListInOneZone) {
    const EndedLife scenario = GetParam();
    ASSERT_EQ(mac.texts(R"(SELECT "zoneName" FROM "tessmoor_icloud_metadata"
                           WHERE "recordName" = 'home:lists')"),
              Rows{kAwayZone.zoneName()});
    if (scenario.macWritesFirst)
        mac.write(R"(UPDATE "lists" SET "title" = 'Mac' WHERE "id" = 'home')");
    switch (scenario.ends) {
        case Ends::movedBack:
            writeHome(phone, ck::RecordZoneID(kDefaultZoneName), "Phone");
            break;
        case Ends::deletedAndMadeAgain:
            writeHome(phone, ck::RecordZoneID(kDefaultZoneName), "Back");
            phone.write(R"(DELETE FROM "lists" WHERE "id" = 'home')");
            phone.send();
            phone.write(R"(INSERT INTO "lists" VALUES ('home', 'Phone'))");
            break;
        case Ends::deleted:
            phone.write(R"(DELETE FROM "lists" WHERE "id" = 'home')");
            break;
    }
    phone.send();
    if (!scenario.macWritesFirst)
        mac.write(R"(UPDATE "lists" SET "title" = 'Mac' WHERE "id" = 'home')");
    // Sent with the mac's copy of the record the phone ended: refused, and made anew.
    mac.send();
    quiesce();

    // The later write holds, in its own zone. A deletion that no list made again follows
    // gives way to the mac's retitle, which reaches the server after it.
    const bool macHolds = !scenario.macWritesFirst || scenario.ends == Ends::deleted;
    const std::string zone = macHolds ? kAwayZone.zoneName() : kDefaultZoneName;
    expectSettledWith(
        Rows{"lists|'away'|'Away'", macHolds ? "lists|'home'|'Mac'" : "lists|'home'|'Phone'"},
        Rows{kAwayZone.zoneName() + "|away:lists", zone + "|home:lists"});
}

// An item the mac made in its list 'home' and sent in the default zone, its save answered,
// before it followed the phone's later move of the list to 'away': the item goes along with its
// list, and its record in the default zone, which the phone's move never knew of, is the mac's
// to delete, as a move of its own; the mac saves the item where it lives now. A deletion of the
// item or of its list on the mac then leaves no record of it anywhere.
enum class ItemEnd {
    // The mac deletes the list, and the item with it.
    listDeleted,
    // The mac's process ends, runs again, and then deletes the list.
    listDeletedAfterARelaunch,
    // The mac deletes the item.
    itemDeleted,
    // Nobody deletes it: the server keeps one record of it, in the zone of its list.
    kept,
};

struct FollowedItem {
    const char* name;
    ItemEnd end;
};

void PrintTo(const FollowedItem& scenario, std::ostream* out) {
    *out << scenario.name;
}

// Both devices make the list 'home' in the default zone, neither having heard of the other's;
// the phone moves its own to 'away' and sends. The mac's record, sent after that, is dated later
// than the move, and the mac then follows the move.
class AMacFollowingThePhonesMove : public TwoDevices {
protected:
    void phoneMovesItsHome() {
        synctest::putListInZone(mac, kAwayZone, "away", "Away");
        quiesce();
        mac.write(R"(INSERT INTO "lists" VALUES ('home', 'Mac first'))");
        phone.write(R"(INSERT INTO "lists" VALUES ('home', 'Phone first'))");
        {
            tessmoor::ActiveZoneBinding zone(kAwayZone);
            phone.write(R"(UPDATE "lists" SET "title" = 'Moved' WHERE "id" = 'home')");
        }
        phone.send();
    }
};

class AnItemOfAFollowedList : public AMacFollowingThePhonesMove,
                              public ::testing::WithParamInterface<FollowedItem> {
protected:
    AnItemOfAFollowedList() {
        phoneMovesItsHome();
        mac.write(R"(INSERT INTO "items" VALUES ('egg', 'home', 'Egg'))");
        mac.send();
        mac.fetchZone(ck::RecordZoneID(kDefaultZoneName));
        mac.fetchZone(kAwayZone);
    }
};

INSTANTIATE_TEST_SUITE_P(
    , AnItemOfAFollowedList,
    ::testing::Values(FollowedItem{"ListDeleted", ItemEnd::listDeleted},
                      FollowedItem{"ListDeletedAfterARelaunch", ItemEnd::listDeletedAfterARelaunch},
                      FollowedItem{"ItemDeleted", ItemEnd::itemDeleted},
                      FollowedItem{"Kept", ItemEnd::kept}),
    [](const ::testing::TestParamInfo<FollowedItem>& info) { return info.param.name; });

TEST_P(AnItemOfAFollowedList, LeavesTheItemInTheZoneOfItsListOrNowhere) {
    const FollowedItem scenario = GetParam();
    ASSERT_EQ(mac.texts(R"(SELECT "zoneName" FROM "tessmoor_icloud_metadata"
                           WHERE "recordName" IN ('home:lists', 'egg:items'))"),
              (Rows{kAwayZone.zoneName(), kAwayZone.zoneName()}));
    switch (scenario.end) {
        case ItemEnd::listDeletedAfterARelaunch:
            restartMac();
            [[fallthrough]];
        case ItemEnd::listDeleted:
            mac.write(R"(DELETE FROM "lists" WHERE "id" = 'home')");
            break;
        case ItemEnd::itemDeleted:
            mac.write(R"(DELETE FROM "items" WHERE "id" = 'egg')");
            break;
        case ItemEnd::kept:
            break;
    }
    quiesce();

    const std::string away = kAwayZone.zoneName();
    switch (scenario.end) {
        case ItemEnd::listDeleted:
        case ItemEnd::listDeletedAfterARelaunch:
            expectSettledWith(Rows{"lists|'away'|'Away'"}, Rows{away + "|away:lists"});
            break;
        case ItemEnd::itemDeleted:
            expectSettledWith(Rows{"lists|'away'|'Away'", "lists|'home'|'Moved'"},
                              Rows{away + "|away:lists", away + "|home:lists"});
            break;
        case ItemEnd::kept:
            expectSettledWith(
                Rows{"items|'egg'|'home'|'Egg'", "lists|'away'|'Away'", "lists|'home'|'Moved'"},
                Rows{away + "|away:lists", away + "|egg:items", away + "|home:lists"});
            break;
    }
}

// The list 'home' that the mac made in the default zone and sent after the phone's move of
// its own to 'away', so that the server dates the mac's record there after the move: the mac
// follows the phone's later write to 'away', and the record it left is the phone's to delete.
// Now and then the mac then saves the list in 'away' itself. The phone ends the record in
// 'away', and the mac hears of that, mostly before the phone's save in the default zone,
// refused for the mac's record there, goes out again as a version of it: the life the mac
// left was written after the move it followed, whatever the mac saved since, and it outlasts
// the record followed. The later write holds.
struct EndedAfterAFollow {
    const char* name;
    Ends ends;
    // The mac retitles the list where it followed it, and sends, before the phone ends it.
    bool macSavesThere;
    // The phone sends again (its refused save, merged) before the mac fetches.
    bool phoneSendsAgainFirst;
};

void PrintTo(const EndedAfterAFollow& scenario, std::ostream* out) {
    *out << scenario.name;
}

class ALifeLeftFollowingAMove : public AMacFollowingThePhonesMove,
                                public ::testing::WithParamInterface<EndedAfterAFollow> {};

INSTANTIATE_TEST_SUITE_P(
    , ALifeLeftFollowingAMove,
    ::testing::Values(
        EndedAfterAFollow{"MovedBack", Ends::movedBack, false, false},
        EndedAfterAFollow{"MovedBackAfterTheMacSavedThere", Ends::movedBack, true, false},
        EndedAfterAFollow{"MovedBackAfterTheMacSavedThereSentAgainFirst", Ends::movedBack, true,
                          true},
        EndedAfterAFollow{"DeletedAndMadeAgainAfterTheMacSavedThere", Ends::deletedAndMadeAgain,
                          true, false},
        EndedAfterAFollow{"Deleted", Ends::deleted, false, false},
        EndedAfterAFollow{"DeletedAfterTheMacSavedThere", Ends::deleted, true, false}),
    [](const ::testing::TestParamInfo<EndedAfterAFollow>& info) { return info.param.name; });

TEST_P(ALifeLeftFollowingAMove, OutlastsTheRecordFollowed) {
    const EndedAfterAFollow scenario = GetParam();
    const ck::RecordZoneID defaultZone(kDefaultZoneName);
    phoneMovesItsHome();
    mac.send();
    mac.fetchZone(defaultZone);
    mac.fetchZone(kAwayZone);
    ASSERT_EQ(mac.texts(R"(SELECT "zoneName" FROM "tessmoor_icloud_metadata"
                           WHERE "recordName" = 'home:lists')"),
              Rows{kAwayZone.zoneName()});
    if (scenario.macSavesThere) {
        mac.write(R"(UPDATE "lists" SET "title" = 'Mac' WHERE "id" = 'home')");
        mac.send();
    }
    switch (scenario.ends) {
        case Ends::movedBack: {
            tessmoor::ActiveZoneBinding zone(defaultZone);
            phone.write(R"(UPDATE "lists" SET "title" = 'Phone' WHERE "id" = 'home')");
            break;
        }
        case Ends::deletedAndMadeAgain:
            phone.write(R"(DELETE FROM "lists" WHERE "id" = 'home')");
            phone.send();
            phone.write(R"(INSERT INTO "lists" VALUES ('home', 'Phone'))");
            break;
        case Ends::deleted:
            phone.write(R"(DELETE FROM "lists" WHERE "id" = 'home')");
            break;
    }
    phone.send();
    if (scenario.phoneSendsAgainFirst) phone.send();
    mac.fetch();
    quiesce();

    // A deletion that never saw the mac's record in the default zone leaves it, with the
    // title the mac's list held last.
    const std::string title = scenario.ends != Ends::deleted ? "Phone"
                              : scenario.macSavesThere       ? "Mac"
                                                             : "Moved";
    expectSettledWith(Rows{"lists|'away'|'Away'", "lists|'home'|'" + title + "'"},
                      Rows{kAwayZone.zoneName() + "|away:lists", kDefaultZoneName + "|home:lists"});
}

// A child of the list 'home' that names it and outlives it (a note, or a mark), which the mac
// writes in the default zone after the phone's move of the list to 'away', before or after the
// mac follows the list there. The phone then ends the list's record in 'away' (its move back,
// or a deletion the mac's own record in the default zone outlasts): the mac's row of the list
// goes with that record and comes back from the default zone, and the delete's reset of the
// child is the engine's, not the user's. The child keeps naming its list, in the list's zone.
enum class ChildWritten {
    // Sent in the default zone before the mac follows the list.
    sentBeforeTheFollow,
    // Written after the mac sent the list, still unsent when it follows it.
    unsentBeforeTheFollow,
    // Written with the default zone bound after the mac followed the list, not sent.
    afterTheFollow,
    // Written so, and sent.
    sentAfterTheFollow,
};

struct ChildOfAFollowedList {
    const char* name;
    const char* table;
    ChildWritten written;
    Ends ends;
    // The mac retitles the list where it followed it, and sends, before the phone ends it.
    bool macSavesThere;
};

void PrintTo(const ChildOfAFollowedList& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AChildOfAListFollowedBack : public AMacFollowingThePhonesMove,
                                  public ::testing::WithParamInterface<ChildOfAFollowedList> {};

INSTANTIATE_TEST_SUITE_P(
    , AChildOfAListFollowedBack,
    ::testing::Values(
        ChildOfAFollowedList{"NoteSentBeforeTheFollow", "notes", ChildWritten::sentBeforeTheFollow,
                             Ends::movedBack, false},
        ChildOfAFollowedList{"NoteUnsentBeforeTheFollow", "notes",
                             ChildWritten::unsentBeforeTheFollow, Ends::movedBack, false},
        ChildOfAFollowedList{"NoteAfterTheFollow", "notes", ChildWritten::afterTheFollow,
                             Ends::movedBack, false},
        ChildOfAFollowedList{"NoteSentAfterTheFollow", "notes", ChildWritten::sentAfterTheFollow,
                             Ends::movedBack, false},
        ChildOfAFollowedList{"NoteUnsentBeforeTheMacSavedThere", "notes",
                             ChildWritten::unsentBeforeTheFollow, Ends::movedBack, true},
        ChildOfAFollowedList{"NoteSentAfterTheFollowAndTheMacSavedThere", "notes",
                             ChildWritten::sentAfterTheFollow, Ends::movedBack, true},
        ChildOfAFollowedList{"NoteOfAListDeletedThere", "notes", ChildWritten::sentBeforeTheFollow,
                             Ends::deleted, false},
        ChildOfAFollowedList{"MarkSentBeforeTheFollow", "marks", ChildWritten::sentBeforeTheFollow,
                             Ends::movedBack, false},
        ChildOfAFollowedList{"MarkAfterTheFollowAndTheMacSavedThere", "marks",
                             ChildWritten::afterTheFollow, Ends::movedBack, true}),
    [](const ::testing::TestParamInfo<ChildOfAFollowedList>& info) { return info.param.name; });

TEST_P(AChildOfAListFollowedBack, KeepsNamingItsList) {
    const ChildOfAFollowedList scenario = GetParam();
    const std::string table = scenario.table;
    const ck::RecordZoneID defaultZone(kDefaultZoneName);
    const std::string writeChild =
        "INSERT INTO \"" + table + "\" VALUES ('child', 'home', 'Child')";
    phoneMovesItsHome();
    if (scenario.written == ChildWritten::sentBeforeTheFollow) mac.write(writeChild);
    mac.send();
    if (scenario.written == ChildWritten::unsentBeforeTheFollow) mac.write(writeChild);
    mac.fetchZone(defaultZone);
    mac.fetchZone(kAwayZone);
    ASSERT_EQ(mac.texts(R"(SELECT "zoneName" FROM "tessmoor_icloud_metadata"
                           WHERE "recordName" = 'home:lists')"),
              Rows{kAwayZone.zoneName()});
    if (scenario.written == ChildWritten::afterTheFollow ||
        scenario.written == ChildWritten::sentAfterTheFollow) {
        tessmoor::ActiveZoneBinding zone(defaultZone);
        mac.write(writeChild);
        if (scenario.written == ChildWritten::sentAfterTheFollow) mac.send();
    }
    if (scenario.macSavesThere) {
        mac.write(R"(UPDATE "lists" SET "title" = 'Mac' WHERE "id" = 'home')");
        mac.send();
    }
    if (scenario.ends == Ends::movedBack) {
        tessmoor::ActiveZoneBinding zone(defaultZone);
        phone.write(R"(UPDATE "lists" SET "title" = 'Phone' WHERE "id" = 'home')");
    } else {
        phone.write(R"(DELETE FROM "lists" WHERE "id" = 'home')");
    }
    phone.send();
    mac.fetch();
    quiesce();

    const std::string title = scenario.ends == Ends::movedBack ? "Phone"
                              : scenario.macSavesThere         ? "Mac"
                                                               : "Moved";
    expectSettledWith(Rows{"lists|'away'|'Away'", "lists|'home'|'" + title + "'",
                           table + "|'child'|'home'|'Child'"},
                      Rows{kAwayZone.zoneName() + "|away:lists",
                           kDefaultZoneName + "|child:" + table, kDefaultZoneName + "|home:lists"});
}

// The mac follows the phone's move of the list 'home' to 'away' and adds a note to it there:
// the server refuses to delete the list's record in 'away' while it holds that child. The phone
// moves the list back: its save in the default zone, made over the mac's record there once
// refused, goes; its deletion in 'away' waits. The mac then retitles the list where it lives,
// and the save is answered, before it hears of the phone's: its copy of the record followed
// is dated by that save, later than the phone's. The mac's write is the later one, and the
// list stays in 'away': the phone's record in the default zone, saved after the move the mac
// followed, is no version that move left behind, and the mac deletes it.
struct SavedThereAfterAMoveBack {
    const char* name;
    // The mac fetches the default zone alone, not 'away'.
    bool fetchesTheDefaultZone;
    // The mac deletes the note and the phone sends again, its deletion in 'away' taken now,
    // before the mac fetches.
    bool noteDeleted;
};

void PrintTo(const SavedThereAfterAMoveBack& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AListSavedWhereItFollowed : public AMacFollowingThePhonesMove,
                                  public ::testing::WithParamInterface<SavedThereAfterAMoveBack> {};

INSTANTIATE_TEST_SUITE_P(
    , AListSavedWhereItFollowed,
    ::testing::Values(SavedThereAfterAMoveBack{"FetchingEverything", false, false},
                      SavedThereAfterAMoveBack{"FetchingTheDefaultZone", true, false},
                      SavedThereAfterAMoveBack{"NoteDeleted", false, true},
                      SavedThereAfterAMoveBack{"NoteDeletedFetchingTheDefaultZone", true, true}),
    [](const ::testing::TestParamInfo<SavedThereAfterAMoveBack>& info) { return info.param.name; });

TEST_P(AListSavedWhereItFollowed, StaysThereAfterAnEarlierMoveBack) {
    const SavedThereAfterAMoveBack scenario = GetParam();
    const ck::RecordZoneID defaultZone(kDefaultZoneName);
    phoneMovesItsHome();
    mac.send();
    mac.fetchZone(defaultZone);
    mac.fetchZone(kAwayZone);
    mac.write(R"(INSERT INTO "notes" VALUES ('n', 'home', 'Note'))");
    mac.send();
    mac.fetchZone(kAwayZone);
    {
        tessmoor::ActiveZoneBinding zone(defaultZone);
        phone.write(R"(UPDATE "lists" SET "title" = 'Phone' WHERE "id" = 'home')");
    }
    phone.send();
    phone.send();
    ASSERT_EQ(serverRecords(phone),
              (Rows{kAwayZone.zoneName() + "|away:lists", kAwayZone.zoneName() + "|home:lists",
                    kAwayZone.zoneName() + "|n:notes", kDefaultZoneName + "|home:lists"}));
    mac.write(R"(UPDATE "lists" SET "title" = 'Mac' WHERE "id" = 'home')");
    mac.send();
    if (scenario.noteDeleted) {
        mac.write(R"(DELETE FROM "notes" WHERE "id" = 'n')");
        mac.send();
        phone.send();
    }
    if (scenario.fetchesTheDefaultZone)
        mac.fetchZone(defaultZone);
    else
        mac.fetch();
    quiesce();

    const std::string away = kAwayZone.zoneName();
    if (scenario.noteDeleted) {
        // The phone's deletion in 'away' went before the mac heard of its move back: the list
        // comes back where the phone left it, with the mac's later title.
        expectSettledWith(Rows{"lists|'away'|'Away'", "lists|'home'|'Mac'"},
                          Rows{away + "|away:lists", kDefaultZoneName + "|home:lists"});
    } else {
        expectSettledWith(
            Rows{"lists|'away'|'Away'", "lists|'home'|'Mac'", "notes|'n'|'home'|'Note'"},
            Rows{away + "|away:lists", away + "|home:lists", away + "|n:notes"});
    }
}

// The mac moves the note 'memo' from 'home' to the list 'away' of the zone 'away'. The phone,
// not having heard of it, retitles the note: its save is refused, the server having lost the
// record of the default zone to the move, and made anew there. The mac merges that record and
// stays in 'away', keeping the record of the default zone to delete. Before that deletion goes
// out, the phone deletes 'home', which leaves the note with no list, and sends that: the phone's
// later write takes the mac's row back to the default zone, into the very record the mac kept to
// delete. No device moved the note out of 'away': the phone never heard of its record there, and
// its deletion of the note, sent before it does, deletes the record of the default zone alone.
// The record in 'away' is the mac's to delete, and the server keeps one record of the note.
TEST_F(TwoDevices, ARowTakenBackIntoTheLifeItWasLeavingDeletesTheLifeItLeavesNow) {
    synctest::putListInZone(mac, kAwayZone, "away", "Away");
    mac.write(R"(INSERT INTO "lists" VALUES ('home', 'Home'))");
    mac.write(R"(INSERT INTO "notes" VALUES ('memo', 'home', 'Memo'))");
    quiesce();
    mac.write(R"(UPDATE "notes" SET "listID" = 'away' WHERE "id" = 'memo')");
    mac.send();
    phone.write(R"(UPDATE "notes" SET "title" = 'Renamed' WHERE "id" = 'memo')");
    phone.send();
    phone.send();
    mac.deliver(synctest::answeredFetch(mac));
    ASSERT_EQ(mac.texts(R"(SELECT "zoneName" FROM "tessmoor_icloud_metadata"
                           WHERE "recordName" = 'memo:notes')"),
              Rows{kAwayZone.zoneName()});
    phone.write(R"(DELETE FROM "lists" WHERE "id" = 'home')");
    phone.send();
    mac.fetch();
    phone.write(R"(DELETE FROM "notes" WHERE "id" = 'memo')");
    phone.send();
    quiesce();

    // Whether the note outlives the phone's deletion is no matter of the zones: whatever the
    // devices keep, they agree, and no record of the note is left in 'away'.
    EXPECT_EQ(mac.rows(), phone.rows());
    const Rows records = synctest::serverRecords(mac);
    const bool kept = mac.rows() == Rows{"lists|'away'|'Away'", "notes|'memo'|NULL|'Renamed'"};
    const Rows expected =
        kept ? Rows{kAwayZone.zoneName() + "|away:lists", kDefaultZoneName + "|memo:notes"}
             : Rows{kAwayZone.zoneName() + "|away:lists"};
    EXPECT_EQ(records, expected);
    EXPECT_TRUE(mac.settled());
    EXPECT_TRUE(phone.settled());
}

}  // namespace
}  // namespace followedlifetest

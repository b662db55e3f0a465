#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/RecordID.h"
#include "platform/cloudkit/RecordSavePolicy.h"
#include "platform/cloudkit/RecordZoneID.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/testing/MockSyncEngine.h"
#include "tests/tessmoor/sync/TwoDevices.h"

// A list deleted after every earlier write of it had its answer, and written by no device
// after, stays deleted on every device and on the server, whatever answers arrive late.
namespace deletionstaystest {
namespace {

using Rows = std::vector<std::string>;
using synctest::listID;
using synctest::sendHoldingTheResult;
using synctest::serverRecords;
using synctest::TwoDevices;

const std::string kDefaultZoneName(tessmoor::kDefaultZoneName);

// A save of the mac's that the server refuses with its own copy of the list, and the list's
// deletion, in one of the orders the mac can learn of them.
struct RefusedThenDeleted {
    const char* name;
    // The mac's save of a new title is refused as changed; else the mac made the list too and
    // its save is refused as one the server holds already.
    bool changedElsewhere;
    // The mac learns of the deletion before the refusal reaches it.
    bool refusalLate;
    // The mac's process ends after the refusal and launches again.
    bool restartAfterRefusal = false;
};

void PrintTo(const RefusedThenDeleted& refused, std::ostream* out) {
    *out << refused.name;
}

class ARefusedSave : public TwoDevices, public ::testing::WithParamInterface<RefusedThenDeleted> {};

INSTANTIATE_TEST_SUITE_P(
    , ARefusedSave,
    ::testing::Values(
        // The phone's later title wins in the merge: the mac has nothing left to send when the
        // phone deletes the list.
        RefusedThenDeleted{"ChangedElsewhereThenDeletedElsewhere", true, false},
        RefusedThenDeleted{"ChangedElsewhereRestartedThenDeletedElsewhere", true, false, true},
        RefusedThenDeleted{"ChangedElsewhereDeletedElsewhereThenRefused", true, true},
        // The mac deletes its own list; the server confirms it before the refusal arrives.
        RefusedThenDeleted{"MadeOnBothDeletedHereThenRefused", false, true}),
    [](const ::testing::TestParamInfo<RefusedThenDeleted>& info) { return info.param.name; });

TEST_P(ARefusedSave, DoesNotMakeTheDeletedListAnew) {
    const RefusedThenDeleted refused = GetParam();
    tessmoor::SendRecordsCallback refusal;
    if (refused.changedElsewhere) {
        mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Groceries'))");
        quiesce();
        mac.write(R"(UPDATE "lists" SET "title" = 'Market')");
        phone.write(R"(UPDATE "lists" SET "title" = 'Food')");
        phone.send();
        refusal = sendHoldingTheResult(mac);
        if (!refused.refusalLate) refusal.receive();
        if (refused.restartAfterRefusal) restartMac();
        phone.write(R"(DELETE FROM "lists" WHERE "id" = 'l1')");
        phone.send();
        if (refused.refusalLate) {
            mac.fetch();
            ASSERT_EQ(mac.rows(), Rows{});
        }
    } else {
        phone.write(R"(INSERT INTO "lists" VALUES ('l1', 'Food'))");
        phone.send();
        mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Market'))");
        refusal = sendHoldingTheResult(mac);
        mac.write(R"(DELETE FROM "lists" WHERE "id" = 'l1')");
        mac.send();
        mac.fetch();
        ASSERT_EQ(serverRecords(mac), Rows{});
    }
    if (refused.refusalLate) refusal.receive();
    // The mac sends again before it fetches: a save queued again goes out now.
    mac.send();
    mac.send();
    quiesce();

    expectSettledWith(Rows{}, Rows{});
}

// The mac makes a list and sends it; the server saves it, but the result never reaches the
// mac, whose copy stays the undated record it sent. The mac deletes the list, the result of
// the deletion held back; the phone, which fetched the list before, edits it and makes the
// record anew. The mac fetches that while its deletion waits: the deletion goes out again and
// wins everywhere, as it does where the mac's copy was dated.
TEST_F(TwoDevices, ARecordMadeAnewOverAnUndatedCopyWhileItsDeletionAwaitsItsResultIsDeletedAgain) {
    mac.write(R"(INSERT INTO "lists" VALUES ('l0', 'Other'))");
    quiesce();
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Groceries'))");
    const auto neverHeard = sendHoldingTheResult(mac);
    phone.fetch();
    mac.write(R"(DELETE FROM "lists" WHERE "id" = 'l1')");
    const auto deletion = sendHoldingTheResult(mac);
    const Rows other{kDefaultZoneName + "|l0:lists"};
    ASSERT_EQ(serverRecords(mac), other);
    phone.write(R"(UPDATE "lists" SET "title" = 'Food' WHERE "id" = 'l1')");
    phone.send();
    phone.send();
    ASSERT_EQ(serverRecords(mac),
              (Rows{kDefaultZoneName + "|l0:lists", kDefaultZoneName + "|l1:lists"}));
    mac.fetch();
    deletion.receive();
    quiesce();

    expectSettledWith(Rows{"lists|'l0'|'Other'"}, other);
}

// The mac deletes the list and makes it again before it sends; the phone deletes the list,
// so the mac's save meets "unknown item" and its copy is forgotten, and the mac then fetches
// the deletion, which wins over the list made again. A fetch answered before all this,
// handled last, does not bring the first list back.
TEST_F(TwoDevices, AFetchAnsweredBeforeARefusalForgotTheCopyDoesNotBringTheListBack) {
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Groceries'))");
    quiesce();
    const auto answered = synctest::answeredFetch(mac);
    mac.write(R"(DELETE FROM "lists" WHERE "id" = 'l1';
                 INSERT INTO "lists" VALUES ('l1', 'Market'))");
    phone.write(R"(DELETE FROM "lists" WHERE "id" = 'l1')");
    phone.send();
    sendHoldingTheResult(mac).receive();
    mac.fetch();
    mac.deliver(answered);
    quiesce();

    expectSettledWith(Rows{}, Rows{});
}

// The mac sends two titles one after the other, the results held back; the second send is
// refused as changed. A third title goes out and settles everywhere before the refusal of the
// second arrives: a later send carries what the refused one did, so nothing goes out again
// when the phone deletes the list.
TEST_F(TwoDevices, ARefusalOvertakenByALaterSendDoesNotMakeTheDeletedListAnew) {
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Groceries'))");
    quiesce();
    mac.write(R"(UPDATE "lists" SET "title" = 'Market')");
    const auto first = sendHoldingTheResult(mac);
    mac.write(R"(UPDATE "lists" SET "title" = 'Food')");
    const auto refused = sendHoldingTheResult(mac);
    mac.write(R"(UPDATE "lists" SET "title" = 'Bread')");
    quiesce();
    ASSERT_EQ(phone.rows(), Rows{"lists|'l1'|'Bread'"});
    refused.receive();
    first.receive();
    phone.write(R"(DELETE FROM "lists" WHERE "id" = 'l1')");
    phone.send();
    mac.send();
    mac.send();
    quiesce();

    expectSettledWith(Rows{}, Rows{});
}

// Deletes the record of `older` on the server of `device` and saves it again as `older` holds
// it: a device that heard of no write since `older` makes the record anew.
void makeAnewOnTheServer(const synctest::Device& device, const ck::Record& older) {
    const ck::RecordID id = older.recordID();
    const auto database = device.cloudEngine()->mockDatabase();
    const auto deleted =
        database->modifyRecords({}, {id}, ck::RecordSavePolicy::ifServerRecordUnchanged, false);
    ASSERT_EQ(deleted.deleteResults.size(), 1u);
    const auto anew = ck::Record::make(older.recordType(), id);
    for (const auto& [key, value] : older.encryptedValues()) anew->setEncryptedValue(key, value);
    const auto saved =
        database->modifyRecords({anew}, {}, ck::RecordSavePolicy::ifServerRecordUnchanged, false);
    ASSERT_EQ(saved.saveResults.size(), 1u);
}

// What the mac's user writes once the mac holds a title newer than the one of a list made anew
// on the server, which it meets as the refusal of a save.
struct NewerThanMadeAnew {
    const char* name;
    // A title the mac's user gives the list after the refusal, before another device deletes
    // the list; none when the user writes nothing.
    const char* titleWrittenSince = nullptr;
};

void PrintTo(const NewerThanMadeAnew& newer, std::ostream* out) {
    *out << newer.name;
}

class ATitleNewerThanTheListMadeAnew : public TwoDevices,
                                       public ::testing::WithParamInterface<NewerThanMadeAnew> {
protected:
    // A third device deletes list 'l1' and then, not having heard of that nor of any title
    // since, saves the list as `older` holds it, a record of the list's first days.
    void deleteAndMakeAnewAs(const ck::Record& older) { makeAnewOnTheServer(mac, older); }
};

INSTANTIATE_TEST_SUITE_P(, ATitleNewerThanTheListMadeAnew,
                         ::testing::Values(NewerThanMadeAnew{"NothingWrittenSince"},
                                           NewerThanMadeAnew{"WrittenSince", "Pears"}),
                         [](const ::testing::TestParamInfo<NewerThanMadeAnew>& info) {
                             return info.param.name;
                         });

// The mac's save of an older title, which the phone's newer one overrode, is refused for the
// list made anew: the mac keeps the newer title and queues a save to bring it back to the
// server. The phone, which has fetched the list made anew and has no write of its own left
// unanswered, then deletes it, before the mac's save goes: that save meets "unknown item".
// Carrying no write of the mac's, only the title the server held before, it must not make the
// list anew once more, and the mac's fetch brings the deletion. A title the mac's user wrote
// since makes it the mac's own save, never answered: it makes the list anew with that title,
// which the phone never saw.
TEST_P(ATitleNewerThanTheListMadeAnew, OutlivesTheListsDeletionOnlyWithAWriteMadeSince) {
    const NewerThanMadeAnew scenario = GetParam();
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Groceries'))");
    quiesce();
    const auto firstDays = mac.cloudEngine()->mockDatabase()->record(listID())->copy();
    mac.write(R"(UPDATE "lists" SET "title" = 'Oats')");
    phone.write(R"(UPDATE "lists" SET "title" = 'Market')");
    phone.send();
    mac.fetch();
    ASSERT_EQ(mac.rows(), Rows{"lists|'l1'|'Market'"});
    deleteAndMakeAnewAs(*firstDays);
    mac.send();
    ASSERT_EQ(mac.rows(), Rows{"lists|'l1'|'Market'"});
    ASSERT_FALSE(mac.settled());
    if (scenario.titleWrittenSince) {
        mac.write(std::string(R"(UPDATE "lists" SET "title" = ')") + scenario.titleWrittenSince +
                  "'");
    }
    phone.fetch();
    ASSERT_EQ(phone.rows(), Rows{"lists|'l1'|'Market'"});
    phone.write(R"(DELETE FROM "lists" WHERE "id" = 'l1')");
    phone.send();
    mac.send();
    mac.send();
    quiesce();

    if (scenario.titleWrittenSince) {
        expectSettledWith(Rows{std::string("lists|'l1'|'") + scenario.titleWrittenSince + "'"},
                          Rows{kDefaultZoneName + "|l1:lists"});
    } else {
        expectSettledWith(Rows{}, Rows{});
    }
}

}  // namespace
}  // namespace deletionstaystest

namespace deletionstaystest {
namespace {

// When the mac, whose save of a new list never heard its result, launches again.
struct SaveUnheardAtLaunch {
    const char* name;
    // The mac launches again before the phone deletes the list; else after.
    bool launchBeforeDeletion;
};

void PrintTo(const SaveUnheardAtLaunch& unheard, std::ostream* out) {
    *out << unheard.name;
}

class ASaveUnheardAtLaunch : public TwoDevices,
                             public ::testing::WithParamInterface<SaveUnheardAtLaunch> {};

INSTANTIATE_TEST_SUITE_P(, ASaveUnheardAtLaunch,
                         ::testing::Values(SaveUnheardAtLaunch{"LaunchedBeforeTheDeletion", true},
                                           SaveUnheardAtLaunch{"LaunchedAfterTheDeletion", false}),
                         [](const ::testing::TestParamInfo<SaveUnheardAtLaunch>& info) {
                             return info.param.name;
                         });

// The mac makes a list; the server saves it, but the result never reaches the mac. The phone
// fetches the list and gives it a new title, which the mac fetches: the mac's row and its copy
// hold the phone's later title, and the unanswered save carries nothing they do not override.
// The phone then deletes the list, and the mac's process ends and launches again, before it
// fetches the deletion: the save it never heard of is no write left to send, and the list
// stays deleted.
TEST_P(ASaveUnheardAtLaunch, WhoseValuesTheCopyOverridesDoesNotMakeTheDeletedListAnew) {
    const SaveUnheardAtLaunch scenario = GetParam();
    mac.write(R"(INSERT INTO "lists" VALUES ('l0', 'Other'))");
    quiesce();
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Groceries'))");
    const auto neverHeard = sendHoldingTheResult(mac);
    phone.fetch();
    phone.write(R"(UPDATE "lists" SET "title" = 'Market' WHERE "id" = 'l1')");
    phone.send();
    mac.fetch();
    const Rows other{"lists|'l0'|'Other'"};
    ASSERT_EQ(mac.rows(), (Rows{"lists|'l0'|'Other'", "lists|'l1'|'Market'"}));
    if (scenario.launchBeforeDeletion) restartMac();
    phone.write(R"(DELETE FROM "lists" WHERE "id" = 'l1')");
    phone.send();
    const Rows otherRecord{kDefaultZoneName + "|l0:lists"};
    ASSERT_EQ(serverRecords(mac), otherRecord);
    if (!scenario.launchBeforeDeletion) restartMac();
    mac.send();
    mac.send();
    quiesce();

    expectSettledWith(other, otherRecord);
}

}  // namespace
}  // namespace deletionstaystest

namespace deletionstaystest {
namespace {

// How the mac takes its note out of the list it deletes, and what it hears when.
enum class TakenOut {
    // The list's deletion sets the note's list to NULL: the note's save and the deletion go
    // in one send and are answered together.
    byTheDeletion,
    // The mac's user takes the note out and the save goes; the list's deletion goes in a later
    // send. The note's refusal arrives first.
    byTheUserRefusalFirst,
    // The same; the deletion's refusal arrives first, while the note's save is still out.
    byTheUserDeletionRefusalFirst,
};

// What the phone, not having heard of the deletion, writes after it and before the mac sends.
enum class PhoneSince {
    nothing,
    // Moves the other note into the list: that note rightly brings the list back.
    movesAnotherNoteIn,
    // Moves the mac's note out and back into the list: its later word keeps the note there,
    // and the list comes back with it.
    movesTheNoteBackIn,
};

struct ChildTakenOut {
    const char* name;
    TakenOut takenOut;
    // The mac's process ends after the answers and launches again before it sends; with the
    // deletion's refusal first, it ends before the note's refusal reaches it.
    bool restart = false;
    PhoneSince phoneSince = PhoneSince::nothing;
};

void PrintTo(const ChildTakenOut& scenario, std::ostream* out) {
    *out << scenario.name;
}

class ANoteTakenOutOfADeletedList : public TwoDevices,
                                    public ::testing::WithParamInterface<ChildTakenOut> {
protected:
    void phoneWritesSince(PhoneSince since) {
        switch (since) {
            case PhoneSince::nothing:
                return;
            case PhoneSince::movesAnotherNoteIn:
                phone.write(R"(UPDATE "notes" SET "listID" = 'l1' WHERE "id" = 'n2')");
                break;
            case PhoneSince::movesTheNoteBackIn:
                phone.write(R"(UPDATE "notes" SET "listID" = 'l2' WHERE "id" = 'n1')");
                phone.send();
                phone.write(R"(UPDATE "notes" SET "listID" = 'l1' WHERE "id" = 'n1')");
                break;
        }
        phone.send();
    }
};

INSTANTIATE_TEST_SUITE_P(
    , ANoteTakenOutOfADeletedList,
    ::testing::Values(
        ChildTakenOut{"ByTheDeletion", TakenOut::byTheDeletion},
        ChildTakenOut{"ByTheDeletionRestarted", TakenOut::byTheDeletion, true},
        ChildTakenOut{"ByTheUserRefusalFirst", TakenOut::byTheUserRefusalFirst},
        ChildTakenOut{"ByTheUserDeletionRefusalFirst", TakenOut::byTheUserDeletionRefusalFirst},
        ChildTakenOut{"ByTheUserDeletionRefusalFirstRestarted",
                      TakenOut::byTheUserDeletionRefusalFirst, true},
        ChildTakenOut{"ByTheDeletionAnotherMovedIn", TakenOut::byTheDeletion, false,
                      PhoneSince::movesAnotherNoteIn},
        ChildTakenOut{"ByTheUserDeletionRefusalFirstAnotherMovedIn",
                      TakenOut::byTheUserDeletionRefusalFirst, false,
                      PhoneSince::movesAnotherNoteIn},
        ChildTakenOut{"ByTheDeletionMovedBackIn", TakenOut::byTheDeletion, false,
                      PhoneSince::movesTheNoteBackIn},
        ChildTakenOut{"ByTheUserRefusalFirstMovedBackIn", TakenOut::byTheUserRefusalFirst, false,
                      PhoneSince::movesTheNoteBackIn},
        ChildTakenOut{"ByTheUserDeletionRefusalFirstMovedBackIn",
                      TakenOut::byTheUserDeletionRefusalFirst, false,
                      PhoneSince::movesTheNoteBackIn}),
    [](const ::testing::TestParamInfo<ChildTakenOut>& info) { return info.param.name; });

// The mac deletes a list whose one note it holds as the server had it; the phone has since
// saved the note again (a new title), so the mac's save of the note without its list is
// refused for its change tag, and the list's deletion for the note the server still keeps in
// it. The note's save, merged, goes out again and takes it out of the list there; the deletion
// goes with it or after it, and the list stays deleted everywhere. A note the phone moved into
// the list since is the phone's word on the list: that list comes back, with that note.
TEST_P(ANoteTakenOutOfADeletedList, LeavesTheListDeletedUnlessAnotherDeviceFilledItSince) {
    const ChildTakenOut scenario = GetParam();
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Groceries'), ('l2', 'Tools');
                 INSERT INTO "notes" VALUES ('n1', 'l1', 'milk'), ('n2', 'l2', 'saw'))");
    quiesce();
    phone.write(R"(UPDATE "notes" SET "title" = 'oat milk' WHERE "id" = 'n1')");
    phone.send();
    if (scenario.takenOut == TakenOut::byTheDeletion) {
        mac.write(R"(DELETE FROM "lists" WHERE "id" = 'l1')");
        phoneWritesSince(scenario.phoneSince);
        sendHoldingTheResult(mac).receive();
    } else {
        mac.write(R"(UPDATE "notes" SET "listID" = NULL WHERE "id" = 'n1')");
        const auto noteSave = sendHoldingTheResult(mac);
        mac.write(R"(DELETE FROM "lists" WHERE "id" = 'l1')");
        phoneWritesSince(scenario.phoneSince);
        const auto deletion = sendHoldingTheResult(mac);
        if (scenario.takenOut == TakenOut::byTheUserRefusalFirst) {
            noteSave.receive();
            deletion.receive();
        } else {
            deletion.receive();
            // The process ends before the note's refusal reaches it.
            if (!scenario.restart) noteSave.receive();
        }
    }
    if (scenario.restart) restartMac();
    quiesce();

    const Rows allRecords{kDefaultZoneName + "|l1:lists", kDefaultZoneName + "|l2:lists",
                          kDefaultZoneName + "|n1:notes", kDefaultZoneName + "|n2:notes"};
    if (scenario.phoneSince == PhoneSince::movesAnotherNoteIn) {
        expectSettledWith(Rows{"lists|'l1'|'Groceries'", "lists|'l2'|'Tools'",
                               "notes|'n1'|NULL|'oat milk'", "notes|'n2'|'l1'|'saw'"},
                          allRecords);
    } else if (scenario.phoneSince == PhoneSince::movesTheNoteBackIn) {
        expectSettledWith(Rows{"lists|'l1'|'Groceries'", "lists|'l2'|'Tools'",
                               "notes|'n1'|'l1'|'oat milk'", "notes|'n2'|'l2'|'saw'"},
                          allRecords);
    } else {
        expectSettledWith(
            Rows{"lists|'l2'|'Tools'", "notes|'n1'|NULL|'oat milk'", "notes|'n2'|'l2'|'saw'"},
            Rows{kDefaultZoneName + "|l2:lists", kDefaultZoneName + "|n1:notes",
                 kDefaultZoneName + "|n2:notes"});
    }
}

}  // namespace
}  // namespace deletionstaystest

namespace deletionstaystest {
namespace {

// Where the mac's later title stands when another device deletes the list and makes it anew
// from a record of its first days, and what the mac does after it fetches that record.
// How far the mac's save of its title got before the list was made anew.
enum class TitleSave {
    // The title is the user's edit, not sent yet.
    unsent,
    // Confirmed: the mac's copy of the server's record holds it.
    confirmed,
    // Saved on the server, but its answer reaches the mac only after the mac fetched the list
    // made anew.
    answeredLate,
};

struct TitleOverTheListMadeAnew {
    const char* name;
    TitleSave save;
    // The mac's process ends after the fetch and launches again, before it sends.
    bool relaunch;
    // The phone fetches the list made anew and gives it a title of its own, later than the
    // mac's, before the mac sends: the later title wins everywhere.
    const char* laterTitleElsewhere = nullptr;
};

void PrintTo(const TitleOverTheListMadeAnew& title, std::ostream* out) {
    *out << title.name;
}

class AListMadeAnewFromOlderValues
    : public TwoDevices,
      public ::testing::WithParamInterface<TitleOverTheListMadeAnew> {};

INSTANTIATE_TEST_SUITE_P(
    , AListMadeAnewFromOlderValues,
    ::testing::Values(
        TitleOverTheListMadeAnew{"ConfirmedTitle", TitleSave::confirmed, false},
        TitleOverTheListMadeAnew{"ConfirmedTitleRelaunched", TitleSave::confirmed, true},
        TitleOverTheListMadeAnew{"UnsentTitle", TitleSave::unsent, false},
        TitleOverTheListMadeAnew{"UnsentTitleRelaunched", TitleSave::unsent, true},
        TitleOverTheListMadeAnew{"ConfirmedTitleThenLaterElsewhere", TitleSave::confirmed, false,
                                 "Pears"},
        TitleOverTheListMadeAnew{"ConfirmedTitleThenLaterElsewhereRelaunched", TitleSave::confirmed,
                                 true, "Pears"},
        TitleOverTheListMadeAnew{"TitleAnsweredLate", TitleSave::answeredLate, false},
        TitleOverTheListMadeAnew{"TitleAnsweredLateRelaunched", TitleSave::answeredLate, true},
        TitleOverTheListMadeAnew{"TitleAnsweredLateThenLaterElsewhere", TitleSave::answeredLate,
                                 false, "Pears"}),
    [](const ::testing::TestParamInfo<TitleOverTheListMadeAnew>& info) { return info.param.name; });

// The record made anew holds the first title, dated before the mac's. The mac keeps its later
// title, and the server, which lost it, gets it back, whether or not the mac's process ends
// before the save that brings it goes out, and however late the answer of the mac's own save
// of it arrives: the phone ends with the mac's title too. That save
// carries the title at the time it was written, so a title written since on the phone wins.
TEST_P(AListMadeAnewFromOlderValues, GetsTheMacsLaterTitleBack) {
    const TitleOverTheListMadeAnew scenario = GetParam();
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Groceries'))");
    quiesce();
    const auto firstDays = mac.cloudEngine()->mockDatabase()->record(listID())->copy();
    mac.write(R"(UPDATE "lists" SET "title" = 'Market')");
    // The phone does not fetch the title: the mac alone holds it.
    tessmoor::SendRecordsCallback answer;
    if (scenario.save == TitleSave::confirmed) {
        mac.send();
        ASSERT_TRUE(mac.settled());
    } else if (scenario.save == TitleSave::answeredLate) {
        answer = sendHoldingTheResult(mac);
    }
    // A third device, which never heard of the mac's title, makes the list anew.
    makeAnewOnTheServer(mac, *firstDays);
    mac.fetch();
    ASSERT_EQ(mac.rows(), Rows{"lists|'l1'|'Market'"});
    // The answer confirms a save whose record the server no longer holds: it is no news that
    // the server has the title.
    answer.receive();
    if (scenario.laterTitleElsewhere) {
        phone.fetch();
        phone.write(std::string(R"(UPDATE "lists" SET "title" = ')") +
                    scenario.laterTitleElsewhere + "'");
        phone.send();
    }
    if (scenario.relaunch) {
        // The engine's state was saved after the fetch: the launch does not fetch the record
        // again, and only what the mac's files hold says what the server lacks.
        const auto marks = mac.cloudEngine()->mockState()->fetchMarks();
        restartMac();
        mac.cloudEngine()->mockState()->raiseFetchMarks(marks);
    }
    quiesce();

    const std::string title =
        scenario.laterTitleElsewhere ? scenario.laterTitleElsewhere : "Market";
    expectSettledWith(Rows{"lists|'l1'|'" + title + "'"}, Rows{kDefaultZoneName + "|l1:lists"});
}

}  // namespace
}  // namespace deletionstaystest

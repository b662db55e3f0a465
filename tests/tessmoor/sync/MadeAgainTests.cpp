#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/cloudkit/PendingRecordZoneChange.h"
#include "platform/cloudkit/RecordZoneID.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/testing/MockCloudContainer.h"
#include "tessmoor/testing/MockSyncEngine.h"
#include "tests/tessmoor/sync/TwoDevices.h"

// A list made again with the key of a deleted one, an undo or a key the application derives
// from its data, is a list of its own: news of the deleted one's life, fetched or refused,
// does not take it away.
namespace madeagaintest {
namespace {

using Rows = std::vector<std::string>;
using synctest::sendHoldingTheResult;
using synctest::TwoDevices;

const std::string kDefaultZoneName(tessmoor::kDefaultZoneName);
const Rows kAgain{"lists|'l1'|'Again'"};
const Rows kListOnServer{kDefaultZoneName + "|l1:lists"};

// The mac deletes its list and the server confirms it; the user makes the list again with its
// key. What the mac does next, before that save goes out.
struct FetchOfOwnDeletion {
    const char* name;
    // The phone changes another list first: the mac's fetch is a push's.
    bool pushedByThePhone;
    // The mac's process ends and launches again; its start queues the save again.
    bool relaunch;
    // The mac sends before it fetches: the list never met its old deletion.
    bool sendFirst = false;
};

void PrintTo(const FetchOfOwnDeletion& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AListMadeAgain : public TwoDevices,
                       public ::testing::WithParamInterface<FetchOfOwnDeletion> {};

INSTANTIATE_TEST_SUITE_P(, AListMadeAgain,
                         ::testing::Values(FetchOfOwnDeletion{"FetchedFirst", false, false},
                                           FetchOfOwnDeletion{"PushedFirst", true, false},
                                           FetchOfOwnDeletion{"RelaunchedThenFetched", false, true},
                                           FetchOfOwnDeletion{"SentFirst", false, false, true}),
                         [](const ::testing::TestParamInfo<FetchOfOwnDeletion>& info) {
                             return info.param.name;
                         });

// The mac's fetch position lies before its own deletion: the fetch brings "l1 deleted", news of
// the life the server held, which the list made since never was.
TEST_P(AListMadeAgain, OutlivesTheFetchOfItsOwnDeletion) {
    const FetchOfOwnDeletion scenario = GetParam();
    mac.write(R"(INSERT INTO "lists" VALUES ('l0', 'Other'), ('l1', 'Groceries'))");
    quiesce();
    mac.write(R"(DELETE FROM "lists" WHERE "id" = 'l1')");
    mac.send();
    ASSERT_EQ(synctest::serverRecords(mac), Rows{kDefaultZoneName + "|l0:lists"});
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Again'))");
    if (scenario.pushedByThePhone) {
        phone.write(R"(UPDATE "lists" SET "title" = 'Elsewhere' WHERE "id" = 'l0')");
        phone.send();
    }
    if (scenario.relaunch) restartMac();
    if (scenario.sendFirst) mac.send();
    mac.fetch();
    ASSERT_EQ(mac.texts(R"(SELECT "title" FROM "lists" WHERE "id" = 'l1')"), Rows{"Again"});
    quiesce();

    const std::string other = scenario.pushedByThePhone ? "Elsewhere" : "Other";
    expectSettledWith(Rows{"lists|'l0'|'" + other + "'", "lists|'l1'|'Again'"},
                      Rows{kDefaultZoneName + "|l0:lists", kDefaultZoneName + "|l1:lists"});
}

// What a fetched deletion still wins over: an edit of the very life it deleted.
TEST_F(TwoDevices, AFetchedDeletionWinsOverAnUnsentEditOfTheLifeItDeleted) {
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Groceries'))");
    quiesce();
    phone.write(R"(DELETE FROM "lists" WHERE "id" = 'l1')");
    phone.send();
    mac.write(R"(UPDATE "lists" SET "title" = 'Edited')");
    mac.fetch();
    ASSERT_EQ(mac.rows(), Rows{});
    quiesce();

    expectSettledWith(Rows{}, Rows{});
}

// The phone's list reaches the server; the mac makes a list of that key before it has heard of
// it, and deletes it before it sends: the deletion of a row that never reached the server does
// not delete the phone's list there.
TEST_F(TwoDevices, DeletingAListNeverSentLeavesTheOtherDevicesListOfItsKey) {
    phone.write(R"(INSERT INTO "lists" VALUES ('l1', 'Phone'))");
    phone.send();
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Mac'))");
    mac.write(R"(DELETE FROM "lists" WHERE "id" = 'l1')");
    mac.send();
    quiesce();

    expectSettledWith(Rows{"lists|'l1'|'Phone'"}, kListOnServer);
}

// The same, with the phone's list fetched by the mac before it sends: the mac's deleted list
// never reached the server, so the phone's record of its key is no life of it. The deletion is
// dropped and the phone's list taken as a new row, whenever the mac's process relaunches.
struct FetchedBeforeTheDeletionIsSent {
    const char* name;
    // The mac's process ends and launches again before it fetches.
    bool relaunchBefore;
    // The mac's process ends and launches again after it fetched, before it sends.
    bool relaunchAfter;
};

void PrintTo(const FetchedBeforeTheDeletionIsSent& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AListMadeOnBothAndDeletedBeforeItsSend
    : public TwoDevices,
      public ::testing::WithParamInterface<FetchedBeforeTheDeletionIsSent> {};

INSTANTIATE_TEST_SUITE_P(
    , AListMadeOnBothAndDeletedBeforeItsSend,
    ::testing::Values(FetchedBeforeTheDeletionIsSent{"Fetched", false, false},
                      FetchedBeforeTheDeletionIsSent{"RelaunchedThenFetched", true, false},
                      FetchedBeforeTheDeletionIsSent{"FetchedThenRelaunched", false, true}),
    [](const ::testing::TestParamInfo<FetchedBeforeTheDeletionIsSent>& info) {
        return info.param.name;
    });

TEST_P(AListMadeOnBothAndDeletedBeforeItsSend, LeavesTheOtherDevicesListWhenItsRecordComesFirst) {
    const FetchedBeforeTheDeletionIsSent scenario = GetParam();
    phone.write(R"(INSERT INTO "lists" VALUES ('l1', 'Phone'))");
    phone.send();
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Mac'))");
    mac.write(R"(DELETE FROM "lists" WHERE "id" = 'l1')");
    if (scenario.relaunchBefore) restartMac();
    mac.fetch();
    ASSERT_EQ(mac.rows(), Rows{"lists|'l1'|'Phone'"});
    if (scenario.relaunchAfter) restartMac();
    mac.send();
    ASSERT_EQ(synctest::serverListTitle(mac), "Phone");
    quiesce();

    expectSettledWith(Rows{"lists|'l1'|'Phone'"}, kListOnServer);
}

// The mac's rename of a synced list is answered late: refused as changed, carrying the
// phone's rename, or saved. Meanwhile the list is deleted and the mac makes it again with its
// key.
struct LateAnswer {
    const char* name;
    // The phone renames the list first, so that the mac's rename is refused; else it is saved.
    bool refused;
    // The mac deletes the list and the server confirms it; else the phone deletes it and the
    // mac fetches that.
    bool deletedOnTheMac;
    // The save of the list made again is handed over before the answer arrives.
    bool madeAgainHandedOverFirst = false;
};

void PrintTo(const LateAnswer& scenario, std::ostream* out) {
    *out << scenario.name;
}

class ALateAnswerOfTheEarlierLife : public TwoDevices,
                                    public ::testing::WithParamInterface<LateAnswer> {};

INSTANTIATE_TEST_SUITE_P(
    , ALateAnswerOfTheEarlierLife,
    ::testing::Values(LateAnswer{"RefusedDeletedOnThePhone", true, false},
                      LateAnswer{"RefusedDeletedOnTheMac", true, true},
                      LateAnswer{"RefusedDeletedOnThePhoneMadeAgainSentFirst", true, false, true},
                      LateAnswer{"RefusedDeletedOnTheMacMadeAgainSentFirst", true, true, true},
                      LateAnswer{"SavedDeletedOnThePhone", false, false},
                      LateAnswer{"SavedDeletedOnTheMac", false, true},
                      LateAnswer{"SavedDeletedOnTheMacMadeAgainSentFirst", false, true, true}),
    [](const ::testing::TestParamInfo<LateAnswer>& info) { return info.param.name; });

TEST_P(ALateAnswerOfTheEarlierLife, LeavesTheListMadeAgainAsItIs) {
    const LateAnswer scenario = GetParam();
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Groceries'))");
    quiesce();
    mac.write(R"(UPDATE "lists" SET "title" = 'Market')");
    if (scenario.refused) {
        phone.write(R"(UPDATE "lists" SET "title" = 'Food')");
        phone.send();
    }
    const auto answer = sendHoldingTheResult(mac);
    if (scenario.deletedOnTheMac) {
        mac.write(R"(DELETE FROM "lists" WHERE "id" = 'l1')");
        mac.send();
    } else {
        phone.fetch();
        phone.write(R"(DELETE FROM "lists" WHERE "id" = 'l1')");
        phone.send();
        mac.fetch();
    }
    ASSERT_EQ(mac.rows(), Rows{});
    ASSERT_EQ(synctest::serverRecords(mac), Rows{});
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Again'))");
    tessmoor::SendRecordsCallback madeAgain;
    if (scenario.madeAgainHandedOverFirst) madeAgain = sendHoldingTheResult(mac);
    answer.receive();
    if (scenario.madeAgainHandedOverFirst) madeAgain.receive();
    ASSERT_EQ(mac.rows(), kAgain);
    quiesce();

    expectSettledWith(kAgain, kListOnServer);
}

// Both devices make the list with one key. The mac sends first, its result held; the phone
// fetches and takes the mac's list, its own save still queued; the mac deletes the list. The
// phone's save then meets "unknown item" and goes out afresh with the mac's values and times,
// which the mac's memory of its deletion cannot tell from its own save: the server can.
//
// When that ask of the server fails (the account briefly unavailable), the mac lacks the list
// until it asks again: at its next fetch, though that brings nothing new, whether the library
// asks for it or the engine fetches on its own (as on a push), or at its next start.
enum class FailedAsk {
    none,
    askedAtTheNextFetch,
    askedAtTheEnginesOwnNextFetch,
    askedAtTheNextStart
};

struct OneKeyOnBoth {
    const char* name;
    // The mac's held result arrives before its fetch of the list sent afresh.
    bool resultFirst;
    // The mac makes the list again after its deletion and sends it first: the server refuses
    // it for the list sent afresh.
    bool madeAgainOnTheMac;
    FailedAsk failedAsk = FailedAsk::none;
};

void PrintTo(const OneKeyOnBoth& scenario, std::ostream* out) {
    *out << scenario.name;
}

class OneKeyMadeOnBoth : public TwoDevices, public ::testing::WithParamInterface<OneKeyOnBoth> {};

INSTANTIATE_TEST_SUITE_P(
    , OneKeyMadeOnBoth,
    ::testing::Values(
        OneKeyOnBoth{"ResultFirst", true, false}, OneKeyOnBoth{"FetchFirst", false, false},
        OneKeyOnBoth{"MadeAgainOnTheMac", false, true},
        OneKeyOnBoth{"MadeAgainOnTheMacResultFirst", true, true},
        OneKeyOnBoth{"FetchFirstAskFailed", false, false, FailedAsk::askedAtTheNextFetch},
        OneKeyOnBoth{"ResultFirstAskFailedRelaunched", true, false, FailedAsk::askedAtTheNextStart},
        OneKeyOnBoth{"FetchFirstAskFailedEngineFetched", false, false,
                     FailedAsk::askedAtTheEnginesOwnNextFetch},
        OneKeyOnBoth{"ResultFirstAskFailedEngineFetched", true, false,
                     FailedAsk::askedAtTheEnginesOwnNextFetch}),
    [](const ::testing::TestParamInfo<OneKeyOnBoth>& info) { return info.param.name; });

TEST_P(OneKeyMadeOnBoth, TheDevicesEndAlike) {
    const OneKeyOnBoth scenario = GetParam();
    mac.write(R"(INSERT INTO "lists" VALUES ('l0', 'Other'))");
    quiesce();
    phone.write(R"(INSERT INTO "lists" VALUES ('l1', 'Phone'))");
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Mac'))");
    const auto held = sendHoldingTheResult(mac);
    phone.fetch();
    ASSERT_EQ(phone.rows(), (Rows{"lists|'l0'|'Other'", "lists|'l1'|'Mac'"}));
    mac.write(R"(DELETE FROM "lists" WHERE "id" = 'l1')");
    mac.send();
    if (scenario.madeAgainOnTheMac) mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Again'))");
    phone.send();
    phone.send();
    ASSERT_EQ(synctest::serverListTitle(mac), "Mac");
    if (scenario.resultFirst) held.receive();
    if (scenario.madeAgainOnTheMac) {
        mac.send();
        // The refusal answers the mac's own save of the list made again: merged, it gives the
        // server's tag, and the save goes out again at once.
        EXPECT_EQ(mac.cloudEngine()->state()->pendingRecordZoneChanges(),
                  std::vector{ck::PendingRecordZoneChange::saveRecord(synctest::listID())});
    }
    const auto container =
        std::dynamic_pointer_cast<tessmoor::MockCloudContainer>(mac.engine->container());
    ASSERT_NE(container, nullptr);
    if (scenario.failedAsk != FailedAsk::none) {
        container->setAccountStatus(ck::AccountStatus::temporarilyUnavailable);
        expectedIssues.push_back("Tessmoor CloudKit Failure");
    }
    mac.fetch();
    if (!scenario.resultFirst) held.receive();
    if (scenario.failedAsk != FailedAsk::none) {
        container->setAccountStatus(ck::AccountStatus::available);
        ASSERT_EQ(mac.rows(), Rows{"lists|'l0'|'Other'"});
        // Nothing new is on the server for the mac, so the fetch brings no event.
        if (scenario.failedAsk == FailedAsk::askedAtTheNextFetch) mac.engine->fetchChanges();
        if (scenario.failedAsk == FailedAsk::askedAtTheEnginesOwnNextFetch) mac.fetch();
        if (scenario.failedAsk == FailedAsk::askedAtTheNextStart) restartMac();
        EXPECT_EQ(mac.rows(), (Rows{"lists|'l0'|'Other'", "lists|'l1'|'Mac'"}));
    }
    quiesce();

    expectSettledWith(Rows{"lists|'l0'|'Other'",
                           scenario.madeAgainOnTheMac ? "lists|'l1'|'Again'" : "lists|'l1'|'Mac'"},
                      Rows{kDefaultZoneName + "|l0:lists", kDefaultZoneName + "|l1:lists"});
}

// The phone makes a list of a key the mac has, not having heard of it, before the mac renames
// it. The phone's save, made with no tag, is refused, and its merge takes the mac's later
// title: the phone then holds nothing of its own, only the key, which no write can change. The
// mac deletes the list: no save of the phone's brings it back.
TEST_F(TwoDevices, AListWhoseRefusedSaveLostEveryValueStaysDeleted) {
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Start'))");
    mac.send();
    phone.write(R"(INSERT INTO "lists" VALUES ('l1', 'Phone'))");
    mac.write(R"(UPDATE "lists" SET "title" = 'Mac' WHERE "id" = 'l1')");
    mac.send();
    phone.send();
    ASSERT_EQ(phone.rows(), (Rows{"lists|'l1'|'Mac'"}));
    mac.fetch();
    mac.write(R"(DELETE FROM "lists" WHERE "id" = 'l1')");
    mac.send();
    phone.send();
    quiesce();

    expectSettledWith(Rows{}, Rows{});
}

}  // namespace
}  // namespace madeagaintest

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/cloudkit/SyncEngineEvent.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/testing/MockSyncEngine.h"
#include "tests/tessmoor/sync/TwoDevices.h"

// What the mac remembers of a list deleted on it, to tell the late copies of the deleted life
// from a list made anew since, holds that life alone: a later life of the key, or one the
// memory cannot date, never loses its edits to it.
namespace deletionmemorytest {
namespace {

using Rows = std::vector<std::string>;
using synctest::sendHoldingTheResult;
using synctest::TwoDevices;

const std::string kDefaultZoneName(tessmoor::kDefaultZoneName);

// The mac deletes the list while the phone deletes it and makes it again: the confirmation of
// the mac's deletion of the first life arrives after the mac fetched the second life, whose
// metadata row, still marked deleted, sends the deletion again.
enum class LateConfirmation {
    // Before the refusal of the deletion sent again, which is held too.
    thenTheRefusal,
    // After it.
    afterTheRefusal,
    // Before the deletion is sent again.
    beforeTheSecondSend,
};

struct DeletedTwice {
    const char* name;
    LateConfirmation confirmation;
};

void PrintTo(const DeletedTwice& scenario, std::ostream* out) {
    *out << scenario.name;
}

class ALifeTheMacDidNotDelete : public TwoDevices,
                                public ::testing::WithParamInterface<DeletedTwice> {};

INSTANTIATE_TEST_SUITE_P(
    , ALifeTheMacDidNotDelete,
    ::testing::Values(DeletedTwice{"ConfirmedThenRefused", LateConfirmation::thenTheRefusal},
                      DeletedTwice{"RefusedThenConfirmed", LateConfirmation::afterTheRefusal},
                      DeletedTwice{"ConfirmedBeforeTheSecondSend",
                                   LateConfirmation::beforeTheSecondSend}),
    [](const ::testing::TestParamInfo<DeletedTwice>& info) { return info.param.name; });

// The phone makes the list 'One'; the mac deletes it, the answer held. The phone hears of it,
// makes the list 'Two' again with an item, the mac fetches that second life, and the server
// refuses the mac's deletion sent again for the item. Once the answers are in, the phone
// renames the list: the rename of the life the server kept reaches the mac.
TEST_P(ALifeTheMacDidNotDelete, KeepsItsEdits) {
    const LateConfirmation confirmation = GetParam().confirmation;
    phone.write(R"(INSERT INTO "lists" VALUES ('l1', 'One'))");
    phone.send();
    mac.fetch();
    ASSERT_EQ(mac.rows(), Rows{"lists|'l1'|'One'"});
    mac.write(R"(DELETE FROM "lists" WHERE "id" = 'l1')");
    const auto firstDeletion = sendHoldingTheResult(mac);
    ASSERT_EQ(synctest::serverRecords(mac), Rows{});
    phone.fetch();
    ASSERT_EQ(phone.rows(), Rows{});
    phone.write(R"(INSERT INTO "lists" VALUES ('l1', 'Two'))");
    phone.send();
    phone.write(R"(INSERT INTO "items" VALUES ('i1', 'l1', 'milk'))");
    phone.send();
    mac.fetch();
    if (confirmation == LateConfirmation::beforeTheSecondSend) {
        firstDeletion.receive();
        mac.send();
    } else {
        const auto secondDeletion = sendHoldingTheResult(mac);
        ASSERT_EQ(synctest::serverListTitle(mac), "Two");
        if (confirmation == LateConfirmation::afterTheRefusal) secondDeletion.receive();
        firstDeletion.receive();
        if (confirmation == LateConfirmation::thenTheRefusal) secondDeletion.receive();
    }
    phone.write(R"(UPDATE "lists" SET "title" = 'Three')");
    phone.send();
    quiesce();

    expectSettledWith(Rows{"items|'i1'|'l1'|'milk'", "lists|'l1'|'Three'"},
                      Rows{kDefaultZoneName + "|i1:items", kDefaultZoneName + "|l1:lists"});
}

// The mac deletes the list, the answer held; the phone makes it again, and the mac fetches
// that second life before the answer remembers it as the one deleted. The mac makes the list
// again, and its save is refused for the phone's later rename, which the merge takes: the
// mac's list now stands on that life, and the phone's next rename reaches it.
TEST_F(TwoDevices, AListMadeAgainOverALifeTheMacRemembersDeletedTakesItsLaterRenames) {
    phone.write(R"(INSERT INTO "lists" VALUES ('l1', 'One'))");
    phone.send();
    mac.fetch();
    mac.write(R"(DELETE FROM "lists" WHERE "id" = 'l1')");
    const auto deletion = sendHoldingTheResult(mac);
    phone.fetch();
    ASSERT_EQ(phone.rows(), Rows{});
    phone.write(R"(INSERT INTO "lists" VALUES ('l1', 'Two'))");
    phone.send();
    mac.fetch();
    deletion.receive();
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Mac'))");
    phone.write(R"(UPDATE "lists" SET "title" = 'Three')");
    phone.send();
    mac.send();
    ASSERT_EQ(mac.rows(), Rows{"lists|'l1'|'Three'"});
    phone.write(R"(UPDATE "lists" SET "title" = 'Four')");
    phone.send();
    quiesce();

    expectSettledWith(Rows{"lists|'l1'|'Four'"}, Rows{kDefaultZoneName + "|l1:lists"});
}

// The mac's save of the list it made is refused for the phone's list of that key, and a fetch
// answered with the phone's list is on its way; the phone deletes its list and the mac fetches
// the deletion first. The mac's memory of the deletion holds only its own save, which the
// server never dated: the late answers, in either order, do not bring the deleted list back.
struct AnswersAfterTheDeletion {
    const char* name;
    // The fetch answered before the deletion is handled before the refusal.
    bool fetchFirst;
};

void PrintTo(const AnswersAfterTheDeletion& scenario, std::ostream* out) {
    *out << scenario.name;
}

class ADeletionOfAnUndatedSave : public TwoDevices,
                                 public ::testing::WithParamInterface<AnswersAfterTheDeletion> {};

INSTANTIATE_TEST_SUITE_P(, ADeletionOfAnUndatedSave,
                         ::testing::Values(AnswersAfterTheDeletion{"FetchThenRefusal", true},
                                           AnswersAfterTheDeletion{"RefusalThenFetch", false}),
                         [](const ::testing::TestParamInfo<AnswersAfterTheDeletion>& info) {
                             return info.param.name;
                         });

TEST_P(ADeletionOfAnUndatedSave, KeepsTheLateCopiesOut) {
    phone.write(R"(INSERT INTO "lists" VALUES ('l1', 'milk'))");
    phone.send();
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'mac'))");
    const auto refusal = sendHoldingTheResult(mac);
    const ck::SyncEngineEvent::FetchedRecordZoneChanges answered = synctest::answeredFetch(mac);
    ASSERT_EQ(synctest::serverListTitle(mac), "milk");
    phone.write(R"(DELETE FROM "lists" WHERE "id" = 'l1')");
    phone.send();
    mac.fetch();
    ASSERT_EQ(mac.rows(), Rows{});
    if (GetParam().fetchFirst) mac.deliver(answered);
    refusal.receive();
    if (!GetParam().fetchFirst) mac.deliver(answered);
    quiesce();

    expectSettledWith(Rows{}, Rows{});
}

}  // namespace
}  // namespace deletionmemorytest

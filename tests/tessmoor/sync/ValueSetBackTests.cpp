#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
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
using synctest::listID;
using synctest::TwoDevices;

// What happens to the list 'l1', one step at a time.
struct Step {
    enum class Kind {
        // The mac sets the title.
        macTitle,
        // The phone sets the title and sends it.
        phoneTitleSent,
        // The phone sets the title; it is not sent yet.
        phoneTitle,
        // The phone sends.
        phoneSend,
        // The mac sends and sees the result.
        macSend,
        // The mac sends; the result is held back.
        macSendHeld,
        // The oldest held-back result of the mac arrives.
        macResult,
        // The mac's fetch brings the record the server holds now.
        macFetchesServerRecord,
    };
    Kind kind;
    std::string title = {};
};

struct ValueSetBackCase {
    std::string name;
    std::vector<Step> steps;
    // The title the user left last: every device and the server end with it.
    std::string last;
};

void PrintTo(const ValueSetBackCase& scenario, std::ostream* out) {
    *out << scenario.name;
}

using Kind = Step::Kind;

// The steps of a title set back while a later send is in flight: `before`, then a send whose
// result is held back, the title set to `back`, and the mac's own fetch of that send handled
// before its result, or after it when `fetchLate`.
std::vector<Step> setBackWhileInFlight(std::vector<Step> before, const std::string& back,
                                       bool fetchLate) {
    before.push_back({Kind::macSendHeld});
    before.push_back({Kind::macTitle, back});
    before.push_back({Kind::macFetchesServerRecord});
    before.push_back({Kind::macResult});
    if (fetchLate) std::swap(before[before.size() - 2], before.back());
    return before;
}

// The phone sends B and sets C; the mac sets B and handles the fetch of the phone's B
// `fetches` times before it sends; then the phone sends C.
std::vector<Step> editOfAnEarlierFetchedTitle(int fetches) {
    std::vector<Step> steps{
        {Kind::phoneTitleSent, "B"}, {Kind::phoneTitle, "C"}, {Kind::macTitle, "B"}};
    for (int fetch = 0; fetch < fetches; ++fetch) steps.push_back({Kind::macFetchesServerRecord});
    steps.push_back({Kind::phoneSend});
    return steps;
}

const ValueSetBackCase kValueSetBackCases[] = {
    // The mac's send of B is refused with the phone's later C, which the merge takes; D is
    // sent; the user sets C again.
    {"BackToTheTitleARefusalBrought",
     setBackWhileInFlight({{Kind::macTitle, "B"},
                           {Kind::phoneTitleSent, "C"},
                           {Kind::macSend},
                           {Kind::macTitle, "D"}},
                          "C", false),
     "C"},
    // B is sent and held, C set, and B confirmed while the row holds C; C is sent; the user
    // sets B again: a quick undo after a second edit.
    {"BackToTheTitleConfirmedWhileTheRowHeldALaterOne",
     setBackWhileInFlight(
         {{Kind::macTitle, "B"}, {Kind::macSendHeld}, {Kind::macTitle, "C"}, {Kind::macResult}},
         "B", false),
     "B"},
    // B is sent and held, and the mac's own fetch brings it; C is sent on it and held; the
    // user sets B again, and only then is B confirmed, which the row holds again.
    {"BackToTheTitleWhoseSendIsConfirmedLate",
     {{Kind::macTitle, "B"},
      {Kind::macSendHeld},
      {Kind::macFetchesServerRecord},
      {Kind::macTitle, "C"},
      {Kind::macSendHeld},
      {Kind::macTitle, "B"},
      {Kind::macResult},
      {Kind::macFetchesServerRecord},
      {Kind::macResult}},
     "B"},
    {"BackToTheTitleConfirmedTheFetchLate",
     setBackWhileInFlight(
         {{Kind::macTitle, "B"}, {Kind::macSendHeld}, {Kind::macTitle, "C"}, {Kind::macResult}},
         "B", true),
     "B"},
    // The phone sends B and then sets C; the mac sets B after both, and its send is refused
    // with the phone's older B. C reaches the server before the mac sends again: the mac's B
    // is still the later edit.
    {"ToTheTitleTheServerHasDatedEarlier",
     {{Kind::phoneTitleSent, "B"},
      {Kind::phoneTitle, "C"},
      {Kind::macTitle, "B"},
      {Kind::macSend},
      {Kind::phoneSend}},
     "B"},
    // The phone's fetch-free save of A moves the server's version on without changing the
    // title, so the mac's send of B is refused with A; the user sets A again after the phone
    // set P, and the mac sends first: A goes out as the mac's edit, not with A's old date.
    {"BackToTheTitleOfTheServerCopyAfterARefusedSend",
     {{Kind::phoneTitleSent, "A"},
      {Kind::phoneTitle, "P"},
      {Kind::macTitle, "B"},
      {Kind::macSendHeld},
      {Kind::macTitle, "A"},
      {Kind::macSend},
      {Kind::macSend},
      {Kind::phoneSend},
      {Kind::macResult}},
     "A"},
    // B is sent and held, the phone's P is saved after it, C is sent and held; the user sets
    // B again, and only then is B confirmed, then C refused with the phone's P: B, the row's
    // value, is still an edit of C's send.
    {"BackToTheTitleConfirmedWhileALaterSendWaits",
     {{Kind::macTitle, "B"},
      {Kind::macSendHeld},
      {Kind::phoneTitleSent, "P"},
      {Kind::phoneSend},
      {Kind::macTitle, "C"},
      {Kind::macSendHeld},
      {Kind::macTitle, "B"},
      {Kind::macResult},
      {Kind::macResult}},
     "B"},
    // The mac sets B after the phone sent B and set C, and fetches the phone's B before it
    // sends: the row then holds the server's value, but the mac's edit of it is the later.
    {"ToTheTitleAFetchBroughtDatedEarlier", editOfAnEarlierFetchedTitle(1), "B"},
    // The same fetch handled twice: the second finds the copy dated at the mac's edit.
    {"ToTheTitleAFetchBroughtDatedEarlierTwice", editOfAnEarlierFetchedTitle(2), "B"},
    // The same with the mac's send held: the phone's C is saved before the mac's B is
    // refused.
    {"ToTheTitleTheServerHasDatedEarlierRefusedLate",
     {{Kind::phoneTitleSent, "B"},
      {Kind::phoneTitle, "C"},
      {Kind::macTitle, "B"},
      {Kind::macSendHeld},
      {Kind::phoneSend},
      {Kind::macResult}},
     "B"},
};

// Whether the mac's process ends before the devices settle.
class ValueSetBack : public TwoDevices,
                     public ::testing::WithParamInterface<std::tuple<ValueSetBackCase, bool>> {
protected:
    void run(const std::vector<Step>& steps) {
        std::vector<tessmoor::SendRecordsCallback> held;
        for (const Step& step : steps) {
            switch (step.kind) {
                case Kind::macTitle:
                    mac.write(R"(UPDATE "lists" SET "title" = ')" + step.title + "'");
                    break;
                case Kind::phoneTitleSent:
                    phone.write(R"(UPDATE "lists" SET "title" = ')" + step.title + "'");
                    phone.send();
                    break;
                case Kind::phoneTitle:
                    phone.write(R"(UPDATE "lists" SET "title" = ')" + step.title + "'");
                    break;
                case Kind::phoneSend:
                    phone.send();
                    break;
                case Kind::macSend:
                    mac.send();
                    break;
                case Kind::macSendHeld:
                    held.push_back(tessmoor::sendPendingRecordZoneChanges(
                        *mac.cloudEngine()->parentSyncEngine(), {},
                        ck::DatabaseScope::privateDatabase));
                    break;
                case Kind::macResult:
                    ASSERT_FALSE(held.empty());
                    held.front().receive();
                    held.erase(held.begin());
                    break;
                case Kind::macFetchesServerRecord: {
                    ck::SyncEngineEvent::FetchedRecordZoneChanges changes;
                    changes.modifications.push_back(
                        mac.cloudEngine()->mockDatabase()->record(listID())->copy());
                    mac.deliver(std::move(changes));
                    break;
                }
            }
        }
    }

    // Runs the case's steps from a list both devices hold as 'A', ends the mac's process
    // when asked, and expects the case's last title on both devices and the server.
    void runAndExpectTheLastTitle() {
        const auto& [scenario, processEnds] = GetParam();
        mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'A'))");
        quiesce();
        run(scenario.steps);
        if (processEnds) restartMac();
        quiesce();

        const Rows expected{"lists|'l1'|'" + scenario.last + "'"};
        EXPECT_EQ(mac.rows(), expected);
        EXPECT_EQ(phone.rows(), expected);
        EXPECT_EQ(synctest::serverListTitle(mac), scenario.last);
        EXPECT_TRUE(mac.settled());
    }
};

TEST_P(ValueSetBack, TheTitleTheUserLeftWinsEverywhere) {
    runAndExpectTheLastTitle();
}

INSTANTIATE_TEST_SUITE_P(
    , ValueSetBack, ::testing::Combine(::testing::ValuesIn(kValueSetBackCases), ::testing::Bool()),
    [](const auto& info) {
        return std::get<0>(info.param).name + (std::get<1>(info.param) ? "ProcessEnds" : "");
    });

// A title the mac's user changes and sets back before any send carries the change is no
// edit: what the row holds is weighed against the values the mac knows the server took, and
// the change never left the mac. So a save made elsewhere after those values wins, whether the
// mac's last save was answered before the change, between it and the value set back, or after
// both, and whether the phone's save reaches the server before or after that answer.
const ValueSetBackCase kUnsentChangeCases[] = {
    // No save of the mac is out: C was answered before the phone set B.
    {"NoSaveOut",
     {{Kind::macTitle, "C"},
      {Kind::macSend},
      {Kind::phoneTitleSent, "B"},
      {Kind::phoneSend},
      {Kind::macTitle, "D"},
      {Kind::macTitle, "C"}},
     "B"},
    // C is sent and held, and the server takes it before the phone sets B: the answer comes
    // with the row holding C again.
    {"AnsweredAfterTheValueSetBack",
     {{Kind::macTitle, "C"},
      {Kind::macSendHeld},
      {Kind::phoneTitleSent, "B"},
      {Kind::phoneSend},
      {Kind::macTitle, "D"},
      {Kind::macTitle, "C"},
      {Kind::macResult}},
     "B"},
    {"AnsweredAfterTheValueSetBackThePhoneSendingLate",
     {{Kind::macTitle, "C"},
      {Kind::macSendHeld},
      {Kind::phoneTitle, "B"},
      {Kind::macTitle, "D"},
      {Kind::macTitle, "C"},
      {Kind::macResult},
      {Kind::phoneSend},
      {Kind::phoneSend}},
     "B"},
    // The answer comes with the row holding D.
    {"AnsweredBeforeTheValueSetBack",
     {{Kind::macTitle, "C"},
      {Kind::macSendHeld},
      {Kind::phoneTitleSent, "B"},
      {Kind::phoneSend},
      {Kind::macTitle, "D"},
      {Kind::macResult},
      {Kind::macTitle, "C"}},
     "B"},
    {"AnsweredBeforeTheValueSetBackThePhoneSendingLate",
     {{Kind::macTitle, "C"},
      {Kind::macSendHeld},
      {Kind::phoneTitle, "B"},
      {Kind::macTitle, "D"},
      {Kind::macResult},
      {Kind::phoneSend},
      {Kind::phoneSend},
      {Kind::macTitle, "C"}},
     "B"},
};

class UnsentChangeSetBack : public ValueSetBack {};

TEST_P(UnsentChangeSetBack, IsNoEditAndALaterSaveElsewhereWins) {
    runAndExpectTheLastTitle();
    EXPECT_TRUE(phone.settled());
}

INSTANTIATE_TEST_SUITE_P(, UnsentChangeSetBack,
                         ::testing::Combine(::testing::ValuesIn(kUnsentChangeCases),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return std::get<0>(info.param).name +
                                    (std::get<1>(info.param) ? "ProcessEnds" : "");
                         });

// The mac sends an edit of an item and the result is held back; the list's deletion made on
// the phone arrives first and takes the item along. The item's metadata, written anew so
// that its deletion is sent, keeps the record that waits for its result.
TEST_F(TwoDevices, AnItemDeletedWithItsListKeepsItsRecordInFlight) {
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Groceries');
                 INSERT INTO "items" VALUES ('i1', 'l1', 'milk'))");
    quiesce();
    mac.write(R"(UPDATE "items" SET "title" = 'oat milk')");
    const auto result = tessmoor::sendPendingRecordZoneChanges(
        *mac.cloudEngine()->parentSyncEngine(), {}, ck::DatabaseScope::privateDatabase);
    const std::string inFlight =
        R"(SELECT "recordName" || ' ' || "_isDeleted" || ' ' || ("_inFlightRecord" IS NOT NULL)
           FROM "tessmoor_icloud_metadata" WHERE "recordType" = 'items')";
    ASSERT_EQ(mac.texts(inFlight), Rows{"i1:items 0 1"});
    phone.write(R"(DELETE FROM "lists" WHERE "id" = 'l1')");
    phone.send();
    mac.deliver({.deletions = {{listID(), "lists"}}});

    EXPECT_EQ(mac.texts(inFlight), Rows{"i1:items 1 1"});
    result.receive();
    quiesce();
    EXPECT_EQ(mac.rows(), Rows{});
    EXPECT_EQ(phone.rows(), Rows{});
    EXPECT_TRUE(mac.settled());
}

}  // namespace

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/cloudkit/RecordID.h"
#include "platform/cloudkit/SyncEngineEvent.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/testing/MockSyncEngine.h"
#include "tests/tessmoor/sync/TwoDevices.h"

namespace {

using Rows = std::vector<std::string>;
using synctest::listID;
using synctest::TwoDevices;

// An answer of the server that the mac handles only after a later save of its own was
// confirmed.
enum class Late {
    // The refusal of a send built before the mac knew of the phone's edit: it carries the
    // phone's record.
    refusal,
    // A fetch that read the phone's record.
    fetch,
    // The result of the send of the title the user went back to.
    result,
};

struct LateAnswerCase {
    std::string name;
    std::vector<Late> order;
};

void PrintTo(const LateAnswerCase& scenario, std::ostream* out) {
    *out << scenario.name;
}

const LateAnswerCase kLateAnswerCases[] = {
    {"RefusalFetchResult", {Late::refusal, Late::fetch, Late::result}},
    {"RefusalResultFetch", {Late::refusal, Late::result, Late::fetch}},
    {"FetchRefusalResult", {Late::fetch, Late::refusal, Late::result}},
    {"FetchResultRefusal", {Late::fetch, Late::result, Late::refusal}},
    {"ResultRefusalFetch", {Late::result, Late::refusal, Late::fetch}},
    {"ResultFetchRefusal", {Late::result, Late::fetch, Late::refusal}},
};

class LateAnswers : public TwoDevices, public ::testing::WithParamInterface<LateAnswerCase> {
protected:
    tessmoor::SendRecordsCallback macSendHeld() { return synctest::sendHoldingTheResult(mac); }
    void macTitle(const std::string& title) {
        mac.write(R"(UPDATE "lists" SET "title" = ')" + title + "'");
    }
};

// The phone sets P; the mac, not knowing it yet, sets B and sends it (refused with P, the
// result held), fetches P, sets Y and sends it (saved, the result held), sets X and sends it
// (confirmed), and sets Y again. Then the three older answers arrive, in every order: each
// predates the mac's server copy, and none may take the copy back to an older version, or
// the answer of Y would pass for the server's value and X would overwrite the user's Y.
TEST_P(LateAnswers, NeverTakeTheServerCopyBack) {
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'A'))");
    quiesce();
    phone.write(R"(UPDATE "lists" SET "title" = 'P')");
    phone.send();
    ck::SyncEngineEvent::FetchedRecordZoneChanges fetched;
    fetched.modifications.push_back(mac.cloudEngine()->mockDatabase()->record(listID())->copy());

    macTitle("B");
    std::map<Late, tessmoor::SendRecordsCallback> held;
    held.emplace(Late::refusal, macSendHeld());
    mac.fetch();
    macTitle("Y");
    held.emplace(Late::result, macSendHeld());
    macTitle("X");
    // Refused with the record of Y, which the mac merges; then sent again and confirmed.
    mac.send();
    mac.send();
    ASSERT_EQ(synctest::serverListTitle(mac), "X");
    macTitle("Y");

    for (const Late late : GetParam().order) {
        if (late == Late::fetch) {
            mac.deliver(fetched);
        } else {
            held.at(late).receive();
        }
    }
    quiesce();

    const Rows expected{"lists|'l1'|'Y'"};
    EXPECT_EQ(mac.rows(), expected);
    EXPECT_EQ(phone.rows(), expected);
    EXPECT_EQ(synctest::serverListTitle(mac), "Y");
    EXPECT_TRUE(mac.settled());
}

INSTANTIATE_TEST_SUITE_P(, LateAnswers, ::testing::ValuesIn(kLateAnswerCases),
                         [](const auto& info) { return info.param.name; });

// The refusal of the mac's first save of the list, for a zone the server did not hold yet,
// reaches the mac only after what happens while it is out.
enum class WhileRefused {
    nothing,
    // The phone sends a list of that key it made before the mac did (it makes the zone), and
    // the mac fetches it: the mac's later title stays its own edit, still to be sent.
    earlierListFetched,
    // The mac deletes its list (the server confirms it), the phone makes a list of that key
    // and sends it, and the mac fetches it: the refused save is of a life that ended here.
    madeAgainElsewhere,
};

struct LateZoneRefusal {
    std::string name;
    WhileRefused meanwhile;
    // After the refusal, the phone deletes the list and sends the deletion.
    bool deletedThen;
    Rows expected;
};

void PrintTo(const LateZoneRefusal& scenario, std::ostream* out) {
    *out << scenario.name;
}

const LateZoneRefusal kLateZoneRefusals[] = {
    // The mac still holds the save: it goes out again, in the zone made for it.
    {"RowStillHoldsTheSave", WhileRefused::nothing, false, {"lists|'l1'|'A'"}},
    {"RowKeptItsEditOverAFetch", WhileRefused::earlierListFetched, false, {"lists|'l1'|'A'"}},
    // The mac holds the phone's life alone, unchanged: the refusal brings it nothing to send.
    {"MadeAgainElsewhere", WhileRefused::madeAgainElsewhere, false, {"lists|'l1'|'B'"}},
    // Nor may it send that life again once the phone deleted it: the save would meet
    // "unknown item" and make the deleted list anew everywhere.
    {"MadeAgainElsewhereThenDeleted", WhileRefused::madeAgainElsewhere, true, {}},
};

class ALateZoneRefusal : public TwoDevices,
                         public ::testing::WithParamInterface<LateZoneRefusal> {};

TEST_P(ALateZoneRefusal, SendsOnlyWhatTheRowStillHolds) {
    const auto& scenario = GetParam();
    // The server holds no zone yet: no send of either device has made it.
    mac.cloudEngine()->mockDatabase()->modifyRecordZones({}, {listID().zoneID()});
    if (scenario.meanwhile == WhileRefused::earlierListFetched)
        phone.write(R"(INSERT INTO "lists" VALUES ('l1', 'B'))");
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'A'))");
    auto refused = synctest::sendHoldingTheResult(mac);
    if (scenario.meanwhile == WhileRefused::earlierListFetched) {
        phone.send();
        mac.fetch();
        ASSERT_EQ(mac.rows(), Rows{"lists|'l1'|'A'"});
    }
    if (scenario.meanwhile == WhileRefused::madeAgainElsewhere) {
        mac.write(R"(DELETE FROM "lists" WHERE "id" = 'l1')");
        mac.send();
        phone.write(R"(INSERT INTO "lists" VALUES ('l1', 'B'))");
        phone.send();
        mac.fetch();
        ASSERT_EQ(mac.rows(), Rows{"lists|'l1'|'B'"});
    }
    refused.receive();
    if (scenario.deletedThen) {
        phone.write(R"(DELETE FROM "lists" WHERE "id" = 'l1')");
        phone.send();
    }
    // The mac sends before it fetches.
    mac.send();
    quiesce();

    EXPECT_EQ(mac.rows(), scenario.expected);
    EXPECT_EQ(phone.rows(), scenario.expected);
    EXPECT_EQ(synctest::serverRecords(mac),
              scenario.expected.empty()
                  ? Rows{}
                  : Rows{std::string(tessmoor::kDefaultZoneName) + "|l1:lists"});
    EXPECT_TRUE(mac.settled());
    EXPECT_TRUE(phone.settled());
}

INSTANTIATE_TEST_SUITE_P(, ALateZoneRefusal, ::testing::ValuesIn(kLateZoneRefusals),
                         [](const auto& info) { return info.param.name; });

}  // namespace

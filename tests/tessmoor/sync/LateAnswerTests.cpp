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

}  // namespace

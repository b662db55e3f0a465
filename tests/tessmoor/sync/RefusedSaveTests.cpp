#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "platform/cloudkit/PendingRecordZoneChange.h"
#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/RecordID.h"
#include "platform/cloudkit/RecordZoneID.h"
#include "tessmoor/engine/RecordCoding.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/testing/MockSyncEngine.h"
#include "tests/tessmoor/sync/TwoDevices.h"

namespace refusedsavetest {
namespace {

using synctest::TwoDevices;

const ck::RecordID kList("l1:lists", ck::RecordZoneID(std::string(tessmoor::kDefaultZoneName)));

// How the server's copy of the list is one this device cannot merge.
struct UnmergeableCopy {
    const char* name;
    std::function<void(ck::Record&)> spoil;
    // The issues a refusal of the mac's save brings: the failed merge's, then the refusal's.
    std::vector<std::string> issuesPerRefusal;
};

void PrintTo(const UnmergeableCopy& copy, std::ostream* out) {
    *out << copy.name;
}

class ASaveRefusedAgainAfterTheMerge : public TwoDevices,
                                       public ::testing::WithParamInterface<UnmergeableCopy> {};

INSTANTIATE_TEST_SUITE_P(
    , ASaveRefusedAgainAfterTheMerge,
    ::testing::Values(
        // Written by a client that dates nothing: the merge passes it by.
        UnmergeableCopy{"WithoutAModificationTime",
                        [](ck::Record& record) {
                            record.removeEncryptedValue(tessmoor::kRecordModificationTimeKey);
                        },
                        {"Tessmoor CloudKit Failure"}},
        // A title that is no text, dated later than any edit here: the merge fails.
        UnmergeableCopy{"WithATitleThatDoesNotFit",
                        [](ck::Record& record) {
                            record.setEncryptedValue("title", std::int64_t{7});
                            tessmoor::setFieldModificationTime(
                                record, std::numeric_limits<std::int64_t>::max(), "title");
                        },
                        {"Tessmoor CloudKit Failure", "Tessmoor CloudKit Failure"}}),
    [](const ::testing::TestParamInfo<UnmergeableCopy>& info) { return info.param.name; });

// The server holds a list the mac makes too, in a form the mac cannot merge: the mac's save
// goes without the server's change tag, and the merge of the server's copy does not give it
// one, so the server refuses every send of it the same way. Each refusal is reported once
// and the save waits for the row's next change, instead of going out again at every send.
TEST_P(ASaveRefusedAgainAfterTheMerge, IsReportedAndWaitsForTheRowsNextChange) {
    quiesce();
    phone.write(R"(INSERT INTO "lists" VALUES ('l1', 'Groceries'))");
    phone.send();
    const auto cloud = mac.cloudEngine()->mockDatabase();
    const auto copy = cloud->record(kList);
    GetParam().spoil(*copy);
    const auto spoiled =
        cloud->modifyRecords({copy}, {}, ck::RecordSavePolicy::ifServerRecordUnchanged, false);
    ASSERT_TRUE(
        std::holds_alternative<std::shared_ptr<ck::Record>>(*spoiled.saveResults.find(kList)));

    const auto pending = [&] { return mac.cloudEngine()->state()->pendingRecordZoneChanges(); };
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Market'))");
    mac.send();
    EXPECT_EQ(pending(), std::vector<ck::PendingRecordZoneChange>{});
    mac.send();
    expectedIssues = GetParam().issuesPerRefusal;
    EXPECT_EQ(issues.messages(), expectedIssues);

    mac.write(R"(UPDATE "lists" SET "title" = 'Bread')");
    EXPECT_EQ(pending(), std::vector{ck::PendingRecordZoneChange::saveRecord(kList)});
    mac.send();
    EXPECT_EQ(pending(), std::vector<ck::PendingRecordZoneChange>{});
    expectedIssues.insert(expectedIssues.end(), GetParam().issuesPerRefusal.begin(),
                          GetParam().issuesPerRefusal.end());
    EXPECT_EQ(mac.rows(), std::vector<std::string>{"lists|'l1'|'Bread'"});
}

}  // namespace
}  // namespace refusedsavetest

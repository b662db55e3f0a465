/*
 * Checks that each misuse of the mock cloud container and database ends the process with a fatal
 * error carrying its own message. Each case is a named closure run inside EXPECT_DEATH, so the
 * misuse happens in a child process and the fixture's container and databases are left as they
 * were for the next case. The expected text is the message with "Fatal error: " in front, matched
 * against the child's error output.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tessmoor/testing/MockCloudContainer.h"
#include "tessmoor/testing/MockCloudDatabase.h"
#include "tests/tessmoor/testing/MockCloudFixture.h"

namespace mockcloud {
namespace {

// A record whose copy is not a record.
class UncopyableRecord final : public ck::Record {
public:
    using Record::Record;
    // Returning nullptr makes every copy of this record fail, which is what the last case needs to
    // reach the copy error.
    std::shared_ptr<ck::Record> copy() const override { return nullptr; }
};

class MockCloudMisuseDeathTest : public MockCloudTest {
protected:
    // With the threadsafe style, gtest re-runs the test binary for each death check instead of
    // forking the current process, so the child starts from a fresh fixture.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(MockCloudMisuseDeathTest, MisuseStopsTheProcessWithItsMessage) {
    const auto record = newRecord(idIn(kZoneA, "A"));
    struct Case {
        const char* name;
        std::function<void()> misuse;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"a save policy other than ifServerRecordUnchanged",
         [&] {
             privateDatabase->modifyRecords({record}, {}, ck::RecordSavePolicy::allKeys, false);
         },
         "Only the save policy ifServerRecordUnchanged is supported."},
        {"an account status outside the platform's values",
         [&] {
             // 7 is cast into the enum to reach the unknown-status branch; the message prints the
             // number, so changing it here means changing the expected text too.
             container->setAccountStatus(static_cast<ck::AccountStatus>(7));
             privateDatabase->record(record->recordID());
         },
         "Unknown account status: 7"},
        {"a database never attached",
         [] { MockCloudDatabase(ck::DatabaseScope::privateDatabase).record(idIn(kZoneA, "A")); },
         "The database has no container."},
        {"a database whose container is gone",
         [] {
             // The container is made inside the block and its only local owner is released when
             // the block ends; the database lives on through orphan, and using it then hits the
             // no-container check.
             std::shared_ptr<MockCloudDatabase> orphan;
             {
                 const auto gone = freshContainer();
                 orphan = gone->privateMockDatabase();
             }
             orphan->modifyRecordZones({ck::RecordZone(kZoneA)}, {});
         },
         "The database has no container."},
        {"a database attached twice",
         [&] {
             // privateDatabase is already attached to the fixture's container, so handing it to a
             // second container is the double attachment.
             MockCloudContainer::make(
                 ck::AccountStatus::available, std::nullopt, privateDatabase,
                 std::make_shared<MockCloudDatabase>(ck::DatabaseScope::sharedDatabase));
         },
         "The database is already attached to a container."},
        {"share metadata without its root record",
         [&] {
             const auto share = ck::Share::make(*record, idIn(kZoneA, "share-A"));
             // The metadata carries a share but no root record, which is the missing piece the
             // message names.
             container->accept(ShareMetadata{.containerIdentifier = "iCloud.test", .share = share});
         },
         "Must provide root record in mock shares during tests."},
        {"a record whose copy is not a record",
         [&] {
             modify(*privateDatabase,
                    {std::make_shared<UncopyableRecord>("items", idIn(kZoneA, "U"))});
         },
         "Could not copy CKRecord."},
    };
    for (const auto& [name, misuse, message] : cases) {
        SCOPED_TRACE(name);
        // SCOPED_TRACE names the case, so a failed match reports which misuse it came from.
        EXPECT_DEATH(misuse(), "Fatal error: " + message);
    }
}

}  // namespace
}  // namespace mockcloud

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cloudkit/AccountStatus.h"
#include "platform/cloudkit/CKError.h"
#include "platform/cloudkit/Share.h"
#include "tessmoor/engine/CloudDatabase.h"
#include "tessmoor/engine/Sharing.h"
#include "tests/tessmoor/engine/SharingFixture.h"

namespace sharingtest {
namespace {

using tessmoor::SharingError;
using tessmoor::SyncEngine;

TEST(SharingErrorTest, EachReasonSaysWhyInItsOwnWords) {
    struct Case {
        SharingError::Reason reason;
        std::string message;
    };
    const Case cases[] = {
        {SharingError::RecordNotRoot{},
         "Only root records are shareable, but parent record(s) detected via foreign key(s)."},
        {SharingError::ShareCouldNotBeCreated{}, "A 'CKShare' could not be created in iCloud."},
        {SharingError::RecordMetadataNotFound{},
         "No sync metadata found for record. Has the record been saved to the database and "
         "synchronized to iCloud? Invoke 'SyncEngine.sendChanges()' to force synchronization."},
        {SharingError::RecordTableNotSynchronized{},
         "Table is not shareable: table type not passed to 'tables' parameter of "
         "'SyncEngine.init'."},
        {SharingError::RecordTablePrivate{},
         "Private tables are not shareable: table type passed to 'privateTables' parameter of "
         "'SyncEngine.init'."},
        {SharingError::SyncEngineNotRunning{},
         "Sync engine is not running. Make sure engine is running by invoking the 'start()' "
         "method, or using the 'startImmediately' argument when initializing the engine."},
    };
    for (const auto& c : cases) {
        const SharingError error("lists", "A1", c.reason);
        EXPECT_EQ(error.debugDescription(), c.message);
        EXPECT_EQ(error.localizedDescription(), "The record could not be shared.");
        EXPECT_STREQ(error.what(), "The record could not be shared.");
    }
    const auto stopped = SharingError::syncEngineNotRunning();
    EXPECT_EQ(stopped.recordTableName(), std::nullopt);
    EXPECT_EQ(stopped.recordPrimaryKey(), std::nullopt);
}

TEST(SharedRecordTest, SameWhenTheSameContainerHoldsTheSameShare) {
    const auto container = tessmoor::MockCloudContainer::make(
        ck::AccountStatus::available, std::nullopt,
        std::make_shared<tessmoor::MockCloudDatabase>(ck::DatabaseScope::privateDatabase),
        std::make_shared<tessmoor::MockCloudDatabase>(ck::DatabaseScope::sharedDatabase));
    const auto other = tessmoor::MockCloudContainer::make(
        ck::AccountStatus::available, std::nullopt,
        std::make_shared<tessmoor::MockCloudDatabase>(ck::DatabaseScope::privateDatabase),
        std::make_shared<tessmoor::MockCloudDatabase>(ck::DatabaseScope::sharedDatabase));
    auto root = ck::Record::make("roots", ck::RecordID("A1:roots", ck::RecordZoneID("zone")));
    const auto share =
        ck::Share::make(*root, ck::RecordID("share-A1:roots", ck::RecordZoneID("zone")));
    const auto copy = std::static_pointer_cast<ck::Share>(share->copy());

    const tessmoor::SharedRecord shared{container, share};
    EXPECT_EQ(shared.id(), share->recordID());
    EXPECT_EQ(shared, (tessmoor::SharedRecord{container, share}));
    EXPECT_EQ(std::hash<tessmoor::SharedRecord>{}(shared),
              std::hash<tessmoor::SharedRecord>{}(tessmoor::SharedRecord{container, share}));
    EXPECT_NE(shared, (tessmoor::SharedRecord{container, copy}));
    EXPECT_NE(shared, (tessmoor::SharedRecord{other, share}));
}

// What a request reports for its failed items: the cause, not the batch failures it drags
// along in an atomic request.
TEST(BatchFailureTest, TheFirstCauseStandsForTheRequest) {
    const auto id = [](const char* name) { return ck::RecordID(name, ck::RecordZoneID("zone")); };
    const auto failure = [](int code) { return tessmoor::ResultError(ck::CKError(code)); };
    const auto saved = std::make_shared<ck::Record>("roots", id("saved"));
    constexpr int batch = ck::CKErrorCode::batchRequestFailed;
    struct Case {
        std::vector<std::optional<int>> codes;  // none: a success
        std::optional<int> expected;
    };
    const Case cases[] = {
        {{std::nullopt, std::nullopt}, std::nullopt},
        {{batch, ck::CKErrorCode::serverRecordChanged}, ck::CKErrorCode::serverRecordChanged},
        {{ck::CKErrorCode::unknownItem, ck::CKErrorCode::serverRecordChanged},
         ck::CKErrorCode::unknownItem},
        {{batch, std::nullopt, batch}, batch},
    };
    const auto codeOf = [](const tessmoor::ResultError* error) -> std::optional<int> {
        if (!error) return std::nullopt;
        return error->asCKError()->code();
    };
    for (const auto& c : cases) {
        foundation::OrderedMap<ck::RecordID, tessmoor::RecordResult> saves;
        foundation::OrderedMap<ck::RecordID, tessmoor::DeletionResult> deletions;
        for (std::size_t i = 0; i < c.codes.size(); ++i) {
            const auto recordID = id(std::to_string(i).c_str());
            if (c.codes[i]) {
                saves.insertOrAssign(recordID, failure(*c.codes[i]));
                deletions.insertOrAssign(recordID, failure(*c.codes[i]));
            } else {
                saves.insertOrAssign(recordID, saved);
                deletions.insertOrAssign(recordID, std::nullopt);
            }
        }
        EXPECT_EQ(codeOf(tessmoor::batchFailure(saves)), c.expected);
        EXPECT_EQ(codeOf(tessmoor::batchFailure(deletions)), c.expected);
    }
    foundation::OrderedMap<ck::RecordID, tessmoor::RecordResult> foreign;
    foreign.insertOrAssign(id("batch"), failure(batch));
    foreign.insertOrAssign(
        id("disk"),
        tessmoor::ResultError(std::make_exception_ptr(std::runtime_error("disk full"))));
    const auto* cause = tessmoor::batchFailure(foreign);
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->asCKError(), nullptr);
}

// While the engine is stopped, sharing refuses every row for that reason alone, before it
// looks at the table or the metadata: a row never sent says nothing about its metadata.
TEST_F(SharingTest, StoppedEngineRefusesEveryRowBeforeReadingAnything) {
    seedSentRow(Root{"A1", "Groceries"});
    const std::vector<std::function<void()>> attempts = {
        [&] {
            engine->shareRecord(Root{"A1", "Groceries"});
        },
        [&] {
            engine->shareRecord(Root{"never-sent", std::nullopt});
        },
        [&] {
            engine->shareRecord(Child{"C1", "A1"});
        },
        [&] {
            engine->shareRecord(PrivateRoot{"P1", std::nullopt});
        },
        [&] {
            engine->shareRecord(PrivateChild{"PC1", "A1"});
        },
        [&] {
            engine->shareRecord(Unsynchronized{"O1", std::nullopt});
        },
    };
    for (const auto& attempt : attempts) {
        const auto error = enginetest::thrownAs<SharingError>(attempt);
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->is<SharingError::SyncEngineNotRunning>());
        EXPECT_EQ(error->recordTableName(), std::nullopt);
        EXPECT_EQ(error->recordPrimaryKey(), std::nullopt);
    }
    bool configured = false;
    EXPECT_THROW(
        engine->shareRecord(Root{"A1", "Groceries"}, [&](ck::Share&) { configured = true; }),
        SharingError);
    EXPECT_FALSE(configured);
    EXPECT_EQ(storedIDs(*privateDatabase(), engine->defaultZoneID()),
              std::vector{recordIDOf(Root{"A1", "Groceries"})});
}

TEST_F(SharingTest, StoppedEngineLeavesAStoredShareAlone) {
    const Root row{"A1", "Groceries"};
    auto root = seedSentRow(row);
    const auto share =
        ck::Share::make(*root, ck::RecordID("share-" + recordNameOf(row), engine->defaultZoneID()));
    const auto saved = saveOrFail(*privateDatabase(), {share, root});
    ASSERT_EQ(saved.size(), 2u);
    rememberServerRecord(row, *saved[1], static_cast<const ck::Share*>(saved[0].get()));

    engine->unshareRecord(row);

    EXPECT_EQ(storedIDs(*privateDatabase(), engine->defaultZoneID()),
              (std::vector{recordIDOf(row), share->recordID()}));
    ASSERT_TRUE(metadataOf(row)->share);
    EXPECT_EQ(metadataOf(row)->share->recordID(), share->recordID());
    EXPECT_TRUE(issues.messages().empty());
}

TEST_F(SharingTest, UnsharingARowWithoutShareIsReportedNotThrown) {
    seedSentRow(Root{"A1", "Groceries"});
    const Root rows[] = {{"A1", "Groceries"}, {"never-sent", std::nullopt}};
    for (const auto& row : rows) {
        EXPECT_NO_THROW(engine->unshareRecord(row));
    }
    EXPECT_EQ(issues.messages(),
              (std::vector<std::string>(2, "No share found associated with record.")));
}

TEST_F(SharingTest, AcceptingWithoutRootRecordIDIsReportedAndAcceptsNothing) {
    sharedDatabase()->modifyRecordZones({ck::RecordZone(kOthersZone)}, {});
    auto metadata = othersShare("L1:roots");
    metadata.hierarchicalRootRecordID.reset();

    EXPECT_NO_THROW(engine->acceptShareMetadata(metadata));

    EXPECT_EQ(issues.messages(),
              std::vector<std::string>{"Attempting to share without root record information."});
    EXPECT_TRUE(storedIDs(*sharedDatabase(), kOthersZone).empty());
}

TEST_F(SharingTest, StoppedEngineAcceptsTheShareWithoutFetching) {
    sharedDatabase()->modifyRecordZones({ck::RecordZone(kOthersZone)}, {});
    const auto metadata = othersShare("L1:roots");

    engine->acceptShareMetadata(metadata);

    EXPECT_EQ(storedIDs(*sharedDatabase(), kOthersZone),
              (std::vector{metadata.share->recordID(), metadata.rootRecord->recordID()}));
    const auto fetchedRows = database->read([](db::Database& db) {
        return std::get<std::int64_t>(db.fetchOne("SELECT count(*) FROM \"roots\"")->storage());
    });
    EXPECT_EQ(fetchedRows, 0);
    EXPECT_TRUE(issues.messages().empty());
}

TEST_F(SharingTest, AcceptingWithoutAnAccountThrowsTheContainersError) {
    sharedDatabase()->modifyRecordZones({ck::RecordZone(kOthersZone)}, {});
    struct Case {
        ck::AccountStatus status;
        int code;
    };
    const Case cases[] = {
        {ck::AccountStatus::noAccount, ck::CKErrorCode::notAuthenticated},
        {ck::AccountStatus::temporarilyUnavailable, ck::CKErrorCode::accountTemporarilyUnavailable},
    };
    for (const auto& c : cases) {
        cloud().setAccountStatus(c.status);
        const auto error = enginetest::thrownAs<ck::CKError>(
            [&] { engine->acceptShareMetadata(othersShare("L1:roots")); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code);
    }
    EXPECT_TRUE(storedIDs(*sharedDatabase(), kOthersZone).empty());
}

}  // namespace
}  // namespace sharingtest

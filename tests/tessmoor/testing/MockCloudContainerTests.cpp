/*
 * Checks how mock containers are found by identifier and how they build share metadata and accept
 * shares. The registry maps one identifier to one container, a later make under the same
 * identifier replaces the entry, and each dependency context can install a registry of its own.
 * Share metadata looks up the share's root in the owner's private database or, for another user's
 * zone, in the shared database, and hands out a copy of the root only when asked. Accepting a
 * share first checks the account status, then saves the share and its root into the shared
 * database and rethrows the error that caused a failure.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cloudkit/Share.h"
#include "tessmoor/testing/MockCloudContainer.h"
#include "tests/tessmoor/testing/MockCloudFixture.h"

namespace mockcloud {
namespace {

class MockCloudContainerTest : public MockCloudTest {};

TEST_F(MockCloudContainerTest, OneIdentifierNamesOneContainer) {
    EXPECT_EQ(MockCloudContainer::forIdentifier("iCloud.test"), container);
    // createContainer with an identifier that is already registered hands back the registered
    // container instead of building a second one.
    EXPECT_EQ(container->createContainer("iCloud.test"), container);

    const auto other = MockCloudContainer::forIdentifier("iCloud.other");
    ASSERT_NE(other, container);
    EXPECT_EQ(other->containerIdentifier(), "iCloud.other");
    EXPECT_EQ(other->accountStatus(), ck::AccountStatus::available);
    struct Case {
        std::shared_ptr<MockCloudDatabase> database;
        ck::DatabaseScope scope;
    };
    // A new container's private and shared databases each report their own scope, point back to
    // the container, start with a tag counter of 0 and hold no zones.
    for (const auto& [database, scope] :
         {Case{other->privateMockDatabase(), ck::DatabaseScope::privateDatabase},
          Case{other->sharedMockDatabase(), ck::DatabaseScope::sharedDatabase}}) {
        EXPECT_EQ(database->databaseScope(), scope);
        EXPECT_EQ(database->container(), other);
        EXPECT_EQ(lastTag(*database), 0);
        EXPECT_TRUE(database->withState([](const auto& state) { return state.storage.empty(); }));
    }
    // The cloud-database accessors return the same mock database objects, not wrappers around
    // them.
    EXPECT_EQ(other->privateCloudDatabase(), other->privateMockDatabase());
    EXPECT_EQ(other->sharedCloudDatabase(), other->sharedMockDatabase());
}

TEST_F(MockCloudContainerTest, AMadeContainerIsTheOneFoundUnderItsIdentifier) {
    const auto made = MockCloudContainer::make(
        ck::AccountStatus::noAccount, "iCloud.made",
        std::make_shared<MockCloudDatabase>(ck::DatabaseScope::privateDatabase),
        std::make_shared<MockCloudDatabase>(ck::DatabaseScope::sharedDatabase));
    EXPECT_EQ(MockCloudContainer::forIdentifier("iCloud.made"), made);
    EXPECT_EQ(made->accountStatus(), ck::AccountStatus::noAccount);

    // A later container under the same identifier replaces the entry.
    const auto replacement = MockCloudContainer::make(
        ck::AccountStatus::available, "iCloud.made",
        std::make_shared<MockCloudDatabase>(ck::DatabaseScope::privateDatabase),
        std::make_shared<MockCloudDatabase>(ck::DatabaseScope::sharedDatabase));
    EXPECT_EQ(MockCloudContainer::forIdentifier("iCloud.made"), replacement);

    // Each dependency context has a registry of its own.
    const auto elsewhere = foundation::withDependencies(
        [](foundation::DependencyValues& values) {
            // Installs an empty registry for this context only, so the lookup below cannot see the
            // entries registered in the test's own context.
            values.set<MockCloudContainersKey>(std::make_shared<MockCloudContainerRegistry>());
        },
        [] { return MockCloudContainer::forIdentifier("iCloud.made"); });
    EXPECT_NE(elsewhere, replacement);
}

class ShareMetadataTest : public MockCloudTest {
protected:
    // The second argument names the zone's owner, so this zone belongs to a user other than the
    // current one.
    const ck::RecordZoneID othersZone{"theirs", "_otherUser"};
};

TEST_F(ShareMetadataTest, DescribesAShareWithItsRootFromTheOwnersDatabase) {
    const auto root = newRecord(idIn(kZoneA, "root"));
    root->setEncryptedValue("title", "shared");
    const auto share = ck::Share::make(*root, idIn(kZoneA, "share-root"));
    // Tags come from one counter across the database and follow the order of the request: "first"
    // gets 1, the share 2 and the root 3, which is why the root is expected with tag "3" below.
    modify(*privateDatabase, {newRecord(idIn(kZoneA, "first")), share, root});

    const auto withoutRoot = container->shareMetadata(share, false);
    EXPECT_EQ(withoutRoot.containerIdentifier, "iCloud.test");
    EXPECT_EQ(withoutRoot.hierarchicalRootRecordID, root->recordID());
    EXPECT_EQ(withoutRoot.rootRecord, nullptr);
    EXPECT_EQ(withoutRoot.share, share);
    EXPECT_EQ(withoutRoot.rawValue, nullptr);

    const auto withRoot = container->shareMetadata(share, true);
    ASSERT_NE(withRoot.rootRecord, nullptr);
    // The root in the metadata is a copy, so the change made to it below must not reach the stored
    // record.
    EXPECT_NE(withRoot.rootRecord, root);
    EXPECT_EQ(withRoot.rootRecord->recordID(), root->recordID());
    EXPECT_EQ(withRoot.rootRecord->recordChangeTag(), "3");
    withRoot.rootRecord->setEncryptedValue("title", "changed");
    EXPECT_EQ(*container->shareMetadata(share, true).rootRecord->encryptedValue("title"),
              ck::RecordValue("shared"));
}

TEST_F(ShareMetadataTest, LooksInTheSharedDatabaseForAnotherOwnersShare) {
    // The zone exists in the shared database, but nothing is saved there yet.
    sharedDatabase->modifyRecordZones({ck::RecordZone(othersZone)}, {});
    const auto root = newRecord(idIn(othersZone, "root"));
    const auto share = ck::Share::make(*root, idIn(othersZone, "share-root"));
    // The same IDs stored in the private database must not be found.
    privateDatabase->modifyRecordZones({ck::RecordZone(othersZone)}, {});
    modify(*privateDatabase, {share, root});

    const auto before = container->shareMetadata(share, true);
    // The records exist only in the private database, which is not searched for another owner's
    // zone, so neither a root ID nor a root is found.
    EXPECT_FALSE(before.hierarchicalRootRecordID);
    EXPECT_EQ(before.rootRecord, nullptr);

    modify(*sharedDatabase, {share, root});
    const auto after = container->shareMetadata(share, true);
    EXPECT_EQ(after.hierarchicalRootRecordID, root->recordID());
    ASSERT_NE(after.rootRecord, nullptr);

    const auto anonymous = freshContainer();
    // Metadata takes its container identifier from the container it is asked of, so a fresh
    // container reports a different one from "iCloud.test".
    EXPECT_EQ(anonymous->shareMetadata(share, false).containerIdentifier, "");
}

TEST_F(ShareMetadataTest, AcceptingStoresTheShareAndItsRootOrThrowsTheCause) {
    const auto root = newRecord(idIn(othersZone, "root"));
    const auto share = ck::Share::make(*root, idIn(othersZone, "share-root"));
    const ShareMetadata metadata{.containerIdentifier = "iCloud.test",
                                 .hierarchicalRootRecordID = root->recordID(),
                                 .rootRecord = root,
                                 .share = share};

    // An unavailable account is refused with its own error code before any zone or record is
    // looked at.
    for (const auto& [status, code] : std::vector<std::pair<ck::AccountStatus, int>>{
             {ck::AccountStatus::noAccount, ck::CKErrorCode::notAuthenticated},
             {ck::AccountStatus::temporarilyUnavailable,
              ck::CKErrorCode::accountTemporarilyUnavailable},
         }) {
        container->setAccountStatus(status);
        EXPECT_EQ(thrownCode([&] { container->accept(metadata); }), code);
    }
    container->setAccountStatus(ck::AccountStatus::available);
    // With the account available, the request now reaches the shared database, which has no zone
    // for the share yet.
    EXPECT_EQ(thrownCode([&] { container->accept(metadata); }), ck::CKErrorCode::zoneNotFound);

    sharedDatabase->modifyRecordZones({ck::RecordZone(othersZone)}, {});
    EXPECT_EQ(container->accept(metadata), share);
    // After a successful accept, the share and then its root are stored in the other user's zone
    // of the shared database.
    EXPECT_EQ(storedIDs(*sharedDatabase, othersZone),
              (std::vector{share->recordID(), root->recordID()}));

    // Accepted again, the share is new to nobody and the root presents no tag: the root's
    // own refusal is the cause, the share's batch failure only its echo.
    const auto staleShare =
        std::static_pointer_cast<ck::Share>(sharedDatabase->record(share->recordID()));
    // The stored share already carries a change tag, while the root in the metadata still carries
    // none; that is the mismatch the existing comment above describes.
    ShareMetadata again = metadata;
    again.share = staleShare;
    EXPECT_EQ(thrownCode([&] { container->accept(again); }),
              ck::CKErrorCode::serverRejectedRequest);
}

}  // namespace
}  // namespace mockcloud

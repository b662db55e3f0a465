/*
 * Checks the rules the mock cloud database applies when records, zones and assets are saved,
 * deleted and fetched. A save is accepted or refused by comparing the change tag it sends with the
 * stored one, and every accepted save takes the next value of a database-wide counter, which also
 * serves as each zone's fetch mark. Parents must be stored or saved in the same request. Deleting
 * a parent needs its children deleted too, and deleting a share in the shared database removes
 * everything below it. Atomic requests roll back only the zone that failed. Shared-database writes
 * follow the permissions of the root's share, and asset bytes are read at save and written to new
 * files on each fetch.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/cloudkit/Share.h"
#include "tessmoor/testing/MockCloudDatabase.h"
#include "tests/tessmoor/testing/MockCloudFixture.h"

namespace mockcloud {
namespace {

using Code = std::optional<int>;
// An empty code stands for a result that holds a record rather than an error.
constexpr Code kSuccess = std::nullopt;

class MockCloudDatabaseTest : public MockCloudTest {};

TEST_F(MockCloudDatabaseTest, ChangeTagsDecideWhetherASaveReplacesTheStoredRecord) {
    struct Case {
        const char* name;
        bool stored;
        std::optional<std::string> sentTag;
        Code code;
    };
    // The stored record, when there is one, carries the tag "1".
    const std::vector<Case> cases = {
        {"stored, sent without tag", true, std::nullopt, ck::CKErrorCode::serverRejectedRequest},
        {"stored, sent with another tag", true, "7", ck::CKErrorCode::serverRecordChanged},
        {"stored, sent with its tag", true, "1", kSuccess},
        {"not stored, sent without tag", false, std::nullopt, kSuccess},
        {"not stored, sent with a tag", false, "1", ck::CKErrorCode::unknownItem},
    };
    // Each case runs on a fresh container, so the database counter starts anew and a first save is
    // stored with tag "1".
    for (const auto& [name, stored, sentTag, code] : cases) {
        SCOPED_TRACE(name);
        const auto fresh = freshContainer();
        const auto database = fresh->privateMockDatabase();
        database->modifyRecordZones({ck::RecordZone(kZoneA)}, {});
        const auto recordID = idIn(kZoneA, "A");
        if (stored) saved(*database, newRecord(recordID));

        const auto sent = newRecord(recordID);
        sent->setEncryptedValue("title", "sent");
        // A nullopt sentTag clears the tag, so the record is sent as if it were new.
        sent->setRecordChangeTag(sentTag);
        const auto result = modify(*database, {sent});
        const auto& saveResult = *result.saveResults.find(recordID);
        EXPECT_EQ(codeOf(saveResult), code);

        // Only these two refusals carry a stored record to compare against, so only they attach
        // server and client copies to the error.
        if (code == ck::CKErrorCode::serverRecordChanged ||
            code == ck::CKErrorCode::serverRejectedRequest) {
            const auto& error = *std::get<ResultError>(saveResult).asCKError();
            ASSERT_NE(error.serverRecord(), nullptr);
            ASSERT_NE(error.clientRecord(), nullptr);
            EXPECT_EQ(error.serverRecord()->recordChangeTag(), "1");
            EXPECT_EQ(error.serverRecord()->encryptedValue("title"), nullptr);
            // The client record in the error is a copy of the sent object, so the caller may
            // change it freely.
            EXPECT_NE(error.clientRecord(), sent);
            EXPECT_EQ(error.clientRecord()->recordChangeTag(), sentTag);
            EXPECT_EQ(*error.clientRecord()->encryptedValue("title"), ck::RecordValue("sent"));
            // The copies are the caller's: changing them leaves the database alone.
            error.serverRecord()->setRecordChangeTag("changed");
            EXPECT_EQ(database->record(recordID)->recordChangeTag(), "1");
        }
        // A refused save leaves the store as it was: tag 1 if a record was stored, nothing
        // otherwise. An accepted save takes the next counter value: 2 over a stored record, 1 into
        // an empty zone.
        const std::optional<std::int64_t> expectedTag =
            code ? (stored ? std::optional<std::int64_t>(1) : std::nullopt)
                 : std::optional<std::int64_t>(stored ? 2 : 1);
        EXPECT_EQ(storedTag(*database, recordID), expectedTag);
        EXPECT_EQ(sent->recordChangeTag(), sentTag) << "the sent object is never changed";
    }
}

TEST_F(MockCloudDatabaseTest, ARecordGoesThroughZoneTagAndStaleCopy) {
    const auto fresh = freshContainer();
    const auto database = fresh->privateMockDatabase();
    const auto record = newRecord(idIn(kZoneA, "A"));

    // Before the zone exists, the save fails per record with zoneNotFound instead of throwing for
    // the whole request.
    EXPECT_EQ(codeOf(*modify(*database, {record}).saveResults.find(record->recordID())),
              ck::CKErrorCode::zoneNotFound);
    database->modifyRecordZones({ck::RecordZone(kZoneA)}, {});
    // saved returns the stored copy, which carries the new tag, while the object that was passed
    // in keeps no tag.
    const auto first = saved(*database, record);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->recordChangeTag(), "1");
    EXPECT_FALSE(record->recordChangeTag());

    const auto second = saved(*database, first);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->recordChangeTag(), "2");
    // first still carries tag "1" while the store now holds "2", so sending it again is a stale
    // write.
    EXPECT_EQ(codeOf(*modify(*database, {first}).saveResults.find(record->recordID())),
              ck::CKErrorCode::serverRecordChanged);
    EXPECT_EQ(storedTag(*database, record->recordID()), 2);
}

TEST_F(MockCloudDatabaseTest, TagsCountAsNumbersPastNine) {
    auto current = saved(*privateDatabase, newRecord(idIn(kZoneA, "A")));
    // One first save plus ten resaves gives 11; the tag is checked both as the string "11" and as
    // the number 11.
    for (int i = 0; i < 10; ++i) current = saved(*privateDatabase, current);
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->recordChangeTag(), "11");
    EXPECT_EQ(storedTag(*privateDatabase, current->recordID()), 11);
}

TEST_F(MockCloudDatabaseTest, TheSameNewRecordTwiceInOneRequestIsRefusedTheSecondTime) {
    const auto record = newRecord(idIn(kZoneA, "A"));
    // The result map is keyed by record ID, so both attempts share one entry, and that entry holds
    // the refusal of the second attempt.
    const auto result = modify(*privateDatabase, {record, record});
    EXPECT_EQ(result.saveResults.size(), 1u);
    EXPECT_EQ(codeOf(*result.saveResults.find(record->recordID())),
              ck::CKErrorCode::serverRejectedRequest);
    // The first attempt was stored; the refused second one did not advance the counter past 1.
    EXPECT_EQ(storedTag(*privateDatabase, record->recordID()), 1);
}

TEST_F(MockCloudDatabaseTest, AParentMustBeStoredOrSavedAlongAndIsTouchedByALoneChild) {
    const auto parentID = idIn(kZoneA, "parent");
    const auto childID = idIn(kZoneA, "child");
    struct Case {
        const char* name;
        bool parentStored;
        std::vector<std::string> request;  // "parent", "child"
        Code childCode;
        bool parentTouched;
    };
    const std::vector<Case> cases = {
        {"parent first", false, {"parent", "child"}, kSuccess, false},
        {"child first", false, {"child", "parent"}, kSuccess, false},
        {"child alone below a stored parent", true, {"child"}, kSuccess, true},
        {"child of a parent nowhere", false, {"child"}, ck::CKErrorCode::referenceViolation, false},
    };
    for (const auto& [name, parentStored, request, childCode, parentTouched] : cases) {
        SCOPED_TRACE(name);
        const auto fresh = freshContainer();
        const auto database = fresh->privateMockDatabase();
        database->modifyRecordZones({ck::RecordZone(kZoneA)}, {});
        std::shared_ptr<ck::Record> parent = newRecord(parentID);
        if (parentStored) parent = saved(*database, parent);
        // Holds nullopt when the parent is not stored, which the final branch compares against.
        const auto tagBefore = storedTag(*database, parentID);

        std::vector<std::shared_ptr<ck::Record>> saving;
        for (const auto& which : request) {
            // Every "child" entry is a new record with parentID as its parent, so the order in
            // request decides whether the child comes before or after its parent.
            saving.push_back(which == "parent" ? parent : newRecord(childID, parentID));
        }
        const auto result = modify(*database, saving);
        EXPECT_EQ(codeOf(*result.saveResults.find(childID)), childCode);

        // find returns null when the parent was not part of this request.
        if (const auto* parentResult = result.saveResults.find(parentID)) {
            // Saved in the same request: the parent keeps the tag its own save gave it.
            const auto& copy = std::get<std::shared_ptr<ck::Record>>(*parentResult);
            // The parent keeps the tag its own save gave it: a child saved in the same request
            // does not advance the parent's tag a second time.
            EXPECT_EQ(std::to_string(*storedTag(*database, parentID)), copy->recordChangeTag());
        } else if (parentTouched) {
            ASSERT_TRUE(tagBefore);
            // A child saved alone advances its stored parent's tag, so the caller's copy of the
            // parent becomes stale and is refused below.
            EXPECT_GT(storedTag(*database, parentID), tagBefore);
            EXPECT_EQ(codeOf(*modify(*database, {parent}).saveResults.find(parentID)),
                      ck::CKErrorCode::serverRecordChanged);
        } else {
            // Without a successful child save, the parent's tag is unchanged; when the parent is
            // stored nowhere, both values are nullopt.
            EXPECT_EQ(storedTag(*database, parentID), tagBefore);
        }
    }
}

TEST_F(MockCloudDatabaseTest, DeletionsNeedTheirZoneAndTakeTheirChildrenAlong) {
    const auto parentID = idIn(kZoneA, "parent");
    const auto childIDs = std::vector{idIn(kZoneA, "child1"), idIn(kZoneA, "child2")};
    const std::vector<ck::RecordID> everything = {parentID, childIDs[0], childIDs[1]};
    struct Case {
        const char* name;
        std::vector<ck::RecordID> deleting;
        std::vector<std::pair<ck::RecordID, Code>> codes;
        std::vector<ck::RecordID> remaining;
        std::vector<ck::RecordID> tombstones;
    };
    const auto unknown = idIn(kZoneA, "unknown");
    const auto missingZone = idIn(ck::RecordZoneID("missing"), "A");
    // Deleting a parent succeeds only if every child goes in the same request, in either order.
    // The parent alone, or with one child left, gets referenceViolation while the listed child is
    // still deleted. An ID that was never stored counts as deleted but leaves no tombstone.
    const std::vector<Case> cases = {
        {"parent then children",
         everything,
         {{parentID, kSuccess}, {childIDs[0], kSuccess}, {childIDs[1], kSuccess}},
         {},
         everything},
        {"children then parent",
         {childIDs[1], childIDs[0], parentID},
         {{parentID, kSuccess}, {childIDs[0], kSuccess}, {childIDs[1], kSuccess}},
         {},
         {childIDs[1], childIDs[0], parentID}},
        {"parent with one child left",
         {parentID, childIDs[0]},
         {{parentID, ck::CKErrorCode::referenceViolation}, {childIDs[0], kSuccess}},
         {parentID, childIDs[1]},
         {childIDs[0]}},
        {"parent alone",
         {parentID},
         {{parentID, ck::CKErrorCode::referenceViolation}},
         everything,
         {}},
        {"an ID never stored", {unknown}, {{unknown, kSuccess}}, everything, {}},
        {"a zone that does not exist",
         {missingZone},
         {{missingZone, ck::CKErrorCode::zoneNotFound}},
         everything,
         {}},
    };
    for (const auto& [name, deleting, codes, remaining, tombstones] : cases) {
        SCOPED_TRACE(name);
        const auto fresh = freshContainer();
        const auto database = fresh->privateMockDatabase();
        database->modifyRecordZones({ck::RecordZone(kZoneA)}, {});
        // Every case starts from the same parent with two children, saved in a single request.
        modify(*database, {newRecord(parentID), newRecord(childIDs[0], parentID),
                           newRecord(childIDs[1], parentID)});

        // The request deletes only; tombstones are expected in the order the deletions were
        // listed.
        const auto result = modify(*database, {}, deleting);
        for (const auto& [recordID, code] : codes) {
            SCOPED_TRACE(recordID.recordName());
            EXPECT_EQ(codeOf(*result.deleteResults.find(recordID)), code);
        }
        EXPECT_EQ(storedIDs(*database, kZoneA), remaining);
        EXPECT_EQ(tombstoneIDs(*database), tombstones);
    }
}

TEST_F(MockCloudDatabaseTest, RequestsOf200ItemsAreRefusedWhole) {
    std::vector<std::shared_ptr<ck::Record>> saving;
    std::vector<ck::RecordID> deleting;
    // 150 saves plus 50 deletions make 200 items, one more than a request may hold.
    for (int i = 0; i < 150; ++i)
        saving.push_back(newRecord(idIn(kZoneA, "s" + std::to_string(i))));
    for (int i = 0; i < 50; ++i) deleting.push_back(idIn(kZoneA, "d" + std::to_string(i)));

    // The whole request is refused before any item is applied: nothing is stored and the counter
    // stays at 0.
    EXPECT_EQ(thrownCode([&] { modify(*privateDatabase, saving, deleting); }),
              ck::CKErrorCode::limitExceeded);
    EXPECT_TRUE(storedIDs(*privateDatabase, kZoneA).empty());
    EXPECT_EQ(lastTag(*privateDatabase), 0);

    // Dropping one deletion leaves 199 items, which go through; the 49 deletions of IDs never
    // stored still get a result each.
    deleting.pop_back();
    const auto result = modify(*privateDatabase, saving, deleting);
    EXPECT_EQ(result.saveResults.size() + result.deleteResults.size(), 199u);
    EXPECT_EQ(storedIDs(*privateDatabase, kZoneA).size(), 150u);

    std::vector<ck::RecordID> fetching = deleting;
    for (const auto& record : saving) fetching.push_back(record->recordID());
    ASSERT_EQ(fetching.size(), 199u);
    // Fetching by ID has the same bound: 199 IDs succeed and a 200th makes the call throw
    // limitExceeded.
    EXPECT_EQ(privateDatabase->records(fetching, std::nullopt).size(), 199u);
    fetching.push_back(idIn(kZoneA, "one more"));
    EXPECT_EQ(thrownCode([&] { privateDatabase->records(fetching, std::nullopt); }),
              ck::CKErrorCode::limitExceeded);
}

TEST_F(MockCloudDatabaseTest, AnAtomicRequestFailsWholeOnlyInTheZoneThatFailed) {
    const auto kept = saved(*privateDatabase, newRecord(idIn(kZoneA, "kept")));
    const auto doomed = saved(*privateDatabase, newRecord(idIn(kZoneA, "doomed")));
    const auto tagBefore = lastTag(*privateDatabase);

    // changedKept keeps kept's tag "1", so on its own this save would succeed.
    const auto changedKept = kept->copy();
    changedKept->setEncryptedValue("title", "changed");
    // Tag "5" on a record that was never stored gives unknownItem, which makes zone A fail as a
    // whole.
    const auto stale = newRecord(idIn(kZoneA, "stale"));
    stale->setRecordChangeTag("5");
    const auto inB = newRecord(idIn(kZoneB, "b"));
    const auto result = modify(*privateDatabase, {changedKept, stale, inB}, {doomed->recordID()},
                               /*atomically=*/true);

    // Items in zone A that would have succeeded are reported as batchRequestFailed, while the item
    // that caused the failure keeps its own code.
    EXPECT_EQ(codeOf(*result.saveResults.find(kept->recordID())),
              ck::CKErrorCode::batchRequestFailed);
    EXPECT_EQ(codeOf(*result.saveResults.find(stale->recordID())), ck::CKErrorCode::unknownItem);
    EXPECT_EQ(codeOf(*result.deleteResults.find(doomed->recordID())),
              ck::CKErrorCode::batchRequestFailed);
    // inB lies in zone B, which had no failure, so it is stored even though the request is atomic.
    EXPECT_EQ(codeOf(*result.saveResults.find(inB->recordID())), kSuccess);

    EXPECT_EQ(storedIDs(*privateDatabase, kZoneA),
              (std::vector{kept->recordID(), doomed->recordID()}));
    // kept was saved first (tag 1) and doomed second (tag 2); the rollback restores kept at tag 1
    // and leaves doomed in place without a tombstone.
    EXPECT_EQ(storedTag(*privateDatabase, kept->recordID()), 1);
    EXPECT_TRUE(tombstoneIDs(*privateDatabase).empty());
    EXPECT_EQ(storedIDs(*privateDatabase, kZoneB), std::vector{inB->recordID()});
    // The counter is not wound back to its value before the request; the zone B save alone moves
    // it forward.
    EXPECT_GT(lastTag(*privateDatabase), tagBefore);
    // The rolled-back record is saved over with its old tag, as if nothing happened.
    EXPECT_EQ(codeOf(*modify(*privateDatabase, {changedKept}).saveResults.find(kept->recordID())),
              kSuccess);
}

// Shares in the shared database: a zone of the current user (the owner's view) and a
// zone of another user (a participant's view).
class SharedDatabaseTest : public MockCloudTest {
protected:
    // No owner is given, so this zone belongs to the current user; othersZone belongs to
    // "_otherUser".
    const ck::RecordZoneID ownZone{"own"};
    const ck::RecordZoneID othersZone{"theirs", "_otherUser"};

    SharedDatabaseTest() {
        // Zones are created in the constructor, so every test starts with them in place.
        sharedDatabase->modifyRecordZones({ck::RecordZone(ownZone), ck::RecordZone(othersZone)},
                                          {});
        privateDatabase->modifyRecordZones({ck::RecordZone(ownZone)}, {});
    }
};

TEST_F(SharedDatabaseTest, RecordsNeedAParentOrAShareAndSharesNeedTheirRoot) {
    const auto root = newRecord(idIn(ownZone, "root"));
    const auto share = ck::Share::make(*root, idIn(ownZone, "share-root"));
    // A share built straight from an ID, with no root record, is refused as invalidArguments in
    // both databases.
    const auto unnamedShare = std::make_shared<ck::Share>(idIn(ownZone, "share-none"));

    // In the shared database a record with neither a parent nor a share is refused with
    // permissionFailure.
    EXPECT_EQ(codeOf(*modify(*sharedDatabase, {newRecord(idIn(ownZone, "loose"))})
                          .saveResults.find(idIn(ownZone, "loose"))),
              ck::CKErrorCode::permissionFailure);
    for (const auto& database : {sharedDatabase, privateDatabase}) {
        SCOPED_TRACE(static_cast<int>(database->databaseScope()));
        EXPECT_EQ(
            codeOf(*modify(*database, {unnamedShare}).saveResults.find(unnamedShare->recordID())),
            ck::CKErrorCode::invalidArguments);
        // A share saved together with its root succeeds in both databases.
        const auto result = modify(*database, {share, root});
        EXPECT_EQ(codeOf(*result.saveResults.find(share->recordID())), kSuccess);
        EXPECT_EQ(codeOf(*result.saveResults.find(root->recordID())), kSuccess);
    }
}

TEST_F(SharedDatabaseTest, TheShareOfTheRootDecidesWhoMayWriteBelowIt) {
    struct Case {
        const char* name;
        std::function<void(ck::Share&)> configure;
        Code childCode;
    };
    // The participant is named as the current user, with the permission set per case: readOnly
    // here, readWrite in writer.
    const ck::ShareParticipant reader{ck::kCurrentUserDefaultName, ck::ParticipantRole::privateUser,
                                      ck::ParticipantAcceptanceStatus::accepted,
                                      ck::ParticipantPermission::readOnly};
    ck::ShareParticipant writer = reader;
    writer.permission = ck::ParticipantPermission::readWrite;
    const std::vector<Case> cases = {
        // The owner participant is the zone's owner, not the current user.
        {"shared by its owner only", [](ck::Share&) {}, ck::CKErrorCode::permissionFailure},
        {"current user reads only",
         [&](ck::Share& share) {
             auto participants = share.participants();
             participants.push_back(reader);
             share.setParticipants(participants);
         },
         ck::CKErrorCode::permissionFailure},
        {"current user writes",
         [&](ck::Share& share) {
             auto participants = share.participants();
             participants.push_back(writer);
             share.setParticipants(participants);
         },
         kSuccess},
        {"anyone writes",
         [](ck::Share& share) { share.setPublicPermission(ck::ParticipantPermission::readWrite); },
         kSuccess},
    };
    int n = 0;
    // All cases share one database, so the suffix keeps each case's records apart.
    for (const auto& [name, configure, childCode] : cases) {
        SCOPED_TRACE(name);
        const auto suffix = std::to_string(n++);
        const auto root = newRecord(idIn(othersZone, "root" + suffix));
        const auto share = ck::Share::make(*root, idIn(othersZone, "share-root" + suffix));
        configure(*share);
        modify(*sharedDatabase, {share, root});
        const auto middle = newRecord(idIn(othersZone, "middle" + suffix), root->recordID());
        const auto child = newRecord(idIn(othersZone, "child" + suffix), middle->recordID());
        // Saved with its parent's share in the request, the parent needs no permission.
        const auto withShare = modify(*sharedDatabase, {middle, share});
        EXPECT_EQ(codeOf(*withShare.saveResults.find(middle->recordID())), kSuccess);
        EXPECT_EQ(codeOf(*modify(*sharedDatabase, {child}).saveResults.find(child->recordID())),
                  childCode);
    }
}

TEST_F(SharedDatabaseTest, TheRootWalkEndsAtAParentCycle) {
    // Without the guard these saves never return.
    const auto x = newRecord(idIn(ownZone, "x"), idIn(ownZone, "y"));
    const auto y = newRecord(idIn(ownZone, "y"), idIn(ownZone, "x"));
    const auto self = newRecord(idIn(ownZone, "self"), idIn(ownZone, "self"));
    const auto saving = modify(*sharedDatabase, {x, y, self});
    for (const auto& record : {x, y, self}) {
        EXPECT_EQ(codeOf(*saving.saveResults.find(record->recordID())), kSuccess);
    }

    // A record below the cycle must still get a result rather than loop forever.
    const auto below = newRecord(idIn(ownZone, "below"), x->recordID());
    EXPECT_EQ(codeOf(*modify(*sharedDatabase, {below}).saveResults.find(below->recordID())),
              kSuccess);
    const auto again =
        std::get<std::shared_ptr<ck::Record>>(*saving.saveResults.find(self->recordID()));
    EXPECT_EQ(codeOf(*modify(*sharedDatabase, {again}).saveResults.find(self->recordID())),
              kSuccess);
}

TEST_F(SharedDatabaseTest, DeletingTheOwnersShareTakesEveryRecordBelowItInTheSharedDatabaseOnly) {
    struct Case {
        const char* name;
        std::shared_ptr<MockCloudDatabase> database;
        std::vector<std::string> removed;
    };
    // Deleting the share removes its root and everything below the root only in the shared
    // database; in the private database just the share goes.
    const std::vector<Case> cases = {
        {"shared database", sharedDatabase, {"share-root", "root", "child", "grandchild"}},
        {"private database", privateDatabase, {"share-root"}},
    };
    for (const auto& [name, database, removed] : cases) {
        SCOPED_TRACE(name);
        const auto root = newRecord(idIn(ownZone, "root"));
        const auto share = ck::Share::make(*root, idIn(ownZone, "share-root"));
        // child is reached twice, once as the root's child and once through its share reference,
        // yet must appear once among the results.
        const auto child = newRecord(idIn(ownZone, "child"), root->recordID());
        // Both below the root and naming the share: reached twice by the walk.
        child->setShare(ck::Reference(share->recordID(), ck::ReferenceAction::none));
        const auto grandchild = newRecord(idIn(ownZone, "grandchild"), child->recordID());
        const auto unrelated = newRecord(idIn(ownZone, "unrelated"));
        // A second share with its own root, which must survive the deletion.
        const auto otherShare = ck::Share::make(*unrelated, idIn(ownZone, "share-unrelated"));
        modify(*database, {share, root, child, grandchild, otherShare, unrelated});

        const auto result = modify(*database, {}, {share->recordID()});
        std::vector<ck::RecordID> removedIDs;
        for (const auto& recordName : removed) removedIDs.push_back(idIn(ownZone, recordName));
        // The results list each removed ID once, in the order share, root, child, grandchild.
        EXPECT_EQ(result.deleteResults.keys(), removedIDs);
        for (const auto& [recordID, deletion] : result.deleteResults)
            EXPECT_EQ(codeOf(deletion), kSuccess);
        EXPECT_EQ(tombstoneIDs(*database), removedIDs);
        EXPECT_TRUE(storedTag(*database, unrelated->recordID()));
        EXPECT_TRUE(storedTag(*database, otherShare->recordID()));
    }
}

TEST_F(SharedDatabaseTest, AFailedAtomicRequestLeavesNoTombstonesOfWhatItRestored) {
    const auto root = newRecord(idIn(ownZone, "root"));
    const auto share = ck::Share::make(*root, idIn(ownZone, "share-root"));
    const auto child = newRecord(idIn(ownZone, "child"), root->recordID());
    modify(*sharedDatabase, {share, root, child});
    // Tag "99" on a record that was never stored gives unknownItem, which makes the atomic request
    // fail in ownZone.
    const auto stale = newRecord(idIn(ownZone, "stale"), root->recordID());
    stale->setRecordChangeTag("99");
    // Marks taken before the request, so the later fetch reports only what the request changed.
    const auto marks =
        sharedDatabase->fetchChanges(ck::FetchChangesOptions::Scope::all(), {}).marks;

    const auto result = modify(*sharedDatabase, {stale}, {share->recordID()}, true);
    EXPECT_EQ(codeOf(*result.saveResults.find(stale->recordID())), ck::CKErrorCode::unknownItem);
    // The cascade reached the root through the share's deletion; rolled back with the zone, it
    // reports batchRequestFailed.
    EXPECT_EQ(codeOf(*result.deleteResults.find(root->recordID())),
              ck::CKErrorCode::batchRequestFailed);
    EXPECT_EQ(storedIDs(*sharedDatabase, ownZone),
              (std::vector{share->recordID(), root->recordID(), child->recordID()}));
    EXPECT_TRUE(tombstoneIDs(*sharedDatabase).empty());
    // Records restored by the rollback show up neither as tombstones nor as deletions to a reader.
    EXPECT_TRUE(sharedDatabase->fetchChanges(ck::FetchChangesOptions::Scope::all(), marks)
                    .changes.deletions.empty());
}

TEST_F(MockCloudDatabaseTest, AssetBytesAreTakenAtSaveAndWrittenToANewFileOnEveryFetch) {
    const auto source = dataManager->temporaryDirectory() / "source";
    const std::vector<std::uint8_t> original = {1, 2, 3};
    dataManager->save(original, source);
    const auto record = newRecord(idIn(kZoneA, "A"));
    record->setValue("photo", ck::Asset(source));
    record->setEncryptedValue("secret", ck::Asset(source));
    record->setEncryptedValue("title", "kept as it is");
    saved(*privateDatabase, record);
    // Rewriting the source after the save must not affect what the database returns, since its
    // bytes were taken at save.
    dataManager->save(std::vector<std::uint8_t>{9}, source);

    const auto first = privateDatabase->record(record->recordID());
    // The single-record fetch and the batch fetch are compared together, and each must write its
    // own files.
    const auto second = std::get<std::shared_ptr<ck::Record>>(
        *privateDatabase->records({record->recordID()}, std::nullopt).find(record->recordID()));
    std::vector<std::filesystem::path> files;
    for (const auto& fetched : {first, second}) {
        const auto* photo = fetched->value("photo")->asAsset();
        const auto* secret = fetched->encryptedValue("secret")->asAsset();
        ASSERT_TRUE(photo && photo->fileURL() && secret && secret->fileURL());
        EXPECT_EQ(dataManager->load(*photo->fileURL()), original);
        EXPECT_EQ(dataManager->load(*secret->fileURL()), original);
        // A plain encrypted value passes through unchanged next to the assets.
        EXPECT_EQ(*fetched->encryptedValue("title"), ck::RecordValue("kept as it is"));
        files.push_back(*photo->fileURL());
        files.push_back(*secret->fileURL());
    }
    std::sort(files.begin(), files.end());
    // Four paths from two fetches; after sorting, unique leaves them all in place only if no file
    // was reused.
    EXPECT_EQ(std::unique(files.begin(), files.end()), files.end())
        << "every fetch writes new files";
    // Fetched asset files are written into the data manager's temporary directory.
    EXPECT_EQ(first->value("photo")->asAsset()->fileURL()->parent_path(),
              dataManager->temporaryDirectory());
}

// A zone that an atomic request leaves as it was keeps its records' bytes too: the fetch
// of a restored record hands out the bytes it was stored with, and a record that never got
// stored leaves no bytes behind.
TEST_F(MockCloudDatabaseTest, AFailedAtomicRequestRestoresTheAssetBytesOfItsZone) {
    const auto source = dataManager->temporaryDirectory() / "source";
    const std::vector<std::uint8_t> original = {1, 2, 3};
    dataManager->save(original, source);
    const auto record = newRecord(idIn(kZoneA, "A"));
    record->setValue("photo", ck::Asset(source));
    const auto stored = saved(*privateDatabase, record);

    // The source now holds different bytes, which changed and fresh read if they are saved.
    dataManager->save(std::vector<std::uint8_t>{9}, source);
    const auto changed = stored->copy();
    changed->setValue("photo", ck::Asset(source));
    const auto fresh = newRecord(idIn(kZoneA, "fresh"));
    fresh->setValue("photo", ck::Asset(source));
    const auto stale = newRecord(idIn(kZoneA, "stale"));
    // Tag "5" on a record never stored fails zone A, so the whole request is rolled back.
    stale->setRecordChangeTag("5");
    const auto result = modify(*privateDatabase, {changed, fresh, stale}, {}, /*atomically=*/true);
    ASSERT_EQ(codeOf(*result.saveResults.find(record->recordID())),
              ck::CKErrorCode::batchRequestFailed);

    const auto fetched = privateDatabase->record(record->recordID());
    const auto* photo = fetched->value("photo")->asAsset();
    ASSERT_TRUE(photo && photo->fileURL());
    // The restored record hands out the bytes from its first save, not the ones read during the
    // failed request.
    EXPECT_EQ(dataManager->load(*photo->fileURL()), original);
    privateDatabase->withState([&](const tessmoor::MockCloudDatabase::State& state) {
        // Asset bytes are kept per record ID and field name; fresh was never stored, so none are
        // kept for it.
        EXPECT_FALSE(state.assets.contains({fresh->recordID(), "photo"}));
    });
}

TEST_F(MockCloudDatabaseTest, AFieldThatIsNoLongerAnAssetComesBackAsSaved) {
    const auto source = dataManager->temporaryDirectory() / "source";
    dataManager->save(std::vector<std::uint8_t>{1}, source);
    const auto record = newRecord(idIn(kZoneA, "A"));
    record->setValue("photo", ck::Asset(source));
    const auto stored = saved(*privateDatabase, record);
    // Overwriting the asset field with a string must drop the stored bytes, or a fetch would turn
    // the field back into an asset.
    stored->setValue("photo", "no photo");
    saved(*privateDatabase, stored);

    EXPECT_EQ(*privateDatabase->record(record->recordID())->value("photo"),
              ck::RecordValue("no photo"));
}

TEST_F(MockCloudDatabaseTest, AnUnreadableAssetDropsOnlyItsBytes) {
    const auto record = newRecord(idIn(kZoneA, "A"));
    // The path was never written, so no bytes can be taken at save.
    record->setValue("photo", ck::Asset(dataManager->temporaryDirectory() / "never written"));
    // An unreadable asset does not fail the save.
    ASSERT_NE(saved(*privateDatabase, record), nullptr);
    const auto fetched = privateDatabase->record(record->recordID());
    // With no bytes stored, the fetched field equals the asset exactly as it was sent.
    EXPECT_EQ(*fetched->value("photo"), *record->value("photo"));
}

// Writes nothing: every file it is asked to save fails.
class ReadOnlyDataManager final : public DataManager {
public:
    // Reads, digests and the temporary directory are passed to the wrapped manager; only writes
    // differ.
    explicit ReadOnlyDataManager(std::shared_ptr<DataManager> files) : files_(std::move(files)) {}
    std::vector<std::uint8_t> load(const std::filesystem::path& url) const override {
        return files_->load(url);
    }
    void save(std::span<const std::uint8_t>, const std::filesystem::path&) const override {
        // A plain std::runtime_error rather than a cloud error, so a test can tell where a failure
        // came from.
        throw std::runtime_error("disk full");
    }
    std::optional<SHA256Digest> sha256(const std::filesystem::path& url) const override {
        return files_->sha256(url);
    }
    std::filesystem::path temporaryDirectory() const override {
        return files_->temporaryDirectory();
    }

private:
    std::shared_ptr<DataManager> files_;
};

TEST_F(MockCloudDatabaseTest, AnAssetThatCannotBeWrittenOutFailsThatRecordOnly) {
    const auto source = dataManager->temporaryDirectory() / "source";
    dataManager->save(std::vector<std::uint8_t>{1}, source);
    const auto fresh = foundation::withDependencies(
        [&](foundation::DependencyValues& values) {
            // freshContainer runs inside this context, so its database writes fetched assets
            // through the read-only manager.
            values.set<DataManagerKey>(std::make_shared<ReadOnlyDataManager>(dataManager));
        },
        [] { return freshContainer(); });
    const auto database = fresh->privateMockDatabase();
    database->modifyRecordZones({ck::RecordZone(kZoneA)}, {});
    const auto withAsset = newRecord(idIn(kZoneA, "asset"));
    withAsset->setValue("photo", ck::Asset(source));
    const auto plain = newRecord(idIn(kZoneA, "plain"));
    // Saving only reads the source, so both records are stored.
    modify(*database, {withAsset, plain});

    const auto results =
        database->records({withAsset->recordID(), plain->recordID()}, std::nullopt);
    const auto& failure = std::get<ResultError>(*results.find(withAsset->recordID()));
    // The fetch of the asset record fails with the write error itself, not a cloud error; the
    // plain record in the same batch is unaffected.
    EXPECT_EQ(failure.asCKError(), nullptr);
    EXPECT_THROW(failure.rethrow(), std::runtime_error);
    EXPECT_EQ(codeOf(*results.find(plain->recordID())), kSuccess);
    // A single-record fetch throws that same error instead of returning a result.
    EXPECT_THROW(database->record(withAsset->recordID()), std::runtime_error);
}

TEST_F(MockCloudDatabaseTest, AnAccountThatIsNotAvailableRefusesEveryRequest) {
    const auto record = saved(*privateDatabase, newRecord(idIn(kZoneA, "A")));
    // Three statuses map to notAuthenticated, and temporarilyUnavailable maps to its own code.
    const std::vector<std::pair<ck::AccountStatus, int>> statuses = {
        {ck::AccountStatus::couldNotDetermine, ck::CKErrorCode::notAuthenticated},
        {ck::AccountStatus::restricted, ck::CKErrorCode::notAuthenticated},
        {ck::AccountStatus::noAccount, ck::CKErrorCode::notAuthenticated},
        {ck::AccountStatus::temporarilyUnavailable, ck::CKErrorCode::accountTemporarilyUnavailable},
    };
    const std::vector<std::pair<const char*, std::function<void()>>> requests = {
        {"record", [&] { privateDatabase->record(record->recordID()); }},
        {"records", [&] { privateDatabase->records({record->recordID()}, std::nullopt); }},
        {"modifyRecords",
         [&] { modify(*privateDatabase, {newRecord(idIn(kZoneA, "B"))}, {record->recordID()}); }},
        {"modifyRecordZones",
         [&] { privateDatabase->modifyRecordZones({ck::RecordZone("C")}, {kZoneB}); }},
    };
    for (const auto& [status, code] : statuses) {
        container->setAccountStatus(status);
        for (const auto& [name, request] : requests) {
            SCOPED_TRACE(name);
            EXPECT_EQ(thrownCode(request), code);
        }
    }
    container->setAccountStatus(ck::AccountStatus::available);
    // None of the refused requests changed anything: the record is still stored, B was never
    // saved, and zones A and B both remain.
    EXPECT_EQ(storedIDs(*privateDatabase, kZoneA), std::vector{record->recordID()});
    EXPECT_TRUE(storedIDs(*privateDatabase, kZoneB).empty() &&
                !storedTag(*privateDatabase, idIn(kZoneA, "B")));
    EXPECT_EQ(privateDatabase->withState([](const auto& state) { return state.storage.keys(); }),
              (std::vector{kZoneA, kZoneB}));
}

TEST_F(MockCloudDatabaseTest, ZonesAreCreatedOnceAndDeletedWithTheirRecords) {
    const auto record = saved(*privateDatabase, newRecord(idIn(kZoneA, "A")));
    const auto missing = ck::RecordZoneID("missing");

    // Saving a zone that already exists succeeds and keeps its records.
    const auto saving = privateDatabase->modifyRecordZones({ck::RecordZone(kZoneA)}, {});
    EXPECT_EQ(codeOf(*saving.saveResults.find(kZoneA)), kSuccess);
    EXPECT_EQ(storedIDs(*privateDatabase, kZoneA), std::vector{record->recordID()});

    const auto deleting = privateDatabase->modifyRecordZones({}, {kZoneA, missing});
    EXPECT_EQ(codeOf(*deleting.deleteResults.find(kZoneA)), kSuccess);
    EXPECT_EQ(codeOf(*deleting.deleteResults.find(missing)), ck::CKErrorCode::zoneNotFound);
    // Deleting a zone removes its records without leaving tombstones; a missing zone is reported
    // per zone with zoneNotFound.
    EXPECT_TRUE(tombstoneIDs(*privateDatabase).empty());
    EXPECT_EQ(thrownCode([&] { privateDatabase->record(record->recordID()); }),
              ck::CKErrorCode::zoneNotFound);

    privateDatabase->modifyRecordZones({ck::RecordZone(kZoneA)}, {});
    EXPECT_TRUE(storedIDs(*privateDatabase, kZoneA).empty());
    // Creating the zone again gives an empty zone, so the same fetch now fails with unknownItem
    // instead of zoneNotFound.
    EXPECT_EQ(thrownCode([&] { privateDatabase->record(record->recordID()); }),
              ck::CKErrorCode::unknownItem);
}

TEST_F(MockCloudDatabaseTest, StoredCopiesAreDatedStrictlyLaterEachTime) {
    const foundation::Date frozen(800'000'000);
    const auto fresh = foundation::withDependencies(
        [&](foundation::DependencyValues& values) {
            // Every call of the clock returns the same instant.
            values.set<foundation::DateNowKey>([=] { return frozen; });
        },
        [] { return freshContainer(); });
    const auto database = fresh->privateMockDatabase();
    database->modifyRecordZones({ck::RecordZone(kZoneA)}, {});

    const auto parent = saved(*database, newRecord(idIn(kZoneA, "parent")));
    const auto again = saved(*database, parent);
    // The lone child's save touches its stored parent, which gives the parent a new modification
    // date too.
    saved(*database, newRecord(idIn(kZoneA, "child"), parent->recordID()));
    const auto touched = database->record(parent->recordID());

    EXPECT_EQ(parent->modificationDate(), frozen);
    EXPECT_EQ(parent->creationDate(), frozen);
    // Even with a clock that never moves, each stored copy is dated strictly after the one before,
    // while the creation date stays fixed.
    EXPECT_GT(again->modificationDate(), parent->modificationDate());
    EXPECT_EQ(again->creationDate(), frozen);
    EXPECT_GT(touched->modificationDate(), again->modificationDate());
    EXPECT_EQ(touched->creationDate(), frozen);
}

TEST_F(MockCloudDatabaseTest, EveryReaderLearnsOfEveryChangeOnceByItsOwnCursor) {
    const auto a = saved(*privateDatabase, newRecord(idIn(kZoneA, "A")));
    const auto b = saved(*privateDatabase, newRecord(idIn(kZoneB, "B")));
    MockCloudDatabase::FetchMarks computer;
    MockCloudDatabase::FetchMarks phone;
    const auto all = ck::FetchChangesOptions::Scope::all();

    const auto first = fetchAs(*privateDatabase, all, computer);
    ASSERT_EQ(first.modifications.size(), 2u);
    // Fetches hand out copies, so the stored records cannot be changed through them.
    EXPECT_NE(first.modifications[0], a) << "copies, not the stored records";
    EXPECT_EQ(first.modifications[0]->recordID(), a->recordID());
    // A mark is the tag of the last change seen in a zone: A was saved with 1 and B with 2.
    EXPECT_EQ(computer, (MockCloudDatabase::FetchMarks{{kZoneA, 1}, {kZoneB, 2}}));
    const auto none = fetchAs(*privateDatabase, all, computer);
    EXPECT_TRUE(none.modifications.empty() && none.deletions.empty());

    // The deletion takes counter value 3, and both readers must learn of it exactly once: computer
    // by its old marks, phone from scratch.
    modify(*privateDatabase, {}, {a->recordID()});
    for (auto* cursor : {&computer, &phone}) {
        const auto changes = fetchAs(*privateDatabase, all, *cursor);
        ASSERT_EQ(changes.deletions.size(), 1u);
        EXPECT_EQ(changes.deletions[0].recordID, a->recordID());
        EXPECT_EQ(changes.deletions[0].recordType, "items");
    }
    // phone's marks now match computer's, so a second fetch reports nothing.
    EXPECT_EQ(phone, (MockCloudDatabase::FetchMarks{{kZoneA, 3}, {kZoneB, 2}}));
    EXPECT_TRUE(fetchAs(*privateDatabase, all, phone).deletions.empty());

    // Deleted and saved again: the reader learns of the new record, not of the deletion.
    saved(*privateDatabase, newRecord(a->recordID()));
    modify(*privateDatabase, {}, {b->recordID()});
    saved(*privateDatabase, newRecord(b->recordID()));
    // A was deleted before this reader saw it again, and B was deleted and saved after its mark;
    // both come back as modifications and neither as a deletion.
    const auto recreated = fetchAs(*privateDatabase, all, computer);
    EXPECT_TRUE(recreated.deletions.empty());
    EXPECT_EQ(recreated.modifications.size(), 2u);
}

TEST_F(MockCloudDatabaseTest, AFetchCoversOnlyTheZonesOfItsScope) {
    saved(*privateDatabase, newRecord(idIn(kZoneA, "A")));
    saved(*privateDatabase, newRecord(idIn(kZoneB, "B")));
    using Scope = ck::FetchChangesOptions::Scope;
    struct Case {
        const char* name;
        Scope scope;
        std::vector<std::string> names;
    };
    // Scopes name zones to include or to exclude; an unknown zone in the list is skipped rather
    // than failing the fetch.
    const std::vector<Case> cases = {
        {"all", Scope::all(), {"A", "B"}},
        {"zone B and an unknown zone",
         Scope::forZoneIDs({kZoneB, ck::RecordZoneID("unknown")}),
         {"B"}},
        {"all but A", Scope::allExcluding({kZoneA}), {"B"}},
        {"all but every zone", Scope::allExcluding({kZoneA, kZoneB}), {}},
    };
    for (const auto& [name, scope, names] : cases) {
        SCOPED_TRACE(name);
        // Fresh marks for each case, so every fetch reports the whole history of its zones.
        MockCloudDatabase::FetchMarks marks;
        std::vector<std::string> fetched;
        for (const auto& record : fetchAs(*privateDatabase, scope, marks).modifications) {
            fetched.push_back(record->recordID().recordName());
        }
        EXPECT_EQ(fetched, names);
    }
}

}  // namespace
}  // namespace mockcloud

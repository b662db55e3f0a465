/*
 * Tests the engine's cloud seam using two in-memory types: StoredRecordsDatabase keeps records in
 * a map keyed by record ID, and TwoDatabaseContainer holds one private-scope and one shared-scope
 * instance of it. The container test checks which of the two databases databaseForRecordID returns
 * for a given zone owner name. The AnyCloudDatabase tests wrap a map-backed database and compare
 * each call's result with what that database gives directly. Other tests check how ResultError
 * keeps thrown failures, that ShareMetadata equality and hashing follow object identity, and that
 * creating a live container throws CloudKitUnavailable here.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/cloudkit/CKError.h"
#include "platform/cloudkit/Share.h"
#include "tessmoor/engine/AnyCloudDatabase.h"
#include "tessmoor/engine/CloudContainer.h"
#include "tessmoor/engine/CloudDatabase.h"
#include "tessmoor/engine/ShareMetadata.h"

using namespace tessmoor;

namespace {

// Every record ID in these tests uses this zone's name; the container test swaps in only a
// different owner name.
const ck::RecordZoneID kZone("co.fennowick.Tessmoor.defaultZone");

// A database that holds records in a map and answers unknownItem for any other ID.
class StoredRecordsDatabase final : public CloudDatabase {
public:
    // The scope is only reported back by databaseScope; it does not change how records are stored.
    explicit StoredRecordsDatabase(ck::DatabaseScope scope) : scope_(scope) {}

    void store(std::shared_ptr<ck::Record> record) {
        // insert_or_assign makes a second store under the same ID replace the first record rather
        // than fail or keep both.
        records_.insert_or_assign(record->recordID(), std::move(record));
    }

    ck::DatabaseScope databaseScope() const override { return scope_; }

    // Throwing unknownItem for absent IDs lets the tests see the same error through record,
    // records and deletions.
    std::shared_ptr<ck::Record> record(const ck::RecordID& recordID) override {
        const auto it = records_.find(recordID);
        if (it == records_.end()) throw ck::CKError(ck::CKErrorCode::unknownItem);
        return it->second;
    }

    // Builds each ID's result by calling record and turning a thrown CKError into that ID's error
    // entry; the desired-keys argument is ignored. Results keep request order, so asking for
    // missing then present yields those two keys in that order, as the pass-through test checks.
    foundation::OrderedMap<ck::RecordID, RecordResult> records(
        const std::vector<ck::RecordID>& recordIDs,
        const std::optional<std::vector<std::string>>&) override {
        foundation::OrderedMap<ck::RecordID, RecordResult> results;
        for (const auto& recordID : recordIDs) {
            try {
                results.insertOrAssign(recordID, record(recordID));
            } catch (const ck::CKError& error) {
                results.insertOrAssign(recordID, error);
            }
        }
        return results;
    }

    // Saves run before deletes, so an ID both saved and deleted in one call ends up removed. The
    // save policy and the final flag are ignored, and every save succeeds.
    ModifyRecordsResult modifyRecords(const std::vector<std::shared_ptr<ck::Record>>& saving,
                                      const std::vector<ck::RecordID>& deleting,
                                      ck::RecordSavePolicy, bool) override {
        ModifyRecordsResult result;
        for (const auto& record : saving) {
            store(record);
            result.saveResults.insertOrAssign(record->recordID(), record);
        }
        for (const auto& recordID : deleting) {
            // erase on a map removes 0 or 1 entries, so a missing ID gets an unknownItem deletion
            // error and a present one gets an empty DeletionResult.
            const bool existed = records_.erase(recordID) > 0;
            result.deleteResults.insertOrAssign(
                recordID, existed ? DeletionResult()
                                  : DeletionResult(ck::CKError(ck::CKErrorCode::unknownItem)));
        }
        return result;
    }

    // Echoes each saved zone back as a success and ignores deletions; no zone state is kept
    // between calls.
    ModifyRecordZonesResult modifyRecordZones(const std::vector<ck::RecordZone>& saving,
                                              const std::vector<ck::RecordZoneID>&) override {
        ModifyRecordZonesResult result;
        for (const auto& zone : saving) result.saveResults.insertOrAssign(zone.zoneID(), zone);
        return result;
    }

private:
    ck::DatabaseScope scope_;
    // Records are handed out as the stored shared pointers, so a fetched record compares equal, by
    // pointer, to the one saved, which the pass-through test relies on.
    std::map<ck::RecordID, std::shared_ptr<ck::Record>> records_;
};

// A container over two such databases; only what databaseForRecordID needs is real.
class TwoDatabaseContainer final : public CloudContainer {
public:
    // Public so tests can compare databaseForRecordID's result with these exact pointers; each
    // container gets its own pair.
    std::shared_ptr<StoredRecordsDatabase> privateDatabase =
        std::make_shared<StoredRecordsDatabase>(ck::DatabaseScope::privateDatabase);
    std::shared_ptr<StoredRecordsDatabase> sharedDatabase =
        std::make_shared<StoredRecordsDatabase>(ck::DatabaseScope::sharedDatabase);

    ck::AccountStatus accountStatus() override { return ck::AccountStatus::available; }
    std::optional<std::string> containerIdentifier() const override { return "iCloud.test"; }
    std::shared_ptr<CloudDatabase> privateCloudDatabase() const override { return privateDatabase; }
    std::shared_ptr<CloudDatabase> sharedCloudDatabase() const override { return sharedDatabase; }
    // Hands back the share carried in the metadata; neither database is touched.
    std::shared_ptr<ck::Share> accept(const ShareMetadata& metadata) override {
        return metadata.share;
    }
    // Ignores the identifier and returns a new container whose two databases start empty.
    std::shared_ptr<CloudContainer> createContainer(const std::string&) const override {
        return std::make_shared<TwoDatabaseContainer>();
    }
    ShareMetadata shareMetadata(const std::shared_ptr<ck::Share>& share, bool) override {
        return ShareMetadata{.containerIdentifier = "iCloud.test", .share = share};
    }
};

// Only the current user's default owner name maps to the private database; every other owner
// tried, the empty name included, maps to shared. SCOPED_TRACE labels any failure with the owner
// being checked.
TEST(CloudContainer, PicksThePrivateDatabaseOnlyForTheCurrentUsersZones) {
    const TwoDatabaseContainer container;
    struct Case {
        std::string ownerName;
        std::shared_ptr<CloudDatabase> expected;
    };
    for (const auto& [owner, expected] : {
             Case{ck::kCurrentUserDefaultName, container.privateDatabase},
             Case{"_0123456789abcdef", container.sharedDatabase},
             Case{"", container.sharedDatabase},
             Case{"__defaultowner__", container.sharedDatabase},
         }) {
        SCOPED_TRACE(owner);
        const ck::RecordID recordID("A1:lockEvents", ck::RecordZoneID(kZone.zoneName(), owner));
        EXPECT_EQ(container.databaseForRecordID(recordID), expected);
    }
}

// Equality and hash follow the held pointer, not the scope: two boxes of one database are equal
// with equal hashes, while a second database of the same scope differs in both. A null pointer is
// refused at construction with invalid_argument.
TEST(AnyCloudDatabase, EqualAndHashedByTheDatabaseItHolds) {
    const auto database =
        std::make_shared<StoredRecordsDatabase>(ck::DatabaseScope::privateDatabase);
    const auto sameScope =
        std::make_shared<StoredRecordsDatabase>(ck::DatabaseScope::privateDatabase);
    const AnyCloudDatabase box(database);
    const AnyCloudDatabase otherBox(database);
    const AnyCloudDatabase boxOfAnother(sameScope);

    EXPECT_EQ(box, otherBox);
    EXPECT_EQ(std::hash<AnyCloudDatabase>{}(box), std::hash<AnyCloudDatabase>{}(otherBox));
    EXPECT_NE(box, boxOfAnother);
    EXPECT_NE(std::hash<AnyCloudDatabase>{}(box), std::hash<AnyCloudDatabase>{}(boxOfAnother));
    EXPECT_THROW(AnyCloudDatabase(nullptr), std::invalid_argument);
}

// Each call on the box must match the wrapped database: the saved record comes back as the same
// pointer, deleting or fetching the never-saved B1 ID yields unknownItem, and a thrown unknownItem
// passes through record unchanged.
TEST(AnyCloudDatabase, PassesEveryOperationThroughUnchanged) {
    const auto database =
        std::make_shared<StoredRecordsDatabase>(ck::DatabaseScope::sharedDatabase);
    AnyCloudDatabase box(database);
    const auto record = ck::Record::make("lockEvents", ck::RecordID("A1:lockEvents", kZone));
    const ck::RecordID missing("B1:lockEvents", kZone);

    EXPECT_EQ(box.databaseScope(), ck::DatabaseScope::sharedDatabase);
    // The wrapped database ignores this policy and flag; they only need to reach it.
    const auto modified = box.modifyRecords({record}, {missing},
                                            ck::RecordSavePolicy::ifServerRecordUnchanged, false);
    EXPECT_EQ(std::get<std::shared_ptr<ck::Record>>(*modified.saveResults.find(record->recordID())),
              record);
    EXPECT_EQ(modified.deleteResults.find(missing)->value().asCKError()->code(),
              ck::CKErrorCode::unknownItem);

    EXPECT_EQ(box.record(record->recordID()), record);
    // FAIL marks the test failed if record(missing) returns instead of throwing.
    try {
        box.record(missing);
        FAIL() << "no error";
    } catch (const ck::CKError& error) {
        EXPECT_EQ(error.code(), ck::CKErrorCode::unknownItem);
    }

    const auto fetched = box.records({missing, record->recordID()}, std::nullopt);
    EXPECT_EQ(fetched.keys(), (std::vector<ck::RecordID>{missing, record->recordID()}));
    EXPECT_EQ(std::get<ResultError>(*fetched.find(missing)).asCKError()->code(),
              ck::CKErrorCode::unknownItem);

    const auto zones = box.modifyRecordZones({ck::RecordZone(kZone)}, {});
    EXPECT_EQ(std::get<ck::RecordZone>(*zones.saveResults.find(kZone)), ck::RecordZone(kZone));
}

// Builds ResultError three ways: from a CKError value, from an exception_ptr holding a CKError,
// and from one holding another exception type. asCKError must be non-null exactly when a code is
// expected, and rethrow must raise the original type. An empty exception_ptr is refused.
TEST(ResultError, KeepsAnyFailureAsThrownAndFindsACKErrorInside) {
    struct Case {
        const char* name;
        ResultError error;
        std::optional<int> code;
    };
    const std::vector<Case> cases = {
        {"a CKError", ResultError(ck::CKError(ck::CKErrorCode::zoneNotFound)),
         ck::CKErrorCode::zoneNotFound},
        {"a CKError thrown", ResultError(std::make_exception_ptr(ck::CKError(14))), 14},
        {"another error", ResultError(std::make_exception_ptr(std::runtime_error("disk full"))),
         std::nullopt},
    };
    for (const auto& [name, error, code] : cases) {
        SCOPED_TRACE(name);
        // ASSERT ends this test on a mismatch, so the next line never dereferences a null
        // asCKError.
        ASSERT_EQ(error.asCKError() != nullptr, code.has_value());
        if (code) {
            EXPECT_EQ(error.asCKError()->code(), *code);
        }
        try {
            error.rethrow();
        } catch (const ck::CKError& thrown) {
            // Reached only for the two CKError cases, where code holds the value the thrown error
            // must carry.
            EXPECT_EQ(thrown.code(), code);
        } catch (const std::runtime_error& thrown) {
            EXPECT_FALSE(code);
            EXPECT_STREQ(thrown.what(), "disk full");
        }
    }
    EXPECT_THROW(ResultError(std::exception_ptr()), std::invalid_argument);
}

// Equality and hash compare the record and share by identity: a copy of the whole metadata stays
// equal, while every listed change, even swapping the root or share for an equal copy, must make
// both equality and hash differ.
TEST(ShareMetadata, EqualOnlyWithTheSameObjects) {
    const auto root = ck::Record::make("macSessions", ck::RecordID("M1:macSessions", kZone));
    const auto share = ck::Share::make(*root, ck::RecordID("share-M1", kZone));
    const ShareMetadata base{
        .containerIdentifier = "iCloud.com.brannoway.Quorvane",
        .hierarchicalRootRecordID = root->recordID(),
        .rootRecord = root,
        .share = share,
    };
    const auto hashOf = [](const ShareMetadata& m) { return std::hash<ShareMetadata>{}(m); };

    const ShareMetadata copy = base;
    EXPECT_EQ(copy, base);
    EXPECT_EQ(hashOf(copy), hashOf(base));

    const std::vector<std::pair<const char*, std::function<void(ShareMetadata&)>>> changes = {
        {"identifier", [](ShareMetadata& m) { m.containerIdentifier = "iCloud.other"; }},
        {"no root record ID", [](ShareMetadata& m) { m.hierarchicalRootRecordID.reset(); }},
        {"no root record", [](ShareMetadata& m) { m.rootRecord.reset(); }},
        {"an equal copy of the root", [&](ShareMetadata& m) { m.rootRecord = root->copy(); }},
        {"an equal copy of the share",
         [&](ShareMetadata& m) { m.share = std::static_pointer_cast<ck::Share>(share->copy()); }},
        {"a platform value",
         [](ShareMetadata& m) { m.rawValue = std::make_shared<PlatformShareMetadata>(); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        ShareMetadata changed = base;
        change(changed);
        EXPECT_NE(changed, base);
        EXPECT_NE(hashOf(changed), hashOf(base));
    }
}

// Creating a live container here must throw CloudKitUnavailable, whose localized description and
// what() carry the same message; FAIL catches a container being returned instead.
TEST(LiveCloudContainer, IsNotAvailableOnThisPlatform) {
    try {
        createLiveCloudContainer("iCloud.com.brannoway.Quorvane");
        FAIL() << "a live container was made";
    } catch (const CloudKitUnavailable& error) {
        EXPECT_EQ(error.localizedDescription(), "CloudKit is not available on this platform.");
        EXPECT_STREQ(error.what(), "CloudKit is not available on this platform.");
    }
}

}  // namespace

/*
 * Tests record sharing in the sync engine. The first three tests check plain values: how each
 * SharingError reason is worded, when two SharedRecord values count as equal, and how batchFailure
 * picks one cause from per-item save or delete results. The fixture tests drive shareRecord,
 * unshareRecord and acceptShareMetadata. Most of them seed a row the server already has, then
 * start the engine with startWithNothingPending so queue checks see only the test's own steps.
 * They then check the mock databases' stored IDs, the row's metadata, the fetch marks and the
 * collected issue messages, and use the interposed private database's afterFetch and
 * editSaveResult hooks to watch fetches or change what a save answers.
 */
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
#include "platform/db/DatabaseError.h"
#include "tessmoor/engine/CloudDatabase.h"
#include "tessmoor/engine/Sharing.h"
#include "tests/tessmoor/engine/SharingFixture.h"

namespace sharingtest {
namespace {

using tessmoor::SharingError;
using tessmoor::SyncEngine;

// Expected debugDescription texts, compared by exact equality below, so any change in wording here
// or in the engine breaks the tests.
const std::string kNotRoot =
    "Only root records are shareable, but parent record(s) detected via foreign key(s).";
const std::string kNotCreated = "A 'CKShare' could not be created in iCloud.";
const std::string kNoMetadata =
    "No sync metadata found for record. Has the record been saved to the database and "
    "synchronized to iCloud? Invoke 'SyncEngine.sendChanges()' to force synchronization.";
const std::string kNotSynchronized =
    "Table is not shareable: table type not passed to 'tables' parameter of "
    "'SyncEngine.init'.";
const std::string kPrivate =
    "Private tables are not shareable: table type passed to 'privateTables' parameter of "
    "'SyncEngine.init'.";
const std::string kNotRunning =
    "Sync engine is not running. Make sure engine is running by invoking the 'start()' "
    "method, or using the 'startImmediately' argument when initializing the engine.";

// Each reason has its own debug text, while localizedDescription and what() give one generic
// sentence for every reason.
TEST(SharingErrorTest, EachReasonSaysWhyInItsOwnWords) {
    struct Case {
        SharingError::Reason reason;
        std::string message;
    };
    const Case cases[] = {
        {SharingError::RecordNotRoot{}, kNotRoot},
        {SharingError::ShareCouldNotBeCreated{}, kNotCreated},
        {SharingError::RecordMetadataNotFound{}, kNoMetadata},
        {SharingError::RecordTableNotSynchronized{}, kNotSynchronized},
        {SharingError::RecordTablePrivate{}, kPrivate},
        {SharingError::SyncEngineNotRunning{}, kNotRunning},
    };
    for (const auto& c : cases) {
        // The table "lists" and key "A1" are given to the constructor, yet none of the expected
        // messages contains them.
        const SharingError error("lists", "A1", c.reason);
        EXPECT_EQ(error.debugDescription(), c.message);
        EXPECT_EQ(error.localizedDescription(), "The record could not be shared.");
        EXPECT_STREQ(error.what(), "The record could not be shared.");
    }
    // The factory form takes no table or key, so both accessors answer nullopt.
    const auto stopped = SharingError::syncEngineNotRunning();
    EXPECT_EQ(stopped.recordTableName(), std::nullopt);
    EXPECT_EQ(stopped.recordPrimaryKey(), std::nullopt);
}

// A SharedRecord equals another only for the same container and the same share object: a copy of
// the share, or the same share under another container, compares unequal.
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
    // Values that compare equal must hash equal, or unordered containers keyed by SharedRecord
    // would lose entries.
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
    // batchRequestFailed is the code an item carries when an atomic request fails because of some
    // other item.
    constexpr int batch = ck::CKErrorCode::batchRequestFailed;
    struct Case {
        std::vector<std::optional<int>> codes;  // none: a success
        std::optional<int> expected;
    };
    // Traced: all successes give no cause; batch then serverRecordChanged gives
    // serverRecordChanged; unknownItem then serverRecordChanged gives the first, unknownItem;
    // batch, success, batch gives batch, because no other cause exists.
    const Case cases[] = {
        {{std::nullopt, std::nullopt}, std::nullopt},
        {{batch, ck::CKErrorCode::serverRecordChanged}, ck::CKErrorCode::serverRecordChanged},
        {{ck::CKErrorCode::unknownItem, ck::CKErrorCode::serverRecordChanged},
         ck::CKErrorCode::unknownItem},
        {{batch, std::nullopt, batch}, batch},
    };
    // Null means no failure. A non-null error here is always built from a CKError, so asCKError is
    // not null.
    const auto codeOf = [](const tessmoor::ResultError* error) -> std::optional<int> {
        if (!error) return std::nullopt;
        return error->asCKError()->code();
    };
    for (const auto& c : cases) {
        foundation::OrderedMap<ck::RecordID, tessmoor::RecordResult> saves;
        foundation::OrderedMap<ck::RecordID, tessmoor::DeletionResult> deletions;
        // Items are named "0", "1" and so on in case order. Each outcome goes into both maps, so
        // the save and delete overloads are held to the same expectation.
        for (std::size_t i = 0; i < c.codes.size(); ++i) {
            const auto recordID = id(std::to_string(i).c_str());
            if (c.codes[i]) {
                saves.insertOrAssign(recordID, failure(*c.codes[i]));
                deletions.insertOrAssign(recordID, failure(*c.codes[i]));
            } else {
                saves.insertOrAssign(recordID, saved);
                // A successful deletion is an empty optional, while a successful save is the saved
                // record.
                deletions.insertOrAssign(recordID, std::nullopt);
            }
        }
        EXPECT_EQ(codeOf(tessmoor::batchFailure(saves)), c.expected);
        EXPECT_EQ(codeOf(tessmoor::batchFailure(deletions)), c.expected);
    }
    // A batch failure beside an error that is not a CloudKit error: the cause is that other error,
    // so asCKError answers null.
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
    // A1 has metadata, so its refusal below cannot come from missing metadata.
    seedSentRow(Root{"A1", "Groceries"});
    // One attempt for each refusal the running engine would give: a sent root, an unsent root, a
    // child, a private root, a private child and a table the engine does not synchronize.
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
    // Every attempt gets the same reason with no table or key, although a running engine names
    // both (see MisuseIsRefusedWithItsReasonTableAndKey).
    for (const auto& attempt : attempts) {
        const auto error = enginetest::thrownAs<SharingError>(attempt);
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->is<SharingError::SyncEngineNotRunning>());
        EXPECT_EQ(error->recordTableName(), std::nullopt);
        EXPECT_EQ(error->recordPrimaryKey(), std::nullopt);
    }
    // The configure callback must not run when sharing is refused.
    bool configured = false;
    EXPECT_THROW(
        engine->shareRecord(Root{"A1", "Groceries"}, [&](ck::Share&) { configured = true; }),
        SharingError);
    EXPECT_FALSE(configured);
    // The zone still holds only the seeded root, so no share was saved.
    EXPECT_EQ(storedIDs(*privateDatabase(), engine->defaultZoneID()),
              std::vector{recordIDOf(Root{"A1", "Groceries"})});
}

TEST_F(SharingTest, StoppedEngineLeavesAStoredShareAlone) {
    const Root row{"A1", "Groceries"};
    // The share record is built from the root, and its name follows the "share-" plus record-name
    // pattern.
    auto root = seedSentRow(row);
    const auto share =
        ck::Share::make(*root, ck::RecordID("share-" + recordNameOf(row), engine->defaultZoneID()));
    // saveOrFail returns the server's copies in input order, so saved[0] is the share and saved[1]
    // is the root.
    const auto saved = saveOrFail(*privateDatabase(), {share, root});
    ASSERT_EQ(saved.size(), 2u);
    rememberServerRecord(row, *saved[1], static_cast<const ck::Share*>(saved[0].get()));

    // The engine was never started here.
    engine->unshareRecord(row);

    // Storage order is root then share, since seedSentRow saved the root first; both stay on the
    // server.
    EXPECT_EQ(storedIDs(*privateDatabase(), engine->defaultZoneID()),
              (std::vector{recordIDOf(row), share->recordID()}));
    ASSERT_TRUE(metadataOf(row)->share);
    EXPECT_EQ(metadataOf(row)->share->recordID(), share->recordID());
    // Refusing to unshare while stopped reports no issue either.
    EXPECT_TRUE(issues.messages().empty());
}

// Unsharing a sent row with no share, or a row never sent, records an issue for each and throws
// nothing. The engine stays stopped.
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
    // The other user's zone must exist in the shared database for accepted records to be stored
    // there.
    sharedDatabase()->modifyRecordZones({ck::RecordZone(kOthersZone)}, {});
    auto metadata = othersShare("L1:roots");
    // Without a root record ID the engine reports an issue and accepts nothing.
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

    // Accepting stores the share first and then its root in the other user's zone.
    EXPECT_EQ(storedIDs(*sharedDatabase(), kOthersZone),
              (std::vector{metadata.share->recordID(), metadata.rootRecord->recordID()}));
    // Counts local rows in "roots"; zero means the stopped engine fetched nothing into the user
    // database.
    const auto fetchedRows = database->read([](db::Database& db) {
        return std::get<std::int64_t>(db.fetchOne("SELECT count(*) FROM \"roots\"")->storage());
    });
    EXPECT_EQ(fetchedRows, 0);
    EXPECT_TRUE(issues.messages().empty());
}

// With no account, or one temporarily unavailable, accepting throws the container's CKError with
// the code listed for that status, both while stopped and while running.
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
    cloud().setAccountStatus(ck::AccountStatus::available);
    // The account must be available for the engine to start; it is taken away again afterwards to
    // test a running engine.
    startWithNothingPending();
    cloud().setAccountStatus(ck::AccountStatus::noAccount);
    const auto running = enginetest::thrownAs<ck::CKError>(
        [&] { engine->acceptShareMetadata(othersShare("L1:roots")); });
    ASSERT_TRUE(running);
    EXPECT_EQ(running->code(), ck::CKErrorCode::notAuthenticated);
    EXPECT_TRUE(storedIDs(*sharedDatabase(), kOthersZone).empty());
    // A fetch mark of zero means the shared engine never fetched the zone.
    EXPECT_EQ(sharedState()->fetchMark(kOthersZone), 0);
}

// Misuse is refused with its reason, the row's table and key, before the metadata is read
// or the cloud asked: the configure callback never runs and nothing is fetched.
TEST_F(SharingTest, MisuseIsRefusedWithItsReasonTableAndKey) {
    seedSentRow(Root{"A1", "Groceries"});
    startWithNothingPending();
    bool fetched = false;
    // Any fetch of one record through the interposed database sets this flag.
    container->interposedPrivateDatabase().afterFetch = [&](const ck::Record&) { fetched = true; };
    bool configured = false;
    const tessmoor::ShareConfiguration configure = [&](ck::Share&) { configured = true; };
    struct Case {
        std::function<void()> attempt;
        SharingError::Reason reason;
        std::string message;
        std::string table;
        std::string key;
    };
    // Each case gives the table and key the error must carry, and the row is built directly
    // without inserting it.
    const Case cases[] = {
        {[&] {
             engine->shareRecord(Unsynchronized{"O1", std::nullopt}, configure);
         },
         SharingError::RecordTableNotSynchronized{}, kNotSynchronized, "others", "O1"},
        {[&] {
             engine->shareRecord(Child{"C1", "A1"}, configure);
         },
         SharingError::RecordNotRoot{}, kNotRoot, "children", "C1"},
        // A child table says it is a child even when it is private too.
        {[&] {
             engine->shareRecord(PrivateChild{"PC1", "A1"}, configure);
         },
         SharingError::RecordNotRoot{}, kNotRoot, "privateChildren", "PC1"},
        {[&] {
             engine->shareRecord(PrivateRoot{"P1", std::nullopt}, configure);
         },
         SharingError::RecordTablePrivate{}, kPrivate, "privates", "P1"},
        {[&] {
             engine->shareRecord(Root{"never-sent", std::nullopt}, configure);
         },
         SharingError::RecordMetadataNotFound{}, kNoMetadata, "roots", "never-sent"},
    };
    for (const auto& c : cases) {
        const auto error = enginetest::thrownAs<SharingError>(c.attempt);
        ASSERT_TRUE(error) << c.table;
        // Reasons are compared by variant index, so only the kind is checked here; fields are
        // checked below for RecordNotRoot.
        EXPECT_EQ(error->reason().index(), c.reason.index()) << c.table;
        EXPECT_EQ(error->debugDescription(), c.message);
        EXPECT_EQ(error->recordTableName(), c.table);
        EXPECT_EQ(error->recordPrimaryKey(), c.key);
        // From kSchema, both children and privateChildren have rootID REFERENCES roots(id), so the
        // single foreign key reads roots, rootID, id.
        if (const auto* notRoot = std::get_if<SharingError::RecordNotRoot>(&error->reason())) {
            ASSERT_EQ(notRoot->foreignKeys.size(), 1u);
            EXPECT_EQ(notRoot->foreignKeys[0].table, "roots");
            EXPECT_EQ(notRoot->foreignKeys[0].from, "rootID");
            EXPECT_EQ(notRoot->foreignKeys[0].to, "id");
        }
    }
    EXPECT_FALSE(configured);
    // No refusal fetched a record or ran the callback.
    EXPECT_FALSE(fetched);
}

TEST_F(SharingTest, SharingASentRowKeepsWhatTheServerSavedWithoutQueuingIt) {
    const Root row{"A1", "Groceries"};
    seedSentRow(row);
    startWithNothingPending();
    const auto before = metadataOf(row);
    ASSERT_TRUE(before);

    const auto shared = engine->shareRecord(row);

    // The share's ID is "share-" plus the root's record name, in the engine's default zone.
    const ck::RecordID shareID("share-A1:roots", engine->defaultZoneID());
    ASSERT_TRUE(shared.share);
    EXPECT_EQ(shared.id(), shareID);
    EXPECT_EQ(shared.container, engine->container());
    const auto serverRoot = privateDatabase()->record(recordIDOf(row));
    const auto serverShare = privateDatabase()->record(shareID);
    ASSERT_TRUE(serverRoot->share());
    EXPECT_EQ(serverRoot->share()->recordID(), shareID);
    // The returned share carries the change tag the server stored.
    EXPECT_EQ(shared.share->recordChangeTag(), serverShare->recordChangeTag());

    const auto after = metadataOf(row);
    ASSERT_TRUE(after);
    // Both server-record copies in the metadata must follow the root the save returned, which now
    // points at the share.
    ASSERT_TRUE(after->lastKnownServerRecord && after->_lastKnownServerRecordAllFields);
    EXPECT_EQ(after->lastKnownServerRecord->recordChangeTag(), serverRoot->recordChangeTag());
    EXPECT_EQ(after->_lastKnownServerRecordAllFields->recordChangeTag(),
              serverRoot->recordChangeTag());
    ASSERT_TRUE(after->_lastKnownServerRecordAllFields->share());
    EXPECT_EQ(after->_lastKnownServerRecordAllFields->share()->recordID(), shareID);
    const auto* title = after->_lastKnownServerRecordAllFields->encryptedValue("title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(*title, ck::RecordValue(std::string("Groceries")));
    EXPECT_EQ(after->zoneName, engine->defaultZoneID().zoneName());
    EXPECT_EQ(after->ownerName, engine->defaultZoneID().ownerName());
    // Sharing may update the user modification time but never moves it back.
    EXPECT_GE(after->userModificationTime, before->userModificationTime);
    ASSERT_TRUE(after->share);
    EXPECT_EQ(after->share->recordID(), shareID);
    EXPECT_EQ(after->share->recordChangeTag(), serverShare->recordChangeTag());

    // Nothing is queued on either engine or parked while stopped, because the share and root were
    // already saved directly.
    EXPECT_TRUE(privateState()->pendingRecordZoneChanges().empty());
    EXPECT_TRUE(sharedState()->pendingRecordZoneChanges().empty());
    EXPECT_EQ(parkedChanges(), 0);
}

// Sharing again saves the server's share after the callback has seen it; once the server has
// lost the share, a new one takes its name.
TEST_F(SharingTest, SharingAgainReusesTheServersShareOrReplacesALostOne) {
    const Root row{"A1", "Groceries"};
    seedSentRow(row);
    startWithNothingPending();
    // The first share sets read-only public access, so the next call can check that the callback
    // sees the server's share.
    const auto first = engine->shareRecord(row, [](ck::Share& share) {
        share.setPublicPermission(ck::ParticipantPermission::readOnly);
    });

    struct Seen {
        std::optional<std::string> changeTag;
        ck::ParticipantPermission publicPermission = ck::ParticipantPermission::unknown;
    };
    // shareSeeing records the change tag and public permission the callback is handed.
    const auto shareSeeing = [&](Seen& seen) {
        return engine->shareRecord(row, [&seen](ck::Share& share) {
            seen = {share.recordChangeTag(), share.publicPermission()};
        });
    };
    Seen again;
    const auto second = shareSeeing(again);
    // The second call hands the callback the server's share, with the first save's tag and
    // permission.
    EXPECT_EQ(again.changeTag, first.share->recordChangeTag());
    EXPECT_EQ(again.publicPermission, ck::ParticipantPermission::readOnly);
    EXPECT_EQ(second.id(), first.id());
    // Saving the share again gives the server a new change tag.
    EXPECT_NE(second.share->recordChangeTag(), first.share->recordChangeTag());

    // Deleting the share directly on the mock makes the server lose it, while local metadata still
    // names it.
    const auto deleted = privateDatabase()->modifyRecords(
        {}, {first.id()}, ck::RecordSavePolicy::ifServerRecordUnchanged, true);
    ASSERT_EQ(tessmoor::batchFailure(deleted.deleteResults), nullptr);
    Seen replaced;
    const auto third = shareSeeing(replaced);
    // The replacement share is new, so it has no change tag and its public permission is none.
    EXPECT_EQ(replaced.changeTag, std::nullopt);
    EXPECT_EQ(replaced.publicPermission, ck::ParticipantPermission::none);
    // The new share takes the lost one's ID, and both the server and the metadata keep its tag.
    EXPECT_EQ(third.id(), first.id());
    EXPECT_EQ(privateDatabase()->record(first.id())->recordChangeTag(),
              third.share->recordChangeTag());
    EXPECT_EQ(metadataOf(row)->share->recordChangeTag(), third.share->recordChangeTag());
}

TEST_F(SharingTest, ASaveThatAnswersWithoutShareOrRootCreatesNoShare) {
    const Root rows[] = {{"A1", "Groceries"}, {"B1", "Chores"}};
    for (const auto& row : rows) seedSentRow(row);
    startWithNothingPending();
    struct Case {
        Root row;
        ck::RecordID dropped;
    };
    // For A1 the save answer loses the share's result; for B1 it loses the root's result.
    const Case cases[] = {
        {rows[0], ck::RecordID("share-A1:roots", engine->defaultZoneID())},
        {rows[1], recordIDOf(rows[1])},
    };
    for (const auto& c : cases) {
        // The hook is reassigned on each pass, so each case drops only its own record ID.
        container->interposedPrivateDatabase().editSaveResult =
            [&](tessmoor::ModifyRecordsResult& result) { result.saveResults.erase(c.dropped); };
        const auto error = enginetest::thrownAs<SharingError>([&] { engine->shareRecord(c.row); });
        ASSERT_TRUE(error) << c.dropped.recordName();
        EXPECT_TRUE(error->is<SharingError::ShareCouldNotBeCreated>());
        EXPECT_EQ(error->debugDescription(), kNotCreated);
        EXPECT_EQ(error->recordTableName(), "roots");
        EXPECT_EQ(error->recordPrimaryKey(), c.row.id);
        // After the refusal the row's metadata still names no share.
        EXPECT_EQ(metadataOf(c.row)->share, nullptr);
    }
}

// The root changed on the server between the fetch and the save: the atomic save fails the
// root, and the share with it as a batch failure. The caller hears of the change.
TEST_F(SharingTest, ARootRefusedByTheServerIsTheFailureNotTheSharesEcho) {
    const Root row{"A1", "Groceries"};
    seedSentRow(row);
    startWithNothingPending();
    bool changedElsewhere = false;
    // The guard makes the edit happen once and only for the root's fetch. saveOrFail writes to the
    // mock directly, so it does not re-enter this hook.
    container->interposedPrivateDatabase().afterFetch = [&](const ck::Record& fetched) {
        if (changedElsewhere || fetched.recordID() != recordIDOf(row)) return;
        changedElsewhere = true;
        auto edited = fetched.copy();
        edited->setEncryptedValue("title", ck::RecordValue(std::string("Edited elsewhere")));
        saveOrFail(*privateDatabase(), {edited});
    };

    const auto error = enginetest::thrownAs<ck::CKError>([&] { engine->shareRecord(row); });

    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), ck::CKErrorCode::serverRecordChanged);
    // Only the root is stored, so the failed atomic save kept no share.
    EXPECT_EQ(storedIDs(*privateDatabase(), engine->defaultZoneID()), std::vector{recordIDOf(row)});
    EXPECT_EQ(metadataOf(row)->share, nullptr);
}

// A share made here keeps its owner a read-write participant, so a share that others may
// only read leaves the owner's own writes below its root alone; a share the current user may
// only read refuses them.
TEST_F(SharingTest, TheOwnerWritesBelowARootItSharedReadOnly) {
    const Root owned{"A1", "Groceries"};
    const Root joined{"B1", "Chores"};
    const auto joinedRecord = seedSentRow(joined);
    seedSentRow(owned);
    startWithNothingPending();
    engine->shareRecord(owned, [](ck::Share& share) {
        share.setPublicPermission(ck::ParticipantPermission::readOnly);
    });
    // A share for B1 where the current user is an accepted private participant with read-only
    // access; remembering it as B1's share makes B1 a root this user may only read.
    ck::Share readOnlyForMe(ck::RecordID("share-B1:roots", engine->defaultZoneID()));
    readOnlyForMe.setPublicPermission(ck::ParticipantPermission::readOnly);
    readOnlyForMe.setParticipants({{.userRecordName = ck::kCurrentUserDefaultName,
                                    .role = ck::ParticipantRole::privateUser,
                                    .acceptanceStatus = ck::ParticipantAcceptanceStatus::accepted,
                                    .permission = ck::ParticipantPermission::readOnly}});
    rememberServerRecord(joined, *joinedRecord, &readOnlyForMe);

    // Inserts straight through the user database, so the sync hooks installed in SetUp check the
    // write.
    const auto addChild = [&](const std::string& id, const Root& root) {
        database->write([&](db::Database& db) {
            db.execute("INSERT INTO \"children\" (\"id\", \"rootID\") VALUES (?, ?)",
                       {id, root.id});
        });
    };
    EXPECT_NO_THROW(addChild("C1", owned));
    // The child of the read-only root is refused with a database error whose message contains
    // writePermissionError.
    const auto refused = enginetest::thrownAs<db::DatabaseError>([&] { addChild("C2", joined); });
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->message().find(SyncEngine::writePermissionError), std::string::npos);
}

// Unsharing deletes the share on the server, but the local metadata keeps the share it last knew.
TEST_F(SharingTest, UnsharingDeletesTheShareOnTheServerAndLeavesTheLocalColumn) {
    const Root row{"A1", "Groceries"};
    seedSentRow(row);
    startWithNothingPending();
    const auto shared = engine->shareRecord(row);

    engine->unshareRecord(row);

    EXPECT_EQ(storedIDs(*privateDatabase(), engine->defaultZoneID()), std::vector{recordIDOf(row)});
    const auto metadata = metadataOf(row);
    ASSERT_TRUE(metadata->share);
    EXPECT_EQ(metadata->share->recordID(), shared.id());
    EXPECT_TRUE(issues.messages().empty());
}

// A running engine fetches the accepted share's zone and no other: the shared engine's mark
// of every other zone stays where it was.
TEST_F(SharingTest, AcceptingWhileRunningFetchesTheSharedZoneAlone) {
    // A second shared zone with its own root and share, so fetching every zone would move its
    // mark.
    const ck::RecordZoneID elsewhere("notes", "thirdUser");
    sharedDatabase()->modifyRecordZones({ck::RecordZone(kOthersZone), ck::RecordZone(elsewhere)},
                                        {});
    auto otherRoot = ck::Record::make(RootsTable::name, ck::RecordID("N1:roots", elsewhere));
    saveOrFail(*sharedDatabase(),
               {ck::Share::make(*otherRoot, ck::RecordID("share-N1:roots", elsewhere)), otherRoot});
    startWithNothingPending();
    const auto metadata = othersShare("L1:roots");

    engine->acceptShareMetadata(metadata);

    EXPECT_EQ(storedIDs(*sharedDatabase(), kOthersZone),
              (std::vector{metadata.share->recordID(), metadata.rootRecord->recordID()}));
    // Only the accepted zone's mark moves above zero, and the private engine records no marks at
    // all.
    EXPECT_GT(sharedState()->fetchMark(kOthersZone), 0);
    EXPECT_EQ(sharedState()->fetchMark(elsewhere), 0);
    EXPECT_TRUE(privateState()->fetchMarks().empty());
}

}  // namespace
}  // namespace sharingtest

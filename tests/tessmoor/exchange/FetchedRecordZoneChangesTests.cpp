/*
 * Tests how a fetched batch of record-zone changes is handled. Modifications and deletions go
 * through handleFetchedRecordZoneChanges on a delivering engine, and the tests then read back the
 * user tables, the metadata table, the unsynced-ID table, the parked pending changes and the
 * reported issues. Each test follows the same order: fixture helpers seed state first (merge
 * stores records as if fetched, keepUnsynced stores IDs awaiting a refetch), then one handle call
 * runs, then assertions query the database. Scripted private and shared databases record every
 * fetch request, so tests can check which IDs were asked for and how they were chunked.
 * Table-driven tests call reset() at the start of each case so state from one case does not leak
 * into the next.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/cloudkit/CKError.h"
#include "platform/cloudkit/Share.h"
#include "platform/foundation/Error.h"
#include "tessmoor/exchange/FetchedRecordZoneChanges.h"
#include "tessmoor/exchange/FetchedRecords.h"
#include "tessmoor/exchange/FetchedShares.h"
#include "tessmoor/metadata/ChangeQueue.h"
#include "tessmoor/metadata/UnsyncedRecordID.h"
#include "tests/tessmoor/exchange/FetchedFixture.h"

using fetchedtest::Field;
using fetchedtest::serverRecord;
using tessmoor::RecordDeletion;

namespace {

using Records = std::vector<std::shared_ptr<ck::Record>>;

// Builds the server record for row key of "parents", with id and title fields at time 1; its
// record name comes out as key:parents, which the deletion tests rely on (e.g. "p1" gives
// "p1:parents").
std::shared_ptr<ck::Record> parent(const std::string& key,
                                   const ck::RecordZoneID& zone = fetchedtest::kZone) {
    return serverRecord("parents", key, {{"id", key, 1}, {"title", "T " + key, 1}}, 1, zone);
}

// Sets both the parentID field and the record's parent link to parentKey; the orphan test relies
// on a child whose parent row is missing being held back rather than merged.
std::shared_ptr<ck::Record> child(const std::string& key, const std::string& parentKey) {
    auto record = serverRecord("children", key, {{"id", key, 1}, {"parentID", parentKey, 1}});
    fetchedtest::setParent(*record, parentKey);
    return record;
}

// Reduces one fetch request to its record names, so whole request lists compare as plain strings.
std::vector<std::string> namesOf(const std::vector<ck::RecordID>& recordIDs) {
    std::vector<std::string> names;
    for (const auto& recordID : recordIDs) names.push_back(recordID.recordName());
    return names;
}

// Fixture for the handler: it wraps the call, seeds rows and unsynced IDs, and reads back the
// tables the handler writes to.
class FetchedRecordZoneChanges : public fetchedtest::FetchedTest {
protected:
    // Runs the handler on the test engine; with no syncEngine given it uses privateEngine, so only
    // a test that passes &sharedEngine fetches from the shared database.
    void handle(const Records& modifications, const std::vector<RecordDeletion>& deletions = {},
                tessmoor::SyncEngineProtocol* syncEngine = nullptr) {
        tessmoor::handleFetchedRecordZoneChanges(*engine, modifications, deletions,
                                                 syncEngine ? *syncEngine : privateEngine);
    }

    // Upserts records as fetched server records inside one write, seeding rows and metadata
    // without going through handle.
    void merge(const Records& records) {
        write([&](db::Database& db) { tessmoor::upsertFetchedRecords(*engine, db, records); });
    }

    // Inserts each ID into the unsynced-record-ID table, which handle reads and refetches before
    // merging.
    void keepUnsynced(const std::vector<ck::RecordID>& recordIDs) {
        write([&](db::Database& db) {
            for (const auto& recordID : recordIDs)
                tessmoor::executeStatement(db, tessmoor::UnsyncedRecordID::insert(recordID));
        });
    }

    // Lists the unsynced IDs as name@owner in sorted order, so a test compares the whole table at
    // once; "c1:children@__defaultOwner__" is one entry.
    std::vector<std::string> unsynced() {
        return texts(R"(SELECT "recordName" || '@' || "ownerName"
                        FROM "tessmoor_icloud_unsyncedRecordIDs" ORDER BY 1)");
    }

    // The changes waiting for the stopped engines, each as "kind(record name in zone of
    // owner)".
    std::vector<std::string> parkedChanges() {
        return database->writeWithoutTransaction([](db::Database& db) {
            std::vector<std::string> out;
            for (const auto& change : tessmoor::readParkedChanges(db).changes) {
                const auto& recordID = change.recordID();
                // Any kind other than deleteRecord is shown as saveRecord.
                out.push_back(
                    std::string(change.kind() == ck::PendingRecordZoneChange::Kind::deleteRecord
                                    ? "deleteRecord("
                                    : "saveRecord(") +
                    recordID.recordName() + " in " + recordID.zoneID().zoneName() + " of " +
                    recordID.zoneID().ownerName() + ")");
            }
            return out;
        });
    }

    // Collects the descriptions of issues the fixture reported; tests that expect a failure
    // capture it in their own collector, so this list stays empty.
    std::vector<std::string> issueDescriptions() {
        std::vector<std::string> out;
        for (const auto& issue : issues.issues()) out.push_back(issue.description());
        return out;
    }

    // Each delivering engine wraps one scripted database; handle defaults to privateEngine.
    fetchedtest::DeliveringEngine privateEngine{container->privateDatabase};
    fetchedtest::DeliveringEngine sharedEngine{container->sharedDatabase};
};

// An empty event still opens two transactions, seen through the observer log: one reads the
// unsynced IDs and one runs the empty merge write.
TEST_F(FetchedRecordZoneChanges, AnEmptyEventReadsTheUnsyncedIDsAndRunsOneEmptyMergeWrite) {
    const auto log = std::make_shared<fetchedtest::TransactionLog>();
    database->addTransactionObserver(log);
    handle({});
    // Exactly two commits and no rollback; with no unsynced IDs, no fetch request goes out.
    EXPECT_EQ(log->endings(), (std::vector<std::string>{"commit", "commit"}));
    EXPECT_TRUE(container->privateDatabase->requests().empty());
    EXPECT_EQ(issueDescriptions(), std::vector<std::string>{});
}

TEST_F(FetchedRecordZoneChanges, DeletionsRemoveRowsAndMetadataWithoutSendingAnything) {
    merge({parent("p1"), parent("p2"), child("c1", "p1"), child("c2", "p2"),
           serverRecord("notes", "n1", {{"body", "b", 1}})});
    // An ID kept unsynced but never merged; its deletion must also clear the unsynced entry.
    const ck::RecordID orphan("c9:children", fetchedtest::kZone);
    keepUnsynced({orphan});
    auto id = [](const std::string& name) { return ck::RecordID(name, fetchedtest::kZone); };
    // The deletions mix parents, a note, children in either order, the orphan and an ID with no
    // row ("gone"); the unknown ID is passed over without an issue.
    handle({}, {{id("p1:parents"), "parents"},
                {id("n1:notes"), "notes"},
                {id("c2:children"), "children"},
                {id("c1:children"), "children"},
                {orphan, "children"},
                {id("gone:parents"), "parents"}});
    // Only p2 survives: p1 and its child c1 go, and c2 goes by its own deletion even though its
    // parent p2 stays.
    EXPECT_EQ(texts(R"(SELECT "id" FROM "parents" UNION ALL SELECT "id" FROM "children")"),
              std::vector<std::string>{"p2"});
    EXPECT_EQ(texts(R"(SELECT "recordName" FROM "tessmoor_icloud_metadata")"),
              std::vector<std::string>{"p2:parents"});
    EXPECT_EQ(unsynced(), std::vector<std::string>{});
    // Nothing fetched as a deletion is queued to be sent back.
    EXPECT_EQ(texts(R"(SELECT count(*) FROM "tessmoor_icloud_pendingRecordZoneChanges")"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(issueDescriptions(), std::vector<std::string>{});
}

// A fetched deletion of a parent takes its children along by cascade. The server keeps a
// child another device saved meanwhile, so a child the server has must be deleted there too:
// its metadata stays, marked deleted, and its deletion waits to be sent. A child the server
// never had leaves nothing behind, and the children of other parents are left alone.
TEST_F(FetchedRecordZoneChanges, ChildrenACascadeTakesAreDeletedOnTheServerWhenItHasThem) {
    merge({parent("p1"), parent("p2"), child("c1", "p1"), child("c3", "p2")});
    // c2 is inserted straight into the table, so it has a row but no server copy in metadata.
    database->write([](db::Database& db) {
        db.execute(R"(INSERT INTO "children" VALUES ('c2', 'p1', 'only here'))");
    });
    // Clears what the seeding queued, so any pending change seen afterwards comes from the
    // deletion alone.
    write([](db::Database& db) {
        db.execute(R"(DELETE FROM "tessmoor_icloud_pendingRecordZoneChanges")");
    });

    handle({}, {{parent("p1")->recordID(), "parents"}});

    EXPECT_EQ(texts(R"(SELECT "id" FROM "parents" UNION ALL SELECT "id" FROM "children")"),
              (std::vector<std::string>{"p2", "c3"}));
    // c1 keeps its metadata, with _isDeleted 1 and its last known server record; c2 never had
    // metadata; c3 and p2 are untouched.
    EXPECT_EQ(texts(R"(SELECT "recordName" || '|' || "_isDeleted" || '|' ||
                              "hasLastKnownServerRecord"
                       FROM "tessmoor_icloud_metadata" ORDER BY 1)"),
              (std::vector<std::string>{"c1:children|1|1", "c3:children|0|1", "p2:parents|0|1"}));
    // The only change waiting is c1's deletion, parked in the default owner's zone.
    EXPECT_EQ(parkedChanges(),
              (std::vector<std::string>{"deleteRecord(c1:children in zoneA of __defaultOwner__)"}));
    EXPECT_EQ(issueDescriptions(), std::vector<std::string>{});
}

TEST_F(FetchedRecordZoneChanges, DeletionsOfMoreIDsThanOneStatementBindsRunInChunks) {
    Records parents;
    std::vector<RecordDeletion> deletions;
    // Ten parents, each also named in the event's deletions.
    for (int i = 0; i < 10; ++i) {
        parents.push_back(parent("p" + std::to_string(i)));
        deletions.push_back({parents.back()->recordID(), "parents"});
    }
    merge(parents);
    // p0 and p9 sit at the two ends of the list, so clearing their unsynced rows needs the first
    // and the last chunk to both run.
    keepUnsynced({parents[0]->recordID(), parents[9]->recordID()});
    // Three record IDs to a statement on the writer connection from now on.
    database->writeWithoutTransaction(
        [](db::Database& db) { sqlite3_limit(db.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, 9); });
    // Ten IDs at three per statement take four statements (3+3+3+1); the counts below are zero
    // only if every chunk ran.
    handle({}, deletions);
    EXPECT_EQ(texts(R"(SELECT count(*) FROM "parents")"), std::vector<std::string>{"0"});
    EXPECT_EQ(texts(R"(SELECT count(*) FROM "tessmoor_icloud_metadata")"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(unsynced(), std::vector<std::string>{});
    EXPECT_EQ(issueDescriptions(), std::vector<std::string>{});
}

TEST_F(FetchedRecordZoneChanges, ADeletedShareIsDetachedFromItsRootFetchedFromTheZonesDatabase) {
    // database is the one the zone's owner belongs to: private for the current user, shared for
    // another owner; otherDatabase must receive no request.
    struct Case {
        const char* what;
        ck::RecordZoneID zone;
        std::shared_ptr<fetchedtest::ScriptedDatabase> database;
        std::shared_ptr<fetchedtest::ScriptedDatabase> otherDatabase;
    };
    const Case cases[] = {
        {"the current user's zone", fetchedtest::kZone, container->privateDatabase,
         container->sharedDatabase},
        {"another owner's zone", fetchedtest::kOtherOwnersZone, container->sharedDatabase,
         container->privateDatabase},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case from an empty state.
        reset();
        const auto root = parent("r1", c.zone);
        merge({root});
        const ck::RecordID shareID("share-r1:parents", c.zone);
        // The share is built from a copy of the root and saved in the root's metadata, as a
        // fetched share would be.
        const auto share = ck::Share::make(*root->copy(), shareID);
        write(
            [&](db::Database& db) { tessmoor::saveShareInMetadata(db, root->recordID(), *share); });
        // The server's newer copy of the root, with a changed title, is what the handler must
        // fetch back once the share is detached.
        const auto onServer = parent("r1", c.zone);
        onServer->setEncryptedValue("title", "after the share went");
        c.database->store(onServer);
        // The request count before handling, so afterwards the test can check that the other
        // database was never asked.
        const auto otherRequests = c.otherDatabase->requests().size();

        // The unknown share ID comes first and is passed over without an issue; only shareID
        // matches the root's metadata.
        handle({}, {{ck::RecordID("share-unknown", c.zone), ck::kShareRecordType},
                    {shareID, ck::kShareRecordType}});

        const auto metadata = metadataOf(root->recordID());
        ASSERT_TRUE(metadata);
        EXPECT_FALSE(metadata->share);
        ASSERT_TRUE(metadata->_lastKnownServerRecordAllFields);
        // The stored all-fields copy carries the server's new title, showing the root was
        // refetched from the zone's own database.
        EXPECT_EQ(*metadata->_lastKnownServerRecordAllFields->encryptedValue("title"),
                  ck::RecordValue("after the share went"));
        EXPECT_EQ(c.otherDatabase->requests().size(), otherRequests);
        EXPECT_EQ(issueDescriptions(), std::vector<std::string>{});
    }
}

TEST_F(FetchedRecordZoneChanges, SharesAreStoredAfterTheMergeAndNeverMerged) {
    // Either the share itself arrives in the event, or only a root that fails to merge refers to
    // it.
    struct Case {
        const char* what;
        bool shareInEvent;
        bool referenceInEvent;
    };
    const Case cases[] = {
        {"a fetched share", true, false},
        {"the share reference of a record whose merge fails", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        const auto root = parent("r1");
        merge({root});
        const ck::RecordID shareID("share-r1:parents", fetchedtest::kZone);
        const auto rootCopy = root->copy();
        const auto share = ck::Share::make(*rootCopy, shareID);
        // Links the share to its root in the scripted container and stores the share on the
        // private database, so it can be fetched when only the reference arrives.
        container->setRoot(shareID, root->recordID());
        container->privateDatabase->store(share);
        // A newer root that cannot merge: its count is text.
        const auto failing = serverRecord(
            "parents", "r1", {{"id", "r1", 2}, {"title", "new", 2}, {"count", "12", 2}});
        // The failing root points at the share, so the share reference is seen even though the
        // root's fields are refused.
        failing->setShare(ck::Reference(shareID, ck::ReferenceAction::none));
        Records event;
        if (c.shareInEvent) event.push_back(share);
        if (c.referenceInEvent) event.push_back(failing);
        // A local collector catches the merge failure, keeping the fixture's own issue list out of
        // it.
        foundation::IssueCollector caught;
        foundation::withDependencies(
            [&](foundation::DependencyValues& values) {
                values.set<foundation::IssueSinkKey>(caught.sink());
            },
            [&] { handle(event); });

        const auto metadata = metadataOf(root->recordID());
        ASSERT_TRUE(metadata);
        ASSERT_TRUE(metadata->share);
        EXPECT_EQ(metadata->share->recordID(), shareID);
        // Only the root has a metadata row: the share was stored on it, never merged as a record
        // of its own.
        EXPECT_EQ(texts(R"(SELECT "recordName" FROM "tessmoor_icloud_metadata")"),
                  std::vector<std::string>{"r1:parents"});
        // The root kept its first title because the newer copy did not merge.
        EXPECT_EQ(texts(R"(SELECT "title" FROM "parents")"), std::vector<std::string>{"T r1"});
        // The reference case reports one issue for the failed merge; a bare share reports none.
        EXPECT_EQ(caught.count(), c.referenceInEvent ? 1u : 0u);
    }
}

TEST_F(FetchedRecordZoneChanges, AnOrphanChildMergesOnceItsParentArrives) {
    struct Case {
        const char* what;
        Records laterEvent;
        std::vector<std::vector<std::string>> requests;
    };
    const Case cases[] = {
        {"the parent alone: the child is fetched again", {parent("p1")}, {{"c1:children"}}},
        {"child and parent together, child first", {child("c1", "p1"), parent("p1")}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        // The server keeps c1, so a refetch can find it.
        container->privateDatabase->store(child("c1", "p1"));
        const auto requestsBefore = container->privateDatabase->requests().size();
        // The first event has the child alone; with p1 missing it is not merged, and its ID waits
        // in the unsynced table.
        handle({child("c1", "p1")});
        EXPECT_EQ(unsynced(), std::vector<std::string>{"c1:children@__defaultOwner__"});
        handle(c.laterEvent);
        EXPECT_EQ(texts(R"(SELECT "id" || '|' || "parentID" FROM "children")"),
                  std::vector<std::string>{"c1|p1"});
        EXPECT_EQ(unsynced(), std::vector<std::string>{});
        const auto requests = container->privateDatabase->requests();
        std::vector<std::vector<std::string>> laterRequests;
        // Only requests made by the later event count, each turned into its record names.
        for (std::size_t i = requestsBefore; i < requests.size(); ++i)
            laterRequests.push_back(namesOf(requests[i]));
        EXPECT_EQ(laterRequests, c.requests);
        EXPECT_EQ(issueDescriptions(), std::vector<std::string>{});
    }
}

// Folders hold lists, which hold items; each goes with its parent.
class CascadeOverTwoLevels : public fetchedtest::FetchedTest {
protected:
    // Chains three tables with ON DELETE CASCADE foreign keys and registers each as synchronizable
    // with its parent column; folders have none.
    CascadeOverTwoLevels()
        : FetchedTest(R"(
              CREATE TABLE "folders" ("id" TEXT PRIMARY KEY NOT NULL);
              CREATE TABLE "lists" (
                  "id" TEXT PRIMARY KEY NOT NULL,
                  "folderID" TEXT NOT NULL REFERENCES "folders"("id") ON DELETE CASCADE);
              CREATE TABLE "items" (
                  "id" TEXT PRIMARY KEY NOT NULL,
                  "listID" TEXT NOT NULL REFERENCES "lists"("id") ON DELETE CASCADE);)",
                      {table<1>("folders", ""), table<2>("lists", "folderID"),
                       table<3>("items", "listID")}) {}

    // N gives each table its own type key, RecordType<10 + N>, so folders, lists and items
    // register as three distinct types.
    template <int N>
    static tessmoor::SynchronizableTable table(const std::string& name,
                                               const std::string& parentColumn) {
        using K = sql::ColumnKind;
        sql::TableDescription description{.name = name,
                                          .columns = {fetchedtest::column("id", K::text, false)},
                                          .primaryKey = "id"};
        // Folders pass an empty parentColumn and get only the id column.
        if (!parentColumn.empty())
            description.columns.push_back(fetchedtest::column(parentColumn, K::text, false));
        return tessmoor::SynchronizableTable(typeid(fetchedtest::RecordType<10 + N>),
                                             std::move(description));
    }

    // The server's record of row `key` of `table`, under `parentKey` of `parentTable`.
    static std::shared_ptr<ck::Record> record(const std::string& table, const std::string& key,
                                              const std::string& parentTable = "",
                                              const std::string& parentKey = "") {
        std::vector<Field> fields{{"id", key, 1}};
        if (!parentTable.empty()) {
            // The parent column is derived from the table name: folderID under "folders", listID
            // under any other table.
            fields.push_back({parentTable == "folders" ? "folderID" : "listID", parentKey, 1});
        }
        auto server = serverRecord(table, key, fields);
        if (!parentTable.empty()) {
            // The parent link names parentKey:parentTable in the test zone, e.g. "f1:folders" for
            // list l1.
            server->setParent(
                ck::Reference(ck::RecordID(parentKey + ":" + parentTable, fetchedtest::kZone),
                              ck::ReferenceAction::none));
        }
        return server;
    }
};

// A deleted folder takes its lists and their items along: every one the server has is
// deleted there, whatever its depth; rows the server never had leave nothing behind.
TEST_F(CascadeOverTwoLevels, EveryRowTheServerHasIsDeletedThereAtAnyDepth) {
    write([&](db::Database& db) {
        tessmoor::upsertFetchedRecords(
            *engine, db,
            {record("folders", "f1"), record("folders", "f2"),
             record("lists", "l1", "folders", "f1"), record("lists", "l3", "folders", "f2"),
             record("items", "i1", "lists", "l1"), record("items", "i3", "lists", "l3")});
    });
    // l2, i2 and i4 are inserted directly with no server copies; i2 hangs under l2 and i4 under
    // l1, which the server does have.
    database->write([](db::Database& db) {
        db.execute(R"(INSERT INTO "lists" VALUES ('l2', 'f1');
                      INSERT INTO "items" VALUES ('i2', 'l2'), ('i4', 'l1'))");
    });
    // Clears the pending changes the seeding queued, so the parked ones below come from the
    // deletion alone.
    write([](db::Database& db) {
        db.execute(R"(DELETE FROM "tessmoor_icloud_pendingRecordZoneChanges")");
    });

    // A delivering engine local to this test, on the private database.
    fetchedtest::DeliveringEngine delivering{container->privateDatabase};
    // Only f1 is named in the event; everything else goes by cascade.
    tessmoor::handleFetchedRecordZoneChanges(
        *engine, {}, {{record("folders", "f1")->recordID(), "folders"}}, delivering);

    // f1's whole subtree is gone: l1, l2, i1, i2 and i4.
    EXPECT_EQ(texts(R"(SELECT "id" FROM "folders" UNION ALL SELECT "id" FROM "lists"
                       UNION ALL SELECT "id" FROM "items")"),
              (std::vector<std::string>{"f2", "l3", "i3"}));
    // l1 and i1 keep their metadata marked deleted; rows with no server copy leave nothing behind.
    EXPECT_EQ(texts(R"(SELECT "recordName" || '|' || "_isDeleted"
                       FROM "tessmoor_icloud_metadata" ORDER BY 1)"),
              (std::vector<std::string>{"f2:folders|0", "i1:items|1", "i3:items|0", "l1:lists|1",
                                        "l3:lists|0"}));
    // The parked deletions come as l1 then i1.
    const auto parked = database->writeWithoutTransaction(
        [](db::Database& db) { return tessmoor::readParkedChanges(db).changes; });
    EXPECT_EQ(
        parked,
        (std::vector<ck::PendingRecordZoneChange>{
            ck::PendingRecordZoneChange::deleteRecord(ck::RecordID("l1:lists", fetchedtest::kZone)),
            ck::PendingRecordZoneChange::deleteRecord(
                ck::RecordID("i1:items", fetchedtest::kZone))}));
    EXPECT_EQ(issues.messages(), std::vector<std::string>{});
}

class Refetch : public FetchedRecordZoneChanges {
protected:
    // 100 children and 51 parents of the current user, and one parent of another owner.
    Refetch() {
        // IDs in the order children, parents, then the other owner's record.
        std::vector<ck::RecordID> recordIDs;
        for (int i = 0; i < 100; ++i)
            recordIDs.emplace_back("c" + std::to_string(i) + ":children", fetchedtest::kZone);
        for (int i = 0; i < 51; ++i)
            recordIDs.emplace_back("p" + std::to_string(i) + ":parents", fetchedtest::kZone);
        recordIDs.push_back(otherOwners);
        keepUnsynced(recordIDs);
    }

    // A parent in another owner's zone, which only the shared database can refetch.
    const ck::RecordID otherOwners{"x:parents", fetchedtest::kOtherOwnersZone};
};

TEST_F(Refetch, AsksInChunksOf150InTableOrderAndForgetsWhatTheServerDoesNotKnow) {
    // An empty event still refetches every unsynced ID that belongs to the private database.
    handle({});
    const auto requests = container->privateDatabase->requests();
    // Of the 152 IDs, the other owner's is left out, leaving 151: fetched as 150, then 1.
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_EQ(requests[0].size(), tessmoor::kRefetchChunkSize);
    ASSERT_EQ(requests[1].size(), 1u);
    // Table order puts the 51 parents first in the first chunk, then 99 children.
    for (std::size_t i = 0; i < 150; ++i) {
        const bool isParent = requests[0][i].recordName().ends_with(":parents");
        EXPECT_EQ(isParent, i < 51) << requests[0][i].recordName();
    }
    // The one ID left for the second chunk is a child. The server holds none of the 151, so all of
    // them leave the unsynced table.
    EXPECT_TRUE(requests[1][0].recordName().ends_with(":children"));
    // The private database knows nothing of another owner's record and is never asked.
    EXPECT_EQ(unsynced(), std::vector<std::string>{"x:parents@other"});
    EXPECT_EQ(issueDescriptions(), std::vector<std::string>{});
}

TEST_F(Refetch, EachEngineAsksOnlyForTheIDsOfItsOwnDatabase) {
    // The shared server holds x, so the shared engine's refetch finds and merges it.
    container->sharedDatabase->store(parent("x", fetchedtest::kOtherOwnersZone));
    handle({}, {}, &sharedEngine);
    const auto requests = container->sharedDatabase->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], std::vector<ck::RecordID>{otherOwners});
    EXPECT_TRUE(container->privateDatabase->requests().empty());
    EXPECT_EQ(texts(R"(SELECT "id" || '|' || "title" FROM "parents")"),
              std::vector<std::string>{"x|T x"});
    // The 151 private IDs stay, untouched by the shared engine.
    EXPECT_EQ(unsynced().size(), 151u);
}

class FailingRefetch : public Refetch {
protected:
    // p0 comes back in the first chunk, but the second chunk's request fails: the operation
    // fails, p0 is not merged and keeps its ID, the unknown IDs of the first chunk are gone,
    // and the event's own record merges all the same. Returns what was reported.
    std::vector<foundation::Issue> failSecondChunk(std::exception_ptr failure) {
        // p0 exists on the server, so the first chunk returns it.
        container->privateDatabase->store(parent("p0"));
        // Request 1, the second chunk, fails with the given error.
        container->privateDatabase->failRequest(1, std::move(failure));
        foundation::IssueCollector caught;
        foundation::withDependencies(
            [&](foundation::DependencyValues& values) {
                values.set<foundation::IssueSinkKey>(caught.sink());
            },
            [&] { handle({parent("late")}); });
        // Only the event's own record "late" is in parents; p0 was returned but not merged.
        EXPECT_EQ(texts(R"(SELECT "id" FROM "parents" ORDER BY 1)"),
                  std::vector<std::string>{"late"});
        // c99 is the child that fell into the failed second chunk, so it keeps its ID along with
        // p0; the other 149 unknown IDs of the first chunk are dropped, and x was never the
        // private engine's to ask.
        EXPECT_EQ(unsynced(),
                  (std::vector<std::string>{"c99:children@__defaultOwner__",
                                            "p0:parents@__defaultOwner__", "x:parents@other"}));
        return caught.issues();
    }
};

TEST_F(FailingRefetch, AFailedRequestIsReported) {
    // A network failure yields exactly one issue carrying the CloudKit failure message.
    const auto reported =
        failSecondChunk(std::make_exception_ptr(ck::CKError(ck::CKErrorCode::networkFailure)));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].message, tessmoor::kCloudKitFailureMessage);
}

TEST_F(FailingRefetch, ACancellationIsNotReported) {
    // A cancellation leaves the same unsynced rows behind but reports nothing.
    EXPECT_TRUE(failSecondChunk(std::make_exception_ptr(foundation::CancellationError())).empty());
}

}  // namespace

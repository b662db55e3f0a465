/*
 * Tests how nextRecordZoneChangeBatch turns a sync engine's pending record zone changes into one
 * send batch. The tests cover which changes are handed over and in what order, which deletions are
 * withdrawn along with their metadata, how adopting the built records goes, how send options limit
 * the changes, and how deletions behave in the shared database. Each fixture test seeds rows and
 * metadata through the ExchangeTest helpers and queues changes on a TestSyncEngine. It then calls
 * nextBatch and checks handedOver, the returned batch, the changes still pending, the metadata
 * rows and the reported issues. Free tests call comparePendingChanges, recordTableName and
 * recordWithRootsQuery directly, and one checks that an empty send runs no statement.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cloudkit/RecordArchive.h"
#include "platform/cloudkit/Share.h"
#include "platform/db/DatabaseQueue.h"
#include "tessmoor/exchange/OutgoingBatch.h"
#include "tessmoor/exchange/SentRecordZoneChanges.h"
#include "tessmoor/testing/MockSyncEngine.h"
#include "tests/tessmoor/exchange/ExchangeFixture.h"

using namespace exchangetest;
using tessmoor::nextRecordZoneChangeBatch;

namespace {

// Collects the IDs of the records the batch saves, in batch order, so a test can check the order
// without comparing whole records.
std::vector<ck::RecordID> savedIDs(const ck::RecordZoneChangeBatch& batch) {
    std::vector<ck::RecordID> ids;
    for (const auto& record : batch.recordsToSave) ids.push_back(record->recordID());
    return ids;
}

// Record names take the key:table form, which recordTableName splits at the last colon.
const ck::RecordID kList1 = recordIDOf("L1", "lists");
const ck::RecordID kList2 = recordIDOf("L2", "lists");
const ck::RecordID kItem1 = recordIDOf("I1", "items");
const ck::RecordID kItem2 = recordIDOf("I2", "items");

// Adds a batch helper and a way to cap SQLite's number of bound variables on the fixture
// database's connection.
class OutgoingBatch : public ExchangeTest {
protected:
    std::optional<ck::RecordZoneChangeBatch> nextBatch(TestSyncEngine& syncEngine,
                                                       const ck::SendChangesOptions& options = {}) {
        // The fixture's engine supplies the database and metadata, and the passed engine supplies
        // the pending state, so private and shared engines can share one database.
        return nextRecordZoneChangeBatch(*engine, options, syncEngine);
    }

    void limitVariables(int limit) {
        // The limit belongs to the connection, not to its data, so it is set outside a transaction
        // and holds for every later statement on that connection.
        database->writeWithoutTransaction([&](db::Database& db) {
            sqlite3_limit(db.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, limit);
        });
    }
};

TEST_F(OutgoingBatch, DeletionsChildrenFirstThenSavesParentsFirst) {
    addList("L1");
    addItem("I1", "L1");
    addList("L2");
    addItem("I2", "L2");
    // Only L2 and I2 count as sent, so their deletions have a life on the server and are kept; L1
    // and I1 are plain saves.
    markSent({kList2, kItem2});
    appWrite(R"(DELETE FROM "lists" WHERE "id" = 'L2')");
    privateEngine->add({save(kItem1), save(kList1), deletion(kItem2), deletion(kList2)});
    // Until the server confirms a deletion its metadata stays, marked deleted.
    bool deletedMetadataKeptAtHandOver = false;
    // The callback runs while the changes are handed over, before nextBatch returns, so it sees
    // the metadata in the middle of the send.
    privateEngine->onHandOver = [&](const Changes&) {
        const auto item = metadata(kItem2);
        const auto list = metadata(kList2);
        deletedMetadataKeptAtHandOver = item && item->_isDeleted && list && list->_isDeleted;
    };

    const auto batch = nextBatch(*privateEngine);

    // Deletions go children first (I2 before L2) and saves go parents first (L1 before I1),
    // whatever order they were queued in.
    EXPECT_EQ(privateEngine->handedOver,
              (Changes{deletion(kItem2), deletion(kList2), save(kList1), save(kItem1)}));
    ASSERT_TRUE(batch.has_value());
    EXPECT_EQ(batch->recordIDsToDelete, (std::vector{kItem2, kList2}));
    EXPECT_EQ(savedIDs(*batch), (std::vector{kList1, kItem1}));
    EXPECT_TRUE(deletedMetadataKeptAtHandOver);
    EXPECT_TRUE(metadata(kList1).has_value());
    EXPECT_EQ(issueMessages(), std::vector<std::string>{});
}

// A row made here and deleted before any send has no life on the server: its deletion is
// withdrawn with its metadata, so it never deletes a record of that key another device made.
// A row handed to a send, its result still unknown, is deleted there.
TEST_F(OutgoingBatch, TheDeletionOfARowNeverSentIsWithdrawn) {
    addList("L1");
    addList("L2");
    // Only L2 is marked sent; L1 never left this device.
    markSent({kList2});
    appWrite(R"(DELETE FROM "lists")");
    privateEngine->add({deletion(kList1), deletion(kList2)});

    const auto batch = nextBatch(*privateEngine);

    ASSERT_TRUE(batch.has_value());
    EXPECT_EQ(batch->recordIDsToDelete, std::vector{kList2});
    EXPECT_EQ(privateEngine->mockState()->pendingRecordZoneChanges(), Changes{deletion(kList2)});
    // L1's metadata goes with its withdrawn deletion; L2's stays, marked deleted, until the server
    // answers.
    EXPECT_FALSE(metadata(kList1).has_value());
    const auto sent = metadata(kList2);
    ASSERT_TRUE(sent.has_value());
    EXPECT_TRUE(sent->_isDeleted);
    EXPECT_EQ(issueMessages(), std::vector<std::string>{});
}

TEST_F(OutgoingBatch, OrderOfTheChangesHandedToTheConstructor) {
    const auto lockEvent = recordIDOf("E1", "lockEvents");
    // A name with no colon, an empty table text and a table the engine doesn't know all rank as
    // changes of no table.
    const auto noColon = ck::RecordID("noColon", defaultZoneID());
    const auto emptyTable = recordIDOf("y", "");
    const auto unknownTable = recordIDOf("x", "gone");
    struct Case {
        const char* what;
        Changes state;
        Changes expected;
    };
    // In the last case the deletions run I1 then L1 (items before lists), then unknownTable and
    // noColon in the state's order; the saves run L1 then I1, then noColon and emptyTable.
    const Case cases[] = {
        {"saves of one table keep the state's order",
         {save(kItem2), save(kList1), save(kItem1)},
         {save(kList1), save(kItem2), save(kItem1)}},
        {"deletions children first",
         {deletion(kList1), deletion(kItem1), deletion(kList2)},
         {deletion(kItem1), deletion(kList1), deletion(kList2)}},
        {"a deletion before a save of any table",
         {save(lockEvent), deletion(kList1)},
         {deletion(kList1), save(lockEvent)}},
        {"changes of no table go last among their kind, in the state's order",
         {save(noColon), deletion(unknownTable), save(kItem1), deletion(kList1), save(emptyTable),
          deletion(noColon), save(kList1), deletion(kItem1)},
         {deletion(kItem1), deletion(kList1), deletion(unknownTable), deletion(noColon),
          save(kList1), save(kItem1), save(noColon), save(emptyTable)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty pending set, so one case's changes never reach the next.
        privateEngine->mockState()->removePendingChanges();
        privateEngine->add(c.state);
        nextBatch(*privateEngine);
        EXPECT_EQ(privateEngine->handedOver, c.expected);
    }
}

// A send takes batch after batch; each is handed the pending changes in batch order from
// the first not yet taken, however the pending set changed since the last one.
TEST_F(OutgoingBatch, BatchesOneAfterAnotherKeepTheOrderWhileThePendingSetChanges) {
    // Inserts lists L1 to L450 with a recursive CTE, enough rows for several batches.
    appWrite(
        R"(WITH RECURSIVE "n"("i") AS (SELECT 1 UNION ALL SELECT "i" + 1 FROM "n" WHERE "i" < 450)
                INSERT INTO "lists" ("id", "title") SELECT 'L' || "i", '' FROM "n")");
    const auto listSaves = [](int first, int last) {
        Changes saves;
        for (int i = first; i <= last; ++i)
            saves.push_back(save(recordIDOf("L" + std::to_string(i), "lists")));
        return saves;
    };
    const auto joined = [](std::vector<Changes> parts) {
        Changes all;
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const auto itemDeletion = deletion(recordIDOf("I9", "items"));
    privateEngine->add(listSaves(1, 450));

    // Going by the next expectation, the first batch is handed all 450 saves but takes only L1 to
    // L199.
    nextBatch(*privateEngine);
    EXPECT_EQ(privateEngine->handedOver, listSaves(1, 450));
    nextBatch(*privateEngine);  // nothing changed but the first batch's saves leaving
    // The second batch is handed L200 to L450, and going by the third batch it takes L200 to L398.
    EXPECT_EQ(privateEngine->handedOver, listSaves(200, 450));

    // A deletion and a save sent before come in, and a save no batch looked at goes.
    privateEngine->add({itemDeletion, save(recordIDOf("L1", "lists"))});
    // L420 was never taken by a batch, so removing it from the state only drops it from later
    // handovers.
    privateEngine->mockState()->remove({save(recordIDOf("L420", "lists"))});
    // The third batch starts at L399. The new deletion comes first, then L399 to L419 and L421 to
    // L450. The re-added L1 comes last, because saves of one table keep the state's order and L1
    // was added after the others.
    const auto batch = nextBatch(*privateEngine);
    EXPECT_EQ(privateEngine->handedOver,
              joined({{itemDeletion}, listSaves(399, 419), listSaves(421, 450), listSaves(1, 1)}));
    ASSERT_TRUE(batch.has_value());
    EXPECT_EQ(batch->recordIDsToDelete, std::vector{itemDeletion.recordID()});

    // The deletion waits for its result, and so keeps its place for the next batches.
    nextBatch(*privateEngine);
    // The deletion has no result yet, so it is handed over again at the head of each later batch.
    EXPECT_EQ(privateEngine->handedOver, Changes{itemDeletion});
    nextBatch(*privateEngine);
    EXPECT_EQ(privateEngine->handedOver, Changes{itemDeletion});
    // The saves the batches took have left the pending set; only the unanswered deletion remains.
    EXPECT_EQ(privateEngine->pending(), Changes{itemDeletion});
    EXPECT_EQ(issueMessages(), std::vector<std::string>{});
}

TEST_F(OutgoingBatch, TheSendContextsOptionsChooseTheChanges) {
    const ck::RecordZoneID otherZone("otherZone");
    const auto elsewhere = recordIDOf("L9", "lists", otherZone);
    addList("L1");
    privateEngine->add(
        {save(elsewhere), save(kList1), deletion(recordIDOf("L8", "lists", otherZone))});
    // The scope names only the default zone, so the save and the deletion in otherZone are never
    // handed over and stay pending.
    const ck::SendChangesContext context{
        .reason = ck::SyncReason::manual,
        .options = {.scope = ck::SendChangesOptions::Scope::forZoneIDs({defaultZoneID()})}};

    const auto batch = nextRecordZoneChangeBatch(*engine, context, *privateEngine);

    EXPECT_EQ(privateEngine->handedOver, Changes{save(kList1)});
    ASSERT_TRUE(batch.has_value());
    EXPECT_EQ(savedIDs(*batch), std::vector{kList1});
    EXPECT_EQ(privateEngine->pending(),
              (Changes{save(elsewhere), deletion(recordIDOf("L8", "lists", otherZone))}));
}

// Checks irreflexivity, asymmetry, transitivity and transitivity of equivalence over every pair
// and triple, so a sort using the comparator stays well-defined when changes have no table.
TEST(ComparePendingChanges, IsAStrictWeakOrderingWithChangesOfNoTable) {
    // Lists rank before items, the same order the batch tests show for parents and children.
    const tessmoor::TablesByOrder tablesByOrder = {{"lists", 0}, {"items", 1}};
    const Changes changes = {save(kList1),
                             save(kItem1),
                             deletion(kList1),
                             deletion(kItem1),
                             save(recordIDOf("x", "gone")),
                             deletion(recordIDOf("x", "gone")),
                             save(ck::RecordID("plain", defaultZoneID())),
                             deletion(ck::RecordID("plain", defaultZoneID())),
                             save(recordIDOf("y", ""))};
    const auto less = [&](const auto& a, const auto& b) {
        return tessmoor::comparePendingChanges(tablesByOrder, a, b);
    };
    for (const auto& a : changes) {
        EXPECT_FALSE(less(a, a)) << a.description();
        for (const auto& b : changes) {
            if (less(a, b)) {
                EXPECT_FALSE(less(b, a)) << a.description() << b.description();
            }
            for (const auto& c : changes) {
                if (less(a, b) && less(b, c)) {
                    EXPECT_TRUE(less(a, c));
                }
                const bool abEquivalent = !less(a, b) && !less(b, a);
                const bool bcEquivalent = !less(b, c) && !less(c, b);
                if (abEquivalent && bcEquivalent) {
                    EXPECT_TRUE(!less(a, c) && !less(c, a))
                        << a.description() << b.description() << c.description();
                }
            }
        }
    }
}

TEST(RecordTableName, IsTheTextAfterTheLastColon) {
    struct Case {
        const char* name;
        std::optional<std::string_view> table;
    };
    // A key may contain colons of its own, and only the last colon separates the table; no colon,
    // or nothing after the last one, gives no table.
    const Case cases[] = {
        {"A1:lists", "lists"},          {"device-1::alice:macSessions", "macSessions"},
        {"a:b:items", "items"},         {"noColon", std::nullopt},
        {"endsInColon:", std::nullopt}, {":lists", "lists"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tessmoor::recordTableName(ck::RecordID(c.name, defaultZoneID())), c.table)
            << c.name;
    }
}

TEST_F(OutgoingBatch, ManyConfirmedDeletionsLoseTheirMetadataBeyondTheVariableLimit) {
    // Caps the bound variables per statement on the fixture connection before any of the 400
    // deletions is prepared or confirmed.
    limitVariables(999);
    Changes deletions;
    database->write([&](db::Database& db) {
        for (int key = 0; key < 400; ++key) {
            db.execute(R"(INSERT INTO "lists" ("id") VALUES (?))", {std::to_string(key)});
        }
    });
    std::vector<ck::RecordID> sent;
    for (int key = 0; key < 400; ++key) sent.push_back(recordIDOf(std::to_string(key), "lists"));
    // All 400 rows count as sent, so none of their deletions is withdrawn.
    markSent(sent);
    appWrite(R"(DELETE FROM "lists")");
    for (const auto& recordID : sent) deletions.push_back(deletion(recordID));
    privateEngine->add(deletions);

    const auto batch = nextBatch(*privateEngine);

    // Every metadata row stays, marked deleted, though the batch holds only some of the deletions.
    EXPECT_EQ(count(R"(SELECT count(*) FROM "tessmoor_icloud_metadata")"), 400);
    ASSERT_TRUE(batch.has_value());
    EXPECT_EQ(batch->recordIDsToDelete.size(), 199u);  // the in-memory engine's batch limit

    std::vector<ck::RecordID> confirmed;
    for (const auto& change : deletions) confirmed.push_back(change.recordID());
    // Confirming all 400 deletions, including those not in this batch, removes every metadata row
    // while the variable cap holds.
    tessmoor::handleSentRecordZoneChanges(*engine, {}, {}, confirmed, {}, *privateEngine);
    EXPECT_EQ(count(R"(SELECT count(*) FROM "tessmoor_icloud_metadata")"), 0);
    EXPECT_EQ(issueMessages(), std::vector<std::string>{});
}

// The row lives again by the time the deletion is prepared: the deletion has nothing left to
// delete and is withdrawn, and the row keeps its metadata for the save the insert queued.
TEST_F(OutgoingBatch, ARowInsertedAgainWhileItsDeletionIsPreparedKeepsItsMetadata) {
    addList("L1", "first");
    markSent({kList1});
    appWrite(R"(DELETE FROM "lists" WHERE "id" = 'L1')");
    privateEngine->add({deletion(kList1)});
    // afterRead runs after the engine's state is read, so the row is inserted again between that
    // read and the deletion's preparation.
    privateEngine->hookedState().afterRead = [&] { addList("L1", "second"); };

    const auto batch = nextBatch(*privateEngine);

    // The only change was withdrawn, so no batch comes back.
    EXPECT_FALSE(batch.has_value());
    EXPECT_EQ(privateEngine->state()->pendingRecordZoneChanges(),
              std::vector<ck::PendingRecordZoneChange>{});
    const auto revived = metadata(kList1);
    ASSERT_TRUE(revived.has_value());
    EXPECT_FALSE(revived->_isDeleted);

    // Nor does the late result of a deletion sent before take it.
    tessmoor::handleSentRecordZoneChanges(*engine, {}, {}, {kList1}, {}, *privateEngine);
    ASSERT_TRUE(metadata(kList1).has_value());

    // The save the insert queued still finds its metadata and sends the new row.
    privateEngine->add({save(kList1)});
    // The record is built from the row as it now stands, so it carries the second title.
    const auto record = tessmoor::provideRecord(*engine, kList1, *privateEngine);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(*record->encryptedValue("title"), ck::RecordValue("second"));
}

// The records of a batch are adopted in one write, each in a savepoint: a record whose
// adoption fails after its UPDATE ran (RAISE(FAIL) keeps what the statement wrote) keeps
// nothing of it, is reported and still sent, and the records around it are adopted.
TEST_F(OutgoingBatch, ARecordWhoseAdoptionFailsKeepsNothingAndTheOthersAreAdopted) {
    const auto kList3 = recordIDOf("L3", "lists");
    addList("L1");
    addList("L2");
    addList("L3");
    privateEngine->add({save(kList1), save(kList2), save(kList3)});
    // The trigger fails only the metadata UPDATE for L2, so exactly one record's adoption fails in
    // the middle of the write.
    engine->userDatabase().write([](db::Database& db) {
        db.execute(R"(CREATE TEMP TRIGGER "refuseL2" AFTER UPDATE ON "tessmoor_icloud_metadata"
                      WHEN NEW."recordName" = 'L2:lists' BEGIN SELECT RAISE(FAIL, 'refused'); END)");
    });

    const auto batch = nextBatch(*privateEngine);

    ASSERT_TRUE(batch.has_value());
    // L2 is still sent, and its failure appears as one reported issue.
    EXPECT_EQ(savedIDs(*batch), (std::vector{kList1, kList2, kList3}));
    EXPECT_EQ(issueMessages(), std::vector<std::string>{"Tessmoor CloudKit Failure"});
    for (const auto& adopted : {kList1, kList3}) {
        const auto row = metadata(adopted);
        ASSERT_TRUE(row.has_value());
        ASSERT_NE(row->lastKnownServerRecord, nullptr);
        EXPECT_EQ(row->lastKnownServerRecord->recordID(), adopted);
    }
    // The rollback of L2's savepoint leaves it with neither stored server copy.
    const auto refused = metadata(kList2);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->lastKnownServerRecord, nullptr);
    EXPECT_EQ(refused->_lastKnownServerRecordAllFields, nullptr);
}

TEST_F(OutgoingBatch, NamesFromOutsideAreBoundAndNeverSpliced) {
    const ck::RecordZoneID quotedZone(R"(zone "with" 'quotes')", R"(own"er')");
    const auto hostileSave =
        ck::RecordID(R"(x"); DROP TABLE "lockEvents"; --:lockEvents)", quotedZone);
    const auto hostileDeletion =
        ck::RecordID(R"(y'); DELETE FROM "tessmoor_icloud_metadata"; --:lists)", quotedZone);
    addList("L1");
    privateEngine->add({save(hostileSave), deletion(hostileDeletion)});

    const auto batch = nextBatch(*privateEngine);

    ASSERT_TRUE(batch.has_value());
    // No lockEvents row has the hostile save's key, so no record is built for it and its save
    // leaves the pending set.
    EXPECT_TRUE(batch->recordsToSave.empty());
    EXPECT_EQ(batch->recordIDsToDelete, std::vector{hostileDeletion});
    EXPECT_EQ(privateEngine->pending(), Changes{deletion(hostileDeletion)});
    // The table count, the empty lockEvents table and L1's remaining metadata together show that
    // neither name's SQL ran.
    EXPECT_EQ(count(R"(SELECT count(*) FROM sqlite_schema WHERE type = 'table')"), 4);
    EXPECT_EQ(count(R"(SELECT count(*) FROM "lockEvents")"), 0);
    EXPECT_TRUE(metadata(kList1).has_value());
    EXPECT_EQ(issueMessages(), std::vector<std::string>{});
}

TEST_F(OutgoingBatch, SessionKeysWithColonsAreSentUnderTheirTable) {
    appWrite(
        R"(INSERT INTO "macSessions" ("id", "deviceName") VALUES ('device-1::alice', 'desk'))");
    // The key has colons of its own; the table is still the text after the last colon.
    const auto session = recordIDOf("device-1::alice", "macSessions");
    privateEngine->add({save(session)});

    const auto batch = nextBatch(*privateEngine);

    ASSERT_TRUE(batch.has_value());
    ASSERT_EQ(batch->recordsToSave.size(), 1u);
    const auto& record = *batch->recordsToSave[0];
    EXPECT_EQ(record.recordType(), "macSessions");
    EXPECT_EQ(record.recordID(), session);
    EXPECT_EQ(*record.encryptedValue("id"), ck::RecordValue("device-1::alice"));
    EXPECT_EQ(*record.encryptedValue("deviceName"), ck::RecordValue("desk"));
}

TEST_F(OutgoingBatch, ARunningEngineSendsTheRowsItsCaptureQueued) {
    // Starts the engine, so the inserts below are queued by its own capture instead of by the
    // test.
    engine->start()->wait();
    const auto running =
        std::dynamic_pointer_cast<tessmoor::MockSyncEngine>(engine->syncEngines().privateEngine);
    ASSERT_NE(running, nullptr);
    addList("L1", "groceries");
    addItem("I1", "L1", "milk");

    // Sends through the running mock engine, so the records should end up in its mock cloud
    // database.
    running->sendChanges({});

    auto& cloud = *running->mockDatabase();
    const auto list = cloud.record(kList1);
    const auto item = cloud.record(kItem1);
    EXPECT_EQ(*list->encryptedValue("title"), ck::RecordValue("groceries"));
    EXPECT_EQ(*item->encryptedValue("title"), ck::RecordValue("milk"));
    // The item points to its list with the none action, and the empty pending set shows both saves
    // were consumed.
    EXPECT_EQ(item->parent(), ck::Reference(kList1, ck::ReferenceAction::none));
    EXPECT_EQ(running->mockState()->pendingRecordZoneChanges(), Changes{});
}

// The shared database: a root shared with us, deleted along with its children.
class SharedDeletions : public OutgoingBatch {
protected:
    const ck::RecordZoneID zone{"sharedZone", "owner"};
    const ck::RecordID root = recordIDOf("L1", "lists", zone);
    const ck::RecordID child1 = recordIDOf("I1", "items", zone);
    const ck::RecordID child2 = recordIDOf("I2", "items", zone);

    // A server record of the ID's table with a change tag, so the row looks as if it were already
    // saved; the ID must have a table, or the dereference fails.
    static std::shared_ptr<ck::Record> serverRecord(const ck::RecordID& id) {
        auto record = ck::Record::make(std::string(*tessmoor::recordTableName(id)), id);
        record->setRecordChangeTag("1");
        return record;
    }

    // Splits the record name at its last colon into key and table, names the parent table lists
    // only when there is a parent key, and passes the server record for both record arguments.
    SyncMetadata row(const ck::RecordID& id, std::shared_ptr<ck::Record> server,
                     std::optional<std::string> parentKey, std::shared_ptr<ck::Share> share) {
        const auto name = id.recordName();
        const auto colon = name.rfind(':');
        return SyncMetadata::make(name.substr(0, colon), name.substr(colon + 1), zone.zoneName(),
                                  zone.ownerName(), parentKey,
                                  parentKey ? std::optional<std::string>("lists") : std::nullopt,
                                  server, server, std::move(share), 1);
    }

    // The three rows, all marked deleted; the root holds its share when `shared`.
    void seedTree(bool shared) {
        auto rootRecord = serverRecord(root);
        std::shared_ptr<ck::Share> share;
        // The share is made from the root record and lives in the same zone.
        if (shared) share = ck::Share::make(*rootRecord, ck::RecordID("share-L1", zone));
        seedMetadata({row(root, rootRecord, std::nullopt, share),
                      row(child1, serverRecord(child1), "L1", nullptr),
                      row(child2, serverRecord(child2), "L1", nullptr)});
        // Marking every row deleted makes each look like a local deletion waiting to be sent.
        engine->userDatabase().write([](db::Database& db) {
            db.execute(R"(UPDATE "tessmoor_icloud_metadata" SET "_isDeleted" = 1)");
        });
        // The deletions are queued with the root between the children; batches must still put the
        // root last.
        sharedEngine->add({deletion(child1), deletion(root), deletion(child2)});
    }
};

TEST_F(SharedDeletions, ADeletedSharedRootTakesItsHierarchyWithItsShare) {
    seedTree(true);

    const auto batch = nextBatch(*sharedEngine);

    // With a share on the root, the deletions of the whole tree are withdrawn along with all three
    // metadata rows, so nothing is sent.
    EXPECT_FALSE(batch.has_value());
    EXPECT_EQ(sharedEngine->pending(), Changes{});
    EXPECT_EQ(count(R"(SELECT count(*) FROM "tessmoor_icloud_metadata")"), 0);
    EXPECT_EQ(issueMessages(), std::vector<std::string>{});
}

TEST(RecordWithRootsQuery, IsTheClauseNamedRecordWithRoots) {
    const auto clause = tessmoor::recordWithRootsQuery(std::vector{kList1});
    // rfind from position 0 matches only at the start, so this checks that the SQL begins with the
    // named clause.
    EXPECT_EQ(clause.sql().rfind(R"("recordWithRoots" AS ()", 0), 0u) << clause.sql();
}

TEST_F(SharedDeletions, ADeletedRootWithoutAShareIsSent) {
    seedTree(false);

    const auto batch = nextBatch(*sharedEngine);

    ASSERT_TRUE(batch.has_value());
    // Without a share the deletions go out children first, in their queued order, and the metadata
    // stays until the server answers.
    EXPECT_EQ(batch->recordIDsToDelete, (std::vector{child1, child2, root}));
    EXPECT_EQ(count(R"(SELECT count(*) FROM "tessmoor_icloud_metadata")"), 3);
}

TEST_F(SharedDeletions, AFailingReadIsReportedAndWithdrawsNothing) {
    seedTree(true);
    engine->userDatabase().write([](db::Database& db) {
        // Replaces the root's stored share with a blob that can't be read, so reading the
        // hierarchy fails.
        db.execute(
            R"(UPDATE "tessmoor_icloud_metadata" SET "share" = x'00' WHERE "share" IS NOT NULL)");
    });

    const auto batch = nextBatch(*sharedEngine);

    EXPECT_EQ(issueMessages(), std::vector<std::string>{"Tessmoor CloudKit Failure"});
    ASSERT_TRUE(batch.has_value());
    // The failure is reported, and the deletions are sent as if no share had been found.
    EXPECT_EQ(batch->recordIDsToDelete, (std::vector{child1, child2, root}));
}

TEST_F(SharedDeletions, ThePrivateDatabaseWithdrawsNothing) {
    seedTree(true);
    // The same deletions on the private engine are sent even though the root holds a share.
    for (const auto& change : sharedEngine->pending()) privateEngine->add({change});

    const auto batch = nextBatch(*privateEngine);

    ASSERT_TRUE(batch.has_value());
    EXPECT_EQ(batch->recordIDsToDelete, (std::vector{child1, child2, root}));
}

// Counts the statements SQLite starts on a connection.
int countStatement(unsigned, void* counter, void*, void*) {
    // Trace callback that increments the atomic counter passed as its context for each statement,
    // then returns 0.
    ++*static_cast<std::atomic<int>*>(counter);
    return 0;
}

TEST(NothingToSend, NoBatchAndNoStatementOnEitherDatabase) {
    foundation::IssueCollector issues;
    // Routes reported issues to a local collector for as long as the scope lives.
    foundation::DependencyScope sink([&] {
        auto values = foundation::currentDependencies();
        values.set<foundation::IssueSinkKey>(issues.sink());
        return values;
    }());
    auto user = std::make_shared<db::DatabaseQueue>();
    user->write([](db::Database& db) {
        db.execute(R"(CREATE TABLE "lists" ("id" TEXT PRIMARY KEY NOT NULL, "title" TEXT))");
    });
    const auto engine =
        SyncEngine::make(SyncEngine::Options{.database = user, .tables = {listsTable()}});
    // A test engine over the engine's private mock cloud database, given its changes directly.
    TestSyncEngine syncEngine(std::dynamic_pointer_cast<tessmoor::MockCloudDatabase>(
        engine->container()->privateCloudDatabase()));
    std::atomic<int> statements = 0;
    // Tracing both the user database and the metadatabase catches any statement either one runs
    // during the call.
    const auto trace = [&](db::Database& db) {
        sqlite3_trace_v2(db.handle(), SQLITE_TRACE_STMT, countStatement, &statements);
    };
    // Installed after the schema write, so only statements run by the send itself are counted.
    user->writeWithoutTransaction(trace);
    engine->metadatabase()->writeWithoutTransaction(trace);

    struct Case {
        const char* what;
        Changes pending;
        ck::SendChangesOptions options;
    };
    // In the second case changes exist, but the scope names only another zone.
    const Case cases[] = {
        {"nothing pending", {}, {}},
        {"nothing in scope",
         {save(kList1), deletion(kList2)},
         {.scope = ck::SendChangesOptions::Scope::forZoneIDs({ck::RecordZoneID("elsewhere")})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        syncEngine.add(c.pending);
        EXPECT_FALSE(nextRecordZoneChangeBatch(*engine, c.options, syncEngine).has_value());
        EXPECT_FALSE(syncEngine.handedOver.has_value());
        EXPECT_EQ(statements.load(), 0);
        // Nothing in scope is withdrawn either: the pending set is left exactly as given.
        EXPECT_EQ(syncEngine.pending(), c.pending);
    }
    EXPECT_EQ(issues.messages(), std::vector<std::string>{});
}

}  // namespace

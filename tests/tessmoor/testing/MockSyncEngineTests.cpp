/*
 * Tests the pair of in-memory sync engines over the mock cloud database, driving them through the
 * RecordingParent that stores every event it is handed. Fetch tests check which records and
 * deletions each engine delivers, that the records are copies, and that per-zone fetch marks keep
 * a repeated fetch silent. Send tests check batch sizes, what stays pending after success, failure
 * or a mid-send edit, and which issues are reported and where. The helpers pull IDs out of events,
 * and onlyEvent turns any event count other than one into a test failure instead of a crash.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "tests/tessmoor/testing/MockSyncEngineFixture.h"

namespace mockcloud {
namespace {

using Change = ck::PendingRecordZoneChange;
using ZoneChange = ck::PendingDatabaseChange;
using Fetched = ck::SyncEngineEvent::FetchedRecordZoneChanges;
using Sent = ck::SyncEngineEvent::SentRecordZoneChanges;

// Default options cover every zone; the tests below rely on this to fetch both kZoneA and kZoneB.
const ck::FetchChangesOptions kFetchAll{};

std::vector<ck::RecordID> idsOf(const std::vector<std::shared_ptr<ck::Record>>& records) {
    std::vector<ck::RecordID> ids;
    for (const auto& record : records) ids.push_back(record->recordID());
    return ids;
}

std::vector<ck::RecordID> deletedIDsOf(const Fetched& fetched) {
    std::vector<ck::RecordID> ids;
    for (const auto& deletion : fetched.deletions) ids.push_back(deletion.recordID);
    return ids;
}

// Names run r0, r1, and so on, so the IDs are distinct within the zone; a count of 3 gives r0, r1,
// r2.
std::vector<ck::RecordID> numberedIDs(const ck::RecordZoneID& zoneID, int count) {
    std::vector<ck::RecordID> ids;
    for (int i = 0; i < count; ++i) ids.push_back(idIn(zoneID, "r" + std::to_string(i)));
    return ids;
}

// The payload of the single event delivered, of the expected case.
template <class Case>
const Case& onlyEvent(const RecordingParent& parent) {
    // This empty payload is returned when the check fails, so the caller can keep reading fields
    // without dereferencing null; being static, it stays valid after the function returns.
    static const Case none{};
    if (parent.events.size() != 1) {
        ADD_FAILURE() << parent.events.size() << " events delivered";
        return none;
    }
    // get returns null when the event holds another case; the failure then names the case that was
    // actually delivered.
    const auto* payload = parent.events.front().event.get<Case>();
    if (!payload) ADD_FAILURE() << "delivered " << parent.events.front().event.description();
    return payload ? *payload : none;
}

TEST_F(MockSyncEngineTest, AFirstFetchHandsOutEveryRecordOnceAsCopies) {
    const auto a = saved(*privateDatabase, newRecord(idIn(kZoneA, "a")));
    const auto b = saved(*privateDatabase, newRecord(idIn(kZoneB, "b")));

    privateEngine->fetchChanges(kFetchAll);
    const auto& fetched = onlyEvent<Fetched>(*parent);
    // Both zones arrive in one event, in zone A then zone B order.
    EXPECT_EQ(idsOf(fetched.modifications), (std::vector{a->recordID(), b->recordID()}));
    for (const auto& record : fetched.modifications) {
        // These compare pointers: each delivered record is a different object from the one the
        // database stores.
        EXPECT_NE(record, a);
        EXPECT_NE(record, b);
    }
    // A copy changed by its receiver leaves the stored record alone.
    fetched.modifications.front()->setRecordChangeTag("changed");
    // storedTag gives the stored tag as a number; the first save stored 1, and the receiver's edit
    // to its copy did not change it.
    EXPECT_EQ(storedTag(*privateDatabase, a->recordID()), 1);
    // After the fetch, each zone's mark equals the stored tag of its single record, and this is
    // what keeps the next fetch empty.
    EXPECT_EQ(privateEngine->mockState()->fetchMark(kZoneA),
              *storedTag(*privateDatabase, a->recordID()));
    EXPECT_EQ(privateEngine->mockState()->fetchMark(kZoneB),
              *storedTag(*privateDatabase, b->recordID()));

    parent->events.clear();
    // With nothing changed since the marks, a second fetch delivers no event at all, not an empty
    // one.
    privateEngine->fetchChanges(kFetchAll);
    EXPECT_TRUE(parent->events.empty());
}

TEST_F(MockSyncEngineTest, ASentRecordComesBackWithItsTag) {
    privateEngine->fetchChanges(kFetchAll);
    queueSave(*privateEngine, idIn(kZoneA, "sent"));
    privateEngine->sendChanges({});
    ASSERT_TRUE(onlyEvent<Sent>(*parent).failedRecordSaves.empty());

    parent->events.clear();
    privateEngine->fetchChanges(kFetchAll);
    const auto& fetched = onlyEvent<Fetched>(*parent);
    ASSERT_EQ(fetched.modifications.size(), 1u);
    // The tag is stored as a number and shows up on the fetched record as its decimal string.
    EXPECT_EQ(fetched.modifications[0]->recordChangeTag(),
              std::to_string(*storedTag(*privateDatabase, idIn(kZoneA, "sent"))));
}

TEST_F(MockSyncEngineTest, ADeletionReachesEachEngineOnceAndOnlyThroughItsZone) {
    const auto gone = saved(*privateDatabase, newRecord(idIn(kZoneA, "gone")));
    const auto other = saved(*privateDatabase, newRecord(idIn(kZoneB, "other")));
    // A second engine over the same database keeps its own state and marks, so each engine must
    // see the deletion once by itself.
    auto second = std::make_shared<MockSyncEngine>(privateDatabase, parent,
                                                   std::make_shared<MockSyncEngineState>());
    // Both engines fetch before the deletion, so the deletion is the only change either of them
    // has not seen.
    for (auto* engine : {privateEngine.get(), second.get()}) engine->fetchChanges(kFetchAll);
    modify(*privateDatabase, {}, {gone->recordID()});
    parent->events.clear();

    // A fetch of zone B alone (as a share acceptance makes) neither reports nor hides A's.
    privateEngine->fetchChanges({ck::FetchChangesOptions::Scope::forZoneIDs({kZoneB})});
    EXPECT_TRUE(parent->events.empty());
    for (auto* engine : {privateEngine.get(), second.get()}) {
        parent->events.clear();
        engine->fetchChanges(kFetchAll);
        EXPECT_EQ(deletedIDsOf(onlyEvent<Fetched>(*parent)), std::vector{gone->recordID()});
        // The deletion also carries the record type of what was deleted, not just its ID.
        EXPECT_EQ(onlyEvent<Fetched>(*parent).deletions.front().recordType, "items");
        parent->events.clear();
        engine->fetchChanges(kFetchAll);
        EXPECT_TRUE(parent->events.empty());
    }
    // The deletion touched zone A only.
    EXPECT_EQ(storedIDs(*privateDatabase, kZoneB), std::vector{other->recordID()});
}

TEST_F(MockSyncEngineTest, AZoneScopedFetchLeavesOtherZonesForLater) {
    const auto a = saved(*privateDatabase, newRecord(idIn(kZoneA, "a")));
    const auto b = saved(*privateDatabase, newRecord(idIn(kZoneB, "b")));
    // Only zone B is fetched; A's mark stays 0, so the following full fetch hands over a alone,
    // and b is not repeated.
    privateEngine->fetchChanges({ck::FetchChangesOptions::Scope::forZoneIDs({kZoneB})});
    EXPECT_EQ(idsOf(onlyEvent<Fetched>(*parent).modifications), std::vector{b->recordID()});
    EXPECT_EQ(privateEngine->mockState()->fetchMark(kZoneA), 0);

    parent->events.clear();
    privateEngine->fetchChanges(kFetchAll);
    EXPECT_EQ(idsOf(onlyEvent<Fetched>(*parent).modifications), std::vector{a->recordID()});
}

TEST_F(MockSyncEngineTest, ZonesOutsideTheFetchGiveNoEvent) {
    saved(*privateDatabase, newRecord(idIn(kZoneA, "a")));
    saved(*privateDatabase, newRecord(idIn(kZoneB, "b")));
    // A zone ID that was never stored in the database.
    const ck::RecordZoneID unknown("unknown");
    struct Case {
        const char* name;
        ck::FetchChangesOptions::Scope scope;
    };
    const std::vector<Case> cases{
        {"a zone the database does not store",
         ck::FetchChangesOptions::Scope::forZoneIDs({unknown})},
        {"every stored zone excluded",
         ck::FetchChangesOptions::Scope::allExcluding({kZoneA, kZoneB})},
        {"no zone", ck::FetchChangesOptions::Scope::forZoneIDs({})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        privateEngine->fetchChanges({c.scope});
        EXPECT_TRUE(parent->events.empty());
        // No mark is written when nothing was fetched, not even for the stored zones that were
        // excluded.
        EXPECT_TRUE(privateEngine->mockState()->fetchMarks().empty());
    }
}

TEST_F(MockSyncEngineTest, ANewPairGetsEveryRecordAgain) {
    saved(*privateDatabase, newRecord(idIn(kZoneA, "a")));
    saved(*privateDatabase, newRecord(idIn(kZoneB, "b")));
    privateEngine->fetchChanges(kFetchAll);
    // makePair gives both engines fresh states, so the marks from the first fetch are gone and
    // both records are delivered again.
    makePair();
    parent->events.clear();
    privateEngine->fetchChanges(kFetchAll);
    EXPECT_EQ(onlyEvent<Fetched>(*parent).modifications.size(), 2u);
}

// The pending set keeps the order changes were first added through removals anywhere in it:
// a change added again while pending keeps its place, one added after it left goes last, and
// removing what is not pending does nothing.
TEST(MockSyncEngineStateTest, PendingChangesKeepTheirFirstOrderThroughRemovals) {
    const auto save = [](const char* name) { return Change::saveRecord(idIn(kZoneA, name)); };
    const auto deletion = [](const char* name) { return Change::deleteRecord(idIn(kZoneA, name)); };
    MockSyncEngineState state;
    state.add(std::vector{save("a"), deletion("b"), save("c"), save("d"), save("e")});
    // The save of b does not match the pending deletion of b, so it matches nothing, like absent;
    // the set is now a, delete b, d, e.
    state.remove(std::vector{save("c"), save("absent"), save("b")});
    // a is still pending and keeps its first place; c had left, so it goes last: a, delete b, d,
    // e, c.
    state.add(std::vector{save("a"), save("c")});
    state.remove(std::vector{save("e")});
    // f goes last, and delete b is already pending so it stays where it is, giving the expected
    // order.
    state.add(std::vector{save("f"), deletion("b")});

    const std::vector expected{save("a"), deletion("b"), save("d"), save("c"), save("f")};
    EXPECT_EQ(state.pendingRecordZoneChanges(), expected);
    EXPECT_EQ(state.pendingRecordZoneChangeCount(), expected.size());

    // Clearing forgets earlier places: d comes back as the only entry.
    state.removePendingChanges();
    EXPECT_TRUE(state.pendingRecordZoneChanges().empty());
    EXPECT_EQ(state.pendingRecordZoneChangeCount(), 0u);
    state.add(std::vector{save("d")});
    EXPECT_EQ(state.pendingRecordZoneChanges(), std::vector{save("d")});
}

TEST_F(MockSyncEngineTest, ASaveWithoutARecordStaysPendingAndTheRestIsSent) {
    const auto sent = idIn(kZoneA, "sent");
    const auto unanswered = idIn(kZoneA, "unanswered");
    const auto deleted = saved(*privateDatabase, newRecord(idIn(kZoneA, "deleted")));
    queueSave(*privateEngine, sent);
    // unanswered has no row in parent->rows, so the provider returns null for it.
    privateEngine->mockState()->add(
        std::vector{Change::saveRecord(unanswered), Change::deleteRecord(deleted->recordID())});

    privateEngine->sendChanges({});
    const auto& result = onlyEvent<Sent>(*parent);
    EXPECT_EQ(idsOf(result.savedRecords), std::vector{sent});
    EXPECT_EQ(result.deletedRecordIDs, std::vector{deleted->recordID()});
    // The unanswered save is neither sent nor reported as failed; it simply stays pending, while
    // the answered save and the deletion leave.
    EXPECT_EQ(privateEngine->mockState()->pendingRecordZoneChanges(),
              std::vector{Change::saveRecord(unanswered)});
    // The deletion removed the earlier record, leaving only the sent one in zone A.
    EXPECT_EQ(storedIDs(*privateDatabase, kZoneA), std::vector{sent});
}

TEST_F(MockSyncEngineTest, AnEmptyBatchStillDeliversItsEmptyResult) {
    // A change is pending, so the parent does build a batch, but it holds no record; one Sent
    // event with four empty lists is still delivered.
    privateEngine->mockState()->add(std::vector{Change::saveRecord(idIn(kZoneA, "unanswered"))});
    privateEngine->sendChanges({});
    const auto& result = onlyEvent<Sent>(*parent);
    EXPECT_TRUE(result.savedRecords.empty());
    EXPECT_TRUE(result.failedRecordSaves.empty());
    EXPECT_TRUE(result.deletedRecordIDs.empty());
    EXPECT_TRUE(result.failedRecordDeletes.empty());
}

TEST_F(MockSyncEngineTest, SendingNothingDoesNothing) {
    // With nothing pending the parent returns no batch, and no event or issue follows.
    privateEngine->sendChanges({});
    EXPECT_TRUE(parent->events.empty());
    EXPECT_TRUE(issues.messages().empty());
}

TEST_F(MockSyncEngineTest, ManyPendingSavesGoInFullBatchesUntilAllAreStored) {
    // A batch holds at most 199 saves, so 250 pending saves go out as 199 and then 51, each in its
    // own Sent event.
    for (const auto& id : numberedIDs(kZoneA, 250)) queueSave(*privateEngine, id);
    privateEngine->sendChanges({});

    std::vector<std::size_t> batchSizes;
    for (const auto& delivered : parent->events) {
        const auto* sent = delivered.event.get<Sent>();
        ASSERT_TRUE(sent);
        EXPECT_TRUE(sent->failedRecordSaves.empty());
        batchSizes.push_back(sent->savedRecords.size());
    }
    EXPECT_EQ(batchSizes, (std::vector<std::size_t>{199, 51}));
    EXPECT_EQ(storedIDs(*privateDatabase, kZoneA).size(), 250u);
    EXPECT_TRUE(privateEngine->mockState()->pendingRecordZoneChanges().empty());
}

TEST_F(MockSyncEngineTest, FullBatchesStopWhenTheOwnerPutsEverythingBack) {
    // 199 saves fill exactly one batch.
    const auto ids = numberedIDs(kZoneA, 199);
    // Every save fails (each record exists and is sent without its tag), and the owner
    // queues each one again, as a retry would: another round would only fail again.
    for (const auto& id : ids) {
        saved(*privateDatabase, newRecord(id));
        queueSave(*privateEngine, id);
    }
    // afterEvent runs inside handleEvent, so the failed saves are pending again before the engine
    // could take another batch.
    parent->afterEvent = [](const ck::SyncEngineEvent& event, MockSyncEngine& engine) {
        for (const auto& failed : event.get<Sent>()->failedRecordSaves) {
            engine.mockState()->add(std::vector{Change::saveRecord(failed.record->recordID())});
        }
    };
    privateEngine->sendChanges({});
    // A single event with all 199 failures shows the engine stopped after this full batch even
    // though the same saves were pending again.
    EXPECT_EQ(onlyEvent<Sent>(*parent).failedRecordSaves.size(), 199u);
    EXPECT_EQ(privateEngine->mockState()->pendingRecordZoneChanges().size(), 199u);
}

TEST_F(MockSyncEngineTest, AFailedRequestPutsTheSavesBackAndDeliversNothing) {
    const auto deleted = saved(*privateDatabase, newRecord(idIn(kZoneA, "deleted")));
    queueSave(*privateEngine, idIn(kZoneA, "a"));
    queueSave(*privateEngine, idIn(kZoneA, "b"));
    privateEngine->mockState()->add(std::vector{Change::deleteRecord(deleted->recordID())});
    // The pending list is saved so that membership can be compared afterwards; the order after the
    // saves are put back is not checked.
    const auto before = privateEngine->mockState()->pendingRecordZoneChanges();
    // The owner still believes the account is there; the database knows better.
    container->setAccountStatus(ck::AccountStatus::noAccount);

    // thrownCode runs the call and gives the error code it threw; the database's refusal comes out
    // of sendChanges as notAuthenticated.
    EXPECT_EQ(thrownCode([&] { privateEngine->sendChanges({}); }),
              ck::CKErrorCode::notAuthenticated);
    EXPECT_TRUE(parent->events.empty());
    auto after = privateEngine->mockState()->pendingRecordZoneChanges();
    EXPECT_EQ(after.size(), before.size());
    // The sizes match and every change pending before is pending again, so nothing was lost or
    // doubled.
    for (const auto& change : before)
        EXPECT_NE(std::find(after.begin(), after.end(), change), after.end());
}

TEST_F(MockSyncEngineTest, ASaveQueuedAgainDuringTheSendStaysPending) {
    const auto edited = idIn(kZoneA, "edited");
    queueSave(*privateEngine, edited);
    // duringSend runs after the batch is built, while the send is under way, and queues the same
    // save again as an edit would.
    parent->duringSend = [&](MockSyncEngine& engine) {
        engine.mockState()->add(std::vector{Change::saveRecord(edited)});
    };
    const auto callback =
        sendPendingRecordZoneChanges(*parent, {}, ck::DatabaseScope::privateDatabase);
    callback.receive();
    EXPECT_EQ(idsOf(onlyEvent<Sent>(*parent).savedRecords), std::vector{edited});
    // The save went out, yet the change queued again during the send stays pending so that the
    // later edit is sent too.
    EXPECT_EQ(privateEngine->mockState()->pendingRecordZoneChanges(),
              std::vector{Change::saveRecord(edited)});
}

TEST_F(MockSyncEngineTest, BeforeReceiveTheDatabaseHasChangedAndTheParentSawNothing) {
    const auto id = idIn(kZoneA, "a");
    queueSave(*privateEngine, id);
    const auto callback =
        sendPendingRecordZoneChanges(*parent, {}, ck::DatabaseScope::privateDatabase);
    // Before receive, the record is already stored and has left the pending set, but the parent
    // has seen no event.
    EXPECT_EQ(storedIDs(*privateDatabase, kZoneA), std::vector{id});
    EXPECT_TRUE(privateEngine->mockState()->pendingRecordZoneChanges().empty());
    EXPECT_TRUE(parent->events.empty());
    callback.receive();
    EXPECT_EQ(idsOf(onlyEvent<Sent>(*parent).savedRecords), std::vector{id});
}

TEST_F(MockSyncEngineTest, AtomicByZoneOnlyWhenForced) {
    // One good save and one that fails (the record exists and the save has no tag).
    saved(*privateDatabase, newRecord(idIn(kZoneA, "taken")));
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force);
        parent->events.clear();
        // Each round uses its own name, so the record stored in round 0 does not make the forced
        // round's good save fail.
        queueSave(*privateEngine, idIn(kZoneA, force ? "forced" : "free"));
        queueSave(*privateEngine, idIn(kZoneA, "taken"));
        // When forced, one failure in the zone fails the whole zone, so both saves fail; without
        // it the good save is stored.
        processPendingRecordZoneChanges(*parent, {}, ck::DatabaseScope::privateDatabase, force);
        const auto& result = onlyEvent<Sent>(*parent);
        EXPECT_EQ(result.savedRecords.size(), force ? 0u : 1u);
        EXPECT_EQ(result.failedRecordSaves.size(), force ? 2u : 1u);
        // Failed saves left the pending set; the owner's handling decides on a retry.
        EXPECT_TRUE(privateEngine->mockState()->pendingRecordZoneChanges().empty());
    }
}

TEST_F(MockSyncEngineTest, AFailedSaveIsReportedWithTheRecordAsSent) {
    const auto taken = idIn(kZoneA, "taken");
    saved(*privateDatabase, newRecord(taken));
    queueSave(*privateEngine, taken);
    privateEngine->sendChanges({});
    const auto& result = onlyEvent<Sent>(*parent);
    ASSERT_EQ(result.failedRecordSaves.size(), 1u);
    EXPECT_EQ(result.failedRecordSaves[0].record->recordID(), taken);
    // A tagless save over an existing record fails with serverRejectedRequest, and the failure
    // carries the record as it was sent, still without a tag.
    EXPECT_FALSE(result.failedRecordSaves[0].record->recordChangeTag());
    EXPECT_EQ(result.failedRecordSaves[0].error.code(), ck::CKErrorCode::serverRejectedRequest);
}

TEST_F(MockSyncEngineTest, ZoneChangesLeaveOnlyWhenTheySucceed) {
    const ck::RecordZone created(ck::RecordZoneID("created"));
    const ck::RecordZoneID missing("missing");
    // Three zone changes: a save that succeeds, a delete of a zone that does not exist, and a
    // delete of kZoneB that succeeds.
    privateEngine->mockState()->add(std::vector{ZoneChange::saveZone(created),
                                                ZoneChange::deleteZone(missing),
                                                ZoneChange::deleteZone(kZoneB)});
    // Two rounds: the failed delete stays pending and fails the same way again, while the
    // successful changes are reported only in round 0.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        parent->events.clear();
        privateEngine->sendChanges({});
        const auto& sent = onlyEvent<ck::SyncEngineEvent::SentDatabaseChanges>(*parent);
        ASSERT_EQ(sent.failedZoneDeletes.size(), 1u);
        EXPECT_EQ(sent.failedZoneDeletes.find(missing)->code(), ck::CKErrorCode::zoneNotFound);
        EXPECT_EQ(privateEngine->mockState()->pendingDatabaseChanges(),
                  std::vector{ZoneChange::deleteZone(missing)});
        if (round == 0) {
            EXPECT_EQ(sent.savedZones.size(), 1u);
            EXPECT_EQ(sent.deletedZoneIDs, std::vector{kZoneB});
        }
    }
    // withState gives read access to the database's state; the created zone must be in its
    // storage.
    EXPECT_TRUE(privateDatabase->withState([&](const MockCloudDatabase::State& state) {
        return state.storage.find(created.zoneID()) != nullptr;
    }));
}

TEST_F(MockSyncEngineTest, NothingToSendOrNoAccountIsReportedAtTheCallersPlace) {
    struct Case {
        const char* name;
        bool recordChange;
        bool zoneChange;
        ck::AccountStatus status;
        std::vector<std::string> messages;
    };
    const std::string notLoggedIn = "User must be logged in to process pending changes.";
    const std::vector<Case> cases{
        {"no zone change",
         false,
         false,
         ck::AccountStatus::available,
         {"Processing empty set of database changes."}},
        {"no record change",
         false,
         false,
         ck::AccountStatus::available,
         {"Processing empty set of record zone changes."}},
        {"no account, both kinds pending",
         true,
         true,
         ck::AccountStatus::noAccount,
         {notLoggedIn, notLoggedIn}},
    };
    // The case index chooses the entry point: 0 processes database changes, 1 sends record
    // changes, and 2 calls sendChanges with the caller's location.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        foundation::IssueCollector collected;
        foundation::withDependencies(
            [&](foundation::DependencyValues& v) {
                v.set<foundation::IssueSinkKey>(collected.sink());
            },
            [&] {
                auto state = privateEngine->mockState();
                // Each case starts from empty pending sets, so earlier cases leave nothing behind.
                state->removePendingChanges();
                if (c.recordChange) queueSave(*privateEngine, idIn(kZoneA, "a"));
                if (c.zoneChange)
                    state->add(std::vector{ZoneChange::saveZone(ck::RecordZone(kZoneA))});
                parent->status = c.status;
                if (i == 0) {
                    processPendingDatabaseChanges(*parent, ck::DatabaseScope::privateDatabase);
                } else if (i == 1) {
                    sendPendingRecordZoneChanges(*parent, {}, ck::DatabaseScope::privateDatabase)
                        .receive();
                } else {
                    // With no account, this reports once for each kind of pending change, giving
                    // two messages, and sends nothing.
                    privateEngine->sendChanges({}, std::source_location::current());
                }
                EXPECT_EQ(collected.messages(), c.messages);
                for (const auto& issue : collected.issues()) {
                    // Every issue must point into this file, the caller's place, and not into the
                    // engine.
                    EXPECT_STREQ(issue.location.file_name(), __FILE__);
                }
            });
        EXPECT_TRUE(parent->events.empty());
        // Record changes that were not sent stay pending.
        EXPECT_EQ(privateEngine->mockState()->pendingRecordZoneChanges().size(),
                  c.recordChange ? 1u : 0u);
    }
}

TEST_F(MockSyncEngineTest, WithTheOwnerStoppedSendsDoNothing) {
    queueSave(*privateEngine, idIn(kZoneA, "a"));
    // With the parent's link dropped, syncEngine returns null for the private scope, as if the
    // owner had stopped.
    parent->privateEngine.reset();
    privateEngine->sendChanges({});
    processPendingDatabaseChanges(*parent, ck::DatabaseScope::privateDatabase);
    sendPendingRecordZoneChanges(*parent, {}, ck::DatabaseScope::privateDatabase).receive();
    EXPECT_TRUE(parent->events.empty());
    EXPECT_TRUE(issues.messages().empty());
    // None of the three calls touched the pending save.
    EXPECT_EQ(privateEngine->mockState()->pendingRecordZoneChanges().size(), 1u);
}

TEST_F(MockSyncEngineTest, PendingSetsKeepFirstPlacesAndIgnoreWhatIsNotPending) {
    auto& state = *privateEngine->mockState();
    const auto a = Change::saveRecord(idIn(kZoneA, "a"));
    const auto b = Change::deleteRecord(idIn(kZoneA, "b"));
    const auto c = Change::saveRecord(idIn(kZoneA, "c"));
    state.add(std::vector{a, b, c});
    state.add(std::vector{a});
    EXPECT_EQ(state.pendingRecordZoneChanges(), (std::vector{a, b, c}));
    // Removing the deletion of b takes it out; the save of b was never pending and is ignored.
    state.remove(std::vector{b, Change::saveRecord(idIn(kZoneA, "b"))});
    EXPECT_EQ(state.pendingRecordZoneChanges(), (std::vector{a, c}));
    state.add(std::vector{ZoneChange::saveZone(ck::RecordZone(kZoneA))});
    // removePendingChanges clears both lists, record changes and database changes alike.
    state.removePendingChanges();
    EXPECT_TRUE(state.pendingRecordZoneChanges().empty());
    EXPECT_TRUE(state.pendingDatabaseChanges().empty());
}

TEST_F(MockSyncEngineTest, AcceptingAShareTwiceKeepsItOnce) {
    const ShareMetadata metadata{.containerIdentifier = "iCloud.test"};
    privateEngine->acceptShare(metadata);
    privateEngine->acceptShare(metadata);
    // Accepting the same metadata again does not add a second entry.
    EXPECT_EQ(privateEngine->acceptedShareMetadata(), std::vector{metadata});
}

TEST_F(MockSyncEngineTest, DeathOnScopesNoEngineWorksOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        // A raw number cast into the scope enum: 1 gets the public-database message, and 99 falls
        // outside the known scopes.
        std::int64_t scope;
        MockEngineLookup lookup;
        const char* message;
    };
    const std::vector<Case> cases{
        {1, MockEngineLookup::syncEngines, "Public database not supported in sync engines."},
        {99, MockEngineLookup::syncEngines,
         "Unknown database scope not supported in sync engines."},
        {1, MockEngineLookup::tests, "Public database not supported in tests."},
        {99, MockEngineLookup::tests, "Unknown database scope not supported in tests."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // The lookup chooses which family of messages is expected, sync engines or tests.
        EXPECT_DEATH(mockSyncEngine(*parent, static_cast<ck::DatabaseScope>(c.scope), c.lookup),
                     std::string("Fatal error: ") + c.message);
    }
    // processPendingDatabaseChanges on the public scope stops with the sync-engines message.
    EXPECT_DEATH(processPendingDatabaseChanges(*parent, ck::DatabaseScope::publicDatabase),
                 "Fatal error: Public database not supported in sync engines.");
}

}  // namespace
}  // namespace mockcloud

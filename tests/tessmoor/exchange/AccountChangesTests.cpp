/*
 * Tests how a running engine handles state-update and account-change events delivered by its two
 * mock scope engines. State updates are saved per scope in the metadatabase, even after a stop. A
 * sign-in from the private engine queues a default-zone save and re-queues the records the server
 * never returned, all before the delegate hears of it. Sign-out or switch erases the data and
 * restarts the engine when there is no custom delegate, and otherwise leaves the data to the
 * delegate. Events from the shared engine or a stopped engine change nothing, and refused writes
 * must surface as reported issues.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cloudkit/AccountChangeType.h"
#include "platform/cloudkit/DatabaseScope.h"
#include "platform/cloudkit/PendingDatabaseChange.h"
#include "platform/cloudkit/SyncEngineEvent.h"
#include "tessmoor/engine/SyncEngineDelegate.h"
#include "tessmoor/exchange/Dispatcher.h"
#include "tessmoor/testing/SyncEngineParent.h"
#include "tests/tessmoor/exchange/ExchangeFixture.h"

namespace exchangetest {
namespace {

using Event = ck::SyncEngineEvent;
using ck::AccountChangeType;

// These are two account identities for the change events, differing only by record name.
const ck::RecordID kUser("user", ck::RecordZoneID("_defaultZone", ck::kCurrentUserDefaultName));
const ck::RecordID kOtherUser("other",
                              ck::RecordZoneID("_defaultZone", ck::kCurrentUserDefaultName));

// Wraps an account change as an engine event.
Event accountChange(AccountChangeType change) {
    return Event(Event::AccountChange{std::move(change)});
}

// Parses JSON text into a state serialization; the tests compare the saved text verbatim.
Event stateUpdate(std::string_view json) {
    return Event(Event::StateUpdate{ck::SyncEngineStateSerialization::fromJSONText(json)});
}

// What the delegate was told, with the private engine's pending record changes as they stood
// at each call.
class RecordingDelegate final : public tessmoor::SyncEngineDelegate {
public:
    struct Call {
        AccountChangeType::Kind kind;
        // This snapshot is taken at the moment the delegate is called, so a test can tell that the
        // re-queue happened before the delegate ran.
        Changes pendingAtCall;
    };

    void accountChanged(SyncEngine& engine, const AccountChangeType& change,
                        std::stop_token) override {
        // The private-scope engine is looked up through the engine; if it is not a mock, the
        // snapshot is empty.
        const auto mock = tessmoor::mockSyncEngine(engine, ck::DatabaseScope::privateDatabase);
        calls.push_back(
            {change.kind(), mock ? mock->mockState()->pendingRecordZoneChanges() : Changes{}});
    }

    std::vector<Call> calls;
};

// A running engine over the four tables, its pair the in-memory one; events are handed to the
// exchange as the in-memory engines hand theirs to their owner.
class AccountChanges : public ExchangeTest {
protected:
    // A null delegate means the engine runs without one, which the erase tests rely on. The
    // fixture's makeEngine builds the engine with the given delegate before it is started.
    void run(std::shared_ptr<tessmoor::SyncEngineDelegate> delegate = nullptr) {
        makeEngine({}, std::move(delegate));
        engine->startAndWait();
        // The start queues what it queues; the tests look at what the events add.
        for (const auto scope :
             {ck::DatabaseScope::privateDatabase, ck::DatabaseScope::sharedDatabase}) {
            mock(scope)->mockState()->removePendingChanges();
        }
    }

    // Returns the mock engine currently paired for a scope; after an erase this can be a different
    // object.
    std::shared_ptr<tessmoor::MockSyncEngine> mock(
        ck::DatabaseScope scope = ck::DatabaseScope::privateDatabase) {
        return tessmoor::mockSyncEngine(*engine, scope);
    }

    // Hands `event` over as `from` does, keeping no hold of `from` meanwhile.
    void deliver(const Event& event, tessmoor::MockSyncEngine& from) {
        // Going through the delivering engine's parent is how a real engine reaches the running
        // engine.
        const auto parent = from.parentSyncEngine();
        parent->handleEvent(event, from);
    }

    // Reads the saved serialization text for a scope from the metadatabase, or "none" when the
    // scope has no row. The scope is stored as its integer value.
    std::string savedState(ck::DatabaseScope scope) {
        return engine->metadatabase()->read([&](db::Database& db) {
            const auto row = db.fetchOne(
                R"(SELECT "data" FROM "tessmoor_icloud_stateSerialization" WHERE "scope" = ?)",
                {static_cast<std::int64_t>(scope)});
            return row ? std::get<std::string>(row->storage()) : std::string("none");
        });
    }

    // Three rows of the default zone: one the server returned, two it never did.
    void seedDefaultZone() {
        // Only L1 carries a server record, so it is the row the server returned. L2 has none, and
        // I1 has none and names L2 as its parent list.
        auto returned = std::make_shared<ck::Record>("lists", recordIDOf("L1", "lists"));
        seedMetadata({
            SyncMetadata::make("L1", "lists", defaultZoneID().zoneName(),
                               defaultZoneID().ownerName(), std::nullopt, std::nullopt, returned,
                               returned, nullptr, 1),
            SyncMetadata::make("L2", "lists", defaultZoneID().zoneName(),
                               defaultZoneID().ownerName(), std::nullopt, std::nullopt, nullptr,
                               nullptr, nullptr, 1),
            SyncMetadata::make("I1", "items", defaultZoneID().zoneName(),
                               defaultZoneID().ownerName(), "L2", "lists", nullptr, nullptr,
                               nullptr, 1),
        });
    }
};

TEST_F(AccountChanges, StateUpdatesAreSavedPerScopeAlsoFromAStoppedEngine) {
    run();
    const auto privateEngine = mock();
    const auto sharedEngine = mock(ck::DatabaseScope::sharedDatabase);
    // The second private update replaces the first, while the shared scope keeps its own row.
    deliver(stateUpdate(R"({"n":1})"), *privateEngine);
    deliver(stateUpdate(R"({"n":2})"), *privateEngine);
    deliver(stateUpdate(R"({"n":3})"), *sharedEngine);
    EXPECT_EQ(savedState(ck::DatabaseScope::privateDatabase), R"({"n":2})");
    EXPECT_EQ(savedState(ck::DatabaseScope::sharedDatabase), R"({"n":3})");

    engine->stop();
    // After the stop the event goes straight to handleEvent, and the state is still saved without
    // any issue.
    tessmoor::handleEvent(*engine, stateUpdate(R"({"n":4})"), *privateEngine);
    EXPECT_EQ(savedState(ck::DatabaseScope::privateDatabase), R"({"n":4})");
    EXPECT_EQ(issueMessages(), std::vector<std::string>{});
}

TEST_F(AccountChanges, AFailingStateWriteIsReportedAndKeepsTheSavedRow) {
    run();
    const auto privateEngine = mock();
    deliver(stateUpdate(R"({"n":1})"), *privateEngine);
    {
        // While the refusal is alive, inserts and updates on the state table are refused, so the
        // second update cannot be written.
        const auto refusal = refuseOnWriter([](int action, std::string_view table, auto, bool) {
            return (action == SQLITE_INSERT || action == SQLITE_UPDATE) &&
                   table == "tessmoor_icloud_stateSerialization";
        });
        deliver(stateUpdate(R"({"n":2})"), *privateEngine);
    }
    // The row from the first update stays, and a single failure issue is reported.
    EXPECT_EQ(savedState(ck::DatabaseScope::privateDatabase), R"({"n":1})");
    EXPECT_EQ(issueMessages(), std::vector<std::string>{"Tessmoor CloudKit Failure"});
}

TEST_F(AccountChanges,
       SignInQueuesTheDefaultZoneAndWhatTheServerNeverReturnedThenTellsTheDelegate) {
    const auto delegate = std::make_shared<RecordingDelegate>();
    run(delegate);
    seedDefaultZone();
    const auto privateEngine = mock();

    deliver(accountChange(AccountChangeType::signIn(kUser)), *privateEngine);

    // L1, which the server returned, is not re-queued. L2 and its item I1 are, in any order.
    const auto requeued = ::testing::UnorderedElementsAre(save(recordIDOf("L2", "lists")),
                                                          save(recordIDOf("I1", "items")));
    EXPECT_EQ(privateEngine->mockState()->pendingDatabaseChanges(),
              std::vector{ck::PendingDatabaseChange::saveZone(engine->defaultZone())});
    EXPECT_THAT(privateEngine->mockState()->pendingRecordZoneChanges(), requeued);
    ASSERT_EQ(delegate->calls.size(), 1u);
    EXPECT_EQ(delegate->calls[0].kind, AccountChangeType::Kind::signIn);
    // The delegate's snapshot already holds the re-queued saves, so they are queued before the
    // delegate is told.
    EXPECT_THAT(delegate->calls[0].pendingAtCall, requeued);
    // The sign-in queues nothing on the shared engine.
    EXPECT_TRUE(
        mock(ck::DatabaseScope::sharedDatabase)->mockState()->pendingRecordZoneChanges().empty());
    EXPECT_EQ(issueMessages(), std::vector<std::string>{});
}

TEST_F(AccountChanges, AFailedSignInWriteIsReportedWithTheErrorAloneAndTheDelegateStillHears) {
    const auto delegate = std::make_shared<RecordingDelegate>();
    run(delegate);
    seedDefaultZone();
    const auto privateEngine = mock();
    {
        // Only direct updates of metadata rows are refused, not writes made inside triggers, so
        // the sign-in's own metadata update fails.
        const auto refusal =
            refuseOnWriter([](int action, std::string_view table, auto, bool inTrigger) {
                return !inTrigger && action == SQLITE_UPDATE && table == "tessmoor_icloud_metadata";
            });
        deliver(accountChange(AccountChangeType::signIn(kUser)), *privateEngine);
    }

    // The zone save is still queued but no record saves are, and the delegate is still called.
    EXPECT_EQ(privateEngine->mockState()->pendingDatabaseChanges(),
              std::vector{ck::PendingDatabaseChange::saveZone(engine->defaultZone())});
    EXPECT_TRUE(privateEngine->mockState()->pendingRecordZoneChanges().empty());
    ASSERT_EQ(delegate->calls.size(), 1u);
    EXPECT_EQ(delegate->calls[0].kind, AccountChangeType::Kind::signIn);
    const auto reported = issues.issues();
    ASSERT_EQ(reported.size(), 1u);
    // The issue carries the error with an empty message.
    EXPECT_EQ(reported[0].message, "");
    EXPECT_NE(reported[0].error, nullptr);
}

TEST_F(AccountChanges, ChangesFromTheSharedEngineOrWhileStoppedDoNothing) {
    const auto delegate = std::make_shared<RecordingDelegate>();
    run(delegate);
    seedDefaultZone();
    // The added list makes a fourth metadata row after the three seeded ones. Its queued changes
    // are cleared next, so the checks below see only what the events add.
    addList("L9");
    const auto privateEngine = mock();
    const auto sharedEngine = mock(ck::DatabaseScope::sharedDatabase);
    privateEngine->mockState()->removePendingChanges();
    const AccountChangeType changes[] = {AccountChangeType::signIn(kUser),
                                         AccountChangeType::signOut(kUser),
                                         AccountChangeType::switchAccounts(kUser, kOtherUser)};

    for (const auto& change : changes) {
        SCOPED_TRACE(change.description());
        // Each kind of change is delivered from the shared engine first, then again from the
        // private engine after the stop.
        deliver(accountChange(change), *sharedEngine);
    }
    engine->stop();
    for (const auto& change : changes) {
        SCOPED_TRACE(change.description());
        tessmoor::handleEvent(*engine, accountChange(change), *privateEngine);
    }

    EXPECT_TRUE(delegate->calls.empty());
    for (const auto& engineOfPair : {privateEngine, sharedEngine}) {
        EXPECT_TRUE(engineOfPair->mockState()->pendingDatabaseChanges().empty());
        EXPECT_TRUE(engineOfPair->mockState()->pendingRecordZoneChanges().empty());
    }
    // Nothing was erased: one list and four metadata rows remain.
    EXPECT_EQ(count(R"(SELECT count(*) FROM "lists")"), 1);
    EXPECT_EQ(count(R"(SELECT count(*) FROM "tessmoor_icloud_metadata")"), 4);
    EXPECT_EQ(issueMessages(), std::vector<std::string>{});
}

TEST_F(AccountChanges, SignOutOrSwitchWithoutDelegateOrWithTheDefaultOneErasesAndRunsAgain) {
    struct Case {
        AccountChangeType change;
        std::shared_ptr<tessmoor::SyncEngineDelegate> delegate;
    };
    // Both erasing changes are tried with no delegate and with a plain SyncEngineDelegate, whose
    // default handling also erases.
    const Case cases[] = {
        {AccountChangeType::signOut(kUser), nullptr},
        {AccountChangeType::switchAccounts(kUser, kOtherUser), nullptr},
        {AccountChangeType::signOut(kUser), std::make_shared<tessmoor::SyncEngineDelegate>()},
        {AccountChangeType::switchAccounts(kUser, kOtherUser),
         std::make_shared<tessmoor::SyncEngineDelegate>()},
    };
    for (const auto& [change, delegate] : cases) {
        SCOPED_TRACE(change.description() + (delegate ? " with the default delegate" : ""));
        // Each case starts from a newly run engine.
        run(delegate);
        addList("L1");
        addItem("I1", "L1");

        // The erase drops the pair whose engine delivers the event; the handling must hold
        // that engine until it returns. Only the pair holds it here.
        std::weak_ptr<tessmoor::MockSyncEngine> delivering = mock();
        std::optional<bool> aliveWhenRunningAgain;
        // Records whether the delivering mock is still alive at the moment the engine starts
        // running again.
        const auto token = engine->observe(tessmoor::SyncEngineProperty::isRunning, [&] {
            if (engine->isRunning()) aliveWhenRunningAgain = !delivering.expired();
        });
        tessmoor::MockSyncEngine* from = delivering.lock().get();
        deliver(accountChange(change), *from);

        // The delivering mock was alive when the engine ran again and is gone afterwards, since
        // its pair was replaced. The tables and the metadata are now empty.
        EXPECT_EQ(aliveWhenRunningAgain, true);
        EXPECT_TRUE(delivering.expired());
        EXPECT_TRUE(engine->isRunning());
        EXPECT_EQ(count(R"(SELECT count(*) FROM "lists")"), 0);
        EXPECT_EQ(count(R"(SELECT count(*) FROM "items")"), 0);
        EXPECT_EQ(count(R"(SELECT count(*) FROM "tessmoor_icloud_metadata")"), 0);
        EXPECT_EQ(issueMessages(), std::vector<std::string>{});
    }
}

TEST_F(AccountChanges, AFailedEraseIsReportedAsACloudKitFailure) {
    run();
    addList("L1");
    {
        // The erase cannot take the capture down.
        const auto refusal = refuseOnWriter([](int action, auto, auto, bool) {
            return action == SQLITE_DROP_TEMP_TRIGGER || action == SQLITE_DROP_TRIGGER;
        });
        // A sign-out with no delegate starts the erase.
        deliver(accountChange(AccountChangeType::signOut(kUser)), *mock());
    }
    // The tables were emptied in their own write; the engine, left without a capture it can
    // trust, stays stopped.
    EXPECT_EQ(count(R"(SELECT count(*) FROM "lists")"), 0);
    // The engine stays stopped, and a single failure issue is reported.
    EXPECT_FALSE(engine->isRunning());
    EXPECT_EQ(issueMessages(), std::vector<std::string>{"Tessmoor CloudKit Failure"});
}

TEST_F(AccountChanges, SignOutOrSwitchWithADelegateLeavesTheDataToIt) {
    const auto delegate = std::make_shared<RecordingDelegate>();
    run(delegate);
    addList("L1");
    const auto privateEngine = mock();

    // With a custom delegate, both changes go only to that delegate.
    deliver(accountChange(AccountChangeType::signOut(kUser)), *privateEngine);
    deliver(accountChange(AccountChangeType::switchAccounts(kUser, kOtherUser)), *privateEngine);

    ASSERT_EQ(delegate->calls.size(), 2u);
    EXPECT_EQ(delegate->calls[0].kind, AccountChangeType::Kind::signOut);
    EXPECT_EQ(delegate->calls[1].kind, AccountChangeType::Kind::switchAccounts);
    // The pair is not replaced, and the list and its metadata row remain.
    EXPECT_EQ(mock(), privateEngine);
    EXPECT_EQ(count(R"(SELECT count(*) FROM "lists")"), 1);
    EXPECT_EQ(count(R"(SELECT count(*) FROM "tessmoor_icloud_metadata")"), 1);
}

}  // namespace
}  // namespace exchangetest

/*
 * Checks how events delivered to a running engine move its fetching and sending counts, what
 * observers of those counts see, and how engine state rows are kept per scope. The fixture makes
 * and starts an engine over a table-less database in the temporary directory. `deliver` passes an
 * event to `tessmoor::handleEvent` with the private or the shared engine as its source. `watch`
 * records the matching count each time an observer is called. Each test compares the counts, the
 * active flags and the recorded values after a sequence of deliveries.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/cloudkit/SyncEngineEvent.h"
#include "platform/db/DatabasePool.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/MainExecutor.h"
#include "platform/foundation/TaskHandle.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/exchange/Dispatcher.h"
#include "tessmoor/metadata/StateSerialization.h"
#include "tessmoor/testing/SyncEngineParent.h"

using tessmoor::SyncEngine;
using tessmoor::SyncEngineProperty;
using Event = ck::SyncEngineEvent;

namespace {

const ck::RecordZoneID kZoneA("a", ck::kCurrentUserDefaultName);
const ck::RecordZoneID kZoneB("b", ck::kCurrentUserDefaultName);

// The directory comes from the current dependency values, so the path follows whatever directory
// those dependencies name.
std::string temporaryFile(const std::string& name) {
    return (foundation::dependency<foundation::TemporaryDirectoryKey>() / name).string();
}

// A running engine without tables; events are handed over as if its private engine had
// raised them.
class Dispatcher : public ::testing::Test {
protected:
    // Waiting on the start task means no test begins until the engine has finished starting.
    std::shared_ptr<SyncEngine> engine = [] {
        auto made = SyncEngine::make(SyncEngine::Options{
            .database = std::make_shared<db::DatabasePool>(temporaryFile("user.sqlite")),
            .startImmediately = true});
        made->startTask()->wait();
        return made;
    }();

    // The flag chooses which engine of the pair is passed as the event's source; the same engine
    // receives the event either way.
    void deliver(const Event& event, bool fromPrivate = true) {
        const auto pair = engine->syncEngines();
        tessmoor::handleEvent(*engine, event,
                              fromPrivate ? *pair.privateEngine : *pair.sharedEngine);
    }

    // What an observer of `property` saw: the count it stands for, read at each call.
    std::shared_ptr<std::vector<std::int64_t>> watch(SyncEngineProperty property) {
        // Held through a shared pointer so the observer closure and the test both keep it. The
        // closure reads the count at call time: the sending count for `isSendActive`, the fetching
        // count for any other property.
        auto seen = std::make_shared<std::vector<std::int64_t>>();
        // The token is kept in `tokens`, so it lives as long as the fixture.
        tokens.push_back(engine->observe(property, [this, property, seen] {
            seen->push_back(property == SyncEngineProperty::isSendActive
                                ? engine->sendingChangesCount()
                                : engine->fetchingChangesCount());
        }));
        return seen;
    }

    std::vector<foundation::AnyCancellable> tokens;
};

// Each Will raises the fetching count by one and each Did lowers it, whatever the zone or the
// error. The steps trace 0→1→2→1→2→1→0. The engine counts as active only while the count is above
// zero.
TEST_F(Dispatcher, AFetchPassOverTwoZonesMovesTheFetchingCount) {
    const auto seen = watch(SyncEngineProperty::isFetchActive);
    const auto sendSeen = watch(SyncEngineProperty::isSendActive);
    struct Step {
        Event event;
        std::int64_t count;
        bool active;
    };
    const Step steps[] = {
        {Event(Event::WillFetchChanges{}), 1, true},
        {Event(Event::WillFetchRecordZoneChanges{kZoneA}), 2, true},
        {Event(Event::DidFetchRecordZoneChanges{kZoneA, std::nullopt}), 1, true},
        {Event(Event::WillFetchRecordZoneChanges{kZoneB}), 2, true},
        {Event(Event::DidFetchRecordZoneChanges{kZoneB,
                                                ck::CKError(ck::CKErrorCode::networkFailure)}),
         1, true},
        {Event(Event::DidFetchChanges{}), 0, false},
    };
    for (const auto& step : steps) {
        // Labels any failure inside the loop with the event that caused it.
        SCOPED_TRACE(step.event.description());
        deliver(step.event);
        EXPECT_EQ(engine->fetchingChangesCount(), step.count);
        EXPECT_EQ(engine->isFetchActive(), step.active);
        EXPECT_EQ(engine->isSyncActive(), step.active);
        EXPECT_EQ(engine->sendingChangesCount(), 0);
        EXPECT_FALSE(engine->isSendActive());
    }
    // There are six entries, one per step. The step from 1 to 2 is among them even though
    // `isFetchActive` stays true, so the observer is called on each count change, not only when
    // the flag flips.
    EXPECT_EQ(*seen, (std::vector<std::int64_t>{1, 2, 1, 2, 1, 0}));
    EXPECT_TRUE(sendSeen->empty());
}

// The Will comes from the shared engine and the Did from the private one. Both move the same
// sending count, 1 and then 0.
TEST_F(Dispatcher, ASendPassMovesTheSendingCountFromEitherEngine) {
    const auto seen = watch(SyncEngineProperty::isSendActive);
    deliver(Event(Event::WillSendChanges{}), false);
    EXPECT_TRUE(engine->isSendActive());
    EXPECT_TRUE(engine->isSyncActive());
    EXPECT_FALSE(engine->isFetchActive());
    deliver(Event(Event::DidSendChanges{}));
    EXPECT_FALSE(engine->isSyncActive());
    EXPECT_EQ(*seen, (std::vector<std::int64_t>{1, 0}));
}

// A Did with no Will before it drives the count to -1. At -1 the engine is still inactive, so
// "active" means above zero, not nonzero. The following Will only brings the count back to 0.
TEST_F(Dispatcher, ADidWithoutItsWillGoesBelowZeroAndStaysIdle) {
    const auto seen = watch(SyncEngineProperty::isFetchActive);
    deliver(Event(Event::DidFetchChanges{}));
    EXPECT_EQ(engine->fetchingChangesCount(), -1);
    EXPECT_FALSE(engine->isFetchActive());
    EXPECT_FALSE(engine->isSyncActive());
    deliver(Event(Event::WillFetchChanges{}));
    EXPECT_EQ(engine->fetchingChangesCount(), 0);
    EXPECT_FALSE(engine->isFetchActive());
    EXPECT_EQ(*seen, (std::vector<std::int64_t>{-1, 0}));
}

// Each of these six kinds, delivered from both engines, leaves both counts at 0 and calls neither
// observer.
TEST_F(Dispatcher, EventsWithAHandlerMoveNoCount) {
    const auto fetchSeen = watch(SyncEngineProperty::isFetchActive);
    const auto sendSeen = watch(SyncEngineProperty::isSendActive);
    const ck::RecordID user("user", ck::RecordZoneID("_defaultZone", ck::kCurrentUserDefaultName));
    const Event events[] = {
        Event(Event::StateUpdate{ck::SyncEngineStateSerialization::fromJSONText("{}")}),
        Event(Event::AccountChange{ck::AccountChangeType::signOut(user)}),
        Event(Event::FetchedDatabaseChanges{{kZoneA}, {}}),
        Event(Event::FetchedRecordZoneChanges{}),
        Event(Event::SentDatabaseChanges{}),
        Event(Event::SentRecordZoneChanges{}),
    };
    for (const auto& event : events) {
        deliver(event);
        deliver(event, false);
    }
    EXPECT_EQ(engine->fetchingChangesCount(), 0);
    EXPECT_EQ(engine->sendingChangesCount(), 0);
    EXPECT_TRUE(fetchSeen->empty());
    EXPECT_TRUE(sendSeen->empty());
}

// The manual executor stands in as the main executor inside this dependency scope. The delivery
// runs as a task, and `waitAndRunOne` runs the queued count change on the test's own thread. Only
// after that does `delivery.wait` return, which shows the delivery waited for the change.
TEST_F(Dispatcher, ACountChangesOnTheMainExecutorAndTheDeliveryWaitsForIt) {
    const auto main = std::make_shared<foundation::ManualExecutor>();
    std::thread::id changedOn;
    tokens.push_back(engine->observe(SyncEngineProperty::isSendActive,
                                     [&] { changedOn = std::this_thread::get_id(); }));
    foundation::withDependencies(
        [&](foundation::DependencyValues& v) { v.set<foundation::MainExecutorKey>(main); },
        [&] {
            foundation::TaskHandle<> delivery(
                [&](std::stop_token) { deliver(Event(Event::WillSendChanges{})); });
            main->waitAndRunOne();
            delivery.wait();
        });
    EXPECT_EQ(changedOn, std::this_thread::get_id());
    EXPECT_EQ(engine->sendingChangesCount(), 1);
}

// Two stores from the private engine leave one row for its scope, holding the later data. The
// shared engine adds a row of its own. As the expectations show, the private rows carry scope 2
// and the shared rows scope 3.
TEST_F(Dispatcher, StateWritesKeepOneRowPerScope) {
    const auto pair = engine->syncEngines();
    const auto store = [&](tessmoor::SyncEngineProtocol& syncEngine, const std::string& json) {
        engine->userDatabase().write([&](db::Database& db) {
            SyncEngine::storeEngineStateWrite(db, syncEngine,
                                              ck::SyncEngineStateSerialization::fromJSONText(json));
        });
    };
    // Every row as "scope=data", in scope order.
    const auto rows = [&] {
        // Every row is turned into "scope=data" and the rows are joined with single spaces in
        // scope order, so the whole table compares as one string.
        return engine->metadatabase()->read([](db::Database& db) {
            return std::get<std::string>(db.fetchOne(R"(SELECT group_concat("row", ' ') FROM
                                 (SELECT "scope" || '=' || "data" AS "row"
                                  FROM "tessmoor_icloud_stateSerialization" ORDER BY "scope"))")
                                             ->storage());
        });
    };
    store(*pair.privateEngine, R"({"n":1})");
    store(*pair.privateEngine, R"({"n":2})");
    EXPECT_EQ(rows(), R"(2={"n":2})");
    store(*pair.sharedEngine, R"({"n":3})");
    EXPECT_EQ(rows(), R"(2={"n":2} 3={"n":3})");
}

}  // namespace

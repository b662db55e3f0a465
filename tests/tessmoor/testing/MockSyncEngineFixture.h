#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/foundation/IssueReporter.h"
#include "tessmoor/testing/MockSyncEngine.h"
#include "tessmoor/testing/MockSyncEngineState.h"
#include "tests/tessmoor/testing/MockCloudFixture.h"

namespace mockcloud {

// Stands in for the sync engine that owns a pair of in-memory engines: it records every
// event with the scope of the engine that delivered it, selects a batch the way the owner
// does (every pending change the options admit, in pending order) and provides the
// records kept in `rows`. It refers to its engines weakly, as the owner's adapter does.
class RecordingParent final : public MockSyncEngine::Parent {
public:
    struct Delivered {
        ck::DatabaseScope scope;
        ck::SyncEngineEvent event;
    };

    void handleEvent(const ck::SyncEngineEvent& event, MockSyncEngine& engine) override {
        events.push_back({engine.scope(), event});
        if (afterEvent) afterEvent(event, engine);
    }

    std::optional<ck::RecordZoneChangeBatch> nextRecordZoneChangeBatch(
        const ck::SendChangesOptions& options, MockSyncEngine& engine) override {
        std::vector<ck::PendingRecordZoneChange> selected;
        for (const auto& change : engine.mockState()->pendingRecordZoneChanges()) {
            if (options.scope.contains(change)) selected.push_back(change);
        }
        if (selected.empty()) return std::nullopt;
        auto batch = engine.recordZoneChangeBatch(selected, [&](const ck::RecordID& id) {
            const auto it = rows.find(id);
            return it == rows.end() ? nullptr : ck::Record::make("items", id);
        });
        if (duringSend) duringSend(engine);
        return batch;
    }

    ck::AccountStatus accountStatus() override { return status; }

    std::shared_ptr<MockSyncEngine> syncEngine(ck::DatabaseScope scope) override {
        return (scope == ck::DatabaseScope::privateDatabase ? privateEngine : sharedEngine).lock();
    }

    std::vector<Delivered> events;
    std::map<ck::RecordID, bool> rows;  // the records the provider gives
    ck::AccountStatus status = ck::AccountStatus::available;
    // Runs once the batch is built, while the send is under way.
    std::function<void(MockSyncEngine&)> duringSend;
    // Runs as the owner's handling of each event.
    std::function<void(const ck::SyncEngineEvent&, MockSyncEngine&)> afterEvent;
    std::weak_ptr<MockSyncEngine> privateEngine;
    std::weak_ptr<MockSyncEngine> sharedEngine;
};

// A pair of engines over the container of MockCloudTest with a recording parent, and the
// issues reported while a test runs.
class MockSyncEngineTest : public MockCloudTest {
protected:
    MockSyncEngineTest() { makePair(); }

    // A new pair, as the owner builds one each time it starts: fresh states, nothing
    // carried over.
    void makePair() {
        privateEngine = std::make_shared<MockSyncEngine>(privateDatabase, parent,
                                                         std::make_shared<MockSyncEngineState>());
        sharedEngine = std::make_shared<MockSyncEngine>(sharedDatabase, parent,
                                                        std::make_shared<MockSyncEngineState>());
        parent->privateEngine = privateEngine;
        parent->sharedEngine = sharedEngine;
    }

    // Queues a save of `recordID` that the provider can answer.
    void queueSave(MockSyncEngine& engine, const ck::RecordID& recordID) {
        parent->rows[recordID] = true;
        engine.mockState()->add(std::vector{ck::PendingRecordZoneChange::saveRecord(recordID)});
    }

    foundation::IssueCollector issues;
    foundation::DependencyScope issueSink{[this] {
        auto values = foundation::currentDependencies();
        values.set<foundation::IssueSinkKey>(issues.sink());
        return values;
    }()};
    std::shared_ptr<RecordingParent> parent = std::make_shared<RecordingParent>();
    std::shared_ptr<MockSyncEngine> privateEngine;
    std::shared_ptr<MockSyncEngine> sharedEngine;
};

}  // namespace mockcloud

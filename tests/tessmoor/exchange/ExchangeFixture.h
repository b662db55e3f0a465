#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cloudkit/PendingRecordZoneChange.h"
#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/RecordID.h"
#include "platform/db/DatabasePool.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/IssueReporter.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/engine/SyncEngineProtocol.h"
#include "tessmoor/metadata/SyncMetadata.h"
#include "tessmoor/testing/MockSyncEngine.h"
#include "tessmoor/testing/MockSyncEngineState.h"
#include "tests/tessmoor/exchange/AgentTablesSchema.h"

namespace exchangetest {

using tessmoor::SyncEngine;
using tessmoor::SyncMetadata;
using Changes = std::vector<ck::PendingRecordZoneChange>;

// "lists" and their "items" (ON DELETE CASCADE), and the agent's two tables.
tessmoor::SynchronizableTable listsTable();
tessmoor::SynchronizableTable itemsTable();
tessmoor::SynchronizableTable macSessionsTable();
tessmoor::SynchronizableTable lockEventsTable();

// The zone every captured row of the tests lands in.
const ck::RecordZoneID& defaultZoneID();

// The record ID of the row `key` of `table` in `zoneID`.
ck::RecordID recordIDOf(std::string_view key, std::string_view table,
                        const ck::RecordZoneID& zoneID = defaultZoneID());

ck::PendingRecordZoneChange save(const ck::RecordID& recordID);
ck::PendingRecordZoneChange deletion(const ck::RecordID& recordID);

// The state of an in-memory engine that runs `afterRead`, once, right after it has answered
// its pending record changes: what the application does while a batch is being prepared.
class HookedState final : public ck::SyncEngineStateProtocol {
public:
    explicit HookedState(std::shared_ptr<tessmoor::MockSyncEngineState> state)
        : state_(std::move(state)) {}

    std::vector<ck::PendingRecordZoneChange> pendingRecordZoneChanges() const override;
    std::vector<ck::PendingDatabaseChange> pendingDatabaseChanges() const override {
        return state_->pendingDatabaseChanges();
    }
    void add(const std::vector<ck::PendingRecordZoneChange>& changes) override {
        if (onAdd) onAdd(changes);
        state_->add(changes);
    }
    void remove(const std::vector<ck::PendingRecordZoneChange>& changes) override {
        state_->remove(changes);
    }
    void add(const std::vector<ck::PendingDatabaseChange>& changes) override {
        state_->add(changes);
    }
    void remove(const std::vector<ck::PendingDatabaseChange>& changes) override {
        state_->remove(changes);
    }
    std::optional<std::uint64_t> pendingRecordZoneChangesRevision() const override {
        return state_->pendingRecordZoneChangesRevision();
    }
    bool isPending(const ck::PendingRecordZoneChange& change) const override {
        return state_->isPending(change);
    }

    mutable std::function<void()> afterRead;
    // Runs with every list of record changes added, an empty one included.
    std::function<void(const std::vector<ck::PendingRecordZoneChange>&)> onAdd;

private:
    std::shared_ptr<tessmoor::MockSyncEngineState> state_;
};

// A sync engine of the in-memory cloud, seen through the protocol the exchange is written
// over: its state, its database and its batch constructor are the in-memory engine's.
class TestSyncEngine final : public tessmoor::SyncEngineProtocol {
public:
    explicit TestSyncEngine(std::shared_ptr<tessmoor::MockCloudDatabase> database);

    std::shared_ptr<tessmoor::CloudDatabase> database() const override;
    std::shared_ptr<ck::SyncEngineStateProtocol> state() const override;
    void cancelOperations() override {}
    void fetchChanges(const ck::FetchChangesOptions&) override {}
    std::optional<ck::RecordZoneChangeBatch> recordZoneChangeBatch(
        std::span<const ck::PendingRecordZoneChange> pendingChanges,
        const ck::RecordZoneChangeBatch::RecordProvider& recordProvider) override;
    void sendChanges(const ck::SendChangesOptions&) override {}

    const std::shared_ptr<tessmoor::MockSyncEngineState>& mockState() const {
        return engine_->mockState();
    }
    void add(const Changes& changes) { mockState()->add(changes); }
    Changes pending() const { return mockState()->pendingRecordZoneChanges(); }
    HookedState& hookedState() { return *state_; }

    // The changes the last batch constructor was handed, in the order it was given them.
    std::optional<Changes> handedOver;
    // Runs when the batch constructor is called, before it builds the batch.
    std::function<void(const Changes&)> onHandOver;

private:
    std::shared_ptr<tessmoor::MockSyncEngine> engine_;
    std::shared_ptr<HookedState> state_;
};

// A user database in the test's temporary directory with the four tables, a sync engine
// over them (stopped: captured changes wait in the metadatabase), an engine of each cloud
// database, and the issues reported while a test runs.
class ExchangeTest : public ::testing::Test {
protected:
    ExchangeTest();

    // A new engine over the same database with `privateTables` among its tables.
    void makeEngine(std::vector<tessmoor::SynchronizableTable> privateTables,
                    std::shared_ptr<tessmoor::SyncEngineDelegate> delegate = nullptr);

    // What the writer connection's authorizer is asked: the action and its first two names
    // (table and column for a read). True refuses the statement at its preparation.
    using Refusal = std::function<bool(int action, std::string_view first, std::string_view second,
                                       bool inTrigger)>;
    // Until the returned guard goes, statements on the writer connection that `refuse`
    // names fail to prepare; the others run as before.
    std::shared_ptr<void> refuseOnWriter(Refusal refuse);

    // Rows as the application writes them.
    void addList(std::string_view key, std::string_view title = "");
    void addItem(std::string_view key, std::string_view list, std::string_view title = "",
                 std::optional<std::int64_t> quantity = std::nullopt);

    // SQL as the application runs it: captured as local changes.
    void appWrite(std::string_view sql);
    // The rows of `recordIDs` were handed to a send: their metadata keeps the record sent, as
    // yet undated, as its server copy.
    void markSent(const std::vector<ck::RecordID>& recordIDs);
    // A count from the user database's writer, where the metadatabase is attached.
    std::int64_t count(std::string_view sql);

    // Inserts metadata rows as the engine writes its own: nothing is captured.
    void seedMetadata(const std::vector<SyncMetadata>& rows);
    // The metadata row of `recordID`, read from the metadatabase.
    std::optional<SyncMetadata> metadata(const ck::RecordID& recordID);

    std::vector<std::string> issueMessages() const { return issues.messages(); }

    foundation::IssueCollector issues;
    foundation::DependencyScope issueSink;
    std::shared_ptr<db::DatabasePool> database;
    std::shared_ptr<SyncEngine> engine;
    std::shared_ptr<TestSyncEngine> privateEngine;
    std::shared_ptr<TestSyncEngine> sharedEngine;
};

}  // namespace exchangetest

namespace ck {
void PrintTo(const PendingRecordZoneChange& change, std::ostream* out);
}  // namespace ck

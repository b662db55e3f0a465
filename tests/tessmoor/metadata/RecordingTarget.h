#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/cloudkit/PendingRecordZoneChange.h"
#include "platform/cloudkit/SyncEngineStateProtocol.h"
#include "tessmoor/metadata/ChangeQueueTarget.h"

namespace metadatatest {

// One call that reached a state, in the order calls reached any state of one target.
struct StateCall {
    std::string state;      // "private" or "shared"
    std::string operation;  // "add" or "remove"
    std::vector<ck::PendingRecordZoneChange> changes;

    friend bool operator==(const StateCall&, const StateCall&) = default;
    friend void PrintTo(const StateCall& call, std::ostream* out) {
        *out << call.state << "." << call.operation << "(";
        for (const auto& change : call.changes) *out << " " << change.description();
        *out << " )";
    }
};

// An engine state that keeps its pending changes like the real one (in order, no duplicates)
// and writes every call to a journal shared with its sibling.
class RecordingState final : public ck::SyncEngineStateProtocol {
public:
    struct Journal {
        std::mutex mutex;
        std::vector<StateCall> calls;
    };

    RecordingState(std::string name, std::shared_ptr<Journal> journal)
        : name_(std::move(name)), journal_(std::move(journal)) {}

    std::vector<ck::PendingRecordZoneChange> pendingRecordZoneChanges() const override;
    std::vector<ck::PendingDatabaseChange> pendingDatabaseChanges() const override { return {}; }
    void add(const std::vector<ck::PendingRecordZoneChange>& changes) override;
    void remove(const std::vector<ck::PendingRecordZoneChange>& changes) override;
    void add(const std::vector<ck::PendingDatabaseChange>&) override {}
    void remove(const std::vector<ck::PendingDatabaseChange>&) override {}

private:
    std::string name_;
    std::shared_ptr<Journal> journal_;
    mutable std::mutex mutex_;
    std::vector<ck::PendingRecordZoneChange> pending_;
};

// A sync engine as the change queue sees it: started and stopped at will, each start with a
// fresh pair of states; every pair it ever ran stays readable.
class RecordingTarget final : public tessmoor::ChangeQueueTarget {
public:
    explicit RecordingTarget(ck::RecordZoneID defaultZoneID = ck::RecordZoneID("defaultZone"))
        : defaultZoneID_(std::move(defaultZoneID)) {}

    ck::RecordZoneID defaultZoneID() const override { return defaultZoneID_; }
    void withRunningStates(
        const std::function<void(const tessmoor::RunningStates*)>& body) override;

    void start();
    void stop();

    // The running pair's pending changes; empty while stopped.
    std::vector<ck::PendingRecordZoneChange> privatePending();
    std::vector<ck::PendingRecordZoneChange> sharedPending();
    // Every pending change of every pair ever started, private then shared, pair by pair.
    std::vector<ck::PendingRecordZoneChange> everyPendingChange();
    // The calls of every pair so far.
    std::vector<StateCall> calls();

private:
    ck::RecordZoneID defaultZoneID_;
    std::recursive_mutex lock_;
    std::optional<tessmoor::RunningStates> running_;
    std::vector<tessmoor::RunningStates> pairs_;
    std::shared_ptr<RecordingState::Journal> journal_ = std::make_shared<RecordingState::Journal>();
};

}  // namespace metadatatest

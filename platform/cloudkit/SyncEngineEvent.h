#pragma once

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/cloudkit/AccountChangeType.h"
#include "platform/cloudkit/CKError.h"
#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/RecordID.h"
#include "platform/cloudkit/RecordZone.h"
#include "platform/cloudkit/RecordZoneID.h"
#include "platform/cloudkit/SendChangesContext.h"
#include "platform/cloudkit/SyncEngineStateSerialization.h"
#include "platform/cloudkit/ZoneDeletionReason.h"
#include "platform/foundation/OrderedMap.h"

namespace ck {

// Everything a sync engine tells its delegate, as one of twelve cases. An event is a
// plain value: its lists keep the order in which the engine reported the items, its maps
// keep the order in which the entries were added, and copying an event shares the records
// it holds.
class SyncEngineEvent {
public:
    // The cases in declaration order; the value is the case index.
    enum class Kind {
        stateUpdate,
        accountChange,
        fetchedDatabaseChanges,
        fetchedRecordZoneChanges,
        sentDatabaseChanges,
        sentRecordZoneChanges,
        willFetchRecordZoneChanges,
        didFetchRecordZoneChanges,
        willSendChanges,
        didSendChanges,
        willFetchChanges,
        didFetchChanges,
    };

    struct StateUpdate {
        SyncEngineStateSerialization stateSerialization;
    };
    struct AccountChange {
        AccountChangeType changeType;
    };
    struct ZoneDeletion {
        RecordZoneID zoneID;
        ZoneDeletionReason reason;
    };
    struct FetchedDatabaseChanges {
        std::vector<RecordZoneID> modifications;
        std::vector<ZoneDeletion> deletions;
    };
    struct RecordDeletion {
        RecordID recordID;
        std::string recordType;
    };
    struct FetchedRecordZoneChanges {
        std::vector<std::shared_ptr<Record>> modifications;
        std::vector<RecordDeletion> deletions;
    };
    struct FailedZoneSave {
        RecordZone zone;
        CKError error;
    };
    struct SentDatabaseChanges {
        std::vector<RecordZone> savedZones;
        std::vector<FailedZoneSave> failedZoneSaves;
        std::vector<RecordZoneID> deletedZoneIDs;
        foundation::OrderedMap<RecordZoneID, CKError> failedZoneDeletes;
    };
    struct FailedRecordSave {
        std::shared_ptr<Record> record;
        CKError error;
    };
    struct SentRecordZoneChanges {
        std::vector<std::shared_ptr<Record>> savedRecords;
        std::vector<FailedRecordSave> failedRecordSaves;
        std::vector<RecordID> deletedRecordIDs;
        foundation::OrderedMap<RecordID, CKError> failedRecordDeletes;
    };
    struct WillFetchRecordZoneChanges {
        RecordZoneID zoneID;
    };
    struct DidFetchRecordZoneChanges {
        RecordZoneID zoneID;
        std::optional<CKError> error;
    };
    struct WillSendChanges {
        SendChangesContext context;
    };
    struct DidSendChanges {
        SendChangesContext context;
    };
    struct WillFetchChanges {};
    struct DidFetchChanges {};

    // The alternatives in the order of Kind.
    using Payload =
        std::variant<StateUpdate, AccountChange, FetchedDatabaseChanges, FetchedRecordZoneChanges,
                     SentDatabaseChanges, SentRecordZoneChanges, WillFetchRecordZoneChanges,
                     DidFetchRecordZoneChanges, WillSendChanges, DidSendChanges, WillFetchChanges,
                     DidFetchChanges>;

    template <class Case>
    requires std::is_constructible_v<Payload, Case&&> SyncEngineEvent(Case&& payload)
        : payload_(std::forward<Case>(payload)) {}

    Kind kind() const { return static_cast<Kind>(payload_.index()); }
    const Payload& payload() const { return payload_; }

    // The case's payload, or null when the event is another case.
    template <class Case>
    const Case* get() const {
        return std::get_if<Case>(&payload_);
    }

    // The case name alone ("accountChange"); no payload is shown.
    std::string description() const;

private:
    Payload payload_;
};

// The name of a case, as `description()` gives it.
const char* name(SyncEngineEvent::Kind kind);

}  // namespace ck

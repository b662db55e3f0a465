#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/cloudkit/CKError.h"
#include "platform/cloudkit/DatabaseScope.h"
#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/RecordID.h"
#include "platform/cloudkit/RecordSavePolicy.h"
#include "platform/cloudkit/RecordZone.h"
#include "platform/cloudkit/RecordZoneID.h"
#include "platform/foundation/OrderedMap.h"

namespace tessmoor {

// Why one item of a batch failed. Mostly the database's CKError, but any failure met
// for that item alone is its result too (a data manager that cannot write a fetched
// asset out fails that record, not the request), so the error is held as thrown.
class ResultError {
public:
    // The database's own answer; implicit, so a CKError stands wherever a result error does.
    ResultError(ck::CKError error);
    // Any other failure; `error` must not be null. A CKError inside is found as one.
    explicit ResultError(std::exception_ptr error);

    // The CKError, or null when the failure is of another kind. Lives as long as this value.
    const ck::CKError* asCKError() const { return ckError_.get(); }
    const std::exception_ptr& exception() const { return exception_; }
    // Throws the error as it was thrown.
    [[noreturn]] void rethrow() const { std::rethrow_exception(exception_); }

private:
    std::exception_ptr exception_;
    std::shared_ptr<const ck::CKError> ckError_;
};

// The outcome of one item of a batch: what was asked for, or the error for that item.
using RecordResult = std::variant<std::shared_ptr<ck::Record>, ResultError>;
using RecordZoneResult = std::variant<ck::RecordZone, ResultError>;
// The outcome of one deletion: no error means it succeeded.
using DeletionResult = std::optional<ResultError>;

struct ModifyRecordsResult {
    foundation::OrderedMap<ck::RecordID, RecordResult> saveResults;
    foundation::OrderedMap<ck::RecordID, DeletionResult> deleteResults;
};

// The failure that stands for a whole request: in request order, the first that is not
// batchRequestFailed, else the first; null when every item succeeded. In an atomic request
// one failing item turns every other result into batchRequestFailed, which says nothing of
// the cause.
const ResultError* batchFailure(const foundation::OrderedMap<ck::RecordID, RecordResult>& results);
const ResultError* batchFailure(
    const foundation::OrderedMap<ck::RecordID, DeletionResult>& results);

struct ModifyRecordZonesResult {
    foundation::OrderedMap<ck::RecordZoneID, RecordZoneResult> saveResults;
    foundation::OrderedMap<ck::RecordZoneID, DeletionResult> deleteResults;
};

// The seam through which the engine reaches one database of a cloud container: exactly the
// operations it needs, so the same engine runs against the in-memory cloud. A database is
// an object with identity, held by std::shared_ptr: two handles name the same database
// when they point to the same object.
//
// Each operation blocks until the database answers and may be called from any thread. An
// operation that fails as a whole throws the database's error (a ck::CKError) unchanged;
// nothing retries or reports by itself. The per-item maps list the items in the order
// they were asked for.
class CloudDatabase {
public:
    virtual ~CloudDatabase() = default;

    virtual ck::DatabaseScope databaseScope() const = 0;

    // The stored record.
    virtual std::shared_ptr<ck::Record> record(const ck::RecordID& recordID) = 0;

    // Each record, or the error for it. With `desiredKeys`, only those fields are fetched.
    virtual foundation::OrderedMap<ck::RecordID, RecordResult> records(
        const std::vector<ck::RecordID>& recordIDs,
        const std::optional<std::vector<std::string>>& desiredKeys) = 0;

    // Saves and deletes in one request; `atomically` makes the whole batch fail together.
    virtual ModifyRecordsResult modifyRecords(
        const std::vector<std::shared_ptr<ck::Record>>& recordsToSave,
        const std::vector<ck::RecordID>& recordIDsToDelete, ck::RecordSavePolicy savePolicy,
        bool atomically) = 0;

    virtual ModifyRecordZonesResult modifyRecordZones(
        const std::vector<ck::RecordZone>& zonesToSave,
        const std::vector<ck::RecordZoneID>& zoneIDsToDelete) = 0;
};

}  // namespace tessmoor

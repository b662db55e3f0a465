/*
 * Forwards each operation of the box to the wrapped database and returns that database's result
 * unchanged, adding no state or checks of its own. The constructor refuses a null database, so the
 * forwarding methods can dereference it without testing.
 */
#include "tessmoor/engine/AnyCloudDatabase.h"

#include <stdexcept>
#include <utility>

namespace tessmoor {

AnyCloudDatabase::AnyCloudDatabase(std::shared_ptr<CloudDatabase> rawValue)
    : rawValue_(std::move(rawValue)) {
    // Checked once here: the pointer is const, so it cannot become null later in the box's life.
    if (!rawValue_) throw std::invalid_argument("AnyCloudDatabase needs a database");
}

ck::DatabaseScope AnyCloudDatabase::databaseScope() const {
    return rawValue_->databaseScope();
}

std::shared_ptr<ck::Record> AnyCloudDatabase::record(const ck::RecordID& recordID) {
    return rawValue_->record(recordID);
}

foundation::OrderedMap<ck::RecordID, RecordResult> AnyCloudDatabase::records(
    const std::vector<ck::RecordID>& recordIDs,
    const std::optional<std::vector<std::string>>& desiredKeys) {
    return rawValue_->records(recordIDs, desiredKeys);
}

ModifyRecordsResult AnyCloudDatabase::modifyRecords(
    const std::vector<std::shared_ptr<ck::Record>>& recordsToSave,
    const std::vector<ck::RecordID>& recordIDsToDelete, ck::RecordSavePolicy savePolicy,
    bool atomically) {
    // The save policy and atomic flag reach the wrapped database as given.
    return rawValue_->modifyRecords(recordsToSave, recordIDsToDelete, savePolicy, atomically);
}

ModifyRecordZonesResult AnyCloudDatabase::modifyRecordZones(
    const std::vector<ck::RecordZone>& zonesToSave,
    const std::vector<ck::RecordZoneID>& zoneIDsToDelete) {
    return rawValue_->modifyRecordZones(zonesToSave, zoneIDsToDelete);
}

}  // namespace tessmoor

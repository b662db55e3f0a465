/*
 * Builds pending record saves and deletions, describes and hashes them, and converts them to and
 * from the keyed-archive bytes in which they are stored.
 */
#include "platform/cloudkit/PendingRecordZoneChange.h"

#include <utility>

#include "platform/cloudkit/HashCombine.h"
#include "platform/cloudkit/RecordArchive.h"

namespace ck {

PendingRecordZoneChange::PendingRecordZoneChange(Kind kind, RecordID recordID)
    : kind_(kind), recordID_(std::move(recordID)) {}

PendingRecordZoneChange PendingRecordZoneChange::saveRecord(RecordID recordID) {
    return PendingRecordZoneChange(Kind::saveRecord, std::move(recordID));
}

PendingRecordZoneChange PendingRecordZoneChange::deleteRecord(RecordID recordID) {
    return PendingRecordZoneChange(Kind::deleteRecord, std::move(recordID));
}

std::string PendingRecordZoneChange::description() const {
    // Any kind other than saveRecord is printed as deleteRecord.
    const char* name = kind_ == Kind::saveRecord ? "saveRecord" : "deleteRecord";
    return std::string(name) + "(" + recordID_.debugDescription() + ")";
}

std::vector<std::uint8_t> PendingRecordZoneChange::DataRepresentation::archivedData() const {
    return archivePendingRecordZoneChange(queryOutput);
}

PendingRecordZoneChange::DataRepresentation
PendingRecordZoneChange::DataRepresentation::fromArchivedData(std::span<const std::uint8_t> bytes) {
    auto change = KeyedUnarchiver::forReading(bytes).decodePendingRecordZoneChange();
    // An archive that reads but yields no change comes back as an empty optional and is turned
    // into DecodingError here.
    if (!change) throw DecodingError();
    return DataRepresentation{std::move(*change)};
}

}  // namespace ck

std::size_t std::hash<ck::PendingRecordZoneChange>::operator()(
    const ck::PendingRecordZoneChange& change) const noexcept {
    // Mixes the kind's ordinal with the record ID's hash, the same two fields that defaulted
    // equality compares.
    return ck::hashCombine(static_cast<std::size_t>(change.kind()), change.recordID());
}

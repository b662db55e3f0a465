#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "tessmoor/engine/CloudDatabase.h"

namespace tessmoor {

// Any database behind one type: every operation goes to `rawValue` unchanged. Two boxes
// are equal when they hold the very same database, however often it was boxed; the hash
// is that database's identity, not the box's.
class AnyCloudDatabase final : public CloudDatabase {
public:
    // `rawValue` must not be null.
    explicit AnyCloudDatabase(std::shared_ptr<CloudDatabase> rawValue);

    const std::shared_ptr<CloudDatabase>& rawValue() const { return rawValue_; }

    ck::DatabaseScope databaseScope() const override;
    std::shared_ptr<ck::Record> record(const ck::RecordID& recordID) override;
    foundation::OrderedMap<ck::RecordID, RecordResult> records(
        const std::vector<ck::RecordID>& recordIDs,
        const std::optional<std::vector<std::string>>& desiredKeys) override;
    ModifyRecordsResult modifyRecords(const std::vector<std::shared_ptr<ck::Record>>& recordsToSave,
                                      const std::vector<ck::RecordID>& recordIDsToDelete,
                                      ck::RecordSavePolicy savePolicy, bool atomically) override;
    ModifyRecordZonesResult modifyRecordZones(
        const std::vector<ck::RecordZone>& zonesToSave,
        const std::vector<ck::RecordZoneID>& zoneIDsToDelete) override;

    friend bool operator==(const AnyCloudDatabase& a, const AnyCloudDatabase& b) {
        return a.rawValue_ == b.rawValue_;
    }

private:
    const std::shared_ptr<CloudDatabase> rawValue_;
};

}  // namespace tessmoor

template <>
struct std::hash<tessmoor::AnyCloudDatabase> {
    std::size_t operator()(const tessmoor::AnyCloudDatabase& database) const noexcept {
        return std::hash<tessmoor::CloudDatabase*>{}(database.rawValue().get());
    }
};

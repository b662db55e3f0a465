/*
 * Routes a record ID to the private or shared database by its zone's owner, and makes live
 * containers fail outright.
 */
#include "tessmoor/engine/CloudContainer.h"

namespace tessmoor {

std::shared_ptr<CloudDatabase> CloudContainer::databaseForRecordID(
    const ck::RecordID& recordID) const {
    // Only an exact match of the owner name picks the private database.
    return recordID.zoneID().ownerName() == ck::kCurrentUserDefaultName ? privateCloudDatabase()
                                                                        : sharedCloudDatabase();
}

std::shared_ptr<CloudContainer> createLiveCloudContainer(const std::string&) {
    throw CloudKitUnavailable();
}

}  // namespace tessmoor

/*
 * Creates shares, either tied to a root record with an owner participant or bare for rebuilding,
 * and copies them as shares.
 */
#include "platform/cloudkit/Share.h"

#include <utility>

namespace ck {

Share::Share(Record& rootRecord, RecordID shareID) : Share(std::move(shareID)) {
    // recordID() is read after the delegated constructor has stored the ID, so the root refers to
    // this share's own ID.
    rootRecord.setShare(Reference(recordID(), ReferenceAction::none));
    participants_.push_back(ShareParticipant{
        .userRecordName = recordID().zoneID().ownerName(),
        .role = ParticipantRole::owner,
        .acceptanceStatus = ParticipantAcceptanceStatus::accepted,
        .permission = ParticipantPermission::readWrite,
    });
}

Share::Share(RecordID shareID) : Record(kShareRecordType, std::move(shareID)) {}

std::shared_ptr<Share> Share::make(Record& rootRecord, RecordID shareID) {
    return std::make_shared<Share>(rootRecord, std::move(shareID));
}

std::shared_ptr<Record> Share::copy() const {
    // new is called directly because the copy constructor is protected, which make_shared could
    // not reach.
    return std::shared_ptr<Record>(new Share(*this));
}

std::optional<ShareParticipant> Share::currentUserParticipant() const {
    for (const auto& participant : participants_) {
        if (participant.userRecordName == kCurrentUserDefaultName) return participant;
    }
    return std::nullopt;
}

}  // namespace ck

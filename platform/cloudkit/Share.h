#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/ShareParticipant.h"

namespace ck {

// The record type of every share.
inline constexpr const char* kShareRecordType = "cloudkit.share";

// A record that shares a root record, and every record below it, with other users. Like
// any record it is a shared object with a deep `copy()`, which copies it as a share.
class Share : public Record {
public:
    // A new share of `rootRecord` under `shareID`: the root's share reference is set to
    // `shareID` (action none); the owner of the share's zone is the owner participant,
    // with read-write permission and accepted, so the current user holds it only in a zone
    // of the current user (kCurrentUserDefaultName); nobody else takes part and the public
    // permission is none.
    Share(Record& rootRecord, RecordID shareID);
    static std::shared_ptr<Share> make(Record& rootRecord, RecordID shareID);

    // A share with no participant and public permission none, for rebuilding a share from
    // stored fields: the caller sets the rest.
    explicit Share(RecordID shareID);

    std::shared_ptr<Record> copy() const override;

    ParticipantPermission publicPermission() const { return publicPermission_; }
    void setPublicPermission(ParticipantPermission permission) { publicPermission_ = permission; }

    // In the order they were set; the owner first for a share made from a root record.
    const std::vector<ShareParticipant>& participants() const { return participants_; }
    void setParticipants(std::vector<ShareParticipant> participants) {
        participants_ = std::move(participants);
    }

    // The first participant named kCurrentUserDefaultName, if any.
    std::optional<ShareParticipant> currentUserParticipant() const;

    // The address other users open to accept the share; given by the server.
    const std::optional<std::string>& url() const { return url_; }
    void setURL(std::optional<std::string> url) { url_ = std::move(url); }

protected:
    Share(const Share&) = default;

private:
    ParticipantPermission publicPermission_ = ParticipantPermission::none;
    std::vector<ShareParticipant> participants_;
    std::optional<std::string> url_;
};

}  // namespace ck

#pragma once

#include <string>

namespace ck {

// What a participant, or everyone holding the link, may do with the shared records.
enum class ParticipantPermission : int {
    unknown = 0,
    none = 1,
    readOnly = 2,
    readWrite = 3,
};

enum class ParticipantRole : int {
    unknown = 0,
    owner = 1,
    administrator = 2,
    privateUser = 3,
    publicUser = 4,
};

enum class ParticipantAcceptanceStatus : int {
    unknown = 0,
    pending = 1,
    accepted = 2,
    removed = 3,
};

// One user taking part in a share. The user is named by the record name of the user's
// record; the signed-in user is named kCurrentUserDefaultName, which is how a share finds
// its current user participant.
struct ShareParticipant {
    std::string userRecordName;
    ParticipantRole role = ParticipantRole::unknown;
    ParticipantAcceptanceStatus acceptanceStatus = ParticipantAcceptanceStatus::unknown;
    ParticipantPermission permission = ParticipantPermission::unknown;

    friend bool operator==(const ShareParticipant&, const ShareParticipant&) = default;
};

}  // namespace ck

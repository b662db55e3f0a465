#pragma once

#include <string>

namespace ck {

// Why a zone went away on the server. A reason outside these values is one that the
// system does not know and must not guess at.
enum class ZoneDeletionReason : int {
    deleted = 0,             // deleted by a client
    purged = 1,              // deleted and purged by the user
    encryptedDataReset = 2,  // the zone's encryption keys were reset: its data must be sent again
};

// "deleted", "purged", "encryptedDataReset"; "ZoneDeletionReason(rawValue: <n>)" for any
// other value.
std::string description(ZoneDeletionReason reason);

}  // namespace ck

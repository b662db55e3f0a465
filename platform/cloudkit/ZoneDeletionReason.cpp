/*
 * Gives a zone deletion reason's case name, or its raw number for any value outside the three
 * cases.
 */
#include "platform/cloudkit/ZoneDeletionReason.h"

namespace ck {

std::string description(ZoneDeletionReason reason) {
    switch (reason) {
        case ZoneDeletionReason::deleted:
            return "deleted";
        case ZoneDeletionReason::purged:
            return "purged";
        case ZoneDeletionReason::encryptedDataReset:
            return "encryptedDataReset";
    }
    // Reached only by a value outside the cases: 7 gives "ZoneDeletionReason(rawValue: 7)".
    return "ZoneDeletionReason(rawValue: " + std::to_string(static_cast<int>(reason)) + ")";
}

}  // namespace ck

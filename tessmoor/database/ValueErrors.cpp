/*
 * Builds the debug text of the two overflow errors: the type name and the one integer that could
 * not convert, in decimal.
 */
#include "tessmoor/database/ValueErrors.h"

namespace tessmoor {

std::string UInt64OverflowError::debugDescription() const {
    return "UInt64OverflowError(signedInteger: " + std::to_string(signedInteger) + ")";
}

std::string Int64OverflowError::debugDescription() const {
    return "Int64OverflowError(unsignedInteger: " + std::to_string(unsignedInteger) + ")";
}

}  // namespace tessmoor

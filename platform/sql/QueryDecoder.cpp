/*
 * Supplies the texts of the two decoding errors. DataCorruptedError shows users a fixed message
 * and keeps its reason for the debug form.
 */
#include "platform/sql/QueryDecoder.h"

namespace sql {

std::string MissingRequiredColumn::debugDescription() const {
    return "MissingRequiredColumn(columnsBack: " + std::to_string(columnsBack) + ")";
}

std::string DataCorruptedError::localizedDescription() const {
    return "The data couldn't be read because it isn't in the correct format.";
}

std::string DataCorruptedError::debugDescription() const {
    return "DataCorruptedError(reason: \"" + reason + "\")";
}

}  // namespace sql

#include "platform/sql/QueryDecoder.h"

namespace sql {

std::string MissingRequiredColumn::debugDescription() const {
    return "MissingRequiredColumn(columnsBack: " + std::to_string(columnsBack) + ")";
}

}  // namespace sql

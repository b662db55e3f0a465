/*
 * Out-of-line error paths of the row decoder: reading past the last column, and UUID text that
 * does not parse.
 */
#include "tessmoor/database/SQLiteQueryDecoder.h"

#include <stdexcept>
#include <string>

namespace tessmoor {

void SQLiteQueryDecoder::throwPastLastColumn() const {
    throw std::out_of_range("read past the last of the row's " +
                            std::to_string(sqlite3_column_count(statement_)) + " columns");
}

// Throws rather than returning none, so bad UUID text fails the read.
std::optional<foundation::UUID> SQLiteQueryDecoder::textIsNoUUID() {
    throw InvalidUUID();
}

}  // namespace tessmoor

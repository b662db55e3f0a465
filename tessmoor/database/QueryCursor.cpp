/*
 * Builds the message for a NULL required column and prepares a cursor's statement, resetting the
 * statement when the cursor is destroyed.
 */
#include "tessmoor/database/QueryCursor.h"

#include <sqlite3.h>

#include "platform/foundation/DebugQuoted.h"
#include "tessmoor/database/QueryStatement.h"

namespace tessmoor {

std::string QueryCursor::DecodingError::localizedDescription() const {
    return "Expected column " + std::to_string(columnIndex) + " (" +
           foundation::debugQuoted(columnName) + ") to not be NULL: \u2026\n\n" + sql;
}

QueryCursor::QueryCursor(db::Database& db, const sql::QueryFragment& query)
    : statement_(prepareQueryStatement(db, query)), decoder_(statement_.handle()) {}

QueryCursor::~QueryCursor() {
    // A moved-from cursor has no statement left.
    if (statement_.handle()) statement_.reset();
}

void QueryCursor::throwDecodingError(const sql::MissingRequiredColumn& missing) const {
    // columnsBack counts back from where the decoder stopped: if it stopped at 5 with columnsBack
    // 2, column 3 is named.
    const int index = decoder_.currentIndex() - missing.columnsBack;
    const char* name = sqlite3_column_name(statement_.handle(), index);
    throw DecodingError(index, name ? name : "", statement_.sql());
}

}  // namespace tessmoor

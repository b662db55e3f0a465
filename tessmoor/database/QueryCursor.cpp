#include "tessmoor/database/QueryCursor.h"

#include <sqlite3.h>

#include <cstdio>

#include "tessmoor/database/QueryStatement.h"

namespace tessmoor {
namespace {

// `text` in double quotes, with quotes, backslashes and control characters escaped the way
// a debugger shows a string.
std::string debugQuoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\0':
                out += "\\0";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    char escape[16];
                    std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c));
                    out += escape;
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace

std::string QueryCursor::DecodingError::localizedDescription() const {
    return "Expected column " + std::to_string(columnIndex) + " (" + debugQuoted(columnName) +
           ") to not be NULL: \u2026\n\n" + sql;
}

QueryCursor::QueryCursor(db::Database& db, const sql::QueryFragment& query)
    : statement_(prepareQueryStatement(db, query)), decoder_(statement_.handle()) {}

QueryCursor::~QueryCursor() {
    // A moved-from cursor has no statement left.
    if (statement_.handle()) statement_.reset();
}

void QueryCursor::throwDecodingError(const sql::MissingRequiredColumn& missing) const {
    const int index = decoder_.currentIndex() - missing.columnsBack;
    const char* name = sqlite3_column_name(statement_.handle(), index);
    throw DecodingError(index, name ? name : "", statement_.sql());
}

}  // namespace tessmoor

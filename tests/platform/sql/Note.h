#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/UUID.h"
#include "platform/sql/TableRecord.h"
#include "tests/platform/sql/TestDatabase.h"

namespace sqltest {

// A small record with a column of every shape a record has: a UUID key, required and
// optional values, a date, a Boolean with a default and a generated column.
struct Note {
    foundation::UUID id;
    std::string title;
    std::optional<std::string> body;
    foundation::Date createdAt;
    std::optional<double> rating;
    bool isPinned = false;
    std::int64_t titleLength = 0;  // generated: length("title")

    static const sql::TableDescription& tableDescription();
    static Note decode(sql::QueryDecoder& decoder);
    std::vector<sql::QueryBinding> bindings() const;

    // The CREATE TABLE of the description, in `schema` when given.
    static std::string createTableSQL(std::string_view schema = {});

    friend bool operator==(const Note&, const Note&) = default;
};

static_assert(sql::TableRecord<Note>);

// A Note with every field set from `n`; rating and body are absent for odd n.
Note makeNote(int n, std::string title);

// Every row of `rows` decoded as a Note.
std::vector<Note> decodeNotes(const std::vector<Row>& rows);

// The notes table, and a NULL binding, as the statement tests write them.
inline const sql::TableDescription& notes() {
    return Note::tableDescription();
}
inline const sql::QueryBinding kNull;

}  // namespace sqltest

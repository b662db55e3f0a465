/*
 * Maps the Note test record to the notes table: its description, a positional decoder, its
 * bindings and a hand-written CREATE TABLE. It also has helpers that build predictable notes and
 * decode result rows. The seven columns keep one order in the description, decode, bindings and
 * the SQL text. decode reads by position, so that order must stay the same in all four places.
 */
#include "tests/platform/sql/Note.h"

#include "platform/sql/Quoting.h"

namespace sqltest {

const sql::TableDescription& Note::tableDescription() {
    using sql::ColumnKind;
    // Built once on the first call; callers keep the returned reference.
    static const sql::TableDescription table{
        .name = "notes",
        .schema = std::nullopt,
        .columns =
            {
                {.name = "id", .kind = ColumnKind::uuid},
                {.name = "title", .kind = ColumnKind::text},
                {.name = "body", .kind = ColumnKind::text, .nullable = true},
                {.name = "createdAt", .kind = ColumnKind::date},
                {.name = "rating", .kind = ColumnKind::real, .nullable = true},
                {.name = "isPinned", .kind = ColumnKind::boolean, .defaultValue = "0"},
                {.name = "titleLength", .kind = ColumnKind::int64, .generated = true},
            },
        .primaryKey = "id",
    };
    return table;
}

Note Note::decode(sql::QueryDecoder& decoder) {
    auto id = decoder.decodeUUID();
    auto title = decoder.decodeText();
    auto body = decoder.decodeText();
    auto createdAt = decoder.decodeDate();
    auto rating = decoder.decodeDouble();
    auto isPinned = decoder.decodeBool();
    auto titleLength = decoder.decodeInt64();
    // All seven values go in, the optional ones too, since requireColumns takes one per column of
    // the description. It runs after every read, so the cursor is already past the record even
    // when it throws.
    sql::requireColumns(tableDescription(), id, title, body, createdAt, rating, isPinned,
                        titleLength);
    // Dereferencing the required values relies on requireColumns having thrown for any absent one.
    return {*id, std::move(*title), std::move(body), *createdAt, rating, *isPinned, *titleLength};
}

std::vector<sql::QueryBinding> Note::bindings() const {
    return {id, title, body, createdAt, rating, isPinned, titleLength};
}

std::string Note::createTableSQL(std::string_view schema) {
    // An empty schema gives no prefix; otherwise the quoted schema and a dot go before "notes".
    const std::string prefix = schema.empty() ? "" : sql::quoteIdentifier(schema) + ".";
    return "CREATE TABLE " + prefix +
           "\"notes\" (\"id\" TEXT PRIMARY KEY NOT NULL, \"title\" TEXT NOT NULL, \"body\" TEXT, "
           "\"createdAt\" TEXT NOT NULL, \"rating\" REAL, \"isPinned\" INTEGER NOT NULL DEFAULT 0, "
           "\"titleLength\" INTEGER GENERATED ALWAYS AS (length(\"title\")))";
}

Note makeNote(int n, std::string title) {
    foundation::UUID::Bytes bytes{};
    // Byte 0 is fixed and byte 15 carries n, so n = 1 gives ab000000-0000-0000-0000-000000000001;
    // an n above 255 wraps in the cast.
    bytes[15] = static_cast<std::uint8_t>(n);
    bytes[0] = 0xAB;
    Note note;
    note.id = foundation::UUID(bytes);
    note.titleLength = static_cast<std::int64_t>(title.size());
    note.title = std::move(title);
    if (n % 2 == 0) {
        note.body = "body " + std::to_string(n);
        note.rating = n * 0.5;
    }
    // Each step of n is 60.25 seconds later, so ordering by createdAt follows n.
    note.createdAt = foundation::Date(731315289.0 + n * 60.25);
    note.isPinned = n % 3 == 0;
    return note;
}

std::vector<Note> decodeNotes(const std::vector<Row>& rows) {
    std::vector<Note> notes;
    for (const auto& row : rows) {
        RowDecoder decoder(row);
        notes.push_back(Note::decode(decoder));
    }
    return notes;
}

}  // namespace sqltest

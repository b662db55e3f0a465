/*
 * Runs query fragments against a private in-memory SQLite connection and turns the results back
 * into rows of QueryBinding values for tests. bindOne maps each binding kind onto an SQLite
 * storage class, and columnValue maps each result column back. rows prepares exactly one
 * statement, checks that the placeholder count matches the binding count, binds the values from
 * index 1 and steps until SQLITE_DONE, collecting rows as it goes. RowDecoder walks a Row from
 * front to back through next(): each decode call consumes one value, and some calls convert stored
 * integers or text into double, unsigned, bool, date or UUID values.
 */
#include "tests/platform/sql/TestDatabase.h"

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>

namespace sqltest {
namespace {

using sql::QueryBinding;

// Turns any result other than SQLITE_OK into an exception holding the connection's last error
// message, so callers must pass the code of the call they just made.
void check(sqlite3* db, int code) {
    if (code != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
}

// Binds one value at a 1-based parameter index and returns SQLite's code for check(). Text, dates
// and UUIDs become UTF-8 text, while booleans and both integer kinds become int64.
// SQLITE_TRANSIENT makes SQLite copy the data, so temporaries such as the formatted date text may
// be destroyed as soon as the call returns.
int bindOne(sqlite3_stmt* statement, int index, const QueryBinding& binding) {
    const auto& value = binding.value();
    switch (binding.kind()) {
        case QueryBinding::Kind::bytes: {
            const auto& bytes = std::get<sql::Bytes>(value);
            // An empty vector still passes a non-null pointer with length zero, so the column
            // receives an empty blob rather than NULL.
            return sqlite3_bind_blob64(statement, index,
                                       bytes.empty() ? "" : static_cast<const void*>(bytes.data()),
                                       bytes.size(), SQLITE_TRANSIENT);
        }
        case QueryBinding::Kind::boolean:
            return sqlite3_bind_int64(statement, index, std::get<bool>(value) ? 1 : 0);
        case QueryBinding::Kind::real:
            return sqlite3_bind_double(statement, index, std::get<double>(value));
        case QueryBinding::Kind::date: {
            const std::string text = foundation::formatDateText(std::get<foundation::Date>(value));
            return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                       SQLITE_UTF8);
        }
        case QueryBinding::Kind::int64:
            return sqlite3_bind_int64(statement, index, std::get<std::int64_t>(value));
        case QueryBinding::Kind::text: {
            const auto& text = std::get<std::string>(value);
            return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                       SQLITE_UTF8);
        }
        case QueryBinding::Kind::uint64: {
            const auto unsignedValue = std::get<std::uint64_t>(value);
            // SQLite integers are signed 64-bit, so any value above INT64_MAX is refused; for
            // example, 2^63 would otherwise be stored as -2^63.
            if (unsignedValue >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                throw std::overflow_error("unsigned binding above the signed range");
            }
            return sqlite3_bind_int64(statement, index, static_cast<std::int64_t>(unsignedValue));
        }
        case QueryBinding::Kind::uuid: {
            const std::string text = std::get<foundation::UUID>(value).lowercaseString();
            return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                       SQLITE_UTF8);
        }
        case QueryBinding::Kind::invalid:
            // An invalid binding reports its own error through throwError instead of binding
            // anything.
            std::get<QueryBinding::Invalid>(value).throwError();
        case QueryBinding::Kind::null:
            return sqlite3_bind_null(statement, index);
    }
    // Reached only when kind() returns a value outside the listed cases; SQLITE_MISUSE then makes
    // check() throw.
    return SQLITE_MISUSE;
}

// Chooses the binding from the storage class of this particular value, not from the column's
// declared type; NULL and any other class become the default QueryBinding.
QueryBinding columnValue(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER:
            return QueryBinding(static_cast<std::int64_t>(sqlite3_column_int64(statement, column)));
        case SQLITE_FLOAT:
            return QueryBinding(sqlite3_column_double(statement, column));
        case SQLITE_TEXT:
            // The length is read after sqlite3_column_text, so it is the byte count of that UTF-8
            // text, and the sized constructor keeps any embedded NUL bytes.
            return QueryBinding(
                std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                            static_cast<std::size_t>(sqlite3_column_bytes(statement, column))));
        case SQLITE_BLOB: {
            const auto* data =
                static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
            return QueryBinding(sql::Bytes(data, data + sqlite3_column_bytes(statement, column)));
        }
        default:
            return QueryBinding();
    }
}

// Used by rows() so the prepared statement is finalized on every return and every thrown error.
struct StatementCloser {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

}  // namespace

TestDatabase::TestDatabase() {
    // ":memory:" gives each TestDatabase its own database, which disappears when the connection
    // closes.
    if (sqlite3_open(":memory:", &db_) != SQLITE_OK) throw std::runtime_error("cannot open SQLite");
    // Extended codes make failures such as constraint errors carry their specific subcode.
    sqlite3_extended_result_codes(db_, 1);
}

TestDatabase::~TestDatabase() {
    sqlite3_close(db_);
}

void TestDatabase::script(std::string_view sql) {
    // sqlite3_exec runs each statement in order and stops at the first failure; statements that
    // already ran stay applied.
    check(db_, sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, nullptr));
}

std::vector<Row> TestDatabase::rows(const sql::QueryFragment& fragment) {
    // An empty fragment, such as an Insert with no records, returns no rows and never reaches
    // SQLite.
    if (fragment.isEmpty()) return {};
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    // With length -1, SQLite reads up to the NUL terminator and sets tail just past the first
    // statement.
    check(db_, sqlite3_prepare_v2(db_, fragment.sql().c_str(), -1, &raw, &tail));
    std::unique_ptr<sqlite3_stmt, StatementCloser> statement(raw);
    // Text holding only whitespace or comments prepares to a null statement, which is refused
    // here.
    if (!statement) throw std::runtime_error("no statement in: " + fragment.sql());
    // Any text left after the first statement is refused, so a second statement is never silently
    // skipped.
    if (*tail != '\0') throw std::runtime_error("more than one statement in: " + fragment.sql());

    const auto& bindings = fragment.bindings();
    // For example, two placeholders with three bindings fail here instead of ignoring a binding or
    // leaving a parameter NULL.
    if (sqlite3_bind_parameter_count(raw) != static_cast<int>(bindings.size())) {
        throw std::runtime_error("placeholders and bindings differ in: " + fragment.sql());
    }
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        // SQLite parameter indexes start at 1, so binding i goes to index i + 1.
        check(db_, bindOne(raw, static_cast<int>(i) + 1, bindings[i]));
    }

    std::vector<Row> result;
    for (;;) {
        const int code = sqlite3_step(raw);
        if (code == SQLITE_DONE) return result;
        // Any other step result, such as a constraint failure or an error raised by a function,
        // throws; StatementCloser still finalizes the statement.
        if (code != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db_));
        Row row;
        for (int column = 0; column < sqlite3_column_count(raw); ++column) {
            row.push_back(columnValue(raw, column));
        }
        result.push_back(std::move(row));
    }
}

const QueryBinding& RowDecoder::next() {
    // Each call consumes one value; reading past the end of the row throws instead of reading out
    // of bounds.
    if (index_ >= static_cast<int>(row_.size())) throw std::out_of_range("read past the row");
    return row_[static_cast<std::size_t>(index_++)];
}

namespace {

// NULL gives nullopt, a value held as exactly T is returned, and any other stored type throws; for
// example, decodeText on an integer column fails rather than converting.
template <class T>
std::optional<T> stored(const QueryBinding& binding) {
    if (binding.isNull()) return std::nullopt;
    if (const T* value = std::get_if<T>(&binding.value())) return *value;
    throw std::logic_error("the column holds " + binding.debugDescription());
}

}  // namespace

std::optional<sql::Bytes> RowDecoder::decodeBytes() {
    return stored<sql::Bytes>(next());
}

std::optional<double> RowDecoder::decodeDouble() {
    const auto& binding = next();
    // An integer is accepted and widened, so 5 reads as 5.0; every other type goes through the
    // strict check.
    if (const auto* integer = std::get_if<std::int64_t>(&binding.value())) {
        return static_cast<double>(*integer);
    }
    return stored<double>(binding);
}

std::optional<std::int64_t> RowDecoder::decodeInt64() {
    return stored<std::int64_t>(next());
}

std::optional<std::uint64_t> RowDecoder::decodeUInt64() {
    const auto value = decodeInt64();
    // Mirrors the check on the binding side: a stored -1 throws rather than becoming 2^64 - 1.
    if (value && *value < 0) throw std::overflow_error("negative integer read as unsigned");
    return value ? std::optional(static_cast<std::uint64_t>(*value)) : std::nullopt;
}

std::optional<std::string> RowDecoder::decodeText() {
    return stored<std::string>(next());
}

std::optional<bool> RowDecoder::decodeBool() {
    const auto value = decodeInt64();
    // Any nonzero integer counts as true, so a stored 2 reads as true, even though binding only
    // ever writes 0 or 1.
    return value ? std::optional(*value != 0) : std::nullopt;
}

std::optional<foundation::Date> RowDecoder::decodeDate() {
    const auto text = decodeText();
    // Dates are stored as text, so they are read as text and parsed back with parseDateText.
    return text ? std::optional(foundation::parseDateText(*text)) : std::nullopt;
}

std::optional<foundation::UUID> RowDecoder::decodeUUID() {
    const auto text = decodeText();
    if (!text) return std::nullopt;
    // Text that does not parse throws, so nullopt from this method always means the column was
    // NULL.
    if (auto uuid = foundation::UUID::parse(*text)) return uuid;
    throw std::invalid_argument("not a UUID: " + *text);
}

}  // namespace sqltest

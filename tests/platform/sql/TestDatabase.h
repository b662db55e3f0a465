#pragma once

#include <sqlite3.h>

#include <string_view>
#include <vector>

#include "platform/sql/QueryBinding.h"
#include "platform/sql/QueryDecoder.h"
#include "platform/sql/QueryFragment.h"

namespace sqltest {

// One result row, each value as SQLite gives it: NULL, int64, real, text or bytes.
using Row = std::vector<sql::QueryBinding>;

// An in-memory SQLite database that runs rendered fragments, so statements are tested by
// what they do. Binding follows the system's rules (dates as date text, UUIDs as lower-case
// text, Booleans as 0 and 1); a fragment whose placeholders and bindings differ in number is
// refused, and an empty fragment runs as a statement that returns nothing.
class TestDatabase {
public:
    TestDatabase();
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    // Runs SQL written out in the test (set-up), statement after statement.
    void script(std::string_view sql);
    // Prepares, binds and steps the statement to its end; returns its rows.
    std::vector<Row> rows(const sql::QueryFragment& statement);
    void run(const sql::QueryFragment& statement) { rows(statement); }

private:
    sqlite3* db_ = nullptr;
};

// Reads a Row the way a query decoder reads a statement's current row.
class RowDecoder final : public sql::QueryDecoder {
public:
    explicit RowDecoder(Row row) : row_(std::move(row)) {}

    int currentIndex() const { return index_; }

    std::optional<sql::Bytes> decodeBytes() override;
    std::optional<double> decodeDouble() override;
    std::optional<std::int64_t> decodeInt64() override;
    std::optional<std::uint64_t> decodeUInt64() override;
    std::optional<std::string> decodeText() override;
    std::optional<bool> decodeBool() override;
    std::optional<std::int64_t> decodeInt() override { return decodeInt64(); }
    std::optional<foundation::Date> decodeDate() override;
    std::optional<foundation::UUID> decodeUUID() override;

private:
    const sql::QueryBinding& next();

    Row row_;
    int index_ = 0;
};

}  // namespace sqltest

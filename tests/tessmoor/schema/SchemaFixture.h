#pragma once

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/db/Database.h"
#include "platform/sql/TableDescription.h"
#include "tessmoor/database/QueryCursor.h"

namespace schematest {

using Row = std::vector<db::DatabaseValue>;
using Rows = std::vector<Row>;

// Every row of `sql`, each column as SQLite stores it.
inline Rows fetchRows(db::Database& database, std::string_view sql,
                      const std::vector<db::DatabaseValue>& arguments = {}) {
    db::Statement statement = database.makeStatement(sql);
    statement.bind(arguments);
    const int count = sqlite3_column_count(statement.handle());
    Rows rows;
    while (statement.step()) {
        Row row;
        for (int i = 0; i < count; ++i) row.push_back(statement.columnValue(i));
        rows.push_back(std::move(row));
    }
    return rows;
}

// Where and why a read that `action` makes fails on a required column found NULL; fails the
// test when it does not.
template <class Action>
tessmoor::QueryCursor::DecodingError thrownDecodingError(Action&& action) {
    try {
        action();
    } catch (const tessmoor::QueryCursor::DecodingError& error) {
        return error;
    }
    ADD_FAILURE() << "no DecodingError was thrown";
    return tessmoor::QueryCursor::DecodingError(-1, "", "");
}

// A description naming the table `name`, as the schema records need of a base table.
inline sql::TableDescription table(std::string name) {
    return sql::TableDescription{.name = std::move(name)};
}

// An in-memory connection holding the agent's table "lockEvents", declared as the agent
// declares it.
class SchemaTest : public testing::Test {
protected:
    void SetUp() override {
        connection.execute(
            "CREATE TABLE \"lockEvents\" (\n"
            "    \"id\" TEXT PRIMARY KEY NOT NULL,\n"
            "    \"deviceName\" TEXT NOT NULL DEFAULT '',\n"
            "    \"localUser\" TEXT NOT NULL DEFAULT '',\n"
            "    \"state\" TEXT NOT NULL DEFAULT 'unlocked',\n"
            "    \"occurredAt\" TEXT NOT NULL DEFAULT ''\n"
            ")");
    }

    static sql::TableDescription lockEvents() { return table("lockEvents"); }

    db::Database connection{"", db::Configuration{}};
};

// A value as the table-info listings show it: a text as it is, anything else described.
inline std::string valueText(const db::DatabaseValue& value) {
    const auto* string = std::get_if<std::string>(&value.storage());
    return string ? *string : value.description();
}

}  // namespace schematest

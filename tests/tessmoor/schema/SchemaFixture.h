#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/db/Database.h"
#include "platform/sql/TableDescription.h"
#include "tessmoor/database/QueryCursor.h"

namespace schematest {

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

}  // namespace schematest

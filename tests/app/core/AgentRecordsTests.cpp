/*
 * Checks the agent's two record types against the schema their migrations create. It covers the
 * stored CREATE statements, a repeated migration, SQL defaults on a bare insert, and round trips
 * through insert and fetch. It also covers decoding errors for NULL columns, field-wise equality,
 * and the column descriptions of each record and its draft. Each database test builds its own
 * migrated in-memory database, so no rows are shared between tests.
 */
#include <gtest/gtest.h>

#include "AgentDatabase.h"
#include "platform/sql/Select.h"
#include "tessmoor/database/QueryCursor.h"
#include "tessmoor/database/StatementOperations.h"

using namespace quorvane;
using quorvane::testing::makeAgentDatabase;

namespace {

TEST(AgentRecords, MigrationsCreateTheTablesExactlyAndOnce) {
    auto database = makeAgentDatabase();
    const auto schema = database->read([](db::Database& db) {
        std::vector<std::pair<std::string, std::string>> rows;
        // sqlite_schema keeps each table's CREATE text as it was run, and ordering by rowid gives
        // creation order.
        auto statement = db.makeStatement(
            "SELECT name, sql FROM sqlite_schema WHERE name IN ('macSessions', 'lockEvents') ORDER "
            "BY rowid");
        while (statement.step())
            rows.emplace_back(std::get<std::string>(statement.columnValue(0).storage()),
                              std::get<std::string>(statement.columnValue(1).storage()));
        return rows;
    });
    ASSERT_EQ(schema.size(), 2u);
    EXPECT_EQ(schema[0].first, "macSessions");  // created first
    EXPECT_EQ(schema[0].second, kCreateMacSessionsSQL);
    // The lengths pin the constants themselves: an equality with the constant alone would still
    // pass if the constant and the migration changed together.
    EXPECT_EQ(schema[0].second.size(), 328u);
    EXPECT_EQ(schema[1].second, kCreateLockEventsSQL);
    EXPECT_EQ(schema[1].second.size(), 238u);

    // The migrator is a fresh object, so whatever skips the applied migrations has to be recorded
    // in the database, not in the migrator.
    db::DatabaseMigrator again;
    registerAgentMigrations(again);
    EXPECT_NO_THROW(again.migrate(*database));  // a second run applies nothing (no IF NOT EXISTS)
}

TEST(AgentRecords, RawInsertOfOnlyTheIdGetsTheSqlDefaults) {
    auto database = makeAgentDatabase();
    database->write(
        [](db::Database& db) { db.execute("INSERT INTO \"lockEvents\" (\"id\") VALUES ('E1')"); });
    const auto row = database->read([](db::Database& db) {
        // Concatenating with '|' returns one text value; a NULL in any column would make the whole
        // result NULL, and the string get below would then fail.
        return db.fetchOne(
            "SELECT \"deviceName\" || '|' || \"localUser\" || '|' || \"state\" || '|' || "
            "\"occurredAt\" "
            "FROM \"lockEvents\"");
    });
    EXPECT_EQ(std::get<std::string>(row->storage()),
              "||unlocked|");  // deviceName|localUser|state|occurredAt
}

TEST(AgentRecords, RowsRoundTripAndTheFirstNullRequiredColumnIsNamed) {
    auto database = makeAgentDatabase();
    // The fractional date (.25) checks that sub-second precision survives the insert and the
    // fetch.
    const LockEvent event{"E1", "studio", "ana", "hibernating", foundation::Date(731315289.25)};
    const MacSession session{"DEV::ana",           "studio", "ana", "locked", foundation::Date(10),
                             foundation::Date(20), "1.0 (1)"};
    // Both records are inserted inside one write.
    database->write([&](db::Database& db) {
        tessmoor::executeStatement(db, sql::Insert(LockEvent::tableDescription()).record(event));
        tessmoor::executeStatement(db, sql::Insert(MacSession::tableDescription()).record(session));
    });
    database->read([&](db::Database& db) {
        // Any state text decodes unchanged.
        EXPECT_EQ(
            tessmoor::fetchAllTableRows<LockEvent>(db, sql::Select(LockEvent::tableDescription())),
            std::vector<LockEvent>{event});
        EXPECT_EQ(tessmoor::fetchAllTableRows<MacSession>(
                      db, sql::Select(MacSession::tableDescription())),
                  std::vector<MacSession>{session});

        // A table-less row whose columns follow LockEvent's order: index 1 is the first NULL, and
        // its alias supplies the name the error reports. Index 3 is NULL too, but decoding stops
        // at the first NULL.
        const sql::QueryFragment nullRow(
            "SELECT 'E2', NULL AS \"deviceName\", 'ana', NULL, '2024-01-01 00:00:00'");
        try {
            tessmoor::fetchAllValues<LockEvent>(db, nullRow);
            // Reached only when decoding did not throw.
            ADD_FAILURE() << "a NULL required column decoded";
        } catch (const tessmoor::QueryCursor::DecodingError& error) {
            EXPECT_EQ(error.columnIndex, 1);
            EXPECT_EQ(error.columnName, "deviceName");
        }
        // A draft accepts a NULL id; a record does not.
        const sql::QueryFragment noID(
            "SELECT NULL, 'studio', 'ana', 'locked', '2024-01-01 00:00:00'");
        const auto drafts = tessmoor::fetchAllValues<LockEvent::Draft>(db, noID);
        ASSERT_EQ(drafts.size(), 1u);
        EXPECT_EQ(drafts[0].id, std::nullopt);
        // The same row decoded as a full record must throw, because the record's id is required.
        EXPECT_THROW(tessmoor::fetchAllValues<LockEvent>(db, noID),
                     tessmoor::QueryCursor::DecodingError);
    });
}

TEST(AgentRecords, EqualityComparesEveryField) {
    const LockEvent a{"E1", "studio", "ana", "locked", foundation::Date(1)};
    // Start from a copy, then change one field, so any difference comes from that field alone.
    LockEvent b = a;
    EXPECT_EQ(a, b);
    b.occurredAt = foundation::Date(2);
    EXPECT_NE(a, b);
    const MacSession s{
        "D::ana", "studio", "ana", "locked", foundation::Date(1), foundation::Date(2), "1.0 (1)"};
    MacSession t = s;
    t.heartbeatAt = foundation::Date(3);
    EXPECT_NE(s, t);
    // A draft built from a record keeps the record's id.
    EXPECT_EQ(MacSession::Draft(s).id, "D::ana");
}

// The columns the phone and the sync engine rely on, written out here rather than taken
// from the code: a renamed, reordered, retyped or re-defaulted column shows as a row.
TEST(AgentRecords, ColumnDescriptionsOfBothRecordsAndTheirDrafts) {
    // Mirrors the fields of a description column that the loop below compares.
    struct Column {
        std::string name;
        sql::ColumnKind kind;
        std::optional<std::string> defaultValue;
        bool nullable;
    };
    const auto text = sql::ColumnKind::text;
    const auto date = sql::ColumnKind::date;
    const std::optional<std::string> none;
    // Default values are compared as SQL text, quotes included, so '' means an empty string
    // literal, not a missing default.
    const std::string epoch = "'1970-01-01 00:00:00.000'";
    const std::vector<Column> lockEvents = {{"id", text, none, false},
                                            {"deviceName", text, "''", false},
                                            {"localUser", text, "''", false},
                                            {"state", text, "'unlocked'", false},
                                            {"occurredAt", date, epoch, false}};
    const std::vector<Column> macSessions = {
        {"id", text, none, false},           {"deviceName", text, "''", false},
        {"localUser", text, "''", false},    {"state", text, "'unlocked'", false},
        {"updatedAt", date, epoch, false},   {"heartbeatAt", date, epoch, false},
        {"helperVersion", text, "''", false}};
    struct Table {
        const char* what;
        // Refers to the description object that tableDescription() returns.
        const sql::TableDescription& description;
        const char* name;
        std::vector<Column> columns;
        bool draft;
    };
    // Each record and its draft must describe the same table with the same columns; only the id's
    // nullability differs.
    const Table tables[] = {
        {"LockEvent", LockEvent::tableDescription(), "lockEvents", lockEvents, false},
        {"LockEvent.Draft", LockEvent::Draft::tableDescription(), "lockEvents", lockEvents, true},
        {"MacSession", MacSession::tableDescription(), "macSessions", macSessions, false},
        {"MacSession.Draft", MacSession::Draft::tableDescription(), "macSessions", macSessions,
         true},
    };
    for (const Table& table : tables) {
        SCOPED_TRACE(table.what);
        EXPECT_EQ(table.description.name, table.name);
        EXPECT_EQ(table.description.schema, std::nullopt);
        EXPECT_EQ(table.description.alias, std::nullopt);
        EXPECT_EQ(table.description.primaryKey, std::optional<std::string>("id"));
        // ASSERT returns from the whole test, so a column-count mismatch also skips the tables
        // after this one.
        ASSERT_EQ(table.description.columns.size(), table.columns.size());
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            const auto& actual = table.description.columns[i];
            const auto& expected = table.columns[i];
            SCOPED_TRACE(expected.name);
            EXPECT_EQ(actual.name, expected.name);
            EXPECT_EQ(actual.kind, expected.kind);
            EXPECT_EQ(actual.defaultValue, expected.defaultValue);
            // A draft's id may be absent; nothing else may.
            EXPECT_EQ(actual.nullable, expected.nullable || (table.draft && i == 0));
            EXPECT_FALSE(actual.generated);
        }
    }
}

}  // namespace

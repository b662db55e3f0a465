/*
 * Tests storage of sync engine state serializations in tessmoor_icloud_stateSerialization, with
 * one row per database scope. The fixture's store upserts a Draft, and saved reads back the next
 * serialization for a scope, both inside write. The cases cover replacement on a second upsert,
 * side-by-side scopes, an absent scope, stored text that is not JSON, and a draft with no scope.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>

#include "platform/cloudkit/DatabaseScope.h"
#include "platform/cloudkit/SyncEngineStateSerialization.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/metadata/StateSerialization.h"
#include "tests/platform/db/ThrownDatabaseError.h"
#include "tests/tessmoor/metadata/MetadatabaseFixture.h"

using namespace tessmoor;
using metadatatest::MetadatabaseTest;
using metadatatest::Rows;

namespace {

using Value = db::DatabaseValue;
using ck::DatabaseScope;

ck::SyncEngineStateSerialization state(std::string_view json) {
    return ck::SyncEngineStateSerialization::fromJSONText(json);
}

class StateSerializationTest : public MetadatabaseTest {
protected:
    void store(DatabaseScope scope, const ck::SyncEngineStateSerialization& data) {
        write([&](db::Database& db) {
            executeStatement(db, StateSerialization::Draft{scope, data}.upsert());
        });
    }

    std::optional<ck::SyncEngineStateSerialization> saved(DatabaseScope scope) {
        return write([&](db::Database& db) { return nextStateSerialization(db, scope); });
    }
};

TEST_F(StateSerializationTest, ALaterStateOfAScopeReplacesTheEarlierOne) {
    store(DatabaseScope::privateDatabase, state(R"({"zones":["a"],"n":1})"));
    store(DatabaseScope::privateDatabase, state(R"({"zones":["a","b"],"n":2})"));

    // Scope is kept as text: the private scope is stored as '2', and after the second upsert the
    // single row holds only the second JSON.
    EXPECT_EQ(rows("SELECT typeof(scope), scope, data FROM tessmoor_icloud_stateSerialization"),
              (Rows{{Value("text"), Value("2"), Value(R"({"zones":["a","b"],"n":2})")}}));
    EXPECT_EQ(saved(DatabaseScope::privateDatabase), state(R"({"zones":["a","b"],"n":2})"));
}

TEST_F(StateSerializationTest, ScopesAreStoredSideBySideAndHandedBackUnchanged) {
    const auto privateState = state(R"({"database":"private","tokens":[1,2,3]})");
    const auto sharedState = state(R"({"database":"shared"})");
    store(DatabaseScope::privateDatabase, privateState);
    store(DatabaseScope::sharedDatabase, sharedState);

    // Ordering by the text scope puts private ('2') before shared ('3').
    EXPECT_EQ(rows("SELECT scope, data FROM tessmoor_icloud_stateSerialization ORDER BY scope"),
              (Rows{{Value("2"), Value(privateState.jsonText())},
                    {Value("3"), Value(sharedState.jsonText())}}));
    const auto readPrivate = saved(DatabaseScope::privateDatabase);
    ASSERT_TRUE(readPrivate);
    EXPECT_EQ(readPrivate->jsonText(), privateState.jsonText());
    EXPECT_EQ(saved(DatabaseScope::sharedDatabase), sharedState);
    // A scope with no row gives nullopt rather than an error.
    EXPECT_EQ(saved(DatabaseScope::publicDatabase), std::nullopt);

    const auto all =
        write([](db::Database& db) { return fetchAllTableRows<StateSerialization>(db); });
    ASSERT_EQ(all.size(), 2u);
    // The first fetched row decodes to the private scope with its state.
    EXPECT_EQ(all[0], (StateSerialization{DatabaseScope::privateDatabase, privateState}));
}

TEST_F(StateSerializationTest, AStoredTextThatIsNoJSONFailsWithTheDecodingError) {
    write([](db::Database& db) {
        // Raw SQL puts text in the table without going through the serializer. Both the per-scope
        // read and the full-table fetch must then surface the decoding error.
        db.execute("INSERT INTO tessmoor_icloud_stateSerialization VALUES ('2', 'not json')");
    });

    EXPECT_THROW(saved(DatabaseScope::privateDatabase), ck::StateSerializationDecodingError);
    EXPECT_THROW(write([](db::Database& db) { fetchAllTableRows<StateSerialization>(db); }),
                 ck::StateSerializationDecodingError);
}

TEST_F(StateSerializationTest, ADraftWithoutScopeIsRefused) {
    const auto error = thrownDatabaseError([&] {
        write([](db::Database& db) {
            // A nullopt scope reaches SQLite as NULL and trips the NOT NULL constraint. The failed
            // write leaves the table empty.
            executeStatement(db, StateSerialization::Draft{std::nullopt, state("{}")}.upsert());
        });
    });

    EXPECT_EQ(error.extendedResultCode, SQLITE_CONSTRAINT_NOTNULL);
    EXPECT_EQ(rows("SELECT * FROM tessmoor_icloud_stateSerialization"), Rows{});
}

}  // namespace

/*
 * Tests how bindings become SQLite values, and how prepareQueryStatement and executeStatement
 * treat input they cannot use. databaseValue is checked for each binding kind: dates become text
 * with milliseconds, UUIDs become lower-case text, and unsigned values above the signed 64-bit
 * range are refused. The fixture's table t records whether a statement ran. Each refused
 * statement, whether it fails in conversion, preparation or binding, must leave rowCount at 0.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/db/Database.h"
#include "platform/db/DatabaseError.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/UUID.h"
#include "platform/sql/QueryBinding.h"
#include "tessmoor/database/QueryStatement.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/database/ValueErrors.h"
#include "tests/platform/db/ThrownDatabaseError.h"

namespace {

using db::DatabaseValue;
using foundation::Date;
using foundation::UUID;
using sql::QueryBinding;
using sql::QueryFragment;

// 2024-03-05 07:08:09 UTC, as seconds since 2001-01-01.
constexpr double kMarch5 = 731315289.0;

// Parsed from upper-case text; the conversions below expect it written back lower case.
const UUID kUUID = *UUID::parse("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");

TEST(DatabaseValue, ConvertsEachKindOfBinding) {
    struct Case {
        const char* name;
        QueryBinding binding;
        DatabaseValue expected;
    };
    // Booleans become 1 and 0. For dates, a fraction of 0.25 s gives .250 and 0.2504 s also gives
    // .250. The case named as stored just below its millisecond, 0.002 s, must still give .002
    // rather than .001.
    const Case cases[] = {
        {"bytes", QueryBinding(sql::Bytes{0, 0xff}), DatabaseValue(DatabaseValue::Blob{0, 0xff})},
        {"empty bytes", QueryBinding(sql::Bytes{}), DatabaseValue(DatabaseValue::Blob{})},
        {"true", QueryBinding(true), DatabaseValue(std::int64_t{1})},
        {"false", QueryBinding(false), DatabaseValue(std::int64_t{0})},
        {"double", QueryBinding(2.5), DatabaseValue(2.5)},
        {"date", QueryBinding(Date(kMarch5 + 0.25)), DatabaseValue("2024-03-05 07:08:09.250")},
        {"date 0.4 ms later", QueryBinding(Date(kMarch5 + 0.2504)),
         DatabaseValue("2024-03-05 07:08:09.250")},
        {"date stored just below its millisecond", QueryBinding(Date(kMarch5 + 0.002)),
         DatabaseValue("2024-03-05 07:08:09.002")},
        {"signed", QueryBinding(std::int64_t{-5}), DatabaseValue(std::int64_t{-5})},
        {"text", QueryBinding("Text"), DatabaseValue("Text")},
        {"largest unsigned that fits", QueryBinding(std::uint64_t{9223372036854775807u}),
         DatabaseValue(std::int64_t{9223372036854775807})},
        {"UUID", QueryBinding(kUUID), DatabaseValue("6ba7b810-9dad-11d1-80b4-00c04fd430c8")},
        {"null", QueryBinding(), DatabaseValue(nullptr)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tessmoor::databaseValue(c.binding), c.expected) << c.name;
    }
}

TEST(DatabaseValue, RefusesUnsignedAboveTheSignedRangeAndInvalidBindings) {
    // 9223372036854775808 is INT64_MAX + 1, the smallest unsigned value that does not fit a signed
    // 64-bit integer. Both it and UINT64_MAX must throw Int64OverflowError carrying the value.
    for (const std::uint64_t value : {9223372036854775808u, UINT64_MAX}) {
        try {
            tessmoor::databaseValue(QueryBinding(value));
            ADD_FAILURE() << value << " converted";
        } catch (const tessmoor::Int64OverflowError& error) {
            EXPECT_EQ(error.unsignedInteger, value);
        }
    }

    const auto cause = std::make_exception_ptr(std::invalid_argument("no such thing"));
    try {
        // An invalid binding carries the exception it was made from. Converting it throws
        // QueryBindingError with that same exception_ptr, and the exception's message as its
        // description.
        tessmoor::databaseValue(QueryBinding::invalid(cause));
        FAIL() << "an invalid binding converted";
    } catch (const sql::QueryBindingError& error) {
        EXPECT_EQ(error.underlying, cause);
        EXPECT_EQ(error.localizedDescription(), "no such thing");
    }
}

// A connection with one table "t" of two columns, to see what statements did.
class PrepareQueryStatementTest : public testing::Test {
protected:
    void SetUp() override { connection.execute("CREATE TABLE t (a, b)"); }

    std::int64_t rowCount() {
        // count(*) gives exactly one row, so the optional is dereferenced directly.
        return *tessmoor::fetchOneValue<std::int64_t>(connection,
                                                      QueryFragment("SELECT count(*) FROM t"));
    }

    // INSERT INTO t VALUES (?, ?) with the two bindings.
    static QueryFragment insert(QueryBinding a, QueryBinding b) {
        return QueryFragment("INSERT INTO t VALUES (")
            .bind(std::move(a))
            .append(", ")
            .bind(std::move(b))
            .append(")");
    }

    db::Database connection{"", db::Configuration{}};
};

TEST_F(PrepareQueryStatementTest, EmptyFragmentIsAStatementWithoutRows) {
    auto statement = tessmoor::prepareQueryStatement(connection, QueryFragment());
    // rfind with position 0 only matches at the start, so this checks that the SQL begins with the
    // no-row select.
    EXPECT_EQ(statement.sql().rfind("SELECT 1 WHERE 0 --", 0), 0u) << statement.sql();
    EXPECT_FALSE(statement.step());

    EXPECT_TRUE(tessmoor::fetchAllValues<std::int64_t>(connection, QueryFragment()).empty());
    EXPECT_EQ(tessmoor::fetchOneValue<std::int64_t>(connection, QueryFragment()), std::nullopt);
    tessmoor::executeStatement(connection, QueryFragment());
    EXPECT_EQ(rowCount(), 0);
}

TEST_F(PrepareQueryStatementTest, ValuesThatDoNotConvertFailBeforeAnythingRuns) {
    const auto cause = std::make_exception_ptr(std::runtime_error("unusable"));
    struct Case {
        const char* name;
        QueryFragment statement;
        std::function<void(const std::exception_ptr&)> check;
    };
    // In both cases the bad value is the second binding, so the first one converts fine. A row
    // count of 0 shows that every value is converted before anything runs.
    const Case cases[] = {
        {"unsigned above the signed range",
         insert(std::uint64_t{1}, std::uint64_t{9223372036854775808u}),
         [](const std::exception_ptr& error) {
             try {
                 std::rethrow_exception(error);
             } catch (const tessmoor::Int64OverflowError& overflow) {
                 EXPECT_EQ(overflow.unsignedInteger, 9223372036854775808u);
             }
         }},
        {"invalid binding", insert("fine", QueryBinding::invalid(cause)),
         [&cause](const std::exception_ptr& error) {
             try {
                 std::rethrow_exception(error);
             } catch (const sql::QueryBindingError& bindingError) {
                 EXPECT_EQ(bindingError.underlying, cause);
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::exception_ptr error;
        try {
            tessmoor::executeStatement(connection, c.statement);
        } catch (...) {
            error = std::current_exception();
        }
        ASSERT_TRUE(error) << "the statement ran";
        EXPECT_NO_THROW(c.check(error));
        EXPECT_EQ(rowCount(), 0);
    }
}

TEST_F(PrepareQueryStatementTest, LargestUnsignedThatFitsIsStoredAsItself) {
    // 9223372036854775807 equals INT64_MAX, so this unsigned value fits and reads back unchanged.
    tessmoor::executeStatement(connection, insert(std::uint64_t{9223372036854775807u}, 1));
    EXPECT_EQ(tessmoor::fetchOneValue<std::uint64_t>(connection, QueryFragment("SELECT a FROM t")),
              9223372036854775807u);
}

TEST_F(PrepareQueryStatementTest, UUIDBindingIsStoredLowerCaseAndTextKeepsItsCase) {
    // Column a gets the UUID binding, which is stored lower case. Column b gets the same UUID as
    // upper-case text, which is kept as given.
    tessmoor::executeStatement(connection, insert(kUUID, kUUID.uppercaseString()));
    const auto stored = tessmoor::fetchOnePack<std::string, std::string>(
        connection, QueryFragment("SELECT a, b FROM t"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(std::get<0>(*stored), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    EXPECT_EQ(std::get<1>(*stored), "6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
}

TEST_F(PrepareQueryStatementTest, StatementsThatCannotBePreparedWholeAreRefused) {
    struct Case {
        const char* name;
        QueryFragment statement;
        int extendedResultCode;
    };
    // More than one statement, and placeholders that the bindings leave unfilled, are reported as
    // SQLITE_MISUSE. Syntax errors and unknown tables keep SQLite's SQLITE_ERROR.
    const Case cases[] = {
        {"two statements", QueryFragment("INSERT INTO t VALUES (1, 2); DELETE FROM t"),
         SQLITE_MISUSE},
        {"two selects", QueryFragment("SELECT 1; SELECT 2"), SQLITE_MISUSE},
        {"syntax error", QueryFragment("INSERT INTO t VALUES (1,"), SQLITE_ERROR},
        {"no such table", QueryFragment("DELETE FROM missing"), SQLITE_ERROR},
        {"placeholder without a binding", QueryFragment("INSERT INTO t VALUES (1, ?)"),
         SQLITE_MISUSE},
        {"more placeholders than bindings",
         QueryFragment("INSERT INTO t VALUES (?, ").bind(1).append(")"), SQLITE_MISUSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto error =
            thrownDatabaseError([&] { tessmoor::executeStatement(connection, c.statement); });
        EXPECT_EQ(error.extendedResultCode, c.extendedResultCode) << error.localizedDescription();
        EXPECT_EQ(rowCount(), 0);
    }
}

TEST_F(PrepareQueryStatementTest, ValueSQLiteRefusesToBindLeavesTheStatementUnrun) {
    // Limiting lengths to 16 bytes makes SQLite refuse to bind the 64-byte string with
    // SQLITE_TOOBIG. The first binding is fine, yet no row is inserted.
    sqlite3_limit(connection.handle(), SQLITE_LIMIT_LENGTH, 16);
    const auto error = thrownDatabaseError(
        [&] { tessmoor::executeStatement(connection, insert(1, std::string(64, 'x'))); });
    EXPECT_EQ(error.resultCode, SQLITE_TOOBIG);
    EXPECT_EQ(rowCount(), 0);
}

}  // namespace

/*
 * Exercises scalar SQL functions on a connection. addScalarFunction installs a
 * ScalarDatabaseFunction: a name, an optional argument count, a determinism flag and a body that
 * reads arguments through SQLiteFunctionDecoder and returns a QueryBinding. removeFunction takes a
 * function out, and makeScalarFunction builds one from a typed signature. The tests check the
 * argument-count rules, the determinism rule for indexes, how thrown errors and results reach
 * SQLite, and that a body's captures are held until its function is removed, replaced or its
 * connection closed. Each failure is observed through thrownDatabaseError, which yields the
 * DatabaseError with its result code and message.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/db/Database.h"
#include "platform/db/DatabaseError.h"
#include "platform/db/DatabaseQueue.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/UUID.h"
#include "tessmoor/database/DatabaseFunction.h"
#include "tessmoor/database/QueryStatement.h"
#include "tests/platform/db/ThrownDatabaseError.h"

namespace {

using db::DatabaseValue;
using sql::QueryBinding;
using tessmoor::addScalarFunction;
using tessmoor::makeScalarFunction;
using tessmoor::removeFunction;
using tessmoor::ScalarDatabaseFunction;
using tessmoor::SQLiteFunctionDecoder;

// An error with a message of its own, as a function body would throw it.
class RecordRefused final : public foundation::Error {
public:
    // This message comes through verbatim, while NotFound, which has no message of its own, yields
    // the generic "couldn't be completed (NotFound)" text.
    std::string typeName() const override { return "RecordRefused"; }
    std::string localizedDescription() const override { return "The record was refused."; }
};

// A function that gives a constant, named `name`.
ScalarDatabaseFunction constant(std::string name, QueryBinding value,
                                std::optional<int> argumentCount = 0,
                                bool isDeterministic = false) {
    // value is captured by copy, so every call returns the same binding; the defaults give a
    // zero-argument, non-deterministic function.
    return {std::move(name), argumentCount, isDeterministic,
            [value](SQLiteFunctionDecoder&) { return value; }};
}

class DatabaseFunctionTest : public testing::Test {
protected:
    // fetchOne returns an optional and value() throws on an empty result, so a query that gives no
    // row fails the test.
    DatabaseValue fetch(const std::string& sql) { return connection.fetchOne(sql).value(); }

    // Each test gets a fresh connection with an empty path and the default configuration, so no
    // registration carries over from another test.
    db::Database connection{"", db::Configuration{}};
};

TEST_F(DatabaseFunctionTest, ADeclaredCountRefusesOtherCountsAndNoneAcceptsAny) {
    addScalarFunction(connection,
                      {"pair", 2, false, [](SQLiteFunctionDecoder& decoder) -> QueryBinding {
                           // The body returns the number of arguments it received, so each result
                           // shows what reached it.
                           return decoder.argumentCount();
                       }});
    // A nullopt count accepts any number of arguments; the cases below call it with 0, 1 and 5.
    addScalarFunction(connection, {"any", std::nullopt, false,
                                   [](SQLiteFunctionDecoder& decoder) -> QueryBinding {
                                       return decoder.argumentCount();
                                   }});

    struct Case {
        const char* call;
        std::optional<std::int64_t> count;  // none: refused
    } cases[] = {
        {"pair(1, 2)", 2}, {"pair(1)", std::nullopt}, {"pair(1, 2, 3)", std::nullopt}, {"any()", 0},
        {"any(1)", 1},     {"any(1, 2, 3, 4, 5)", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        const std::string sql = std::string("SELECT ") + c.call;
        if (c.count) {
            EXPECT_EQ(fetch(sql), DatabaseValue(*c.count));
        } else {
            // SQLite itself refuses a call whose count differs from the declared one, with
            // SQLITE_ERROR and "wrong number of arguments".
            const auto error = thrownDatabaseError([&] { fetch(sql); });
            EXPECT_EQ(error.resultCode, SQLITE_ERROR);
            EXPECT_NE(error.message().find("wrong number of arguments"), std::string::npos)
                << error.message();
        }
    }
}

TEST_F(DatabaseFunctionTest, OnlyADeterministicFunctionIsAcceptedInAnIndexExpression) {
    connection.execute("CREATE TABLE t (x INTEGER)");
    // Both functions take one argument so that f(x) matches; the determinism flag is their only
    // difference.
    addScalarFunction(connection, constant("stable", 1, 1, true));
    addScalarFunction(connection, constant("unstable", 1, 1, false));

    connection.execute("CREATE INDEX t_stable ON t (stable(x))");
    // SQLite refuses a function not flagged deterministic in an index expression, and its message
    // names it as non-deterministic.
    const auto error = thrownDatabaseError(
        [&] { connection.execute("CREATE INDEX t_unstable ON t (unstable(x))"); });
    EXPECT_NE(error.message().find("non-deterministic"), std::string::npos) << error.message();
}

TEST_F(DatabaseFunctionTest, AThrowingBodyFailsTheStatementWithItsTextAndTheWriteRollsBack) {
    struct Case {
        const char* what;
        std::function<void()> raise;
        std::string message;
    } cases[] = {
        {"an error with its own message", [] { throw RecordRefused(); }, "The record was refused."},
        {"an error without one", [] { throw tessmoor::NotFound(); },
         "The operation couldn't be completed. (NotFound)"},
        {"a standard exception", [] { throw std::runtime_error("disk on fire"); }, "disk on fire"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh queue per case gives an empty table and a fresh registration; the function is
        // registered on the connection that the queue's write hands out.
        auto queue = std::make_shared<db::DatabaseQueue>();
        queue->write([&](db::Database& db) {
            db.execute("CREATE TABLE t (x INTEGER)");
            // c is captured by reference, which is only valid because the queue and its function
            // are used within this loop iteration.
            addScalarFunction(db, {"fail", 0, false, [&](SQLiteFunctionDecoder&) -> QueryBinding {
                                       c.raise();
                                       return {};
                                   }});
        });

        const auto error = thrownDatabaseError([&] {
            queue->write([](db::Database& db) {
                db.execute("INSERT INTO t VALUES (1)");
                // The first insert succeeds and the second throws; the count of 0 read afterwards
                // shows the whole write closure rolled back, not only the failing statement.
                db.execute("INSERT INTO t VALUES (fail())");
            });
        });
        // The statement's error text is the thrown error's description: localizedDescription for
        // foundation errors, what() for standard exceptions.
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(
            queue->read([](db::Database& db) { return db.fetchOne("SELECT count(*) FROM t"); }),
            DatabaseValue(0));
    }
}

TEST_F(DatabaseFunctionTest, ResultsReachSQLiteAsTheirStoredForm) {
    const auto uuid = *foundation::UUID::parse("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
    const auto date = foundation::Date::fromTimeIntervalSince1970(1709622489.25);
    // int64 max held as an unsigned value: the largest unsigned integer that still fits a signed
    // SQLite integer.
    const std::uint64_t largest = std::numeric_limits<std::int64_t>::max();
    // stored is the value read back and type is SQLite's typeof name; UUIDs become lower-case
    // text, booleans become 1 or 0, and empty bytes stay a zero-length BLOB rather than NULL.
    struct Case {
        const char* what;
        QueryBinding result;
        DatabaseValue stored;
        const char* type;
    } cases[] = {
        {"a UUID as lower-case text", uuid, "6ba7b810-9dad-11d1-80b4-00c04fd430c8", "text"},
        {"a date as date text", date, "2024-03-05 07:08:09.250", "text"},
        {"true as the integer 1", true, std::int64_t{1}, "integer"},
        {"false as the integer 0", false, std::int64_t{0}, "integer"},
        {"the largest unsigned integer that fits", largest,
         std::int64_t{std::numeric_limits<std::int64_t>::max()}, "integer"},
        {"a signed integer", std::int64_t{-7}, std::int64_t{-7}, "integer"},
        {"a double", 2.5, 2.5, "real"},
        {"text", "it's", "it's", "text"},
        {"bytes", sql::Bytes{0, 1, 255}, DatabaseValue::Blob{0, 1, 255}, "blob"},
        {"no bytes as an empty BLOB, not NULL", sql::Bytes{}, DatabaseValue::Blob{}, "blob"},
        {"NULL", QueryBinding(), nullptr, "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Registering "result" again on each pass replaces the previous function of that name.
        addScalarFunction(connection, constant("result", c.result));
        EXPECT_EQ(fetch("SELECT result()"), c.stored);
        // typeof checks the storage class, so true stored as integer 1 cannot pass as the text
        // "1".
        EXPECT_EQ(fetch("SELECT typeof(result())"), DatabaseValue(c.type));
    }
}

TEST_F(DatabaseFunctionTest, ResultsThatCannotBeStoredFailWithTheirText) {
    // 9223372036854775808 is int64 max (9223372036854775807) plus one, the first unsigned value
    // that cannot be stored; an invalid binding carries an exception whose description becomes the
    // message.
    struct Case {
        const char* what;
        QueryBinding result;
        std::string message;
    } cases[] = {
        {"an unsigned integer above the largest signed one", std::uint64_t{9223372036854775808u},
         "Unsigned integer 9223372036854775808 overflows Int64.max"},
        {"an invalid binding", QueryBinding::invalid(std::make_exception_ptr(RecordRefused())),
         "The record was refused."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        addScalarFunction(connection, constant("result", c.result));
        EXPECT_EQ(thrownDatabaseError([&] { fetch("SELECT result()"); }).message(), c.message);
    }
}

TEST_F(DatabaseFunctionTest, TypedFunctionsReadTheirArgumentsInOrderAndDeclareTheirCount) {
    // The signature fixes three arguments, read in the order string, int64, optional UUID, and
    // SQLite enforces that count.
    addScalarFunction(
        connection,
        makeScalarFunction<std::string(std::string, std::int64_t, std::optional<foundation::UUID>)>(
            "describe", true,
            [](const std::string& name, std::int64_t count,
               const std::optional<foundation::UUID>& id) {
                return name + ":" + std::to_string(count) + ":" +
                       (id ? id->lowercaseString() : "none");
            }));

    // Upper-case UUID text parses into a UUID, and lowercaseString gives it back in lower case.
    EXPECT_EQ(fetch("SELECT describe('a', 3, '6BA7B810-9DAD-11D1-80B4-00C04FD430C8')"),
              DatabaseValue("a:3:6ba7b810-9dad-11d1-80b4-00c04fd430c8"));
    EXPECT_EQ(fetch("SELECT describe('a', 3, NULL)"), DatabaseValue("a:3:none"));
    // NULL is accepted only for the optional parameter; for the required string it fails with
    // MissingRequiredColumn.
    EXPECT_EQ(thrownDatabaseError([&] { fetch("SELECT describe(NULL, 3, NULL)"); }).message(),
              "The operation couldn't be completed. (MissingRequiredColumn)");
    // Two arguments against the three declared is refused as a wrong argument count.
    EXPECT_NE(thrownDatabaseError([&] { fetch("SELECT describe('a', 3)"); })
                  .message()
                  .find("wrong number of arguments"),
              std::string::npos);
}

TEST_F(DatabaseFunctionTest, ARemovedFunctionIsNoMoreAndItsValueIsReleased) {
    for (const bool isDeterministic : {false, true}) {
        SCOPED_TRACE(isDeterministic ? "deterministic" : "not deterministic");
        // After the resets below, the only owners of token are copies held by the registration;
        // the weak_ptr shows when they are freed.
        auto token = std::make_shared<int>(0);
        std::weak_ptr<int> held = token;
        ScalarDatabaseFunction function{
            "gone", 0, isDeterministic,
            [token](SQLiteFunctionDecoder&) -> QueryBinding { return *token; }};
        addScalarFunction(connection, function);
        // Clearing the local body and token leaves the registration as the only holder, so held
        // stays alive only through the copy addScalarFunction kept.
        function.invoke = nullptr;
        token.reset();
        EXPECT_EQ(fetch("SELECT gone()"), DatabaseValue(0));
        EXPECT_FALSE(held.expired());

        // Removing the function frees its captures at once, and SQLite then no longer knows the
        // name.
        removeFunction(connection, function);
        EXPECT_TRUE(held.expired());
        const auto error = thrownDatabaseError([&] { fetch("SELECT gone()"); });
        EXPECT_EQ(error.message(), "no such function: gone");
    }
}

TEST_F(DatabaseFunctionTest, AReplacedFunctionOrAClosedConnectionReleasesTheValue) {
    auto token = std::make_shared<int>(1);
    std::weak_ptr<int> held = token;
    std::function<QueryBinding(SQLiteFunctionDecoder&)> holding =
        [token](SQLiteFunctionDecoder&) -> QueryBinding { return *token; };
    {
        // A second connection gets its own copy of holding; the expired check after the
        // replacement below shows that closing this connection freed that copy.
        db::Database closing("", db::Configuration{});
        addScalarFunction(closing, {"f", 0, false, holding});
    }
    addScalarFunction(connection, {"f", 0, false, holding});
    holding = nullptr;
    token.reset();
    EXPECT_FALSE(held.expired());

    // Replacing f frees the old body's captures, and the new body answers 2.
    addScalarFunction(connection, constant("f", 2));
    EXPECT_TRUE(held.expired());
    EXPECT_EQ(fetch("SELECT f()"), DatabaseValue(2));
}

TEST_F(DatabaseFunctionTest, ReplacingWhileAStatementRunsIsRefusedAndNothingChanges) {
    connection.execute("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1), (2)");
    addScalarFunction(connection, constant("f", 1));
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> refused = token;
    {
        // Stepping once leaves the statement active, which is why SQLite refuses to change
        // functions with SQLITE_BUSY.
        auto running = connection.makeStatement("SELECT f() FROM t");
        ASSERT_TRUE(running.step());

        const auto replace = thrownDatabaseError([&] {
            addScalarFunction(connection, {"f", 0, false, [token](SQLiteFunctionDecoder&) {
                                               return QueryBinding(*token);
                                           }});
        });
        EXPECT_EQ(replace.resultCode, SQLITE_BUSY);
        EXPECT_NE(replace.message().find("active statements"), std::string::npos)
            << replace.message();
        EXPECT_EQ(
            thrownDatabaseError([&] { removeFunction(connection, constant("f", 1)); }).resultCode,
            SQLITE_BUSY);
        // The refused body was not kept anywhere: dropping the test's token frees it.
        token.reset();
        EXPECT_TRUE(refused.expired());
    }
    // Once the statement is finished, the original f still answers 1.
    EXPECT_EQ(fetch("SELECT f()"), DatabaseValue(1));
}

TEST_F(DatabaseFunctionTest, AnArgumentCountSQLiteRefusesIsAnErrorOfItsOwn) {
    // Leaves a message of its own on the connection, which the refusal must not take.
    EXPECT_THROW(connection.execute("SELECT * FROM nowhere"), db::DatabaseError);
    const auto error =
        thrownDatabaseError([&] { addScalarFunction(connection, constant("many", 1, 1000)); });
    EXPECT_EQ(error.resultCode, SQLITE_MISUSE);
    // The message is SQLite's generic text for MISUSE, not the "no such table" message left on the
    // connection.
    EXPECT_EQ(error.message(), sqlite3_errstr(SQLITE_MISUSE));
}

}  // namespace

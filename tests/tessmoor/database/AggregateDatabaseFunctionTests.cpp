/*
 * Tests aggregate SQL functions whose body reads a group's arguments as a stream on a thread of
 * its own while SQLite steps the rows on the calling thread. The fixture creates table t with two
 * groups and registers sumOf, which records each value and the thread it ran on into the shared
 * Seen. The tests cover grouping, input with no rows, several or no arguments, errors that fail a
 * statement and roll back its write, stops caused elsewhere in the statement, body consumption
 * while stepping is still under way, dependency values passed to the body's thread, and removal.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/db/Database.h"
#include "platform/db/DatabaseError.h"
#include "platform/db/DatabaseQueue.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/Error.h"
#include "tessmoor/database/AggregateDatabaseFunction.h"
#include "tessmoor/database/DatabaseFunction.h"
#include "tests/platform/db/ThrownDatabaseError.h"

namespace {

using db::DatabaseValue;
using sql::QueryBinding;
using tessmoor::AggregateDatabaseFunction;
using tessmoor::AggregateStream;
using tessmoor::makeAggregateFunction;
using tessmoor::SQLiteFunctionDecoder;

// Its localizedDescription is the message the tests expect from a failed statement.
class RecordRefused final : public foundation::Error {
public:
    std::string typeName() const override { return "RecordRefused"; }
    std::string localizedDescription() const override { return "The record was refused."; }
};

// What the bodies of one test saw, written on their threads and read by the test once the
// statement has returned (and with it every body's thread has been joined).
struct Seen {
    // Guards both vectors, because the bodies for different groups run on different threads.
    std::mutex mutex;
    std::vector<std::int64_t> values;
    std::vector<std::thread::id> threads;

    void add(std::int64_t value) {
        std::lock_guard lock(mutex);
        values.push_back(value);
    }
    void ranOn(std::thread::id thread) {
        std::lock_guard lock(mutex);
        threads.push_back(thread);
    }
};

// A table "t" of groups and values, and "sumOf": the sum of its integer argument, noting
// every value it takes and the thread its body runs on.
class AggregateDatabaseFunctionTest : public testing::Test {
protected:
    void SetUp() override {
        connection.execute(
            "CREATE TABLE t (g TEXT, x INTEGER);"
            "INSERT INTO t VALUES ('a', 1), ('a', 2), ('b', 10), ('b', 20), ('b', 30)");
        // The body captures the shared pointer by value, so Seen outlives the fixture for as long
        // as the registered function keeps the body.
        tessmoor::addAggregateFunction(
            connection, makeAggregateFunction<std::int64_t(std::int64_t)>(
                            "sumOf", true, [seen = seen](AggregateStream<std::int64_t>& values) {
                                seen->ranOn(std::this_thread::get_id());
                                std::int64_t sum = 0;
                                // next() gives an empty optional once the group's rows are used
                                // up.
                                while (auto value = values.next()) {
                                    seen->add(*value);
                                    sum += *value;
                                }
                                return sum;
                            }));
    }

    // fetchOne's optional value() throws when the query returns no row.
    DatabaseValue fetch(const std::string& sql) { return connection.fetchOne(sql).value(); }

    db::Database connection{"", db::Configuration{}};
    std::shared_ptr<Seen> seen = std::make_shared<Seen>();
};

TEST_F(AggregateDatabaseFunctionTest, EachGroupIsConsumedInRowOrderOnAThreadOfItsOwn) {
    auto statement = connection.makeStatement("SELECT g, sumOf(x) FROM t GROUP BY g ORDER BY g");
    std::vector<std::pair<DatabaseValue, DatabaseValue>> rows;
    while (statement.step()) rows.emplace_back(statement.columnValue(0), statement.columnValue(1));

    EXPECT_EQ(rows, (std::vector<std::pair<DatabaseValue, DatabaseValue>>{
                        {"a", std::int64_t{3}}, {"b", std::int64_t{60}}}));
    EXPECT_EQ(seen->values, (std::vector<std::int64_t>{1, 2, 10, 20, 30}));
    ASSERT_EQ(seen->threads.size(), 2u);
    EXPECT_NE(seen->threads[0], std::this_thread::get_id());
    EXPECT_NE(seen->threads[1], std::this_thread::get_id());
}

TEST_F(AggregateDatabaseFunctionTest, NoRowsStillRunTheBodyOnAnEmptyStream) {
    tessmoor::addAggregateFunction(
        connection,
        makeAggregateFunction<std::string(std::int64_t)>(
            "describeAll", false, [](AggregateStream<std::int64_t>& values) -> std::string {
                return values.next() ? "some" : "none";
            }));

    // A filter that matches nothing still calls each body once with a stream that ends
    // immediately, giving "none" and a sum of 0; only sumOf records its thread.
    EXPECT_EQ(fetch("SELECT describeAll(x) FROM t WHERE x > 100"), DatabaseValue("none"));
    EXPECT_EQ(fetch("SELECT sumOf(x) FROM t WHERE x > 100"), DatabaseValue(std::int64_t{0}));
    EXPECT_EQ(seen->threads.size(), 1u);
}

TEST_F(AggregateDatabaseFunctionTest, SeveralArgumentsOrNoneMakeATupleElement) {
    tessmoor::addAggregateFunction(
        connection,
        makeAggregateFunction<std::string(std::string, std::int64_t)>(
            "labels", false, [](AggregateStream<std::tuple<std::string, std::int64_t>>& rows) {
                std::string out;
                while (auto row = rows.next()) {
                    // Each row arrives as a tuple of both arguments, so ('a', 1) adds "a1 ".
                    out += std::get<0>(*row) + std::to_string(std::get<1>(*row)) + " ";
                }
                return out;
            }));
    tessmoor::addAggregateFunction(
        connection, makeAggregateFunction<std::int64_t()>("rows", false,
                                                          [](AggregateStream<std::tuple<>>& rows) {
                                                              std::int64_t count = 0;
                                                              while (rows.next()) ++count;
                                                              return count;
                                                          }));

    EXPECT_EQ(fetch("SELECT labels(g, x) FROM t"), DatabaseValue("a1 a2 b10 b20 b30 "));
    // A function without arguments gets an empty tuple for each of the 5 rows.
    EXPECT_EQ(fetch("SELECT rows() FROM t"), DatabaseValue(std::int64_t{5}));
}

TEST_F(AggregateDatabaseFunctionTest, ABodyThatThrowsMidwayFailsTheStatementAndTheWriteRollsBack) {
    auto queue = std::make_shared<db::DatabaseQueue>();
    // The table and the function are set up in a write of their own, so they survive the failing
    // write below.
    queue->write([&](db::Database& db) {
        db.execute(
            "CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1), (2), (3), (4), (5);"
            "CREATE TABLE sums (total INTEGER)");
        tessmoor::addAggregateFunction(
            db, makeAggregateFunction<std::int64_t(std::int64_t)>(
                    "failing", false, [seen = seen](AggregateStream<std::int64_t>& values) {
                        // Takes two values and then throws, so rows 3 to 5 are never read.
                        seen->add(*values.next());
                        seen->add(*values.next());
                        throw RecordRefused();
                        // Gives the lambda its int64_t return type; it is never reached.
                        return std::int64_t{0};
                    }));
    });

    // Both inserts share one write, so the error also undoes the plain insert of 0.
    const auto error = thrownDatabaseError([&] {
        queue->write([](db::Database& db) {
            db.execute("INSERT INTO sums VALUES (0)");
            db.execute("INSERT INTO sums SELECT failing(x) FROM t");
        });
    });
    EXPECT_EQ(error.message(), "The record was refused.");
    EXPECT_EQ(seen->values, (std::vector<std::int64_t>{1, 2}));
    // A count of zero shows that the first insert was rolled back with the failing one.
    EXPECT_EQ(
        queue->read([](db::Database& db) { return db.fetchOne("SELECT count(*) FROM sums"); }),
        DatabaseValue(std::int64_t{0}));
}

TEST_F(AggregateDatabaseFunctionTest, AStopOfTheStatementEndsTheStreamWithTheRowsBeforeIt) {
    // A scalar function that throws on 30 stops the statement from outside the aggregate.
    tessmoor::addScalarFunction(connection,
                                tessmoor::makeScalarFunction<std::int64_t(std::int64_t)>(
                                    "refuseThirty", false, [](std::int64_t value) {
                                        if (value == 30) throw RecordRefused();
                                        return value;
                                    }));
    struct Case {
        const char* what;
        const char* sql;
        std::string message;
    } cases[] = {
        {"a row whose argument cannot be read",
         "SELECT sumOf(CASE WHEN x = 30 THEN NULL ELSE x END) FROM t",
         "The operation couldn't be completed. (MissingRequiredColumn)"},
        {"another function's error in the same statement", "SELECT sumOf(refuseThirty(x)) FROM t",
         "The record was refused."},
    };
    // Rows are stepped in the order 1, 2, 10, 20, 30, and the stop happens at 30, so the body has
    // seen 1, 2, 10 and 20 when its stream ends.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        seen->values.clear();
        EXPECT_EQ(thrownDatabaseError([&] { fetch(c.sql); }).message(), c.message);
        EXPECT_EQ(seen->values, (std::vector<std::int64_t>{1, 2, 10, 20}));
    }
    // The function still works after both failures: 1 + 2 + 10 + 20 + 30 = 63.
    EXPECT_EQ(fetch("SELECT sumOf(x) FROM t"), DatabaseValue(std::int64_t{63}));
}

TEST_F(AggregateDatabaseFunctionTest, TheBodyTakesRowsWhileSQLiteIsStillStepping) {
    struct Handshake {
        std::mutex mutex;
        std::condition_variable changed;
        bool firstTaken = false;
    };
    auto handshake = std::make_shared<Handshake>();
    // Built directly from a per-row decoder of one argument and a body, instead of through
    // makeAggregateFunction.
    AggregateDatabaseFunction<std::int64_t> streaming{
        "streaming", 1, false,
        // The second row is stepped only once the body has taken the first.
        [handshake](SQLiteFunctionDecoder& decoder) {
            const auto value = sql::decode<std::int64_t>(decoder);
            // The decoder runs on the stepping thread; when it reaches row 2 it waits for the body
            // to take row 1, and the 30-second limit turns a hang into an error.
            if (value == 2) {
                std::unique_lock lock(handshake->mutex);
                if (!handshake->changed.wait_for(lock, std::chrono::seconds(30),
                                                 [&] { return handshake->firstTaken; })) {
                    throw std::runtime_error("the body did not take the first row in time");
                }
            }
            return value;
        },
        [handshake](AggregateStream<std::int64_t>& values) -> QueryBinding {
            std::int64_t sum = *values.next();
            {
                std::lock_guard lock(handshake->mutex);
                handshake->firstTaken = true;
            }
            // Notified after the lock is released, so the waiting decoder can take the mutex at
            // once.
            handshake->changed.notify_all();
            while (auto value = values.next()) sum += *value;
            return sum;
        }};
    tessmoor::addAggregateFunction(connection, streaming);

    // ORDER BY x gives group a's 1 before 2, so the first value the body takes is 1; the sum is 3.
    EXPECT_EQ(fetch("SELECT streaming(x) FROM t WHERE g = 'a' ORDER BY x"),
              DatabaseValue(std::int64_t{3}));
}

TEST_F(AggregateDatabaseFunctionTest, TheBodyRunsWithTheDependenciesOfTheSteppingThread) {
    const auto now = foundation::Date::fromTimeIntervalSince1970(1709622489.25);
    tessmoor::addAggregateFunction(
        connection, makeAggregateFunction<foundation::Date(std::int64_t)>(
                        "stamped", false, [](AggregateStream<std::int64_t>& values) {
                            while (values.next()) {
                            }
                            // The date comes from the dependency set on the test thread, even
                            // though the body runs on another thread.
                            return foundation::dependency<foundation::DateNowKey>()();
                        }));

    const auto stamped = foundation::withDependencies(
        [&](foundation::DependencyValues& values) {
            values.set<foundation::DateNowKey>([now] { return now; });
        },
        [&] { return fetch("SELECT stamped(x) FROM t"); });
    // The date is stored as text with milliseconds.
    EXPECT_EQ(stamped, DatabaseValue("2024-03-05 07:08:09.250"));
}

TEST_F(AggregateDatabaseFunctionTest, ARemovedAggregateIsNoMore) {
    // The function passed here only identifies what to remove; its body returns 0 and is never
    // called.
    tessmoor::removeFunction(connection, makeAggregateFunction<std::int64_t(std::int64_t)>(
                                             "sumOf", true, [](auto&) { return std::int64_t{0}; }));
    // After removal, SQLite's own error for an unknown function comes through.
    EXPECT_EQ(thrownDatabaseError([&] { fetch("SELECT sumOf(x) FROM t"); }).message(),
              "no such function: sumOf");
}

}  // namespace

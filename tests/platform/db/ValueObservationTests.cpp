#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/DatabaseError.h"
#include "platform/db/DatabasePool.h"
#include "platform/db/DatabaseQueue.h"
#include "platform/db/ObservationHub.h"
#include "platform/db/ValueObservation.h"
#include "tests/platform/db/TemporaryPath.h"

using namespace db;

namespace {

// Delivers on the thread that fetched, and asks for the first value at once.
class InlineScheduler final : public ValueObservationScheduler {
public:
    explicit InlineScheduler(bool immediate = true) : immediate_(immediate) {}
    bool immediateInitialValue() const override { return immediate_; }
    void schedule(std::function<void()> action) const override { action(); }

private:
    bool immediate_;
};

// What an observation delivered, in order: a count, or "error". A handle: copies share what
// they hold, so a delivery still under way when a test ends writes into live memory.
class Deliveries {
public:
    void value(std::int64_t value) const { add(std::to_string(value)); }
    void error() const { add("error"); }

    std::vector<std::string> all() const {
        std::lock_guard lock(state_->mutex);
        return state_->items;
    }

    // Waits for the `count`-th delivery; a generous bound only keeps a broken build from
    // hanging the suite.
    std::vector<std::string> waitFor(std::size_t count) const {
        std::unique_lock lock(state_->mutex);
        state_->arrived.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return state_->items.size() >= count; });
        return state_->items;
    }

    // Waits until the latest delivery is `item` (commits close together may be fetched once).
    std::vector<std::string> waitForLast(const std::string& item) const {
        std::unique_lock lock(state_->mutex);
        state_->arrived.wait_for(lock, std::chrono::seconds(30), [&] {
            return !state_->items.empty() && state_->items.back() == item;
        });
        return state_->items;
    }

private:
    void add(std::string item) const {
        {
            std::lock_guard lock(state_->mutex);
            state_->items.push_back(std::move(item));
        }
        state_->arrived.notify_all();
    }

    struct State {
        std::mutex mutex;
        std::condition_variable arrived;
        std::vector<std::string> items;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

enum class Kind { queue, pool };

std::string kindName(const testing::TestParamInfo<Kind>& info) {
    return info.param == Kind::queue ? "Queue" : "Pool";
}

std::shared_ptr<DatabaseWriter> makeWriter(Kind kind, Configuration configuration = {},
                                           const std::string& name = "observed.db") {
    const auto file = temporaryPath(name).string();
    if (kind == Kind::queue) return std::make_shared<DatabaseQueue>(file, std::move(configuration));
    return std::make_shared<DatabasePool>(file, std::move(configuration));
}

// Every connection attaches the temporary file `name` as "aux".
Configuration attachingAux(const std::string& name) {
    Configuration configuration;
    configuration.prepareDatabase = [attached = temporaryPath(name).string()](Database& db) {
        db.execute("ATTACH DATABASE ? AS aux", {DatabaseValue(attached)});
    };
    return configuration;
}

std::int64_t integer(const std::optional<DatabaseValue>& value) {
    return std::get<std::int64_t>(value.value().storage());
}

ValueObservation<std::int64_t> counting(std::string sql) {
    return ValueObservation<std::int64_t>(
        [sql = std::move(sql)](Database& db) { return integer(db.fetchOne(sql)); });
}

ObservationCancellable observe(DatabaseWriter& writer, const ValueObservation<std::int64_t>& o,
                               const Deliveries& deliveries, bool immediate = true) {
    return o.start(
        writer, std::make_shared<InlineScheduler>(immediate),
        [deliveries](std::exception_ptr) { deliveries.error(); },
        [deliveries](std::int64_t value) { deliveries.value(value); });
}

// Every job queued on the writer before this call has run, deliveries included.
void settle(DatabaseWriter& writer) {
    writer.readAsync([](Database&) {}).get();
}

class ValueObservationTest : public testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        writer = makeWriter(GetParam());
        writer->write([](Database& db) {
            db.execute("CREATE TABLE t (x INTEGER); CREATE TABLE other (y INTEGER)");
        });
    }

    void run(const std::string& sql) {
        writer->write([&](Database& db) { db.execute(sql); });
    }

    Deliveries deliveries;
    std::shared_ptr<DatabaseWriter> writer;
};

TEST_P(ValueObservationTest, DeliversAtOnceThenAfterEveryCommitThatWroteWhatItRead) {
    auto cancellable = observe(*writer, counting("SELECT count(*) FROM t"), deliveries);
    EXPECT_EQ(deliveries.all(), (std::vector<std::string>{"0"}));

    run("INSERT INTO other VALUES (1)");
    settle(*writer);
    EXPECT_EQ(deliveries.all(), (std::vector<std::string>{"0"}));

    run("INSERT INTO t VALUES (1)");
    EXPECT_EQ(deliveries.waitFor(2), (std::vector<std::string>{"0", "1"}));

    // A rolled-back write notifies nothing; an equal value after a real write repeats.
    EXPECT_THROW(writer->write([](Database& db) {
        db.execute("INSERT INTO t VALUES (2)");
        throw std::runtime_error("abandoned");
    }),
                 std::runtime_error);
    run("UPDATE t SET x = 3");
    EXPECT_EQ(deliveries.waitFor(3), (std::vector<std::string>{"0", "1", "1"}));
    settle(*writer);
    EXPECT_EQ(deliveries.all().size(), 3u);
}

TEST_P(ValueObservationTest, WithoutImmediateValueTheFirstFetchIsQueued) {
    auto cancellable =
        observe(*writer, counting("SELECT count(*) FROM t"), deliveries, /*immediate=*/false);
    EXPECT_EQ(deliveries.waitFor(1), (std::vector<std::string>{"0"}));
}

// SQLite's update hook hears neither of these writes; the authorizer sees both.
TEST_P(ValueObservationTest, SeesInsertsIntoWithoutRowidTablesAndDeletesWithoutWhere) {
    run("CREATE TABLE keyed (k TEXT PRIMARY KEY) WITHOUT ROWID; INSERT INTO t VALUES (1), (2)");
    auto keyed = observe(*writer, counting("SELECT count(*) FROM keyed"), deliveries);
    Deliveries ofT;
    auto plain = observe(*writer, counting("SELECT count(*) FROM t"), ofT);

    run("INSERT INTO keyed VALUES ('a')");
    run("DELETE FROM t");
    EXPECT_EQ(deliveries.waitFor(2), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(ofT.waitFor(2), (std::vector<std::string>{"2", "0"}));
}

TEST_P(ValueObservationTest, TriggerProgramsAndSchemaChangesCountAsWrites) {
    run("CREATE TRIGGER copy AFTER INSERT ON other BEGIN INSERT INTO t VALUES (NEW.y); END");
    auto cancellable = observe(*writer, counting("SELECT count(*) FROM t"), deliveries);
    run("INSERT INTO other VALUES (7)");
    EXPECT_EQ(deliveries.waitFor(2), (std::vector<std::string>{"0", "1"}));
    run("CREATE TABLE unrelated (z)");
    EXPECT_EQ(deliveries.waitFor(3), (std::vector<std::string>{"0", "1", "1"}));
}

TEST_P(ValueObservationTest, AFailedFetchGoesOnAndAnyCommitFetchesAgain) {
    auto cancellable = observe(*writer, counting("SELECT count(*) FROM later"), deliveries);
    EXPECT_EQ(deliveries.all(), (std::vector<std::string>{"error"}));
    run("INSERT INTO other VALUES (1)");
    EXPECT_EQ(deliveries.waitFor(2), (std::vector<std::string>{"error", "error"}));
    writer->write(
        [](Database& db) { db.execute("CREATE TABLE later (x); INSERT INTO later VALUES (1)"); });
    EXPECT_EQ(deliveries.waitFor(3), (std::vector<std::string>{"error", "error", "1"}));
    // Back to tables: an unrelated write fetches nothing again.
    run("INSERT INTO other VALUES (2)");
    settle(*writer);
    EXPECT_EQ(deliveries.all().size(), 3u);
}

TEST_P(ValueObservationTest, TablesAreTakenWithTheirSchema) {
    writer = makeWriter(GetParam(), attachingAux("attached.db"), "schemas.db");
    writer->write(
        [](Database& db) { db.execute("CREATE TABLE main.t (x); CREATE TABLE aux.t (x)"); });
    auto cancellable = observe(*writer, counting("SELECT count(*) FROM aux.t"), deliveries);
    run("INSERT INTO main.t VALUES (1)");
    settle(*writer);
    EXPECT_EQ(deliveries.all(), (std::vector<std::string>{"0"}));
    run("INSERT INTO aux.t VALUES (1)");
    EXPECT_EQ(deliveries.waitFor(2), (std::vector<std::string>{"0", "1"}));
}

// A statement that reads no column of a table (count(*), EXISTS) gets it from SQLite without
// its schema: a write of that table in any schema must wake the observation. A temporary
// table lives on one connection, so only a queue, whose reads share it, can observe one.
TEST_P(ValueObservationTest, AReadOfNoColumnOfAnUnqualifiedTableWakesOnAWriteInItsSchema) {
    writer = makeWriter(GetParam(), attachingAux("unqualified-aux.db"), "unqualified.db");
    std::vector<std::string> schemas{"aux"};
    if (GetParam() == Kind::queue) schemas.push_back("temp");
    const std::vector<std::string> statements{"SELECT count(*) FROM x",
                                              "SELECT EXISTS (SELECT 1 FROM x)"};
    for (const auto& schema : schemas) {
        for (const auto& sql : statements) {
            SCOPED_TRACE(schema + ": " + sql);
            run("CREATE TABLE " + schema + ".x (a)");
            Deliveries observed;
            auto cancellable = observe(*writer, counting(sql), observed);
            run("INSERT INTO " + schema + ".x VALUES (1)");
            EXPECT_EQ(observed.waitFor(2), (std::vector<std::string>{"0", "1"}));
            cancellable.cancel();
            run("DROP TABLE " + schema + ".x");
        }
    }
}

// Fetching from the commit itself would run the subscriber inside the writer's turn, where
// its own write is refused, and could read before the commit is final.
TEST_P(ValueObservationTest, ASubscriberMayWriteAndSeesTheCommittedRow) {
    auto failures = std::make_shared<std::atomic<int>>(0);
    auto cancellable =
        counting("SELECT count(*) FROM t")
            .start(
                *writer, std::make_shared<InlineScheduler>(),
                [failures](std::exception_ptr) { ++*failures; },
                [failures, deliveries = deliveries, database = writer.get()](std::int64_t value) {
                    try {
                        database->write([&](Database& db) {
                            db.execute("INSERT INTO other VALUES (?)", {DatabaseValue(value)});
                        });
                        deliveries.value(value);
                    } catch (...) {
                        ++*failures;
                    }
                });
    run("INSERT INTO t VALUES (1)");
    run("INSERT INTO t VALUES (2)");
    const auto seen = deliveries.waitForLast("2");
    EXPECT_EQ(seen.front(), "0");
    EXPECT_EQ(seen.back(), "2");
    EXPECT_EQ(failures->load(), 0);
    settle(*writer);
    EXPECT_EQ(
        writer->read([](Database& db) { return integer(db.fetchOne("SELECT max(y) FROM other")); }),
        2);
}

TEST_P(ValueObservationTest, CancellingStopsTheDeliveries) {
    auto cancellable = observe(*writer, counting("SELECT count(*) FROM t"), deliveries);
    cancellable.cancel();
    run("INSERT INTO t VALUES (1)");
    settle(*writer);
    EXPECT_EQ(deliveries.all(), (std::vector<std::string>{"0"}));
}

TEST_P(ValueObservationTest, TheFirstValueIsSkippedOnlyWhenNothingCommittedSince) {
    const auto before = writer->observationHub().commitCount();
    auto quiet = counting("SELECT count(*) FROM t")
                     .start(
                         *writer, std::make_shared<InlineScheduler>(),
                         [deliveries = deliveries](std::exception_ptr) { deliveries.error(); },
                         [deliveries = deliveries](std::int64_t v) { deliveries.value(v); },
                         FirstValue::skipUnlessCommittedSince(before));
    EXPECT_TRUE(deliveries.all().empty());

    run("INSERT INTO other VALUES (1)");
    Deliveries late;
    auto moved = counting("SELECT count(*) FROM t")
                     .start(
                         *writer, std::make_shared<InlineScheduler>(),
                         [late](std::exception_ptr) { late.error(); },
                         [late](std::int64_t v) { late.value(v); },
                         FirstValue::skipUnlessCommittedSince(before));
    EXPECT_EQ(late.all(), (std::vector<std::string>{"0"}));
}

TEST_P(ValueObservationTest, FetchesAndDeliveriesOfOneObservationTakeTurns) {
    struct Turns {
        std::atomic<bool> delivering{false};
        std::atomic<int> overlaps{0};
        std::atomic<std::int64_t> last{-1};
    };
    auto turns = std::make_shared<Turns>();
    auto cancellable =
        counting("SELECT count(*) FROM t")
            .start(
                *writer, std::make_shared<InlineScheduler>(), [](std::exception_ptr) {},
                [turns, deliveries = deliveries](std::int64_t value) {
                    if (turns->delivering.exchange(true)) ++turns->overlaps;
                    turns->last = value;
                    turns->delivering = false;
                    deliveries.value(value);
                });
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i) {
        writers.emplace_back([this] {
            for (int j = 0; j < 25; ++j) {
                run("INSERT INTO t VALUES (1)");
            }
        });
    }
    for (auto& thread : writers) thread.join();
    // A pool may queue the re-check of the last commit behind any job queued now, so
    // settling is not enough: wait for the value itself.
    deliveries.waitForLast("100");
    EXPECT_EQ(turns->overlaps.load(), 0);
    EXPECT_EQ(turns->last.load(), 100);
}

// The first fetch waits in the writer's queue behind another job; a commit made meanwhile
// is in its snapshot, but that value is skipped (the caller holds an older one).
TEST_P(ValueObservationTest, ACommitBeforeAQueuedFirstFetchIsDeliveredEvenWhenThatValueIsSkipped) {
    std::promise<void> go;
    writer->post([started = go.get_future().share()] { started.wait(); });
    auto cancellable =
        counting("SELECT count(*) FROM t")
            .start(
                *writer, std::make_shared<InlineScheduler>(/*immediate=*/false),
                [deliveries = deliveries](std::exception_ptr) { deliveries.error(); },
                [deliveries = deliveries](std::int64_t v) { deliveries.value(v); },
                FirstValue::skip());
    run("INSERT INTO t VALUES (1)");
    go.set_value();
    // The first fetch runs before the first settle; what it queues, before the second.
    settle(*writer);
    settle(*writer);
    EXPECT_EQ(deliveries.all(), (std::vector<std::string>{"1"}));
}

TEST_P(ValueObservationTest, ErasingTheDatabaseFetchesAgain) {
    auto cancellable = observe(*writer, counting("SELECT count(*) FROM t"), deliveries);
    writer->erase();
    settle(*writer);
    EXPECT_EQ(deliveries.all(), (std::vector<std::string>{"0", "error"}));
}

INSTANTIATE_TEST_SUITE_P(Writers, ValueObservationTest, testing::Values(Kind::queue, Kind::pool),
                         kindName);

TEST(DatabaseRegion, MeetsByTableAndSchemaWithoutCase) {
    DatabaseRegion read;
    read.insertTable("main", "Items");
    DatabaseRegion written;
    written.insertTable("MAIN", "items");
    DatabaseRegion attached;
    attached.insertTable("aux", "items");
    EXPECT_TRUE(read.intersects(written));
    EXPECT_FALSE(read.intersects(attached));
    EXPECT_TRUE(read.intersects(DatabaseRegion::fullDatabase()));
    EXPECT_FALSE(DatabaseRegion().intersects(DatabaseRegion::fullDatabase()));

    // A table named without its schema meets that table in every schema, either way round.
    DatabaseRegion unqualified;
    unqualified.insertTableOfAnySchema("ITEMS");
    EXPECT_TRUE(unqualified.intersects(attached));
    EXPECT_TRUE(attached.intersects(unqualified));
    EXPECT_TRUE(unqualified.intersects(unqualified));
    DatabaseRegion another;
    another.insertTable("aux", "other");
    another.insertTableOfAnySchema("others");
    EXPECT_FALSE(unqualified.intersects(another));
    EXPECT_FALSE(another.intersects(unqualified));
}

// Readers of a pool run beside the writer: a commit can land after a fetch took its snapshot
// and before it is done. That commit must bring another fetch.
TEST(ValueObservationOfAPool, ACommitDuringAFetchAfterItsSnapshotFetchesAgain) {
    const auto writer = makeWriter(Kind::pool, {}, "during.db");
    writer->write([](Database& db) { db.execute("CREATE TABLE t (x INTEGER)"); });
    struct Gate {
        std::atomic<int> fetches{0};
        std::promise<void> read;
        std::promise<void> go;
        std::shared_future<void> goAhead = go.get_future().share();
    };
    auto gate = std::make_shared<Gate>();
    Deliveries deliveries;
    const ValueObservation<std::int64_t> held([gate](Database& db) {
        const auto count = integer(db.fetchOne("SELECT count(*) FROM t"));
        if (++gate->fetches == 2) {
            gate->read.set_value();
            gate->goAhead.wait();
        }
        return count;
    });
    auto cancellable = observe(*writer, held, deliveries);
    auto read = gate->read.get_future();
    writer->write([](Database& db) { db.execute("INSERT INTO t VALUES (1)"); });
    read.wait();
    writer->write([](Database& db) { db.execute("INSERT INTO t VALUES (2)"); });
    gate->go.set_value();
    // The held fetch runs before the first settle; what it queues, before the second.
    settle(*writer);
    settle(*writer);
    EXPECT_EQ(deliveries.all(), (std::vector<std::string>{"0", "1", "2"}));
}

}  // namespace

/*
 * Tests for the Fetch, FetchOne and FetchAll wrappers against temporary SQLite databases. Each
 * wrapper is built from an initial value, a request or statement, and FetchOptions naming a
 * database and a delivery. The tests change the database through `run` and then call `settle`, so
 * every observation triggered by a commit has delivered before the wrapper is checked. They cover
 * values following commits, errors kept as loadError beside the last good value, equality,
 * FetchOne's one-row limit, FetchAll sectioning, state shared by copies and projected-value
 * assignment, cancellation, and loads that are refused inside an access of their own database.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/DatabaseError.h"
#include "platform/db/DatabasePool.h"
#include "platform/db/DatabaseQueue.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/MainExecutor.h"
#include "platform/foundation/TaskHandle.h"
#include "platform/sql/Select.h"
#include "tessmoor/database/Fetch.h"
#include "tessmoor/database/FetchAll.h"
#include "tessmoor/database/FetchOne.h"
#include "tessmoor/database/ValueErrors.h"
#include "tests/app/core/BoundedWait.h"
#include "tests/platform/db/TemporaryPath.h"
#include "tests/tessmoor/database/Item.h"

using namespace tessmoor;
using databasetest::Item;

namespace {

// How many rows a table has; counts its own fetches (not part of its identity).
struct CountRequest {
    using Value = std::int64_t;
    std::string table;
    // Shared, so copies of a request count into one counter; it stays out of hash() and ==, so it
    // never splits one source into two.
    std::shared_ptr<std::atomic<int>> fetches = std::make_shared<std::atomic<int>>(0);

    Value fetch(db::Database& db) const {
        ++*fetches;
        const auto count = db.fetchOne("SELECT count(*) FROM \"" + table + "\"");
        // count(*) yields one integer row; value() throws if no row came back, and std::get throws
        // if the storage does not hold an int64.
        return std::get<std::int64_t>(count.value().storage());
    }
    // Only the table name takes part in identity: CountRequest{"items"} made twice is one source.
    std::size_t hash() const { return std::hash<std::string>{}(table); }
    friend bool operator==(const CountRequest& a, const CountRequest& b) {
        return a.table == b.table;
    }
};

// True only when `error` is non-null and rethrows as T or a type derived from it; a null pointer
// or any other exception gives false.
template <class T>
bool threw(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const T&) {
        return true;
    } catch (...) {
        return false;
    }
}

const sql::TableDescription& items() {
    return Item::tableDescription();
}
// A reference to a column of the items table, used in where and orderBy fragments below.
sql::QueryFragment column(const char* name) {
    return items().columnReference(name);
}

class Fetching : public testing::Test {
protected:
    // Every test starts with the items table and an unrelated `other` table, so a commit to
    // `other` can show that unrelated writes do not change an items fetch.
    void SetUp() override {
        database->write([](db::Database& db) {
            db.execute(Item::kCreateTable);
            db.execute("CREATE TABLE other (x INTEGER)");
        });
    }

    // Runs the statement in a synchronous write, which has returned before the test checks
    // anything.
    void run(const std::string& sql) {
        database->write([&](db::Database& db) { db.execute(sql); });
    }
    // Every fetch and delivery queued so far has run.
    void settle() {
        database->readAsync([](db::Database&) {}).get();
    }
    // No delivery is given; the tests below show that the first value is then there as soon as the
    // wrapper is built.
    FetchOptions options() const { return FetchOptions{database, {}}; }
    // Delivers on the main executor, which the test drains inside `withManualMain`.
    FetchOptions animated() const {
        return FetchOptions{database, FetchDelivery::animation(Animation("fade"))};
    }
    template <class Body>
    void withManualMain(Body&& body) {
        // The manual executor stands in as the main executor only while `body` runs.
        foundation::withDependencies(
            [&](foundation::DependencyValues& values) {
                values.set<foundation::MainExecutorKey>(executor);
            },
            std::forward<Body>(body));
    }

    // Work queued on this executor waits until the test calls runAll(), so a test decides exactly
    // when main-thread deliveries happen.
    std::shared_ptr<foundation::ManualExecutor> executor =
        std::make_shared<foundation::ManualExecutor>();

    std::shared_ptr<db::DatabaseWriter> database =
        std::make_shared<db::DatabasePool>(temporaryPath("wrappers.db").string());
};

// ---- Fetch ----

TEST_F(Fetching, FetchFollowsCommitsThatTouchWhatItReadAndSurvivesErrors) {
    // The initial -1 is replaced by the fetched 0 before the constructor returns.
    Fetch<std::int64_t> count(-1, CountRequest{"items"}, options());
    EXPECT_EQ(count.wrappedValue(), 0);  // the first value arrives at once

    Fetch<std::int64_t> sameSource(-1, CountRequest{"items"}, options());
    EXPECT_EQ(sameSource.wrappedValue(), 0);

    // The commit to `other` must not disturb the count; only the commit to `items` raises it to 1.
    run("INSERT INTO other VALUES (1)");
    run("INSERT INTO items VALUES (1, 'a', 1)");
    settle();
    EXPECT_EQ(count.wrappedValue(), 1);

    // A failing fetch keeps the last good value (1) and records the error instead of throwing.
    run("DROP TABLE items");
    settle();
    EXPECT_EQ(count.wrappedValue(), 1);
    EXPECT_NE(count.loadError(), nullptr);
    // Recreating the table makes the next fetch succeed: the value becomes 0 and the error is
    // cleared.
    run(Item::kCreateTable);
    settle();
    EXPECT_EQ(count.wrappedValue(), 0);
    EXPECT_EQ(count.loadError(), nullptr);
    EXPECT_FALSE(count.isLoading());
}

TEST_F(Fetching, WrappersWithEqualValuesAreEqualWhateverTheirSources) {
    run("INSERT INTO other VALUES (1)");
    run("INSERT INTO items VALUES (1, 'a', 1)");
    Fetch<std::int64_t> items(0, CountRequest{"items"}, options());
    Fetch<std::int64_t> others(0, CountRequest{"other"}, options());
    // Both counts are 1, and equality compares only wrapped values, so wrappers over different
    // tables, or a bare constant, are equal.
    EXPECT_EQ(items, others);
    EXPECT_EQ(items, Fetch<std::int64_t>(1));
}

// ---- FetchOne ----

TEST_F(Fetching, FetchOneOfAnEmptyTableKeepsItsValueAndReportsNotFound) {
    const Item placeholder{99, "X", 0};
    // With no row to read, a FetchOne<Item> keeps its placeholder and reports NotFound as its
    // loadError.
    auto one = FetchOne<Item>::table(placeholder, options());
    EXPECT_EQ(one.wrappedValue(), placeholder);
    EXPECT_TRUE(threw<NotFound>(one.loadError()));

    auto loaded = FetchOne<Item>();
    // Loading directly throws the same NotFound to the caller instead of storing it.
    EXPECT_THROW(loaded.loadSelect(sql::Select(items()), options()), NotFound);

    // After a row arrives, the table-wide wrapper picks it up and clears its error.
    run("INSERT INTO items VALUES (1, 'a', 1)");
    settle();
    EXPECT_EQ(one.wrappedValue(), (Item{1, "a", 1}));
    EXPECT_EQ(one.loadError(), nullptr);
}

TEST_F(Fetching, OptionalFormsGiveNoneForNoRow) {
    // `WHERE 0` matches no row.
    const auto none = sql::Select(items()).where(sql::QueryFragment("0"));
    auto table = FetchOne<std::optional<Item>>::table(Item{1, "x", 1}, options());
    auto selected = FetchOne<std::optional<Item>>::select(Item{1, "x", 1}, none, options());
    auto statement =
        FetchOne<std::optional<Item>>::statement<Item>(Item{1, "x", 1}, none, options());
    auto optionalRow = FetchOne<std::optional<Item>>::statement<std::optional<Item>>(
        Item{1, "x", 1}, none, options());
    // Each optional form gives nullopt with no error when the select finds nothing, even though
    // every one was given an initial Item.
    for (const auto* wrapper : {&table, &selected, &statement, &optionalRow}) {
        EXPECT_EQ(wrapper->wrappedValue(), std::nullopt);
        EXPECT_EQ(wrapper->loadError(), nullptr);
    }
}

TEST_F(Fetching, FetchOneReadsOneRowAndKeepsTheSelectsOffset) {
    // Ids and ranks 1 to 20.
    for (int id = 1; id <= 20; ++id) {
        database->write([&](db::Database& db) {
            db.execute("INSERT INTO items VALUES (?, 'n', ?)",
                       {db::DatabaseValue(id), db::DatabaseValue(id)});
        });
    }
    // limit(10, 5) skips five rows, so the first row left when ordered by id is id 6: FetchOne
    // keeps the offset and reads one row.
    const auto byID = sql::Select(items()).orderBy(column("id")).limit(10, 5);
    auto sixth = FetchOne<Item>::select(Item{}, byID, options());
    EXPECT_EQ(sixth.wrappedValue().id, 6);

    // The first of three rows, in the statement's order.
    auto first = FetchOne<std::int64_t>::statement<std::int64_t>(
        0, sql::Select(items()).column(column("rank")).orderBy(sql::QueryFragment("\"rank\" DESC")),
        options());
    // Ordered by rank descending, the first of the 20 rows has rank 20.
    EXPECT_EQ(first.wrappedValue(), 20);
}

TEST_F(Fetching, FetchOneWrappersOfDifferentBindingsAreDifferentSources) {
    run("INSERT INTO items VALUES (1, 'a', 1), (2, 'b', 2)");
    // The bound id is part of each wrapper's identity, so withID(1) and withID(2) are separate
    // sources, each reading its own row.
    const auto withID = [&](std::int64_t id) {
        return FetchOne<std::optional<Item>>::select(
            std::nullopt, sql::Select(items()).where(column("id").append(" = ").bind(id)),
            options());
    };
    auto one = withID(1);
    auto two = withID(2);
    EXPECT_EQ(one.wrappedValue()->id, 1);
    EXPECT_EQ(two.wrappedValue()->id, 2);
}

TEST_F(Fetching, AConstantRunsNoStatement) {
    // Built from a value alone: no database, so later commits cannot change it and it never loads.
    FetchOne<Item> constant(Item{5, "c", 5});
    run("INSERT INTO items VALUES (1, 'a', 1)");
    settle();
    EXPECT_EQ(constant.wrappedValue(), (Item{5, "c", 5}));
    EXPECT_EQ(constant.loadError(), nullptr);
    EXPECT_FALSE(constant.isLoading());
}

TEST_F(Fetching, AFailedLoadLeavesTheWrapperOnTheNewQuery) {
    run("INSERT INTO items VALUES (1, 'a', 1)");
    auto one = FetchOne<Item>::table(Item{}, options());
    EXPECT_EQ(one.wrappedValue().id, 1);
    const auto named = sql::Select(items()).where(column("name").append(" = ").bind("b"));
    // The new select finds no 'b' and throws, and the value stays at 1.
    EXPECT_THROW(one.loadSelect(named, options()), NotFound);
    EXPECT_EQ(one.wrappedValue().id, 1);
    // Even so, the wrapper now follows the 'b' query, and the matching row reaches it once it is
    // committed.
    run("INSERT INTO items VALUES (2, 'b', 2)");
    settle();
    EXPECT_EQ(one.wrappedValue().id, 2);
}

TEST_F(Fetching, OnceTheWaiterIsCancelledWritesNoLongerChangeTheValue) {
    auto one = FetchOne<std::optional<Item>>();
    // The copy shares its state with `one`, so it sees what the load into `one` brings.
    auto copy = one;
    auto subscription = one.loadSelect(sql::Select(items()), options());
    run("INSERT INTO items VALUES (1, 'a', 1)");
    settle();
    EXPECT_EQ(copy.wrappedValue()->id, 1);

    // awaitCancellation blocks until its stop token is triggered; cancelling the waiter ends the
    // subscription.
    foundation::TaskHandle<> waiter(
        [&](std::stop_token stop) { subscription.awaitCancellation(stop); });
    waiter.cancel();
    waiter.wait();
    run("DELETE FROM items");
    settle();
    // After cancellation the delete does not reach the copy, which still holds row 1.
    EXPECT_EQ(copy.wrappedValue()->id, 1);
}

TEST_F(Fetching, AProjectedValueAssignmentIsSeenByEveryCopy) {
    run("INSERT INTO items VALUES (1, 'a', 1)");
    const FetchOne<std::optional<Item>> a;
    const auto aCopy = a;
    const auto b = FetchOne<std::optional<Item>>::table(std::nullopt, options());
    // The assignment goes through a const wrapper into the state it shares with aCopy, so aCopy at
    // once reads b's value and then follows b's table.
    a.setProjectedValue(b);
    EXPECT_EQ(aCopy.wrappedValue()->id, 1);
    run("UPDATE items SET rank = 7");
    settle();
    EXPECT_EQ(aCopy.wrappedValue()->rank, 7);
    EXPECT_EQ(
        aCopy.memberReader([](const std::optional<Item>& item) { return item->rank; }).value(), 7);
}

// Every statement the database's connections run, with its values written in.
class StatementLog {
public:
    // prepareDatabase installs a SQLITE_TRACE_STMT callback on each connection it prepares, with
    // `this` as the context, so the log must outlive every database built with this configuration.
    db::Configuration configuration() {
        db::Configuration configuration;
        configuration.prepareDatabase = [this](db::Database& db) {
            sqlite3_trace_v2(db.handle(), SQLITE_TRACE_STMT, &StatementLog::trace, this);
        };
        return configuration;
    }
    bool contains(const std::string& part) {
        // Trace callbacks may run on the database's connection threads, so the statement list is
        // read and written only under the mutex.
        std::lock_guard lock(mutex_);
        return std::any_of(statements_.begin(), statements_.end(), [&](const std::string& each) {
            return each.find(part) != std::string::npos;
        });
    }

private:
    // For SQLITE_TRACE_STMT the statement argument is the prepared statement; sqlite3_expanded_sql
    // returns its SQL with bound values written in, in memory that must be released with
    // sqlite3_free, which also accepts null.
    static int trace(unsigned, void* context, void* statement, void*) {
        auto& log = *static_cast<StatementLog*>(context);
        char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
        if (expanded) {
            std::lock_guard lock(log.mutex_);
            log.statements_.emplace_back(expanded);
        }
        sqlite3_free(expanded);
        return 0;
    }

    std::mutex mutex_;
    std::vector<std::string> statements_;
};

TEST(FetchOneStatements, ASelectRunsLimitedToOneRowWithItsOffsetAndAConstantRunsNothing) {
    // Declared before the database, so it is destroyed after it and the trace context stays valid
    // for as long as a connection can call it.
    StatementLog log;
    const auto database = std::make_shared<db::DatabasePool>(temporaryPath("logged.db").string(),
                                                             log.configuration());
    database->write([](db::Database& db) {
        db.execute(Item::kCreateTable);
        db.execute("INSERT INTO items VALUES (1, 'a', 1)");
    });
    const FetchOne<std::optional<Item>> constant(Item{7, "c", 7});
    // A constant wrapper must not have run any items query.
    EXPECT_FALSE(log.contains("FROM \"items\""));

    // The table has one row, so an offset of 5 finds nothing and the wrapper gives nullopt.
    const auto one = FetchOne<std::optional<Item>>::select(
        std::nullopt, sql::Select(items()).limit(10, 5), FetchOptions{database, {}});
    EXPECT_EQ(one.wrappedValue(), std::nullopt);
    // The statement actually run keeps OFFSET 5 but replaces LIMIT 10 with LIMIT 1.
    EXPECT_TRUE(log.contains("FROM \"items\" LIMIT 1 OFFSET 5"));
}

// ---- FetchAll ----

std::vector<std::int64_t> ids(const std::vector<Item>& rows) {
    std::vector<std::int64_t> out;
    // Keeps the rows' order, so the checks below also test ordering.
    for (const auto& row : rows) out.push_back(row.id);
    return out;
}

TEST_F(Fetching, FetchAllStates) {
    // A constant is shown as one section with no name.
    const FetchAll<Item> constant({Item{9, "z", 9}});
    EXPECT_EQ(ids(constant.wrappedValue()), (std::vector<std::int64_t>{9}));
    EXPECT_EQ(constant.loadError(), nullptr);
    EXPECT_FALSE(constant.isLoading());
    EXPECT_EQ(constant.sections().count(), 1);
    EXPECT_EQ(constant.sections()[0].name(), std::nullopt);

    auto plain = FetchAll<Item>::table({}, options());
    // An empty fetched result has no sections at all, unlike the constant's single section.
    EXPECT_TRUE(plain.sections().empty());
    run("INSERT INTO items VALUES (1, 'X', 1), (2, 'Y', 2), (3, 'X', 3)");
    settle();
    EXPECT_EQ(ids(plain.wrappedValue()), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(plain.sections().count(), 1);
    EXPECT_EQ(plain.sections()[0].count(), 3);

    // Sectioning by name groups X (ids 1 and 3) before Y (id 2), so the flat value follows section
    // order: 1, 3, 2.
    auto sectioned = FetchAll<Item>::table({}, columnSectioning("name"), options());
    EXPECT_EQ(sectioned.sections().sectionNames(),
              (std::vector<std::optional<std::string>>{"X", "Y"}));
    EXPECT_EQ(ids(sectioned.wrappedValue()), (std::vector<std::int64_t>{1, 3, 2}));

    // A closure that yields nothing leaves the wrapper plain.
    auto unsectioned = FetchAll<Item>::table(
        {}, [](const sql::TableDescription&) { return std::optional<Sectioning>(); }, options());
    // The closure returned no sectioning, so the wrapper is plain and shows one section.
    EXPECT_FALSE(unsectioned.sectioning().has_value());
    EXPECT_EQ(unsectioned.sections().count(), 1);

    // Plain load from sectioned: the sectioning goes, even when the fetch fails.
    auto copy = sectioned;
    // The bare `nope` column makes the select fail; the load throws DatabaseError, and the state
    // shared with `copy` still changes.
    EXPECT_THROW(
        sectioned.loadSelect(sql::Select(items()).where(sql::QueryFragment("nope")), options()),
        db::DatabaseError);
    EXPECT_FALSE(copy.sectioning().has_value());
    EXPECT_EQ(copy.sections().count(), 1);
    // Dropping the sectioning leaves the earlier rows as one section, still in their sectioned
    // order.
    EXPECT_EQ(ids(copy.sections()[0].elements()), (std::vector<std::int64_t>{1, 3, 2}));

    // Sectioned load from plain, whose fetch fails: the sectioning stays, and the rows are
    // the sectioned reader's.
    EXPECT_THROW(plain.loadSelect(sql::Select(items()).where(sql::QueryFragment("nope")),
                                  columnSectioning("name"), options()),
                 db::DatabaseError);
    // A failed sectioned load still switches the wrapper to sectioned, with the sectioned reader's
    // rows, which are empty.
    EXPECT_TRUE(plain.sectioning().has_value());
    EXPECT_TRUE(plain.wrappedValue().empty());

    // The subscription is kept in `reloaded`; ordering by id does not override the grouping, so
    // the ids come out as 1, 3, 2.
    auto reloaded = plain.loadSelect(sql::Select(items()).orderBy(column("id")),
                                     columnSectioning("name"), options());
    EXPECT_EQ(ids(plain.wrappedValue()), (std::vector<std::int64_t>{1, 3, 2}));
    // Loads the current query again.
    plain.load();
    EXPECT_EQ(plain.loadError(), nullptr);
}

// Asks for no value at once: the first fetch waits its turn on the writer's thread.
struct QueuedScheduler final : db::ValueObservationScheduler {
    // With no immediate initial value, the first fetch waits on the writer's queue; schedule runs
    // each delivery inline on whatever thread calls it.
    bool immediateInitialValue() const override { return false; }
    void schedule(std::function<void()> action) const override { action(); }
    // Every QueuedScheduler is equal to every other and hashes alike, so using it never splits a
    // source by scheduler instance.
    std::size_t hash() const { return 1; }
    friend bool operator==(const QueuedScheduler&, const QueuedScheduler&) { return true; }
};

TEST_F(Fetching, ASectionedWrapperShowsItsInitialRowsAsOneSectionUntilTheFirstFetch) {
    run("INSERT INTO items VALUES (1, 'X', 1), (2, 'Y', 2)");
    std::latch release(1);
    // The posted job holds the writer until `release` counts down, so the first fetch cannot run
    // while the initial rows are checked.
    database->post([&] { release.wait(); });
    const auto all = FetchAll<Item>::table(
        {Item{7, "a", 7}, Item{8, "b", 8}, Item{9, "c", 9}}, columnSectioning("name"),
        FetchOptions{database, FetchDelivery::scheduler(QueuedScheduler())});
    EXPECT_EQ(ids(all.wrappedValue()), (std::vector<std::int64_t>{7, 8, 9}));
    ASSERT_EQ(all.sections().count(), 1);
    EXPECT_EQ(all.sections()[0].name(), std::nullopt);
    EXPECT_EQ(all.sections()[0].count(), 3);
    // Unblocking the writer lets the queued first fetch run; settle waits for its delivery.
    release.count_down();
    settle();
    EXPECT_EQ(all.sections().sectionNames(), (std::vector<std::optional<std::string>>{"X", "Y"}));
    EXPECT_EQ(ids(all.wrappedValue()), (std::vector<std::int64_t>{1, 2}));
}

TEST_F(Fetching, SectionedAndPlainWrappersWithEqualRowsDiffer) {
    run("INSERT INTO items VALUES (1, 'X', 1)");
    const auto plain = FetchAll<Item>::table({}, options());
    const auto byClosure = FetchAll<Item>::table(
        {},
        [](const sql::TableDescription& table) {
            return SectionBuilder::buildExpression(table.columnReference("name"));
        },
        options());
    const auto byColumn = FetchAll<Item>::table({}, columnSectioning("name"), options());
    // Plain and by-column wrappers hold the same rows yet compare unequal, because sectioning
    // takes part in equality; a closure that builds the same name expression equals
    // columnSectioning("name").
    EXPECT_EQ(plain.wrappedValue(), byColumn.wrappedValue());
    EXPECT_NE(plain, byColumn);
    EXPECT_EQ(byClosure, byColumn);
}

TEST_F(Fetching, AfterTakingAnothersReadersALoadThroughItLeavesThisOneWhereItWas) {
    run("INSERT INTO items VALUES (1, 'X', 1), (2, 'Y', 2)");
    const FetchAll<Item> a;
    const auto b = FetchAll<Item>::table({}, columnSectioning("name"), options());
    // `a` takes b's readers, including its sectioning, so it shows two sections at once.
    a.setProjectedValue(b);
    EXPECT_EQ(ids(a.wrappedValue()), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(a.sections().count(), 2);

    // b's own load moves only b: `a` keeps the old query and its sectioning, and still follows
    // commits to reach three sections.
    b.loadSelect(sql::Select(items()).where(column("id").append(" = 2")), options());
    EXPECT_EQ(ids(b.wrappedValue()), (std::vector<std::int64_t>{2}));
    EXPECT_EQ(ids(a.wrappedValue()), (std::vector<std::int64_t>{1, 2}));
    EXPECT_TRUE(a.sectioning().has_value());
    run("INSERT INTO items VALUES (3, 'Z', 3)");
    settle();
    EXPECT_EQ(a.sections().count(), 3);
}

TEST_F(Fetching, ARowThatFailsToDecodeKeepsTheRowsUntilItIsFixed) {
    run("INSERT INTO items VALUES (1, 'X', 1)");
    const auto all = FetchAll<Item>::table({}, options());
    // A NULL rank fails to decode: the wrapper keeps row 1 and records a DecodingError.
    run("INSERT INTO items VALUES (2, 'Y', NULL)");
    settle();
    EXPECT_EQ(ids(all.wrappedValue()), (std::vector<std::int64_t>{1}));
    EXPECT_TRUE(threw<QueryCursor::DecodingError>(all.loadError()));
    // Once the row decodes, both rows arrive and the error clears.
    run("UPDATE items SET rank = 2 WHERE id = 2");
    settle();
    EXPECT_EQ(ids(all.wrappedValue()), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(all.loadError(), nullptr);
}

TEST_F(Fetching, ACancelledLoadFreezesBothReaders) {
    run("INSERT INTO items VALUES (1, 'X', 1)");
    const FetchAll<Item> all;
    // Both the rows and the sections come from this one subscription.
    auto subscription = all.loadSelect(sql::Select(items()), columnSectioning("name"), options());
    foundation::TaskHandle<> waiter(
        [&](std::stop_token stop) { subscription.awaitCancellation(stop); });
    // After cancellation, neither the rows nor the section count reflect the new row.
    waiter.cancel();
    waiter.wait();
    run("INSERT INTO items VALUES (2, 'Y', 2)");
    settle();
    EXPECT_EQ(ids(all.wrappedValue()), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(all.sections().count(), 1);
}

// A load that delivers later (here on the main executor) reads before its subscription
// starts; a write committed in between must still reach the wrapper.
TEST_F(Fetching, AWriteBetweenALoadsReadAndItsSubscriptionIsNotLost) {
    withManualMain([&] {
        const FetchAll<Item> all;
        // The load runs on its own task because an animated delivery waits on the manual main
        // executor, which this thread drains.
        foundation::TaskHandle<> loading(
            [&](std::stop_token) { all.loadSelect(sql::Select(items()), animated()); });
        while (executor->pendingCount() == 0) std::this_thread::yield();
        // Waiting for pending work places this commit after the load has read and before its
        // delivery is drained.
        run("INSERT INTO items VALUES (1, 'X', 1)");
        executor->runAll();
        loading.wait();
        // The load returns as soon as it has read: the write may come before or after its
        // subscription starts, and a fetch it brings is queued on the database first.
        settle();
        // A second drain delivers whatever fetch the commit brought, after settle has let it run
        // on the database.
        executor->runAll();
        EXPECT_EQ(ids(all.wrappedValue()), (std::vector<std::int64_t>{1}));
    });
}

// A view's thread (here: the task that drains the main executor) loads a wrapper that
// delivers there. The load must return before that thread runs the delivery.
TEST_F(Fetching, ALoadDeliveringOnTheMainThreadReturnsWithoutIt) {
    run("INSERT INTO items VALUES (1, 'X', 1)");
    withManualMain([&] {
        const FetchAll<Item> all;
        std::promise<void> loaded;
        auto returned = loaded.get_future();
        // The load must return before this task drains the executor; if it waited for its
        // delivery, it would never return.
        foundation::TaskHandle<> main([&](std::stop_token stop) {
            all.loadSelect(sql::Select(items()), animated(), stop);
            loaded.set_value();
            executor->runAll();
        });
        const bool returnedInTime =
            returned.wait_for(quorvane::testing::kWaitLimit) == std::future_status::ready;
        // Cancelling lets a load that is stuck on its stop token give up, so the task can end.
        main.cancel();
        EXPECT_TRUE(returnedInTime);
        // A load that never returned leaves nothing worth checking after it.
        if (!returnedInTime) return;
        main.wait();
        EXPECT_EQ(ids(all.wrappedValue()), (std::vector<std::int64_t>{1}));
        EXPECT_EQ(all.loadError(), nullptr);
    });
}

// A subscriber runs where the observation delivers: with no scheduler, on the database's
// background thread. Loading a wrapper of that database there would wait for that very
// thread; it fails instead, and the database keeps serving every later job.
TEST_F(Fetching, ASubscriberThatLoadsAWrapperOfItsOwnDatabaseIsRefusedAndTheDatabaseGoesOn) {
    const Fetch<std::int64_t> watched(0, CountRequest{"items"}, options());
    const Fetch<std::int64_t> other(0, CountRequest{"other"}, options());
    std::stop_source giveUp;
    std::exception_ptr refused;
    std::atomic<bool> asked{false};
    const auto subscription = watched.subscribe([&](const std::int64_t& count) {
        // Acts only on the first delivery of 1; the exchange keeps a repeated delivery from
        // loading twice.
        if (count != 1 || asked.exchange(true)) return;
        try {
            other.load(giveUp.get_token());
        } catch (...) {
            refused = std::current_exception();
        }
    });
    run("INSERT INTO items VALUES (1, 'a', 1)");
    // A read queued after the write finishes only if the subscriber's load did not block the
    // database's thread.
    auto later = database->readAsync([](db::Database&) {});
    const bool wentOn = later.wait_for(quorvane::testing::kWaitLimit) == std::future_status::ready;
    // In a failing run this frees a load that is waiting, so later.wait() can return.
    giveUp.request_stop();
    later.wait();
    EXPECT_TRUE(wentOn);
    ASSERT_TRUE(threw<db::DatabaseError>(refused));
    try {
        std::rethrow_exception(refused);
    } catch (const db::DatabaseError& error) {
        // The refusal carries SQLITE_MISUSE.
        EXPECT_EQ(error.resultCode, SQLITE_MISUSE);
    }
    EXPECT_EQ(watched.wrappedValue(), 1);
}

// A load asked from inside a read or write of its own database needs what that access holds
// (the writer's turn, the only reader, or a job queued behind one that waits for the turn):
// it is refused at once, the access goes on, and a load asked afterwards reads.
TEST(FetchInsideAnAccess, ALoadAskedInsideAnAccessOfItsDatabaseIsRefusedNotWaitedFor) {
    db::Configuration oneReader;
    // With a single reader, a read in progress holds the only connection any other read could use.
    oneReader.maximumReaderCount = 1;
    const struct {
        const char* what;
        std::function<std::shared_ptr<db::DatabaseWriter>()> make;
        bool insideWrite;
    } cases[] = {
        {"a write on a queue", [] { return std::make_shared<db::DatabaseQueue>(); }, true},
        {"a read on a queue", [] { return std::make_shared<db::DatabaseQueue>(); }, false},
        {"a read on a pool whose only reader it holds",
         [&] {
             return std::make_shared<db::DatabasePool>(temporaryPath("inside.db").string(),
                                                       oneReader);
         },
         false},
        {"a write on a pool",
         [] {
             return std::make_shared<db::DatabasePool>(temporaryPath("inside-write.db").string());
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto database = c.make();
        database->write([](db::Database& db) { db.execute("CREATE TABLE other (x INTEGER)"); });
        const Fetch<std::int64_t> other(-1, CountRequest{"other"}, FetchOptions{database, {}});
        // Without the refusal the load would wait for good: give up after the wait limit.
        std::stop_source giveUp;
        // The watchdog waits up to the limit unless it is stopped first; the predicate is never
        // true, so only its stop or the timeout ends the wait, and only a timeout gives up the
        // load.
        std::jthread watchdog([&](std::stop_token done) {
            std::mutex mutex;
            std::condition_variable_any never;
            std::unique_lock lock(mutex);
            never.wait_for(lock, done, quorvane::testing::kWaitLimit, [] { return false; });
            if (!done.stop_requested()) giveUp.request_stop();
        });
        std::exception_ptr refused;
        const auto access = [&](db::Database& db) {
            // Inside a write, a row is inserted first, so the load after the access must count 1.
            if (c.insideWrite) db.execute("INSERT INTO other VALUES (1)");
            try {
                other.load(giveUp.get_token());
            } catch (...) {
                refused = std::current_exception();
            }
        };
        if (c.insideWrite)
            database->write(access);
        else
            database->read(access);
        // Stops the watchdog before the jthread joins it, so the next case is not delayed by the
        // wait limit.
        watchdog.request_stop();
        EXPECT_TRUE(threw<db::DatabaseError>(refused))
            << (refused ? foundation::describe(refused) : "the load returned");
        if (threw<db::DatabaseError>(refused)) {
            try {
                std::rethrow_exception(refused);
            } catch (const db::DatabaseError& error) {
                EXPECT_EQ(error.resultCode, SQLITE_MISUSE);
            }
        }
        // Outside any access the same wrapper loads normally and reads the current count.
        other.load();
        EXPECT_EQ(other.wrappedValue(), c.insideWrite ? 1 : 0);
        EXPECT_EQ(other.loadError(), nullptr);
    }
}

// A load given up by its waiter has still moved the wrapper to the new query: from there the
// wrapper follows the database.
TEST_F(Fetching, AWrapperWhoseLoadWasGivenUpFollowsTheNewQuery) {
    run("INSERT INTO items VALUES (1, 'X', 1)");
    const FetchAll<Item> all;
    std::stop_source giveUp;
    // The stop is requested before the load starts, so the load throws CancellationError, yet the
    // wrapper has already moved to the new query.
    giveUp.request_stop();
    EXPECT_THROW(all.loadSelect(sql::Select(items()), options(), giveUp.get_token()),
                 foundation::CancellationError);
    settle();
    run("INSERT INTO items VALUES (2, 'Y', 2)");
    settle();
    EXPECT_EQ(ids(all.wrappedValue()), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(all.loadError(), nullptr);
    EXPECT_FALSE(all.isLoading());
}

TEST_F(Fetching, TwoWrappersAssignedToEachOtherAtOnceBothFinish) {
    run("INSERT INTO items VALUES (1, 'X', 1)");
    const auto plain = FetchAll<Item>::table({}, options());
    const auto sectioned = FetchAll<Item>::table({}, columnSectioning("name"), options());
    // Takes both wrappers by value; each copy still shares its state, so the 2000 assignments act
    // on the originals.
    const auto assignMany = [](FetchAll<Item> to, FetchAll<Item> from) {
        for (int i = 0; i < 2000; ++i) to.setProjectedValue(from);
    };
    // Left blocked, not joined, should the two deadlock: the test then fails instead of hanging.
    EXPECT_TRUE(quorvane::testing::finishesWithin([plain, sectioned, assignMany] {
        // Assigning in both directions at once on two threads would deadlock if each assignment
        // locked both states in opposite order.
        std::thread other([&] { assignMany(sectioned, plain); });
        assignMany(plain, sectioned);
        other.join();
    }));
}

}  // namespace

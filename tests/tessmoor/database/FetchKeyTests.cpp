/*
 * Tests for FetchKey: which inputs make two keys one source, how a key made without a database
 * keeps the default database in force when it was made, how a fetch's error reads as text, what a
 * key's load and subscribe do for each load context, and when a FetchSubscription runs its cancel
 * action. Keys are built with ItemsKey::make from a request, an optional database and optional
 * delivery arguments. Identity is checked through fetchKeyID() and id().
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/DatabaseError.h"
#include "platform/db/DatabasePool.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/TaskHandle.h"
#include "platform/sql/Select.h"
#include "tessmoor/database/DefaultDatabase.h"
#include "tessmoor/database/FetchAll.h"
#include "tessmoor/database/FetchKey.h"
#include "tessmoor/database/FetchOne.h"
#include "tests/platform/db/TemporaryPath.h"
#include "tests/platform/foundation/SharedErrorText.h"
#include "tests/tessmoor/database/Item.h"

using namespace tessmoor;
using databasetest::Item;

namespace {

// Each call opens a pool at a temporary path chosen by `name`, with the items table and an
// unrelated `other` table; a test that needs a second, distinct database passes another name.
std::shared_ptr<db::DatabaseWriter> makeDatabase(const std::string& name = "fetch.db") {
    auto database = std::make_shared<db::DatabasePool>(temporaryPath(name).string());
    database->write([](db::Database& db) {
        db.execute(Item::kCreateTable);
        db.execute("CREATE TABLE other (x INTEGER)");
    });
    return database;
}

// A select of every column of the items table, used as the statement whose identity the tests
// compare.
sql::QueryFragment allItems() {
    return sql::Select(Item::tableDescription()).queryFragment();
}

using ItemsKey = FetchKey<std::vector<Item>>;

// Another request type over the same statement, for identity.
struct ItemsAgainRequest : StatementKeyRequest<Item> {
    using Value = std::vector<Item>;
    // Runs the same fetch as FetchAllStatementValueRequest but is a different type, so the test
    // can show that the request's type is part of a key's identity even when the statement is the
    // same.
    Value fetch(db::Database& db) const { return fetchAllValues<Item>(db, statement); }
};

TEST(FetchKeyIdentity, EqualRequestsOnOneDatabaseAreOneSource) {
    const auto database = makeDatabase();
    const FetchAllStatementValueRequest<Item> request{{allItems()}};
    // Makes a key from the shared request and database, passes on any delivery arguments, and
    // returns its ID; id() with no arguments is the baseline that every case is compared with.
    const auto id = [&](auto&&... more) {
        return ItemsKey::make(request, database, more...)->fetchKeyID();
    };
    const auto plain = id();
    EXPECT_EQ(plain, id());
    // Equal IDs must hash alike, or hashed lookups would treat one source as two.
    EXPECT_EQ(plain.hash(), id().hash());
    EXPECT_EQ(ItemsKey::make(request, database)->id(), ItemsKey::make(request, database)->id());

    struct Case {
        const char* what;
        FetchKeyID other;
    };
    // Each case changes one input from the baseline. An immediate scheduler given explicitly must
    // still differ from giving no delivery at all, and a LIMIT 3 select must differ from the
    // unlimited one.
    const Case differing[] = {
        {"an animated scheduler", id(FetchDelivery::animation(Animation("fade")))},
        {"an immediate scheduler given explicitly",
         id(FetchDelivery::scheduler(ImmediateScheduler()))},
        {"another request type",
         ItemsKey::make(ItemsAgainRequest{{allItems()}}, database)->fetchKeyID()},
        {"another binding",
         ItemsKey::make(
             FetchAllStatementValueRequest<Item>{
                 {sql::Select(Item::tableDescription()).limit(3).queryFragment()}},
             database)
             ->fetchKeyID()},
        {"another database", ItemsKey::make(request, makeDatabase("other.db"))->fetchKeyID()},
    };
    // The case's label is printed with a failure, so the input that failed to change the identity
    // is named.
    for (const auto& each : differing) EXPECT_NE(plain, each.other) << each.what;

    EXPECT_EQ(id(FetchDelivery::animation(Animation("fade"))),
              id(FetchDelivery::animation(Animation("fade"))));
    EXPECT_NE(id(FetchDelivery::animation(Animation("fade"))),
              id(FetchDelivery::animation(Animation("spring"))));
    // An animation delivery with no animation is equal to itself, like the named ones above it.
    EXPECT_EQ(id(FetchDelivery::animation(std::nullopt)),
              id(FetchDelivery::animation(std::nullopt)));
}

TEST(FetchKeyIdentity, AKeyWithoutDatabaseKeepsTheDefaultInForceWhenMade) {
    const auto first = makeDatabase("first.db");
    const auto second = makeDatabase("second.db");
    // Returns a dependency override that sets `database` as the default database while its body
    // runs.
    const auto installing = [](std::shared_ptr<db::DatabaseWriter> database) {
        return [database](foundation::DependencyValues& values) {
            values.set<DefaultDatabaseKey>(database);
        };
    };
    // No database is passed, so the key takes the default in force here, which is `first`.
    const auto key = foundation::withDependencies(installing(first), [] {
        return ItemsKey::make(FetchAllStatementValueRequest<Item>{{allItems()}});
    });
    foundation::withDependencies(installing(second), [&] {
        // Under the second default, the key must still hold `first`; its ID's databaseID is that
        // database's raw pointer.
        EXPECT_EQ(key->database(), first);
        EXPECT_EQ(key->fetchKeyID().databaseID, first.get());
    });
}

// A fetch's error becomes the load error of a source that readers on any thread look at.
TEST(FetchKeyLoad, TheErrorsOfAFetchGiveEveryThreadOneLastingText) {
    // Each case pairs an error with the exact text it must produce: a SQLite error gives its code,
    // message and statement, and NotFound gives the generic sentence naming its type.
    const struct {
        std::exception_ptr error;
        std::string text;
    } cases[] = {
        {std::make_exception_ptr(db::DatabaseError(1, "no such table: gone", "SELECT * FROM gone")),
         "SQLite error 1: no such table: gone - while executing `SELECT * FROM gone`"},
        {std::make_exception_ptr(NotFound()), "The operation couldn't be completed. (NotFound)"},
        {std::make_exception_ptr(QueryCursor::DecodingError(0, "title", "SELECT title FROM items")),
         QueryCursor::DecodingError(0, "title", "SELECT title FROM items").localizedDescription()},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.text);
        // The helper gets the error together with the text it must read as; SCOPED_TRACE labels a
        // failure with that text.
        foundationtest::expectOneTextReadFromAnyThread(each.error, each.text);
    }
}

// Dropping the table makes any real read fail, so a KeepInitialValue outcome shows that the
// initial load did not touch the database.
TEST(FetchKeyLoad, TheInitialLoadReadsNothingAndKeepsTheInitialValue) {
    const auto database = makeDatabase();
    database->write([](db::Database& db) { db.execute("DROP TABLE items"); });
    const auto key = ItemsKey::make(FetchAllStatementValueRequest<Item>{{allItems()}}, database);
    std::optional<arch::LoadOutcome<std::vector<Item>>> outcome;
    // The continuation must run before load returns, because the next line requires the outcome at
    // once.
    key->load(arch::LoadContext<std::vector<Item>>::initialValue({Item{1, "a", 1}}),
              arch::LoadContinuation<std::vector<Item>>(
                  [&](auto result) { outcome = std::move(result); }));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(std::holds_alternative<arch::KeepInitialValue>(*outcome));
}

// A subscriber with an initialValue context gets the current value at once (0 rows); a
// userInitiated one gets nothing until a commit changes the table, after which both get 1.
TEST(FetchKeySubscribe, TheFirstValueGoesOutUnlessUserInitiated) {
    const auto database = makeDatabase();
    const auto key = ItemsKey::make(FetchAllStatementValueRequest<Item>{{allItems()}}, database);
    std::vector<std::size_t> initial;
    std::vector<std::size_t> user;
    const auto counting = [](std::vector<std::size_t>& into) {
        return arch::SharedSubscriber<std::vector<Item>>{
            [&into](std::vector<Item> items) { into.push_back(items.size()); },
            [](std::exception_ptr) {}};
    };
    auto a =
        key->subscribe(arch::LoadContext<std::vector<Item>>::initialValue({}), counting(initial));
    auto b = key->subscribe(arch::LoadContext<std::vector<Item>>::userInitiated(), counting(user));
    EXPECT_EQ(initial, (std::vector<std::size_t>{0}));
    EXPECT_TRUE(user.empty());
    database->write([](db::Database& db) { db.execute("INSERT INTO items VALUES (1, 'a', 1)"); });
    // Waiting on an empty read queued after the write lets the observation started by that commit
    // deliver before the counts are checked.
    database->readAsync([](db::Database&) {}).get();
    EXPECT_EQ(initial, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(user, (std::vector<std::size_t>{1}));
}

// No awaitCancellation has begun, so cancel() has nothing to end and the action is not run.
TEST(FetchSubscription, CancelBeforeAwaitingDoesNothing) {
    std::atomic<int> cancels{0};
    FetchSubscription subscription([&] { ++cancels; });
    subscription.cancel();
    EXPECT_EQ(cancels.load(), 0);
}

// Ending the waiter's stop token runs the cancel action once. A second await then shows that
// subscription.cancel() runs it too.
TEST(FetchSubscription, CancellingTheWaiterOrTheSubscriptionRunsOnCancelOnce) {
    std::atomic<int> cancels{0};
    FetchSubscription subscription([&] { ++cancels; });
    foundation::TaskHandle<> waiter(
        [&](std::stop_token token) { subscription.awaitCancellation(token); });
    waiter.cancel();
    waiter.wait();
    EXPECT_EQ(cancels.load(), 1);

    foundation::TaskHandle<> second(
        [&](std::stop_token token) { subscription.awaitCancellation(token); });
    // The task is stored before the await begins; cancel once it is there.
    while (cancels.load() == 1 && !second.isFinished()) {
        // Because cancel() before the await does nothing, it is repeated until it takes effect
        // (the count reaches 2) or the task has finished.
        subscription.cancel();
        std::this_thread::yield();
    }
    second.wait();
    EXPECT_EQ(cancels.load(), 2);
}

}  // namespace

/*
 * Tests concurrent database access: the FIFO lock's grant order, the ordering and error
 * propagation of asynchronous reads and writes, and the isolation a DatabasePool gives readers
 * against its writer. The helpers open a pool on a temporary file with table t already created,
 * and count its rows through the writer's read. Threads are synchronized with latches and
 * barriers, so each interleaving under test happens for certain rather than by chance.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <barrier>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/db/DatabaseError.h"
#include "platform/db/DatabasePool.h"
#include "platform/db/DatabaseQueue.h"
#include "platform/db/FifoLock.h"
#include "platform/foundation/Dependencies.h"
#include "tests/platform/db/TemporaryPath.h"
#include "tests/platform/db/ThrownDatabaseError.h"

using namespace db;

namespace {

// value() throws if there is no row and std::get throws if the value is not an integer, so a wrong
// result fails loudly.
std::int64_t integerValue(const std::optional<DatabaseValue>& value) {
    return std::get<std::int64_t>(value.value().storage());
}

std::shared_ptr<DatabasePool> makePool(Configuration configuration = {},
                                       const std::string& name = "concurrent.db") {
    auto pool =
        std::make_shared<DatabasePool>(temporaryPath(name).string(), std::move(configuration));
    pool->write([](Database& db) { db.execute("CREATE TABLE t (x INTEGER)"); });
    return pool;
}

std::int64_t rowCount(DatabaseWriter& writer) {
    return writer.read(
        [](Database& db) { return integerValue(db.fetchOne("SELECT count(*) FROM t")); });
}

TEST(FifoLock, GrantsTheLockInTheOrderItWasAskedFor) {
    FifoLock lock;
    std::vector<int> order;
    std::vector<std::thread> threads;
    lock.lock();
    // Each thread is started only once the previous one is queued (a waiting count of i + 1), so
    // the queue order is 0 to 4 for certain. The main thread holds the lock meanwhile, so no
    // thread can take it early.
    for (int i = 0; i < 5; ++i) {
        threads.emplace_back([&, i] {
            std::lock_guard guard(lock);
            order.push_back(i);
        });
        while (lock.waitingCount() != static_cast<std::size_t>(i + 1)) std::this_thread::yield();
    }
    lock.unlock();
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(AsyncAccess, WritesCommitInSubmissionOrderAndReadsSeeEarlierWrites) {
    // The same expectations must hold for a pool and for a queue, both used through the
    // DatabaseWriter interface.
    for (std::shared_ptr<DatabaseWriter> writer :
         {std::shared_ptr<DatabaseWriter>(makePool()),
          std::shared_ptr<DatabaseWriter>(std::make_shared<DatabaseQueue>())}) {
        // IF NOT EXISTS is needed because makePool already created t on the pool, while the queue
        // starts without it.
        writer->write([](Database& db) { db.execute("CREATE TABLE IF NOT EXISTS t (x INTEGER)"); });
        std::vector<std::future<void>> writes;
        for (int i = 0; i < 20; ++i) {
            writes.push_back(writer->writeAsync([i](Database& db) {
                db.execute("INSERT INTO t (x) VALUES (?)", {DatabaseValue(i)});
            }));
        }
        // Submitted after all twenty writes, the read must see every one of them, in order.
        auto seen = writer->readAsync([](Database& db) {
            std::vector<std::int64_t> values;
            auto statement = db.makeStatement("SELECT x FROM t ORDER BY rowid");
            while (statement.step())
                values.push_back(std::get<std::int64_t>(statement.columnValue(0).storage()));
            return values;
        });
        std::vector<std::int64_t> expected;
        for (int i = 0; i < 20; ++i) expected.push_back(i);
        EXPECT_EQ(seen.get(), expected);
        // Getting each write's future rethrows any error that write hit.
        for (auto& write : writes) write.get();
    }
}

TEST(AsyncAccess, FuturesCarryResultsErrorsAndTheSubmittersDependencies) {
    struct MarkerKey {
        using Value = int;
        static Value liveValue() { return 0; }
    };
    auto pool = makePool();
    // The marker is set to 7 only around the submitting call. The job runs asynchronously, yet it
    // must read 7 rather than the live value 0.
    auto marked = foundation::withDependencies(
        [](foundation::DependencyValues& values) { values.set<MarkerKey>(7); },
        [&] {
            return pool->readAsync([](Database&) { return foundation::dependency<MarkerKey>(); });
        });
    // The job throws after inserting, so its transaction must be rolled back and the exception
    // carried by the future.
    auto failing = pool->writeAsync([](Database& db) {
        db.execute("INSERT INTO t VALUES (1)");
        throw std::runtime_error("async failure");
    });
    EXPECT_EQ(marked.get(), 7);
    EXPECT_THROW(failing.get(), std::runtime_error);
    // Zero rows shows that the failed write's insert was rolled back.
    EXPECT_EQ(rowCount(*pool), 0);
}

TEST(DatabasePool, AReadSeesTheSnapshotOfItsBeginningToItsEnd) {
    // Whether the read queries before the concurrent write or only after it, it sees the
    // database as it was when the read began.
    for (const bool queryBeforeTheWrite : {true, false}) {
        SCOPED_TRACE(queryBeforeTheWrite ? "query before the write" : "query after the write");
        // Each pass uses its own file name.
        auto pool = makePool({}, queryBeforeTheWrite ? "before.db" : "after.db");
        std::latch began(1);
        std::latch written(1);
        std::vector<std::int64_t> seen;
        // The reader signals 'began' from inside its read, then waits for the write to commit
        // before its last count.
        std::thread reader([&] {
            pool->read([&](Database& db) {
                if (queryBeforeTheWrite)
                    seen.push_back(integerValue(db.fetchOne("SELECT count(*) FROM t")));
                began.count_down();
                written.wait();
                seen.push_back(integerValue(db.fetchOne("SELECT count(*) FROM t")));
            });
        });
        began.wait();
        pool->write([](Database& db) { db.execute("INSERT INTO t VALUES (1)"); });
        written.count_down();
        reader.join();
        // Every count the reader made is 0, one count or two, while the row committed in the
        // meantime shows up afterwards.
        EXPECT_EQ(seen, std::vector<std::int64_t>(queryBeforeTheWrite ? 2 : 1, 0));
        EXPECT_EQ(rowCount(*pool), 1);
    }
}

TEST(DatabasePool, ReadsRunWhileAWriteIsUnderWayAndAlongsideEachOther) {
    Configuration configuration;
    // Two readers are allowed, so both reads can be open at once.
    configuration.maximumReaderCount = 2;
    auto pool = makePool(configuration);
    std::latch writing(1);
    std::latch readDone(1);
    // The writer inserts, then holds its transaction open until the reads are done.
    std::thread writer([&] {
        pool->write([&](Database& db) {
            db.execute("INSERT INTO t VALUES (1)");
            writing.count_down();
            readDone.wait();
        });
    });
    writing.wait();
    // Neither read passes the barrier until the other is inside its own read. The test would hang
    // if the pool ran the reads one after the other or held them behind the write.
    std::barrier bothReading(2);
    auto readTogether = [&] {
        return pool->read([&](Database& db) {
            bothReading.arrive_and_wait();
            return integerValue(db.fetchOne("SELECT count(*) FROM t"));
        });
    };
    auto other = std::async(std::launch::async, readTogether);
    EXPECT_EQ(readTogether(), 0);  // the uncommitted row is not visible
    EXPECT_EQ(other.get(), 0);
    readDone.count_down();
    writer.join();
    EXPECT_EQ(rowCount(*pool), 1);
}

TEST(DatabasePool, ANestedReadThrowsInsteadOfWaitingForAFreeReader) {
    Configuration configuration;
    // With a single reader, the nested read could only wait forever on its own caller, so the pool
    // must throw SQLITE_MISUSE instead.
    configuration.maximumReaderCount = 1;
    auto pool = makePool(configuration);
    pool->read([&](Database&) {
        EXPECT_EQ(thrownDatabaseError([&] { pool->read([](Database&) {}); }).resultCode,
                  SQLITE_MISUSE);
        // A write from inside a read is another connection and may go on.
        pool->write([](Database& db) { db.execute("INSERT INTO t VALUES (1)"); });
    });
    EXPECT_EQ(rowCount(*pool), 1);
}

TEST(DatabasePool, WritesFromManyThreadsAllCommit) {
    auto pool = makePool();
    std::vector<std::thread> threads;
    // Four threads each insert 25 rows and read between writes, for 100 rows in all.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                pool->write([](Database& db) { db.execute("INSERT INTO t VALUES (1)"); });
                rowCount(*pool);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(rowCount(*pool), 100);
}

TEST(AsyncAccess, AJobMayReleaseTheLastReferenceToItsWriter) {
    auto pool = makePool();
    std::latch release(1);
    // The job holds a copy of the pool, so after pool.reset() the job itself owns the last
    // reference.
    auto first = pool->writeAsync([keep = pool, &release](Database& db) {
        release.wait();
        db.execute("INSERT INTO t VALUES (1)");
    });
    auto second = pool->writeAsync([](Database& db) { db.execute("INSERT INTO t VALUES (2)"); });
    const auto path = pool->path();
    pool.reset();
    // The job is released only after the test dropped its reference, so it finishes and lets go of
    // the pool while the second job is still queued.
    release.count_down();
    first.get();
    second.get();
    // A fresh connection to the file checks that both queued writes committed.
    Database check(path, {});
    EXPECT_EQ(integerValue(check.fetchOne("SELECT count(*) FROM t")), 2);
}

}  // namespace

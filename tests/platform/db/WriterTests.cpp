/*
 * Runs one shared suite of writer tests against three set-ups: an in-memory queue, a file-backed
 * queue and a file-backed pool. The fixture is parameterized over Kind, makeWriter builds the
 * writer, and SetUp gives each test the same parent, child and deferredChild schema with one
 * parent row. The parameterized tests check that read and write return their closure's result,
 * that a throwing closure or a failing COMMIT rolls back, that nested accesses are refused, and
 * which transaction endings observers hear. Plain tests then cover pool and queue behaviour:
 * journal mode, per-connection preparation, read-only configuration, shared-cache memory URIs and
 * a busy commit.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/db/DatabaseError.h"
#include "platform/db/DatabasePool.h"
#include "platform/db/DatabaseQueue.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/IssueReporter.h"
#include "tests/platform/db/TemporaryPath.h"
#include "tests/platform/db/ThrownDatabaseError.h"

using namespace db;

namespace {

// Picks which writer makeWriter builds; each value becomes one instantiation of the Writer suite.
enum class Kind { queueInMemory, queueFile, pool };

// Gives each instantiation a readable suffix in the test names; the trailing return is reached
// only for a value outside the three listed.
std::string kindName(const testing::TestParamInfo<Kind>& info) {
    switch (info.param) {
        case Kind::queueInMemory:
            return "QueueInMemory";
        case Kind::queueFile:
            return "QueueFile";
        case Kind::pool:
            return "Pool";
    }
    return "Unknown";
}

// The file path is built for every kind but only the two file-backed kinds use it; the
// configuration is moved into the writer, and nullptr is returned only for a Kind outside the
// enum.
std::shared_ptr<DatabaseWriter> makeWriter(Kind kind, Configuration configuration = {}) {
    const auto file = temporaryPath("writer.db").string();
    switch (kind) {
        case Kind::queueInMemory:
            return std::make_shared<DatabaseQueue>(std::move(configuration));
        case Kind::queueFile:
            return std::make_shared<DatabaseQueue>(file, std::move(configuration));
        case Kind::pool:
            return std::make_shared<DatabasePool>(file, std::move(configuration));
    }
    return nullptr;
}

// Counts rows through a read, so every caller also exercises the read path. The table name is
// concatenated into the SQL, so callers pass fixed names. The optional from fetchOne is
// dereferenced and read as int64, which count(*) always yields as one row.
std::int64_t count(DatabaseWriter& writer, const std::string& table) {
    return writer.read([&](Database& db) {
        return std::get<std::int64_t>(db.fetchOne("SELECT count(*) FROM " + table)->storage());
    });
}

// Records how the writer connection's transactions end.
class TransactionLog final : public TransactionObserver {
public:
    void databaseDidCommit(Database&) override { events.push_back("commit"); }
    void databaseDidRollback(Database&) override { events.push_back("rollback"); }
    // Kept in call order, so tests compare the whole sequence of endings at once.
    std::vector<std::string> events;
};

class Writer : public testing::TestWithParam<Kind> {
protected:
    // Every test starts with parent holding only id 1, which is why the row counts below start at
    // 1. child's reference is checked per statement, while deferredChild's is checked only at
    // COMMIT because it is DEFERRABLE INITIALLY DEFERRED.
    void SetUp() override {
        writer = makeWriter(GetParam());
        writer->write([](Database& db) {
            db.execute(
                "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                "CREATE TABLE child (id INTEGER PRIMARY KEY,"
                "  parentId INTEGER NOT NULL REFERENCES parent(id));"
                "CREATE TABLE deferredChild (parentId INTEGER"
                "  REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"
                "INSERT INTO parent (id) VALUES (1)");
        });
    }

    std::shared_ptr<DatabaseWriter> writer;
};

// Runs every TEST_P below once per Kind, with names taken from kindName.
INSTANTIATE_TEST_SUITE_P(, Writer,
                         testing::Values(Kind::queueInMemory, Kind::queueFile, Kind::pool),
                         kindName);

TEST_P(Writer, WriteAndReadReturnTheirClosureResults) {
    const auto id = writer->write([](Database& db) {
        db.execute("INSERT INTO parent (id) VALUES (?)", {DatabaseValue(7)});
        // sqlite3_last_insert_rowid reads the rowid of the INSERT just run on this connection, 7,
        // so id shows that write hands back whatever its closure returns.
        return sqlite3_last_insert_rowid(db.handle());
    });
    EXPECT_EQ(id, 7);
    // The seeded row plus id 7 gives 2.
    EXPECT_EQ(count(*writer, "parent"), 2);
}

// The closure's own exception type must reach the caller, and the INSERT of id 2 must be undone,
// leaving the count at 1.
TEST_P(Writer, AThrowingWriteRollsBackAndRethrows) {
    EXPECT_THROW(writer->write([](Database& db) {
        db.execute("INSERT INTO parent (id) VALUES (2)");
        throw std::runtime_error("the closure failed");
    }),
                 std::runtime_error);
    EXPECT_EQ(count(*writer, "parent"), 1);

    // Here SQLite itself fails. The child row names parent 99, which does not exist, so the
    // immediate foreign key check throws. The earlier insert of parent 3 is rolled back with it.
    const auto error = thrownDatabaseError([&] {
        writer->write([](Database& db) {
            db.execute("INSERT INTO parent (id) VALUES (3)");
            db.execute("INSERT INTO child (id, parentId) VALUES (1, 99)");
        });
    });
    EXPECT_EQ(error.extendedResultCode, SQLITE_CONSTRAINT_FOREIGNKEY);
    EXPECT_EQ(count(*writer, "parent"), 1);
}

// The INSERT itself succeeds because the deferred key is only checked at COMMIT, so the error must
// name the COMMIT statement. The later valid insert of parentId 1 shows the writer is usable again
// afterwards.
TEST_P(Writer, AFailedCommitRollsBack) {
    const auto error = thrownDatabaseError([&] {
        writer->write([](Database& db) { db.execute("INSERT INTO deferredChild VALUES (99)"); });
    });
    EXPECT_EQ(error.extendedResultCode, SQLITE_CONSTRAINT_FOREIGNKEY);
    EXPECT_EQ(error.sql(), "COMMIT TRANSACTION");
    EXPECT_EQ(count(*writer, "deferredChild"), 0);
    writer->write([](Database& db) { db.execute("INSERT INTO deferredChild VALUES (1)"); });
    EXPECT_EQ(count(*writer, "deferredChild"), 1);
}

// Each of the three nested calls is tried inside its own outer write, and each outer write inserts
// one parent. The final 1 seeded plus 3 equals 4 shows that no nested refusal aborted its outer
// transaction.
TEST_P(Writer, ANestedAccessThrowsAndTheOuterWriteStillCommits) {
    const std::vector<std::function<void()>> nestedAccesses = {
        [&] { writer->write([](Database&) {}); },
        [&] { writer->writeWithoutTransaction([](Database&) {}); },
        [&] { writer->erase(); },
    };
    for (const auto& nested : nestedAccesses) {
        writer->write([&](Database& db) {
            db.execute("INSERT INTO parent DEFAULT VALUES");
            EXPECT_EQ(thrownDatabaseError(nested).resultCode, SQLITE_MISUSE);
        });
    }
    EXPECT_EQ(count(*writer, "parent"), 4);
}

// read runs its closure on a connection that refuses writes, so the insert fails with
// SQLITE_READONLY and the count stays at 1.
TEST_P(Writer, AWriteInsideAReadFailsAsReadOnly) {
    const auto error = thrownDatabaseError([&] {
        writer->read([](Database& db) { db.execute("INSERT INTO parent DEFAULT VALUES"); });
    });
    EXPECT_EQ(error.resultCode, SQLITE_READONLY);
    EXPECT_EQ(count(*writer, "parent"), 1);
    // The read-only switch of a shared connection ends with the read.
    writer->write([](Database& db) { db.execute("INSERT INTO parent DEFAULT VALUES"); });
    EXPECT_EQ(count(*writer, "parent"), 2);
}

// writeWithoutTransaction runs the closure in autocommit mode, so each statement commits on its
// own; the insert therefore raises the count to 2.
TEST_P(Writer, WriteWithoutTransactionNeverLeavesATransactionOpen) {
    writer->writeWithoutTransaction([](Database& db) {
        EXPECT_FALSE(db.isInsideTransaction());
        db.execute("VACUUM");  // refused inside a transaction
        db.execute("INSERT INTO parent DEFAULT VALUES");
    });
    EXPECT_EQ(count(*writer, "parent"), 2);

    // A closure that opens its own transaction with BEGIN and returns without ending it is refused
    // with SQLITE_MISUSE. Its insert is not kept, so the count stays 2, and a following write
    // still works and brings it to 3.
    const auto error = thrownDatabaseError([&] {
        writer->writeWithoutTransaction(
            [](Database& db) { db.execute("BEGIN; INSERT INTO parent DEFAULT VALUES"); });
    });
    EXPECT_EQ(error.resultCode, SQLITE_MISUSE);
    EXPECT_EQ(count(*writer, "parent"), 2);
    writer->write([](Database& db) { db.execute("INSERT INTO parent DEFAULT VALUES"); });
    EXPECT_EQ(count(*writer, "parent"), 3);
}

// The expected endings trace as follows: the plain write commits, the throwing write rolls back,
// and the two autocommit inserts are heard as two commits. The deferred foreign key failing at
// COMMIT is heard as a rollback. The final read adds nothing, so reads are not reported.
TEST_P(Writer, ObserversHearHowEachWriterTransactionEnded) {
    auto log = std::make_shared<TransactionLog>();
    writer->addTransactionObserver(log);

    writer->write([](Database& db) { db.execute("INSERT INTO parent DEFAULT VALUES"); });
    EXPECT_THROW(writer->write([](Database& db) {
        db.execute("INSERT INTO parent DEFAULT VALUES");
        throw std::runtime_error("fail");
    }),
                 std::runtime_error);
    writer->writeWithoutTransaction([](Database& db) {
        db.execute("INSERT INTO parent DEFAULT VALUES");
        db.execute("INSERT INTO parent DEFAULT VALUES");
    });
    EXPECT_THROW(
        writer->write([](Database& db) { db.execute("INSERT INTO deferredChild VALUES (99)"); }),
        DatabaseError);
    count(*writer, "parent");

    EXPECT_EQ(log->events,
              (std::vector<std::string>{"commit", "rollback", "commit", "commit", "rollback"}));
}

// The failing observer throws from databaseDidCommit. The insert must still stand (count 2), and
// the throw must go to the issue sink installed by withDependencies instead of to the caller of
// write.
TEST_P(Writer, ObserverFailuresAreReportedAndTheCommitStands) {
    struct Failing final : TransactionObserver {
        void databaseDidCommit(Database&) override { throw std::runtime_error("observer failed"); }
        void databaseDidRollback(Database&) override {}
    };
    auto failing = std::make_shared<Failing>();
    auto expired = std::make_shared<TransactionLog>();
    writer->addTransactionObserver(failing);
    writer->addTransactionObserver(expired);
    // Only the test's own reference is released here. The later check of exactly one issue means
    // this observer must not add a report of its own.
    expired.reset();

    foundation::IssueCollector issues;
    foundation::withDependencies(
        [&](foundation::DependencyValues& values) {
            values.set<foundation::IssueSinkKey>(issues.sink());
        },
        [&] {
            writer->write([](Database& db) { db.execute("INSERT INTO parent DEFAULT VALUES"); });
        });
    EXPECT_EQ(count(*writer, "parent"), 2);
    ASSERT_EQ(issues.count(), 1u);
    EXPECT_EQ(foundation::describe(issues.issues()[0].error), "observer failed");
}

// Work an observer adds before COMMIT is the commit's: a read commits nothing, and its
// connection (a queue's writer, switched to query-only) would refuse the work.
TEST_P(Writer, OnlyWritesAskTheirObserversForWorkBeforeTheyCommit) {
    // databaseWillCommit is noexcept, so a failing insert here has to be caught and reported
    // rather than thrown.
    struct Stamping final : TransactionObserver {
        void databaseDidCommit(Database&) override {}
        void databaseDidRollback(Database&) override {}
        void databaseWillCommit(Database& db) noexcept override {
            try {
                db.execute("INSERT INTO parent DEFAULT VALUES");
            } catch (...) {
                foundation::reportIssue("the stamp failed", std::current_exception());
            }
        }
    };
    auto stamping = std::make_shared<Stamping>();
    writer->addTransactionObserver(stamping);
    foundation::IssueCollector issues;
    foundation::withDependencies(
        [&](foundation::DependencyValues& values) {
            values.set<foundation::IssueSinkKey>(issues.sink());
        },
        [&] {
            // The read comes first, then the write. An empty issue list shows the stamp was
            // neither attempted on the read's connection nor failed on the write's.
            writer->read([](Database& db) { db.fetchOne("SELECT count(*) FROM parent"); });
            writer->write([](Database& db) { db.execute("INSERT INTO child VALUES (1, 1)"); });
        });
    EXPECT_EQ(issues.messages(), std::vector<std::string>{});
    EXPECT_EQ(count(*writer, "parent"), 2);  // the write's stamp, none for the read
}

// A statement belongs to the access that made it: no read or write returns one, bare or held.
template <class F>
concept Readable = requires(DatabaseWriter& writer, F fn) {
    writer.read(fn);
};
template <class F>
concept Writable = requires(DatabaseWriter& writer, F fn) {
    writer.write(fn);
};
// The fetchOne case is the baseline, showing the concept can hold for an ordinary result.
static_assert(Readable<decltype([](Database& db) { return db.fetchOne("SELECT 1"); })>);
static_assert(!Readable<decltype([](Database& db) { return db.makeStatement("SELECT 1"); })>);
static_assert(!Writable<decltype([](Database& db) { return db.makeStatement("SELECT 1"); })>);
static_assert(!Readable<decltype([](Database& db) {
    return std::optional<Statement>(db.makeStatement("SELECT 1"));
})>);
static_assert(!Readable<decltype([](Database& db) -> Database& { return db; })>);

// erase drops every schema object, so sqlite_schema counts 0. Creating parent again with a
// different definition then succeeds, with zero rows.
TEST_P(Writer, EraseEmptiesTheSchema) {
    writer->erase();
    const auto objects = writer->read(
        [](Database& db) { return db.fetchOne("SELECT count(*) FROM sqlite_schema"); });
    EXPECT_EQ(objects, DatabaseValue(0));
    writer->write([](Database& db) { db.execute("CREATE TABLE parent (id)"); });
    EXPECT_EQ(count(*writer, "parent"), 0);
}

TEST(DatabasePool, TheWriterIsInWALWithSynchronousNormalAndKeepsWALThroughErase) {
    DatabasePool pool(temporaryPath("pool.db").string());
    const auto settings = [&] {
        return pool.writeWithoutTransaction([](Database& db) {
            return std::make_pair(db.fetchOne("PRAGMA journal_mode"),
                                  db.fetchOne("PRAGMA synchronous"));
        });
    };
    EXPECT_EQ(settings(),
              std::make_pair(std::optional(DatabaseValue("wal")), std::optional(DatabaseValue(1))));

    pool.write([](Database& db) { db.execute("CREATE TABLE t (x); CREATE INDEX i ON t (x)"); });
    pool.erase();
    EXPECT_EQ(
        pool.read([](Database& db) { return db.fetchOne("SELECT count(*) FROM sqlite_schema"); }),
        DatabaseValue(0));
    // The schema is empty after erase, but the journal mode must still be wal.
    EXPECT_EQ(settings().first, DatabaseValue("wal"));

    // Erased first thing after opening, before anything read the schema.
    pool.write([](Database& db) { db.execute("CREATE TABLE t (x)"); });
    // A second pool on the same file erases before any other access. The plain Database opened
    // next must still find wal and an empty schema.
    DatabasePool reopened(pool.path());
    reopened.erase();
    Database fresh(pool.path(), {});  // reads the mode from the file
    EXPECT_EQ(fresh.fetchOne("PRAGMA journal_mode"), DatabaseValue("wal"));
    EXPECT_EQ(fresh.fetchOne("SELECT count(*) FROM sqlite_schema"), DatabaseValue(0));
}

// prepareDatabase runs for each new connection, and the callback tells them apart by whether main
// is read-only. Two reads logging only one reader shows the second read reused the first reader
// connection.
TEST(DatabasePool, RunsThePrepareCallbackOnEveryConnection) {
    std::vector<std::string> preparedOn;
    Configuration configuration;
    configuration.prepareDatabase = [&](Database& db) {
        preparedOn.push_back(sqlite3_db_readonly(db.handle(), "main") ? "reader" : "writer");
    };
    DatabasePool pool(temporaryPath("pool.db").string(), configuration);
    pool.read([](Database&) {});
    pool.read([](Database&) {});
    EXPECT_EQ(preparedOn, (std::vector<std::string>{"writer", "reader"}));
}

// The table is created through a temporary writable pool first. The read-only pool can still read
// it (0 rows), but its write fails with SQLITE_READONLY.
TEST(DatabasePool, ReadOnlyConfigurationRefusesWrites) {
    const auto path = temporaryPath("pool.db").string();
    DatabasePool(path).write([](Database& db) { db.execute("CREATE TABLE t (x)"); });
    Configuration configuration;
    configuration.readonly = true;
    DatabasePool readOnly(path, configuration);
    EXPECT_EQ(readOnly.read([](Database& db) { return db.fetchOne("SELECT count(*) FROM t"); }),
              DatabaseValue(0));
    EXPECT_EQ(thrownDatabaseError([&] {
                  readOnly.write([](Database& db) { db.execute("INSERT INTO t VALUES (1)"); });
              }).resultCode,
              SQLITE_READONLY);
}

// An empty path and a reader limit of 0 are refused at construction with invalid_argument. A file
// holding plain text fails on open with SQLITE_NOTADB.
TEST(DatabasePool, RefusesWhatCannotBeAPool) {
    Configuration noReaders;
    noReaders.maximumReaderCount = 0;
    EXPECT_THROW(DatabasePool(""), std::invalid_argument);
    EXPECT_THROW(DatabasePool(temporaryPath("pool.db").string(), noReaders), std::invalid_argument);

    const auto notADatabase = temporaryPath("text.db");
    // The file must be non-empty, since SQLite accepts an empty file as a new database.
    std::ofstream(notADatabase)
        << "This is no SQLite database, only some text long enough to tell.";
    EXPECT_EQ(thrownDatabaseError([&] { DatabasePool pool(notADatabase.string()); }).resultCode,
              SQLITE_NOTADB);
}

// The URI names a shared-cache in-memory database, so the pool's connections all see the same
// data. A DELETE attempted through read is refused, and the row survives.
TEST(DatabasePool, WorksOverASharedCacheMemoryDatabase) {
    DatabasePool pool("file:sharedPool?mode=memory&cache=shared");
    pool.write([](Database& db) { db.execute("CREATE TABLE t (x); INSERT INTO t VALUES (1)"); });
    EXPECT_EQ(count(pool, "t"), 1);
    EXPECT_EQ(thrownDatabaseError([&] {
                  pool.read([](Database& db) { db.execute("DELETE FROM t"); });
              }).resultCode,
              SQLITE_READONLY);
    EXPECT_EQ(count(pool, "t"), 1);
}

// Two default queues each open a private in-memory database, so count on second finds no table and
// throws. Two queues opened on one shared-cache URI see each other's table, and path returns that
// URI unchanged.
TEST(DatabaseQueue, AnonymousMemoryIsPrivateAndSharedCacheMemoryIsShared) {
    DatabaseQueue first;
    DatabaseQueue second;
    EXPECT_EQ(first.path(), "");
    first.write([](Database& db) { db.execute("CREATE TABLE t (x)"); });
    EXPECT_THROW(count(second, "t"), DatabaseError);

    const std::string uri = "file:sharedQueue?mode=memory&cache=shared";
    DatabaseQueue writer(uri);
    DatabaseQueue reader(uri);
    writer.write([](Database& db) { db.execute("CREATE TABLE t (x); INSERT INTO t VALUES (1)"); });
    EXPECT_EQ(count(reader, "t"), 1);
    EXPECT_EQ(reader.path(), uri);
}

TEST(DatabaseQueue, ACommitThatCannotFinishIsHeardAsARollback) {
    const auto path = temporaryPath("journal.db").string();
    Configuration configuration;
    // A zero busy timeout makes the commit fail at once instead of waiting for the reader's lock.
    configuration.busyTimeout = std::chrono::milliseconds(0);
    DatabaseQueue queue(path, configuration);
    queue.write([](Database& db) { db.execute("CREATE TABLE t (x)"); });
    auto log = std::make_shared<TransactionLog>();
    queue.addTransactionObserver(log);

    // In rollback-journal mode a reader's lock keeps a commit from finishing.
    Database reader(path, {}, ConnectionAccess::readOnly);
    // The SELECT inside an open transaction makes the reader hold its shared lock until its
    // COMMIT.
    reader.execute("BEGIN; SELECT count(*) FROM t");
    const auto error = thrownDatabaseError(
        [&] { queue.write([](Database& db) { db.execute("INSERT INTO t VALUES (1)"); }); });
    // Releasing the lock before the final count lets that read proceed. The checks then require
    // the failed COMMIT to be heard as a rollback and the row to be absent.
    reader.execute("COMMIT");
    EXPECT_EQ(error.resultCode, SQLITE_BUSY);
    EXPECT_EQ(error.sql(), "COMMIT TRANSACTION");
    EXPECT_EQ(log->events, std::vector<std::string>{"rollback"});
    EXPECT_EQ(count(queue, "t"), 0);
}

// The queue's one connection is held by the write, so a read from inside it must fail at once with
// SQLITE_MISUSE rather than wait for the write to end.
TEST(DatabaseQueue, AReadInsideAWriteThrowsInsteadOfWaitingForItself) {
    DatabaseQueue queue;
    queue.write([&](Database&) {
        EXPECT_EQ(thrownDatabaseError([&] { queue.read([](Database&) {}); }).resultCode,
                  SQLITE_MISUSE);
    });
}

}  // namespace

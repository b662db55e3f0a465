/*
 * Tests the queue that turns writes to the metadata table into record saves and deletions, and
 * checks where each change ends up. Writes go either through the application pool (`pool`,
 * `appWrite`) or through `userDatabase` with a `SynchronizingChangesBinding`. While the recording
 * target is started, a commit hands the changes to its private or shared state, depending on the
 * owner. While it is stopped, the changes wait in the parked table until `handOverParkedChanges`
 * or a later commit moves them. `mark()` and `addsSinceMark()` narrow the recorded state calls to
 * those made by the write under test.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/cloudkit/RecordArchive.h"
#include "platform/cloudkit/Share.h"
#include "platform/db/DatabaseError.h"
#include "platform/db/TransactionObserver.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/IssueReporter.h"
#include "tessmoor/metadata/ChangeQueue.h"
#include "tessmoor/metadata/CloudKitFunctions.h"
#include "tests/platform/db/ThrownDatabaseError.h"
#include "tests/tessmoor/metadata/CaptureFixture.h"

namespace {

using db::DatabaseValue;
using metadatatest::CaptureFixture;
using metadatatest::Changes;
using metadatatest::deletion;
using metadatatest::save;
using metadatatest::StateCall;

// The owner name that the queue files under the private state. In the first test, rows with this
// owner go to `privatePending` and every other owner goes to `sharedPending`.
constexpr const char* kMe = ck::kCurrentUserDefaultName;
// The current user named by the user record's name instead of the default owner name: to the
// queue that is somebody else.
constexpr const char* kMeSpelledOut = "_4f1c0b7e9a2d";

// Counts the commits of a connection and runs an action on each.
class CommitCounter final : public db::TransactionObserver {
public:
    // With no action given, the observer only counts commits.
    explicit CommitCounter(std::function<void()> onCommit = {}) : onCommit_(std::move(onCommit)) {}
    void databaseDidCommit(db::Database&) override {
        ++commits;
        if (onCommit_) onCommit_();
    }
    // Rollbacks are neither counted nor acted on.
    void databaseDidRollback(db::Database&) override {}
    int commits = 0;

private:
    std::function<void()> onCommit_;
};

// Adds a position in the target's recorded call list, so that a test can compare only the calls
// made after that position.
class ChangeQueueTest : public CaptureFixture {
protected:
    // The additions to the states since `mark()`, in order. (A save also withdraws any
    // deletion of its record, pending or not, which this leaves out.)
    std::vector<StateCall> addsSinceMark() {
        // All calls the target has recorded since the fixture started.
        auto calls = target->calls();
        // `mark_` is a size taken earlier by `mark()`, so this assumes the call list has only
        // grown since then.
        calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(mark_));
        // Keeps only the `add` entries. Other operations, such as the withdrawal of a deletion,
        // are dropped.
        std::erase_if(calls, [](const StateCall& call) { return call.operation != "add"; });
        return calls;
    }
    // Call this just before the write whose additions the test checks.
    void mark() { mark_ = target->calls().size(); }

    // While this is zero, `addsSinceMark()` returns every add since the fixture started.
    std::size_t mark_ = 0;
};

// Three owners are inserted in one transaction. Nothing reaches the states before the commit.
// Afterwards only the row with the default owner is private, and both the other owner and the
// user's name written out go to shared.
TEST_F(ChangeQueueTest, ChangesReachTheStatesOnlyAfterCommitByOwner) {
    target->start();
    pool->write([&](db::Database& db) {
        db.execute(insertMetadata("mine", "zone"));
        db.execute(insertMetadata("theirs", "zone", "_someoneElse"));
        db.execute(insertMetadata("spelledOut", "zone", kMeSpelledOut));
        // The engines are running, yet nothing is delivered inside the open transaction.
        EXPECT_EQ(target->calls(), std::vector<StateCall>{});
        // Inside the transaction the captured changes are visible as three parked rows.
        EXPECT_EQ(tessmoor::readParkedChanges(db).changes.size(), 3u);
    });
    // The expected values show that a row's record name is its primary key with `:t` added ("mine"
    // becomes "mine:t").
    EXPECT_EQ(target->privatePending(), (Changes{save("mine:t", "zone")}));
    EXPECT_EQ(target->sharedPending(), (Changes{save("theirs:t", "zone", "_someoneElse"),
                                                save("spelledOut:t", "zone", kMeSpelledOut)}));
    EXPECT_EQ(parkedChanges(), Changes{});
}

// A parent `rec` and its children A and B are moved out of zoneA. In both cases all three
// deletions in the old zone come before any save in the new location.
TEST_F(ChangeQueueTest, AMoveDeletesInTheOldZoneBeforeSavingInTheNew) {
    struct Case {
        const char* name;
        const char* zone;
        const char* owner;
        std::vector<StateCall> expected;
    } cases[] = {
        {"another zone of mine",
         "zoneB",
         kMe,
         {{"private",
           "add",
           {deletion("rec:t", "zoneA"), deletion("A:t", "zoneA"), deletion("B:t", "zoneA"),
            save("rec:t", "zoneB"), save("A:t", "zoneB"), save("B:t", "zoneB")}}}},
        {"same zone name, another owner",
         "zoneA",
         "_someoneElse",
         {{"private",
           "add",
           {deletion("rec:t", "zoneA"), deletion("A:t", "zoneA"), deletion("B:t", "zoneA")}},
          {"shared",
           "add",
           {save("rec:t", "zoneA", "_someoneElse"), save("A:t", "zoneA", "_someoneElse"),
            save("B:t", "zoneA", "_someoneElse")}}}},
    };
    // When the owner changes, the deletions stay private because the old owner is the default one,
    // while the saves go to shared.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the rows left by the previous case, so that each case starts from `rec`, A and B
        // alone.
        appWrite("DELETE FROM \"tessmoor_icloud_metadata\"");
        target->start();
        // These inserts happen before `mark()`, so their saves are not part of `expected`.
        pool->write([&](db::Database& db) {
            db.execute(insertMetadata("rec", "zoneA"));
            db.execute(insertMetadata("A", "zoneA", kMe, "rec"));
            db.execute(insertMetadata("B", "zoneA", kMe, "rec"));
            // Their lives in zone A are kept as the zone trigger keeps what reached the server:
            // the move deletes them there.
            db.execute(
                "INSERT OR IGNORE INTO \"tessmoor_icloud_movedRecordDeletions\" (\"recordName\", "
                "\"zoneName\", \"ownerName\") VALUES "
                "('rec:t', 'zoneA', '__defaultOwner__'), ('A:t', 'zoneA', '__defaultOwner__'), "
                "('B:t', 'zoneA', '__defaultOwner__')");
        });
        // Taken after the setup so that only the additions from the move are compared.
        mark();
        // Only `rec` is moved, yet the expected calls include A and B, so the children follow
        // their parent.
        appWrite(moveMetadata("rec", c.zone, c.owner));
        EXPECT_EQ(addsSinceMark(), c.expected);
        EXPECT_EQ(parkedChanges(), Changes{});
    }
}

// When the old and new zone and owner are the same, the update yields one save of `rec:t`. The
// descendants "A:t" and "B:t" in the last argument add nothing.
TEST_F(ChangeQueueTest, AnUpdateInTheSameZoneSavesOnceWhateverTheDescendants) {
    target->start();
    appWrite(insertMetadata("rec", "zone"));
    mark();
    appWrite(
        "SELECT \"tessmoor_icloud_didUpdate\"('rec:t', 'zone', '__defaultOwner__', 'zone', "
        "'__defaultOwner__', '[\"A:t\", \"B:t\"]')");
    EXPECT_EQ(addsSinceMark(),
              (std::vector<StateCall>{{"private", "add", {save("rec:t", "zone")}}}));
}

// The zone in the row (`rowZone`) is never expected. A deletion uses the zone of the last known
// server record, or `defaultZone` if there is none. A share adds a deletion of the share record in
// the share's own zone.
TEST_F(ChangeQueueTest, ADeletionGoesToTheServerRecordsZoneOrTheDefaultZoneWithItsShare) {
    const auto serverRecord = ck::Record("t", ck::RecordID("a:t", ck::RecordZoneID("serverZone")));
    ck::Share share(ck::RecordID("share-1", ck::RecordZoneID("serverZone")));
    struct Case {
        const char* name;
        // An empty `DatabaseValue` is bound as NULL.
        DatabaseValue lastKnownServerRecord;
        DatabaseValue share;
        Changes expected;
    } cases[] = {
        {"no server record", DatabaseValue(), DatabaseValue(), {deletion("a:t", "defaultZone")}},
        {"server record",
         DatabaseValue(ck::archiveSystemFields(serverRecord)),
         DatabaseValue(),
         {deletion("a:t", "serverZone")}},
        {"no server record, shared",
         DatabaseValue(),
         DatabaseValue(ck::archiveSystemFields(share)),
         {deletion("a:t", "defaultZone"), deletion("share-1", "serverZone")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        appWrite("DELETE FROM \"tessmoor_icloud_metadata\"");
        target->start();
        pool->write([&](db::Database& db) {
            // The two archives are bound to the two `?` placeholders, in order.
            db.execute(
                "INSERT INTO \"tessmoor_icloud_metadata\" (\"recordPrimaryKey\", \"recordType\", "
                "\"zoneName\", \"ownerName\", \"lastKnownServerRecord\", \"share\") "
                "VALUES ('a', 't', 'rowZone', '__defaultOwner__', ?, ?)",
                {c.lastKnownServerRecord, c.share});
        });
        mark();
        // The soft delete fires the deletion that is checked below.
        appWrite(softDeleteMetadata("a"));
        EXPECT_EQ(addsSinceMark(), (std::vector<StateCall>{{"private", "add", c.expected}}));
    }
}

// Registering functions for a target and then dropping it makes every call that passes argument
// checking fail with FunctionOwnerGone. The cases show which check fails first.
TEST_F(ChangeQueueTest, CallErrorsComeInArgumentOrderThenTheGoneTarget) {
    // The functions of a target that no longer exists.
    auto gone = std::make_shared<metadatatest::RecordingTarget>();
    // Later statements through `pool` report FunctionOwnerGone, so these are the functions they
    // reach.
    userDatabase->write([&](db::Database& db) { tessmoor::registerCloudKitFunctions(db, gone); });
    // Once this pointer is reset, the functions find no target, as the FunctionOwnerGone cases
    // show.
    gone.reset();

    struct Case {
        const char* call;
        const char* error;  // a part of the statement's error message
    } cases[] = {
        {"\"tessmoor_icloud_didUpdate\"(NULL, 'z', 'o', 'z', 'o', '[1')",
         "json.exception.parse_error"},
        {"\"tessmoor_icloud_didUpdate\"('r', 'z', 'o', 'z', 'o', '{\"a\": 1}')",
         "json.exception.type_error"},
        {"\"tessmoor_icloud_didUpdate\"('r', 'z', 'o', 'z', NULL, NULL)", "InvalidInvocation"},
        {"\"tessmoor_icloud_didUpdate\"('r', 'z', 'o', 'z', 'o', NULL)", "FunctionOwnerGone"},
        {"\"tessmoor_icloud_didUpdate\"('r', 'z', 'o', 'z', 'o', '[\"c\"]')", "FunctionOwnerGone"},
        {"\"tessmoor_icloud_didDelete\"(NULL, X'00', NULL, NULL, NULL)", "correct format"},
        {"\"tessmoor_icloud_didDelete\"(NULL, NULL, X'00', NULL, NULL)", "correct format"},
        {"\"tessmoor_icloud_didDelete\"(NULL, NULL, NULL, NULL, NULL)", "InvalidInvocation"},
        {"\"tessmoor_icloud_didDelete\"('r', NULL, NULL, NULL, NULL)", "FunctionOwnerGone"},
    };
    // Each JSON error appears even when the record name is NULL, so the descendant list is parsed
    // first. A NULL descendant list passes. A one-byte blob in the second or third argument of
    // didDelete fails on format before the NULL name is noticed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // Runs the write and returns the database error it throws.
        const auto error = thrownDatabaseError([&] { appWrite(std::string("SELECT ") + c.call); });
        EXPECT_NE(error.message().find(c.error), std::string::npos) << error.message();
    }

    // A captured write fails as a whole.
    const auto error = thrownDatabaseError([&] { appWrite(insertMetadata("a", "zone")); });
    // The insert's capture calls the gone target, so the whole INSERT fails.
    EXPECT_NE(error.message().find("FunctionOwnerGone"), std::string::npos) << error.message();
    // The failed statement leaves no metadata row.
    EXPECT_EQ(appFetch("SELECT count(*) FROM \"tessmoor_icloud_metadata\""), DatabaseValue(0));
    // Nothing is parked either.
    EXPECT_EQ(parkedChanges(), Changes{});
}

// ---- What a failed or rolled-back write leaves behind ----

TEST_F(ChangeQueueTest, ARollbackLeavesNoStateChangeAndNoRow) {
    // Runs the same rollback once with the engines running and once with them stopped.
    for (const bool running : {true, false}) {
        SCOPED_TRACE(running ? "running" : "stopped");
        if (running)
            target->start();
        else
            target->stop();
        mark();
        // Throwing from inside the write rolls back the transaction. The captured save and
        // deletion must vanish from both the states and the parked table.
        EXPECT_THROW(pool->write([&](db::Database& db) {
            db.execute(insertMetadata("a", "zone"));
            db.execute(softDeleteMetadata("a"));
            throw std::runtime_error("the application gave up");
        }),
                     std::runtime_error);
        EXPECT_EQ(addsSinceMark(), std::vector<StateCall>{});
        EXPECT_EQ(parkedChanges(), Changes{});
    }
}

// A statement that fails partway is undone by SQLite while the transaction goes on to commit. The
// queue must drop 'lost', captured by the failing statement, and keep the earlier 'kept'.
TEST_F(ChangeQueueTest, AFailedStatementTakesItsChangesWithItInACommittedTransaction) {
    for (const bool running : {true, false}) {
        SCOPED_TRACE(running ? "running" : "stopped");
        // Clears 'kept' from the previous pass, so the first insert succeeds again.
        appWrite("DELETE FROM \"tessmoor_icloud_metadata\"");
        if (running)
            target->start();
        else
            target->stop();
        mark();
        pool->write([&](db::Database& db) {
            db.execute(insertMetadata("kept", "zone"));
            // The second row collides with the first statement's: the statement fails after
            // its first row was captured.
            EXPECT_THROW(
                db.execute("INSERT INTO \"tessmoor_icloud_metadata\" (\"recordPrimaryKey\", "
                           "\"recordType\", \"zoneName\", \"ownerName\") VALUES "
                           "('lost', 't', 'zone', '__defaultOwner__'), "
                           "('kept', 't', 'zone', '__defaultOwner__')"),
                db::DatabaseError);
        });
        // Either delivered at commit (running) or left parked (stopped), and in both cases it is
        // the only change.
        const Changes expected{save("kept:t", "zone")};
        if (running) {
            EXPECT_EQ(addsSinceMark(), (std::vector<StateCall>{{"private", "add", expected}}));
            EXPECT_EQ(parkedChanges(), Changes{});
        } else {
            EXPECT_EQ(addsSinceMark(), std::vector<StateCall>{});
            EXPECT_EQ(parkedChanges(), expected);
        }
    }
}

// ---- Stopped engines ----

TEST_F(ChangeQueueTest, WhileStoppedChangesWaitInTheTableUntilAHandOverWithAPair) {
    // The engines are never started before this write, so every change from here on parks.
    pool->write([&](db::Database& db) {
        db.execute(insertMetadata("rec", "zoneA"));
        db.execute(insertMetadata("A", "zoneA", kMe, "rec"));
        db.execute(
            "INSERT INTO \"tessmoor_icloud_movedRecordDeletions\" (\"recordName\", \"zoneName\", "
            "\"ownerName\") VALUES "
            "('rec:t', 'zoneA', '__defaultOwner__'), ('A:t', 'zoneA', '__defaultOwner__')");
    });
    appWrite(moveMetadata("rec", "zoneB", "_someoneElse"));
    // Parked in capture order: the inserts' saves, then the move's deletions in zoneA, then its
    // saves under the new owner in zoneB.
    const Changes parked{save("rec:t", "zoneA"),
                         save("A:t", "zoneA"),
                         deletion("rec:t", "zoneA"),
                         deletion("A:t", "zoneA"),
                         save("rec:t", "zoneB", "_someoneElse"),
                         save("A:t", "zoneB", "_someoneElse")};
    EXPECT_EQ(parkedChanges(), parked);
    // Nothing reaches the target while it is stopped.
    EXPECT_EQ(target->calls(), std::vector<StateCall>{});

    // While the target is stopped, the hand-over returns false and leaves the table as it was.
    EXPECT_FALSE(userDatabase->write(
        [&](db::Database& db) { return tessmoor::handOverParkedChanges(db, *target); }));
    EXPECT_EQ(parkedChanges(), parked);

    target->start();
    // Once the target is running, it returns true and empties the table, sorting changes by owner
    // as at commit.
    EXPECT_TRUE(userDatabase->write(
        [&](db::Database& db) { return tessmoor::handOverParkedChanges(db, *target); }));
    EXPECT_EQ(parkedChanges(), Changes{});
    // The save of rec:t in zone A withdrew nothing; its deletion came later.
    EXPECT_EQ(target->privatePending(),
              (Changes{save("rec:t", "zoneA"), save("A:t", "zoneA"), deletion("rec:t", "zoneA"),
                       deletion("A:t", "zoneA")}));
    EXPECT_EQ(target->sharedPending(), (Changes{save("rec:t", "zoneB", "_someoneElse"),
                                                save("A:t", "zoneB", "_someoneElse")}));
}

// "early" parks while the target is stopped. The commit of "late" hands over both, oldest first,
// and leaves nothing parked.
TEST_F(ChangeQueueTest, TheNextCommitWithRunningEnginesHandsOverEverythingParkedBefore) {
    appWrite(insertMetadata("early", "zone"));
    target->start();
    appWrite(insertMetadata("late", "zone"));
    EXPECT_EQ(target->privatePending(), (Changes{save("early:t", "zone"), save("late:t", "zone")}));
    EXPECT_EQ(parkedChanges(), Changes{});
}

// The parked table then holds a real change followed by an undecodable row. A direct hand-over
// throws. A commit with the engines running reports one issue instead of failing, and leaves all
// three rows (a, the bad row, b) in place. Even "a", ahead of the bad row, is not delivered.
TEST_F(ChangeQueueTest, AParkedRowThatDoesNotDecodeStopsTheHandOverAndIsReported) {
    appWrite(insertMetadata("a", "zone"));
    // Writes the bad row straight into the parked table, bypassing capture.
    metadatabase->write([](db::Database& db) {
        db.execute("INSERT INTO \"tessmoor_icloud_pendingRecordZoneChanges\" VALUES (X'00')");
    });
    target->start();
    EXPECT_ANY_THROW(userDatabase->write(
        [&](db::Database& db) { return tessmoor::handOverParkedChanges(db, *target); }));

    foundation::IssueCollector issues;
    // The issue sink is installed only while the second closure runs.
    foundation::withDependencies(
        [&](auto& values) { values.template set<foundation::IssueSinkKey>(issues.sink()); },
        [&] { appWrite(insertMetadata("b", "zone")); });
    EXPECT_EQ(issues.messages(), std::vector<std::string>{"Tessmoor CloudKit Failure"});

    EXPECT_EQ(target->calls(), std::vector<StateCall>{});
    EXPECT_EQ(metadatabase->read([](db::Database& db) {
        return db.fetchOne("SELECT count(*) FROM \"tessmoor_icloud_pendingRecordZoneChanges\"")
            .value();
    }),
              DatabaseValue(3));
}

// ---- A save after a deletion of the same record ----

TEST_F(ChangeQueueTest, ASaveWithdrawsAPendingDeletionOfTheSameRecordNeverTheReverse) {
    // Withdrawal is checked on the same record `x:t`. A deletion is withdrawn by a later save in
    // the same zone, whether in one transaction or two. A save followed by a deletion keeps both,
    // and a save in another zone withdraws nothing.
    const std::string didDelete =
        "SELECT \"tessmoor_icloud_didDelete\"('x:t', NULL, NULL, NULL, NULL)";
    const std::string didUpdate =
        "SELECT \"tessmoor_icloud_didUpdate\"('x:t', 'defaultZone', '__defaultOwner__', "
        "'defaultZone', '__defaultOwner__', NULL)";
    const std::string elsewhere =
        "SELECT \"tessmoor_icloud_didUpdate\"('x:t', 'otherZone', '__defaultOwner__', "
        "'otherZone', '__defaultOwner__', NULL)";
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> transactions;
        Changes expected;
    } cases[] = {
        {"in one hand-over", {{didDelete, didUpdate}}, {save("x:t", "defaultZone")}},
        {"across hand-overs", {{didDelete}, {didUpdate}}, {save("x:t", "defaultZone")}},
        {"deletion after the save",
         {{didUpdate, didDelete}},
         {save("x:t", "defaultZone"), deletion("x:t", "defaultZone")}},
        {"save in another zone",
         {{didDelete}, {elsewhere}},
         {deletion("x:t", "defaultZone"), save("x:t", "otherZone")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        target->start();
        // Each inner list is one transaction, so "across hand-overs" commits twice.
        for (const auto& statements : c.transactions) {
            pool->write([&](db::Database& db) {
                for (const auto& statement : statements) db.execute(statement);
            });
        }
        EXPECT_EQ(target->privatePending(), c.expected);
    }
}

// ---- The hand-over inside a UserDatabase write ----

TEST_F(ChangeQueueTest, AWriteHandsOverInItsOwnTransactionUnlessBegunWithRawSQL) {
    // Counts the pool's commits, showing whether the hand-over shared the write's transaction.
    auto counter = std::make_shared<CommitCounter>();
    pool->addTransactionObserver(counter);
    target->start();
    struct Case {
        const char* name;
        std::function<void()> write;
        // A raw BEGIN is invisible to the pool's wrapper. Its changes can only be handed over in a
        // second transaction after the raw COMMIT, which makes two commits. The other three routes
        // take the changes before their own commit.
        int commits;
    } cases[] = {
        {"application write: taken before its commit",
         [&] { appWrite(insertMetadata("app", "zone")); }, 1},
        {"transaction begun with raw SQL: a second transaction after the commit",
         [&] {
             pool->writeWithoutTransaction([&](db::Database& db) {
                 db.execute("BEGIN IMMEDIATE");
                 db.execute(insertMetadata("raw", "zone"));
                 db.execute("COMMIT");
             });
         },
         2},
        {"UserDatabase write: taken before its commit",
         [&] {
             userDatabase->write([&](db::Database& db) {
                 tessmoor::SynchronizingChangesBinding captured(false);
                 db.execute(insertMetadata("engine", "zone"));
             });
         },
         1},
        {"asynchronous UserDatabase write",
         [&] {
             userDatabase
                 ->writeAsync([&](db::Database& db) {
                     tessmoor::SynchronizingChangesBinding captured(false);
                     db.execute(insertMetadata("async", "zone"));
                 })
                 .get();
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset so that each case counts only its own commits.
        counter->commits = 0;
        c.write();
        EXPECT_EQ(counter->commits, c.commits);
        // Every route leaves nothing parked.
        EXPECT_EQ(parkedChanges(), Changes{});
    }
    // Four saves, one per case and in case order.
    EXPECT_EQ(target->privatePending(),
              (Changes{save("app:t", "zone"), save("raw:t", "zone"), save("engine:t", "zone"),
                       save("async:t", "zone")}));
}

TEST_F(ChangeQueueTest, EnginesStoppedBetweenTakeAndCommitGetTheChangesParkedAgain) {
    // An observer heard before the queue's own: re-registering makes a queue that observes
    // after it.
    auto stopper = std::make_shared<CommitCounter>([&] { target->stop(); });
    // Added before the re-registration below, so this observer hears the commit first and stops
    // the engines between the take and the commit.
    pool->addTransactionObserver(stopper);
    // Registers again so that the queue now observing is the one that hears the commit after
    // `stopper`.
    userDatabase->write([&](db::Database& db) { tessmoor::registerCloudKitFunctions(db, target); });
    target->start();

    userDatabase->write([&](db::Database& db) {
        tessmoor::SynchronizingChangesBinding captured(false);
        db.execute(insertMetadata("a", "zone"));
        db.execute(insertMetadata("b", "zone"));
    });
    // Both saves had been taken for the running engines. Because the engines stop before the
    // hand-over completes, both go back to the parked table instead.
    EXPECT_EQ(target->calls(), std::vector<StateCall>{});
    EXPECT_EQ(parkedChanges(), (Changes{save("a:t", "zone"), save("b:t", "zone")}));
}

TEST_F(ChangeQueueTest, AFailedCommitTakesBackTheRowsItTook) {
    // A deferred foreign key delays the orphan's failure to COMMIT, after the queue has already
    // taken the captured rows.
    appWrite(
        "CREATE TABLE parents (id TEXT PRIMARY KEY);"
        "CREATE TABLE children (id TEXT PRIMARY KEY, "
        "parentID TEXT REFERENCES parents(id) DEFERRABLE INITIALLY DEFERRED)");
    target->start();
    // The same body is used for both routes, so the binding is also present in the pool write.
    const auto failingBody = [&](db::Database& db) {
        tessmoor::SynchronizingChangesBinding captured(false);
        db.execute(insertMetadata("a", "zone"));
        db.execute("INSERT INTO children VALUES ('orphan', 'missing')");
    };
    const std::pair<const char*, std::function<void()>> writes[] = {
        {"UserDatabase write", [&] { userDatabase->write(failingBody); }},
        {"application write", [&] { pool->write(failingBody); }},
    };
    for (const auto& [name, write] : writes) {
        SCOPED_TRACE(name);
        // Each route fails at commit, delivers nothing, parks nothing and leaves no metadata row.
        EXPECT_THROW(write(), db::DatabaseError);
        EXPECT_EQ(target->calls(), std::vector<StateCall>{});
        EXPECT_EQ(parkedChanges(), Changes{});
        EXPECT_EQ(appFetch("SELECT count(*) FROM \"tessmoor_icloud_metadata\""), DatabaseValue(0));
    }

    // The queue is ready for the next transaction.
    userDatabase->write([&](db::Database& db) {
        tessmoor::SynchronizingChangesBinding captured(false);
        db.execute(insertMetadata("b", "zone"));
    });
    // The next successful write delivers only "b", so nothing from the failed commits stays in the
    // queue.
    EXPECT_EQ(target->privatePending(), (Changes{save("b:t", "zone")}));
}

TEST_F(ChangeQueueTest, TheConnectionClosesAfterParkingWrites) {
    // A statement the queue held past its transaction would keep the writer connection open
    // after the pool has gone; the last connection to close removes the write-ahead log.
    const auto runningStatements = [](db::Database& db) {
        int count = 0;
        for (auto* statement = sqlite3_next_stmt(db.handle(), nullptr); statement;
             statement = sqlite3_next_stmt(db.handle(), statement)) {
            if (sqlite3_stmt_busy(statement)) ++count;
        }
        return count;
    };
    for (const bool running : {true, false}) {
        SCOPED_TRACE(running ? "running" : "stopped");
        if (running)
            target->start();
        else
            target->stop();
        const auto key = running ? "running" : "stopped";
        pool->write([&](db::Database& db) { db.execute(insertMetadata(key, "zone")); });
        // No statement is left running after a committed write.
        EXPECT_EQ(pool->write(runningStatements), 0);
        EXPECT_THROW(pool->write([&](db::Database& db) {
            db.execute(softDeleteMetadata(key));
            throw std::runtime_error("rolled back");
        }),
                     std::runtime_error);
        // Nor after a rolled-back one, in either engine state.
        EXPECT_EQ(pool->write(runningStatements), 0);
    }
    // SQLite's write-ahead log sits next to the database file while any connection is open.
    const auto log = userPath.string() + "-wal";
    ASSERT_TRUE(std::filesystem::exists(log));
    // Drops both holders. The log disappears only if the last connection really closed.
    userDatabase.reset();
    pool.reset();
    EXPECT_FALSE(std::filesystem::exists(log));
}

}  // namespace

/*
 * Checks how the synchronizing-changes flag and the active zone binding reach the three context
 * SQL functions and the C++ query isSynchronizingChanges. Writes through userDatabase run with the
 * flag set and writes through pool do not. Scoped bindings made inside a write override the flag
 * or zone only while they live. After a write returns or throws, the flag must read false again
 * and no zone may stay bound, and a failing body must roll back. Reading the flag while a trigger
 * is being built is counted through an issue sink installed as a dependency.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/db/DatabaseError.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/IssueReporter.h"
#include "tessmoor/metadata/SynchronizingContext.h"
#include "tessmoor/metadata/TemporaryTriggerBuildScope.h"
#include "tests/platform/db/ThrownDatabaseError.h"
#include "tests/tessmoor/metadata/CaptureFixture.h"

namespace {

using db::DatabaseValue;
using metadatatest::CaptureFixture;
using tessmoor::ActiveZoneBinding;
using tessmoor::isSynchronizingChanges;
using tessmoor::SynchronizingChangesBinding;

// What the three context functions give inside one statement.
using ContextRow = std::vector<DatabaseValue>;

// Reads all three functions in one SELECT, so the values come from a single statement run, in the
// order flag, zone name, owner name.
ContextRow readContext(db::Database& db) {
    auto statement = db.makeStatement(
        "SELECT \"tessmoor_icloud_syncEngineIsSynchronizingChanges\"(), "
        "\"tessmoor_icloud_currentZoneName\"(), \"tessmoor_icloud_currentOwnerName\"()");
    EXPECT_TRUE(statement.step());
    return {statement.columnValue(0), statement.columnValue(1), statement.columnValue(2)};
}

class SynchronizingContextTest : public CaptureFixture {};

TEST_F(SynchronizingContextTest, TheFunctionsSeeTheBindingsInForceWhereTheStatementRuns) {
    // With no zone bound, the zone and owner functions return SQL NULL, written here as
    // DatabaseValue(). Only the flag column differs between the two rows (0 versus 1).
    const ContextRow notSynchronizing{DatabaseValue(0), DatabaseValue(), DatabaseValue()};
    const ContextRow synchronizing{DatabaseValue(1), DatabaseValue(), DatabaseValue()};
    const ck::RecordZoneID merged("merged zone", "someone else");

    struct Case {
        const char* name;
        std::function<ContextRow()> run;
        ContextRow expected;
    } cases[] = {
        {"application write", [&] { return pool->write(readContext); }, notSynchronizing},
        {"UserDatabase write", [&] { return userDatabase->write(readContext); }, synchronizing},
        {"UserDatabase asynchronous write",
         [&] { return userDatabase->writeAsync(readContext).get(); }, synchronizing},
        {"nested false binding",
         [&] {
             return userDatabase->write([](db::Database& db) {
                 SynchronizingChangesBinding binding(false);
                 return readContext(db);
             });
         },
         notSynchronizing},
        {"after the nested false binding ended",
         [&] {
             // The first read runs under the inner false binding and its result is discarded. The
             // second read must see the write's true flag again, so ending a binding restores the
             // earlier value rather than clearing it.
             return userDatabase->write([](db::Database& db) {
                 {
                     SynchronizingChangesBinding binding(false);
                     readContext(db);
                 }
                 return readContext(db);
             });
         },
         synchronizing},
        {"merge zone bound",
         [&] {
             return userDatabase->write([&](db::Database& db) {
                 ActiveZoneBinding zone(merged);
                 return readContext(db);
             });
         },
         ContextRow{DatabaseValue(1), DatabaseValue("merged zone"), DatabaseValue("someone else")}},
        {"inner zone binding hides the outer one, none included",
         [&] {
             return userDatabase->write([&](db::Database& db) {
                 ActiveZoneBinding outer(merged);
                 // Binding nullopt inside the outer binding makes both functions return NULL
                 // instead of falling back to the merged zone. A nested binding replaces the outer
                 // value; it does not merge with it.
                 ActiveZoneBinding inner(std::nullopt);
                 return readContext(db);
             });
         },
         synchronizing},
        {"merge zone binding ended",
         [&] {
             return userDatabase->write([&](db::Database& db) {
                 { ActiveZoneBinding zone(merged); }
                 return readContext(db);
             });
         },
         synchronizing},
    };
    // The flag and zone are checked after every case, so a write or binding that leaves state
    // behind fails in its own case instead of a later one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(), c.expected);
        EXPECT_FALSE(isSynchronizingChanges());
        EXPECT_EQ(tessmoor::activeZoneID(), std::nullopt);
    }
}

TEST_F(SynchronizingContextTest, ReadsSeeTheCallersFlagAlsoAsynchronously) {
    // Reads do not set the flag themselves: the body sees whatever the caller has in force, and
    // readAsync must carry that value to where its body runs.
    const auto flag = [](db::Database&) { return isSynchronizingChanges(); };
    EXPECT_FALSE(userDatabase->read(flag));
    EXPECT_FALSE(userDatabase->readAsync(flag).get());
    tessmoor::withSynchronizingChanges([&] {
        EXPECT_TRUE(userDatabase->read(flag));
        EXPECT_TRUE(userDatabase->readAsync(flag).get());
    });
}

// The body inserts a metadata row and then throws. The exception must reach the caller, the
// write's flag must be undone, and the insert must be rolled back, so the count is 0.
TEST_F(SynchronizingContextTest, AThrowingBodyRestoresTheFlagAndRollsBack) {
    EXPECT_THROW(userDatabase->write([](db::Database& db) {
        db.execute(insertMetadata("written", "zone"));
        throw std::runtime_error("body failed");
    }),
                 std::runtime_error);
    EXPECT_FALSE(isSynchronizingChanges());
    EXPECT_EQ(appFetch("SELECT count(*) FROM \"tessmoor_icloud_metadata\""), DatabaseValue(0));

    // With an outer true binding in force, a withSynchronizingChanges body whose inner false
    // binding throws must leave true in force afterwards.
    SynchronizingChangesBinding outer(true);
    EXPECT_THROW(tessmoor::withSynchronizingChanges([] {
                     SynchronizingChangesBinding inner(false);
                     throw std::runtime_error("inner failed");
                 }),
                 std::runtime_error);
    EXPECT_TRUE(isSynchronizingChanges());
}

// A call with one argument must fail while the statement is prepared: only makeStatement runs
// here, and no step.
TEST_F(SynchronizingContextTest, ArgumentsAreRefusedWhenTheStatementIsPrepared) {
    for (const char* call :
         {"\"tessmoor_icloud_currentZoneName\"(1)", "\"tessmoor_icloud_currentOwnerName\"('zone')",
          "\"tessmoor_icloud_syncEngineIsSynchronizingChanges\"(NULL)"}) {
        SCOPED_TRACE(call);
        const auto error = thrownDatabaseError([&] {
            pool->write([&](db::Database& db) { db.makeStatement(std::string("SELECT ") + call); });
        });
        EXPECT_NE(error.message().find("wrong number of arguments"), std::string::npos)
            << error.message();
    }
}

// Each read under a build scope is reported once; nested scopes do not add more. Two reads give
// two messages, and the value (true here) is still returned.
TEST_F(SynchronizingContextTest, ReadingTheFlagWhileATriggerIsBuiltIsReportedEachTime) {
    const std::string misuse =
        "Invoked 'SyncEngine.isSynchronizing' at trigger creation, which is unexpected. Use "
        "'SyncEngine.$isSynchronizing' to invoke at trigger execution, instead.";
    foundation::IssueCollector issues;
    foundation::withDependencies(
        [&](auto& values) { values.template set<foundation::IssueSinkKey>(issues.sink()); },
        [&] {
            EXPECT_EQ(userDatabase->write(readContext)[0], DatabaseValue(1));
            EXPECT_FALSE(isSynchronizingChanges());
            EXPECT_EQ(issues.count(), 0u);

            SynchronizingChangesBinding binding(true);
            {
                tessmoor::TemporaryTriggerBuildScope building;
                tessmoor::TemporaryTriggerBuildScope nested;
                EXPECT_TRUE(isSynchronizingChanges());
                EXPECT_TRUE(isSynchronizingChanges());
            }
            EXPECT_TRUE(isSynchronizingChanges());
        });
    EXPECT_EQ(issues.messages(), (std::vector<std::string>{misuse, misuse}));
}

}  // namespace

/*
 * Runs two devices end to end. Two sync engines share one in-memory container and one set of
 * default engines, each with its own user database, so rows the sender writes and sends reach the
 * receiver's tables through a fetch. Order matters: the receiver installs its hooks, both engines
 * start and wait, then each round is a write on the sender, sendChanges on the sender, and
 * fetchChanges on the receiver. Issues are collected through a dependency override around the
 * whole run and must stay empty.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Dependencies.h"
#include "platform/foundation/IssueReporter.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/testing/MockSyncEngine.h"
#include "tests/tessmoor/exchange/CloudDevices.h"
#include "tests/tessmoor/exchange/FetchedFixture.h"

namespace {

using tessmoor::SyncEngine;

// The three synchronizable tables, each under its own type key; both engines get the same list.
std::vector<tessmoor::SynchronizableTable> tables() {
    return {tessmoor::SynchronizableTable(typeid(fetchedtest::RecordType<1>),
                                          fetchedtest::macSessionsTable()),
            tessmoor::SynchronizableTable(typeid(fetchedtest::RecordType<2>),
                                          fetchedtest::parentsTable()),
            tessmoor::SynchronizableTable(typeid(fetchedtest::RecordType<3>),
                                          fetchedtest::childrenTable())};
}

using clouddevices::privateEngine;
using clouddevices::texts;

// Opens a user database under the given name with the fixture schema.
std::shared_ptr<db::DatabasePool> userDatabase(const std::string& name) {
    return clouddevices::userDatabase(name, fetchedtest::kSchema);
}

// Two devices on one in-memory cloud: what one sends, the other's fetch hands to the event
// dispatcher, which merges it.
TEST(FetchedThroughTheCloud, RowsAndDeletionsOfOneDeviceReachTheOther) {
    foundation::IssueCollector issues;
    foundation::withDependencies(
        [&](foundation::DependencyValues& values) {
            values.set<foundation::IssueSinkKey>(issues.sink());
        },
        [&] {
            const auto sender = userDatabase("sender.sqlite");
            const auto receiver = userDatabase("receiver.sqlite");
            const auto senderEngine =
                SyncEngine::make(SyncEngine::Options{.database = sender, .tables = tables()});
            // Setup reuses the sender's container and default engines, so the receiver fetches
            // from the same cloud the sender saves to.
            const auto receiverEngine = SyncEngine::make(
                SyncEngine::Setup{.container = senderEngine->container(),
                                  .defaultSyncEngines = senderEngine->defaultSyncEngines(),
                                  .database = receiver,
                                  .tables = tables()});
            // Hooks are installed on the receiver before either engine starts.
            receiverEngine->installSyncHooks();
            senderEngine->startAndWait();
            receiverEngine->startAndWait();

            // One parent and two children, written on the sender only.
            sender->write([](db::Database& db) {
                db.execute(R"(INSERT INTO "parents" ("id", "title", "count") VALUES ('p1', 'A', 1);
                              INSERT INTO "children" ("id", "parentID", "title")
                                  VALUES ('c1', 'p1', 'first'), ('c2', 'p1', 'second'))");
            });
            // Push the sender's queued changes, then pull them on the receiver.
            privateEngine(*senderEngine)->sendChanges({});
            privateEngine(*receiverEngine)->fetchChanges({});
            EXPECT_EQ(texts(*receiver, R"(SELECT "id" || '|' || "title" FROM "parents"
                                          UNION ALL SELECT "id" || '|' || "parentID" || '|' ||
                                          "title" FROM "children" ORDER BY 1)"),
                      (std::vector<std::string>{"c1|p1|first", "c2|p1|second", "p1|A"}));

            sender->write([](db::Database& db) {
                // Deletes one child on the sender, so the next round carries a deletion.
                db.execute(R"(DELETE FROM "children" WHERE "id" = 'c1')");
            });
            privateEngine(*senderEngine)->sendChanges({});
            privateEngine(*receiverEngine)->fetchChanges({});
            // c1 is gone on the receiver; p1 and c2 remain.
            EXPECT_EQ(texts(*receiver, R"(SELECT "id" || '|' || "title" FROM "parents"
                                          UNION ALL SELECT "id" FROM "children" ORDER BY 1)"),
                      (std::vector<std::string>{"c2", "p1|A"}));
            // The receiver queued nothing of what it merged to send back.
            EXPECT_TRUE(
                privateEngine(*receiverEngine)->state()->pendingRecordZoneChanges().empty());
        });
    // Checked after withDependencies returns, so an issue raised at any point in the run counts.
    EXPECT_EQ(issues.messages(), std::vector<std::string>{});
}

}  // namespace

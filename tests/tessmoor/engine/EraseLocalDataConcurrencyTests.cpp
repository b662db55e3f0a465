#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/cloudkit/Asset.h"
#include "platform/cloudkit/RecordSavePolicy.h"
#include "platform/db/Database.h"
#include "platform/db/DatabaseValue.h"
#include "platform/db/TransactionObserver.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/IssueReporter.h"
#include "platform/foundation/TaskHandle.h"
#include "tessmoor/engine/CatchUp.h"
#include "tessmoor/engine/RecordCoding.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tests/tessmoor/engine/CatchUpFixture.h"

using enginetest::CatchUpEngine;
using enginetest::kTemporaryTriggers;

namespace {

// Runs `action` once, on the metadatabase's writer, right after the commit that leaves the
// metadata table without the in-flight column: the metadatabase half migrated.
class HalfMigrationHook final : public db::TransactionObserver {
public:
    explicit HalfMigrationHook(std::function<void()> action) : action_(std::move(action)) {}

    void databaseDidCommit(db::Database& db) override {
        if (fired_ || !isHalfMigrated(db)) return;
        fired_ = true;
        action_();
    }
    void databaseDidRollback(db::Database&) override {}

    bool fired() const { return fired_; }

private:
    static bool isHalfMigrated(db::Database& db) {
        return db.fetchOne(R"(
                   SELECT EXISTS (SELECT 1 FROM "sqlite_schema"
                                  WHERE "name" = 'tessmoor_icloud_metadata')
                      AND NOT EXISTS (SELECT 1 FROM pragma_table_info('tessmoor_icloud_metadata')
                                      WHERE "name" = '_inFlightRecord'))") == db::DatabaseValue(1);
    }

    std::function<void()> action_;
    std::atomic<bool> fired_ = false;
};

TEST(EraseLocalDataConcurrency, TwoErasesFromTwoThreadsRunOneAfterTheOther) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        CatchUpEngine fixture(R"(INSERT INTO "devices" ("id") VALUES ('d1');)",
                              "round" + std::to_string(round) + ".sqlite");
        fixture.engine->startAndWait();
        foundation::IssueCollector issues;
        foundation::DependencyValues values = foundation::currentDependencies();
        values.set<foundation::IssueSinkKey>(issues.sink());

        std::latch together(2);
        std::vector<std::exception_ptr> errors(2);
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i) {
            threads.emplace_back([&, i] {
                foundation::DependencyScope scope(values);
                together.arrive_and_wait();
                try {
                    fixture.engine->eraseLocalData();
                } catch (...) {
                    errors[i] = std::current_exception();
                }
            });
        }
        for (auto& thread : threads) thread.join();

        for (const auto& error : errors) {
            EXPECT_FALSE(error) << foundation::describe(error);
        }
        EXPECT_TRUE(issues.messages().empty());
        EXPECT_EQ(fixture.storedRecordTypes(),
                  tessmoor::recordTypesByName(fixture.currentRecordTypes()));
        EXPECT_EQ(fixture.count(kTemporaryTriggers), 4 + 5 * 4);
        EXPECT_EQ(fixture.count(R"(SELECT count(*) FROM "devices")"), 0);
        EXPECT_TRUE(fixture.engine->isRunning());
    }
}

// A start task in the middle of a back-fill when an erase comes: it must be over before
// anything is erased, or its write lands in the emptied table.
TEST(EraseLocalDataConcurrency, AStartTaskUnderWayEndsBeforeTheErase) {
    CatchUpEngine fixture;
    const auto file = fixture.dataManager->temporaryDirectory() / "picture.png";
    const std::string bytes = "picture";
    fixture.dataManager->save(sql::Bytes(bytes.begin(), bytes.end()), file);
    auto record = enginetest::rowRecord("snapshots", "pic");
    tessmoor::setRecordFieldValue(*record, "pic", "id", 100);
    record->setValue("image", ck::Asset(file));
    tessmoor::setFieldModificationTime(*record, 100, "image");
    const auto cloud = fixture.container->privateCloudDatabase();
    cloud->modifyRecordZones({ck::RecordZone(record->recordID().zoneID())}, {});
    cloud->modifyRecords({record}, {}, ck::RecordSavePolicy::ifServerRecordUnchanged, false);
    fixture.storeServerRecord(record);
    // Stored before "image" existed: the start back-fills it from the server's copy.
    auto types = fixture.currentRecordTypes();
    for (auto& type : types) {
        if (type.tableName != "snapshots") continue;
        type.schema = "CREATE TABLE \"snapshots\" (an older shape)";
        std::erase_if(type.tableInfo, [](const auto& info) { return info.name == "image"; });
    }
    auto userDatabase = fixture.engine->userDatabase();
    tessmoor::storeRecordTypes(userDatabase, types);

    // The start task waits inside the back-fill, after reading the record and before writing
    // it, until it is cancelled.
    std::mutex mutex;
    std::shared_ptr<foundation::TaskHandle<>> startTask;
    std::promise<void> entered;
    std::atomic<bool> hasEntered = false;
    fixture.dataManager->beforeLoad = [&] {
        if (hasEntered.exchange(true)) return;
        entered.set_value();
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (startTask && startTask->isCancelled()) return;
            }
            std::this_thread::yield();
        }
    };
    {
        const auto task = fixture.engine->start();
        std::lock_guard lock(mutex);
        startTask = task;
    }
    entered.get_future().wait();

    fixture.engine->eraseLocalData();

    EXPECT_EQ(fixture.count(R"(SELECT count(*) FROM "snapshots")"), 0);
    EXPECT_EQ(fixture.count(R"(SELECT count(*) FROM "tessmoor_icloud_metadata")"), 0);
    EXPECT_TRUE(fixture.engine->isRunning());
}

// A fetch pass under way when the erase stops the engine keeps its engine and goes on writing
// what it fetched, here from the moment the metadatabase made again has its metadata table
// without the in-flight column: nothing fails, and the fetched row stays with its metadata.
TEST(EraseLocalDataConcurrency, AFetchDuringTheMigrationAfterTheEraseWritesWhole) {
    CatchUpEngine fixture;
    fixture.engine->startAndWait();
    auto record = enginetest::rowRecord("devices", "d9");
    tessmoor::setRecordFieldValue(*record, "d9", "id", 100);
    tessmoor::setRecordFieldValue(*record, "Mac", "name", 100);
    const auto cloud = fixture.container->privateCloudDatabase();
    cloud->modifyRecordZones({ck::RecordZone(record->recordID().zoneID())}, {});
    cloud->modifyRecords({record}, {}, ck::RecordSavePolicy::ifServerRecordUnchanged, false);
    const auto fetching = fixture.engine->syncEngines().privateEngine;

    foundation::IssueCollector issues;
    foundation::DependencyValues values = foundation::currentDependencies();
    values.set<foundation::IssueSinkKey>(issues.sink());
    std::thread fetch;
    const auto userDatabase = fixture.engine->userDatabase().database();
    const auto hook = std::make_shared<HalfMigrationHook>([&] {
        fetch = std::thread([&] {
            foundation::DependencyScope scope(values);
            fetching->fetchChanges({});
        });
        // While this thread holds the user database's writer, the fetch's writes wait for it
        // and come later; else they run now, before the migration goes on.
        if (!userDatabase->isInsideAccess()) fetch.join();
    });
    fixture.engine->metadatabase()->addTransactionObserver(hook);
    {
        foundation::DependencyScope scope(values);
        fixture.engine->eraseLocalData();
    }
    if (fetch.joinable()) fetch.join();
    ASSERT_TRUE(hook->fired());

    for (const auto& issue : issues.issues()) ADD_FAILURE() << issue.description();
    EXPECT_EQ(fixture.texts(R"(SELECT "name" FROM "devices")"), std::vector<std::string>{"Mac"});
    EXPECT_EQ(fixture.texts(R"(SELECT "recordName" FROM "tessmoor_icloud_metadata"
                               WHERE "hasLastKnownServerRecord")"),
              std::vector<std::string>{"d9:devices"});
    EXPECT_TRUE(fixture.engine->isRunning());
}

}  // namespace

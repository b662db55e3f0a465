#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "tessmoor/metadata/SynchronizingContext.h"
#include "tests/tessmoor/metadata/CaptureFixture.h"

namespace {

using metadatatest::CaptureFixture;

class ChangeQueueConcurrencyTest : public CaptureFixture {};

// Writes on one thread, by the application and by the engine's own captured statements, while
// another thread starts and stops the engines: every change ends exactly once, in some
// state or in the table.
TEST_F(ChangeQueueConcurrencyTest, EachChangeEndsOnceInAStateOrTheTable) {
    constexpr int kWrites = 200;
    std::atomic<bool> writing{true};
    std::thread toggler([&] {
        while (writing.load()) {
            target->start();
            target->stop();
        }
    });
    for (int i = 0; i < kWrites; ++i) {
        const auto statement = insertMetadata("row" + std::to_string(i), "zone");
        if (i % 2 == 0) {
            appWrite(statement);
        } else {
            userDatabase->write([&](db::Database& db) {
                tessmoor::SynchronizingChangesBinding captured(false);
                db.execute(statement);
            });
        }
    }
    writing = false;
    toggler.join();

    std::map<std::string, int> seen;
    for (const auto& change : target->everyPendingChange()) ++seen[change.recordID().recordName()];
    for (const auto& change : parkedChanges()) ++seen[change.recordID().recordName()];
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kWrites));
    for (const auto& [name, count] : seen) EXPECT_EQ(count, 1) << name;
}

}  // namespace

/*
 * Checks that the mock cloud database and its container registry stay consistent when several
 * threads use them at once. Two writers saving disjoint records must get distinct change tags and
 * advance the database counter once per save. Two threads asking for one new identifier must end
 * up with the same container. A reader fetching changes through its own marks while a writer saves
 * must see each record exactly once. The threads are jthreads held in inner blocks, so every
 * thread has joined before the assertions run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/tessmoor/testing/MockCloudFixture.h"

namespace mockcloud {
namespace {

class MockCloudConcurrencyTest : public MockCloudTest {};

TEST_F(MockCloudConcurrencyTest, SavesFromTwoThreadsGetDistinctTags) {
    constexpr int kSavesPerThread = 100;
    std::vector<std::vector<std::string>> tags(2);
    {
        // jthreads join when this block ends, so the tag vectors are complete by the time they are
        // merged below.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 2; ++t) {
            // Each thread appends only to its own vector in tags, so the vectors need no lock; the
            // record names carry the thread number, so the two threads never save the same ID.
            threads.emplace_back([&, t] {
                for (int i = 0; i < kSavesPerThread; ++i) {
                    const auto recordID =
                        idIn(kZoneA, "t" + std::to_string(t) + "-" + std::to_string(i));
                    const auto result = modify(*privateDatabase, {newRecord(recordID)});
                    const auto& copy =
                        std::get<std::shared_ptr<ck::Record>>(*result.saveResults.find(recordID));
                    tags[static_cast<std::size_t>(t)].push_back(*copy->recordChangeTag());
                }
            });
        }
    }
    std::vector<std::string> all = tags[0];
    all.insert(all.end(), tags[1].begin(), tags[1].end());
    std::sort(all.begin(), all.end());
    // After sorting, any tag handed out twice would sit next to its twin, and adjacent_find would
    // stop there instead of at the end.
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    // 2 threads × 100 saves gives 200: the counter must have advanced exactly once per save, with
    // no increment lost to a race.
    EXPECT_EQ(lastTag(*privateDatabase), 2 * kSavesPerThread);
    EXPECT_EQ(storedIDs(*privateDatabase, kZoneA).size(), 2u * kSavesPerThread);
}

TEST_F(MockCloudConcurrencyTest, TwoThreadsAskingForOneNewIdentifierGetOneContainer) {
    const auto dependencies = foundation::currentDependencies();
    std::vector<std::shared_ptr<MockCloudContainer>> found(2);
    {
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < 2; ++t) {
            threads.emplace_back([&, t] {
                // Installs the test thread's dependency values in this thread, so forIdentifier
                // resolves through the same registry that the main thread checks afterwards.
                foundation::DependencyScope scope(dependencies);
                found[t] = MockCloudContainer::forIdentifier("iCloud.new");
                // Using the container straight after the lookup exercises the returned object from
                // both threads at once, not only the lookup.
                found[t]->privateMockDatabase()->modifyRecordZones({ck::RecordZone(kZoneA)}, {});
            });
        }
    }
    ASSERT_NE(found[0], nullptr);
    EXPECT_EQ(found[0], found[1]);
    EXPECT_EQ(MockCloudContainer::forIdentifier("iCloud.new"), found[0]);
}

TEST_F(MockCloudConcurrencyTest, AReaderSeesEverySaveOfAWriterOnceWhileItRuns) {
    constexpr int kSaves = 100;
    MockCloudDatabase::FetchMarks marks;
    std::vector<std::string> seen;
    std::atomic<bool> writing = true;
    {
        // The writer clears writing only after its last save, and the main thread keeps fetching
        // until then.
        std::jthread writer([&] {
            for (int i = 0; i < kSaves; ++i)
                saved(*privateDatabase, newRecord(idIn(kZoneA, std::to_string(i))));
            writing = false;
        });
        // Every call passes the same marks, so each fetch returns only the changes made since the
        // previous one.
        const auto fetch = [&] {
            for (const auto& record :
                 fetchAs(*privateDatabase, ck::FetchChangesOptions::Scope::all(), marks)
                     .modifications) {
                seen.push_back(record->recordID().recordName());
            }
        };
        while (writing) fetch();
        // Saves made after the last fetch inside the loop are still unreported, so one more fetch
        // after the join collects them.
        writer.join();
        fetch();
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kSaves));
    // Exactly 100 names with no adjacent duplicates means no save was missed and none was reported
    // twice across the fetches.
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

}  // namespace
}  // namespace mockcloud

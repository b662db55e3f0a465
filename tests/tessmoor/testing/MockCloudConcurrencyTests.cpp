#include <gtest/gtest.h>

#include <algorithm>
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
        std::vector<std::jthread> threads;
        for (int t = 0; t < 2; ++t) {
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
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    EXPECT_EQ(lastTag(*privateDatabase), 2 * kSavesPerThread);
    EXPECT_EQ(storedIDs(*privateDatabase, kZoneA).size(), 2u * kSavesPerThread);
}

}  // namespace
}  // namespace mockcloud

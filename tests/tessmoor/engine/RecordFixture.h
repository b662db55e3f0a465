#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/cloudkit/Record.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/IssueReporter.h"
#include "tessmoor/engine/DataManager.h"
#include "tessmoor/engine/InMemoryDataManager.h"
#include "tessmoor/engine/SHA256.h"

namespace enginetest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

inline Bytes digestOf(const Bytes& bytes) {
    const tessmoor::SHA256Digest digest = tessmoor::SHA256::hash(bytes);
    return Bytes(digest.begin(), digest.end());
}

inline std::shared_ptr<ck::Record> makeRecord(const std::string& name = "1:items") {
    return ck::Record::make("items", ck::RecordID(name, ck::RecordZoneID("zone")));
}

// Each test writes asset files into a data manager of its own and collects the issues it
// reports, so a test can count what it caused and nothing leaks between tests.
class RecordFixture : public testing::Test {
protected:
    void SetUp() override { install(files); }

    // Makes `manager` the data manager of the rest of the test.
    void install(std::shared_ptr<tessmoor::DataManager> manager) {
        scope.reset();
        auto values = foundation::currentDependencies();
        values.set<foundation::IssueSinkKey>(issues.sink());
        values.set<tessmoor::DataManagerKey>(std::move(manager));
        scope = std::make_unique<foundation::DependencyScope>(std::move(values));
    }

    void TearDown() override { scope.reset(); }

    foundation::IssueCollector issues;
    std::shared_ptr<tessmoor::InMemoryDataManager> files =
        std::make_shared<tessmoor::InMemoryDataManager>();
    std::unique_ptr<foundation::DependencyScope> scope;
};

}  // namespace enginetest

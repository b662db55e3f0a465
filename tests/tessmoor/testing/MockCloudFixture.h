#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/cloudkit/CKError.h"
#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/RecordSavePolicy.h"
#include "platform/foundation/Dependencies.h"
#include "tessmoor/engine/DataManager.h"
#include "tessmoor/engine/InMemoryDataManager.h"
#include "tessmoor/testing/MockCloudContainer.h"
#include "tessmoor/testing/MockCloudDatabase.h"

namespace mockcloud {

using namespace tessmoor;

inline const ck::RecordZoneID kZoneA("zoneA");
inline const ck::RecordZoneID kZoneB("zoneB");

inline ck::RecordID idIn(const ck::RecordZoneID& zoneID, const std::string& name) {
    return ck::RecordID(name, zoneID);
}

// A new record "items" with no change tag, optionally below `parent`.
inline std::shared_ptr<ck::Record> newRecord(const ck::RecordID& recordID,
                                             const std::optional<ck::RecordID>& parent = {}) {
    auto record = ck::Record::make("items", recordID);
    if (parent) record->setParent(ck::Reference(*parent, ck::ReferenceAction::none));
    return record;
}

// The code of a failed item (-1 for an error that is not a CKError); none for a success.
inline std::optional<int> codeOf(const ResultError* error) {
    if (!error) return std::nullopt;
    return error->asCKError() ? error->asCKError()->code() : -1;
}
template <class Success>
std::optional<int> codeOf(const std::variant<Success, ResultError>& result) {
    return codeOf(std::get_if<ResultError>(&result));
}
inline std::optional<int> codeOf(const DeletionResult& result) {
    return codeOf(result ? &*result : nullptr);
}

// One reader's fetch: what `database` has that the reader's `marks` have not seen, the
// marks raised to what it handed out, as a sync engine's state keeps them.
inline ck::SyncEngineEvent::FetchedRecordZoneChanges fetchAs(
    const MockCloudDatabase& database, const ck::FetchChangesOptions::Scope& scope,
    MockCloudDatabase::FetchMarks& marks) {
    auto fetched = database.fetchChanges(scope, marks);
    for (const auto& [zoneID, mark] : fetched.marks) marks[zoneID] = std::max(marks[zoneID], mark);
    return std::move(fetched.changes);
}

// The code of the CKError that `action` throws; fails the test when it throws none.
template <class Action>
int thrownCode(Action&& action) {
    try {
        action();
    } catch (const ck::CKError& error) {
        return error.code();
    }
    ADD_FAILURE() << "no CKError was thrown";
    return 0;
}

// Each test runs with a registry and an in-memory data manager of its own, and a
// registered container "iCloud.test" whose databases have the zones A and B.
class MockCloudTest : public ::testing::Test {
protected:
    static foundation::DependencyValues isolatedDependencies(
        const std::shared_ptr<InMemoryDataManager>& dataManager) {
        auto values = foundation::currentDependencies();
        values.set<MockCloudContainersKey>(std::make_shared<MockCloudContainerRegistry>());
        values.set<DataManagerKey>(dataManager);
        return values;
    }

    MockCloudTest() {
        for (const auto& database : {privateDatabase, sharedDatabase}) {
            database->modifyRecordZones({ck::RecordZone(kZoneA), ck::RecordZone(kZoneB)}, {});
        }
    }

    // A container of its own, not registered, with empty databases.
    static std::shared_ptr<MockCloudContainer> freshContainer() {
        return MockCloudContainer::make(
            ck::AccountStatus::available, std::nullopt,
            std::make_shared<MockCloudDatabase>(ck::DatabaseScope::privateDatabase),
            std::make_shared<MockCloudDatabase>(ck::DatabaseScope::sharedDatabase));
    }

    static ModifyRecordsResult modify(MockCloudDatabase& database,
                                      const std::vector<std::shared_ptr<ck::Record>>& saving,
                                      const std::vector<ck::RecordID>& deleting = {},
                                      bool atomically = false) {
        return database.modifyRecords(saving, deleting,
                                      ck::RecordSavePolicy::ifServerRecordUnchanged, atomically);
    }

    // Saves `record` and gives the stored copy; fails the test when the save fails.
    static std::shared_ptr<ck::Record> saved(MockCloudDatabase& database,
                                             const std::shared_ptr<ck::Record>& record) {
        const auto result = modify(database, {record});
        const auto* copy =
            std::get_if<std::shared_ptr<ck::Record>>(result.saveResults.find(record->recordID()));
        if (!copy) {
            ADD_FAILURE() << "save of " << record->recordID().debugDescription() << " failed";
            return nullptr;
        }
        return *copy;
    }

    static std::vector<ck::RecordID> storedIDs(const MockCloudDatabase& database,
                                               const ck::RecordZoneID& zoneID) {
        return database.withState([&](const MockCloudDatabase::State& state) {
            const auto* zone = state.storage.find(zoneID);
            return zone ? zone->records.keys() : std::vector<ck::RecordID>{};
        });
    }

    // The stored change tag; none when the record is not stored.
    static std::optional<std::int64_t> storedTag(const MockCloudDatabase& database,
                                                 const ck::RecordID& recordID) {
        return database.withState([&](const MockCloudDatabase::State& state) {
            const auto* stored = state.storedRecord(recordID);
            return stored ? std::optional(stored->changeTag) : std::nullopt;
        });
    }

    static std::vector<ck::RecordID> tombstoneIDs(const MockCloudDatabase& database) {
        return database.withState([](const MockCloudDatabase::State& state) {
            std::vector<ck::RecordID> ids;
            for (const auto& tombstone : state.deletedRecords) ids.push_back(tombstone.recordID);
            return ids;
        });
    }

    static std::int64_t lastTag(const MockCloudDatabase& database) {
        return database.withState(
            [](const MockCloudDatabase::State& state) { return state.lastRecordChangeTag; });
    }

    std::shared_ptr<InMemoryDataManager> dataManager = std::make_shared<InMemoryDataManager>();
    foundation::DependencyScope dependencies{isolatedDependencies(dataManager)};
    std::shared_ptr<MockCloudContainer> container =
        MockCloudContainer::forIdentifier("iCloud.test");
    std::shared_ptr<MockCloudDatabase> privateDatabase = container->privateMockDatabase();
    std::shared_ptr<MockCloudDatabase> sharedDatabase = container->sharedMockDatabase();
};

}  // namespace mockcloud

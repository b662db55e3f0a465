#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/cloudkit/PendingRecordZoneChange.h"
#include "platform/cloudkit/Record.h"
#include "platform/db/DatabasePool.h"
#include "tessmoor/engine/CatchUp.h"
#include "tessmoor/engine/CloudContainer.h"
#include "tessmoor/engine/DataManager.h"
#include "tessmoor/engine/InMemoryDataManager.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/engine/SynchronizableTable.h"
#include "tessmoor/metadata/RecordType.h"
#include "tessmoor/testing/MockCloudContainer.h"

namespace enginetest {

// The synchronized tables of the catch-up tests, in list order:
//   "lockEvents" (id, deviceName NOT NULL, localUser, state INTEGER, occurredAt), the agent's
//   table;
//   "snapshots" (id, image BLOB, caption), a table with an asset column;
//   "devices" and "sessions", a parent and its child (listed child first).
extern const char* const kCatchUpSchema;

tessmoor::SynchronizableTable lockEventsTable();
tessmoor::SynchronizableTable snapshotsTable();
tessmoor::SynchronizableTable devicesTable();
tessmoor::SynchronizableTable sessionsTable();

// The record type of `table` as the user database has it now.
tessmoor::RecordType currentRecordType(db::DatabaseWriter& database, const std::string& table);

// The in-memory cloud container of a test, answering as it does, with a hook the test may set
// that runs at the start of every account status request.
class HookedContainer final : public tessmoor::CloudContainer {
public:
    HookedContainer();

    std::function<void()> beforeAccountStatus;
    const std::shared_ptr<tessmoor::MockCloudContainer>& cloud() const { return cloud_; }

    ck::AccountStatus accountStatus() override;
    std::optional<std::string> containerIdentifier() const override;
    std::shared_ptr<tessmoor::CloudDatabase> privateCloudDatabase() const override;
    std::shared_ptr<tessmoor::CloudDatabase> sharedCloudDatabase() const override;
    std::shared_ptr<ck::Share> accept(const tessmoor::ShareMetadata& metadata) override;
    std::shared_ptr<tessmoor::CloudContainer> createContainer(
        const std::string& identifier) const override;
    tessmoor::ShareMetadata shareMetadata(const std::shared_ptr<ck::Share>& share,
                                          bool shouldFetchRootRecord) override;

private:
    std::shared_ptr<tessmoor::MockCloudContainer> cloud_;
};

// Asset files in memory, with a hook the test may set that runs at the start of every load.
class HookedDataManager final : public tessmoor::DataManager {
public:
    std::function<void()> beforeLoad;

    std::vector<std::uint8_t> load(const std::filesystem::path& url) const override;
    void save(std::span<const std::uint8_t> bytes, const std::filesystem::path& url) const override;
    std::optional<tessmoor::SHA256Digest> sha256(const std::filesystem::path& url) const override;
    std::filesystem::path temporaryDirectory() const override;

private:
    tessmoor::InMemoryDataManager files_;
};

// A user database made with kCatchUpSchema and `rows` (SQL run before any capture exists, so
// its rows are unknown to the engine), and an engine on it with the capture installed, not
// started, on a hooked container and data manager.
struct CatchUpEngine {
    // `moreTables` are synchronized after the four above, in their order.
    explicit CatchUpEngine(const std::string& rows = {},
                           const std::string& fileName = "user.sqlite",
                           std::vector<tessmoor::SynchronizableTable> moreTables = {});

    // The catch-up over the engine, its parked changes going to `target`.
    tessmoor::CatchUp catchUp(tessmoor::ChangeQueueTarget* target) const;

    // Runs SQL in one write as the application would.
    void appWrite(const std::string& sql);
    // The first column of every row of `sql` as text ("NULL" for NULL), read on the writer.
    std::vector<std::string> texts(const std::string& sql);
    std::int64_t count(const std::string& sql);

    // Stores a metadata row for `record` holding it as the all-fields server record (and its
    // system fields unless `withServerRecord` is false), in a write of the engine.
    void storeServerRecord(const std::shared_ptr<ck::Record>& record, bool withServerRecord = true);

    std::vector<ck::PendingRecordZoneChange> parkedChanges();

    // Record types as the metadatabase stores them.
    tessmoor::RecordTypesByName storedRecordTypes();
    // The record types the user database has now, in the engine's table order.
    std::vector<tessmoor::RecordType> currentRecordTypes();

    std::shared_ptr<HookedDataManager> dataManager = std::make_shared<HookedDataManager>();
    std::shared_ptr<HookedContainer> container;
    std::shared_ptr<db::DatabasePool> database;
    std::shared_ptr<tessmoor::SyncEngine> engine;
};

// The record of the row `key` of `table` in the engine's default zone.
std::shared_ptr<ck::Record> rowRecord(
    const std::string& table, const std::string& key,
    const ck::RecordZoneID& zoneID = ck::RecordZoneID(std::string(tessmoor::kDefaultZoneName)));

// Counts the capture's triggers, which live in the connection's temporary schema.
inline const std::string kTemporaryTriggers =
    "SELECT count(*) FROM sqlite_temp_schema WHERE type = 'trigger'";

}  // namespace enginetest

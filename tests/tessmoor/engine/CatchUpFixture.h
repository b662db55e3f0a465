#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cloudkit/PendingRecordZoneChange.h"
#include "platform/cloudkit/Record.h"
#include "platform/db/DatabasePool.h"
#include "tessmoor/engine/CatchUp.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/engine/SynchronizableTable.h"
#include "tessmoor/metadata/RecordType.h"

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

// A user database made with kCatchUpSchema and `rows` (SQL run before any capture exists, so
// its rows are unknown to the engine), and an engine on it that is not started.
struct CatchUpEngine {
    explicit CatchUpEngine(const std::string& rows = {},
                           const std::string& fileName = "user.sqlite");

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

    std::shared_ptr<db::DatabasePool> database;
    std::shared_ptr<tessmoor::SyncEngine> engine;
};

// The record of the row `key` of `table` in the engine's default zone.
std::shared_ptr<ck::Record> rowRecord(
    const std::string& table, const std::string& key,
    const ck::RecordZoneID& zoneID = ck::RecordZoneID(std::string(tessmoor::kDefaultZoneName)));

}  // namespace enginetest

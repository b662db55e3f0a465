#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/cloudkit/RecordZone.h"
#include "platform/cloudkit/SyncEngineOptions.h"
#include "platform/cloudkit/SyncEngineStateSerialization.h"
#include "platform/db/DatabaseWriter.h"
#include "platform/foundation/AnyCancellable.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/LockIsolated.h"
#include "platform/foundation/Logger.h"
#include "platform/foundation/TaskHandle.h"
#include "tessmoor/engine/CloudContainer.h"
#include "tessmoor/engine/DataManager.h"
#include "tessmoor/engine/DeletedRecords.h"
#include "tessmoor/engine/ObservationRegistrar.h"
#include "tessmoor/engine/SchemaError.h"
#include "tessmoor/engine/SchemaValidation.h"
#include "tessmoor/engine/Sharing.h"
#include "tessmoor/engine/SyncEngineDelegate.h"
#include "tessmoor/engine/SyncEngineProtocol.h"
#include "tessmoor/engine/SynchronizableTable.h"
#include "tessmoor/metadata/ChangeQueueTarget.h"
#include "tessmoor/metadata/RecordType.h"
#include "tessmoor/metadata/UserDatabase.h"

namespace tessmoor {

// The zone new records live in unless an engine is told otherwise.
inline constexpr std::string_view kDefaultZoneName = "co.fennowick.Tessmoor.defaultZone";

// The library's log: subsystem "Tessmoor", category "CloudKit"; disabled while tests run.
foundation::Logger defaultSyncLogger();

// What observers of a sync engine can follow (SyncEngine::observe): whether it runs, and
// whether a send or a fetch pass is under way. The two activity flags change with their
// counts: an observer hears every change of the count, also one that leaves the flag as
// it was.
enum class SyncEngineProperty { isRunning, isSendActive, isFetchActive };

// Keeps a set of tables of the user database in step with the cloud.
//
// Made only by `make`, which returns a fully set-up engine or throws: the tables ordered
// parents first and validated, the metadatabase open beside the user database, and, by the
// convenience form, the capture installed on the user database's writer connection. The SQL
// functions of that capture hold the engine weakly, so the database never keeps it alive.
// Everything set at construction stays as it is; only the lock-guarded running state changes.
// Any thread.
class SyncEngine final : public ChangeQueueTarget, public std::enable_shared_from_this<SyncEngine> {
public:
    using SchemaError = tessmoor::SchemaError;
    using DefaultSyncEngines =
        std::function<SyncEngines(db::DatabaseWriter& metadatabase, SyncEngine& engine)>;

    // The messages with which the capture triggers abort a statement.
    static constexpr std::string_view writePermissionError =
        "co.fennowick.Tessmoor.CloudKit.write-permission-error";
    static constexpr std::string_view invalidRecordNameError =
        "co.fennowick.Tessmoor.CloudKit.invalid-record-name-error";

    // Sharing of root rows (Sharing.cpp). Each runs on the caller's thread, blocks on the
    // databases and the cloud, and calls `configure` there too.
    using SharingError = tessmoor::SharingError;
    // Saves a share whose root is `row`'s record, the share on the server if there is one,
    // else a new one, after `configure` has seen it; then keeps the saved root record and
    // share in the row's metadata without queuing anything. Throws SharingError before
    // anything is read for a stopped engine, a table not synchronized, a child table or a
    // private one, and for a row the server has never returned; the cloud's and the
    // databases' errors pass through unchanged.
    template <sql::TableRecord R>
    SharedRecord shareRecord(const R& row, const ShareConfiguration& configure = {}) {
        return shareRecord(SharingRow::of(row), configure);
    }
    SharedRecord shareRecord(const SharingRow& row, const ShareConfiguration& configure);
    // Deletes the share of `row` from the private database; the row's metadata keeps it until
    // the deletion comes back in a fetch. A row without a share is reported; a stopped engine
    // does nothing.
    template <sql::TableRecord R>
    void unshareRecord(const R& row) {
        unshareRecord(SharingRow::of(row));
    }
    void unshareRecord(const SharingRow& row);
    // Accepts the share through the container named in `metadata`, then, while running,
    // fetches the shared zone of its root record alone; a stop of `token` goes to that fetch.
    // Metadata without a root record ID is reported and accepts nothing.
    void acceptShareMetadata(const ShareMetadata& metadata, std::stop_token token = {});

    // Everything the designated construction is given.
    struct Setup {
        std::shared_ptr<CloudContainer> container;
        ck::RecordZone defaultZone{std::string(kDefaultZoneName)};
        DefaultSyncEngines defaultSyncEngines;
        std::shared_ptr<db::DatabaseWriter> database;
        foundation::Logger logger = defaultSyncLogger();
        std::shared_ptr<SyncEngineDelegate> delegate;
        std::vector<SynchronizableTable> tables;
        std::vector<SynchronizableTable> privateTables;
    };

    // What an application gives; the rest follows from the dependency context.
    struct Options {
        std::shared_ptr<db::DatabaseWriter> database;
        std::vector<SynchronizableTable> tables;
        std::vector<SynchronizableTable> privateTables;
        std::optional<std::string> containerIdentifier;
        ck::RecordZone defaultZone{std::string(kDefaultZoneName)};
        // None: start unless tests are running.
        std::optional<bool> startImmediately;
        std::shared_ptr<SyncEngineDelegate> delegate;
        std::optional<foundation::Logger> logger;  // none: defaultSyncLogger()
    };

    // The designated construction, in this order: the tables gathered (each record type
    // once, at its first place; two types with one table name are std::invalid_argument),
    // every table's foreign keys read, the metadatabase opened and migrated at
    // metadatabaseURL(the database's path, the container's identifier), the tables ordered
    // and the schema validated. Installs nothing on the user database. Throws SchemaError,
    // InvalidDatabasePath, InMemoryDatabase and the databases' errors unchanged.
    static std::shared_ptr<SyncEngine> make(Setup setup);

    // The construction an application uses. The container identifier is the given one, else
    // "container" outside live runs; a live run without one throws SchemaError
    // noCloudKitContainer before anything is opened. Live runs use createLiveCloudContainer
    // (which fails on this platform); previews and tests the InMemoryCloudKey's cloud, and
    // without one installed NoInMemoryCloud. Then `make(Setup)`, then one write on the user
    // database with the synchronizing flag set that installs the capture on its writer
    // connection (installSyncHooks), then `start()` when `startImmediately` says so. An error
    // of any step is thrown and no engine remains; when the start fails, the capture it
    // installed is dropped first, so the tables stay writable without an engine.
    static std::shared_ptr<SyncEngine> make(Options options);

    SyncEngine(const SyncEngine&) = delete;
    SyncEngine& operator=(const SyncEngine&) = delete;

    UserDatabase& userDatabase() { return userDatabase_; }
    const foundation::Logger& logger() const { return logger_; }
    const std::shared_ptr<db::DatabaseWriter>& metadatabase() const { return metadatabase_; }
    const std::vector<SynchronizableTable>& tables() const { return tables_; }
    const std::vector<SynchronizableTable>& privateTables() const { return privateTables_; }
    const TablesByName& tablesByName() const { return tablesByName_; }
    const TablesByOrder& tablesByOrder() const { return tablesByOrder_; }
    const ForeignKeysByTableName& foreignKeysByTableName() const { return foreignKeysByTableName_; }
    // The only foreign key of `table`, which names its parent: a row lives in its parent's
    // zone. None when the table has no foreign key or several.
    const ForeignKey* parentForeignKey(const std::string& table) const {
        const auto* foreignKeys = foreignKeysByTableName_.find(table);
        if (!foreignKeys || foreignKeys->size() != 1) return nullptr;
        return &foreignKeys->front();
    }
    const ck::RecordZone& defaultZone() const { return defaultZone_; }
    const std::shared_ptr<SyncEngineDelegate>& delegate() const { return delegate_; }
    const std::shared_ptr<CloudContainer>& container() const { return container_; }
    const std::shared_ptr<DataManager>& dataManager() const { return dataManager_; }
    const DefaultSyncEngines& defaultSyncEngines() const { return defaultSyncEngines_; }
    // The deletions the event handling remembers; emptied at every start.
    DeletedRecords& deletedRecords() { return deletedRecords_; }

    // Repairs: saves that the merge of a refused save's server copy queued only to bring the
    // server values it held before and lost to a record made anew, the row's own writes in
    // the refused save all answered by that refusal. A device that deletes the record after
    // that has the last word: a repair that meets "unknown item" settles rather than make
    // the record anew. A write of the row made here since makes the save its own again
    // (didCaptureLocalWrite). Kept in memory alone and emptied at every start: a save whose
    // mark is gone is sent afresh, as any, and nothing is lost. Any thread.
    //
    // Marks the save of `recordID` a repair, or, with `repairs` false, the row's own.
    void markRepair(const ck::RecordID& recordID, bool repairs);
    // Whether the save of `recordID` was a repair, whose mark it takes.
    bool takeRepair(const ck::RecordID& recordID);

    // Zones the server answered for since the engine started: a zone it saved, a record it
    // saved or deleted there, a change fetched from there. A move into a zone of this user's
    // database that the device has no sign of on the server waits for that zone's save, so
    // that its save and its deletion of the life left go out together: a save refused for a
    // zone the server lacks would leave the record in neither zone. Kept in memory alone and
    // emptied at every start: a move then waits for one more save of its zone, which changes
    // nothing on the server. Any thread.
    // Takes in one event's news: the zones in `answered` are there, those in `gone` (the server
    // deleted them, or refused a change for want of them) no longer are.
    void noteZonesOnServer(std::span<const ck::RecordZoneID> answered,
                           std::span<const ck::RecordZoneID> gone = {});
    // Whether the server answered for `zoneID` since the start, and told of no deletion of it
    // since.
    bool zoneOnServer(const ck::RecordZoneID& zoneID) const;

    // The running pair, or an empty one while stopped.
    SyncEngines syncEngines() const { return syncEngines_.value(); }
    bool isRunning() const { return syncEngines().isRunning(); }

    // Calls `observer` after each change of `property`, on the thread that made it, until
    // the token goes. Counts change on the main executor, `isRunning` on the thread that
    // starts or stops the engine.
    foundation::AnyCancellable observe(SyncEngineProperty property,
                                       std::function<void()> observer) {
        return observations_.observe(property, std::move(observer));
    }

    // Send and fetch passes (and zone fetches) of the two engines under way, as their will
    // and did events counted them; never reset, and below zero after a did without its
    // will. Any thread.
    std::int64_t sendingChangesCount() const;
    std::int64_t fetchingChangesCount() const;
    // Store a count and tell the observers of its flag. Only the event handling calls
    // them, on the main executor.
    void setSendingChangesCount(std::int64_t count);
    void setFetchingChangesCount(std::int64_t count);
    bool isSendActive() const { return sendingChangesCount() > 0; }
    bool isFetchActive() const { return fetchingChangesCount() > 0; }
    // A send is under way, or else a fetch.
    bool isSyncActive() const { return isSendActive() || isFetchActive(); }

    // The passes a caller can force. Each waits first for the latest start task, then, when
    // the engine runs, has both engines of the pair fetch (or send): the shared one on a
    // task of its own, the private one on the caller's thread. A failure of the private
    // engine cancels the shared one's pass, waits for it and is thrown; else a failure of
    // the shared one is thrown. While stopped they do nothing. A stop of `token` is passed
    // on to both engines. Each engine's fetch pass ends with the ask of the server for the
    // records kept as unsynced, as every pass of theirs does (SyncEngines).
    void fetchChanges(const ck::FetchChangesOptions& options = {}, std::stop_token token = {});
    void sendChanges(const ck::SendChangesOptions& options = {}, std::stop_token token = {});
    // sendChanges, then, when it succeeded, fetchChanges.
    void synchronizeChanges(const ck::FetchChangesOptions& fetchOptions = {},
                            const ck::SendChangesOptions& sendOptions = {},
                            std::stop_token token = {});

    // Stores `stateSerialization` as the saved state of `syncEngine`'s database scope: one
    // upsert into "tessmoor_icloud_stateSerialization" on `db`, a connection of the user
    // database (the metadatabase attached) inside the caller's write. Throws the database's
    // error; the stored row of that scope then stays as it was.
    static void storeEngineStateWrite(db::Database& db, SyncEngineProtocol& syncEngine,
                                      const ck::SyncEngineStateSerialization& stateSerialization);

    // What the start task works from, read by `start()` before it runs: the record types
    // the metadatabase stores, by table name, and those the user database has now, in
    // schema order.
    struct RecordTypeSnapshot {
        std::unordered_map<std::string, RecordType> stored;
        std::vector<RecordType> currentList;
    };

    // Starts the engine and gives the handle of its start task. While running, a task that
    // does nothing and nothing else. Otherwise reads the stored and the current record types,
    // makes a fresh pair with `defaultSyncEngines`, forgets the deletions it remembered,
    // launches the start task on a thread of its own and cancels the previous one. Throws
    // the errors of both reads and of making the pair; the engine then stays stopped and the
    // previous task stays as it was. Never waits for the task.
    //
    // The start task asks the container for the account status; when it is available it
    // queues the save of the default zone on the private engine, catches up with what
    // happened while stopped and hands the engines the kept deletions of records moved to
    // another zone (handOverMovedRecordDeletions); then each engine asks the server again for
    // the records kept as unsynced (SyncEngines::askAgainForUnsyncedRecords). An error is
    // reported as the issue "Tessmoor CloudKit Failure"; a cancelled task ends silently. It waits
    // first for the task it replaced to end.
    std::shared_ptr<foundation::TaskHandle<>> start();

    // `start()`, then waits for its task. A stop of `token` cancels the task.
    void startAndWait(std::stop_token token = {});

    // Drops the pair. Nothing is cancelled: the start task and passes under way finish
    // with what they hold.
    void stop();

    // Throws away everything synchronized on this machine and starts again, as from a first
    // launch: one erase at a time (a second one waits for the first). In this order: the
    // latest start task is cancelled and awaited; the pair is dropped; one write of the user
    // database deletes every row of every table, children before parents, the capture still
    // in place removing each row's metadata with it; the capture is torn down
    // (removeSyncHooks: triggers dropped, metadatabase emptied and migrated again); it is set
    // up again in a write of its own; `start()`, whose task is awaited. The server's copies
    // are not touched.
    //
    // Every table is emptied, or none: a refused deletion rolls the write back, the engine
    // runs again as it did, and the error is thrown. A failing tear-down or set-up is thrown
    // and leaves the engine stopped: it never runs without the capture. What the application
    // writes meanwhile has no metadata, and the next start queues it. The error of `start()`
    // is thrown. A stop of `token` cancels the start task awaited and throws
    // CancellationError. Blocks; any thread but a start task's.
    void eraseLocalData(std::stop_token token = {});

    // The latest start's task, finished or not; null before the first start.
    std::shared_ptr<foundation::TaskHandle<>> startTask() const { return startTask_.value(); }

    // The stored and current record types, as `start()` reads them. Throws the reads' errors.
    RecordTypeSnapshot readRecordTypeSnapshot();

    // installSyncHooks on the writer connection, in one write of the user database with the
    // synchronizing flag set.
    void installSyncHooks();

    ck::RecordZoneID defaultZoneID() const override { return defaultZone_.zoneID(); }
    void withRunningStates(const std::function<void(const RunningStates*)>& body) override;
    void didCaptureLocalWrite(const ck::RecordID& recordID) override {
        markRepair(recordID, false);
    }
    std::shared_ptr<ck::Record> baseWithSentValues(const ck::Record& base,
                                                   const ck::Record& sent) const override;

private:
    SyncEngine(Setup& setup, std::vector<SynchronizableTable> tables, TablesByName tablesByName);

    void runStartTask(const RecordTypeSnapshot& snapshot, std::stop_token token);
    template <class Pass>
    void runPass(const Pass& pass, std::stop_token token);
    // SyncEngines::askAgainForUnsyncedRecords on the running pair's engines, private first,
    // at start; a stop of `token` ends it before the next engine.
    void askAgainForUnsyncedRecords(const std::stop_token& token);

    struct ActivityCounts {
        std::int64_t sendingChangesCount = 0;
        std::int64_t fetchingChangesCount = 0;
    };

    UserDatabase userDatabase_;
    foundation::Logger logger_;
    std::shared_ptr<db::DatabaseWriter> metadatabase_;
    std::vector<SynchronizableTable> tables_;
    std::vector<SynchronizableTable> privateTables_;
    TablesByName tablesByName_;
    TablesByOrder tablesByOrder_;
    ForeignKeysByTableName foreignKeysByTableName_;
    foundation::LockIsolated<SyncEngines> syncEngines_;
    ck::RecordZone defaultZone_;
    std::shared_ptr<SyncEngineDelegate> delegate_;
    DefaultSyncEngines defaultSyncEngines_;
    std::shared_ptr<CloudContainer> container_;
    std::shared_ptr<DataManager> dataManager_;
    foundation::LockIsolated<std::shared_ptr<foundation::TaskHandle<>>> startTask_;
    std::mutex eraseMutex_;
    foundation::LockIsolated<ActivityCounts> activityCounts_;
    ObservationRegistrar<SyncEngineProperty> observations_;
    DeletedRecords deletedRecords_;
    foundation::LockIsolated<std::unordered_set<ck::RecordID>> repairs_;
    foundation::LockIsolated<std::unordered_set<ck::RecordZoneID>> zonesOnServer_;
};

// The record types of the engine's synchronized tables as the user database has them now,
// in the order of its schema table: one per table that exists, with its CREATE text and
// columns. Runs inside a read or write of the user database; throws the database's errors.
std::vector<RecordType> readCurrentRecordTypes(db::Database& db, const TablesByName& tablesByName);

// The container identifier an engine uses: `given`, else "container" outside live runs;
// none in a live run without one.
std::optional<std::string> resolveContainerIdentifier(const std::optional<std::string>& given,
                                                      foundation::DependencyContext context);

}  // namespace tessmoor

#include "tessmoor/engine/SyncEngine.h"

#include <exception>
#include <utility>

#include "platform/cloudkit/PendingDatabaseChange.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/IssueReporter.h"
#include "platform/sql/Select.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/engine/CatchUp.h"
#include "tessmoor/engine/InMemoryCloud.h"
#include "tessmoor/engine/MetadatabaseURL.h"
#include "tessmoor/engine/RecordCoding.h"
#include "tessmoor/engine/SyncHooks.h"
#include "tessmoor/metadata/ChangeQueue.h"
#include "tessmoor/metadata/Metadatabase.h"
#include "tessmoor/metadata/StateSerialization.h"
#include "tessmoor/schema/SQLiteSchema.h"
#include "tessmoor/schema/TableInfo.h"

namespace tessmoor {
namespace {

constexpr std::string_view kTestContainerIdentifier = "container";
constexpr std::string_view kStartFailure = "Tessmoor CloudKit Failure";

void throwIfCancelled(const std::stop_token& token) {
    if (token.stop_requested()) throw foundation::CancellationError();
}

// A blocking call that stands for a suspension point: a task cancelled before or during it
// ends there with CancellationError, whatever the call gave.
template <class F>
auto suspending(const std::stop_token& token, F&& call) {
    throwIfCancelled(token);
    try {
        auto result = std::forward<F>(call)();
        throwIfCancelled(token);
        return result;
    } catch (...) {
        throwIfCancelled(token);
        throw;
    }
}

struct ChosenCloud {
    std::shared_ptr<CloudContainer> container;
    SyncEngine::DefaultSyncEngines defaultSyncEngines;
};

ChosenCloud chooseCloud(foundation::DependencyContext context,
                        const std::optional<std::string>& identifier) {
    if (context != foundation::DependencyContext::live) {
        const auto cloud = foundation::dependency<InMemoryCloudKey>();
        if (!cloud || !cloud->makeContainer) throw NoInMemoryCloud();
        auto container = cloud->makeContainer(identifier);
        auto makeSyncEngines = cloud->makeSyncEngines;
        return {container,
                [container, makeSyncEngines](db::DatabaseWriter& metadatabase, SyncEngine& engine) {
                    if (!makeSyncEngines) throw NoInMemoryCloud();
                    return makeSyncEngines(container, metadatabase, engine);
                }};
    }
    if (!identifier) throw SchemaError::noCloudKitContainer();
    auto container = createLiveCloudContainer(*identifier);
    return {container,
            [](db::DatabaseWriter&, SyncEngine&) -> SyncEngines { throw CloudKitUnavailable(); }};
}

}  // namespace

foundation::Logger defaultSyncLogger() {
    if (foundation::currentDependencies().context == foundation::DependencyContext::test) {
        return foundation::Logger::disabled();
    }
    return foundation::Logger("Tessmoor", "CloudKit");
}

std::optional<std::string> resolveContainerIdentifier(const std::optional<std::string>& given,
                                                      foundation::DependencyContext context) {
    if (given) return given;
    if (context != foundation::DependencyContext::live) {
        return std::string(kTestContainerIdentifier);
    }
    return std::nullopt;
}

SyncEngine::SyncEngine(Setup& setup, std::vector<SynchronizableTable> tables,
                       TablesByName tablesByName)
    : userDatabase_(setup.database),
      logger_(setup.logger),
      tables_(std::move(tables)),
      privateTables_(std::move(setup.privateTables)),
      tablesByName_(std::move(tablesByName)),
      defaultZone_(setup.defaultZone),
      delegate_(std::move(setup.delegate)),
      defaultSyncEngines_(std::move(setup.defaultSyncEngines)),
      container_(std::move(setup.container)),
      dataManager_(foundation::dependency<DataManagerKey>()) {}

std::shared_ptr<SyncEngine> SyncEngine::make(Setup setup) {
    // Misdescribed tables are refused before any file is opened.
    auto tables = deduplicatedTables(setup.tables, setup.privateTables);
    auto byName = tessmoor::tablesByName(tables);
    std::shared_ptr<SyncEngine> engine(new SyncEngine(setup, std::move(tables), std::move(byName)));
    auto& database = *engine->userDatabase_.database();
    engine->foreignKeysByTableName_ = readForeignKeys(database, engine->tables_);
    engine->metadatabase_ = openMetadatabase(
        metadatabaseURL(database.path(), engine->container_->containerIdentifier()),
        engine->logger_);
    engine->tablesByOrder_ = orderTables(database, engine->tables_, engine->tablesByName_);
    validateSchema(database, engine->tables_, engine->tablesByName_,
                   engine->foreignKeysByTableName_);
    return engine;
}

std::shared_ptr<SyncEngine> SyncEngine::make(Options options) {
    const auto context = foundation::currentDependencies().context;
    const auto identifier = resolveContainerIdentifier(options.containerIdentifier, context);
    auto cloud = chooseCloud(context, identifier);
    auto engine = make(Setup{
        .container = std::move(cloud.container),
        .defaultZone = std::move(options.defaultZone),
        .defaultSyncEngines = std::move(cloud.defaultSyncEngines),
        .database = std::move(options.database),
        .logger = options.logger ? *options.logger : defaultSyncLogger(),
        .delegate = std::move(options.delegate),
        .tables = std::move(options.tables),
        .privateTables = std::move(options.privateTables),
    });
    engine->installSyncHooks();
    if (options.startImmediately.value_or(context != foundation::DependencyContext::test)) {
        try {
            engine->start();
        } catch (...) {
            // The capture's functions reach the engine weakly: once it is gone they fail
            // every statement of a synchronized table. Without an engine there is nothing
            // to capture for. The start's error is the one the caller hears of.
            try {
                dropSyncTriggers(*engine);
            } catch (...) {
                foundation::reportIssue(std::current_exception());
            }
            throw;
        }
    }
    return engine;
}

void SyncEngine::installSyncHooks() {
    userDatabase_.write([this](db::Database& db) { tessmoor::installSyncHooks(db, *this); });
    // An attached database starts at synchronous FULL, a sync of its log at every captured
    // commit (about a hundred times a plain write). The metadatabase keeps a write-ahead log
    // like the user database, so NORMAL is as safe there; it can only change between
    // transactions.
    userDatabase_.database()->writeWithoutTransaction(
        [](db::Database& db) { db.execute("PRAGMA \"tessmoor_icloud\".synchronous = NORMAL"); });
}

void SyncEngine::markRepair(const ck::RecordID& recordID, bool repairs) {
    repairs_.withValue([&](std::unordered_set<ck::RecordID>& marked) {
        if (repairs) {
            marked.insert(recordID);
        } else {
            marked.erase(recordID);
        }
    });
}

bool SyncEngine::takeRepair(const ck::RecordID& recordID) {
    return repairs_.withValue(
        [&](std::unordered_set<ck::RecordID>& marked) { return marked.erase(recordID) > 0; });
}

void SyncEngine::noteZonesOnServer(std::span<const ck::RecordZoneID> answered,
                                   std::span<const ck::RecordZoneID> gone) {
    if (answered.empty() && gone.empty()) return;
    zonesOnServer_.withValue([&](std::unordered_set<ck::RecordZoneID>& zones) {
        zones.insert(answered.begin(), answered.end());
        for (const auto& zoneID : gone) zones.erase(zoneID);
    });
}

bool SyncEngine::zoneOnServer(const ck::RecordZoneID& zoneID) const {
    return zonesOnServer_.withValue(
        [&](const std::unordered_set<ck::RecordZoneID>& zones) { return zones.contains(zoneID); });
}

std::shared_ptr<ck::Record> SyncEngine::baseWithSentValues(const ck::Record& base,
                                                           const ck::Record& sent) const {
    // Every column the save carries has a time key; the record time key has no column suffix.
    const std::string timeKeyPrefix = fieldModificationTimeKey("");
    // The parent reference goes with the parent column, as a merge takes it: a copy naming one
    // parent in its column and another in its reference would hand the stale one to a merge
    // that takes that column from it.
    const ForeignKey* parent = parentForeignKey(base.recordType());
    std::shared_ptr<ck::Record> merged;
    for (const auto& [key, value] : sent.encryptedValues()) {
        if (!key.starts_with(timeKeyPrefix)) continue;
        const std::string column = key.substr(timeKeyPrefix.size());
        const std::int64_t time = fieldModificationTime(sent, column);
        if (time <= fieldModificationTime(base, column)) continue;
        if (!merged) merged = base.copy();
        for (const std::string& valueKey : {column, recordFieldHashKey(column)}) {
            if (const ck::RecordValue* sentValue = sent.encryptedValue(valueKey)) {
                merged->setEncryptedValue(valueKey, *sentValue);
            } else {
                merged->removeEncryptedValue(valueKey);
            }
        }
        if (const ck::RecordValue* asset = sent.value(column)) {
            merged->setValue(column, *asset);
        } else {
            merged->removeValue(column);
        }
        if (parent && parent->from == column) merged->setParent(sent.parent());
        setFieldModificationTime(*merged, time, column);
        setRecordModificationTime(*merged, time);
    }
    return merged;
}

void SyncEngine::withRunningStates(const std::function<void(const RunningStates*)>& body) {
    syncEngines_.withValue([&body](const SyncEngines& engines) {
        if (!engines.isRunning()) return body(nullptr);
        const RunningStates states{engines.privateEngine->state(), engines.sharedEngine->state()};
        body(&states);
    });
}

}  // namespace tessmoor

namespace tessmoor {

std::vector<RecordType> readCurrentRecordTypes(db::Database& db, const TablesByName& tablesByName) {
    std::vector<RecordType> types;
    if (tablesByName.empty()) return types;
    const auto& schema = SQLiteSchema::tableDescription();
    std::vector<sql::QueryFragment> names;
    for (const auto& [name, table] : tablesByName) {
        names.push_back(sql::QueryFragment::bound(sql::QueryBinding(name)));
    }
    sql::Select select(schema);
    select.where(schema.columnReference("type").append(" = 'table'"))
        .where(schema.columnReference("tbl_name")
                   .append(" IN (")
                   .append(sql::QueryFragment::joined(names, ", "))
                   .append(")"));
    for (const auto& object : fetchAllSchemaObjects(db, select)) {
        const auto table = tablesByName.find(object.name);
        if (!object.sql || table == tablesByName.end()) continue;
        RecordType type{.tableName = object.name, .schema = *object.sql};
        for (auto& info :
             fetchAllTableRows<TableInfo>(db, TableInfo::select(table->second.description()))) {
            type.tableInfo.insert(std::move(info));
        }
        types.push_back(std::move(type));
    }
    return types;
}

SyncEngine::RecordTypeSnapshot SyncEngine::readRecordTypeSnapshot() {
    auto stored = metadatabase_->read([](db::Database& db) {
        return fetchAllRecordTypes(db, sql::Select(RecordType::tableDescription()));
    });
    auto current = userDatabase_.read(
        [this](db::Database& db) { return readCurrentRecordTypes(db, tablesByName_); });
    return RecordTypeSnapshot{.stored = recordTypesByName(stored),
                              .currentList = std::move(current)};
}

std::shared_ptr<foundation::TaskHandle<>> SyncEngine::start() {
    const auto idle = [] {
        return std::make_shared<foundation::TaskHandle<>>([](std::stop_token) {});
    };
    if (isRunning()) return idle();
    // Both reads come before the pair is installed: a start that fails leaves the engine
    // stopped, not running without a start task.
    auto snapshot = readRecordTypeSnapshot();
    auto engines = defaultSyncEngines_(*metadatabase_, *this);
    bool installed = false;
    observations_.withMutation(SyncEngineProperty::isRunning, [&] {
        installed = syncEngines_.withValue([&engines](SyncEngines& running) {
            if (running.isRunning()) return false;
            std::swap(running, engines);
            return true;
        });
    });
    // A concurrent start won; its pair and task stand.
    if (!installed) return idle();
    // The deletions the last pair handled are let go, as they are when the process ends.
    deletedRecords_.clear();
    repairs_.setValue({});
    zonesOnServer_.setValue({});

    auto previous = startTask_.withValue([](auto& task) { return task; });
    if (previous) previous->cancel();
    auto task = std::make_shared<foundation::TaskHandle<>>(
        [engine = shared_from_this(), snapshot = std::move(snapshot),
         previous = std::move(previous)](std::stop_token token) mutable {
            // One start task at a time: the cancelled one ends at its next suspension point.
            if (previous) {
                try {
                    previous->wait();
                } catch (...) {
                }
                previous.reset();
            }
            engine->runStartTask(snapshot, token);
            // Let go before the task counts as finished: a waiter may then drop what it
            // believes is the last reference to the engine.
            engine.reset();
        });
    startTask_.withValue([&task](auto& stored) {
        if (stored && stored != task) stored->cancel();
        stored = task;
    });
    return task;
}

void SyncEngine::runStartTask(const RecordTypeSnapshot& snapshot, std::stop_token token) {
    try {
        const auto status = suspending(token, [this] { return container_->accountStatus(); });
        if (status != ck::AccountStatus::available) return;
        syncEngines_.withValue([this](const SyncEngines& engines) {
            if (!engines.isRunning()) return;
            engines.privateEngine->state()->add(
                std::vector{ck::PendingDatabaseChange::saveZone(defaultZone_)});
        });

        catchUp(engineCatchUp(*this), snapshot.stored, snapshot.currentList, token);
        // The deletions a move to another zone left to send went with the last pair.
        userDatabase_.write([this](db::Database& db) { handOverMovedRecordDeletions(db, *this); });
        // An ask that failed before the stop waits for the server's answer still.
        askAgainForUnsyncedRecords(token);
    } catch (...) {
        const auto error = std::current_exception();
        if (foundation::isCancellation(error)) return;
        foundation::reportIssue(kStartFailure, error);
    }
}

void SyncEngine::startAndWait(std::stop_token token) {
    start()->wait(std::move(token));
}

void SyncEngine::stop() {
    if (!isRunning()) return;
    // Released after the lock: the engines may be the last holders of what they hold.
    SyncEngines released;
    observations_.withMutation(SyncEngineProperty::isRunning, [&] {
        syncEngines_.withValue([&released](SyncEngines& running) { std::swap(running, released); });
    });
}

std::int64_t SyncEngine::sendingChangesCount() const {
    return activityCounts_.withValue(
        [](const ActivityCounts& counts) { return counts.sendingChangesCount; });
}

std::int64_t SyncEngine::fetchingChangesCount() const {
    return activityCounts_.withValue(
        [](const ActivityCounts& counts) { return counts.fetchingChangesCount; });
}

void SyncEngine::setSendingChangesCount(std::int64_t count) {
    observations_.withMutation(SyncEngineProperty::isSendActive, [&] {
        activityCounts_.withValue(
            [count](ActivityCounts& counts) { counts.sendingChangesCount = count; });
    });
}

void SyncEngine::setFetchingChangesCount(std::int64_t count) {
    observations_.withMutation(SyncEngineProperty::isFetchActive, [&] {
        activityCounts_.withValue(
            [count](ActivityCounts& counts) { counts.fetchingChangesCount = count; });
    });
}

template <class Pass>
void SyncEngine::runPass(const Pass& pass, std::stop_token token) {
    // A start task never fails; waiting for it is only to come after it.
    if (const auto task = startTask()) task->wait();
    const auto engines = syncEngines();
    if (!engines.isRunning()) return;
    foundation::TaskHandle<> shared(
        [&pass, engine = engines.sharedEngine](std::stop_token sharedToken) {
            pass(*engine, sharedToken);
        });
    const std::stop_callback passOn(token, [&shared] { shared.cancel(); });
    try {
        pass(*engines.privateEngine, token);
    } catch (...) {
        shared.cancel();
        try {
            shared.wait();
        } catch (...) {
            // The private engine's error is the one the caller hears of.
        }
        throw;
    }
    shared.wait();
}

void SyncEngine::fetchChanges(const ck::FetchChangesOptions& options, std::stop_token token) {
    runPass([&options](SyncEngineProtocol& engine,
                       std::stop_token passToken) { engine.fetchChanges(options, passToken); },
            token);
}

void SyncEngine::askAgainForUnsyncedRecords(const std::stop_token& token) {
    const auto engines = syncEngines();
    if (!engines.isRunning() || !engines.askAgainForUnsyncedRecords) return;
    for (const auto& engine : {engines.privateEngine, engines.sharedEngine}) {
        throwIfCancelled(token);
        engines.askAgainForUnsyncedRecords(*engine);
    }
}

void SyncEngine::sendChanges(const ck::SendChangesOptions& options, std::stop_token token) {
    runPass([&options](SyncEngineProtocol& engine,
                       std::stop_token passToken) { engine.sendChanges(options, passToken); },
            std::move(token));
}

void SyncEngine::synchronizeChanges(const ck::FetchChangesOptions& fetchOptions,
                                    const ck::SendChangesOptions& sendOptions,
                                    std::stop_token token) {
    sendChanges(sendOptions, token);
    fetchChanges(fetchOptions, std::move(token));
}

void SyncEngine::storeEngineStateWrite(db::Database& db, SyncEngineProtocol& syncEngine,
                                       const ck::SyncEngineStateSerialization& stateSerialization) {
    const StateSerialization::Draft draft{.scope = syncEngine.database()->databaseScope(),
                                          .data = stateSerialization};
    executeStatement(db, draft.upsert());
}

}  // namespace tessmoor

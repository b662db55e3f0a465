#include "tessmoor/engine/SyncEngine.h"

#include <utility>

#include "platform/foundation/Dependencies.h"
#include "tessmoor/engine/InMemoryCloud.h"
#include "tessmoor/engine/MetadatabaseURL.h"
#include "tessmoor/engine/SyncHooks.h"
#include "tessmoor/metadata/Metadatabase.h"

namespace tessmoor {
namespace {

constexpr std::string_view kTestContainerIdentifier = "container";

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

void SyncEngine::withRunningStates(const std::function<void(const RunningStates*)>& body) {
    syncEngines_.withValue([&body](const SyncEngines& engines) {
        if (!engines.isRunning()) return body(nullptr);
        const RunningStates states{engines.privateEngine->state(), engines.sharedEngine->state()};
        body(&states);
    });
}

}  // namespace tessmoor

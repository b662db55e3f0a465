#include "tessmoor/engine/SyncHooks.h"

#include <vector>

#include "platform/db/DatabasePool.h"
#include "platform/db/DatabaseQueue.h"
#include "platform/foundation/Dependencies.h"
#include "platform/sql/Quoting.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/engine/MetadatabaseURL.h"
#include "tessmoor/engine/SchemaError.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/metadata/Capture.h"
#include "tessmoor/metadata/DatabaseURL.h"
#include "tessmoor/metadata/Metadatabase.h"
#include "tessmoor/schema/PragmaDatabaseList.h"

namespace tessmoor {
namespace {

// The file of the database attached as `name`, or of the main database without a name.
std::optional<std::string> databaseFile(db::Database& db, std::optional<std::string> name) {
    const auto& databases = PragmaDatabaseList::tableDescription();
    sql::Select select(databases);
    select.column(databases.columnReference("file"));
    if (name) {
        select.where(sql::QueryFragment("(")
                         .append(databases.columnReference("name"))
                         .append(") = (")
                         .bind(std::move(*name))
                         .append(")"));
    }
    return fetchOneValue<std::string>(db, select);
}

void attach(db::Database& db, const std::string& metadatabasePath) {
    executeStatement(db, sql::QueryFragment("ATTACH DATABASE ")
                             .bind(metadatabasePath)
                             .append(" AS ")
                             .append(sql::quoteIdentifier(kMetadatabaseSchemaName)));
}

std::string expectedMetadatabaseName(const SyncEngine& engine) {
    const auto& path = engine.metadatabase()->path();
    if (!path.empty()) return databaseFileName(path).value_or(path);
    return databaseFileName(metadatabaseURL("", engine.container()->containerIdentifier()))
        .value_or("");
}

CaptureConfiguration captureConfiguration(const SyncEngine& engine) {
    CaptureConfiguration configuration{
        .tables = {}, .defaultZone = engine.defaultZone().zoneID(), .privateTableNames = {}};
    for (const auto& table : engine.tables()) {
        const auto* foreignKeys = engine.foreignKeysByTableName().find(table.tableName());
        std::optional<ForeignKey> parent;
        if (foreignKeys && foreignKeys->size() == 1) parent = foreignKeys->front();
        configuration.tables.push_back(
            CapturedTable{table.tableName(), table.primaryKeyColumn().name, std::move(parent)});
    }
    for (const auto& table : engine.privateTables()) {
        configuration.privateTableNames.push_back(table.tableName());
    }
    return configuration;
}

}  // namespace

void installSyncHooks(db::Database& db, SyncEngine& engine) {
    if (const auto attached = databaseFile(db, std::string(kMetadatabaseSchemaName))) {
        const auto attachedName = databaseFileName(*attached).value_or("");
        // SQLite reports no file for a database in memory, so the shared in-memory
        // metadatabase, attached by an earlier set-up, cannot be told by its name.
        const bool inMemoryWithoutFile =
            attachedName.empty() &&
            (foundation::currentDependencies().context == foundation::DependencyContext::preview ||
             isInMemoryDatabaseURL(engine.metadatabase()->path()));
        if (attachedName != expectedMetadatabaseName(engine) && !inMemoryWithoutFile) {
            throw SchemaError::metadatabaseMismatch(*attached, engine.metadatabase()->path());
        }
    } else {
        attach(db, engine.metadatabase()->path());
    }
    installCapture(db, captureConfiguration(engine), engine.weak_from_this());
}

void dropSyncTriggers(SyncEngine& engine) {
    std::vector<std::string> tableNames;
    for (const auto& table : engine.tables()) tableNames.push_back(table.tableName());
    engine.userDatabase().write(
        [&tableNames](db::Database& db) { dropCaptureTriggers(db, tableNames); });
}

void removeSyncHooks(SyncEngine& engine) {
    dropSyncTriggers(engine);
    // The engine's writes reach the metadatabase through the user database's writer, where
    // the attachment lives: holding that writer's turn from the erase to the last migration,
    // none of them finds the metadatabase empty or half made (a fetch pass still under way
    // goes on writing). No transaction: one would lock the attached file against the
    // metadatabase's own writer.
    engine.userDatabase().database()->writeWithoutTransaction([&engine](db::Database&) {
        engine.metadatabase()->erase();
        migrateMetadatabase(*engine.metadatabase());
    });
}

void attachSyncMetadatabase(db::Database& db,
                            const std::optional<std::string>& containerIdentifier) {
    const auto context = foundation::currentDependencies().context;
    const auto identifier = resolveContainerIdentifier(containerIdentifier, context);
    if (!identifier) throw SchemaError::noCloudKitContainer();
    const auto mainFile = databaseFile(db, std::nullopt);
    if (!mainFile) throw SchemaError::unknown();
    const auto url = metadatabaseURL(*mainFile, identifier);
    const bool inMemory = isInMemoryDatabaseURL(url);
    const std::string path = inMemory ? url : DatabaseURL::parse(url).path;
    {
        std::unique_ptr<db::DatabaseWriter> metadatabase;
        if (inMemory) {
            metadatabase = std::make_unique<db::DatabaseQueue>(path);
        } else {
            metadatabase = std::make_unique<db::DatabasePool>(path);
        }
        metadatabase->read([](db::Database& connection) { connection.execute("SELECT 1"); });
    }
    attach(db, path);
}

}  // namespace tessmoor

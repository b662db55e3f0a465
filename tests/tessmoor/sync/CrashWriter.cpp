// The program the crash test kills: the agent's persist transactions, one after another, on
// the user database at argv[1], with the agent's sync engine running on the in-memory cloud and
// never sending. Each event's id is written to stdout, one line, once its transaction has
// committed; nothing is buffered, so every line the parent reads names a committed event.
// Stops by itself after argv[2] events, in case nobody kills it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "app/core/AgentRecords.h"
#include "app/core/ICloudClient.h"
#include "app/core/Persistence.h"
#include "app/core/Startup.h"
#include "platform/db/DatabaseMigrator.h"
#include "platform/db/DatabasePool.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/UUID.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/engine/SynchronizableTable.h"
#include "tessmoor/testing/MockCloud.h"

namespace {

bool writeLine(const std::string& text) {
    const std::string line = text + "\n";
    std::size_t written = 0;
    while (written < line.size()) {
        const auto n = ::write(STDOUT_FILENO, line.data() + written, line.size() - written);
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <user database> <most events>\n", argv[0]);
        return 2;
    }
    const long mostEvents = std::strtol(argv[2], nullptr, 10);
    try {
        foundation::setDependencyContext(foundation::DependencyContext::test);
        foundation::prepareDependencies(
            [](foundation::DependencyValues& values) { tessmoor::installMockCloud(values); });

        const auto database = std::make_shared<db::DatabasePool>(argv[1]);
        db::DatabaseMigrator migrator;
        quorvane::registerAgentMigrations(migrator);
        migrator.migrate(*database);
        const auto engine = tessmoor::SyncEngine::make(tessmoor::SyncEngine::Options{
            .database = database,
            .tables = {tessmoor::synchronizedTable<quorvane::MacSession>(),
                       tessmoor::synchronizedTable<quorvane::LockEvent>()},
            .containerIdentifier = std::string(quorvane::kContainerIdentifier),
            .defaultZone = ck::RecordZone(std::string(quorvane::kDefaultZoneName)),
            .startImmediately = false,
        });
        engine->startAndWait();

        const char* const states[] = {"locked", "unlocked", "sleeping"};
        for (long i = 0; i < mostEvents; ++i) {
            const auto now = foundation::Date::now();
            const std::string state = states[i % 3];
            const quorvane::MacSession session{
                "crash-host::ana", "crash host", "ana", state, now, now, "1.0 (1)"};
            const quorvane::LockEvent event{foundation::UUID::random().uppercaseString(),
                                            "crash host", "ana", state, now};
            database->write([&](db::Database& db) {
                quorvane::writeSnapshot(db, session, quorvane::ChangeCode::changed, event, true);
            });
            if (!writeLine(event.id)) return 1;
        }
        engine->stop();
        return 0;
    } catch (...) {
        std::fprintf(stderr, "%s\n", foundation::describe(std::current_exception()).c_str());
        return 1;
    }
}

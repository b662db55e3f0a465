#include <QApplication>

#include "app/core/Startup.h"
#include "app/linux/QuorvaneApp.h"
#include "app/linux/SingleInstance.h"
#include "app/linux/TerminationSignals.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/Error.h"

int main(int argc, char** argv) {
    foundation::setDependencyContext(foundation::DependencyContext::live);
    // Two agents on one database would record every change twice: the second one leaves
    // before it touches anything.
    std::optional<quorvane::SingleInstance> instance;
    try {
        instance = quorvane::SingleInstance::acquire(quorvane::SingleInstance::defaultLockFile());
        if (!instance) {
            quorvane::agentLogger().info(
                "Another Quorvane agent is already running for this user; this one exits.");
            return 0;
        }
    } catch (...) {
        // Without the lock file a second agent cannot be told apart; this one still runs.
        quorvane::agentLogger().error("Cannot tell whether another agent is running: " +
                                      foundation::describe(std::current_exception()));
    }
    QApplication application(argc, argv);
    // The panel is the only window; closing it leaves the agent running.
    QApplication::setQuitOnLastWindowClosed(false);
    quorvane::TerminationSignals terminationSignals([] { QCoreApplication::quit(); });
    quorvane::QuorvaneApp quorvane;
    return QApplication::exec();
}

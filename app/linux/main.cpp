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
        const auto folder = quorvane::SingleInstance::defaultFolder();
        try {
            instance = quorvane::SingleInstance::acquire(folder);
        } catch (const quorvane::SingleInstance::LockUnavailable& error) {
            // The folder could be recorded in, but not by this agent alone.
            quorvane::agentLogger().error("Cannot tell whether another agent is running: " +
                                          std::string(error.what()) + "; this one exits.");
            return 1;
        }
        if (!instance) {
            quorvane::agentLogger().info("Another Quorvane agent is already running for " +
                                         folder.string() + "; this one exits.");
            return 0;
        }
    } catch (...) {
        // A data folder that cannot be named or opened cannot hold the database either: this
        // agent records nothing, and start-up says why.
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

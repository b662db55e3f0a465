#include <QApplication>

#include "app/linux/QuorvaneApp.h"
#include "app/linux/TerminationSignals.h"
#include "platform/foundation/Dependencies.h"

int main(int argc, char** argv) {
    foundation::setDependencyContext(foundation::DependencyContext::live);
    QApplication application(argc, argv);
    // The panel is the only window; closing it leaves the agent running.
    QApplication::setQuitOnLastWindowClosed(false);
    quorvane::TerminationSignals terminationSignals([] { QCoreApplication::quit(); });
    quorvane::QuorvaneApp quorvane;
    return QApplication::exec();
}

#include "app/linux/QuorvaneApp.h"

#include <QSystemTrayIcon>

#include "app/core/AppFeature.h"
#include "app/core/Identity.h"
#include "app/core/Startup.h"
#include "app/core/SystemInfo.h"
#include "app/linux/DesktopDependencies.h"
#include "app/linux/QtMainExecutor.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/Error.h"

namespace quorvane {
namespace {

// Prepares the dependencies (the desktop, then the database) and makes the store. A
// database that cannot be opened or migrated leaves the agent on the defaults, where
// nothing is recorded: that is said at error level with the cause, and the panel says it.
std::unique_ptr<AppStore> makeStore(DesktopResources& desktop) {
    std::optional<std::string> notRecording;
    foundation::prepareDependencies([&](foundation::DependencyValues& values) {
        desktop = installDesktopDependencies(values);
        try {
            bootstrapDatabase(values);
        } catch (...) {
            notRecording = foundation::describe(std::current_exception());
        }
    });
    if (notRecording) agentLogger().error("Not recording \u2014 " + *notRecording);
    const AppState initial = AppFeature::initialState(
        hasICloudEntitlement(foundation::dependency<SystemInfoKey>()), notRecording);
    return std::make_unique<AppStore>(
        initial, [feature = AppFeature()](AppState& state, const AppAction& action) {
            return feature.reduce(state, action);
        });
}

}  // namespace

QuorvaneApp::QuorvaneApp(std::unique_ptr<UpdaterController> updater)
    : updater_(std::move(updater)),
      store_(makeStore(desktop_)),
      panel_(std::make_unique<MenuBarView>(*store_, updater_, PanelFacts::live())),
      label_(std::make_unique<MenuBarLabel>(*store_, *panel_)) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        const auto& cause = store_->state().notRecordingCause;
        // Whether lock states are recorded is not known yet: the session is looked up later,
        // and says so itself when it cannot be followed.
        agentLogger().error(
            cause ? "No system tray is available: the icon and panel stay hidden, and nothing "
                    "is recorded."
                  : "No system tray is available: the icon and panel stay hidden.");
    }
    launchTask_ = store_->send(actions::Task{});
}

QuorvaneApp::~QuorvaneApp() {
    launchTask_ = {};
    label_.reset();
    panel_.reset();
    // Cancels and joins every effect; the monitor's stream ends with them and posts the
    // monitor's stop to the main thread, run here since the event loop has ended.
    store_.reset();
    if (desktop_.main) desktop_.main->runPending();
    desktop_.release();
}

}  // namespace quorvane

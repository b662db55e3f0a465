#include "app/linux/QuorvaneApp.h"

#include <QSystemTrayIcon>

#include "app/core/AppFeature.h"
#include "app/core/Identity.h"
#include "app/core/Startup.h"
#include "app/core/SystemInfo.h"
#include "app/linux/DesktopDependencies.h"
#include "platform/foundation/Dependencies.h"

namespace quorvane {
namespace {

std::unique_ptr<AppStore> makeStore() {
    foundation::prepareDependencies([](foundation::DependencyValues& values) {
        installDesktopDependencies(values);
        try {
            bootstrapDatabase(values);
        } catch (...) {
            // Dropped: without its database the agent still shows and follows the state,
            // writing to the default in-memory database, where every persist fails.
        }
    });
    const AppState initial =
        AppFeature::initialState(hasICloudEntitlement(foundation::dependency<SystemInfoKey>()));
    return std::make_unique<AppStore>(
        initial, [feature = AppFeature()](AppState& state, const AppAction& action) {
            return feature.reduce(state, action);
        });
}

}  // namespace

QuorvaneApp::QuorvaneApp(std::unique_ptr<UpdaterController> updater)
    : updater_(std::move(updater)),
      store_(makeStore()),
      panel_(std::make_unique<MenuBarView>(*store_, updater_, PanelFacts::live())),
      label_(std::make_unique<MenuBarLabel>(*store_, *panel_)) {
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        agentLogger().error(
            "No system tray is available: the icon and panel stay hidden, and lock states are "
            "still recorded.");
    launchTask_ = store_->send(actions::Task{});
}

}  // namespace quorvane

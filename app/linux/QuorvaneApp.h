#pragma once

#include <memory>

#include "app/core/AppStore.h"
#include "app/linux/DesktopDependencies.h"
#include "app/linux/MenuBarLabel.h"
#include "app/linux/MenuBarView.h"
#include "app/linux/UpdaterModel.h"

namespace quorvane {

// The agent as one value, made once by the program's entry after the QApplication, on the
// main thread. In order: the updater model (its controller starts at once); the store,
// made after the dependencies are prepared by the desktop layer and the database start-up
// (a failure there is logged with its cause and shown in the panel as "Not recording";
// the agent then runs on the defaults); the panel and the tray icon; and `task`, sent once
// so that all long-running work starts at launch whether or not a tray exists.
//
// Destroying it, while the QApplication still exists, cancels the store's effects and
// waits for them, stops the lock monitor, and releases the desktop's Qt objects.
class QuorvaneApp {
public:
    explicit QuorvaneApp(
        std::unique_ptr<UpdaterController> updater = UpdaterController::unavailable());
    ~QuorvaneApp();
    QuorvaneApp(const QuorvaneApp&) = delete;
    QuorvaneApp& operator=(const QuorvaneApp&) = delete;

    AppStore& store() { return *store_; }
    UpdaterModel& updater() { return updater_; }
    MenuBarView& panel() { return *panel_; }
    MenuBarLabel& label() { return *label_; }

private:
    DesktopResources desktop_;
    UpdaterModel updater_;
    std::unique_ptr<AppStore> store_;
    std::unique_ptr<MenuBarView> panel_;
    std::unique_ptr<MenuBarLabel> label_;
    // Everything `task` started, for the life of the agent; never cancelled.
    arch::StoreTask launchTask_;
};

}  // namespace quorvane

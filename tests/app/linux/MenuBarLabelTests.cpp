/*
 * Checks that MenuBarLabel's tray icon follows each LockState sent to the store. Each check
 * compares the rendered pixels against the icon built from the expected symbol name.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QSystemTrayIcon>

#include "app/linux/MenuBarLabel.h"
#include "app/linux/SymbolImage.h"
#include "tests/app/linux/PanelTestStore.h"

using namespace quorvane;

namespace {

QImage trayImage(const QIcon& icon) {
    // The icons are compared as 22-pixel images, because QIcon objects cannot be compared by
    // content.
    return icon.pixmap(22).toImage();
}

TEST(MenuBarLabel, TheIconFollowsTheLockState) {
    PanelTestStore store;
    UpdaterModel updater(UpdaterController::unavailable());
    MenuBarView panel(store.store, updater, panelFacts());
    MenuBarLabel label(store.store, panel);
    EXPECT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "offscreen has no tray";
    // With no action sent yet, the icon is the open lock.
    EXPECT_EQ(trayImage(label.trayIcon().icon()), trayImage(traySymbolIcon("lock.open.fill")));

    const std::pair<LockState, const char*> steps[] = {
        {LockState::sleeping, "moon.zzz.fill"},
        {LockState::locked, "lock.fill"},
        {LockState::unlocked, "lock.open.fill"},
    };
    for (const auto& [state, symbol] : steps) {
        // Each LockStateChanged goes through the store, and the label must redraw from the new
        // state.
        store.store.send(actions::LockStateChanged{state});
        EXPECT_EQ(trayImage(label.trayIcon().icon()), trayImage(traySymbolIcon(symbol))) << symbol;
    }
}

}  // namespace

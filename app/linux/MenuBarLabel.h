#pragma once

#include <QObject>
#include <QSystemTrayIcon>

#include "app/core/AppStore.h"
#include "app/core/LockState.h"

namespace quorvane {

class MenuBarView;

// The tray icon: the symbol of the store's lock state, following every change, and a
// click that opens or closes the panel beside it. Without a tray on the desktop the icon
// stays unseen and the panel unreachable; nothing else changes.
//
// Lives on the main thread; the store and the panel must outlive it.
class MenuBarLabel final : public QObject {
public:
    MenuBarLabel(AppStore& store, MenuBarView& panel);

    // The lock state the icon shows.
    LockState shownState() const { return shown_; }
    const QSystemTrayIcon& trayIcon() const { return tray_; }

private:
    void showState(LockState state);
    void togglePanel();

    MenuBarView& panel_;
    QSystemTrayIcon tray_;
    LockState shown_;
};

}  // namespace quorvane

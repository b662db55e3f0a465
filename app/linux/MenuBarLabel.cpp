/*
 * Keeps the tray icon in step with the store's lock state and opens the panel beside it: the
 * constructor draws the current state and subscribes to the store, showState redraws only on a
 * change, and a click or double click runs togglePanel, which hides a shown panel or places and
 * shows a hidden one.
 */
#include "app/linux/MenuBarLabel.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include "app/core/PanelModel.h"
#include "app/linux/MenuBarView.h"
#include "app/linux/SymbolImage.h"

namespace quorvane {

MenuBarLabel::MenuBarLabel(AppStore& store, MenuBarView& panel)
    : panel_(panel), shown_(store.state().lockState) {
    tray_.setIcon(traySymbolIcon(lockSymbolName(shown_)));
    tray_.setToolTip(QStringLiteral("Quorvane"));
    connect(&tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    togglePanel();
            });
    // The store keeps this observer beyond the label's life, so the QPointer turns later calls
    // into nothing.
    store.observe([label = QPointer<MenuBarLabel>(this)](const AppState& state) {
        if (label) label->showState(state.lockState);
    });
    tray_.show();
}

void MenuBarLabel::showState(LockState state) {
    if (state == shown_) return;
    shown_ = state;
    tray_.setIcon(traySymbolIcon(lockSymbolName(state)));
}

// Trays that report where the icon is get the panel under or over it; the others (the
// D-Bus trays) get it at the pointer, where the click was.
void MenuBarLabel::togglePanel() {
    if (panel_.isVisible()) {
        panel_.hide();
        return;
    }
    const QRect icon = tray_.geometry();
    const QPoint anchor = icon.isValid() ? icon.bottomLeft() : QCursor::pos();
    const QScreen* screen = QGuiApplication::screenAt(anchor);
    const QRect available = screen ? screen->availableGeometry() : QRect(anchor, panel_.size());
    QPoint topLeft = anchor;
    // A panel that would run past the screen's bottom goes above the icon instead; x is then
    // clamped, so an anchor at 1800 on a screen 1920 wide with a panel 300 wide moves to 1619.
    if (topLeft.y() + panel_.height() > available.bottom())
        topLeft.setY((icon.isValid() ? icon.top() : anchor.y()) - panel_.height());
    topLeft.setX(qBound(available.left(), topLeft.x(), available.right() - panel_.width()));
    topLeft.setY(qMax(available.top(), topLeft.y()));
    panel_.move(topLeft);
    panel_.show();
    panel_.activateWindow();
}

}  // namespace quorvane

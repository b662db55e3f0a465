#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QColor>
#include <QLocale>
#include <QPalette>
#include <QPushButton>
#include <QWidget>

#include "app/core/AppStore.h"
#include "app/core/PanelModel.h"
#include "app/linux/UpdaterModel.h"

class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace quorvane {

// The colour of a role on a panel with `palette`: fixed hues for green, red and orange,
// the palette's text dimmed for secondary and tertiary.
QColor panelColor(ColorRole role, const QPalette& palette);

// What the panel shows beside the state: who and where, and how times are written.
struct PanelFacts {
    std::function<std::string()> deviceName;  // read at every render
    std::string userName;
    QLocale locale;

    // The live facts: the SystemInfo dependency's device name, the sanitized login name and
    // the user's locale.
    static PanelFacts live();
};

// One status line: a symbol and a text in one colour.
class StatusRowView final : public QWidget {
public:
    explicit StatusRowView(QWidget* parent = nullptr);

    void setRow(const StatusRow& row);

    QString text() const;
    QPixmap symbol() const;
    QColor color() const;

private:
    QLabel* symbolLabel_;
    QLabel* textLabel_;
};

// "Check for Updates…": a press asks the updater's controller for a check. Whether it is
// enabled is the panel's to set.
class CheckForUpdatesButton final : public QPushButton {
public:
    explicit CheckForUpdatesButton(UpdaterModel& updater, QWidget* parent = nullptr);
};

// The panel that the tray icon opens: a frameless popup, 300 pixels wide, that shows the
// state of the agent's store and sends the store the actions of its controls. It keeps no
// state of its own: every change of the store's state or of the updater's answer renders
// it again from the panel model.
//
// Lives on the main thread; the store and the updater must outlive it.
class MenuBarView final : public QWidget {
public:
    MenuBarView(AppStore& store, UpdaterModel& updater, PanelFacts facts,
                QWidget* parent = nullptr);

    // The model of the last render.
    const PanelModel& model() const { return model_; }

    // The rows in the order shown: the sync rows, then the login-item row.
    std::vector<const StatusRowView*> statusRows() const;
    QLabel* deviceNameLabel() const { return deviceName_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QLabel* lockSymbolLabel() const { return lockSymbol_; }
    QLabel* heartbeatLabel() const { return heartbeat_; }
    QCheckBox* startAtLoginToggle() const { return startAtLogin_; }
    QPushButton* resetSyncButton() const { return resetSync_; }
    QPushButton* checkForUpdatesButton() const { return checkForUpdates_; }
    QPushButton* quitButton() const { return quit_; }

private:
    void render();
    void startAtLoginFlipped(bool enabled);

    AppStore& store_;
    UpdaterModel& updater_;
    PanelFacts facts_;
    PanelModel model_;

    QLabel* lockSymbol_;
    QLabel* deviceName_;
    QLabel* subtitle_;
    QVBoxLayout* syncRowsLayout_;
    std::vector<StatusRowView*> syncRows_;
    StatusRowView* loginItemRow_;
    QLabel* heartbeat_;
    QCheckBox* startAtLogin_;
    QPushButton* resetSync_;
    CheckForUpdatesButton* checkForUpdates_;
    QPushButton* quit_;
};

}  // namespace quorvane

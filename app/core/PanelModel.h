#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/core/AppState.h"

namespace quorvane {

// Colours the panel uses, by role; the widget layer picks the actual colours.
enum class ColorRole { green, red, orange, secondary, tertiary };

struct StatusRow {
    std::string text;
    std::string symbol;
    ColorRole color;

    friend bool operator==(const StatusRow&, const StatusRow&) = default;
};

// The panel's content for one state: every text exactly as shown, top to bottom.
struct PanelModel {
    std::string lockSymbol;
    ColorRole lockColor;
    std::string deviceName;
    std::string subtitle;  // "<user> — <state word>"
    std::vector<StatusRow> syncRows;
    StatusRow loginItemRow;
    std::string heartbeatLine;
    bool startAtLogin;
    bool checkForUpdatesEnabled;
};

// The symbol that stands for a lock state, in the panel header and the tray icon.
const char* lockSymbolName(LockState state);

// Builds the panel from the state. `heartbeatTime` is `lastHeartbeatAt` already formatted
// as the locale's time of day (the widget layer owns the locale).
PanelModel makePanelModel(const AppState& state, const std::string& deviceName,
                          const std::string& userName,
                          const std::optional<std::string>& heartbeatTime, bool canCheckForUpdates);

}  // namespace quorvane

/*
 * Turns the app state into the panel's content: a header symbol and colour, a subtitle joining the
 * user name with a state word, the sync rows, the login-item row and the heartbeat line. Each
 * helper picks its text by checking conditions in priority order, so the first one that matches
 * wins.
 */
#include "app/core/PanelModel.h"

namespace quorvane {
namespace {

// Sleeping reads as "asleep" here, unlike its raw value; the trailing return is reached only for a
// value outside the three cases.
const char* stateWord(LockState state) {
    switch (state) {
        case LockState::locked:
            return "locked";
        case LockState::unlocked:
            return "unlocked";
        case LockState::sleeping:
            return "asleep";
    }
    return "unlocked";
}

std::vector<StatusRow> syncRows(const AppState& state) {
    // Nothing is written at all: no sync status would be true, so this row stands alone.
    if (state.notRecordingCause)
        return {{"Not recording \u2014 " + *state.notRecordingCause, "xmark.circle.fill",
                 ColorRole::red}};
    // Disabled sync also replaces every other sync row, but the not-recording cause is checked
    // first and wins over it.
    if (!state.syncEnabled)
        return {{"CloudKit disabled \u2014 local build (no iCloud entitlement)",
                 "externaldrive.badge.xmark", ColorRole::orange}};
    std::vector<StatusRow> rows;
    // With sync on, the connection row always comes first and a sync error adds a second one, so
    // the list holds one or two rows: connected with an error gives a green row, then a red one.
    if (state.iCloudAvailable)
        rows.push_back({"iCloud connected", "checkmark.circle.fill", ColorRole::green});
    else
        rows.push_back({"iCloud unavailable \u2014 sign in to see this Mac on your phone",
                        "xmark.circle.fill", ColorRole::red});
    if (state.lastSyncErrorAt)
        rows.push_back({"Sync problem \u2014 recent changes may not have reached your phone",
                        "xmark.circle.fill", ColorRole::red});
    return rows;
}

StatusRow loginItemRow(const AppState& state) {
    // Needing approval is checked before enabled, so it wins when both flags are set.
    if (state.loginItemNeedsApproval)
        return {
            "Login item disabled \u2014 approve in System Settings \u203a General \u203a Login "
            "Items",
            "xmark.circle.fill", ColorRole::red};
    if (state.loginItemEnabled)
        return {"Starts at login", "checkmark.circle.fill", ColorRole::green};
    return {"Not set to start at login \u2014 status stops when you quit", "xmark.circle.fill",
            ColorRole::red};
}

}  // namespace

const char* lockSymbolName(LockState state) {
    switch (state) {
        case LockState::locked:
            return "lock.fill";
        case LockState::unlocked:
            return "lock.open.fill";
        case LockState::sleeping:
            return "moon.zzz.fill";
    }
    return "lock.open.fill";
}

PanelModel makePanelModel(const AppState& state, const std::string& deviceName,
                          const std::string& userName,
                          const std::optional<std::string>& heartbeatTime,
                          bool canCheckForUpdates) {
    // Only unlocked is green; locked and sleeping share the secondary colour. The heartbeat line
    // needs both a stored heartbeat and its formatted time, or it reads "No heartbeat yet".
    return PanelModel{
        lockSymbolName(state.lockState),
        state.lockState == LockState::unlocked ? ColorRole::green : ColorRole::secondary,
        deviceName,
        userName + " \u2014 " + stateWord(state.lockState),
        syncRows(state),
        loginItemRow(state),
        state.lastHeartbeatAt && heartbeatTime ? "Last heartbeat " + *heartbeatTime
                                               : "No heartbeat yet",
        state.loginItemEnabled,
        canCheckForUpdates,
    };
}

}  // namespace quorvane

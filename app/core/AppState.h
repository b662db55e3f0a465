#pragma once

#include <optional>
#include <string>
#include <variant>

#include "app/core/LockState.h"
#include "platform/foundation/Date.h"

namespace quorvane {

// Everything the tray icon and the panel show. Two states are equal when every field is.
struct AppState {
    bool hasPublished = false;  // the first lock state from the monitor has been taken
    bool iCloudAvailable = false;
    std::optional<foundation::Date> lastHeartbeatAt;
    LockState lockState = LockState::unlocked;
    bool loginItemEnabled = false;
    bool loginItemNeedsApproval = false;
    std::optional<foundation::Date> lastSyncErrorAt;
    foundation::Date stateChangedAt = foundation::Date::fromTimeIntervalSince1970(0);
    bool syncEnabled = false;  // decided at launch by the entitlement; never changes
    // Why nothing is being recorded, when start-up could not open or migrate the database;
    // decided at launch, never changes.
    std::optional<std::string> notRecordingCause;

    friend bool operator==(const AppState&, const AppState&) = default;
};

// The eight actions, in case order; the variant index is the case.
namespace actions {
struct ICloudStatusResponse {
    bool available;
};
struct LockStateChanged {
    LockState state;
};
struct LoginItemToggled {
    bool enabled;
};
struct PersistResult {
    bool succeeded;
};
struct HeartbeatTicked {};
struct QuitButtonTapped {};
struct ResetSyncButtonTapped {};
struct Task {};
}  // namespace actions

using AppAction =
    std::variant<actions::ICloudStatusResponse, actions::LockStateChanged,
                 actions::LoginItemToggled, actions::PersistResult, actions::HeartbeatTicked,
                 actions::QuitButtonTapped, actions::ResetSyncButtonTapped, actions::Task>;

}  // namespace quorvane

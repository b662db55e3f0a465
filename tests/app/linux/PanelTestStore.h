#pragma once

#include <memory>
#include <vector>

#include <QDate>
#include <QDateTime>
#include <QLocale>

#include "app/core/AppStore.h"
#include "app/core/Identity.h"
#include "app/linux/MenuBarView.h"
#include "platform/foundation/MainExecutor.h"

// 09:15:02 local time, which the en_US panel writes "9:15:02 AM".
inline foundation::Date morningHeartbeat() {
    return foundation::Date::fromTimeIntervalSince1970(
        static_cast<double>(QDateTime(QDate(2024, 3, 5), QTime(9, 15, 2)).toSecsSinceEpoch()));
}

// A store whose reducer records every action and makes only the changes the panel shows
// (heartbeat, lock state, persist result); the login-item flag is never changed, so a
// toggle that changed itself would show.
class PanelTestStore {
public:
    explicit PanelTestStore(quorvane::AppState initial = {})
        : store(
              std::move(initial),
              [this](quorvane::AppState& state, const quorvane::AppAction& action) {
                  sent.push_back(action);
                  apply(state, action);
                  return arch::Effect<quorvane::AppAction>::none();
              },
              std::make_shared<foundation::InlineExecutor>()) {}

    std::vector<quorvane::AppAction> sent;
    quorvane::AppStore store;

private:
    static void apply(quorvane::AppState& state, const quorvane::AppAction& action) {
        namespace actions = quorvane::actions;
        if (std::holds_alternative<actions::HeartbeatTicked>(action))
            state.lastHeartbeatAt = morningHeartbeat();
        if (const auto* changed = std::get_if<actions::LockStateChanged>(&action))
            state.lockState = changed->state;
        if (const auto* result = std::get_if<actions::PersistResult>(&action))
            state.lastSyncErrorAt =
                result->succeeded ? std::nullopt : std::optional(morningHeartbeat());
    }
};

// The user "ana" in en_US on a host with the given name (none: the host has no name).
inline quorvane::PanelFacts panelFacts(std::optional<std::string> hostName = "studio") {
    return quorvane::PanelFacts{
        [hostName] {
            quorvane::SystemInfo info;
            info.hostName = [hostName] { return hostName; };
            return quorvane::deviceName(info);
        },
        "ana",
        QLocale(QLocale::English, QLocale::UnitedStates),
    };
}

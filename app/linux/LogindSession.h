#pragma once

#include <optional>
#include <string>

#include <QDBusConnection>
#include <QString>

#include "app/core/LockMonitor.h"

namespace quorvane {

// The login session this process belongs to, as systemd-logind publishes it on the system
// bus, and its login-session dictionary. Used on the main thread only.
class LogindSession {
  public:
    static constexpr const char* kService = "org.freedesktop.login1";
    static constexpr const char* kManagerPath = "/org/freedesktop/login1";
    static constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
    static constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";

    // `sessionId` is the session's id ($XDG_SESSION_ID); empty asks logind for the
    // caller's own session ("auto").
    LogindSession(QDBusConnection systemBus, std::string sessionId);

    // The session object's path. Looked up again at every call until logind answers, then
    // kept: a session keeps its path for its whole life, also across logind restarts.
    std::optional<QString> objectPath();

    // "CGSSessionScreenIsLocked" = LockedHint and "kCGSSessionOnConsoleKey" = Active, each
    // present when logind reports it. Nothing without a bus, without logind or without the
    // session.
    std::optional<SessionDictionary> readDictionary();

    const QDBusConnection& bus() const { return bus_; }

  private:
    std::optional<QString> lookUpPath() const;

    QDBusConnection bus_;
    std::string sessionId_;
    std::optional<QString> path_;
};

}  // namespace quorvane

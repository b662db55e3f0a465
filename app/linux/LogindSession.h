#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include "app/core/LockMonitor.h"

namespace quorvane {

// The login session this process belongs to, as systemd-logind publishes it on the system
// bus. Every call is asynchronous: the answers come through the main thread's event loop,
// so a logind that is slow or gone never holds the agent. Used on the main thread only.
class LogindSession {
public:
    static constexpr const char* kService = "org.freedesktop.login1";
    static constexpr const char* kManagerPath = "/org/freedesktop/login1";
    static constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
    static constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";

    using PathHandler = std::function<void(std::optional<QString>)>;
    using PropertiesHandler = std::function<void(std::optional<QVariantMap>)>;

    // `sessionId` is the session's id ($XDG_SESSION_ID); empty asks logind for the
    // caller's own session ("auto").
    LogindSession(QDBusConnection systemBus, std::string sessionId);

    // Finds the session object's path and hands it to `found` (nothing without a bus,
    // without logind or without the session). `context` owns the pending calls: when it
    // goes, the answer is dropped.
    void lookUpPath(QObject* context, PathHandler found) const;

    // The session's properties (GetAll), or nothing when logind does not answer them.
    void fetchProperties(QObject* context, const QString& path, PropertiesHandler done) const;

    // "CGSSessionScreenIsLocked" = LockedHint and "kCGSSessionOnConsoleKey" = Active, each
    // present when the properties hold it.
    static SessionDictionary dictionaryFrom(const QVariantMap& properties);

    const QDBusConnection& bus() const { return bus_; }

private:
    QDBusConnection bus_;
    std::string sessionId_;
};

}  // namespace quorvane

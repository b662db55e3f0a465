#pragma once

#include <memory>
#include <optional>

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "app/core/LockMonitor.h"
#include "app/linux/LogindSession.h"
#include "platform/arch/NotificationCenter.h"

namespace quorvane {

// Turns the desktop's D-Bus signals into the lock monitor's notifications:
//
//   logind session Lock / Unlock               -> distributed screen locked / unlocked
//   session LockedHint changed to true / false -> distributed screen locked / unlocked
//   session Active changed to true / false     -> workspace session did become / resign active
//   ScreenSaver ActiveChanged(true / false)    -> distributed screensaver did start / stop
//     (org.freedesktop.ScreenSaver and org.gnome.ScreenSaver, session bus)
//   logind Manager PrepareForSleep(true/false) -> workspace will sleep / did wake
//
// Lives on the main thread; Qt delivers the signals there and the notifications are posted
// there. The session's own signals are subscribed once logind has told where the session
// is; until then every session read asks again.
class SessionSignalSource final : public QObject {
    Q_OBJECT

  public:
    SessionSignalSource(std::shared_ptr<LogindSession> session, QDBusConnection sessionBus,
                        std::shared_ptr<arch::NotificationCenter> distributed,
                        std::shared_ptr<arch::NotificationCenter> workspace);

    // The login-session dictionary, subscribing to the session first if that is still due.
    std::optional<SessionDictionary> readSession();

    // Whether the session's own signals are subscribed.
    bool isAttachedToSession() const { return attachedPath_.has_value(); }

  private slots:
    void sessionLocked();
    void sessionUnlocked();
    void sessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                  const QStringList& invalidated);
    void prepareForSleep(bool start);
    void screenSaverActiveChanged(bool active);

  private:
    void attachToSession();

    std::shared_ptr<LogindSession> session_;
    std::shared_ptr<arch::NotificationCenter> distributed_;
    std::shared_ptr<arch::NotificationCenter> workspace_;
    std::optional<QString> attachedPath_;
};

}  // namespace quorvane

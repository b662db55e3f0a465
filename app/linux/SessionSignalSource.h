#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include "app/core/LockMonitor.h"
#include "app/linux/LogindSession.h"
#include "platform/arch/NotificationCenter.h"

namespace quorvane {

// Turns the desktop's D-Bus signals into the lock monitor's notifications:
//
//   session LockedHint changed to true / false -> distributed screen locked / unlocked
//   logind session Lock / Unlock requests      -> a fresh read of the session; a changed
//                                                 LockedHint then counts as above
//   session Active changed to true / false     -> workspace session did become / resign active
//   ScreenSaver ActiveChanged(true / false)    -> distributed screensaver did start / stop
//     (org.freedesktop.ScreenSaver and org.gnome.ScreenSaver, session bus), after a fresh read
//   logind Manager PrepareForSleep(true/false) -> workspace will sleep / did wake (after a
//                                                 fresh read)
//
// A logind that is not there at start (or has no such session) is looked for again whenever
// its name appears on the system bus; once found, the session is followed as from the
// start and its state announced.
//
// Lock and Unlock ask the screen locker to act; only LockedHint says that it did. The
// session's LockedHint and Active are kept here from PropertiesChanged and from GetAll
// (at start and at every fresh read), so reading the session never waits for the bus.
//
// While a sleep is in force (PrepareForSleep true until false) the lock and screensaver
// notifications are held back and the latest is posted after the wake: the record then
// reads asleep until the machine wakes. A logind "delay" sleep inhibitor is held while
// awake; at will-sleep it is let go once the asleep state has been written, or after
// kSleepDelayLimit, and taken again at wake.
//
// Lives on the main thread; Qt delivers the signals there and the notifications are posted
// there.
class SessionSignalSource final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kSleepDelayLimit{3000};

    SessionSignalSource(std::shared_ptr<LogindSession> session, QDBusConnection sessionBus,
                        std::shared_ptr<arch::NotificationCenter> distributed,
                        std::shared_ptr<arch::NotificationCenter> workspace);

    // The login-session dictionary as last learnt; nothing until logind has answered, and
    // nothing without a session.
    std::optional<SessionDictionary> readSession() const;

    // Runs `job` once the session is known (its first properties came, or it was found
    // not to be there): at once when it is.
    void whenSessionKnown(std::function<void()> job);
    bool isSessionKnown() const { return known_; }

    // The asleep state has been written: the machine may go to sleep.
    void asleepWritten();
    // Whether the sleep inhibitor is held.
    bool holdsSleepInhibitor() const { return inhibitor_.has_value(); }

private slots:
    void sessionLockRequested();
    void sessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                  const QStringList& invalidated);
    void prepareForSleep(bool start);
    void screenSaverActiveChanged(bool active);

private:
    void lookUp();
    void logindAppeared();
    void attach(const std::optional<QString>& path);
    void becomeKnown();
    // Reads the session's properties again, then runs `after`; the notifications of what
    // changed are posted by `after`'s caller's choice (`announce`).
    void refresh(bool announce, std::function<void()> after = {});
    void store(const QVariantMap& properties, bool announce);
    // The news of a followed session property's value: LockedHint's for the lock, Active's
    // for the workspace.
    void postNews(std::string_view property, bool value);
    void postLockNews(const char* name);
    void takeSleepInhibitor();
    void releaseSleepInhibitor();

    std::shared_ptr<LogindSession> session_;
    std::shared_ptr<arch::NotificationCenter> distributed_;
    std::shared_ptr<arch::NotificationCenter> workspace_;
    QDBusServiceWatcher logindWatcher_;
    bool lookingUp_ = false;
    // logind appeared while a look-up was on its way: its failure may predate the name.
    bool lookUpAgain_ = false;
    std::optional<QString> path_;
    bool known_ = false;
    std::vector<std::function<void()>> waitingForSession_;
    QVariantMap properties_;  // LockedHint and Active, as far as known
    bool sleeping_ = false;
    const char* heldLockNews_ = nullptr;
    std::optional<QDBusUnixFileDescriptor> inhibitor_;
    bool inhibitorAsked_ = false;
    QTimer sleepDelayLimit_;
};

}  // namespace quorvane

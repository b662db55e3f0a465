#include "app/linux/SessionSignalSource.h"

namespace quorvane {
namespace {

constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

}  // namespace

SessionSignalSource::SessionSignalSource(std::shared_ptr<LogindSession> session,
                                         QDBusConnection sessionBus,
                                         std::shared_ptr<arch::NotificationCenter> distributed,
                                         std::shared_ptr<arch::NotificationCenter> workspace)
    : session_(std::move(session)),
      distributed_(std::move(distributed)),
      workspace_(std::move(workspace)) {
    // Subscriptions name the service, so they hold while it is absent and take effect
    // when it appears on the bus.
    QDBusConnection systemBus = session_->bus();
    systemBus.connect(LogindSession::kService, LogindSession::kManagerPath,
                      LogindSession::kManagerInterface, "PrepareForSleep", this,
                      SLOT(prepareForSleep(bool)));
    sessionBus.connect("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                       "org.freedesktop.ScreenSaver", "ActiveChanged", this,
                       SLOT(screenSaverActiveChanged(bool)));
    sessionBus.connect("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver",
                       "ActiveChanged", this, SLOT(screenSaverActiveChanged(bool)));
    attachToSession();
}

void SessionSignalSource::attachToSession() {
    if (attachedPath_) return;
    const auto path = session_->objectPath();
    if (!path) return;
    QDBusConnection bus = session_->bus();
    bus.connect(LogindSession::kService, *path, LogindSession::kSessionInterface, "Lock", this,
                SLOT(sessionLocked()));
    bus.connect(LogindSession::kService, *path, LogindSession::kSessionInterface, "Unlock", this,
                SLOT(sessionUnlocked()));
    bus.connect(LogindSession::kService, *path, kPropertiesInterface, "PropertiesChanged", this,
                SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
    attachedPath_ = path;
}

std::optional<SessionDictionary> SessionSignalSource::readSession() {
    attachToSession();
    return session_->readDictionary();
}

void SessionSignalSource::sessionLocked() {
    distributed_->post(notifications::kScreenIsLocked);
}

void SessionSignalSource::sessionUnlocked() {
    distributed_->post(notifications::kScreenIsUnlocked);
}

void SessionSignalSource::sessionPropertiesChanged(const QString& interface,
                                                   const QVariantMap& changed, const QStringList&) {
    if (interface != LogindSession::kSessionInterface) return;
    if (const auto locked = changed.find("LockedHint"); locked != changed.end())
        distributed_->post(locked->toBool() ? notifications::kScreenIsLocked
                                            : notifications::kScreenIsUnlocked);
    if (const auto active = changed.find("Active"); active != changed.end())
        workspace_->post(active->toBool() ? notifications::kSessionDidBecomeActive
                                          : notifications::kSessionDidResignActive);
}

void SessionSignalSource::prepareForSleep(bool start) {
    workspace_->post(start ? notifications::kWillSleep : notifications::kDidWake);
}

void SessionSignalSource::screenSaverActiveChanged(bool active) {
    distributed_->post(active ? notifications::kScreensaverDidStart
                              : notifications::kScreensaverDidStop);
}

}  // namespace quorvane

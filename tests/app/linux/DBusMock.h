#pragma once

#include <QDBusConnection>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

// Drives the mocked desktop services that scripts/dbus-test-session.sh puts on the bus.
// Logind is reached on the system bus and the screensavers on the session bus, through the
// same connections the code under test uses, so a subscription it made is in place before
// a call made here. Every call throws std::runtime_error when the mock answers an error.
namespace dbusmock {

// Runs the event loop until `name` has an owner on `bus` (bounded).
bool waitForService(const QDBusConnection& bus, const QString& name);

// Adds a logind session on seat0 for one user; returns its object path.
QString addSession(const QString& id, bool active = true);
// Makes /org/freedesktop/login1/session/auto stand for the session `id`, as logind's alias
// for the caller's own session does.
void pointAutoSessionAt(const QString& id);

// A method of the session object: "Lock", "Unlock", "SetLockedHint" (which announces the
// change).
void callSession(const QString& path, const QString& method, const QVariantList& arguments = {});
// Changes session properties and announces them with PropertiesChanged.
void updateSession(const QString& path, const QVariantMap& properties);
// Changes LockedHint without announcing it, as if the signal had been missed.
void setLockedHintQuietly(const QString& path, bool locked);

// Makes the session's GetAll answer only after `seconds` (the whole mock waits meanwhile).
void answerGetAllSlowly(const QString& path, int seconds);

// How many inhibitors of `what` ("sleep") and mode ("delay") `who` holds, as logind lists them.
int inhibitorCount(const QString& who, const QString& what, const QString& mode);

// Manager.PrepareForSleep(start).
void prepareForSleep(bool start);
// ActiveChanged(active) of org.gnome.ScreenSaver or org.freedesktop.ScreenSaver.
void setGnomeScreenSaverActive(bool active);
void setFreedesktopScreenSaverActive(bool active);

}  // namespace dbusmock

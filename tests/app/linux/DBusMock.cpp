/*
 * Drives the mocked logind and screensaver services over D-Bus for the tests. Every helper except
 * waitForService ends in `call`, which sends one method call, waits for the answer and turns any
 * answer that is not a reply into std::runtime_error. Logind helpers go through callLogind on the
 * system bus, and the screensaver helpers use the session bus. Most helpers change state or emit
 * signals through the mock's own control interface (AddSession, UpdateProperties, AddMethod,
 * EmitSignal); callSession and the Properties Set reach the imitated objects themselves.
 * waitForService is meant to come first, because a call to a name with no owner answers with an
 * error and so throws.
 */
#include "tests/app/linux/DBusMock.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <stdexcept>

#include "tests/app/linux/QtTestApplication.h"

namespace dbusmock {
namespace {

// The mock's own control interface, kept apart from the interfaces it imitates.
constexpr const char* kMockInterface = "org.freedesktop.DBus.Mock";
constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";

// Blocks on bus.call until the answer comes; the reply is returned whole, so callers read its
// arguments themselves.
QDBusMessage call(QDBusConnection bus, const QString& service, const QString& path,
                  const QString& interface, const QString& method, const QVariantList& arguments) {
    auto message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = bus.call(message);
    // Errors and any other non-reply answer throw, with text such as "AddSession on
    // /org/freedesktop/login1: <error message>".
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw std::runtime_error(
            (method + " on " + path + ": " + reply.errorMessage()).toStdString());
    return reply;
}

QDBusMessage callLogind(const QString& path, const QString& interface, const QString& method,
                        const QVariantList& arguments) {
    return call(QDBusConnection::systemBus(), kLogind, path, interface, method, arguments);
}

}  // namespace

// Returns true once `name` has an owner on `bus`, either already or when the watcher sees it
// register; otherwise returns what runEventLoopUntil reports.
bool waitForService(const QDBusConnection& bus, const QString& name) {
    bool registered = false;
    QDBusServiceWatcher watcher(name, bus, QDBusServiceWatcher::WatchForRegistration);
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, [&] { registered = true; });
    // Asked after the watcher is in place, so a registration in between is not missed.
    registered = registered || bus.interface()->isServiceRegistered(name).value();
    // The lambdas capture locals by reference, which holds only because the loop runs before this
    // function returns.
    return runEventLoopUntil([&] { return registered; });
}

// The session goes on seat0 for uid 1000 named "tester"; the first reply argument is the new
// session's object path, returned as a string.
QString addSession(const QString& id, bool active) {
    const auto reply =
        callLogind(kManagerPath, kMockInterface, "AddSession",
                   {id, QStringLiteral("seat0"), 1000u, QStringLiteral("tester"), active});
    return reply.arguments().first().toString();
}

// The alias is a mock session added with the id "auto"; only its Id property is then rewritten to
// `id`.
void pointAutoSessionAt(const QString& id) {
    const QString alias = "/org/freedesktop/login1/session/auto";
    try {
        // Every runtime_error is swallowed here; if the add failed for another reason, the Set
        // below throws instead.
        addSession("auto");
    } catch (const std::runtime_error&) {
        // Already there from an earlier test: only its Id changes.
    }
    // Goes through the standard Properties interface; wrapping the value in QDBusVariant sends it
    // as the variant that Set takes.
    callLogind(
        alias, "org.freedesktop.DBus.Properties", "Set",
        {QString(kSessionInterface), QStringLiteral("Id"), QVariant::fromValue(QDBusVariant(id))});
}

// The answer is discarded: only an error matters, and that throws.
void callSession(const QString& path, const QString& method, const QVariantList& arguments) {
    callLogind(path, kSessionInterface, method, arguments);
}

// The properties are all written on the Session interface of `path`.
void updateSession(const QString& path, const QVariantMap& properties) {
    callLogind(path, kMockInterface, "UpdateProperties", {QString(kSessionInterface), properties});
}

// The method is added before it is called, because the call needs it to exist; it takes one
// boolean ("b") and returns nothing.
void setLockedHintQuietly(const QString& path, bool locked) {
    // A method of the mock's own that writes the property and emits nothing.
    callLogind(path, kMockInterface, "AddMethod",
               {QString(kSessionInterface), QStringLiteral("SetLockedHintQuietly"),
                QStringLiteral("b"), QString(),
                QStringLiteral("self.props['%1']['LockedHint'] = args[0]").arg(kSessionInterface)});
    callSession(path, "SetLockedHintQuietly", {locked});
}

// Replaces GetAll on the Properties interface of `path`: it takes the interface name ("s") and
// returns its property map ("a{sv}") after sleeping. With seconds = 5 the body sleeps 5 s, and the
// mock answers nothing else meanwhile.
void answerGetAllSlowly(const QString& path, int seconds) {
    callLogind(
        path, kMockInterface, "AddMethod",
        {QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"),
         QStringLiteral("s"), QStringLiteral("a{sv}"),
         QStringLiteral("import time\ntime.sleep(%1)\nret = self.props[args[0]]").arg(seconds)});
}

// Counts entries of ListInhibitors whose who, what and mode all match; why, uid and pid are read
// only to move past them. An empty list gives 0.
int inhibitorCount(const QString& who, const QString& what, const QString& mode) {
    const auto reply =
        callLogind(kManagerPath, "org.freedesktop.login1.Manager", "ListInhibitors", {});
    // The array comes back as a QDBusArgument, not as converted values, so it is walked field by
    // field.
    const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
    int count = 0;
    // beginArray and endArray must pair, as must beginStructure and endStructure below.
    list.beginArray();
    while (!list.atEnd()) {
        QString inhibitorWhat, inhibitorWho, why, inhibitorMode;
        quint32 uid = 0, pid = 0;
        list.beginStructure();
        // The extraction order must match the struct's field order on the wire: what, who, why,
        // mode, uid, pid.
        list >> inhibitorWhat >> inhibitorWho >> why >> inhibitorMode >> uid >> pid;
        list.endStructure();
        if (inhibitorWho == who && inhibitorWhat == what && inhibitorMode == mode) ++count;
    }
    list.endArray();
    return count;
}

// The signal's arguments go as one nested list with the signature "b"; `start` true is going to
// sleep and false is waking.
void prepareForSleep(bool start) {
    callLogind(kManagerPath, kMockInterface, "EmitSignal",
               {QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                QStringLiteral("b"), QVariantList{start}});
}

// Unlike the freedesktop helper, this calls the service's own SetActive and leaves announcing the
// change to the mocked service.
void setGnomeScreenSaverActive(bool active) {
    call(QDBusConnection::sessionBus(), "org.gnome.ScreenSaver", "/org/gnome/ScreenSaver",
         "org.gnome.ScreenSaver", "SetActive", {active});
}

// Emits ActiveChanged directly through the mock interface on the screensaver's object, with one
// boolean argument.
void setFreedesktopScreenSaverActive(bool active) {
    call(QDBusConnection::sessionBus(), "org.freedesktop.ScreenSaver",
         "/org/freedesktop/ScreenSaver", kMockInterface, "EmitSignal",
         {QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"),
          QStringLiteral("b"), QVariantList{active}});
}

}  // namespace dbusmock

/*
 * Talks to systemd-logind over D-Bus with asynchronous calls whose answers arrive as callbacks
 * through the context object. callAsync turns every failure (no bus, an error reply, an empty
 * reply) into an empty result; getSession and fetchProperties build on it, and lookUpPath chains
 * them to find the session object's path. dictionaryFrom maps logind's lock and active properties
 * onto the session-dictionary keys the lock monitor reads.
 */
#include "app/linux/LogindSession.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariant>

namespace quorvane {
namespace {

// Long enough for a busy logind; the caller goes on without the answer in the meantime.
constexpr int kCallTimeoutMs = 25000;

using ReplyHandler = std::function<void(std::optional<QDBusMessage>)>;

void callAsync(const QDBusConnection& bus, QObject* context, const QString& path,
               const char* interface, const char* method, const QVariantList& arguments,
               ReplyHandler handler) {
    // A disconnected bus answers at once, before callAsync returns.
    if (!bus.isConnected()) {
        handler(std::nullopt);
        return;
    }
    auto message = QDBusMessage::createMethodCall(LogindSession::kService, path, interface, method);
    message.setArguments(arguments);
    // Parenting the watcher to context deletes it, and its pending answer, together with context;
    // the connection made through context likewise drops the handler.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, kCallTimeoutMs), context);
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, context,
        [handler = std::move(handler)](QDBusPendingCallWatcher* finished) {
            // deleteLater, not delete, because the watcher is still emitting this signal.
            finished->deleteLater();
            const QDBusMessage reply = finished->reply();
            // Error replies and replies without arguments both become nothing, so handlers can
            // read arguments().first() without checking.
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
                handler(std::nullopt);
            else
                handler(reply);
        });
}

void getSession(const QDBusConnection& bus, QObject* context, const QString& id,
                LogindSession::PathHandler found) {
    callAsync(bus, context, LogindSession::kManagerPath, LogindSession::kManagerInterface,
              "GetSession", {id}, [found = std::move(found)](std::optional<QDBusMessage> reply) {
                  const QVariant path = reply ? reply->arguments().first() : QVariant();
                  // An answer that is not an object path counts as no session.
                  if (!path.canConvert<QDBusObjectPath>()) return found(std::nullopt);
                  found(path.value<QDBusObjectPath>().path());
              });
}

SessionValue sessionValue(const QVariant& value) {
    // Every integer width becomes int64, and anything else, strings included, is kept as its text.
    switch (value.metaType().id()) {
        case QMetaType::Bool:
            return value.toBool();
        case QMetaType::UChar:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            return static_cast<std::int64_t>(value.toLongLong());
        case QMetaType::Double:
            return SessionNumber{value.toDouble()};
        default:
            return SessionOther{value.toString().toStdString()};
    }
}

}  // namespace

LogindSession::LogindSession(QDBusConnection systemBus, std::string sessionId)
    : bus_(std::move(systemBus)), sessionId_(std::move(sessionId)) {}

// logind signals on the session's own object, never on the "auto" alias, so the alias is
// only used to learn the session's id, and the id gives the path the signals come from.
void LogindSession::lookUpPath(QObject* context, PathHandler found) const {
    if (!sessionId_.empty()) {
        getSession(bus_, context, QString::fromStdString(sessionId_), std::move(found));
        return;
    }
    // Three calls in a row: GetSession for the alias, its properties, then GetSession with the Id
    // found there; any missing step ends with nothing. The callbacks capture this, so the
    // LogindSession has to stay alive until the pending calls have answered.
    getSession(bus_, context, QStringLiteral("auto"),
               [this, context, found = std::move(found)](std::optional<QString> alias) mutable {
                   if (!alias) return found(std::nullopt);
                   fetchProperties(context, *alias,
                                   [this, context, found = std::move(found)](
                                       std::optional<QVariantMap> properties) mutable {
                                       if (!properties || !properties->contains("Id"))
                                           return found(std::nullopt);
                                       getSession(bus_, context, properties->value("Id").toString(),
                                                  std::move(found));
                                   });
               });
}

void LogindSession::fetchProperties(QObject* context, const QString& path,
                                    PropertiesHandler done) const {
    callAsync(bus_, context, path, "org.freedesktop.DBus.Properties", "GetAll",
              {QString(kSessionInterface)},
              [done = std::move(done)](std::optional<QDBusMessage> reply) {
                  if (!reply) return done(std::nullopt);
                  // GetAll returns a dictionary of variants, which qdbus_cast unpacks from its
                  // D-Bus argument form.
                  done(qdbus_cast<QVariantMap>(reply->arguments().first()));
              });
}

SessionDictionary LogindSession::dictionaryFrom(const QVariantMap& properties) {
    SessionDictionary dictionary;
    // Keys are written only for properties that are present, so an empty map gives an empty
    // dictionary rather than false values.
    if (properties.contains("LockedHint"))
        dictionary.emplace("CGSSessionScreenIsLocked",
                           sessionValue(properties.value("LockedHint")));
    if (properties.contains("Active"))
        dictionary.emplace("kCGSSessionOnConsoleKey", sessionValue(properties.value("Active")));
    return dictionary;
}

}  // namespace quorvane

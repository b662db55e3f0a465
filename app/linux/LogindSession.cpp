#include "app/linux/LogindSession.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QVariant>

namespace quorvane {
namespace {

// These calls run on the main thread, where the session is read at every lock signal and
// poll; a logind that does not answer must not hold the agent for D-Bus's default 25 s.
constexpr int kCallTimeoutMs = 2000;

std::optional<QDBusMessage> call(const QDBusConnection& bus, const QString& path,
                                 const char* interface, const char* method,
                                 const QVariantList& arguments) {
    if (!bus.isConnected()) return std::nullopt;
    auto message = QDBusMessage::createMethodCall(LogindSession::kService, path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = bus.call(message, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return reply;
}

std::optional<QString> getSession(const QDBusConnection& bus, const QString& id) {
    const auto reply = call(bus, LogindSession::kManagerPath, LogindSession::kManagerInterface,
                            "GetSession", {id});
    if (!reply) return std::nullopt;
    const QVariant path = reply->arguments().first();
    if (!path.canConvert<QDBusObjectPath>()) return std::nullopt;
    return path.value<QDBusObjectPath>().path();
}

std::optional<QVariantMap> sessionProperties(const QDBusConnection& bus, const QString& path) {
    const auto reply = call(bus, path, "org.freedesktop.DBus.Properties", "GetAll",
                            {QString(LogindSession::kSessionInterface)});
    if (!reply) return std::nullopt;
    return qdbus_cast<QVariantMap>(reply->arguments().first());
}

SessionValue sessionValue(const QVariant& value) {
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

std::optional<QString> LogindSession::objectPath() {
    if (!path_) path_ = lookUpPath();
    return path_;
}

// logind signals on the session's own object, never on the "auto" alias, so the alias is
// only used to learn the session's id, and the id gives the path the signals come from.
std::optional<QString> LogindSession::lookUpPath() const {
    if (!sessionId_.empty()) return getSession(bus_, QString::fromStdString(sessionId_));
    const auto alias = getSession(bus_, QStringLiteral("auto"));
    if (!alias) return std::nullopt;
    const auto properties = sessionProperties(bus_, *alias);
    if (!properties || !properties->contains("Id")) return std::nullopt;
    return getSession(bus_, properties->value("Id").toString());
}

std::optional<SessionDictionary> LogindSession::readDictionary() {
    const auto path = objectPath();
    if (!path) return std::nullopt;
    const auto properties = sessionProperties(bus_, *path);
    if (!properties) return std::nullopt;
    SessionDictionary dictionary;
    if (properties->contains("LockedHint"))
        dictionary.emplace("CGSSessionScreenIsLocked",
                           sessionValue(properties->value("LockedHint")));
    if (properties->contains("Active"))
        dictionary.emplace("kCGSSessionOnConsoleKey", sessionValue(properties->value("Active")));
    return dictionary;
}

}  // namespace quorvane

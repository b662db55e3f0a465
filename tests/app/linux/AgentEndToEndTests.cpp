// The agent as a person runs it: the real program, started on a private D-Bus with a mocked
// logind (scripts/dbus-test-session.sh --status-notifier-watcher) under Xvfb, with its
// data, settings and home in the test's own folder.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QTimer>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/db/Database.h"
#include "platform/db/DatabaseError.h"
#include "tests/app/linux/DBusMock.h"
#include "tests/app/linux/QtTestApplication.h"
#include "tests/app/linux/TestFiles.h"

namespace {

constexpr std::chrono::seconds kPatience(30);

// Waits for what happens in the agent's process: the loop is woken now and then, since
// the agent's database and the mock's log send this process nothing.
bool eventually(const std::function<bool()>& condition) {
    QTimer wake;
    wake.start(50);
    return runEventLoopUntil(condition, kPatience);
}

// The first column of the first row, or nothing while the database or its tables are not
// there yet. Each look opens and closes its own connection, so that none is left open when
// the agent closes the database.
std::optional<db::DatabaseValue> lookUp(const std::filesystem::path& database,
                                        const std::string& sql) {
    if (!std::filesystem::exists(database)) return std::nullopt;
    try {
        db::Database connection(database.string(), db::Configuration{},
                                db::ConnectionAccess::readOnly);
        return connection.fetchOne(sql);
    } catch (const db::DatabaseError&) {
        return std::nullopt;
    }
}

std::int64_t count(const std::filesystem::path& database, const std::string& sql) {
    const auto value = lookUp(database, sql);
    const auto* number = value ? std::get_if<std::int64_t>(&value->storage()) : nullptr;
    return number ? *number : 0;
}

const std::string kLockedEvents = R"(SELECT count(*) FROM "lockEvents" WHERE "state" = 'locked')";
const std::string kSessions = R"(SELECT count(*) FROM "macSessions")";

// The services the tray registered with the mocked watcher.
QStringList registeredTrayItems() {
    auto message =
        QDBusMessage::createMethodCall("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                       "org.freedesktop.DBus.Mock", "GetMethodCalls");
    message.setArguments({QStringLiteral("RegisterStatusNotifierItem")});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(message);
    QStringList services;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return services;
    const QDBusArgument calls = reply.arguments().first().value<QDBusArgument>();
    calls.beginArray();
    while (!calls.atEnd()) {
        quint64 timestamp = 0;
        QVariantList arguments;
        calls.beginStructure();
        calls >> timestamp >> arguments;
        calls.endStructure();
        if (!arguments.isEmpty()) services << arguments.first().toString();
    }
    calls.endArray();
    return services;
}

class AgentEndToEnd : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(
            dbusmock::waitForService(QDBusConnection::systemBus(), "org.freedesktop.login1"));
        home_ = testDirectory() / "home";
        std::filesystem::create_directories(home_);
    }

    void TearDown() override {
        if (agent_.state() != QProcess::NotRunning) {
            agent_.kill();
            agent_.waitForFinished();
        }
    }

    // Starts the agent in a logind session of its own; `platform` is Qt's platform plugin.
    void start(const QString& sessionId, const QString& platform) {
        sessionPath_ = dbusmock::addSession(sessionId);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const auto folder = [&](const char* name) {
            return QString::fromStdString((home_ / name).string());
        };
        environment.insert("HOME", QString::fromStdString(home_.string()));
        environment.insert("XDG_DATA_HOME", folder("data"));
        environment.insert("XDG_CONFIG_HOME", folder("config"));
        environment.insert("XDG_CACHE_HOME", folder("cache"));
        environment.insert("XDG_SESSION_ID", sessionId);
        environment.insert("QT_QPA_PLATFORM", platform);
        const QString leakOptions = environment.value("LSAN_OPTIONS");
        environment.insert("LSAN_OPTIONS", (leakOptions.isEmpty() ? "" : leakOptions + ":") +
                                               "suppressions=" QUORVANE_LEAK_SUPPRESSIONS);
        agent_.setProcessEnvironment(environment);
        agent_.setProcessChannelMode(QProcess::MergedChannels);
        agent_.start(QUORVANE_AGENT, {});
        ASSERT_TRUE(agent_.waitForStarted()) << agent_.errorString().toStdString();
    }

    bool agentEnded() const { return agent_.state() == QProcess::NotRunning; }

    // Until `condition` holds; false, with the agent's output, if it does not or the agent
    // ends first.
    bool waitWhileRunning(const std::function<bool()>& condition) {
        return eventually([&] { return condition() || agentEnded(); }) && condition();
    }

    // Waits for the agent's first state in the database, locks the session, and waits for
    // the "locked" event.
    void lockTheSession() {
        ASSERT_TRUE(waitWhileRunning([&] { return count(database(), kSessions) == 1; }))
            << "no session row; the agent said:\n"
            << output();
        dbusmock::callSession(sessionPath_, "SetLockedHint", {true});
        ASSERT_TRUE(waitWhileRunning([&] { return count(database(), kLockedEvents) == 1; }))
            << "no locked event; the agent said:\n"
            << output();
    }

    // Sends SIGTERM; the agent must end on its own, with status 0, its database closed.
    void terminate() {
        agent_.terminate();
        ASSERT_TRUE(eventually([&] { return agentEnded(); })) << output();
        EXPECT_EQ(agent_.exitStatus(), QProcess::NormalExit) << output();
        EXPECT_EQ(agent_.exitCode(), 0) << output();
        // The last connection to close folds the write-ahead log back into the file.
        EXPECT_FALSE(std::filesystem::exists(database().string() + "-wal"))
            << "the database was not closed";
        EXPECT_EQ(lookUp(database(), "PRAGMA integrity_check"), db::DatabaseValue("ok"));
        EXPECT_EQ(count(database(), kLockedEvents), 1);
        EXPECT_EQ(
            count(database(), R"(SELECT count(*) FROM "macSessions" WHERE "state" = 'locked')"), 1);
    }

    std::filesystem::path database() const { return home_ / "data" / "quorvane" / "Tessmoor.db"; }

    std::string output() {
        output_ += agent_.readAll().toStdString();
        return output_;
    }

    std::filesystem::path home_;
    QString sessionPath_;
    QProcess agent_;
    std::string output_;
};

TEST_F(AgentEndToEnd, WithATrayTheIconRegistersAndALockIsRecorded) {
    ASSERT_TRUE(
        dbusmock::waitForService(QDBusConnection::sessionBus(), "org.kde.StatusNotifierWatcher"));
    start("e2etray", "xcb");

    ASSERT_TRUE(waitWhileRunning([] { return !registeredTrayItems().isEmpty(); }))
        << "the tray icon never registered; the agent said:\n"
        << output();
    const QString item = registeredTrayItems().first();
    EXPECT_EQ(QDBusConnection::sessionBus().interface()->servicePid(item).value(),
              agent_.processId())
        << item.toStdString() << " is not the agent's";

    lockTheSession();
    terminate();
    EXPECT_EQ(output().find("No system tray"), std::string::npos) << output();
}

TEST_F(AgentEndToEnd, WithoutATrayTheAgentWarnsOnceAndKeepsRecording) {
    start("e2ehead", "offscreen");
    lockTheSession();
    terminate();
    const std::string said = output();
    const std::string warning =
        "No system tray is available: the icon and panel stay hidden, and lock states are still "
        "recorded.";
    const auto first = said.find(warning);
    EXPECT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find(warning, first + 1), std::string::npos) << "warned twice:\n" << said;
}

}  // namespace

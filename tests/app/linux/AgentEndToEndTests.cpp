// The agent as a person runs it: the real program, started on a private D-Bus with a mocked
// logind (scripts/dbus-test-session.sh --status-notifier-watcher) under Xvfb, with its
// data, settings and home in the test's own folder.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// While it lives, the calling thread reaches the file system as `uid` and `gid`: it may open
// what they may, and what it makes is theirs from the moment it exists. The thread's other ids
// and those of every other thread stay as they are: glibc makes setfsuid one system call for
// its caller, where it carries setuid over to each thread.
class FileSystemIds {
public:
    FileSystemIds(uid_t uid, gid_t gid)
        : group_(static_cast<gid_t>(setfsgid(gid))), user_(static_cast<uid_t>(setfsuid(uid))) {
        // A refused change answers with the current id as a granted one does with the
        // previous: only asking again, with an id that is never granted, tells them apart.
        held_ = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) == uid &&
                static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))) == gid;
    }
    ~FileSystemIds() {
        setfsuid(user_);
        setfsgid(group_);
    }
    FileSystemIds(const FileSystemIds&) = delete;
    FileSystemIds& operator=(const FileSystemIds&) = delete;

    bool held() const { return held_; }

private:
    gid_t group_;
    uid_t user_;
    bool held_ = false;
};

// The first column of the first row, or nothing while the database or its tables are not
// there yet. Each look opens and closes its own connection, so that none is left open when
// the agent closes the database.
//
// The look is made as the database's owner. Even a read-only connection opens the -wal and
// -shm files with create; the superuser's SQLite makes them root's, with the database's mode,
// and only then hands them to the owner, so that an agent of the owner opening them first in
// between is refused and stops recording. Made as the owner, they are never anyone else's.
std::optional<db::DatabaseValue> lookUp(const std::filesystem::path& database,
                                        const std::string& sql) {
    struct stat status {};
    if (stat(database.c_str(), &status) != 0) return std::nullopt;
    const FileSystemIds owner(status.st_uid, status.st_gid);
    if (!owner.held()) {
        ADD_FAILURE() << "cannot read " << database << " as its owner, uid " << status.st_uid;
        return std::nullopt;
    }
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
const std::string kEvents = R"(SELECT count(*) FROM "lockEvents")";

std::string eventStates(const std::filesystem::path& database) {
    const auto value = lookUp(
        database,
        R"(SELECT group_concat("state", ' ') FROM (SELECT "state" FROM "lockEvents" ORDER BY "occurredAt"))");
    const auto* text = value ? std::get_if<std::string>(&value->storage()) : nullptr;
    return text ? *text : "";
}

std::string sessionUpdatedAt(const std::filesystem::path& database) {
    const auto value = lookUp(database, R"(SELECT "updatedAt" FROM "macSessions")");
    const auto* text = value ? std::get_if<std::string>(&value->storage()) : nullptr;
    return text ? *text : "";
}

int agentInhibitors() {
    return dbusmock::inhibitorCount("Quorvane", "sleep", "delay");
}

std::string fileContents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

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

// The sanitizers' options name their suppression files by path, in the checkout, which may
// lie in a folder that nobody cannot enter: the agent run as nobody gets copies in `folder`.
QString withSuppressionsIn(const QString& name, const QString& options,
                           const std::filesystem::path& folder) {
    const QString key = "suppressions=";
    QStringList parts = options.split(':');
    for (QString& part : parts) {
        if (!part.startsWith(key)) continue;
        const std::filesystem::path original = part.mid(key.size()).toStdString();
        const auto copy = folder / (name.toStdString() + "-" + original.filename().string());
        std::filesystem::copy_file(original, copy,
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(
            copy, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                      std::filesystem::perms::group_read | std::filesystem::perms::others_read);
        part = key + QString::fromStdString(copy.string());
    }
    return parts.join(':');
}

// A data folder spoilt before the agent starts.
struct SpoiltFolder {
    const char* name;
    std::function<void(const std::filesystem::path& folder)> spoil;
    // Only permissions stand in the agent's way. They do not hold back the superuser: as
    // root, the agent runs as nobody.
    bool byPermissions = false;
    // Paths, relative to the home, of another user's files: the agent runs as nobody, and
    // they stay the test's own. Only the superuser can make them.
    std::vector<std::string> othersFiles = {};
    // Part of what the agent says when it cannot record.
    const char* cause = "";
};

const SpoiltFolder kReadOnlyFolder{"read-only data folder", makeReadOnlyFolder, true};

class AgentEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(
            dbusmock::waitForService(QDBusConnection::systemBus(), "org.freedesktop.login1"));
        useHome(testDirectory() / "home");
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
        sessionId_ = sessionId;
        platform_ = platform;
        launch(agent_);
    }

    // Starts the agent again in the same session, as a restart does.
    void restart() {
        output();
        launch(agent_);
    }

    // Starts an agent in `process` with the test's home, session and platform, and the
    // test's runtime folder unless `withRuntimeFolder` is false (XDG_RUNTIME_DIR unset).
    void launch(QProcess& process, bool withRuntimeFolder = true) {
        const QString& sessionId = sessionId_;
        const QString& platform = platform_;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const auto folder = [&](const char* name) {
            return QString::fromStdString((home_ / name).string());
        };
        environment.insert("HOME", QString::fromStdString(home_.string()));
        environment.insert("XDG_DATA_HOME", folder("data"));
        environment.insert("XDG_CONFIG_HOME", folder("config"));
        environment.insert("XDG_CACHE_HOME", folder("cache"));
        if (withRuntimeFolder) {
            environment.insert("XDG_RUNTIME_DIR", folder("runtime"));
        } else {
            environment.remove("XDG_RUNTIME_DIR");
        }
        environment.insert("XDG_SESSION_ID", sessionId);
        environment.insert("QT_QPA_PLATFORM", platform);
        const QString leakOptions = environment.value("LSAN_OPTIONS");
        environment.insert("LSAN_OPTIONS", (leakOptions.isEmpty() ? "" : leakOptions + ":") +
                                               "suppressions=" QUORVANE_LEAK_SUPPRESSIONS);
        if (asNobody_) {
            for (const char* name :
                 {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
                if (!environment.contains(name)) continue;
                environment.insert(
                    name, withSuppressionsIn(name, environment.value(name), nobodysFolder()));
            }
        }
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        if (asNobody_) {
            process.start("setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                      QString::fromStdString(nobodysAgent_.string())});
        } else {
            process.start(QUORVANE_AGENT, {});
        }
        ASSERT_TRUE(process.waitForStarted()) << process.errorString().toStdString();
    }

    // Ends the agent at once, as a crash or kill -9 does.
    void killHard() {
        agent_.kill();
        ASSERT_TRUE(agent_.waitForFinished());
        output();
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

    // Sends SIGTERM; the agent must end on its own, with status 0.
    void endWithSigterm() {
        agent_.terminate();
        ASSERT_TRUE(eventually([&] { return agentEnded(); })) << output();
        EXPECT_EQ(agent_.exitStatus(), QProcess::NormalExit) << output();
        EXPECT_EQ(agent_.exitCode(), 0) << output();
    }

    // Sends SIGTERM; the agent must end on its own, with status 0, its database closed and
    // one "locked" event in it.
    void terminate() {
        endWithSigterm();
        // The last connection to close folds the write-ahead log back into the file.
        EXPECT_FALSE(std::filesystem::exists(database().string() + "-wal"))
            << "the database was not closed";
        EXPECT_EQ(lookUp(database(), "PRAGMA integrity_check"), db::DatabaseValue("ok"));
        EXPECT_EQ(count(database(), kLockedEvents), 1);
        EXPECT_EQ(
            count(database(), R"(SELECT count(*) FROM "macSessions" WHERE "state" = 'locked')"), 1);
    }

    std::filesystem::path database() const { return dataFolder() / "Tessmoor.db"; }

    std::string output() {
        output_ += agent_.readAll().toStdString();
        return output_;
    }

    // Agents started from now on run as the user nobody (the test runs as root), in the
    // test's home, which is handed to nobody. The build may lie in a folder that nobody
    // cannot enter: nobody runs a copy of the agent, from a folder of the test's own.
    void runAsNobody() {
        const passwd* nobody = getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        std::filesystem::permissions(testDirectory(), std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add);
        ASSERT_EQ(lchown(home_.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home_)) {
            ASSERT_EQ(lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        if (asNobody_) return;  // the copy is there, and may be running
        std::filesystem::create_directories(nobodysFolder());
        std::filesystem::permissions(nobodysFolder(), std::filesystem::perms::owner_all |
                                                          std::filesystem::perms::group_exec |
                                                          std::filesystem::perms::others_exec);
        const std::filesystem::path agent = QUORVANE_AGENT;
        // Same name: the agent's name is its data folder's.
        nobodysAgent_ = nobodysFolder() / agent.filename();
        std::filesystem::copy_file(agent, nobodysAgent_,
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(nobodysAgent_, std::filesystem::perms::owner_all |
                                                        std::filesystem::perms::group_read |
                                                        std::filesystem::perms::group_exec |
                                                        std::filesystem::perms::others_read |
                                                        std::filesystem::perms::others_exec);
        asNobody_ = true;
    }

    // No blank in its name: the sanitizers' options are split at blanks.
    static std::filesystem::path nobodysFolder() { return testDirectory() / "for-nobody"; }

    // Gives the agents started from now on a home of their own, `name`, whose data folder
    // `spoilt` spoils. False, with nothing done, when only the superuser could spoil it so.
    bool spoil(const SpoiltFolder& spoilt, const std::string& name) {
        const bool asRoot = geteuid() == 0;
        if (!spoilt.othersFiles.empty() && !asRoot) return false;
        useHome(testDirectory() / name);
        spoilt.spoil(dataFolder());
        if ((spoilt.byPermissions || !spoilt.othersFiles.empty()) && asRoot) runAsNobody();
        for (const auto& file : spoilt.othersFiles) {
            EXPECT_EQ(lchown((home_ / file).c_str(), geteuid(), getegid()), 0) << file;
        }
        output_.clear();
        return true;
    }

    // Starts a second agent on the folder of the first, without a runtime folder: it leaves
    // at once, naming the folder, and the first goes on.
    void expectASecondAgentLeaves() {
        QProcess second;
        launch(second, /*withRuntimeFolder=*/false);
        ASSERT_TRUE(eventually([&] { return second.state() == QProcess::NotRunning; }))
            << "a second agent runs beside the first: " << second.readAll().toStdString();
        const std::string said = second.readAll().toStdString();
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit) << said;
        EXPECT_EQ(second.exitCode(), 0) << said;
        EXPECT_NE(said.find("already running for " + dataFolder().string() + ";"),
                  std::string::npos)
            << said;
        EXPECT_FALSE(agentEnded()) << output();
    }

    std::filesystem::path dataFolder() const { return home_ / "data" / "quorvane"; }

    // Agents started from now on get `home`. Its runtime folder is made now, so that a
    // hand-over of the home to nobody takes it along: made after, it would stay root's, which
    // the agent's Qt warns of.
    void useHome(const std::filesystem::path& home) {
        home_ = home;
        std::filesystem::create_directories(home_ / "runtime");
    }

    std::filesystem::path home_;
    bool asNobody_ = false;
    std::filesystem::path nobodysAgent_;
    QString sessionId_;
    QString platform_;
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
    const std::string warning = "No system tray is available: the icon and panel stay hidden.";
    const auto first = said.find(warning);
    EXPECT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find(warning, first + 1), std::string::npos) << "warned twice:\n" << said;
    // The lock was recorded (above): nothing may say it could not be.
    EXPECT_EQ(said.find("cannot be followed"), std::string::npos) << said;
    EXPECT_EQ(said.find("nothing is recorded"), std::string::npos) << said;
}

// Lock-on-suspend as logind runs it: will-sleep, the request to lock, the locker's news,
// the wake. The record reads asleep until the wake and then locked, never unlocked; the
// machine sleeps only once "sleeping" is stored, and the agent holds it again after.
TEST_F(AgentEndToEnd, ALockDuringSuspendIsRecordedAsSleepingThenLocked) {
    start("e2esleep", "offscreen");
    ASSERT_TRUE(waitWhileRunning([&] { return count(database(), kSessions) == 1; })) << output();
    ASSERT_TRUE(waitWhileRunning([] { return agentInhibitors() == 1; })) << output();

    dbusmock::prepareForSleep(true);
    bool storedWhenLetGo = false;
    ASSERT_TRUE(waitWhileRunning([&] {
        if (agentInhibitors() != 0) return false;
        storedWhenLetGo = eventStates(database()) == "unlocked sleeping";
        return true;
    })) << output();
    EXPECT_TRUE(storedWhenLetGo) << "the sleep was let go before it was stored: "
                                 << eventStates(database());

    dbusmock::callSession(sessionPath_, "Lock");
    dbusmock::callSession(sessionPath_, "SetLockedHint", {true});
    dbusmock::prepareForSleep(false);
    ASSERT_TRUE(waitWhileRunning([&] { return count(database(), kLockedEvents) == 1; }))
        << output();
    EXPECT_TRUE(waitWhileRunning([] { return agentInhibitors() == 1; }))
        << "not held again after the wake";
    terminate();
    EXPECT_EQ(eventStates(database()), "unlocked sleeping locked");
}

// The second agent has no runtime folder: what tells the two apart is the database they share.
TEST_F(AgentEndToEnd, ASecondAgentLeavesAndTheFirstRecordsEachChangeOnce) {
    start("e2etwice", "offscreen");
    ASSERT_TRUE(waitWhileRunning([&] { return count(database(), kSessions) == 1; })) << output();
    expectASecondAgentLeaves();

    dbusmock::callSession(sessionPath_, "SetLockedHint", {true});
    ASSERT_TRUE(waitWhileRunning([&] { return count(database(), kLockedEvents) == 1; }))
        << output();
    terminate();
    EXPECT_EQ(eventStates(database()), "unlocked locked");
}

// A restart records the truth at once: nothing new when nothing changed while the agent
// was down, and a change made meanwhile well before the first heartbeat (45 s).
TEST_F(AgentEndToEnd, ARestartAddsAnEventOnlyForAChangeMadeWhileDown) {
    start("e2erestart", "offscreen");
    lockTheSession();
    killHard();
    const std::string killedAt = sessionUpdatedAt(database());

    restart();
    ASSERT_TRUE(waitWhileRunning([&] { return sessionUpdatedAt(database()) != killedAt; }))
        << output();
    EXPECT_EQ(eventStates(database()), "unlocked locked");
    killHard();

    dbusmock::callSession(sessionPath_, "SetLockedHint", {false});  // unlocked while down
    restart();
    ASSERT_TRUE(waitWhileRunning([&] {
        return eventStates(database()) == "unlocked locked unlocked";
    })) << eventStates(database())
        << "\n"
        << output();
    endWithSigterm();
}

// Whatever the data folder holds, or lets be written, a second agent on it leaves at once,
// naming the folder, and the first goes on alone.
TEST_F(AgentEndToEnd, ASecondAgentOnTheSameFolderLeavesWhateverTheFolderHolds) {
    const SpoiltFolder cases[] = {
        {"a link where a lock file once was",
         [&](const std::filesystem::path& folder) {
             std::filesystem::create_directories(folder);
             std::filesystem::create_symlink(home_ / "elsewhere", folder / "Tessmoor.db.lock");
         }},
        kReadOnlyFolder,
    };
    int made = 0;
    for (const SpoiltFolder& c : cases) {
        SCOPED_TRACE(c.name);
        spoil(c, "shared" + std::to_string(made));
        start(QString("e2eshared%1").arg(++made), "offscreen");
        // Past its lock, the first agent records or says why it cannot.
        ASSERT_TRUE(waitWhileRunning([&] {
            return count(database(), kSessions) == 1 ||
                   output().find("Not recording") != std::string::npos;
        })) << output();

        expectASecondAgentLeaves();
        EXPECT_FALSE(std::filesystem::exists(home_ / "elsewhere"));
        endWithSigterm();
        std::filesystem::permissions(dataFolder(), std::filesystem::perms::owner_all);
    }
}

// Data folders as their users set them up: moved to another disk and linked back (or linked
// by a dotfile tool), or holding a file of another user, which the agent cannot close. The
// agent records there, one agent at a time, and leaves what is not its own as it was,
// naming the files that others may read.
TEST_F(AgentEndToEnd, AFolderAsItsUserSetItUpIsRecordedInByOneAgent) {
    const SpoiltFolder cases[] = {
        {.name = "a link to the user's folder on another disk",
         .spoil =
             [&](const std::filesystem::path& folder) {
                 const auto moved = home_ / "disk" / "quorvane";
                 std::filesystem::create_directories(moved);
                 std::filesystem::permissions(moved, std::filesystem::perms::all &
                                                         ~std::filesystem::perms::group_write &
                                                         ~std::filesystem::perms::others_write);
                 std::filesystem::create_directories(folder.parent_path());
                 std::filesystem::create_directory_symlink(moved, folder);
             }},
        {.name = "another user's file in it",
         .spoil =
             [](const std::filesystem::path& folder) {
                 writeFile(folder / "notes", "another user's");
                 std::filesystem::permissions(
                     folder / "notes",
                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                         std::filesystem::perms::group_read | std::filesystem::perms::others_read);
             },
         .othersFiles = {"data/quorvane/notes"}},
    };
    int made = 0;
    for (const SpoiltFolder& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string n = std::to_string(made++);
        if (!spoil(c, "set-up" + n)) continue;
        std::vector<std::pair<std::filesystem::perms, uid_t>> before;
        for (const auto& file : c.othersFiles) {
            struct stat status {};
            ASSERT_EQ(lstat((home_ / file).c_str(), &status), 0) << file;
            before.emplace_back(std::filesystem::status(home_ / file).permissions(), status.st_uid);
        }
        start(QString::fromStdString("e2esetup" + n), "offscreen");
        lockTheSession();
        if (HasFatalFailure()) return;
        expectASecondAgentLeaves();
        terminate();

        EXPECT_EQ(std::filesystem::status(dataFolder()).permissions(),
                  std::filesystem::perms::owner_all);
        for (std::size_t i = 0; i < c.othersFiles.size(); ++i) {
            const auto file = home_ / c.othersFiles[i];
            struct stat status {};
            ASSERT_EQ(lstat(file.c_str(), &status), 0) << file;
            EXPECT_EQ(std::pair(std::filesystem::status(file).permissions(), status.st_uid),
                      before[i])
                << file;
            EXPECT_NE(output().find("open to other users: \"" + file.filename().string() + "\""),
                      std::string::npos)
                << output();
        }
    }
}

// A database that cannot be used: said once at error level with its cause, the file left
// as it was, and the agent still ends cleanly.
TEST_F(AgentEndToEnd, ADatabaseThatCannotBeOpenedIsSaidAndLeftAlone) {
    const SpoiltFolder cases[] = {
        {"corrupt file",
         [](const std::filesystem::path& folder) {
             std::filesystem::create_directories(folder);
             std::ofstream(folder / "Tessmoor.db", std::ios::binary) << std::string(8192, 'x');
         }},
        {"data folder is a file",
         [](const std::filesystem::path& folder) {
             std::filesystem::create_directories(folder.parent_path());
             std::ofstream(folder) << "not a folder";
         }},
        {.name = "a link to another user's folder",
         .spoil =
             [&](const std::filesystem::path& folder) {
                 std::filesystem::create_directories(home_ / "theirs");
                 std::filesystem::create_directories(folder.parent_path());
                 std::filesystem::create_directory_symlink(home_ / "theirs", folder);
             },
         .othersFiles = {"theirs"},
         .cause = "the folder the link leads to is not this user's"},
        {.name = "a database file of another user",
         .spoil =
             [](const std::filesystem::path& folder) {
                 std::filesystem::create_directories(folder);
                 db::Database((folder / "Tessmoor.db").string(), db::Configuration{})
                     .execute("CREATE TABLE marker (x)");
                 std::filesystem::permissions(
                     folder / "Tessmoor.db",
                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                         std::filesystem::perms::group_read | std::filesystem::perms::others_read);
             },
         .othersFiles = {"data/quorvane/Tessmoor.db"},
         .cause = "Tessmoor.db"},
        kReadOnlyFolder,
    };
    int made = 0;
    for (const SpoiltFolder& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string n = std::to_string(made++);
        if (!spoil(c, "spoilt" + n)) continue;
        const auto folder = dataFolder();
        const std::string before = fileContents(database());
        start(QString::fromStdString("e2espoilt" + n), "offscreen");
        const std::string line = "Not recording \u2014 ";
        ASSERT_TRUE(waitWhileRunning([&] { return output().find(line) != std::string::npos; }))
            << output();
        endWithSigterm();
        const std::string said = output();
        EXPECT_EQ(occurrences(said, line), 1u) << said;
        const auto cause = said.substr(said.find(line) + line.size());
        EXPECT_GT(cause.find('\n'), 0u) << "no cause given: " << said;
        EXPECT_NE(cause.substr(0, cause.find('\n')).find(c.cause), std::string::npos) << said;
        EXPECT_NE(said.find("nothing is recorded"), std::string::npos) << said;
        EXPECT_EQ(fileContents(database()), before);
        std::filesystem::permissions(folder.parent_path(), std::filesystem::perms::owner_all);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
    }
}

}  // namespace

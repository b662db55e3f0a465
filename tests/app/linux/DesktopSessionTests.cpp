// The desktop's lock sources against mocked desktop services on a private bus; run
// through scripts/dbus-test-session.sh.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "app/core/LockMonitorClient.h"
#include "app/core/LoginItem.h"
#include "app/linux/DesktopDependencies.h"
#include "app/linux/DesktopEntry.h"
#include "app/linux/DesktopSession.h"
#include "app/linux/QtMainExecutor.h"
#include "app/linux/SessionSignalSource.h"
#include "tests/app/linux/DBusMock.h"
#include "tests/app/linux/LockStateRecorder.h"
#include "tests/app/linux/QtTestApplication.h"
#include "tests/app/linux/TestFiles.h"

using namespace quorvane;
namespace fs = std::filesystem;

namespace {

// The names watched in the distributed center; observerCount and PostedNotifications go over only
// these, so a name left out is neither seen nor counted.
constexpr const char* kDistributedNames[] = {
    notifications::kScreenIsLocked, notifications::kScreenIsUnlocked,
    notifications::kScreensaverDidStart, notifications::kScreensaverDidStop};
// The names watched in the workspace center, used the same way.
constexpr const char* kWorkspaceNames[] = {notifications::kWillSleep,
                                           notifications::kDidWake,
                                           notifications::kScreensDidWake,
                                           notifications::kScreensDidSleep,
                                           notifications::kSessionDidResignActive,
                                           notifications::kSessionDidBecomeActive};

// The live environment for one session, with a readSession that counts its calls.
class DesktopSessionFixture : public testing::Test {
protected:
    // Waits, for each environment handed out by environmentFor, until both centers have no
    // observers left.
    void TearDown() override {
        // A stream that ended stops its monitor through the main executor: let that run.
        for (const auto& environment : environments_) {
            // EXPECT rather than ASSERT, so every environment is still checked after one fails.
            EXPECT_TRUE(runEventLoopUntil([&] { return observerCount(environment) == 0; }));
        }
    }

    // Builds the live environment on the system and session buses for `sessionId`, an empty id
    // included. The original readSession is captured by value as `read`, so the wrapper calls it
    // rather than itself; it captures `this`, so the fixture must outlive the environment.
    LockMonitorEnvironment environmentFor(const std::string& sessionId) {
        auto environment = makeDesktopLockMonitorEnvironment(
            main, {QDBusConnection::systemBus(), QDBusConnection::sessionBus(), sessionId});
        environment.readSession = [this, read = environment.readSession] {
            ++sessionReads;
            return read();
        };
        // Kept so TearDown can wait for its observers.
        environments_.push_back(environment);
        return environment;
    }

    // Until logind has told where the session is and what it holds.
    static bool waitForSession(const LockMonitorEnvironment& environment) {
        return runEventLoopUntil([&] { return environment.readSession().has_value(); });
    }

    // Sum over both centers and all listed names; zero means nothing still observes the
    // environment.
    static std::size_t observerCount(const LockMonitorEnvironment& environment) {
        std::size_t count = 0;
        for (const char* name : kDistributedNames)
            count += environment.distributed->observerCount(name);
        for (const char* name : kWorkspaceNames)
            count += environment.workspace->observerCount(name);
        return count;
    }

    // One executor shared by every environment the test builds.
    std::shared_ptr<QtMainExecutor> main = std::make_shared<QtMainExecutor>();
    // Counts reads from all environments of the test together.
    int sessionReads = 0;

private:
    std::vector<LockMonitorEnvironment> environments_;
};

// A session of its own for each test, on the mocked logind.
class LogindSessionFixture : public DesktopSessionFixture {
protected:
    // The three services must be up before any session is added, since calls to a missing service
    // throw. ASSERT here ends the test before its body runs.
    void SetUp() override {
        ASSERT_TRUE(
            dbusmock::waitForService(QDBusConnection::systemBus(), "org.freedesktop.login1"));
        ASSERT_TRUE(
            dbusmock::waitForService(QDBusConnection::sessionBus(), "org.gnome.ScreenSaver"));
        ASSERT_TRUE(
            dbusmock::waitForService(QDBusConnection::sessionBus(), "org.freedesktop.ScreenSaver"));
        // The counter lives across tests in the process; sessions added earlier stay on the mock,
        // so each test gets a fresh id such as "test1", then "test2".
        static int made = 0;
        sessionId = "test" + std::to_string(++made);
        sessionPath = dbusmock::addSession(QString::fromStdString(sessionId));
    }

    std::string sessionId;
    QString sessionPath;
};

// Every notification posted into the environment's two centers, as "center: name", while
// it lives.
class PostedNotifications {
public:
    // Adds one observer per listed name in each center; each records "center: name" in `posted`.
    explicit PostedNotifications(LockMonitorEnvironment environment)
        : environment_(std::move(environment)) {
        for (const char* name : kDistributedNames) {
            distributedTokens_.push_back(environment_.distributed->addObserver(
                name, [this](const auto& n) { posted.push_back("distributed: " + n.name); }));
        }
        for (const char* name : kWorkspaceNames) {
            workspaceTokens_.push_back(environment_.workspace->addObserver(
                name, [this](const auto& n) { posted.push_back("workspace: " + n.name); }));
        }
    }
    // Removes each observer through the tokens and the kept copy of the environment, so nothing
    // posts into a destroyed object.
    ~PostedNotifications() {
        for (auto token : distributedTokens_) environment_.distributed->removeObserver(token);
        for (auto token : workspaceTokens_) environment_.workspace->removeObserver(token);
    }

    std::vector<std::string> posted;

private:
    LockMonitorEnvironment environment_;
    std::vector<arch::NotificationCenter::ObserverToken> distributedTokens_;
    std::vector<arch::NotificationCenter::ObserverToken> workspaceTokens_;
};

// Each signal must turn into exactly one notification in the right center.
TEST_F(LogindSessionFixture, SignalsBecomeTheMonitorsNotifications) {
    // waitForSession comes before the observers are added, so the initial read posts nothing here.
    const auto environment = environmentFor(sessionId);
    ASSERT_TRUE(waitForSession(environment));
    PostedNotifications notifications(environment);
    const std::string distributed = "distributed: ";
    const std::string workspace = "workspace: ";
    struct Case {
        const char* name;
        std::function<void()> act;
        std::string expected;
    };
    // The cases run in order on one session and come in pairs, each undoing the one before it.
    const Case cases[] = {
        // The requests to the locker only make the session be read again: what changed
        // unannounced then counts.
        {"Lock after an unannounced lock",
         [&] {
             // The quiet write comes first, so the read that Lock causes finds the flag already
             // set.
             dbusmock::setLockedHintQuietly(sessionPath, true);
             dbusmock::callSession(sessionPath, "Lock");
         },
         distributed + notifications::kScreenIsLocked},
        {"Unlock after an unannounced unlock",
         [&] {
             dbusmock::setLockedHintQuietly(sessionPath, false);
             dbusmock::callSession(sessionPath, "Unlock");
         },
         distributed + notifications::kScreenIsUnlocked},
        {"LockedHint true", [&] { dbusmock::callSession(sessionPath, "SetLockedHint", {true}); },
         distributed + notifications::kScreenIsLocked},
        {"LockedHint false", [&] { dbusmock::callSession(sessionPath, "SetLockedHint", {false}); },
         distributed + notifications::kScreenIsUnlocked},
        {"Active false",
         [&] {
             // UpdateProperties announces the change, unlike setLockedHintQuietly.
             dbusmock::updateSession(sessionPath, {{"Active", false}});
         },
         workspace + notifications::kSessionDidResignActive},
        {"Active true",
         [&] {
             dbusmock::updateSession(sessionPath, {{"Active", true}});
         },
         workspace + notifications::kSessionDidBecomeActive},
        {"PrepareForSleep true", [] { dbusmock::prepareForSleep(true); },
         workspace + notifications::kWillSleep},
        {"PrepareForSleep false", [] { dbusmock::prepareForSleep(false); },
         workspace + notifications::kDidWake},
        {"GNOME screensaver on", [] { dbusmock::setGnomeScreenSaverActive(true); },
         distributed + notifications::kScreensaverDidStart},
        {"GNOME screensaver off", [] { dbusmock::setGnomeScreenSaverActive(false); },
         distributed + notifications::kScreensaverDidStop},
        {"freedesktop screensaver on", [] { dbusmock::setFreedesktopScreenSaverActive(true); },
         distributed + notifications::kScreensaverDidStart},
        {"freedesktop screensaver off", [] { dbusmock::setFreedesktopScreenSaverActive(false); },
         distributed + notifications::kScreensaverDidStop},
    };
    // Each case starts from an empty list, acts, then waits for the first notification.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        notifications.posted.clear();
        c.act();
        // ASSERT stops the whole table at the first case that posts nothing, instead of comparing
        // the rest against stale state.
        ASSERT_TRUE(runEventLoopUntil([&] { return !notifications.posted.empty(); }));
        EXPECT_EQ(notifications.posted, std::vector<std::string>{c.expected});
    }
}

// Signals from a second session on the same mock must post nothing for this one.
TEST_F(LogindSessionFixture, AnotherSessionsSignalsAreNotTaken) {
    // Added before the environment exists, so both sessions are on the mock from the start.
    const QString other = dbusmock::addSession(QString::fromStdString(sessionId + "other"));
    const auto environment = environmentFor(sessionId);
    ASSERT_TRUE(waitForSession(environment));
    PostedNotifications notifications(environment);

    // Lock, LockedHint and Active on the other session cover every kind of session signal taken
    // here.
    dbusmock::callSession(other, "Lock");
    dbusmock::callSession(other, "SetLockedHint", {true});
    dbusmock::updateSession(other, {{"Active", false}});
    // The mock signals in call order, so once this one has come the others would have too.
    dbusmock::callSession(sessionPath, "SetLockedHint", {false});
    ASSERT_TRUE(runEventLoopUntil([&] { return !notifications.posted.empty(); }));
    // Exactly one notification, from this session's own unlock.
    EXPECT_EQ(notifications.posted, std::vector<std::string>{std::string("distributed: ") +
                                                             notifications::kScreenIsUnlocked});
}

// Reads answer from what logind last said, without a call of their own.
TEST_F(LogindSessionFixture, SessionDictionaryMirrorsLockedHintAndActive) {
    const auto environment = environmentFor(sessionId);
    EXPECT_EQ(environment.readSession(), std::nullopt);  // logind has not answered yet
    ASSERT_TRUE(waitForSession(environment));
    // Keeps only boolean values; before logind answers, it gives an empty map.
    const auto flagsRead = [&] {
        std::map<std::string, bool> flags;
        if (const auto session = environment.readSession())
            for (const auto& [key, value] : *session)
                if (std::holds_alternative<bool>(value)) flags[key] = std::get<bool>(value);
        return flags;
    };
    // Waits until the two flags match, then checks that the session holds exactly those two keys,
    // all booleans, so any extra key fails.
    const auto expect = [&](bool locked, bool active) {
        const std::map<std::string, bool> expected{{"CGSSessionScreenIsLocked", locked},
                                                   {"kCGSSessionOnConsoleKey", active}};
        EXPECT_TRUE(runEventLoopUntil([&] { return flagsRead() == expected; }));
        const auto session = environment.readSession();
        ASSERT_TRUE(session);
        std::map<std::string, bool> flags;
        for (const auto& [key, value] : *session) {
            ASSERT_TRUE(std::holds_alternative<bool>(value)) << key;
            flags[key] = std::get<bool>(value);
        }
        EXPECT_EQ(flags, (std::map<std::string, bool>{{"CGSSessionScreenIsLocked", locked},
                                                      {"kCGSSessionOnConsoleKey", active}}));
    };
    // A new session is added unlocked and active.
    expect(false, true);
    dbusmock::setLockedHintQuietly(sessionPath, true);
    // operator[] reads false when the key is missing too, so this holds whether or not the map has
    // the key.
    EXPECT_EQ(flagsRead()["CGSSessionScreenIsLocked"], false);  // unannounced: not known yet
    dbusmock::callSession(sessionPath, "Lock");                 // a request reads it again
    expect(true, true);
    // An inactive session reads as off the console while the lock flag stays.
    dbusmock::updateSession(sessionPath, {{"Active", false}});
    expect(true, false);
}

// waitForCount(n) waits for n recorded states in all: the starting state, then one per LockedHint
// change.
TEST_F(LogindSessionFixture, LockedHintMakesTheStreamYieldLockedAndUnlocked) {
    LockStateRecorder recorder(LockMonitorClient::live(environmentFor(sessionId)).states());
    // The first state comes from the session's starting read: unlocked.
    ASSERT_TRUE(recorder.waitForCount(1));
    dbusmock::callSession(sessionPath, "SetLockedHint", {true});
    ASSERT_TRUE(recorder.waitForCount(2));
    dbusmock::callSession(sessionPath, "SetLockedHint", {false});
    ASSERT_TRUE(recorder.waitForCount(3));
    EXPECT_EQ(recorder.states(),
              (std::vector{LockState::unlocked, LockState::locked, LockState::unlocked}));
}

// Locked before the stream starts: the locked state is recorded twice, with no unlocked before or
// between.
TEST_F(LogindSessionFixture, StreamStartedLockedYieldsLocked) {
    dbusmock::setLockedHintQuietly(sessionPath, true);
    LockStateRecorder recorder(LockMonitorClient::live(environmentFor(sessionId)).states());
    ASSERT_TRUE(recorder.waitForCount(2));
    EXPECT_EQ(recorder.states(), (std::vector{LockState::locked, LockState::locked}));
}

// A session that stops being active reads as locked even though LockedHint is false.
TEST_F(LogindSessionFixture, LeavingTheConsoleReadsAsLocked) {
    LockStateRecorder recorder(LockMonitorClient::live(environmentFor(sessionId)).states());
    ASSERT_TRUE(recorder.waitForCount(1));
    dbusmock::updateSession(sessionPath, {{"Active", false}});
    ASSERT_TRUE(recorder.waitForCount(2));
    EXPECT_EQ(recorder.states(), (std::vector{LockState::unlocked, LockState::locked}));
}

// Going to sleep gives the sleeping state; waking reads the session again rather than going back
// to the state before sleep.
TEST_F(LogindSessionFixture, SleepYieldsSleepingAndWakeReadsTheSessionAgain) {
    LockStateRecorder recorder(LockMonitorClient::live(environmentFor(sessionId)).states());
    ASSERT_TRUE(recorder.waitForCount(1));
    dbusmock::prepareForSleep(true);
    ASSERT_TRUE(recorder.waitForCount(2));
    // Locked while asleep, without a signal: only the wake's read can tell.
    dbusmock::setLockedHintQuietly(sessionPath, true);
    // The wake is the only event after the quiet write, so locked can come only from its read.
    dbusmock::prepareForSleep(false);
    ASSERT_TRUE(recorder.waitForCount(3));
    EXPECT_EQ(recorder.states(),
              (std::vector{LockState::unlocked, LockState::sleeping, LockState::locked}));
}

// ActiveChanged's own value does not decide the state: each change makes the session be read
// again, and the quietly written LockedHint is what counts.
TEST_F(LogindSessionFixture, ScreenSaverActiveChangedReadsTheSessionAgain) {
    LockStateRecorder recorder(LockMonitorClient::live(environmentFor(sessionId)).states());
    ASSERT_TRUE(recorder.waitForCount(1));
    dbusmock::setLockedHintQuietly(sessionPath, true);
    dbusmock::setGnomeScreenSaverActive(true);
    ASSERT_TRUE(recorder.waitForCount(2));
    dbusmock::setLockedHintQuietly(sessionPath, false);
    // The freedesktop service's false after a quiet unlock gives unlocked, as the GNOME one's true
    // gave locked.
    dbusmock::setFreedesktopScreenSaverActive(false);
    ASSERT_TRUE(recorder.waitForCount(3));
    EXPECT_EQ(recorder.states(),
              (std::vector{LockState::unlocked, LockState::locked, LockState::unlocked}));
}

// An empty id follows the alias for the caller's own session.
TEST_F(LogindSessionFixture, WithoutASessionIdTheCallersOwnSessionIsFollowed) {
    // The alias must point at the session before the environment is built from it.
    dbusmock::pointAutoSessionAt(QString::fromStdString(sessionId));
    LockStateRecorder recorder(LockMonitorClient::live(environmentFor("")).states());
    ASSERT_TRUE(recorder.waitForCount(1));
    // The signals come from the session's own object, not from the alias.
    dbusmock::callSession(sessionPath, "SetLockedHint", {true});
    ASSERT_TRUE(recorder.waitForCount(2));
    EXPECT_EQ(recorder.states(), (std::vector{LockState::unlocked, LockState::locked}));
}

// An id logind doesn't know never gives a session, and the stream then reports unlocked and
// nothing more.
TEST_F(LogindSessionFixture, AnUnknownSessionReadsAsNoDictionary) {
    const auto environment = environmentFor("nosuchsession");
    EXPECT_EQ(environment.readSession(), std::nullopt);
    LockStateRecorder recorder(LockMonitorClient::live(environment).states());
    ASSERT_TRUE(recorder.waitForCount(1));
    EXPECT_EQ(recorder.states(), std::vector{LockState::unlocked});
}

// The values main() installs: the session from $XDG_SESSION_ID on the real buses, the Qt
// event loop, and this program's autostart entry.
TEST_F(LogindSessionFixture, InstalledDesktopFollowsTheSessionAndRegistersThisProgram) {
    // The autostart entry goes under a config directory in the test's own directory.
    const fs::path configHome = testDirectory() / "config";
    ScopedEnvironment session("XDG_SESSION_ID", sessionId);
    ScopedEnvironment config("XDG_CONFIG_HOME", configHome.string());
    // Installed inside withDependencies and released only after it returns.
    DesktopResources desktop;
    // The first lambda installs the values; the second runs with them in place.
    foundation::withDependencies(
        [&](foundation::DependencyValues& values) { desktop = installDesktopDependencies(values); },
        [&] {
            const auto loginItem = foundation::dependency<LoginItemClientKey>();
            // Before registering nothing is in place, and registerApp enables it at once.
            EXPECT_EQ(loginItem.status(), LoginItemStatus::notRegistered);
            loginItem.registerApp();
            EXPECT_EQ(loginItem.status(), LoginItemStatus::enabled);
            const auto entry =
                DesktopEntry::parse(readFile(configHome / "autostart" / "quorvane.desktop"));
            // The Exec line must name the running test binary as its only argument.
            EXPECT_EQ(entry.execArguments(),
                      std::vector{QCoreApplication::applicationFilePath().toStdString()});

            // This environment doesn't come from environmentFor, so TearDown won't wait for it;
            // the check is made here instead.
            const auto environment = foundation::dependency<LockMonitorEnvironmentKey>();
            LockStateRecorder recorder(LockMonitorClient::live(environment).states());
            ASSERT_TRUE(recorder.waitForCount(1));
            dbusmock::callSession(sessionPath, "SetLockedHint", {true});
            ASSERT_TRUE(recorder.waitForCount(2));
            EXPECT_EQ(recorder.states(), (std::vector{LockState::unlocked, LockState::locked}));
            // Ending the recorder first lets the observers drop to zero below.
            recorder.stop();
            EXPECT_TRUE(runEventLoopUntil([&] { return observerCount(environment) == 0; }));
        });
    desktop.release();
}

// With lock-on-suspend: will-sleep, the request to lock, the locker's news, the wake. The
// request is not news, and the news waits for the wake: asleep, then locked, never unlocked.
TEST_F(LogindSessionFixture, ALockDuringSleepIsTakenAfterTheWake) {
    // Lock requests and the locker's news during sleep must add no state until the wake.
    LockStateRecorder recorder(LockMonitorClient::live(environmentFor(sessionId)).states());
    ASSERT_TRUE(recorder.waitForCount(1));
    dbusmock::prepareForSleep(true);
    ASSERT_TRUE(recorder.waitForCount(2));
    // Lock, then the locker's LockedHint, both while asleep; the recorder still has two states
    // here.
    dbusmock::callSession(sessionPath, "Lock");
    dbusmock::callSession(sessionPath, "SetLockedHint", {true});
    dbusmock::prepareForSleep(false);
    ASSERT_TRUE(recorder.waitForCount(3));
    EXPECT_EQ(recorder.states(),
              (std::vector{LockState::unlocked, LockState::sleeping, LockState::locked}));
}

// Lock news that comes while asleep waits for the wake, which ends the asleep state: posted
// at once, it would end that state before the machine has even slept.
TEST_F(LogindSessionFixture, LockNewsWhileAsleepIsPostedOnlyAfterTheWake) {
    // The notification order around a wake: the wake first, then the lock news held back while
    // asleep.
    const auto environment = environmentFor(sessionId);
    ASSERT_TRUE(waitForSession(environment));
    PostedNotifications notifications(environment);
    dbusmock::prepareForSleep(true);
    // The will-sleep notification is waited for, then cleared, so only what follows is compared.
    ASSERT_TRUE(runEventLoopUntil([&] { return !notifications.posted.empty(); }));
    notifications.posted.clear();
    dbusmock::callSession(sessionPath, "SetLockedHint", {true});
    dbusmock::prepareForSleep(false);
    // At least two, because the held lock news comes after the wake.
    ASSERT_TRUE(runEventLoopUntil([&] { return notifications.posted.size() >= 2; }));
    EXPECT_EQ(
        notifications.posted,
        (std::vector<std::string>{std::string("workspace: ") + notifications::kDidWake,
                                  std::string("distributed: ") + notifications::kScreenIsLocked}));
}

// A stream starts from the session's real state: a session locked before the agent
// started is never first reported unlocked.
TEST_F(LogindSessionFixture, TheFirstStateWaitsForLogindsAnswer) {
    // The flag is set quietly before the stream exists, so only logind's answer can report it.
    dbusmock::setLockedHintQuietly(sessionPath, true);
    LockStateRecorder recorder(LockMonitorClient::live(environmentFor(sessionId)).states());
    ASSERT_TRUE(recorder.waitForCount(1));
    // The first state recorded is already locked, never unlocked.
    EXPECT_EQ(recorder.states().front(), LockState::locked);
}

// The sleep inhibitor as logind sees it: held while awake, let go once the asleep state is
// written (or at the latest after the limit), held again after the wake.
TEST_F(LogindSessionFixture, TheSleepInhibitorIsHeldUntilTheAsleepWrite) {
    // Counts the sleep inhibitors in delay mode that logind lists for this program.
    const auto held = [] { return dbusmock::inhibitorCount("Quorvane", "sleep", "delay"); };
    // Built directly so the test can reach asleepWritten and the source itself.
    DesktopSession session = makeDesktopSession(
        main, {QDBusConnection::systemBus(), QDBusConnection::sessionBus(), sessionId});
    PostedNotifications notifications(session.environment);
    // The inhibitor is taken once the session is running, before any sleep.
    ASSERT_TRUE(runEventLoopUntil([&] { return held() == 1; }));

    dbusmock::prepareForSleep(true);
    // Will-sleep has been posted, yet the inhibitor must still be held.
    ASSERT_TRUE(runEventLoopUntil([&] { return !notifications.posted.empty(); }));
    EXPECT_EQ(held(), 1) << "let go before the asleep state was written";
    // Reporting the asleep state written lets logind go on to sleep.
    session.asleepWritten();
    EXPECT_TRUE(runEventLoopUntil([&] { return held() == 0; }));

    // After the wake the inhibitor is taken again.
    dbusmock::prepareForSleep(false);
    EXPECT_TRUE(runEventLoopUntil([&] { return held() == 1; }));

    // A write that never ends holds the sleep up for a few seconds at most.
    dbusmock::prepareForSleep(true);
    // No asleepWritten this time: the inhibitor must still go, within the time runEventLoopUntil
    // allows.
    EXPECT_TRUE(runEventLoopUntil([&] { return held() == 0; }));
    dbusmock::prepareForSleep(false);
    EXPECT_TRUE(runEventLoopUntil([&] { return held() == 1; }));

    // Destroying the source ends the session, and logind no longer lists the inhibitor.
    session.source.reset();  // the agent ends: logind sees the inhibitor go
    EXPECT_TRUE(runEventLoopUntil([&] { return held() == 0; }));
}

// A logind that takes 5 s to answer never holds the event loop: a 50 ms timer keeps its
// pace, and the state still comes once logind answers.
TEST_F(LogindSessionFixture, ASlowLogindNeverHoldsTheEventLoop) {
    // The lock is set first, so the slow answer is what finally reports locked.
    dbusmock::setLockedHintQuietly(sessionPath, true);
    dbusmock::answerGetAllSlowly(sessionPath, 5);
    // Measures the longest gap between ticks of a 50 ms timer while the stream waits for logind.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    sinceTick.start();
    ticker.start(50);
    LockStateRecorder recorder(LockMonitorClient::live(environmentFor(sessionId)).states());
    // 30 s leaves room for the 5 s answer.
    ASSERT_TRUE(recorder.waitForCount(1, std::chrono::seconds(30)));
    ticker.stop();
    EXPECT_EQ(recorder.states().front(), LockState::locked);
    // 50 ms period plus 250 ms slack; a blocking call would show a gap near the full 5 s.
    EXPECT_LT(longestGap, 50 + 250) << "the event loop was held";
}

// Run on a bus where logind never appears (the helper's --without-logind).
TEST_F(DesktopSessionFixture, WithoutLogindTheStateIsUnlockedAndSignalsAreSafe) {
    // The session bus must have its mocks while the system bus has no logind.
    ASSERT_TRUE(dbusmock::waitForService(QDBusConnection::sessionBus(), "org.gnome.ScreenSaver"));
    ASSERT_FALSE(QDBusConnection::systemBus()
                     .interface()
                     ->isServiceRegistered("org.freedesktop.login1")
                     .value())
        << "this case needs a bus without logind";
    // Once for an explicit id and once for the caller's own session.
    for (const std::string id : {"c1", ""}) {
        SCOPED_TRACE(id);
        const auto environment = environmentFor(id);
        // With no logind there is no session to read.
        EXPECT_EQ(environment.readSession(), std::nullopt);
        {
            LockStateRecorder recorder(LockMonitorClient::live(environment).states());
            ASSERT_TRUE(recorder.waitForCount(1));
            // The screensaver change must cause a read, yet the state stays unlocked.
            const int readsBefore = sessionReads;
            // The value differs by pass: false for "c1", true for the empty id.
            dbusmock::setGnomeScreenSaverActive(id.empty());
            ASSERT_TRUE(runEventLoopUntil([&] { return sessionReads > readsBefore; }));
            EXPECT_EQ(recorder.states(), std::vector{LockState::unlocked});
        }
        // Once the recorder's scope ends, its observers must all be gone before the next pass.
        ASSERT_TRUE(runEventLoopUntil([&] { return observerCount(environment) == 0; }));
    }
}

// A mocked logind started mid-test on the bus without one, owning its name only once the
// session `id` is in place; stopped when it goes.
class LateLogind {
public:
    // Starts python3's dbusmock with the late-logind template; for id "late1" and locked true the
    // parameters are {"session": "late1", "locked": true}. Standard output is discarded.
    LateLogind(const std::string& id, bool locked) {
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.start("/usr/bin/python3",
                       {"-m", "dbusmock", "--template", QUORVANE_LATE_LOGIND_TEMPLATE, "-p",
                        QString::fromStdString(R"({"session": ")" + id + R"(", "locked": )" +
                                               (locked ? "true" : "false") + "}")});
    }
    // Stops the process and waits up to 10 s for it to exit.
    ~LateLogind() {
        process_.terminate();
        process_.waitForFinished(10000);
    }

private:
    QProcess process_;
};

// Run on a bus where logind is missing at start and comes later: the session it brings is
// then followed as from the start, and the sleep inhibitor is taken.
TEST_F(DesktopSessionFixture, WithoutLogindAtStartALogindThatComesLaterIsFollowed) {
    QDBusConnection systemBus = QDBusConnection::systemBus();
    ASSERT_FALSE(systemBus.interface()->isServiceRegistered("org.freedesktop.login1").value())
        << "this case needs a bus without logind";
    const std::string id = "late1";
    // Built while logind is missing, so it must pick logind up later.
    DesktopSession session =
        makeDesktopSession(main, {systemBus, QDBusConnection::sessionBus(), id});
    {
        LockStateRecorder recorder(LockMonitorClient::live(session.environment).states());
        ASSERT_TRUE(recorder.waitForCount(1));
        // Waits until the source reports isSessionKnown, before logind exists.
        ASSERT_TRUE(runEventLoopUntil([&] { return session.source->isSessionKnown(); }));

        // Started with the session locked, so its arrival must add the locked state.
        LateLogind logind(id, true);
        ASSERT_TRUE(dbusmock::waitForService(systemBus, "org.freedesktop.login1"));
        // Python under a loaded sanitizer run can take a while to answer.
        ASSERT_TRUE(recorder.waitForCount(2, std::chrono::seconds(30)));
        // The sleep inhibitor is taken from the logind that came late.
        EXPECT_TRUE(runEventLoopUntil(
            [] { return dbusmock::inhibitorCount("Quorvane", "sleep", "delay") == 1; }));
        // The session's path is built from its id.
        dbusmock::callSession(QString::fromStdString("/org/freedesktop/login1/session/" + id),
                              "SetLockedHint", {false});
        ASSERT_TRUE(recorder.waitForCount(3));
        EXPECT_EQ(recorder.states(),
                  (std::vector{LockState::unlocked, LockState::locked, LockState::unlocked}));
    }
    // The recorder and the late logind are gone by now, and the observers must drop to zero before
    // the source is reset.
    EXPECT_TRUE(runEventLoopUntil([&] { return observerCount(session.environment) == 0; }));
    session.source.reset();
}

}  // namespace

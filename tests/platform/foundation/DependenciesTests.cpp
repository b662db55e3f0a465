/*
 * Exercises the dependency store. A key type names its Value and static factories, and
 * DependencyValues picks the one matching its context, using liveValue where a key has no other.
 * withDependencies overrides values for the calling thread and for TaskHandle tasks started under
 * it, nesting and restoring on the way out. prepareDependencies sets values for all threads once,
 * and a later call is reported as an issue. Further tests cover the folder keys read from the
 * environment, the logger's sink and issue reporting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/foundation/Dependencies.h"
#include "platform/foundation/Logger.h"
#include "platform/foundation/TaskHandle.h"
#include "tests/platform/foundation/ScopedEnvironment.h"

using namespace foundation;

namespace {

struct GreetingKey {
    using Value = std::string;
    static Value liveValue() { return "live"; }
    static Value previewValue() { return "preview"; }
    static Value testValue() { return "test"; }
};

// Has only liveValue, to show which value other contexts fall back to.
struct LiveOnlyKey {
    using Value = int;
    static Value liveValue() { return 7; }
};

// Counts liveValue calls: each call returns a pointer to a fresh count, so two equal pointers show
// the default was made only once.
std::atomic<int> madeCount = 0;
struct CountedKey {
    using Value = std::shared_ptr<int>;
    static Value liveValue() { return std::make_shared<int>(++madeCount); }
};

TEST(Dependencies, DefaultsFollowTheContext) {
    // Tests run in the test context, so keys with a testValue yield it.
    EXPECT_EQ(currentDependencies().context, DependencyContext::test);
    EXPECT_EQ(dependency<GreetingKey>(), "test");
    DependencyValues values;
    values.context = DependencyContext::preview;
    EXPECT_EQ(values.get<GreetingKey>(), "preview");
    // Without a previewValue, the preview context uses liveValue's 7.
    EXPECT_EQ(values.get<LiveOnlyKey>(), 7);
    values.context = DependencyContext::live;
    EXPECT_EQ(values.get<GreetingKey>(), "live");
}

TEST(Dependencies, ADefaultIsMadeOnceAndShared) {
    const auto first = dependency<CountedKey>();
    const auto second = dependency<CountedKey>();
    // Comparing shared pointers compares the objects, so equality means one shared default.
    EXPECT_EQ(first, second);
    // Another thread gets the same default, so it is shared across threads, not cached per thread.
    std::thread([&] { EXPECT_EQ(dependency<CountedKey>(), first); }).join();
}

TEST(Dependencies, OverrideIsSeenOnItsThreadAndInTasksStartedUnderIt) {
    withDependencies(
        [](DependencyValues& v) { v.set<GreetingKey>("override"); },
        [] {
            EXPECT_EQ(dependency<GreetingKey>(), "override");

            // A task started inside the override inherits it.
            TaskHandle<std::string> task([](std::stop_token) { return dependency<GreetingKey>(); });
            EXPECT_EQ(task.wait(), "override");

            std::string onOtherThread;
            // A plain std::thread does not inherit the override and sees the test default.
            std::thread([&] { onOtherThread = dependency<GreetingKey>(); }).join();
            EXPECT_EQ(onOtherThread, "test");

            withDependencies([](DependencyValues& v) { v.set<GreetingKey>("inner"); },
                             [] { EXPECT_EQ(dependency<GreetingKey>(), "inner"); });
            // Leaving the inner block restores the outer override, not the default.
            EXPECT_EQ(dependency<GreetingKey>(), "override");
        });
    // After the outer block, the default is back.
    EXPECT_EQ(dependency<GreetingKey>(), "test");
}

TEST(Dependencies, PreparedOnceAFailedPreparationChangesNothing) {
    IssueCollector issues;
    withDependencies([&](DependencyValues& v) { v.set<IssueSinkKey>(issues.sink()); },
                     [&] {
                         // The preparation throws after it has already set a value.
                         EXPECT_THROW(prepareDependencies([](DependencyValues& v) {
                                          v.set<LiveOnlyKey>(1);
                                          throw std::runtime_error("cannot open");
                                      }),
                                      std::runtime_error);
                         // Seeing 7, not 1, shows the half-done preparation was discarded whole.
                         EXPECT_EQ(dependency<LiveOnlyKey>(), 7);
                     });

    prepareDependencies([](DependencyValues& v) { v.set<LiveOnlyKey>(2); });
    // A prepared value is seen on threads other than the one that prepared it.
    std::thread([] { EXPECT_EQ(dependency<LiveOnlyKey>(), 2); }).join();

    withDependencies(
        [&](DependencyValues& v) { v.set<IssueSinkKey>(issues.sink()); },
        [&] { prepareDependencies([](DependencyValues& v) { v.set<LiveOnlyKey>(3); }); });
    // A second preparation raises no exception but is reported as one issue. The earlier failed
    // one threw and was not counted.
    EXPECT_EQ(issues.count(), 1u);
    // The second preparation changed nothing, so the first value, 2, stands.
    std::thread([] { EXPECT_EQ(dependency<LiveOnlyKey>(), 2); }).join();
}

TEST(Dependencies, FoldersFollowTheEnvironmentAtEveryRead) {
    for (const char* folder : {"/first", "/second"}) {
        ScopedEnvironment environment;
        // Each pass sets different folders and reads them back, so the keys are not cached from an
        // earlier read.
        environment.set("TMPDIR", folder).set("XDG_DATA_HOME", folder);
        EXPECT_EQ(dependency<TemporaryDirectoryKey>(), folder);
        EXPECT_EQ(dependency<ApplicationSupportDirectoryKey>().parent_path(), folder);
    }
    ScopedEnvironment environment;
    environment.set("TMPDIR", std::nullopt);
    // With TMPDIR unset, the temporary folder falls back to /tmp.
    EXPECT_EQ(dependency<TemporaryDirectoryKey>(), "/tmp");
}

TEST(Dependencies, ApplicationSupportFolderFollowsTheXdgDataHome) {
    struct Case {
        const char* name;
        std::optional<std::string> xdgDataHome;
        std::optional<std::string> home;
        std::optional<std::filesystem::path> parent;  // none: no folder can be named
    };
    // An empty XDG_DATA_HOME counts as unset, and HOME/.local/share is used. With neither variable
    // usable, no folder can be named.
    const Case cases[] = {
        {"data home set", "/data/My Home", "/home/me", std::filesystem::path("/data/My Home")},
        {"empty data home", "", "/home/me", std::filesystem::path("/home/me/.local/share")},
        {"no data home", std::nullopt, "/home/me", std::filesystem::path("/home/me/.local/share")},
        {"data home without home", "/data", std::nullopt, std::filesystem::path("/data")},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
        {"both empty", "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnvironment environment;
        environment.set("XDG_DATA_HOME", c.xdgDataHome).set("HOME", c.home);
        if (c.parent) {
            // Calls liveValue directly, since the default made through dependency() is made only
            // once and would not follow each row's environment.
            const auto folder = ApplicationSupportDirectoryKey::liveValue();
            EXPECT_EQ(folder.parent_path(), *c.parent);
            // The folder is named foundation_tests within the chosen parent.
            EXPECT_EQ(folder.filename(), "foundation_tests");
        } else {
            EXPECT_THROW(ApplicationSupportDirectoryKey::liveValue(),
                         ApplicationSupportDirectoryUnavailable);
        }
    }
}

TEST(Logging, WritesToTheCurrentSinkAndTheDisabledLoggerDropsAll) {
    auto capture = std::make_shared<CaptureLogSink>();
    // The logger's two names are copied onto each entry it writes, as checked below.
    const Logger logger("com.quorvane.helper", "database");
    withDependencies([&](DependencyValues& v) { v.set<LogSinkKey>(capture); },
                     [&] {
                         logger.info("opened");
                         logger.error("failed");
                         // The disabled logger writes nothing even at fault level, so only two
                         // entries arrive.
                         Logger::disabled().fault("never");
                     });
    ASSERT_EQ(capture->entries().size(), 2u);
    EXPECT_TRUE(capture->contains(LogLevel::info, "opened"));
    EXPECT_TRUE(capture->contains(LogLevel::error, "failed"));
    EXPECT_EQ(capture->entries()[0].subsystem, "com.quorvane.helper");
    EXPECT_EQ(capture->entries()[0].category, "database");
}

TEST(IssueReporting, ReportsWithLocationButNeverCancellation) {
    IssueCollector issues;
    auto capture = std::make_shared<CaptureLogSink>();
    withDependencies([&](DependencyValues& v) { v.set<IssueSinkKey>(issues.sink()); },
                     [&] {
                         reportIssue("sync failed",
                                     std::make_exception_ptr(std::runtime_error("disk full")));
                         // A cancellation is not reported, so only the first report counts.
                         reportIssue("stopped", std::make_exception_ptr(CancellationError()));
                     });
    ASSERT_EQ(issues.count(), 1u);
    const Issue issue = issues.issues()[0];
    EXPECT_EQ(issue.message, "sync failed");
    // The location is captured at the call site in this file, not inside reportIssue.
    EXPECT_NE(std::string(issue.location.file_name()).find("DependenciesTests.cpp"),
              std::string::npos);
    // The description joins the message and the exception's text with ": ".
    EXPECT_NE(issue.description().find("sync failed: disk full"), std::string::npos);

    withDependencies([&](DependencyValues& v) { v.set<LogSinkKey>(capture); },
                     [&] { reportIssue("unexpected"); });
    ASSERT_EQ(capture->entries().size(), 1u);
    EXPECT_EQ(capture->entries()[0].level, LogLevel::fault);
    EXPECT_EQ(capture->entries()[0].subsystem, "com.apple.runtime-issues");
}

}  // namespace

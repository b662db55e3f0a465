/*
 * Tests defaultDatabase and openDefaultDatabase. defaultDatabase gives the DatabaseWriter
 * installed under DefaultDatabaseKey, or otherwise a single shared queue. Where
 * openDefaultDatabase opens depends on the dependency context: outside live runs every opening is
 * a new UUID-named file in the temporary folder, while live runs use a given path as it is, or
 * else Tessmoor.db under Application Support. Live openings also tighten the data folder and the
 * database files to owner-only, leave other files alone and name them in a single log line, and
 * let failures pass through with their own types.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/Database.h"
#include "platform/db/DatabaseError.h"
#include "platform/db/DatabaseQueue.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/Logger.h"
#include "tessmoor/database/DefaultDatabase.h"
#include "tests/platform/db/TemporaryPath.h"
#include "tests/platform/db/ThrownDatabaseError.h"
#include "tests/platform/foundation/ScopedEnvironment.h"

namespace {

namespace fs = std::filesystem;
using foundation::DependencyContext;
using foundation::DependencyValues;
using foundation::withDependencies;

// Runs `body` in `context`, with the Application Support and temporary folders set when
// given (by default they follow the environment: TMPDIR is this test's own folder).
template <class Body>
void inContext(DependencyContext context, Body&& body,
               std::optional<fs::path> applicationSupport = std::nullopt,
               std::optional<fs::path> temporary = std::nullopt) {
    // The values set here apply only while body runs; afterwards the earlier dependency values
    // return, as the InstalledOne test relies on.
    withDependencies(
        [&](DependencyValues& values) {
            values.context = context;
            if (applicationSupport) {
                values.set<foundation::ApplicationSupportDirectoryKey>(*applicationSupport);
            }
            if (temporary) values.set<foundation::TemporaryDirectoryKey>(*temporary);
        },
        std::forward<Body>(body));
}

// sqlite_schema lists every table, index, view and trigger, so a count of 0 means a blank
// database.
std::int64_t tableCount(db::DatabaseWriter& database) {
    return database.read([](db::Database& db) {
        return std::get<std::int64_t>(db.fetchOne("SELECT count(*) FROM sqlite_schema")->storage());
    });
}

TEST(DefaultDatabase, WithoutAnInstalledOneIsAnEmptyInMemoryQueue) {
    // With nothing installed, the default is a DatabaseQueue with an empty path and no schema, and
    // repeated calls return the same shared instance.
    const auto database = tessmoor::defaultDatabase();
    ASSERT_TRUE(database);
    EXPECT_NE(dynamic_cast<db::DatabaseQueue*>(database.get()), nullptr);
    EXPECT_EQ(database->path(), "");
    EXPECT_EQ(tableCount(*database), 0);
    EXPECT_EQ(tessmoor::defaultDatabase(), database);
}

TEST(DefaultDatabase, InstalledOneIsTheDefaultInItsScope) {
    auto installed = std::make_shared<db::DatabaseQueue>();
    withDependencies(
        [&](DependencyValues& values) { values.set<tessmoor::DefaultDatabaseKey>(installed); },
        [&] { EXPECT_EQ(tessmoor::defaultDatabase(), installed); });
    // Outside the scope the default reverts, so the installed queue is not kept as the default.
    EXPECT_NE(tessmoor::defaultDatabase(), installed);
}

TEST(OpenDefaultDatabase, OutsideLiveRunsEveryOpeningIsANewTemporaryFile) {
    // Upper-case hex UUID followed by .db, the file name expected inside the folder.
    const std::regex uuidName("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.db");
    const std::string environmentFolder = std::getenv("TMPDIR");
    const std::string otherFolder = temporaryPath("other").string();
    fs::create_directory(otherFolder);
    struct Case {
        const char* name;
        DependencyContext context;
        std::optional<std::string> path;
        std::optional<std::string> temporaryFolder;  // none: as TMPDIR says
    };
    const Case cases[] = {
        {"test", DependencyContext::test, std::nullopt, std::nullopt},
        {"test with a path", DependencyContext::test, temporaryPath("given.db").string(),
         std::nullopt},
        {"preview", DependencyContext::preview, std::nullopt, std::nullopt},
        {"folder without a trailing separator", DependencyContext::test, std::nullopt, otherFolder},
        {"folder with a trailing separator", DependencyContext::test, std::nullopt,
         otherFolder + "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = c.temporaryFolder.value_or(environmentFolder);
        // The trailing separator is stripped so that "folder/" and "folder" give one prefix; the
        // opened path must be folder + "/" + name, with no doubled slash.
        if (folder.back() == '/') folder.pop_back();
        const auto open = [&] {
            const auto first = tessmoor::openDefaultDatabase(c.path);
            const auto second = tessmoor::openDefaultDatabase(c.path);
            // Two openings with the same arguments must give two different files.
            EXPECT_NE(first->path(), second->path());
            for (const auto& database : {first, second}) {
                const std::string& path = database->path();
                // rfind with position 0 is a prefix check: the file sits directly in the chosen
                // folder.
                ASSERT_EQ(path.rfind(folder + "/", 0), 0u) << path;
                EXPECT_TRUE(std::regex_match(path.substr(folder.size() + 1), uuidName)) << path;
                EXPECT_TRUE(fs::is_regular_file(path)) << path;
            }
        };
        // Only the two "folder" cases override the temporary directory; the rest follow TMPDIR.
        inContext(c.context, open, std::nullopt,
                  c.temporaryFolder ? std::optional<fs::path>(*c.temporaryFolder) : std::nullopt);
    }
    // Outside live runs the given path is ignored, so given.db is never created.
    EXPECT_FALSE(fs::exists(temporaryPath("given.db")));
}

TEST(OpenDefaultDatabase, LiveWithoutAPathOpensTessmoorDbInApplicationSupport) {
    // Folder names with a space, a percent sign, a question mark and a hash check that the path is
    // escaped in the file: URI.
    for (const char* folderName : {"Data Home", "100% sure", "what?#now"}) {
        SCOPED_TRACE(folderName);
        const fs::path dataHome = temporaryPath(folderName);
        ScopedEnvironment environment;
        // XDG_DATA_HOME chooses the Application Support root, here a folder that does not exist
        // yet, so the opener must create it.
        environment.set("XDG_DATA_HOME", dataHome.string());
        ASSERT_FALSE(fs::exists(dataHome));

        inContext(DependencyContext::live, [&] {
            const auto database = tessmoor::openDefaultDatabase();
            const std::string& uri = database->path();
            // In live runs path() is a URI: it starts with "file:" and holds no raw space.
            EXPECT_EQ(uri.rfind("file:", 0), 0u) << uri;
            EXPECT_EQ(uri.find(' '), std::string::npos) << uri;
            EXPECT_EQ(uri.substr(uri.rfind('/') + 1), "Tessmoor.db");
            database->write([](db::Database& db) { db.execute("CREATE TABLE marker (x)"); });
        });

        const fs::path file = dataHome / "database_tests" / "Tessmoor.db";
        ASSERT_TRUE(fs::is_regular_file(file)) << file;
        // Opening the file by its plain path and finding the marker table shows the URI pointed at
        // this file; the journal mode stays WAL.
        db::Database reopened(file.string(), db::Configuration{});
        EXPECT_EQ(reopened.fetchOne("SELECT count(*) FROM marker"),
                  db::DatabaseValue(std::int64_t{0}));
        EXPECT_EQ(reopened.fetchOne("PRAGMA journal_mode"), db::DatabaseValue("wal"));
    }
}

// The database says when the machine was left alone: its folder and files are the user's
// alone, whether made now or left open to others by an earlier build.
TEST(OpenDefaultDatabase, TheDataFolderAndTheDatabaseFilesAreTheUsersAlone) {
    // Under umask 022 new folders would be 0755 and files 0644, so the 0700 and 0600 results below
    // come from the opener; the old umask is restored at the end.
    const mode_t umask = ::umask(022);
    const auto modeOf = [](const fs::path& path) {
        struct stat status {};
        // Returns the permission bits, or 0 when the path cannot be statted.
        return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0u;
    };
    for (const bool leftOpen : {false, true}) {
        SCOPED_TRACE(leftOpen ? "left open by an earlier build" : "made anew");
        const fs::path applicationSupport =
            temporaryPath(leftOpen ? "earlier" : "new") / "data" / "app";
        const fs::path file = applicationSupport / "Tessmoor.db";
        if (leftOpen) {
            fs::create_directories(applicationSupport);
            // The pre-made folder and files get group- and other-readable modes, the state an
            // earlier build could leave behind.
            fs::permissions(applicationSupport, static_cast<fs::perms>(0755));
            db::Database(file.string(), db::Configuration{})
                .execute("PRAGMA journal_mode = WAL; CREATE TABLE marker (x)");
            for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
                // Append mode plus flush creates each file if it is missing without truncating the
                // database already written.
                std::ofstream(file.string() + suffix, std::ios::app).flush();
                fs::permissions(file.string() + suffix, static_cast<fs::perms>(0644));
            }
        }
        inContext(
            DependencyContext::live,
            [&] {
                const auto database = tessmoor::openDefaultDatabase();
                database->write(
                    [](db::Database& db) { db.execute("CREATE TABLE IF NOT EXISTS marker (x)"); });
                EXPECT_EQ(modeOf(applicationSupport), 0700u);
                // Only the Application Support folder itself is closed: its parent keeps 0755 when
                // it already existed, and is 0700 when the opener made it.
                EXPECT_EQ(modeOf(applicationSupport.parent_path()), leftOpen ? 0755u : 0700u);
                for (const char* suffix : {"", "-wal", "-shm"}) {
                    EXPECT_EQ(modeOf(file.string() + suffix), 0600u) << std::oct << suffix;
                }
                if (leftOpen) {
                    // A -journal file exists only in the left-open case, and there it is closed to
                    // 0600 too.
                    EXPECT_EQ(modeOf(file.string() + "-journal"), 0600u);
                }
            },
            applicationSupport);
    }
    ::umask(umask);
}

// Files in the data folder that are not the database's are not the opener's to close:
// another user's file (which its user could not close) or one linked in from elsewhere
// (which keeps the mode it has there). They stay as they are, and one line names those
// that other users may read.
TEST(OpenDefaultDatabase, OtherFilesInTheDataFolderStayAsTheyAreAndAreNamed) {
    const mode_t umask = ::umask(022);
    // Mode and owner are recorded before and after the opening to show that neither changed.
    const auto statusOf = [](const fs::path& path) {
        struct stat status {};
        EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
        return std::pair(status.st_mode & 07777, status.st_uid);
    };
    const fs::path applicationSupport = temporaryPath("data") / "app";
    fs::create_directories(applicationSupport);
    std::vector<fs::path> others{applicationSupport / "notes", temporaryPath("elsewhere")};
    std::ofstream(others[0]) << "kept";
    std::ofstream(others[1]) << "linked in";
    // The hard link shares its inode with a file outside the folder, so changing its mode would
    // change the outside file as well.
    fs::create_hard_link(others[1], applicationSupport / "linked in");
    // The quoted names, comma separated, in the order the log line is expected to give them.
    std::string named = "\"linked in\", \"notes\"";
    // Only root can hand a file to another user, so the stranger's file is added only when running
    // as root.
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        others.push_back(applicationSupport / "stranger's");
        std::ofstream(others.back()) << "theirs";
        ASSERT_EQ(::chown(others.back().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        named += ", \"stranger's\"";
    }
    std::vector<std::pair<unsigned, uid_t>> before;
    for (const auto& other : others) before.push_back(statusOf(other));
    // Captures the log lines so the test can check that exactly one was written.
    const auto log = std::make_shared<foundation::CaptureLogSink>();

    inContext(
        DependencyContext::live,
        [&] {
            withDependencies(
                [&](DependencyValues& values) { values.set<foundation::LogSinkKey>(log); },
                [&] {
                    tessmoor::openDefaultDatabase()->write(
                        [](db::Database& db) { db.execute("CREATE TABLE marker (x)"); });
                });
        },
        applicationSupport);
    for (std::size_t i = 0; i < others.size(); ++i) {
        EXPECT_EQ(statusOf(others[i]), before[i]) << others[i];
    }
    EXPECT_EQ(statusOf(applicationSupport / "Tessmoor.db").first, 0600u);
    // A single line covers all such files, not one line per file.
    EXPECT_EQ(log->entries().size(), 1u);
    EXPECT_TRUE(log->contains(foundation::LogLevel::info,
                              "Files in " + applicationSupport.string() +
                                  " that are not the database's stay as they are, open to "
                                  "other users: " +
                                  named))
        << (log->entries().empty() ? "" : log->entries().front().message);
    ::umask(umask);
}

TEST(OpenDefaultDatabase, LiveWithAPathUsesItExactlyAndCreatesNoFolder) {
    // This folder must stay absent: with an explicit path, a live opening creates no folder.
    const fs::path applicationSupport = temporaryPath("never made");
    const std::string path = temporaryPath("chosen.db").string();
    inContext(
        DependencyContext::live,
        [&] {
            const auto database = tessmoor::openDefaultDatabase(path);
            // The given path comes back unchanged, not turned into a URI.
            EXPECT_EQ(database->path(), path);
        },
        applicationSupport);
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_FALSE(fs::exists(applicationSupport));
}

TEST(OpenDefaultDatabase, PassesTheConfigurationToThePool) {
    struct Case {
        const char* name;
        bool foreignKeysEnabled;
        std::int64_t expected;
    } cases[] = {{"default", true, 1}, {"foreign keys off", false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The configuration reaches every connection: both the writer and a reader see
        // foreign_keys as set, and WAL in either case.
        db::Configuration configuration;
        configuration.foreignKeysEnabled = c.foreignKeysEnabled;
        inContext(DependencyContext::test, [&] {
            const auto database = tessmoor::openDefaultDatabase(std::nullopt, configuration);
            for (const bool onReader : {false, true}) {
                const auto check = [&](db::Database& db) {
                    EXPECT_EQ(db.fetchOne("PRAGMA foreign_keys"), db::DatabaseValue(c.expected));
                    EXPECT_EQ(db.fetchOne("PRAGMA journal_mode"), db::DatabaseValue("wal"));
                };
                if (onReader) {
                    database->read(check);
                } else {
                    database->write(check);
                }
            }
        });
    }
}

TEST(OpenDefaultDatabase, FailuresAreThrownUnchanged) {
    {
        ScopedEnvironment environment;
        // With both variables unset, no Application Support folder can be found, which surfaces as
        // ApplicationSupportDirectoryUnavailable.
        environment.set("XDG_DATA_HOME", std::nullopt).set("HOME", std::nullopt);
        inContext(DependencyContext::live, [] {
            EXPECT_THROW(tessmoor::openDefaultDatabase(),
                         foundation::ApplicationSupportDirectoryUnavailable);
        });
    }

    // A plain file where a folder is needed makes creating "app" beneath it fail with
    // filesystem_error.
    std::ofstream(temporaryPath("plain file")) << "not a folder";
    inContext(
        DependencyContext::live,
        [&] { EXPECT_THROW(tessmoor::openDefaultDatabase(), fs::filesystem_error); },
        temporaryPath("plain file") / "app");

    inContext(DependencyContext::live, [&] {
        const auto error = thrownDatabaseError(
            [&] { tessmoor::openDefaultDatabase(temporaryPath("missing folder/x.db").string()); });
        EXPECT_EQ(error.resultCode, SQLITE_CANTOPEN);
    });
    EXPECT_FALSE(fs::exists(temporaryPath("missing folder")));

    fs::create_directory(temporaryPath("not a database"));
    // 4096 bytes of 'x' are not a SQLite header, so opening fails with SQLITE_NOTADB and the file
    // is left in place.
    std::ofstream(temporaryPath("not a database") / "Tessmoor.db") << std::string(4096, 'x');
    inContext(
        DependencyContext::live,
        [&] {
            const auto error = thrownDatabaseError([&] { tessmoor::openDefaultDatabase(); });
            EXPECT_EQ(error.resultCode, SQLITE_NOTADB);
        },
        temporaryPath("not a database"));
    EXPECT_TRUE(fs::exists(temporaryPath("not a database") / "Tessmoor.db"));
}

}  // namespace

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/foundation/Dependencies.h"
#include "tessmoor/engine/DataManager.h"
#include "tessmoor/engine/InMemoryDataManager.h"
#include "tessmoor/engine/LiveDataManager.h"
#include "tessmoor/engine/SHA256.h"
#include "tests/platform/foundation/ScopedEnvironment.h"

using namespace tessmoor;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Deterministic bytes that differ from chunk to chunk, so a chunk read twice or skipped
// changes the digest.
Bytes patterned(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::set<std::string> fileNames(const fs::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.insert(entry.path().filename());
    return names;
}

constexpr const char* kSHA256OfNothing =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kSHA256OfABC =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(SHA256, MatchesKnownDigestsWholeOrInPieces) {
    EXPECT_EQ(lowercaseHex(SHA256::hash(Bytes{})), kSHA256OfNothing);
    EXPECT_EQ(lowercaseHex(SHA256::hash(bytesOf("abc"))), kSHA256OfABC);

    SHA256 pieces;
    pieces.update(bytesOf("a"));
    pieces.update(Bytes{});
    pieces.update(bytesOf("bc"));
    EXPECT_EQ(lowercaseHex(pieces.finalize()), kSHA256OfABC);
}

// ---- In memory ----

TEST(InMemoryDataManager, StoresLoadsAndDigestsByPath) {
    const InMemoryDataManager manager;
    manager.save(bytesOf("abc"), "/tmp/a");
    EXPECT_EQ(manager.load("/tmp/a"), bytesOf("abc"));
    EXPECT_EQ(lowercaseHex(*manager.sha256("/tmp/a")), kSHA256OfABC);

    manager.save(bytesOf("xyz"), "/tmp/a");  // replaces
    EXPECT_EQ(manager.load("/tmp/a"), bytesOf("xyz"));

    EXPECT_THROW(manager.load("/tmp/b"), InMemoryDataManager::FileNotFound);
    EXPECT_EQ(manager.sha256("/tmp/b"), std::nullopt);

    manager.save(Bytes{}, "/tmp/empty");
    EXPECT_EQ(lowercaseHex(*manager.sha256("/tmp/empty")), kSHA256OfNothing);
}

TEST(InMemoryDataManager, CopiesShareOneStorageAndLiveUnderSlashTmp) {
    const InMemoryDataManager manager;
    const InMemoryDataManager copy = manager;
    copy.save(bytesOf("abc"), "/tmp/a");
    EXPECT_EQ(manager.load("/tmp/a"), bytesOf("abc"));
    EXPECT_EQ(InMemoryDataManager().sha256("/tmp/a"), std::nullopt);  // a new one starts empty

    EXPECT_EQ(manager.temporaryDirectory(), fs::path("/tmp"));
}

TEST(DataManagerKey, FilesInLiveRunsMemoryInPreviewsAndTests) {
    using foundation::DependencyContext;
    EXPECT_NE(
        dynamic_cast<LiveDataManager*>(
            foundation::defaultDependencyValue<DataManagerKey>(DependencyContext::live).get()),
        nullptr);
    for (const auto context : {DependencyContext::preview, DependencyContext::test}) {
        EXPECT_NE(dynamic_cast<InMemoryDataManager*>(
                      foundation::defaultDependencyValue<DataManagerKey>(context).get()),
                  nullptr);
    }
    EXPECT_NE(dynamic_cast<InMemoryDataManager*>(foundation::dependency<DataManagerKey>().get()),
              nullptr);
}

// ---- On the file system ----

class LiveDataManagerTest : public testing::Test {
protected:
    void SetUp() override {
        directory_ = fs::temp_directory_path() / "assets";
        fs::create_directories(directory_);
    }

    // A live manager whose temporary directory is this test's own.
    template <class Body>
    void withTemporaryDirectory(Body body) {
        foundation::withDependencies(
            [&](foundation::DependencyValues& values) {
                values.set<foundation::TemporaryDirectoryKey>(directory_);
            },
            body);
    }

    fs::path directory_;
};

// The folder that asset files go to when the user has no cache folder.
fs::path privateFolderUnder(const fs::path& directory) {
    return directory / ("tessmoor-assets-" + std::to_string(::geteuid()));
}

fs::perms permissionsOf(const fs::path& path) {
    return fs::symlink_status(path).permissions();
}

TEST_F(LiveDataManagerTest, DigestsEveryByteAcrossChunkEdges) {
    const LiveDataManager manager;
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{0x100000},
                                   std::size_t{0x100001}, std::size_t{3 * 0x100000 + 17}}) {
        SCOPED_TRACE(size);
        const Bytes bytes = patterned(size);
        const fs::path path = directory_ / ("file-" + std::to_string(size));
        writeFile(path, bytes);
        EXPECT_EQ(manager.sha256(path), SHA256::hash(bytes));
        EXPECT_EQ(manager.load(path), bytes);
    }
}

TEST_F(LiveDataManagerTest, AMissingFileHasNoDigestAndDoesNotLoad) {
    const LiveDataManager manager;
    const fs::path missing = directory_ / "missing";
    EXPECT_EQ(manager.sha256(missing), std::nullopt);
    EXPECT_EQ(manager.sha256(directory_), std::nullopt);  // opens, but cannot be read
    EXPECT_THROW(manager.load(missing), fs::filesystem_error);
    EXPECT_THROW(manager.save(bytesOf("abc"), directory_ / "no-such-folder" / "file"),
                 fs::filesystem_error);
}

TEST_F(LiveDataManagerTest, EqualBytesShareOneFileNamedByTheirDigest) {
    ScopedEnvironment environment;
    environment.set("XDG_CACHE_HOME", std::nullopt);
    environment.set("HOME", std::nullopt);
    withTemporaryDirectory([&] {
        const LiveDataManager manager;
        const fs::path folder = privateFolderUnder(directory_);
        EXPECT_EQ(manager.temporaryDirectory(), folder);

        const Bytes bytes = bytesOf("abc");
        const fs::path url = assetFileURL(manager, SHA256::hash(bytes));
        EXPECT_EQ(url, folder / kSHA256OfABC);

        manager.save(bytes, url);
        manager.save(bytes, assetFileURL(manager, SHA256::hash(bytesOf("abc"))));
        EXPECT_EQ(fileNames(folder), std::set<std::string>{kSHA256OfABC});
        EXPECT_EQ(manager.load(url), bytes);
        EXPECT_EQ(manager.sha256(url), SHA256::hash(bytes));
    });
}

// Asset files are named by their content: in a folder others can read or write, another
// user could read them, or plant a file under a digest's name before it is saved.
TEST_F(LiveDataManagerTest, AssetsLiveInAPrivateFolderOfTheUser) {
    const fs::path cache = directory_ / "cache";
    const fs::path home = directory_ / "home";
    ScopedEnvironment environment;
    withTemporaryDirectory([&] {
        // The user's cache folder, on disk, made when missing.
        environment.set("XDG_CACHE_HOME", cache.string());
        environment.set("HOME", home.string());
        EXPECT_EQ(LiveDataManager().temporaryDirectory(), cache / "tessmoor-assets");
        EXPECT_EQ(permissionsOf(cache / "tessmoor-assets"), fs::perms::owner_all);
        environment.set("XDG_CACHE_HOME", "relative");
        EXPECT_EQ(LiveDataManager().temporaryDirectory(), home / ".cache" / "tessmoor-assets");
        EXPECT_EQ(permissionsOf(home / ".cache" / "tessmoor-assets"), fs::perms::owner_all);

        // Without a cache folder (or with one that is no absolute path), one of the user's
        // own under the temporary folder; one left open to others is closed.
        const fs::path folder = privateFolderUnder(directory_);
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::all);
        for (const auto& value :
             std::vector<std::optional<std::string>>{"relative", std::nullopt}) {
            environment.set("XDG_CACHE_HOME", value);
            environment.set("HOME", value);
            EXPECT_EQ(LiveDataManager().temporaryDirectory(), folder);
            EXPECT_EQ(permissionsOf(folder), fs::perms::owner_all);
        }

        // The user's own link under the folder's name leads to the folder the assets use.
        const fs::path moved = directory_ / "moved";
        fs::create_directory(moved);
        fs::permissions(moved, fs::perms::all);
        fs::remove_all(folder);
        fs::create_directory_symlink(moved, folder);
        EXPECT_EQ(LiveDataManager().temporaryDirectory(), folder);
        EXPECT_EQ(permissionsOf(moved), fs::perms::owner_all);

        // Something else under the folder's name is refused, and stays as it was: another
        // user's link (anyone may make one in the temporary folder) or a file.
        if (const passwd* nobody = ::getpwnam("nobody"); nobody && ::geteuid() == 0) {
            fs::permissions(moved, fs::perms::all);
            ASSERT_EQ(::lchown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
            EXPECT_THROW(LiveDataManager().temporaryDirectory(), fs::filesystem_error);
            EXPECT_EQ(permissionsOf(moved), fs::perms::all);
        }
        fs::remove(folder);
        writeFile(folder, bytesOf("a file"));
        EXPECT_THROW(LiveDataManager().temporaryDirectory(), fs::filesystem_error);
        EXPECT_EQ(LiveDataManager().load(folder), bytesOf("a file"));
    });
}

TEST_F(LiveDataManagerTest, OpeningTheFolderRemovesWhatInterruptedSavesLeft) {
    ScopedEnvironment environment;
    environment.set("XDG_CACHE_HOME", std::nullopt);
    environment.set("HOME", std::nullopt);
    withTemporaryDirectory([&] {
        const fs::path folder = privateFolderUnder(directory_);
        fs::create_directory(folder, directory_);
        fs::permissions(folder, fs::perms::owner_all);
        writeFile(folder / kSHA256OfABC, bytesOf("abc"));
        writeFile(folder / ("." + std::string(kSHA256OfABC) + ".a1B2c3"), bytesOf("ab"));
        writeFile(folder / ".other.XXXXXX", bytesOf("half"));

        const LiveDataManager manager;
        EXPECT_EQ(manager.temporaryDirectory(), folder);
        EXPECT_EQ(fileNames(folder), std::set<std::string>{kSHA256OfABC});

        // Once open, the folder is not swept again while saves may be under way.
        writeFile(folder / ".in-progress.XXXXXX", bytesOf("x"));
        EXPECT_EQ(manager.temporaryDirectory(), folder);
        EXPECT_EQ(fileNames(folder), (std::set<std::string>{kSHA256OfABC, ".in-progress.XXXXXX"}));
    });
}

// The folder is bounded: past its limit, a save removes the least recently written other
// asset files. Files elsewhere, and saves under way, are never removed.
TEST_F(LiveDataManagerTest, TheAssetFolderKeepsToItsLimit) {
    ScopedEnvironment environment;
    environment.set("XDG_CACHE_HOME", (directory_ / "bounded").string());
    withTemporaryDirectory([&] {
        const LiveDataManager manager(LiveDataManager::Options{.assetFolderLimit = 12});
        const fs::path folder = manager.temporaryDirectory();
        writeFile(folder / ".saving.XXXXXX", bytesOf("a save under way"));
        const fs::path elsewhere = directory_ / "elsewhere";
        manager.save(bytesOf("0123456789abcdef"), elsewhere);
        const auto save = [&](const std::string& name, const std::string& text,
                              fs::file_time_type::duration age) {
            manager.save(bytesOf(text), folder / name);
            fs::last_write_time(folder / name, fs::file_time_type::clock::now() - age);
        };
        using std::chrono::hours;
        save("old", "1234", hours(3));
        save("older", "1234", hours(4));
        save("recent", "1234", hours(1));
        EXPECT_EQ(fileNames(folder),
                  (std::set<std::string>{".saving.XXXXXX", "old", "older", "recent"}));
        // 20 bytes with it: the oldest goes, then the next, until the rest fit.
        save("new", "12345678", hours(0));
        EXPECT_EQ(fileNames(folder), (std::set<std::string>{".saving.XXXXXX", "new", "recent"}));
        // A file over the limit alone stays: it is the one just saved.
        save("large", "0123456789abcdef", hours(0));
        EXPECT_EQ(fileNames(folder), (std::set<std::string>{".saving.XXXXXX", "large"}));
        EXPECT_EQ(manager.load(elsewhere), bytesOf("0123456789abcdef"));
    });
}

TEST_F(LiveDataManagerTest, SaveReplacesAnExistingFileWhole) {
    const LiveDataManager manager;
    const fs::path url = directory_ / "asset";
    manager.save(patterned(5000), url);
    manager.save(bytesOf("short"), url);
    EXPECT_EQ(manager.load(url), bytesOf("short"));
    EXPECT_EQ(fileNames(directory_), std::set<std::string>{"asset"});
}

// A process that dies after writing the bytes and before the rename: whoever looks under
// the final name finds what was there before, never a part of the new file.
TEST_F(LiveDataManagerTest, ACrashBeforeTheRenameLeavesNoHalfFileUnderTheFinalName) {
    struct Case {
        const char* name;
        std::optional<Bytes> before;
    };
    for (const auto& [name, before] :
         {Case{"new file", std::nullopt}, Case{"replacing a file", bytesOf("old bytes")}}) {
        SCOPED_TRACE(name);
        const fs::path url = directory_ / (std::string("asset-") + (before ? "old" : "new"));
        if (before) writeFile(url, *before);

        // The "threadsafe" style runs the save in a new process started afresh from this
        // program, not in a fork of this one, where allocating is unsafe.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_EXIT(
            {
                const LiveDataManager crashing(
                    LiveDataManager::Options{.beforeRename = [](const fs::path&) { _exit(0); }});
                try {
                    crashing.save(patterned(200000), url);
                } catch (...) {
                }
                _exit(1);  // the crash point was never reached
            },
            testing::ExitedWithCode(0), "");

        if (before) {
            EXPECT_EQ(LiveDataManager().load(url), *before);
        } else {
            EXPECT_FALSE(fs::exists(url));
        }
        // The abandoned temporary file is hidden and never has an asset's name.
        for (const auto& file : fileNames(directory_)) {
            if (file.starts_with("asset-")) continue;
            EXPECT_TRUE(file.starts_with(".")) << file;
        }
    }
}

TEST_F(LiveDataManagerTest, AFailedSaveRemovesItsTemporaryFileAndKeepsTheOldOne) {
    const fs::path url = directory_ / "asset";
    writeFile(url, bytesOf("old bytes"));
    fs::path seenTemporary;
    const LiveDataManager failing(LiveDataManager::Options{.beforeRename = [&](const fs::path& t) {
        seenTemporary = t;
        EXPECT_EQ(t.parent_path(), directory_);
        EXPECT_EQ(LiveDataManager().load(t), bytesOf("new bytes"));
        throw std::runtime_error("injected");
    }});

    EXPECT_THROW(failing.save(bytesOf("new bytes"), url), std::runtime_error);
    EXPECT_FALSE(seenTemporary.empty());
    EXPECT_FALSE(fs::exists(seenTemporary));
    EXPECT_EQ(LiveDataManager().load(url), bytesOf("old bytes"));
    EXPECT_EQ(fileNames(directory_), std::set<std::string>{"asset"});
}

}  // namespace

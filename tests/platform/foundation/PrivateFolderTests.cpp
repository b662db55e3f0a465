#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/PrivateFolder.h"

namespace {

namespace fs = std::filesystem;

fs::path inTestFolder(const std::string& name) {
    return fs::path(std::getenv("TMPDIR")) / name;
}

// The permission bits of `path` itself (a link is not followed).
unsigned modeOf(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return 0;
    return status.st_mode & 07777;
}

void makeFile(const fs::path& path, unsigned mode, const std::string& contents = "x") {
    std::ofstream(path, std::ios::binary) << contents;
    fs::permissions(path, static_cast<fs::perms>(mode));
}

void makeFolder(const fs::path& path, unsigned mode) {
    fs::create_directories(path);
    fs::permissions(path, static_cast<fs::perms>(mode));
}

// A umask that would leave new files open to others, as most users' is.
class CommonUmask {
public:
    CommonUmask() : previous_(::umask(022)) {}
    ~CommonUmask() { ::umask(previous_); }

private:
    mode_t previous_;
};

TEST(PrivateFolder, TheFolderAndItsFilesEndTheUsersAloneWhoeverMadeThem) {
    const CommonUmask umask;
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder)> prepare;
        // Paths relative to the folder, and the mode each ends with.
        std::vector<std::pair<std::string, unsigned>> expected;
    };
    const Case cases[] = {
        {"made anew with its missing parent", [](const fs::path&) {}, {{".", 0700}, {"..", 0700}}},
        {"left open to others by an earlier build",
         [](const fs::path& folder) {
             makeFolder(folder, 0755);
             for (const char* name : {"Tessmoor.db", "Tessmoor.db-wal", "Tessmoor.db-shm",
                                      ".Tessmoor.metadata-iCloud.a.sqlite"}) {
                 makeFile(folder / name, 0644);
             }
             makeFile(folder / "Tessmoor.db-journal", 0666);
         },
         {{".", 0700},
          {"Tessmoor.db", 0600},
          {"Tessmoor.db-wal", 0600},
          {"Tessmoor.db-shm", 0600},
          {"Tessmoor.db-journal", 0600},
          {".Tessmoor.metadata-iCloud.a.sqlite", 0600}}},
        {"the owner keeps what it had",
         [](const fs::path& folder) {
             makeFolder(folder, 0755);
             makeFile(folder / "tool", 0755);
             makeFile(folder / "read-only", 0444);
             makeFile(folder / "closed", 0600);
             fs::permissions(folder, static_cast<fs::perms>(0555));
         },
         {{".", 0500}, {"tool", 0700}, {"read-only", 0400}, {"closed", 0600}}},
        {"links and folders in it are not its files",
         [](const fs::path& folder) {
             makeFolder(folder, 0700);
             makeFile(fs::path(folder.string() + "-outside"), 0644);
             fs::create_symlink(fs::path(folder.string() + "-outside"), folder / "link");
             makeFolder(folder / "inner", 0755);
         },
         {{"inner", 0755}, {"../folder3-outside", 0644}}},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder =
            inTestFolder("parent" + std::to_string(made)) / ("folder" + std::to_string(made));
        ++made;
        c.prepare(folder);
        {
            const auto opened = foundation::PrivateFolder::open(folder);
            EXPECT_GE(opened.descriptor(), 0);
            EXPECT_EQ(opened.path(), folder);
        }
        for (const auto& [name, mode] : c.expected) {
            EXPECT_EQ(modeOf(folder / name), mode) << std::oct << name;
        }
        fs::permissions(folder, fs::perms::owner_all);
    }
}

// What stands under the folder's name and is no folder of this user is refused and left as
// it was: through a link, files would be written, and closed, elsewhere.
TEST(PrivateFolder, WhatIsNoFolderOfThisUserIsRefusedAndLeftAlone) {
    const fs::path elsewhere = inTestFolder("elsewhere");
    makeFolder(elsewhere, 0755);
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder)> plant;
        bool onlyAsRoot;
    };
    const Case cases[] = {
        {"a link to a folder",
         [&](const fs::path& folder) { fs::create_directory_symlink(elsewhere, folder); }, false},
        {"a link to nowhere",
         [&](const fs::path& folder) { fs::create_symlink(elsewhere / "none", folder); }, false},
        {"a file", [](const fs::path& folder) { makeFile(folder, 0644); }, false},
        {"a file on the way",
         [](const fs::path& folder) {
             fs::remove(folder.parent_path());
             makeFile(folder.parent_path(), 0644);
         },
         false},
        {"another user's folder",
         [](const fs::path& folder) {
             makeFolder(folder, 0755);
             const passwd* nobody = ::getpwnam("nobody");
             ASSERT_NE(nobody, nullptr);
             ASSERT_EQ(::chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
         },
         true},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.onlyAsRoot && ::geteuid() != 0) continue;
        const fs::path folder = inTestFolder("planted" + std::to_string(made++)) / "quorvane";
        fs::create_directories(folder.parent_path());
        c.plant(folder);
        const unsigned before = modeOf(folder);
        EXPECT_THROW(foundation::PrivateFolder::open(folder), fs::filesystem_error);
        EXPECT_EQ(modeOf(folder), before);
        EXPECT_EQ(modeOf(elsewhere), 0755u);
        EXPECT_FALSE(fs::exists(elsewhere / "none"));
    }
}

TEST(PrivateFolder, APrivateFileIsMadeOnlyWhereNothingHasItsName) {
    const CommonUmask umask;
    const fs::path folder = inTestFolder("files");
    makeFolder(folder, 0700);

    foundation::createPrivateFile(folder / "new");
    EXPECT_EQ(modeOf(folder / "new"), 0600u);
    EXPECT_EQ(fs::file_size(folder / "new"), 0u);

    makeFile(folder / "there", 0644, "kept");
    foundation::createPrivateFile(folder / "there");
    EXPECT_EQ(modeOf(folder / "there"), 0644u);
    EXPECT_EQ(fs::file_size(folder / "there"), 4u);

    fs::create_symlink(folder / "target", folder / "link");
    foundation::createPrivateFile(folder / "link");
    EXPECT_FALSE(fs::exists(folder / "target"));

    foundation::createPrivateFile(folder / "missing" / "file");
    EXPECT_FALSE(fs::exists(folder / "missing"));
}

}  // namespace

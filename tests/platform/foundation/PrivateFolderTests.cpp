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

// A folder that holds nothing but its program's files (the asset folder) is closed with all
// of them.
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
            opened.closeFilesToOthers();
        }
        for (const auto& [name, mode] : c.expected) {
            EXPECT_EQ(modeOf(folder / name), mode) << std::oct << name;
        }
        fs::permissions(folder, fs::perms::owner_all);
    }
}

// Gives `path` itself (a link is not followed) to the user nobody. Only the superuser can.
void giveToNobody(const fs::path& path) {
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(::lchown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << path;
}

// Opening closes the folder alone. What lies in it may be another user's file, which its
// user cannot close, or a link to a file elsewhere, which is not the folder's to close: they
// are left as they are, and those open to others are named.
TEST(PrivateFolder, OpeningLeavesTheFilesInItAsTheyAreAndNamesThoseOpenToOthers) {
    const CommonUmask umask;
    const bool asRoot = ::geteuid() == 0;
    const fs::path folder = inTestFolder("data") / "quorvane";
    makeFolder(folder, 0755);
    makeFile(folder / "notes", 0644);
    makeFile(folder / "private", 0600);
    makeFile(folder / "shared", 0664);
    makeFile(inTestFolder("outside"), 0644);
    fs::create_hard_link(inTestFolder("outside"), folder / "hard link");
    fs::create_symlink(inTestFolder("outside"), folder / "link");
    makeFolder(folder / "inner", 0755);
    if (asRoot) {
        makeFile(folder / "stranger's", 0644);
        giveToNobody(folder / "stranger's");
    }

    const auto opened = foundation::PrivateFolder::open(folder);
    EXPECT_EQ(modeOf(folder), 0700u);
    const std::pair<const char*, unsigned> kept[] = {
        {"notes", 0644}, {"private", 0600},    {"shared", 0664},     {"hard link", 0644},
        {"inner", 0755}, {"../outside", 0644}, {"stranger's", 0644},
    };
    for (const auto& [name, mode] : kept) {
        if (!fs::exists(fs::symlink_status(folder / name))) continue;
        EXPECT_EQ(modeOf(folder / name), mode) << std::oct << name;
    }
    std::vector<std::string> named{"hard link", "notes", "shared"};
    if (asRoot) named.push_back("stranger's");
    EXPECT_EQ(opened.filesOpenToOthers(), named);
}

// Data moved elsewhere and linked back, or a dotfile tool that links whole folders: the
// link is followed, and the rule holds for the folder it leads to.
TEST(PrivateFolder, ALinkOfItsUserIsFollowedToTheFolder) {
    const fs::path moved = inTestFolder("disk") / "quorvane";
    makeFolder(moved, 0755);
    const fs::path folder = inTestFolder("data") / "quorvane";
    fs::create_directories(folder.parent_path());
    fs::create_directory_symlink(moved, folder);

    const auto opened = foundation::PrivateFolder::open(folder);
    EXPECT_EQ(opened.path(), folder);
    struct stat reached {
    }, target{};
    ASSERT_EQ(::fstat(opened.descriptor(), &reached), 0);
    ASSERT_EQ(::stat(moved.c_str(), &target), 0);
    EXPECT_EQ(std::pair(reached.st_dev, reached.st_ino), std::pair(target.st_dev, target.st_ino));
    EXPECT_EQ(modeOf(moved), 0700u);
    EXPECT_TRUE(fs::is_symlink(folder));
}

// What stands under the folder's name and is no folder of this user, or is reached through
// another user's link, is refused and left as it was: files would be written, and the rule
// applied, to another user's folder, or, from a folder that others may write to, to another
// folder of this user's.
TEST(PrivateFolder, WhatIsNoFolderOfThisUserIsRefusedAndLeftAlone) {
    const fs::path elsewhere = inTestFolder("elsewhere");
    makeFolder(elsewhere, 0755);
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder)> plant;
        bool onlyAsRoot;
        const char* says = "";  // part of the error's text
    };
    const Case cases[] = {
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
             giveToNobody(folder);
         },
         true, "the folder is not this user's"},
        {"a link to another user's folder",
         [](const fs::path& folder) {
             const fs::path theirs = folder.parent_path() / "theirs";
             makeFolder(theirs, 0755);
             giveToNobody(theirs);
             fs::create_directory_symlink(theirs, folder);
         },
         true, "the folder the link leads to is not this user's"},
        {"another user's link to a folder of this user",
         [&](const fs::path& folder) {
             fs::create_directory_symlink(elsewhere, folder);
             giveToNobody(folder);
         },
         true, "the link in the folder's place is not this user's"},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.onlyAsRoot && ::geteuid() != 0) continue;
        const fs::path folder = inTestFolder("planted" + std::to_string(made++)) / "quorvane";
        fs::create_directories(folder.parent_path());
        c.plant(folder);
        const unsigned before = modeOf(folder);
        const unsigned reachedBefore = modeOf(folder.parent_path() / "theirs");
        try {
            foundation::PrivateFolder::open(folder);
            ADD_FAILURE() << "opened";
        } catch (const fs::filesystem_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
        }
        EXPECT_EQ(modeOf(folder), before);
        EXPECT_EQ(modeOf(folder.parent_path() / "theirs"), reachedBefore);
        EXPECT_EQ(modeOf(elsewhere), 0755u);
        EXPECT_FALSE(fs::exists(elsewhere / "none"));
    }
}

TEST(PrivateFolder, OnlyARegularFileIsClosedToOthersByName) {
    const fs::path folder = inTestFolder("named");
    makeFolder(folder, 0755);
    makeFile(folder / "open", 0644);
    makeFile(folder / "tool", 0775);
    makeFile(inTestFolder("outside"), 0644);
    fs::create_symlink(inTestFolder("outside"), folder / "link");
    makeFolder(folder / "inner", 0755);
    for (const char* name : {"open", "tool", "link", "inner", "missing"}) {
        SCOPED_TRACE(name);
        EXPECT_NO_THROW(foundation::closeFileToOthers(folder / name));
    }
    EXPECT_EQ(modeOf(folder / "open"), 0600u);
    EXPECT_EQ(modeOf(folder / "tool"), 0700u);
    EXPECT_EQ(modeOf(inTestFolder("outside")), 0644u);
    EXPECT_EQ(modeOf(folder / "inner"), 0755u);
    EXPECT_FALSE(fs::exists(folder / "missing"));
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

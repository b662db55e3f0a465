/*
 * Makes folders that only their owner can reach, and takes the group's and others' permission bits
 * away from the regular files in them. open first creates missing parents with mode 0700. It then
 * opens the folder without following a link, and falls back to a link owned by this user or the
 * superuser. It checks that the opened folder belongs to the effective user and clears its group
 * and other bits through the descriptor. The later listing and chmod calls work relative to that
 * descriptor, so they reach the folder that was opened rather than resolving the path again.
 * Failures become filesystem_error carrying the errno value.
 */
#include "platform/foundation/PrivateFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace foundation {
namespace {

// Callers read errno before any other call can change it, as the listing code does before close.
[[noreturn]] void throwFolderError(const char* what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(error, std::generic_category()));
}

// The mode that leaves the owner what it had and takes everything from the group and others.
mode_t ownerOnly(mode_t mode) {
    // Keeps the setuid, setgid and sticky bits and the owner's bits, and drops every group and
    // other bit; for example 0100755 becomes 0755 and then 0700.
    return mode & 07777 & ~static_cast<mode_t>(S_IRWXG | S_IRWXO);
}

bool isRegularFileOpenToOthers(const struct stat& status) {
    // For example, 0644 gives ownerOnly 0600, which differs, so the file counts as open; 0600 does
    // not.
    return S_ISREG(status.st_mode) && ownerOnly(status.st_mode) != (status.st_mode & 07777);
}

struct FileOpenToOthers {
    std::string name;
    mode_t mode;
};

// The regular files directly in the folder open on `fd` that other users may read or write,
// in name order. Links and other kinds of entry are not the folder's own files.
std::vector<FileOpenToOthers> filesOpenToOthersIn(int fd, const std::filesystem::path& folder) {
    // fdopendir takes ownership of the descriptor it is given, and closedir closes it, so it gets
    // a duplicate and fd stays open.
    const int listing = ::dup(fd);
    if (listing < 0) throwFolderError("cannot list the folder", folder, errno);
    DIR* directory = ::fdopendir(listing);
    if (!directory) {
        const int error = errno;
        ::close(listing);
        throwFolderError("cannot list the folder", folder, error);
    }
    ::rewinddir(directory);  // the duplicate shares its position with `fd`
    std::vector<FileOpenToOthers> files;
    int error = 0;
    // A throwing push_back would otherwise leak the DIR and the duplicate descriptor.
    try {
        // readdir returns null both at the end and on failure; only an errno changed from zero
        // tells the two apart.
        errno = 0;
        while (const dirent* entry = ::readdir(directory)) {
            struct stat status {};
            // With AT_SYMLINK_NOFOLLOW a link reports its own type, so it never passes S_ISREG;
            // the "." and ".." entries are directories and are skipped too.
            if (::fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) {  // else gone meanwhile
                    error = errno;
                    break;
                }
            } else if (isRegularFileOpenToOthers(status)) {
                files.push_back({entry->d_name, status.st_mode});
            }
            errno = 0;
        }
        if (error == 0) error = errno;  // readdir's own failure
    } catch (...) {
        ::closedir(directory);
        throw;
    }
    ::closedir(directory);
    if (error != 0) throwFolderError("cannot list the folder", folder, error);
    // readdir order is unspecified, so the list is sorted to give callers a stable order.
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    return files;
}

// Opens the symbolic link `folder` leads to, when the link is this user's or the
// superuser's. `error` is what opening without following it gave.
int openThroughLink(const std::filesystem::path& folder, int error) {
    struct stat link {};
    // If the path is not a link, the earlier open error is the one reported, because ELOOP or
    // ENOTDIR then had another cause.
    if (::lstat(folder.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
        throwFolderError("cannot open the folder", folder, error);
    if (link.st_uid != ::geteuid() && link.st_uid != 0)
        throwFolderError("the link in the folder's place is not this user's", folder, EACCES);
    // Without O_NOFOLLOW the link is followed, while O_DIRECTORY still requires its target to be a
    // directory.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throwFolderError("cannot open the folder the link leads to", folder, errno);
    return fd;
}

}  // namespace

void createPrivateDirectories(const std::filesystem::path& directory) {
    // Recursion ends at an empty parent (a relative path) or at a directory that exists, so
    // parents are made before their children; EEXIST is ignored when another process made the
    // folder in the meantime.
    if (directory.empty() || std::filesystem::is_directory(directory)) return;
    createPrivateDirectories(directory.parent_path());
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        throwFolderError("cannot create the folder", directory, errno);
}

PrivateFolder PrivateFolder::open(const std::filesystem::path& folder) {
    createPrivateDirectories(folder);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Some systems report a final link under O_NOFOLLOW as ELOOP and others as ENOTDIR, so both
    // cases are rechecked with lstat.
    const bool linked = fd < 0 && (errno == ELOOP || errno == ENOTDIR);
    if (linked) {
        fd = openThroughLink(folder, errno);
    } else if (fd < 0) {
        throwFolderError("cannot open the folder", folder, errno);
    }
    // Wrapping the descriptor at once lets the destructor close it on every throw below.
    PrivateFolder opened(folder, fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) throwFolderError("cannot examine the folder", folder, errno);
    // Ownership is checked on the folder actually reached, so a followed link is judged by its
    // target.
    if (status.st_uid != ::geteuid()) {
        if (!linked) throwFolderError("the folder is not this user's", folder, EACCES);
        std::error_code ignored;
        // canonical is called with an error_code, so a target that cannot be resolved gives an
        // empty second path instead of a different exception.
        throw std::filesystem::filesystem_error("the folder the link leads to is not this user's",
                                                folder, std::filesystem::canonical(folder, ignored),
                                                std::error_code(EACCES, std::generic_category()));
    }
    // fchmod runs only when a group or other bit is set, so for example 0755 becomes 0700.
    if (ownerOnly(status.st_mode) != (status.st_mode & 07777) &&
        ::fchmod(fd, ownerOnly(status.st_mode)) != 0) {
        throwFolderError("cannot close the folder to other users", folder, errno);
    }
    return opened;
}

void PrivateFolder::closeFilesToOthers() const {
    for (const auto& file : filesOpenToOthersIn(fd_, path_)) {
        // ENOENT means the file was removed between the listing and the chmod.
        if (::fchmodat(fd_, file.name.c_str(), ownerOnly(file.mode), 0) != 0 && errno != ENOENT)
            throwFolderError("cannot close the file to other users", path_ / file.name, errno);
    }
}

std::vector<std::string> PrivateFolder::filesOpenToOthers() const {
    std::vector<std::string> names;
    for (auto& file : filesOpenToOthersIn(fd_, path_)) names.push_back(std::move(file.name));
    return names;
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

PrivateFolder::~PrivateFolder() {
    if (fd_ >= 0) ::close(fd_);
}

void closeFileToOthers(const std::filesystem::path& file) {
    struct stat status {};
    // lstat makes a link count as a link, so it is left alone; a missing file is not an error.
    if (::lstat(file.c_str(), &status) != 0) {
        if (errno == ENOENT) return;
        throwFolderError("cannot examine the file", file, errno);
    }
    if (!isRegularFileOpenToOthers(status)) return;
    if (::chmod(file.c_str(), ownerOnly(status.st_mode)) != 0 && errno != ENOENT)
        throwFolderError("cannot close the file to other users", file, errno);
}

void createPrivateFile(const std::filesystem::path& file) noexcept {
    // O_EXCL fails on any entry with this name, a dangling link included; the umask can narrow the
    // mode further, and the descriptor is only needed for the creation.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

}  // namespace foundation

#include "platform/foundation/PrivateFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace foundation {
namespace {

[[noreturn]] void throwFolderError(const char* what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(error, std::generic_category()));
}

// The mode that leaves the owner what it had and takes everything from the group and others.
mode_t ownerOnly(mode_t mode) {
    return mode & 07777 & ~static_cast<mode_t>(S_IRWXG | S_IRWXO);
}

// Closes every regular file directly in the folder open on `fd` to other users. Links and
// other kinds of entry are not the folder's own files and are left as they are.
void closeFilesToOthers(int fd, const std::filesystem::path& folder) {
    const int listing = ::dup(fd);
    if (listing < 0) throwFolderError("cannot list the folder", folder, errno);
    DIR* directory = ::fdopendir(listing);
    if (!directory) {
        const int error = errno;
        ::close(listing);
        throwFolderError("cannot list the folder", folder, error);
    }
    ::rewinddir(directory);  // the duplicate shares its position with `fd`
    int error = 0;
    while (const dirent* entry = ::readdir(directory)) {
        struct stat status {};
        if (::fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // gone meanwhile
            error = errno;
            break;
        }
        if (!S_ISREG(status.st_mode) || ownerOnly(status.st_mode) == (status.st_mode & 07777))
            continue;
        if (::fchmodat(fd, entry->d_name, ownerOnly(status.st_mode), 0) != 0 && errno != ENOENT) {
            error = errno;
            break;
        }
    }
    ::closedir(directory);
    if (error != 0) throwFolderError("cannot close a file to other users in", folder, error);
}

}  // namespace

void createPrivateDirectories(const std::filesystem::path& directory) {
    if (directory.empty() || std::filesystem::is_directory(directory)) return;
    createPrivateDirectories(directory.parent_path());
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        throwFolderError("cannot create the folder", directory, errno);
}

PrivateFolder PrivateFolder::open(const std::filesystem::path& folder) {
    createPrivateDirectories(folder);
    // No symbolic link: one planted in the folder's place would lead the files elsewhere.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throwFolderError("cannot open the folder", folder, errno);
    PrivateFolder opened(folder, fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) throwFolderError("cannot examine the folder", folder, errno);
    if (status.st_uid != ::geteuid()) {
        throwFolderError("the folder is not this user's", folder, EACCES);
    }
    if (ownerOnly(status.st_mode) != (status.st_mode & 07777) &&
        ::fchmod(fd, ownerOnly(status.st_mode)) != 0) {
        throwFolderError("cannot close the folder to other users", folder, errno);
    }
    closeFilesToOthers(fd, folder);
    return opened;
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

void createPrivateFile(const std::filesystem::path& file) noexcept {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

}  // namespace foundation

#include "app/linux/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "app/linux/PrivateDirectories.h"
#include "platform/foundation/Dependencies.h"
#include "tessmoor/database/DefaultDatabase.h"

namespace quorvane {

std::filesystem::path SingleInstance::defaultLockFile() {
    const auto folder = std::filesystem::absolute(
        foundation::dependency<foundation::ApplicationSupportDirectoryKey>());
    return folder / (std::string(tessmoor::kDefaultDatabaseFileName) + ".lock");
}

std::optional<SingleInstance> SingleInstance::acquire(const std::filesystem::path& lockFile) {
    createPrivateDirectories(lockFile.parent_path());
    // No symbolic links: one could point the lock, and its creation, elsewhere.
    const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "open " + lockFile.string());
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return std::nullopt;
        throw std::system_error(error, std::generic_category(), "lock " + lockFile.string());
    }
    return SingleInstance(fd);
}

SingleInstance::SingleInstance(SingleInstance&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

SingleInstance& SingleInstance::operator=(SingleInstance&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

SingleInstance::~SingleInstance() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace quorvane

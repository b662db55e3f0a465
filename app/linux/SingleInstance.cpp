#include "app/linux/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

namespace quorvane {

std::filesystem::path SingleInstance::defaultLockFile() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime && std::filesystem::path(runtime).is_absolute())
        return std::filesystem::path(runtime) / "quorvane.lock";
    return std::filesystem::temp_directory_path() /
           ("quorvane-" + std::to_string(geteuid()) + ".lock");
}

std::optional<SingleInstance> SingleInstance::acquire(const std::filesystem::path& lockFile) {
    // No symbolic links: in a shared folder another user could point one elsewhere.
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

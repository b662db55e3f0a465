/*
 * Locks the data folder with flock so only one agent runs per database, the lock lasting as long
 * as the open folder.
 */
#include "app/linux/SingleInstance.h"

#include <sys/file.h>

#include <cerrno>
#include <utility>

#include "platform/foundation/Dependencies.h"

namespace quorvane {

std::filesystem::path SingleInstance::defaultFolder() {
    return std::filesystem::absolute(
        foundation::dependency<foundation::ApplicationSupportDirectoryKey>());
}

std::optional<SingleInstance> SingleInstance::acquire(const std::filesystem::path& folder) {
    auto opened = foundation::PrivateFolder::open(folder);
    // LOCK_NB makes a held lock fail with EWOULDBLOCK instead of waiting; EINTR retries.
    while (::flock(opened.descriptor(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return std::nullopt;
        throw LockUnavailable(errno, std::generic_category(), "lock " + folder.string());
    }
    return SingleInstance(std::move(opened));
}

}  // namespace quorvane

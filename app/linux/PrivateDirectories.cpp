/*
 * Creates a chain of directories with mode 0700 by recursion, parents first.
 */
#include "app/linux/PrivateDirectories.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace quorvane {

void createPrivateDirectories(const std::filesystem::path& directory) {
    if (directory.empty() || std::filesystem::is_directory(directory)) return;
    createPrivateDirectories(directory.parent_path());
    // EEXIST is accepted, so a folder made by another process in the meantime is not an error.
    if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::system_error(errno, std::generic_category(), "mkdir " + directory.string());
}

}  // namespace quorvane

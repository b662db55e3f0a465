#pragma once

#include <filesystem>

namespace quorvane {

// Creates `directory` and its missing parents with mode 0700 (before the umask), for files
// that only their user may see. Folders already there are left as they are. Throws
// std::system_error.
void createPrivateDirectories(const std::filesystem::path& directory);

}  // namespace quorvane

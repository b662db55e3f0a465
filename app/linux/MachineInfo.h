#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// The value of `key` in an environment-style file such as /etc/machine-info: KEY=VALUE
// lines and "#" or ";" comment lines. A value is made of pieces that join: unquoted (a
// backslash takes the next character as it is; trailing blanks are dropped), in double
// quotes (a backslash escapes only ", \, ` and $) or in single quotes (taken as they are).
// The last assignment of the key counts. Nothing when the file or the key is missing.
std::optional<std::string> environmentFileValue(const std::filesystem::path& file,
                                                std::string_view key);

// The host's name as people see it: PRETTY_HOSTNAME in machine-info, when set and not empty.
std::optional<std::string> prettyHostName(
    const std::filesystem::path& machineInfo = "/etc/machine-info");

}  // namespace quorvane

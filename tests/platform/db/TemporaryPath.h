#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

// A path inside the test's own temporary directory (the test main sets TMPDIR per test).
inline std::filesystem::path temporaryPath(const std::string& name) {
    const char* directory = std::getenv("TMPDIR");
    return std::filesystem::path(directory && *directory ? directory : "/tmp") / name;
}

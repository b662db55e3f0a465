#pragma once

#include <filesystem>
#include <optional>

namespace quorvane {

// The one running agent of a user: an exclusive lock on a file, held for as long as the
// value lives (the system drops it when the process ends, however it ends).
class SingleInstance {
public:
    // The lock file: "quorvane.lock" in $XDG_RUNTIME_DIR, the user's own folder that lasts
    // as long as the user is logged in; without one (or a relative one), a file named
    // with the user's id in the temporary folder.
    static std::filesystem::path defaultLockFile();

    // Takes the lock; nothing when another process holds it. Throws std::system_error when
    // the file cannot be opened or locked for another reason.
    static std::optional<SingleInstance> acquire(const std::filesystem::path& lockFile);

    SingleInstance(SingleInstance&& other) noexcept;
    SingleInstance& operator=(SingleInstance&& other) noexcept;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;
    ~SingleInstance();

private:
    explicit SingleInstance(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace quorvane

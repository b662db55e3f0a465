#pragma once

#include <filesystem>
#include <optional>

namespace quorvane {

// The one running agent of a database: an exclusive lock on a file, held for as long as the
// value lives (the system drops it when the process ends, however it ends).
class SingleInstance {
public:
    // The lock file: "Tessmoor.db.lock" beside the user database, in the agent's data folder.
    // Every agent that would write that database finds the same file, whatever else its
    // environment says; agents of different databases do not meet. Throws the data folder's
    // error when none can be named.
    static std::filesystem::path defaultLockFile();

    // Takes the lock; nothing when another process holds it. Missing folders are created
    // with mode 0700, the file with mode 0600; a symbolic link in the file's place is
    // refused. Throws std::system_error when the file cannot be made, opened or locked.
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

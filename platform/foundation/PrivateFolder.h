#pragma once

#include <filesystem>

namespace foundation {

// Creates `directory` and its missing parents with mode 0700 (before the umask), for files
// that only their user may see. Folders already there are left as they are. Throws
// std::filesystem::filesystem_error.
void createPrivateDirectories(const std::filesystem::path& directory);

// A folder whose contents are its user's alone: the agent's data says when a machine was
// locked, left or asleep, which is no other local user's business. One rule holds for what
// is made and for what an earlier build left: no access for anyone but the owner. Folders
// are made 0700 and files 0600; a folder or file already there keeps its owner's bits and
// loses the group's and the others'.
//
// The value holds the folder open (read-only, close-on-exec) while it lives, so a lock taken
// on descriptor() lasts as long as the value.
class PrivateFolder {
public:
    // Opens `folder` under the rule: when missing it is made, with its missing parents;
    // when there it must be a directory of this user, not a symbolic link. The folder and
    // every regular file directly in it are then closed to other users. Throws
    // std::filesystem::filesystem_error when the folder cannot be made, opened or closed.
    static PrivateFolder open(const std::filesystem::path& folder);

    PrivateFolder(PrivateFolder&& other) noexcept;
    PrivateFolder& operator=(PrivateFolder&& other) noexcept;
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder();

    int descriptor() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }

private:
    PrivateFolder(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

    std::filesystem::path path_;
    int fd_;
};

// Makes `file` empty with mode 0600 when nothing has its name yet. SQLite gives a database's
// journal, write-ahead log and shared memory the mode of the database file, so a database
// made here first keeps all of them private from their first byte. A failure is not
// reported: what stands in the way is for the file's own opener to report.
void createPrivateFile(const std::filesystem::path& file) noexcept;

}  // namespace foundation

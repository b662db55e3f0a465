#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace foundation {

// Creates `directory` and its missing parents with mode 0700 (before the umask), for files
// that only their user may see. Folders already there are left as they are. Throws
// std::filesystem::filesystem_error.
void createPrivateDirectories(const std::filesystem::path& directory);

// A folder whose contents are its user's alone: the agent's data says when a machine was
// locked, left or asleep, which is no other local user's business. One rule holds for what
// is made and for what an earlier build left: no access for anyone but the owner. Folders
// are made 0700 and files 0600; a folder or file already there keeps its owner's bits and
// loses the group's and the others'. The rule is applied to the folder and to the files its
// user's programs write there, never to whatever else lies in it: a file of another user,
// or one linked in from elsewhere, is not the folder's to close.
//
// The value holds the folder open (read-only, close-on-exec) while it lives, so a lock taken
// on descriptor() lasts as long as the value.
class PrivateFolder {
public:
    // Opens `folder` under the rule: when missing it is made, with its missing parents;
    // when there it must be a directory of this user. A symbolic link in its place is
    // followed when it is this user's or the superuser's (data moved elsewhere and linked
    // back): the rule then holds for the folder it leads to. A link of anyone else is
    // refused, since in a folder others may write to (the temporary folder) it could lead
    // this user's files into another of this user's folders. The folder is then closed to
    // other users; the files in it are left as they are. Throws
    // std::filesystem::filesystem_error when the folder cannot be made, opened or closed, or
    // is not this user's.
    static PrivateFolder open(const std::filesystem::path& folder);

    PrivateFolder(PrivateFolder&& other) noexcept;
    PrivateFolder& operator=(PrivateFolder&& other) noexcept;
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder();

    int descriptor() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }

    // Closes every regular file directly in the folder to other users, for a folder that
    // holds nothing but what its user's program writes there. Links and other kinds of entry
    // are left as they are. Throws std::filesystem::filesystem_error when a file cannot be
    // closed (it is another user's).
    void closeFilesToOthers() const;

    // The names of the regular files directly in the folder that other users may read or
    // write, in name order. Throws std::filesystem::filesystem_error when the folder cannot
    // be listed.
    std::vector<std::string> filesOpenToOthers() const;

private:
    PrivateFolder(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

    std::filesystem::path path_;
    int fd_;
};

// Closes `file` to other users when it is a regular file open to them (a link, another kind
// of entry or nothing under the name is left as it is). Throws
// std::filesystem::filesystem_error when it cannot be closed (it is another user's).
void closeFileToOthers(const std::filesystem::path& file);

// Makes `file` empty with mode 0600 when nothing has its name yet. A failure is not
// reported: what stands in the way is for the file's own opener to report.
void createPrivateFile(const std::filesystem::path& file) noexcept;

}  // namespace foundation

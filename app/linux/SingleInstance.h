#pragma once

#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/foundation/PrivateFolder.h"

namespace quorvane {

// The one running agent of a database: an exclusive lock on the data folder that holds it,
// held for as long as the value lives (the system drops it when the process ends, however
// it ends). The folder itself is locked, not a file in it: no file can be planted in the
// lock's place or taken away from under it, and no agent can record in the folder without
// opening it.
class SingleInstance {
public:
    // The folder is open but the system would not lock it: nothing tells whether another
    // agent runs there.
    class LockUnavailable final : public std::system_error {
    public:
        using std::system_error::system_error;
    };

    // The agent's data folder, where the user database lies. Every agent that would write
    // that database finds the same folder, whatever else its environment says; agents of
    // different databases do not meet. Throws the data folder's error when none can be named.
    static std::filesystem::path defaultFolder();

    // Takes the lock on `folder`, opened as a foundation::PrivateFolder (made when missing;
    // when the user linked it in from elsewhere, the folder the link leads to is locked, which
    // every agent reaches, through the link or not); nothing when another process holds it.
    // What lies in the folder does not matter. Throws std::filesystem::filesystem_error when
    // the folder cannot be made or opened, in which case no database there can be opened
    // either, and LockUnavailable when it is open but cannot be locked.
    static std::optional<SingleInstance> acquire(const std::filesystem::path& folder);

private:
    explicit SingleInstance(foundation::PrivateFolder folder) : folder_(std::move(folder)) {}
    foundation::PrivateFolder folder_;
};

}  // namespace quorvane

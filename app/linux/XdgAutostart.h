#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/core/LoginItem.h"

namespace quorvane {

// Starting the agent at login through an XDG autostart entry: a desktop entry file in the
// user's autostart folder, which the desktop reads at login.
//
// Status, read from the file at every call:
//   no file                                                   not registered
//   the Exec program is missing or not executable             not found
//   Hidden=true or X-GNOME-Autostart-enabled=false (the       requires approval
//   desktop's own "disabled" switches)
//   otherwise                                                 enabled
class XdgAutostart {
public:
    struct Entry {
        std::filesystem::path directory;   // the autostart folder
        std::string fileName;              // the desktop entry's file name
        std::string name;                  // its Name key
        std::vector<std::string> command;  // the program and its arguments
    };

    // $XDG_CONFIG_HOME/autostart when XDG_CONFIG_HOME is an absolute path, else
    // ~/.config/autostart.
    static std::filesystem::path defaultDirectory();

    explicit XdgAutostart(Entry entry) : entry_(std::move(entry)) {}

    LoginItemStatus status() const;
    // Writes the entry, replacing the whole file at once (a reader never sees half of it);
    // creates missing folders with mode 0700. Throws std::system_error.
    void registerApp() const;
    // Removes the entry; nothing to do when there is none. Throws std::system_error.
    void unregisterApp() const;

    std::filesystem::path path() const { return entry_.directory / entry_.fileName; }
    std::string contents() const;

    // The login-item client over a copy of `entry`.
    static LoginItemClient client(Entry entry);

private:
    Entry entry_;
};

}  // namespace quorvane

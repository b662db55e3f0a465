#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "app/core/SystemInfo.h"
#include "app/linux/MachineIdentity.h"

namespace quorvane {

// Where the live facts of the machine are read from.
struct LinuxSystemInfoOptions {
    std::vector<std::filesystem::path> machineIDFiles = kMachineIDFiles;
    std::filesystem::path machineInfoFile = "/etc/machine-info";
    // Null: the agent's own QSettings file.
    std::shared_ptr<UserDefaults> userDefaults;
};

// The agent's facts on Linux: the platform UUID is this application's id derived from the
// machine id (upper case, as platform UUIDs are written; nothing without a machine id, so
// the stored fallback identifier serves), user defaults in QSettings, the host name from
// PRETTY_HOSTNAME else the kernel's host name; login name, version and entitlements as
// the core's defaults give them.
SystemInfo makeLinuxSystemInfo(LinuxSystemInfoOptions options = {});

}  // namespace quorvane

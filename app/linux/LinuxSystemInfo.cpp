/*
 * Starts from the core's default facts and replaces three of them with Linux sources; the rest
 * stay as the defaults give them.
 */
#include "app/linux/LinuxSystemInfo.h"

#include "app/linux/MachineInfo.h"
#include "app/linux/QSettingsUserDefaults.h"

namespace quorvane {

SystemInfo makeLinuxSystemInfo(LinuxSystemInfoOptions options) {
    SystemInfo info = SystemInfoKey::liveValue();
    info.platformUUID = [files = options.machineIDFiles]() -> std::optional<std::string> {
        if (const auto uuid = machineApplicationUUID(files)) return uuid->uppercaseString();
        return std::nullopt;
    };
    info.userDefaults =
        options.userDefaults ? options.userDefaults : std::make_shared<QSettingsUserDefaults>();
    // The kernel host name function is captured before hostName is replaced, so the fallback does
    // not call the new function itself.
    info.hostName = [file = options.machineInfoFile, kernelHostName = info.hostName] {
        if (auto pretty = prettyHostName(file)) return pretty;
        return kernelHostName ? kernelHostName() : std::nullopt;
    };
    return info;
}

}  // namespace quorvane

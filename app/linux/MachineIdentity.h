#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/foundation/UUID.h"

namespace quorvane {

// The machine's 128-bit id as systemd keeps it (32 hexadecimal digits in /etc/machine-id).
using MachineID = std::array<std::uint8_t, 16>;

// This application's key for deriving its own id from the machine id. Fixed forever: the
// derived id is the device identifier in every stored and synchronized session row, so a
// new key would make every machine look like a new one.
inline constexpr MachineID kMachineIDApplicationKey = {
    0x7b, 0xc2, 0x8e, 0x5e, 0xcd, 0x7c, 0x48, 0x71, 0xaf, 0x22, 0xe4, 0x1f, 0x66, 0x9b, 0xe5, 0x00};

// Where the machine id is kept, in the order they are tried.
inline const std::vector<std::filesystem::path> kMachineIDFiles = {"/etc/machine-id",
                                                                   "/var/lib/dbus/machine-id"};

// The machine id in `file`: 32 hexadecimal digits, optionally followed by a newline.
// Nothing when the file is missing, unreadable, malformed, "uninitialized" or all zero.
std::optional<MachineID> readMachineID(const std::filesystem::path& file);

// The application-specific id of a machine, derived as systemd derives them: HMAC-SHA256
// keyed by the machine id over the application key, its first 16 bytes made a version 4
// UUID. The machine id cannot be recovered from it, and another key gives an unrelated id.
// Nothing only when the crypto library fails.
std::optional<foundation::UUID> applicationSpecificUUID(const MachineID& machine,
                                                        const MachineID& applicationKey);

// This application's id on this machine, from the first of `files` that holds a machine
// id; nothing when none does.
std::optional<foundation::UUID> machineApplicationUUID(
    const std::vector<std::filesystem::path>& files = kMachineIDFiles);

}  // namespace quorvane

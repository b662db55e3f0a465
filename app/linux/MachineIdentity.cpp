/*
 * Turns a machine id file into an id for this application alone: readMachineID reads and checks
 * the 32 hexadecimal digits, applicationSpecificUUID hashes them with the application key into a
 * version 4 UUID, and machineApplicationUUID tries the candidate files in order and derives from
 * the first one that reads.
 */
#include "app/linux/MachineIdentity.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace quorvane {

std::optional<MachineID> readMachineID(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    // One byte more than the longest valid content tells a longer file apart.
    std::string text(34, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    // A single trailing newline is allowed; any other 33rd byte, or a 34th byte, leaves the size
    // different from 32 and the file is refused.
    if (text.size() == 33 && text.back() == '\n') text.pop_back();
    if (text.size() != 32) return std::nullopt;
    // The same 32 digits as a UUID's text, whose parser checks them.
    const auto parsed = foundation::UUID::parse(text.substr(0, 8) + "-" + text.substr(8, 4) + "-" +
                                                text.substr(12, 4) + "-" + text.substr(16, 4) +
                                                "-" + text.substr(20));
    if (!parsed) return std::nullopt;
    const MachineID id = parsed->bytes();
    if (std::all_of(id.begin(), id.end(), [](std::uint8_t b) { return b == 0; }))
        return std::nullopt;
    return id;
}

std::optional<foundation::UUID> applicationSpecificUUID(const MachineID& machine,
                                                        const MachineID& applicationKey) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // The machine id is the HMAC key and the application key is the message, so the result changes
    // with either one.
    if (!HMAC(EVP_sha256(), machine.data(), static_cast<int>(machine.size()), applicationKey.data(),
              applicationKey.size(), digest.data(), &length) ||
        length < 16)
        return std::nullopt;
    foundation::UUID::Bytes bytes{};
    std::copy_n(digest.begin(), bytes.size(), bytes.begin());
    // Keeps the low nibble and sets the high one to 4, so 0xa7 becomes 0x47; byte 8 keeps its low
    // six bits under binary 10, so 0xff becomes 0xbf.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    return foundation::UUID(bytes);
}

std::optional<foundation::UUID> machineApplicationUUID(
    const std::vector<std::filesystem::path>& files) {
    for (const auto& file : files) {
        if (const auto machine = readMachineID(file))
            return applicationSpecificUUID(*machine, kMachineIDApplicationKey);
    }
    return std::nullopt;
}

}  // namespace quorvane

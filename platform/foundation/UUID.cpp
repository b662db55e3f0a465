/*
 * Makes random UUIDs and converts between the 16 bytes and the 36-character text with hyphens.
 */
#include "platform/foundation/UUID.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace foundation {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The text has 8 digits then a hyphen at index 8, then digits 9–12 and a hyphen at 13, then 14–17
// and 18, then 19–22 and 23.
constexpr bool isHyphenPosition(std::size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

std::string format(const UUID::Bytes& bytes, const char* digits) {
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens placed before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 layout, with the high
        // nibble of each byte first.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0f]);
    }
    return out;
}

}  // namespace

UUID UUID::random() {
    Bytes bytes;
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // getrandom may fill fewer bytes than asked, so the loop goes on from `filled`; an
        // interrupted call is retried.
        const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        filled += static_cast<std::size_t>(n);
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    return UUID(bytes);
}

std::optional<UUID> UUID::parse(std::string_view text) {
    // Once the length is 36 and all four hyphens are in place, exactly 32 digits remain, which
    // fill 16 bytes.
    if (text.size() != 36) return std::nullopt;
    Bytes bytes{};
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            continue;
        }
        const int value = hexValue(text[i]);
        if (value < 0) return std::nullopt;
        // Even nibbles fill the high half and odd ones the low half, so "ab" gives 0xab; the bytes
        // start at zero, so OR works.
        bytes[nibble / 2] =
            static_cast<std::uint8_t>(bytes[nibble / 2] | (nibble % 2 ? value : value << 4));
        ++nibble;
    }
    return UUID(bytes);
}

std::string UUID::lowercaseString() const {
    return format(bytes_, "0123456789abcdef");
}
std::string UUID::uppercaseString() const {
    return format(bytes_, "0123456789ABCDEF");
}

}  // namespace foundation

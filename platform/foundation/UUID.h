#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace foundation {

// A 128-bit universally unique identifier. Text form: 8-4-4-4-12 hexadecimal digits.
class UUID {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    // The nil UUID (all zero).
    constexpr UUID() = default;
    constexpr explicit UUID(const Bytes& bytes) : bytes_(bytes) {}

    // A random version 4 UUID from the kernel's random source.
    static UUID random();

    // Parses the 36-character form in either case; nullopt for anything else.
    static std::optional<UUID> parse(std::string_view text);

    const Bytes& bytes() const { return bytes_; }

    // The form bound to SQL and returned by SQL functions.
    std::string lowercaseString() const;
    // The form stored where upper case is the convention.
    std::string uppercaseString() const;

    friend constexpr bool operator==(const UUID&, const UUID&) = default;
    friend constexpr auto operator<=>(const UUID&, const UUID&) = default;

private:
    Bytes bytes_{};
};

}  // namespace foundation

template <>
struct std::hash<foundation::UUID> {
    std::size_t operator()(const foundation::UUID& uuid) const noexcept {
        std::size_t h = 0;
        for (auto b : uuid.bytes()) h = h * 131 + b;
        return h;
    }
};

#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/sql/QueryDecoder.h"

namespace sql {

// The raw texts of an enumeration that is stored, bound and read as text, one per case:
//   constexpr RawTextCases<Color, 2> kColors{"Color", {{{Color::red, "red"},
//                                                       {Color::blue, "blue"}}}};
template <class Enum, std::size_t N>
class RawTextCases {
public:
    using Cases = std::array<std::pair<Enum, std::string_view>, N>;

    // `typeName` names the enumeration in decoding errors.
    constexpr RawTextCases(std::string_view typeName, Cases cases)
        : typeName_(typeName), cases_(cases) {}

    // The case's text; empty for a value that is no case.
    constexpr std::string_view rawValue(Enum value) const {
        for (const auto& [candidate, text] : cases_) {
            if (candidate == value) return text;
        }
        return {};
    }

    // The case whose text is exactly `text` (case matters); none for any other text.
    constexpr std::optional<Enum> value(std::string_view text) const {
        for (const auto& [candidate, raw] : cases_) {
            if (raw == text) return candidate;
        }
        return std::nullopt;
    }

    // Reads the next value as a case: none for NULL. A text that names no case throws
    // DataCorruptedError at once; it does not count as a missing value.
    std::optional<Enum> decode(QueryDecoder& decoder) const {
        const auto text = decoder.decodeText();
        if (!text) return std::nullopt;
        if (auto found = value(*text)) return found;
        throw DataCorruptedError("Cannot initialize " + std::string(typeName_) +
                                 " from invalid String value " + *text);
    }

private:
    std::string_view typeName_;
    Cases cases_;
};

}  // namespace sql

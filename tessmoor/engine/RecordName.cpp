/*
 * Turns primary-key bindings into the text that goes before ":" in record names, and parses that
 * text back into typed keys. rawIdentifier feeds recordName, which hands the text to
 * recordNameOfRow; each keyFromRawIdentifier specialization reverses it for one key type.
 */
#include "tessmoor/engine/RecordName.h"

#include <charconv>

#include "tessmoor/metadata/SyncMetadata.h"

namespace tessmoor {

// Tries the binding's variant as text, then UUID, then 64-bit integer; any other alternative gives
// none, so recordName gives none too.
std::optional<std::string> rawIdentifier(const sql::QueryBinding& key) {
    const auto& value = key.value();
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    if (const auto* uuid = std::get_if<foundation::UUID>(&value)) return uuid->lowercaseString();
    if (const auto* integer = std::get_if<std::int64_t>(&value)) return std::to_string(*integer);
    return std::nullopt;
}

template <>
std::optional<std::string> keyFromRawIdentifier<std::string>(std::string_view text) {
    return std::string(text);
}

template <>
std::optional<foundation::UUID> keyFromRawIdentifier<foundation::UUID>(std::string_view text) {
    return foundation::UUID::parse(text);
}

template <>
std::optional<std::int64_t> keyFromRawIdentifier<std::int64_t>(std::string_view text) {
    // Decimal digits with an optional "-": no "+", no blanks, nothing after them.
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    // from_chars stops at the first non-digit and reports overflow, so "12a" leaves ptr short of
    // end and "9223372036854775808" fails as out of range; both give none.
    const auto result = std::from_chars(text.data(), end, value);
    if (text.empty() || result.ec != std::errc() || result.ptr != end) return std::nullopt;
    return value;
}

std::optional<std::string> recordName(const sql::TableDescription& table,
                                      const sql::QueryBinding& key) {
    const auto text = rawIdentifier(key);
    if (!text) return std::nullopt;
    return recordNameOfRow(table, *text);
}

}  // namespace tessmoor

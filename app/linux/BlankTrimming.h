#pragma once

#include <string_view>

namespace quorvane {

// Spaces, tabs and a carriage return: what the key=value files the agent reads (desktop
// entries, machine-info) allow around keys and values.
constexpr bool isLineBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

constexpr std::string_view trimmedBlanks(std::string_view text) {
    while (!text.empty() && isLineBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isLineBlank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace quorvane

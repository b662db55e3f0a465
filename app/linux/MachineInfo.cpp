/*
 * Reads single keys from environment-style files: environmentFileValue scans every line, picks out
 * assignments to the key and hands the text after the equals sign to parseValue, which undoes the
 * shell-like quoting and escapes; prettyHostName reads one key of machine-info through it.
 */
#include "app/linux/MachineInfo.h"

#include <fstream>

#include "app/linux/BlankTrimming.h"

namespace quorvane {
namespace {

std::string parseValue(std::string_view raw) {
    enum class Quote { none, single, dual } quote = Quote::none;
    std::string value;
    std::size_t kept = 0;  // the length without trailing unquoted blanks
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        switch (quote) {
            case Quote::none:
                // A backslash that ends the text has nothing to escape and is kept as it is.
                if (c == '\\' && i + 1 < raw.size()) {
                    value.push_back(raw[++i]);
                } else if (c == '"') {
                    quote = Quote::dual;
                } else if (c == '\'') {
                    quote = Quote::single;
                } else {
                    value.push_back(c);
                    // Unquoted blanks are stored but skip the update of kept, so they are cut off
                    // unless something follows; for "a b" and two spaces the value holds five
                    // characters and is cut to three.
                    if (isLineBlank(c)) continue;
                }
                break;
            case Quote::single:
                if (c == '\'')
                    quote = Quote::none;
                else
                    value.push_back(c);
                break;
            case Quote::dual:
                if (c == '"')
                    quote = Quote::none;
                else if (c == '\\' && i + 1 < raw.size() &&
                         std::string_view("\"\\`$").find(raw[i + 1]) != std::string_view::npos)
                    value.push_back(raw[++i]);
                else
                    value.push_back(c);
                break;
        }
        kept = value.size();
    }
    value.resize(kept);
    return value;
}

}  // namespace

std::optional<std::string> environmentFileValue(const std::filesystem::path& file,
                                                std::string_view key) {
    std::ifstream in(file);
    std::optional<std::string> found;
    // The loop does not stop at a match, so a later assignment replaces an earlier one; a file
    // that cannot be opened yields no lines and so nothing.
    for (std::string line; std::getline(in, line);) {
        const std::string_view text = trimmedBlanks(line);
        if (text.empty() || text.front() == '#' || text.front() == ';') continue;
        const auto equals = text.find('=');
        if (equals == std::string_view::npos || trimmedBlanks(text.substr(0, equals)) != key)
            continue;
        found = parseValue(trimmedBlanks(text.substr(equals + 1)));
    }
    return found;
}

std::optional<std::string> prettyHostName(const std::filesystem::path& machineInfo) {
    auto name = environmentFileValue(machineInfo, "PRETTY_HOSTNAME");
    // An empty value counts as unset.
    if (!name || name->empty()) return std::nullopt;
    return name;
}

}  // namespace quorvane

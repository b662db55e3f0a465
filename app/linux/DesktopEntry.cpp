/*
 * Reads and writes the key=value lines and Exec command lines of desktop entry files. parse keeps
 * only the keys of the "[Desktop Entry]" group, storing raw values; string undoes the value
 * escapes on each read, and execArguments then splits that unescaped text by the Exec quoting
 * rules. escapeString and quoteExecArguments are the writing counterparts: quote the arguments
 * first, then escape the resulting command line as a value.
 */
#include "app/linux/DesktopEntry.h"

#include "app/linux/BlankTrimming.h"

namespace quorvane {
namespace {

constexpr std::string_view kGroup = "[Desktop Entry]";
// The characters that make an Exec argument need quotes.
constexpr std::string_view kReservedCharacters = " \t\n\"'\\><~|&;$*?#()`";
// The characters escaped by a backslash inside a quoted Exec argument.
constexpr std::string_view kQuotedEscapes = "\"`$\\";

}  // namespace

DesktopEntry DesktopEntry::parse(std::string_view text) {
    DesktopEntry entry;
    bool inGroup = false;
    // Each pass takes one line; the last line needs no trailing newline, since npos removes the
    // rest of the text.
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trimmedBlanks(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Collection is switched on only by the exact "[Desktop Entry]" header; any other
            // header switches it off, and a repeated header switches it back on.
            inGroup = line == kGroup;
            continue;
        }
        const auto equals = line.find('=');
        if (!inGroup || equals == std::string_view::npos) continue;
        // Splits at the first "=", so "Exec=a=b" stores "a=b"; a repeated key keeps its last
        // value.
        entry.values_[std::string(trimmedBlanks(line.substr(0, equals)))] =
            std::string(trimmedBlanks(line.substr(equals + 1)));
    }
    return entry;
}

std::optional<std::string> DesktopEntry::string(std::string_view key) const {
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return unescapeString(it->second);
}

std::optional<bool> DesktopEntry::boolean(std::string_view key) const {
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    if (it->second == "true" || it->second == "1") return true;
    if (it->second == "false" || it->second == "0") return false;
    return std::nullopt;
}

std::optional<std::vector<std::string>> DesktopEntry::execArguments() const {
    const auto commandLine = string("Exec");
    if (!commandLine) return std::nullopt;
    return splitExecArguments(*commandLine);
}

std::string DesktopEntry::escapeString(std::string_view text) {
    std::string escaped;
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
            case '\\':
                escaped += "\\\\";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\r':
                escaped += "\\r";
                break;
            // A leading blank would be taken for the blank after the "=".
            case ' ':
                escaped += i == 0 ? "\\s" : " ";
                break;
            default:
                escaped.push_back(text[i]);
        }
    }
    return escaped;
}

std::string DesktopEntry::unescapeString(std::string_view text) {
    std::string value;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A lone trailing backslash has nothing to escape and is copied as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            value.push_back(text[i]);
            continue;
        }
        switch (text[++i]) {
            case 's':
                value.push_back(' ');
                break;
            case 'n':
                value.push_back('\n');
                break;
            case 't':
                value.push_back('\t');
                break;
            case 'r':
                value.push_back('\r');
                break;
            case '\\':
                value.push_back('\\');
                break;
            // Any other escape (such as the list separator's "\;") is kept for the next layer.
            default:
                value.push_back('\\');
                value.push_back(text[i]);
        }
    }
    return value;
}

std::string DesktopEntry::quoteExecArguments(const std::vector<std::string>& arguments) {
    std::string commandLine;
    for (const auto& argument : arguments) {
        if (!commandLine.empty()) commandLine.push_back(' ');
        // An empty argument is quoted so that it is written as "" and is not lost between blanks.
        const bool quoted =
            argument.empty() || argument.find_first_of(kReservedCharacters) != std::string::npos;
        if (quoted) commandLine.push_back('"');
        for (const char c : argument) {
            // Percent is doubled whether or not the argument is quoted: ["50% off"] becomes "50%%
            // off" inside double quotes, since the blank forces quoting.
            if (c == '%')
                commandLine += "%%";
            else if (quoted && kQuotedEscapes.find(c) != std::string_view::npos)
                commandLine += {'\\', c};
            else
                commandLine.push_back(c);
        }
        if (quoted) commandLine.push_back('"');
    }
    return commandLine;
}

std::optional<std::vector<std::string>> DesktopEntry::splitExecArguments(
    std::string_view commandLine) {
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    bool inQuotes = false;
    for (std::size_t i = 0; i < commandLine.size(); ++i) {
        const char c = commandLine[i];
        const bool hasNext = i + 1 < commandLine.size();
        // "%%" reads as one percent both inside and outside quotes; a single "%" is kept as it is,
        // so field codes such as %f pass through as text.
        if (c == '%' && hasNext && commandLine[i + 1] == '%') {
            current.push_back(commandLine[++i]);
            inArgument = true;
        } else if (inQuotes) {
            // Inside quotes a backslash escapes only ", `, $ or \; before any other character it
            // is kept, and blanks belong to the argument.
            if (c == '"')
                inQuotes = false;
            else if (c == '\\' && hasNext &&
                     kQuotedEscapes.find(commandLine[i + 1]) != std::string_view::npos)
                current.push_back(commandLine[++i]);
            else
                current.push_back(c);
        } else if (c == ' ' || c == '\t' || c == '\n') {
            // A run of blanks ends an argument only once, so "a  b" gives ["a", "b"], while a bare
            // "" followed by a blank still yields an empty argument because the quote set
            // inArgument.
            if (inArgument) arguments.push_back(std::move(current));
            current.clear();
            inArgument = false;
        } else {
            inArgument = true;
            if (c == '"')
                inQuotes = true;
            else
                current.push_back(c);
        }
    }
    // A quote left open at the end makes the whole line unusable rather than guessing where it
    // ends.
    if (inQuotes) return std::nullopt;
    if (inArgument) arguments.push_back(std::move(current));
    return arguments;
}

}  // namespace quorvane

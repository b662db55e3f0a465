#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// The "[Desktop Entry]" group of a desktop entry file, and the two escaping layers of its
// values: the string escapes of every value (\s \n \t \r \\) and, inside that, the quoting of
// the Exec key's arguments.
class DesktopEntry {
public:
    // The group's keys; other groups, comments and malformed lines are skipped, and blanks
    // around the "=" and at the line's ends are dropped.
    static DesktopEntry parse(std::string_view text);

    // The value of `key` with its string escapes undone.
    std::optional<std::string> string(std::string_view key) const;
    // "true" or "1", "false" or "0"; nothing for anything else.
    std::optional<bool> boolean(std::string_view key) const;
    // The program and arguments of the Exec key; nothing without one or when a quote is not
    // closed.
    std::optional<std::vector<std::string>> execArguments() const;

    // The string escapes of a value.
    static std::string escapeString(std::string_view text);
    static std::string unescapeString(std::string_view text);
    // A command line for the Exec key (before the string escapes): an argument with a
    // reserved character is put in double quotes with ", `, $ and \ escaped, and every "%"
    // is doubled so that it is not read as a field code.
    static std::string quoteExecArguments(const std::vector<std::string>& arguments);
    // The reverse of quoteExecArguments; nothing when a quote is not closed.
    static std::optional<std::vector<std::string>> splitExecArguments(std::string_view commandLine);

private:
    std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace quorvane

#pragma once

#include <string>
#include <string_view>

namespace foundation {

// `text` between double quotation marks, the way a debugger shows a string: a quotation mark
// or a backslash inside gets a backslash in front, and control characters are written as
// escape sequences (\0, \t, \n, \r, else \u{hex}), so that a name quoted in a message can
// never break the message's layout.
std::string debugQuoted(std::string_view text);

}  // namespace foundation

/*
 * Checks DesktopEntry's reading and writing of desktop files through table-driven tests. One table
 * quotes an argument list for an Exec line, escapes it as a string value, compares the exact text
 * and parses it back to the same arguments. Another splits command lines in other writers' styles,
 * including ones that cannot be split. A last test parses a file with several groups and checks
 * that only the [Desktop Entry] group counts, with its trimming, escapes and booleans.
 */
#include <gtest/gtest.h>

#include "app/linux/DesktopEntry.h"

using namespace quorvane;

namespace {

using Arguments = std::vector<std::string>;

// What the Exec line says in the file (quoting, then the string escapes), and what a
// reader gets back from it.
TEST(DesktopEntryExec, QuotesReservedCharactersAndRoundTrips) {
    // One argument list beside the exact Exec value it must produce in the file.
    struct Case {
        Arguments arguments;
        const char* fileValue;
    };
    const Case cases[] = {
        {{"/usr/bin/quorvane"}, "/usr/bin/quorvane"},
        {{"/opt/My Apps/quorvane"}, R"("/opt/My Apps/quorvane")"},
        {{"/home/a/100%/q"}, "/home/a/100%%/q"},
        {{"/tmp/$HOME/q"}, R"("/tmp/\\$HOME/q")"},
        {{R"(/tmp/back\slash)"}, R"("/tmp/back\\\\slash")"},
        {{R"(/tmp/"quoted")"}, R"("/tmp/\\"quoted\\"")"},
        {{"/tmp/tick`q"}, R"("/tmp/tick\\`q")"},
        {{"/tmp/new\nline"}, R"("/tmp/new\nline")"},
        {{"/tmp/semi;colon", "--flag", ""}, R"("/tmp/semi;colon" --flag "")"},
        {{"/tmp/it's ~(a)|b&c<d>e*f?g#h"}, R"("/tmp/it's ~(a)|b&c<d>e*f?g#h")"},
    };
    for (const auto& c : cases) {
        // Labels any failure in this pass with the expected file value.
        SCOPED_TRACE(c.fileValue);
        const std::string fileValue =
            DesktopEntry::escapeString(DesktopEntry::quoteExecArguments(c.arguments));
        EXPECT_EQ(fileValue, c.fileValue);
        // Parsing the written line must give back the original arguments, so writer and reader
        // stay inverse.
        const auto entry = DesktopEntry::parse("[Desktop Entry]\nExec=" + fileValue + "\n");
        EXPECT_EQ(entry.execArguments(), c.arguments);
    }
}

// Any run of blanks or tabs separates arguments, and a field code like %U is kept as written.
// Quotes inside a word join it: a"b c"d reads as the single argument "ab cd". An unterminated
// quote gives nullopt, while an empty line gives an empty list.
TEST(DesktopEntryExec, ReadsWhatOtherWritersWrite) {
    struct Case {
        const char* commandLine;
        std::optional<Arguments> expected;
    };
    const Case cases[] = {
        {"quorvane  --hidden\t%U", Arguments{"quorvane", "--hidden", "%U"}},
        {R"(a"b c"d)", Arguments{"ab cd"}},
        {R"("unterminated)", std::nullopt},
        {"", Arguments{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commandLine);
        EXPECT_EQ(DesktopEntry::splitExecArguments(c.commandLine), c.expected);
    }
}

// Hidden=true under [Other] must not count, though Hidden=1 in the right group does; the CRLF line
// ends, the blanks around "=" and the line without "=" must all be handled.
TEST(DesktopEntryParse, ReadsOnlyTheDesktopEntryGroup) {
    const auto entry = DesktopEntry::parse(
        "# comment\n"
        "[Other]\nHidden=true\n"
        "[Desktop Entry]\r\n"
        "Name = \\sLead and\\ttab\r\n"
        "Hidden=1\n"
        "X-GNOME-Autostart-enabled=maybe\n"
        "not a key value line\n");
    EXPECT_EQ(entry.string("Name"), " Lead and\ttab");  // \s keeps a blank the trim would drop
    // "1" reads as true, and "maybe" below is neither true nor false, so it gives nullopt.
    EXPECT_EQ(entry.boolean("Hidden"), true);
    EXPECT_EQ(entry.boolean("X-GNOME-Autostart-enabled"), std::nullopt);
    // Exec is absent, so both its string and its arguments are nullopt rather than empty.
    EXPECT_EQ(entry.string("Exec"), std::nullopt);
    EXPECT_EQ(entry.execArguments(), std::nullopt);
}

}  // namespace

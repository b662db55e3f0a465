#pragma once

#include <source_location>
#include <string_view>

namespace foundation {

// Stops the process for a programming error that no caller can recover from: writes
// "<file>:<line>: Fatal error: <message>" as a fault entry to the log, and to stderr as
// well when the log goes elsewhere (a test capture dies with the process), then aborts.
// Failures a caller can bring about are thrown or reported, never sent here.
[[noreturn]] void fatalError(std::string_view message,
                             std::source_location location = std::source_location::current());

}  // namespace foundation

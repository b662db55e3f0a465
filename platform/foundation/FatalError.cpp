/*
 * Formats a fatal message with its source location, sends it to the current log sink as a fault
 * entry, echoes it to stderr unless that sink already writes there, then aborts.
 */
#include "platform/foundation/FatalError.h"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "platform/foundation/Dependencies.h"
#include "platform/foundation/Logger.h"

namespace foundation {

void fatalError(std::string_view message, std::source_location location) {
    const std::string text = std::string(location.file_name()) + ":" +
                             std::to_string(location.line()) +
                             ": Fatal error: " + std::string(message);
    const auto sink = dependency<LogSinkKey>();
    if (sink)
        sink->write(LogEntry{LogLevel::fault, "com.apple.runtime-issues", "FatalError", text});
    // Only a StderrLogSink skips the echo, so the line is not printed twice; a null sink casts to
    // null and so still gets the echo.
    if (!std::dynamic_pointer_cast<StderrLogSink>(sink)) std::cerr << text << std::endl;
    std::abort();
}

}  // namespace foundation

/*
 * Implements the log sinks and Logger. A Logger resolves its sink at each call, taking its own if
 * given and else the current dependency's, and builds one LogEntry. StderrLogSink filters by level
 * and serializes writes, while CaptureLogSink keeps every entry behind a mutex for assertions.
 */
#include "platform/foundation/Logger.h"

#include <algorithm>
#include <iostream>

#include "platform/foundation/Dependencies.h"

namespace foundation {

std::string_view logLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::debug:
            return "debug";
        case LogLevel::info:
            return "info";
        case LogLevel::error:
            return "error";
        case LogLevel::fault:
            return "fault";
    }
    // Reached only for a value outside the four enumerators.
    return "unknown";
}

void StderrLogSink::write(const LogEntry& entry) {
    // The filter runs before locking and relies on the enum order debug < info < error < fault, so
    // the default minimum of info drops only debug entries.
    if (entry.level < minimumLevel_) return;
    std::lock_guard lock(mutex_);
    // The lock keeps entries from concurrent threads from interleaving within a line.
    std::cerr << logLevelName(entry.level) << " [" << entry.subsystem << ':' << entry.category
              << "] " << entry.message << '\n';
}

void CaptureLogSink::write(const LogEntry& entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
}

std::vector<LogEntry> CaptureLogSink::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

bool CaptureLogSink::contains(LogLevel level, std::string_view message) const {
    std::lock_guard lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const LogEntry& e) { return e.level == level && e.message == message; });
}

void CaptureLogSink::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

Logger::Logger(std::string subsystem, std::string category, std::shared_ptr<LogSink> sink)
    : subsystem_(std::move(subsystem)), category_(std::move(category)), sink_(std::move(sink)) {}

Logger Logger::disabled() {
    // The empty names never reach a sink, because log returns before building an entry.
    Logger logger("", "");
    logger.disabled_ = true;
    return logger;
}

void Logger::log(LogLevel level, std::string_view message) const {
    if (disabled_) return;
    // Resolved per call rather than at construction, so a sink swapped in through withDependencies
    // also receives entries from loggers made earlier.
    const auto sink = sink_ ? sink_ : dependency<LogSinkKey>();
    if (sink) sink->write(LogEntry{level, subsystem_, category_, std::string(message)});
}

}  // namespace foundation

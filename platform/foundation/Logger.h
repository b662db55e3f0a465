#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

enum class LogLevel { debug, info, error, fault };

std::string_view logLevelName(LogLevel level);

struct LogEntry {
    LogLevel level;
    std::string subsystem;
    std::string category;
    std::string message;
};

// Where log entries go. Implementations must be safe to call from any thread.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const LogEntry& entry) = 0;
};

// One line per entry on stderr, which journald collects for a user service.
class StderrLogSink final : public LogSink {
public:
    explicit StderrLogSink(LogLevel minimumLevel = LogLevel::info) : minimumLevel_(minimumLevel) {}
    void write(const LogEntry& entry) override;

private:
    LogLevel minimumLevel_;
    std::mutex mutex_;
};

// Keeps every entry in memory, for tests that assert on what was logged.
class CaptureLogSink final : public LogSink {
public:
    void write(const LogEntry& entry) override;
    std::vector<LogEntry> entries() const;
    // True when an entry of `level` has exactly `message`.
    bool contains(LogLevel level, std::string_view message) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<LogEntry> entries_;
};

// A named log, as the unified log's subsystem and category. Without an explicit sink
// it writes to the current dependency's log sink at the time of each call, so a test
// that swaps the sink sees the entries of loggers made before it.
class Logger {
public:
    Logger(std::string subsystem, std::string category, std::shared_ptr<LogSink> sink = nullptr);

    // A logger that drops everything (the library logs nothing while tests run).
    static Logger disabled();

    void debug(std::string_view message) const { log(LogLevel::debug, message); }
    void info(std::string_view message) const { log(LogLevel::info, message); }
    void error(std::string_view message) const { log(LogLevel::error, message); }
    void fault(std::string_view message) const { log(LogLevel::fault, message); }
    void log(LogLevel level, std::string_view message) const;

    bool isDisabled() const { return disabled_; }
    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

private:
    std::string subsystem_;
    std::string category_;
    std::shared_ptr<LogSink> sink_;
    bool disabled_ = false;
};

}  // namespace foundation

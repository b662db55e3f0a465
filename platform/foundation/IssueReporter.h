#pragma once

#include <exception>
#include <functional>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

// A misuse or unexpected failure that must not stop the program.
struct Issue {
    std::string message;
    std::exception_ptr error;  // may be null
    std::source_location location;

    // "file:line: message: error description", the form written to the log.
    std::string description() const;
};

using IssueSink = std::function<void(const Issue&)>;

// Reports an issue to the current dependency's issue sink (by default a fault-level
// log entry under "com.apple.runtime-issues"). A CancellationError is the normal end of
// cancelled work and is never reported.
void reportIssue(std::string_view message, std::exception_ptr error = nullptr,
                 std::source_location location = std::source_location::current());

// Reports the exception in flight with no further message.
void reportIssue(std::exception_ptr error,
                 std::source_location location = std::source_location::current());

// The default sink: the log.
void logIssue(const Issue& issue);

// Collects issues; `sink()` is what a test installs through withDependencies.
class IssueCollector {
public:
    IssueSink sink();
    std::vector<Issue> issues() const;
    std::vector<std::string> messages() const;
    std::size_t count() const;

private:
    mutable std::mutex mutex_;
    std::vector<Issue> issues_;
};

}  // namespace foundation

/*
 * Reports non-fatal issues by building an Issue and handing it to whichever issue sink the current
 * dependencies hold. Also supplies the default sink, which writes to the log, and a mutex-guarded
 * collector that tests install in its place.
 */
#include "platform/foundation/IssueReporter.h"

#include "platform/foundation/Dependencies.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Logger.h"

namespace foundation {

std::string Issue::description() const {
    std::string text =
        std::string(location.file_name()) + ":" + std::to_string(location.line()) + ": ";
    // Example: an empty message with an error gives "a.cpp:12: Issue reported: " followed by the
    // error's description.
    text += message.empty() ? "Issue reported" : message;
    if (error) text += ": " + describe(error);
    return text;
}

void reportIssue(std::string_view message, std::exception_ptr error,
                 std::source_location location) {
    // Cancellation is filtered before the sink is looked up, so no sink ever receives it.
    if (isCancellation(error)) return;
    const Issue issue{std::string(message), std::move(error), location};
    const auto sink = dependency<IssueSinkKey>();
    // A sink set to an empty function drops the issue.
    if (sink) sink(issue);
}

void reportIssue(std::exception_ptr error, std::source_location location) {
    reportIssue("", std::move(error), location);
}

void logIssue(const Issue& issue) {
    Logger("com.apple.runtime-issues", "ReportIssue").fault(issue.description());
}

IssueSink IssueCollector::sink() {
    // The sink captures `this`, so the collector must outlive every scope in which its sink is
    // installed.
    return [this](const Issue& issue) {
        std::lock_guard lock(mutex_);
        issues_.push_back(issue);
    };
}

std::vector<Issue> IssueCollector::issues() const {
    std::lock_guard lock(mutex_);
    return issues_;
}

std::vector<std::string> IssueCollector::messages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& issue : issues_) out.push_back(issue.message);
    return out;
}

std::size_t IssueCollector::count() const {
    std::lock_guard lock(mutex_);
    return issues_.size();
}

}  // namespace foundation

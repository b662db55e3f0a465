/*
 * Holds the process-wide root dependency set and the per-thread override stack that
 * currentDependencies reads, and supplies the live defaults for the foundation's keys. The root is
 * an immutable shared snapshot swapped under a mutex: readers copy the pointer under the lock and
 * copy the values after releasing it. setDependencyContext and prepareDependencies replace the
 * snapshot, and DependencyScope pushes and pops thread-local overrides.
 */
#include "platform/foundation/Dependencies.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Logger.h"
#include "platform/foundation/MainExecutor.h"

namespace foundation {
namespace {

// `prepared` records that prepareDependencies has installed its result, so any later call is
// reported instead of applied.
struct Root {
    std::mutex mutex;
    std::shared_ptr<const DependencyValues> values = std::make_shared<const DependencyValues>();
    bool prepared = false;
};

Root& root() {
    static Root instance;
    return instance;
}

// Each thread's stack of scoped overrides; the back is the innermost scope.
thread_local std::vector<std::shared_ptr<const DependencyValues>> overrides;

std::filesystem::path environmentPath(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable and an empty one both give an empty path, which callers treat as absent.
    return value && *value ? std::filesystem::path(value) : std::filesystem::path();
}

std::string executableName() {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    // The running binary's file name, read from the /proc link; a fixed name is used when the link
    // cannot be read.
    return error ? std::string("quorvane") : path.filename().string();
}

}  // namespace

DependencyValues currentDependencies() {
    // The innermost override replaces the root as a whole; the two are not merged.
    if (!overrides.empty()) return *overrides.back();
    auto& r = root();
    std::shared_ptr<const DependencyValues> values;
    {
        std::lock_guard lock(r.mutex);
        values = r.values;
    }
    return *values;
}

void setDependencyContext(DependencyContext context) {
    auto& r = root();
    std::lock_guard lock(r.mutex);
    // Copy-on-write: a reader already holding the old snapshot keeps seeing it unchanged.
    auto values = std::make_shared<DependencyValues>(*r.values);
    values->context = context;
    r.values = std::move(values);
}

void prepareDependencies(const std::function<void(DependencyValues&)>& prepare) {
    auto& r = root();
    bool alreadyPrepared = false;
    DependencyValues values;
    {
        std::lock_guard lock(r.mutex);
        alreadyPrepared = r.prepared;
        values = *r.values;
    }
    // If another thread prepared the root while `prepare` ran, the recheck under the lock drops
    // this result and falls through to the report below.
    if (!alreadyPrepared) {
        // Run unlocked: the routine may itself read dependencies.
        prepare(values);
        std::lock_guard lock(r.mutex);
        alreadyPrepared = r.prepared;
        if (!alreadyPrepared) {
            r.values = std::make_shared<const DependencyValues>(std::move(values));
            r.prepared = true;
        }
    }
    if (alreadyPrepared) {
        reportIssue(
            "Dependencies were already prepared; prepareDependencies runs once per process");
    }
}

DependencyScope::DependencyScope(DependencyValues values) {
    overrides.push_back(std::make_shared<const DependencyValues>(std::move(values)));
}

// Pops the latest push, so scopes on one thread must end in the reverse order of their creation.
DependencyScope::~DependencyScope() {
    overrides.pop_back();
}

DateNowKey::Value DateNowKey::liveValue() {
    return [] { return Date::now(); };
}

UUIDGeneratorKey::Value UUIDGeneratorKey::liveValue() {
    return [] { return UUID::random(); };
}

ClockKey::Value ClockKey::liveValue() {
    return std::make_shared<ContinuousClock>();
}

TemporaryDirectoryKey::Value TemporaryDirectoryKey::liveValue() {
    auto path = environmentPath("TMPDIR");
    return path.empty() ? std::filesystem::path("/tmp") : path;
}

ApplicationSupportDirectoryKey::Value ApplicationSupportDirectoryKey::liveValue() {
    auto base = environmentPath("XDG_DATA_HOME");
    if (base.empty()) {
        const auto home = environmentPath("HOME");
        // Thrown rather than guessed; because this key recomputes its default, every read repeats
        // the attempt.
        if (home.empty()) throw ApplicationSupportDirectoryUnavailable();
        base = home / ".local" / "share";
    }
    return base / executableName();
}

MainExecutorKey::Value MainExecutorKey::liveValue() {
    return std::make_shared<InlineExecutor>();
}

LogSinkKey::Value LogSinkKey::liveValue() {
    return std::make_shared<StderrLogSink>();
}

IssueSinkKey::Value IssueSinkKey::liveValue() {
    return logIssue;
}

}  // namespace foundation

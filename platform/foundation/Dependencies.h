#pragma once

#include <concepts>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/IssueReporter.h"
#include "platform/foundation/UUID.h"

namespace foundation {

class Clock;
class LogSink;
class MainExecutor;

// Which kind of run this process is. Decides the default of every dependency key.
enum class DependencyContext { live, preview, test };

// A dependency key names one process-wide value and its defaults:
//   struct NowKey {
//       using Value = std::function<Date()>;
//       static Value liveValue();
//       static Value testValue();     // optional; falls back to previewValue()
//       static Value previewValue();  // optional; falls back to liveValue()
//   };
// Keys live beside the code that owns their value (the default database in the
// database layer, the default sync engine in the engine), so this layer depends on none.
template <class K>
concept DependencyKey = requires {
    typename K::Value;
    { K::liveValue() } -> std::convertible_to<typename K::Value>;
};

template <DependencyKey K>
typename K::Value defaultDependencyValue(DependencyContext context) {
    if (context == DependencyContext::test) {
        if constexpr (requires { K::testValue(); }) return K::testValue();
    }
    if (context != DependencyContext::live) {
        if constexpr (requires { K::previewValue(); }) return K::previewValue();
    }
    return K::liveValue();
}

// A set of dependency values: explicit overrides on top of each key's default for the
// context. A default is made once per process and context and then shared, so an
// in-memory default (the default database) is one object everywhere. A key that declares
// `static constexpr bool recomputesDefault = true` has its default worked out at every read
// instead: for values read from the environment (folders), which tests change per test.
class DependencyValues {
public:
    DependencyContext context = DependencyContext::live;

    template <DependencyKey K>
    typename K::Value get() const {
        if (const auto it = values_.find(typeid(K)); it != values_.end())
            return *static_cast<const typename K::Value*>(it->second.get());
        if constexpr (requires { requires K::recomputesDefault; }) {
            return defaultDependencyValue<K>(context);
        } else {
            return cachedDefault<K>(context);
        }
    }

    template <DependencyKey K>
    void set(typename K::Value value) {
        values_[typeid(K)] = std::make_shared<const typename K::Value>(std::move(value));
    }

    template <DependencyKey K>
    void reset() {
        values_.erase(typeid(K));
    }

private:
    template <DependencyKey K>
    static typename K::Value cachedDefault(DependencyContext context) {
        static std::mutex mutex;
        static std::unordered_map<int, std::shared_ptr<const typename K::Value>> cache;
        std::shared_ptr<const typename K::Value> value;
        {
            std::lock_guard lock(mutex);
            value = cache[static_cast<int>(context)];
        }
        if (!value) {
            // Made outside the lock: a default may read other dependencies.
            auto made =
                std::make_shared<const typename K::Value>(defaultDependencyValue<K>(context));
            std::lock_guard lock(mutex);
            auto& slot = cache[static_cast<int>(context)];
            if (!slot) slot = std::move(made);
            value = slot;
        }
        return *value;
    }

    std::unordered_map<std::type_index, std::shared_ptr<const void>> values_;
};

// The values seen by this thread: the innermost withDependencies override, else the
// process root. A copy is cheap enough to carry into a task.
DependencyValues currentDependencies();

template <DependencyKey K>
typename K::Value dependency() {
    return currentDependencies().get<K>();
}

// Sets the process root's context. Called once by a program's entry or the test main,
// before anything reads a dependency; nothing guesses the context from the environment.
void setDependencyContext(DependencyContext context);

// Prepares the process root once, at launch. The routine may throw; the root is then left
// as it was and the error propagates. A second call is a misuse: reported and ignored.
void prepareDependencies(const std::function<void(DependencyValues&)>& prepare);

// Makes `values` the current dependencies of this thread for the scope's lifetime.
// Tasks use it to run with their starter's snapshot.
class DependencyScope {
public:
    explicit DependencyScope(DependencyValues values);
    ~DependencyScope();
    DependencyScope(const DependencyScope&) = delete;
    DependencyScope& operator=(const DependencyScope&) = delete;
};

// Runs `body` with the current dependencies changed by `modify`, on this thread only.
template <class Modify, class Body>
decltype(auto) withDependencies(Modify&& modify, Body&& body) {
    DependencyValues values = currentDependencies();
    std::forward<Modify>(modify)(values);
    DependencyScope scope(std::move(values));
    return std::forward<Body>(body)();
}

// ---- Keys of the values every layer uses ----

// The current instant.
struct DateNowKey {
    using Value = std::function<Date()>;
    static Value liveValue();
};

// Makes new UUIDs.
struct UUIDGeneratorKey {
    using Value = std::function<UUID()>;
    static Value liveValue();
};

// The clock that timed effects sleep on.
struct ClockKey {
    using Value = std::shared_ptr<Clock>;
    static Value liveValue();
};

// Where temporary files go: $TMPDIR, else /tmp.
struct TemporaryDirectoryKey {
    using Value = std::filesystem::path;
    static constexpr bool recomputesDefault = true;
    static Value liveValue();
};

// The per-application data folder: $XDG_DATA_HOME/<executable name>, else
// ~/.local/share/<executable name>. Not created here; its users create it. Throws
// ApplicationSupportDirectoryUnavailable when neither XDG_DATA_HOME nor HOME is set.
struct ApplicationSupportDirectoryKey {
    using Value = std::filesystem::path;
    static constexpr bool recomputesDefault = true;
    static Value liveValue();
};

// There is no folder for application data: neither XDG_DATA_HOME nor HOME is set.
class ApplicationSupportDirectoryUnavailable final : public Error {
public:
    std::string typeName() const override { return "ApplicationSupportDirectoryUnavailable"; }
    std::string localizedDescription() const override {
        return "No folder for application data: neither XDG_DATA_HOME nor HOME is set.";
    }
};

// Where "main thread" work runs: inline unless the program installs its event loop.
struct MainExecutorKey {
    using Value = std::shared_ptr<MainExecutor>;
    static Value liveValue();
};

// Where log entries go.
struct LogSinkKey {
    using Value = std::shared_ptr<LogSink>;
    static Value liveValue();
};

// Where reported issues go.
struct IssueSinkKey {
    using Value = IssueSink;
    static Value liveValue();
};

}  // namespace foundation

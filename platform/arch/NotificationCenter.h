#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/arch/AsyncStream.h"

namespace arch {

struct Notification {
    std::string name;
};

// Delivers notifications posted by name to the observers of that name, synchronously on
// the posting thread, in the order the observers were added. Safe from any thread; an
// observer may remove itself or others while being called.
class NotificationCenter : public std::enable_shared_from_this<NotificationCenter> {
public:
    using Observer = std::function<void(const Notification&)>;
    using ObserverToken = std::uint64_t;

    // The process-wide center (the "default center" of the platform).
    static std::shared_ptr<NotificationCenter> defaultCenter();

    ObserverToken addObserver(std::string name, Observer observer);
    void removeObserver(ObserverToken token);
    void post(const std::string& name);

    // The notifications of `name` as a stream; ending the stream removes its observer.
    // The center must be held by a shared_ptr.
    AsyncStream<Notification> notifications(const std::string& name);

    std::size_t observerCount(const std::string& name) const;

private:
    struct Entry {
        ObserverToken token;
        std::string name;
        std::shared_ptr<Observer> observer;
    };

    mutable std::mutex mutex_;
    ObserverToken nextToken_ = 1;
    std::vector<Entry> entries_;
};

// The notification center effects subscribe to; tests give each case its own.
struct NotificationCenterKey {
    using Value = std::shared_ptr<NotificationCenter>;
    static Value liveValue() { return NotificationCenter::defaultCenter(); }
};

}  // namespace arch

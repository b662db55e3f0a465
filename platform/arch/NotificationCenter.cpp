/*
 * Keeps a mutex-guarded list of entries, each a token, a name and an observer. `addObserver`
 * appends an entry with a fresh token, `removeObserver` erases it by token, and `post` copies the
 * matching observers under the lock and calls them outside it. `notifications` wraps an observer
 * in a stream whose termination removes that observer.
 */
#include "platform/arch/NotificationCenter.h"

#include <algorithm>
#include <stdexcept>

namespace arch {

std::shared_ptr<NotificationCenter> NotificationCenter::defaultCenter() {
    // Built once, on first call; every caller shares this shared_ptr, so `notifications` works on
    // it.
    static const auto center = std::make_shared<NotificationCenter>();
    return center;
}

NotificationCenter::ObserverToken NotificationCenter::addObserver(std::string name,
                                                                  Observer observer) {
    std::lock_guard lock(mutex_);
    // Tokens only increase, so a removed token is never handed out again.
    const ObserverToken token = nextToken_++;
    entries_.push_back(
        Entry{token, std::move(name), std::make_shared<Observer>(std::move(observer))});
    return token;
}

void NotificationCenter::removeObserver(ObserverToken token) {
    std::lock_guard lock(mutex_);
    // An unknown or already removed token erases nothing.
    std::erase_if(entries_, [&](const Entry& e) { return e.token == token; });
}

void NotificationCenter::post(const std::string& name) {
    std::vector<std::pair<ObserverToken, std::shared_ptr<Observer>>> targets;
    {
        std::lock_guard lock(mutex_);
        // Observers added during this post are not in the snapshot and miss this notification.
        for (const auto& e : entries_)
            if (e.name == name) targets.emplace_back(e.token, e.observer);
    }
    const Notification notification{name};
    for (const auto& [token, observer] : targets) {
        // Skip observers removed by an earlier observer of this same post.
        bool stillObserving;
        {
            std::lock_guard lock(mutex_);
            stillObserving =
                std::any_of(entries_.begin(), entries_.end(),
                            [&, token = token](const Entry& e) { return e.token == token; });
        }
        if (stillObserving) (*observer)(notification);
    }
}

AsyncStream<Notification> NotificationCenter::notifications(const std::string& name) {
    // This is empty when no shared_ptr owns the center.
    std::weak_ptr<NotificationCenter> weak = weak_from_this();
    if (weak.expired())
        throw std::logic_error(
            "a NotificationCenter that makes streams must be held by a shared_ptr");
    auto [stream, continuation] = AsyncStream<Notification>::make();
    const ObserverToken token = addObserver(
        name, [continuation = continuation](const Notification& n) { continuation.yield(n); });
    // The stream may outlive the center, and must not keep it alive.
    continuation.onTermination([weak, token] {
        if (auto center = weak.lock()) center->removeObserver(token);
    });
    return std::move(stream);
}

std::size_t NotificationCenter::observerCount(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(),
                                                  [&](const Entry& e) { return e.name == name; }));
}

}  // namespace arch

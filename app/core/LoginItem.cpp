/*
 * Provides a login-item client that keeps its status in memory and a live default that has no
 * service; the in-memory actions set the status, and the live ones throw.
 */
#include "app/core/LoginItem.h"

#include <stdexcept>

namespace quorvane {

LoginItemClient LoginItemClient::inMemory(LoginItemStatus initial) {
    struct Registration {
        std::mutex mutex;
        LoginItemStatus status;
    };
    // All three closures share one record, so copies of the client see one status; the mutex lets
    // any thread read or set it.
    auto registration = std::make_shared<Registration>();
    registration->status = initial;
    const auto set = [registration](LoginItemStatus status) {
        std::lock_guard lock(registration->mutex);
        registration->status = status;
    };
    return {[registration] {
                std::lock_guard lock(registration->mutex);
                return registration->status;
            },
            [set] { set(LoginItemStatus::enabled); },
            [set] { set(LoginItemStatus::notRegistered); }};
}

LoginItemClientKey::Value LoginItemClientKey::liveValue() {
    const auto unavailable = [] {
        throw std::runtime_error("No login-item service is available.");
    };
    return {[] { return LoginItemStatus::notFound; }, unavailable, unavailable};
}

}  // namespace quorvane

#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace quorvane {

// The platform's login-item status codes; the numbers are the service's own.
enum class LoginItemStatus { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

// Starting the agent at login. `registerApp` and `unregisterApp` may throw; callers drop
// the error and read `status` again later.
struct LoginItemClient {
    std::function<LoginItemStatus()> status;
    std::function<void()> registerApp;
    std::function<void()> unregisterApp;

    // Keeps the registration in memory: registering enables, unregistering clears.
    static LoginItemClient inMemory(LoginItemStatus initial = LoginItemStatus::notRegistered);
};

// Live: the desktop layer installs the real service at launch; until then there is no
// login-item service, which reads as not found. Test: in memory, not registered.
struct LoginItemClientKey {
    using Value = LoginItemClient;
    static Value liveValue();
    static Value testValue() { return LoginItemClient::inMemory(); }
};

}  // namespace quorvane

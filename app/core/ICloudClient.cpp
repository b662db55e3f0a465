/*
 * Supplies a default account-status question that always answers false. It also supplies an iCloud
 * client that checks the entitlement first and turns any thrown error into false.
 */
#include "app/core/ICloudClient.h"

#include "app/core/Identity.h"
#include "platform/foundation/Dependencies.h"

namespace quorvane {

ICloudAccountStatusKey::Value ICloudAccountStatusKey::liveValue() {
    return [](std::stop_token) { return false; };
}

ICloudClientKey::Value ICloudClientKey::liveValue() {
    return {[](std::stop_token token) {
        if (!hasICloudEntitlement(foundation::dependency<SystemInfoKey>())) return false;
        try {
            return foundation::dependency<ICloudAccountStatusKey>()(token);
        } catch (...) {
            return false;
        }
    }};
}

ICloudClientKey::Value ICloudClientKey::testValue() {
    return {[](std::stop_token) { return false; }};
}

}  // namespace quorvane

/*
 * Reads the real-time clock through a closure installed as the live value of the dependency key,
 * and converts each reading to nanoseconds, saturating at the extremes. currentTime returns
 * whichever generator the dependency system has in force.
 */
#include "tessmoor/metadata/CurrentTimeGenerator.h"

#include <limits>

namespace tessmoor {

std::int64_t nanosecondsSinceEpoch(const timespec& reading, bool succeeded) {
    constexpr std::int64_t kPerSecond = 1'000'000'000;
    constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
    if (!succeeded || reading.tv_sec < 0 || reading.tv_nsec < 0) return 0;
    const auto seconds = static_cast<std::int64_t>(reading.tv_sec);
    const auto nanoseconds = static_cast<std::int64_t>(reading.tv_nsec);
    // The check runs before multiplying, so neither the product nor the added nanoseconds can
    // overflow. With tv_nsec 0, any seconds above 9223372036 (kLargest / 10^9, truncated)
    // saturates.
    if (seconds > (kLargest - nanoseconds) / kPerSecond) return kLargest;
    return seconds * kPerSecond + nanoseconds;
}

CurrentTimeGenerator CurrentTimeGeneratorKey::liveValue() {
    return CurrentTimeGenerator{[] {
        timespec reading{};
        const bool succeeded = clock_gettime(CLOCK_REALTIME, &reading) == 0;
        return nanosecondsSinceEpoch(reading, succeeded);
    }};
}

CurrentTimeGenerator currentTime() {
    return foundation::dependency<CurrentTimeGeneratorKey>();
}

}  // namespace tessmoor

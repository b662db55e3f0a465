#pragma once

#include <time.h>

#include <cstdint>
#include <functional>

#include "platform/foundation/Dependencies.h"

namespace tessmoor {

// The source of the modification times stamped on sync metadata: nanoseconds since
// 1970-01-01 00:00:00 UTC as a signed 64-bit integer, a larger value being a later change.
//
// `generate` may be called from any thread. Copies share the closure.
struct CurrentTimeGenerator {
    std::function<std::int64_t()> generate;

    // Calls `generate`.
    std::int64_t now() const { return generate(); }
    // Makes every later reading `value`.
    void setNow(std::int64_t value) {
        generate = [value] { return value; };
    }
};

// The real-time clock in every context (live, preview and test alike): tests see the real
// clock unless they set a time of their own.
struct CurrentTimeGeneratorKey {
    using Value = CurrentTimeGenerator;
    static Value liveValue();
};

// The generator in force on this thread's dependencies.
CurrentTimeGenerator currentTime();

// `reading` of the real-time clock in nanoseconds: 0 when the clock could not be read
// (`succeeded` false) or reads before 1970, the largest signed value when it reads past it
// (after the year 2262).
std::int64_t nanosecondsSinceEpoch(const timespec& reading, bool succeeded);

}  // namespace tessmoor

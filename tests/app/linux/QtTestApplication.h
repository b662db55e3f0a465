#pragma once

#include <chrono>
#include <functional>

// Runs the Qt event loop of the test's thread until `condition` holds or `limit` has
// passed; returns the condition. For waits on bus round-trips and posted jobs, never as a
// timing assertion.
bool runEventLoopUntil(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10));

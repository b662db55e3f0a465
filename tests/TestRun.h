#pragma once

#include <functional>

// Runs every registered test in the test context, each with a temporary folder of its own as
// TMPDIR, removed when the test ends. `prepare`, when given, runs once before the first test,
// after the context is set: it is where a suite's main installs process-wide values.
int runAllTests(int argc, char** argv, const std::function<void()>& prepare = {});

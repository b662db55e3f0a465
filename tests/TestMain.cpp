// The one test entry: the test context is set explicitly, and every test runs with a
// temporary directory of its own as TMPDIR, removed when the test ends.
#include "tests/TestRun.h"

int main(int argc, char** argv) {
    return runAllTests(argc, argv);
}

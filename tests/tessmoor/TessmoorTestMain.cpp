// The entry of the suites that build sync engines: the engines of the test context talk to
// the in-memory cloud.
#include "platform/foundation/Dependencies.h"
#include "tessmoor/testing/MockCloud.h"
#include "tests/TestRun.h"

int main(int argc, char** argv) {
    return runAllTests(argc, argv, [] {
        foundation::prepareDependencies(
            [](foundation::DependencyValues& values) { tessmoor::installMockCloud(values); });
    });
}

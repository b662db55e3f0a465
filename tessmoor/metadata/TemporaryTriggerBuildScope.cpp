/*
 * Counts the open scopes per thread instead of keeping a flag, so when an inner scope closes, the
 * outer one still marks the thread.
 */
#include "tessmoor/metadata/TemporaryTriggerBuildScope.h"

namespace tessmoor {
namespace {
thread_local int openScopes = 0;
}  // namespace

TemporaryTriggerBuildScope::TemporaryTriggerBuildScope() {
    ++openScopes;
}

TemporaryTriggerBuildScope::~TemporaryTriggerBuildScope() {
    --openScopes;
}

bool isBuildingTemporaryTrigger() {
    return openScopes > 0;
}

}  // namespace tessmoor

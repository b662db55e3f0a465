// Every widget test runs under one QApplication on Qt's offscreen platform, which draws like
// a screen but has no tray.
#include <QApplication>

#include "tests/app/linux/QtApplicationEnvironment.h"

namespace {

[[maybe_unused]] testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new QtApplicationEnvironment<QApplication>("offscreen"));

}  // namespace

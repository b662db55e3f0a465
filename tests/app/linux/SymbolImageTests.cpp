/*
 * Checks the drawn symbol set: each known name gives a non-empty path inside a 24-unit box, a
 * pixmap scaled by the device ratio, a drawing unlike the others and a visible tray icon, while an
 * unknown name gives nothing.
 */
#include <gtest/gtest.h>

#include <QImage>

#include "app/linux/SymbolImage.h"

using namespace quorvane;

namespace {

const char* const kSymbols[] = {
    "lock.fill",         "lock.open.fill",        "moon.zzz.fill",
    "xmark.circle.fill", "checkmark.circle.fill", "externaldrive.badge.xmark"};

bool isBlank(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() != 0) return false;
    return true;
}

TEST(SymbolImage, EveryNamedSymbolIsItsOwnDrawingInsideItsBox) {
    std::vector<QImage> drawn;
    for (const char* name : kSymbols) {
        SCOPED_TRACE(name);
        const QPainterPath path = symbolPath(name);
        EXPECT_FALSE(path.isEmpty());
        EXPECT_TRUE(QRectF(0, 0, 24, 24).contains(path.boundingRect()));
        const QImage image = symbolPixmap(name, Qt::black, 24, 2).toImage();
        // Size 24 at ratio 2 gives a 48 by 48 image.
        EXPECT_EQ(image.size(), QSize(48, 48));
        EXPECT_FALSE(isBlank(image));
        // Compared with every earlier image, so two names drawn alike fail here.
        for (const QImage& other : drawn) EXPECT_NE(image, other) << "looks like an earlier symbol";
        drawn.push_back(image);
        EXPECT_FALSE(isBlank(traySymbolIcon(name).pixmap(22).toImage()));
    }
}

TEST(SymbolImage, AnUnknownNameDrawsNothing) {
    EXPECT_TRUE(symbolPath("sparkles").isEmpty());
    EXPECT_TRUE(isBlank(symbolPixmap("sparkles", Qt::black, 16).toImage()));
}

}  // namespace

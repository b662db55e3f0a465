/*
 * Builds each named symbol as one filled QPainterPath in a 24-unit box, turning line drawings into
 * outlines and combining them with unions and subtractions, so cut-outs show as holes.
 * renderSymbol paints that path into a transparent pixmap scaled from the box to the requested
 * size; the tray variant also strokes a translucent dark rim and draws the symbol two pixels
 * smaller to keep it inside.
 */
#include "app/linux/SymbolImage.h"

#include <QPainter>
#include <QPainterPathStroker>

namespace quorvane {
namespace {

constexpr qreal kBox = 24;

// A line drawing turned into the outline of its strokes.
QPainterPath stroked(const QPainterPath& line, qreal width, Qt::PenCapStyle cap = Qt::RoundCap,
                     Qt::PenJoinStyle join = Qt::RoundJoin) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(cap);
    stroker.setJoinStyle(join);
    // simplified merges the stroke's overlapping pieces into one outline before it is united or
    // subtracted.
    return stroker.createStroke(line).simplified();
}

QPainterPath circle(QPointF center, qreal radius) {
    QPainterPath path;
    path.addEllipse(center, radius, radius);
    return path;
}

QPainterPath roundedRect(const QRectF& rect, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

QPainterPath lockBody() {
    return roundedRect({4, 10, 16, 12.5}, 2.5);
}

// The shackle's two legs and its arch; the left leg stops at `leftEnd`, so a lifted
// shackle leaves a gap above the body.
QPainterPath shackle(qreal archTop, qreal leftEnd) {
    // The arc turns 180 degrees from the right leg over to the left: the closed lock's left leg
    // ends at 11, inside the body that starts at 10; the open one's arch rises to 1.4 and its leg
    // stops at 7, leaving a 3-unit gap.
    const QRectF arch(7.5, archTop, 9, 9);
    QPainterPath line(QPointF(16.5, 11));
    line.lineTo(16.5, arch.center().y());
    line.arcTo(arch, 0, 180);
    line.lineTo(7.5, leftEnd);
    return stroked(line, 2.6, Qt::FlatCap);
}

QPainterPath lock() {
    return lockBody().united(shackle(2.5, 11));
}

QPainterPath openLock() {
    return lockBody().united(shackle(1.4, 7));
}

QPainterPath letterZ(qreal x, qreal y, qreal size, qreal width) {
    QPainterPath line(QPointF(x, y));
    line.lineTo(x + size, y);
    line.lineTo(x, y + size);
    line.lineTo(x + size, y + size);
    return stroked(line, width, Qt::SquareCap, Qt::MiterJoin);
}

QPainterPath moonZzz() {
    // The offset circle bites into the larger one, leaving a crescent; two Zs of 5.5 and 3.4 units
    // sit above it to the right.
    const QPainterPath moon = circle({10, 14}, 8).subtracted(circle({15, 9.5}, 6.5));
    return moon.united(letterZ(16, 3, 5.5, 1.7)).united(letterZ(11, 0.9, 3.4, 1.3));
}

QPainterPath checkmarkCircle() {
    QPainterPath check(QPointF(7, 12.5));
    check.lineTo(10.5, 16);
    check.lineTo(17, 8.5);
    // The mark is cut out, so the background shows through it.
    return circle({12, 12}, 10.5).subtracted(stroked(check, 2.3));
}

QPainterPath cross(QPointF center, qreal half) {
    QPainterPath lines(center + QPointF(-half, -half));
    lines.lineTo(center + QPointF(half, half));
    lines.moveTo(center + QPointF(half, -half));
    lines.lineTo(center + QPointF(-half, half));
    return lines;
}

QPainterPath xmarkCircle() {
    return circle({12, 12}, 10.5).subtracted(stroked(cross({12, 12}, 4), 2.3));
}

QPainterPath externalDriveBadgeXmark() {
    const QPointF badgeCenter(18, 17.5);
    QPainterPath slot(QPointF(4.5, 14));
    slot.lineTo(8, 14);
    const QPainterPath drive = roundedRect({1, 7, 18, 10}, 2.5)
                                   .subtracted(stroked(slot, 1.5))
                                   .subtracted(circle(badgeCenter, 7));
    const QPainterPath badge =
        circle(badgeCenter, 5.5).subtracted(stroked(cross(badgeCenter, 2.2), 1.6));
    return drive.united(badge);
}

void paintSymbol(QPixmap& pixmap, const QPainterPath& path, int size, const QColor& fill,
                 const QColor& rim) {
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / kBox, size / kBox);
    // The rim is stroked before the fill, so the fill covers its inner half and only 1.1 units
    // show outside the outline.
    if (rim.isValid()) {
        painter.setPen(QPen(rim, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPath(path);
}

QPixmap renderSymbol(std::string_view name, int size, qreal pixelRatio, const QColor& fill,
                     const QColor& rim) {
    // Sized in physical pixels; the device pixel ratio lets painting use logical units.
    QPixmap pixmap(QSize(size, size) * pixelRatio);
    pixmap.setDevicePixelRatio(pixelRatio);
    pixmap.fill(Qt::transparent);
    const QPainterPath path = symbolPath(name);
    // A rim drawn on the outline reaches past the 24-unit box; shrink to keep it inside.
    const int drawn = rim.isValid() ? size - 2 : size;
    if (!path.isEmpty()) {
        QPixmap inner(QSize(drawn, drawn) * pixelRatio);
        inner.setDevicePixelRatio(pixelRatio);
        inner.fill(Qt::transparent);
        paintSymbol(inner, path, drawn, fill, rim);
        // Centred: at the 16-pixel tray size the 14-pixel drawing sits 1 pixel in from each edge.
        QPainter(&pixmap).drawPixmap(QPointF((size - drawn) / 2.0, (size - drawn) / 2.0), inner);
    }
    return pixmap;
}

}  // namespace

QPainterPath symbolPath(std::string_view name) {
    if (name == "lock.fill") return lock();
    if (name == "lock.open.fill") return openLock();
    if (name == "moon.zzz.fill") return moonZzz();
    if (name == "checkmark.circle.fill") return checkmarkCircle();
    if (name == "xmark.circle.fill") return xmarkCircle();
    if (name == "externaldrive.badge.xmark") return externalDriveBadgeXmark();
    return {};
}

QPixmap symbolPixmap(std::string_view name, const QColor& color, int size, qreal pixelRatio) {
    // An invalid colour means no rim, so the drawing keeps its full size.
    return renderSymbol(name, size, pixelRatio, color, QColor());
}

QIcon traySymbolIcon(std::string_view name) {
    QIcon icon;
    // Each size is drawn separately at ratio 1 rather than scaled from one pixmap; an unknown name
    // gives transparent images.
    for (const int size : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(renderSymbol(name, size, 1, QColor(245, 245, 245), QColor(20, 20, 20, 190)));
    return icon;
}

}  // namespace quorvane

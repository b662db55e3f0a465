#pragma once

#include <string_view>

#include <QColor>
#include <QIcon>
#include <QPainterPath>
#include <QPixmap>

namespace quorvane {

// The agent's own drawings of the symbols it names: "lock.fill", "lock.open.fill",
// "moon.zzz.fill", "checkmark.circle.fill", "xmark.circle.fill" and
// "externaldrive.badge.xmark". Each is one filled outline in a 24 x 24 box.

// The symbol's outline in a 24 x 24 box; empty for a name we do not draw.
QPainterPath symbolPath(std::string_view name);

// The symbol filled with `color`, `size` device-independent pixels square at the given
// pixel ratio; transparent for a name we do not draw.
QPixmap symbolPixmap(std::string_view name, const QColor& color, int size, qreal pixelRatio = 1);

// The tray's icon: a light symbol with a dark rim, legible on light and dark panels, at
// the sizes trays ask for.
QIcon traySymbolIcon(std::string_view name);

}  // namespace quorvane

/*
 * Derives a time format with seconds by removing the time-zone field from Qt's long time format,
 * then applies it to a date.
 */
#include "app/linux/LocalTimeFormat.h"

#include <cmath>

#include <QDateTime>

namespace quorvane {

// Qt's long time format is the one with seconds; it differs from the standard time only by
// the time-zone field.
QString standardTimeFormat(const QLocale& locale) {
    return withoutTimeZone(locale.timeFormat(QLocale::LongFormat));
}

QString withoutTimeZone(const QString& longFormat) {
    QString format;
    bool quoted = false;
    for (qsizetype i = 0; i < longFormat.size(); ++i) {
        const QChar c = longFormat[i];
        if (c == '\'') quoted = !quoted;
        // Quote characters are copied and toggle quoting, so a 't' inside literal text such as
        // 'at' is kept.
        if (quoted || c != 't') {
            format += c;
            continue;
        }
        while (i + 1 < longFormat.size() && longFormat[i + 1] == 't') ++i;
        // Removes the blank before the zone field, or else the one after it: "HH:mm:ss t" gives
        // "HH:mm:ss" and "t HH:mm" gives "HH:mm".
        if (format.endsWith(' '))
            format.chop(1);
        else if (i + 1 < longFormat.size() && longFormat[i + 1] == ' ')
            ++i;
    }
    return format.trimmed();
}

std::string formatTimeOfDay(foundation::Date date, const QLocale& locale) {
    // Flooring rather than truncating keeps dates before 1970 on the right millisecond.
    const auto milliseconds = static_cast<qint64>(std::floor(date.timeIntervalSince1970() * 1000));
    const QTime time = QDateTime::fromMSecsSinceEpoch(milliseconds).time();
    return locale.toString(time, standardTimeFormat(locale)).toStdString();
}

}  // namespace quorvane

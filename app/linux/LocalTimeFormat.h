#pragma once

#include <string>

#include <QLocale>
#include <QString>

#include "platform/foundation/Date.h"

namespace quorvane {

// The locale's standard time of day: hours, minutes and seconds as the locale writes them,
// without the date and without the time zone ("9:15:02 AM" in en_US, "09:15:02" in de_DE).
QString standardTimeFormat(const QLocale& locale);

// A Qt time format without its time-zone fields ("t" and its longer forms) and the blank
// that set each apart; quoted literal text is kept.
QString withoutTimeZone(const QString& format);

// `date` as the local time of day in the locale's standard time format.
std::string formatTimeOfDay(foundation::Date date, const QLocale& locale = QLocale());

}  // namespace quorvane

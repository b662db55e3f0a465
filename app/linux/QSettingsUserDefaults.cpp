/*
 * Wraps one QSettings behind a mutex, so every read and write from any thread goes through the
 * same lock; the constructors pick the file, and the destructor frees the QSettings.
 */
#include "app/linux/QSettingsUserDefaults.h"

#include <QSettings>
#include <QString>

namespace quorvane {

QSettingsUserDefaults::QSettingsUserDefaults()
    : settings_(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, "quorvane",
                                            "quorvane")) {}

QSettingsUserDefaults::QSettingsUserDefaults(const std::filesystem::path& file)
    : settings_(std::make_unique<QSettings>(QString::fromStdString(file.string()),
                                            QSettings::IniFormat)) {}

QSettingsUserDefaults::~QSettingsUserDefaults() = default;

std::optional<std::string> QSettingsUserDefaults::string(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const QVariant value = settings_->value(QString::fromStdString(key));
    // Only a stored QString counts; any other type, or an absent key that gives an invalid
    // variant, yields nothing.
    if (value.metaType().id() != QMetaType::QString) return std::nullopt;
    return value.toString().toStdString();
}

void QSettingsUserDefaults::setString(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    settings_->setValue(QString::fromStdString(key), QString::fromStdString(value));
    // sync writes the file at once instead of waiting for a later flush.
    settings_->sync();
}

}  // namespace quorvane

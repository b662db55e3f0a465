#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/core/SystemInfo.h"

class QSettings;

namespace quorvane {

// User defaults kept by QSettings in an INI file. Every store is written through to the
// file at once, so a value stored once is there at the next launch. Safe from any thread.
class QSettingsUserDefaults final : public UserDefaults {
public:
    // The agent's own settings: $XDG_CONFIG_HOME/quorvane/quorvane.conf (default
    // ~/.config/quorvane/quorvane.conf).
    QSettingsUserDefaults();
    explicit QSettingsUserDefaults(const std::filesystem::path& file);
    ~QSettingsUserDefaults() override;

    // The text under `key`; nothing when the key is absent or holds something that is not a text.
    std::optional<std::string> string(const std::string& key) const override;
    void setString(const std::string& key, const std::string& value) override;

private:
    mutable std::mutex mutex_;
    std::unique_ptr<QSettings> settings_;
};

}  // namespace quorvane

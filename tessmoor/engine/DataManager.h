#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tessmoor/engine/SHA256.h"

namespace tessmoor {

// Every file access for record assets: blob columns travel as asset files that the
// record coding saves and digests here, and that the start-time catch-up loads back. The
// live process uses the file system; previews and tests keep the files in memory. Every
// implementation may be called from any thread.
class DataManager {
public:
    virtual ~DataManager() = default;

    // The whole file. Throws when it cannot be read.
    virtual std::vector<std::uint8_t> load(const std::filesystem::path& url) const = 0;

    // Puts `bytes` under `url`, replacing whatever was there. Throws when it cannot.
    virtual void save(std::span<const std::uint8_t> bytes,
                      const std::filesystem::path& url) const = 0;

    // The SHA-256 digest of the file's bytes; none when the file cannot be read. Never
    // throws.
    virtual std::optional<SHA256Digest> sha256(const std::filesystem::path& url) const = 0;

    // The directory in which asset files are created.
    virtual std::filesystem::path temporaryDirectory() const = 0;
};

// The file of an asset whose bytes have `digest`: the 64 lower-case hexadecimal digits of
// the digest, directly in the data manager's temporary directory. Equal bytes share one
// file.
std::filesystem::path assetFileURL(const DataManager& dataManager, const SHA256Digest& digest);

// The dependency value `dataManager`: the file system in live runs, a new in-memory store
// for previews and tests.
struct DataManagerKey {
    using Value = std::shared_ptr<DataManager>;
    static Value liveValue();
    static Value previewValue();
};

}  // namespace tessmoor

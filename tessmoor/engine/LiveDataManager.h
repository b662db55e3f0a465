#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tessmoor/engine/DataManager.h"

namespace tessmoor {

// Asset files on the file system. Failures throw std::filesystem::filesystem_error with
// the path and the system's error code.
class LiveDataManager final : public DataManager {
public:
    struct Options {
        // Called with the temporary file once the bytes are written and flushed to disk,
        // just before it is renamed to the final name: the place where a crash would
        // leave the temporary file behind. A throw here abandons the save. For fault
        // tests; empty otherwise.
        std::function<void(const std::filesystem::path& temporaryFile)> beforeRename;
    };

    LiveDataManager();
    explicit LiveDataManager(Options options);

    std::vector<std::uint8_t> load(const std::filesystem::path& url) const override;

    // Atomic: the bytes go to a new temporary file beside `url`, are flushed to disk, and
    // the file is then renamed over `url`. Whoever reads `url` sees the old file or the
    // whole new one, never a part, even if the process dies midway; a failed save removes
    // its temporary file.
    void save(std::span<const std::uint8_t> bytes, const std::filesystem::path& url) const override;

    // Reads the file in chunks of 1 MiB, holding one chunk at a time; none when the file
    // cannot be opened or read.
    std::optional<SHA256Digest> sha256(const std::filesystem::path& url) const override;

    // A folder of this user's own, where asset files are named by their content's digest:
    // "tessmoor-assets" under $XDG_RUNTIME_DIR when that is set, else
    // "tessmoor-assets-<uid>" under the dependency value of the temporary directory
    // ($TMPDIR, else /tmp). The first call opens it: creates it with mode 0700, refuses it
    // (std::filesystem::filesystem_error) unless it is a directory of this user, closes it
    // to everyone else, and removes the temporary files that interrupted saves left there.
    // Later calls give the same folder.
    std::filesystem::path temporaryDirectory() const override;

private:
    struct AssetFolder;

    Options options_;
    // Shared by copies, so the folder is opened once.
    std::shared_ptr<AssetFolder> assetFolder_;
};

}  // namespace tessmoor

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
    // The bytes the asset folder's files may hold together unless the options say otherwise.
    static constexpr std::uintmax_t kDefaultAssetFolderLimit = 256ull * 1024 * 1024;

    struct Options {
        // Called with the temporary file once the bytes are written and flushed to disk,
        // just before it is renamed to the final name: the place where a crash would
        // leave the temporary file behind. A throw here abandons the save. For fault
        // tests; empty otherwise.
        std::function<void(const std::filesystem::path& temporaryFile)> beforeRename;
        // The bytes the asset folder's files may hold together: past it, a save into the
        // folder removes the least recently written others.
        std::uintmax_t assetFolderLimit = kDefaultAssetFolderLimit;
    };

    LiveDataManager();
    explicit LiveDataManager(Options options);

    std::vector<std::uint8_t> load(const std::filesystem::path& url) const override;

    // Atomic: the bytes go to a new temporary file beside `url`, are flushed to disk, and
    // the file is then renamed over `url`. Whoever reads `url` sees the old file or the
    // whole new one, never a part, even if the process dies midway; a failed save removes
    // its temporary file. A save into the opened asset folder then removes its least
    // recently written other files until they fit in the options' limit: each is a copy of
    // a row's blob made for an upload, and a record whose file is gone is coded again from
    // the row.
    void save(std::span<const std::uint8_t> bytes, const std::filesystem::path& url) const override;

    // Reads the file in chunks of 1 MiB, holding one chunk at a time; none when the file
    // cannot be opened or read.
    std::optional<SHA256Digest> sha256(const std::filesystem::path& url) const override;

    // A folder of this user's own, where asset files are named by their content's digest:
    // "tessmoor-assets" in the user's cache folder ($XDG_CACHE_HOME, else $HOME/.cache, each
    // only when an absolute path; created when missing), on disk rather than in memory, else
    // "tessmoor-assets-<uid>" under the dependency value of the temporary directory
    // ($TMPDIR, else /tmp). The first call opens it: creates it with mode 0700, refuses it
    // (std::filesystem::filesystem_error) unless it is a directory of this user, closes it
    // to everyone else, and removes the temporary files that interrupted saves left there.
    // Later calls give the same folder.
    std::filesystem::path temporaryDirectory() const override;

private:
    struct AssetFolder;

    bool isAssetFolder(const std::filesystem::path& directory) const;

    Options options_;
    // Shared by copies, so the folder is opened once.
    std::shared_ptr<AssetFolder> assetFolder_;
};

}  // namespace tessmoor

#include "tessmoor/engine/LiveDataManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>

#include "platform/foundation/Dependencies.h"
#include "platform/foundation/PrivateFolder.h"

namespace tessmoor {

namespace {

constexpr std::size_t kDigestChunkSize = 0x100000;

[[noreturn]] void throwFileError(const char* what, const std::filesystem::path& path) {
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(errno, std::generic_category()));
}

// An open file descriptor, closed when it goes out of scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }

    // Closes now, so that a failure to close (a write the kernel could not complete) is
    // seen. Returns false with errno set on failure.
    bool close() {
        const int fd = std::exchange(fd_, -1);
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// read(2), retried when a signal interrupts it.
ssize_t readSome(int fd, std::uint8_t* buffer, std::size_t size) {
    ssize_t count;
    do {
        count = ::read(fd, buffer, size);
    } while (count < 0 && errno == EINTR);
    return count;
}

void writeAll(int fd, std::span<const std::uint8_t> bytes, const std::filesystem::path& path) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throwFileError("cannot write the file", path);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
}

// Makes a finished rename durable. The file is already whole under its name, so a
// failure here only means the rename may not survive a power loss; it is not reported.
void syncDirectory(const std::filesystem::path& directory) {
    FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.isOpen()) ::fsync(fd.get());
}

// Opens `folder` as a private folder of this user (made when missing), closes the asset
// files in it to other users and removes the hidden temporary files of saves that did not
// finish. Nothing else writes there.
void openPrivateFolder(const std::filesystem::path& folder) {
    foundation::PrivateFolder::open(folder).closeFilesToOthers();
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(".") && entry.is_regular_file(ignored)) {
            std::filesystem::remove(entry.path(), ignored);
        }
    }
}

// The user's cache folder: $XDG_CACHE_HOME, else $HOME/.cache; none unless absolute.
std::optional<std::filesystem::path> userCacheFolder() {
    if (const char* cache = std::getenv("XDG_CACHE_HOME");
        cache && std::filesystem::path(cache).is_absolute()) {
        return std::filesystem::path(cache);
    }
    if (const char* home = std::getenv("HOME"); home && std::filesystem::path(home).is_absolute()) {
        return std::filesystem::path(home) / ".cache";
    }
    return std::nullopt;
}

std::filesystem::path assetFolderPath() {
    if (const auto cache = userCacheFolder()) {
        std::error_code ignored;  // a missing folder is refused when the asset folder is made
        std::filesystem::create_directories(*cache, ignored);
        return *cache / "tessmoor-assets";
    }
    return foundation::dependency<foundation::TemporaryDirectoryKey>() /
           ("tessmoor-assets-" + std::to_string(::geteuid()));
}

// Removes the least recently written asset files of `folder`, never `kept`, until what the
// others hold fits in `limit` bytes. Hidden files are saves under way and are left alone.
void pruneAssetFolder(const std::filesystem::path& folder, const std::filesystem::path& kept,
                      std::uintmax_t limit) {
    struct File {
        std::filesystem::file_time_type written;
        std::filesystem::path path;
        std::uintmax_t size;
    };
    std::vector<File> files;
    std::uintmax_t total = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().filename().string().starts_with(".") || !entry.is_regular_file(error))
            continue;
        const auto size = entry.file_size(error);
        if (error) continue;
        total += size;
        if (entry.path() == kept) continue;
        const auto written = entry.last_write_time(error);
        if (error) continue;
        files.push_back({written, entry.path(), size});
    }
    if (total <= limit) return;
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) {
        return std::tie(a.written, a.path) < std::tie(b.written, b.path);
    });
    for (const auto& file : files) {
        if (total <= limit) return;
        if (std::filesystem::remove(file.path, error)) total -= file.size;
    }
}

}  // namespace

struct LiveDataManager::AssetFolder {
    std::once_flag opened;
    std::filesystem::path path;
    // Set once `path` is: only then may a save read it.
    std::atomic<bool> isOpen{false};
    // One save at a time puts its file in place and prunes, so that no prune removes a file
    // another save has just put in place.
    std::mutex saving;
};

LiveDataManager::LiveDataManager() : assetFolder_(std::make_shared<AssetFolder>()) {}

LiveDataManager::LiveDataManager(Options options)
    : options_(std::move(options)), assetFolder_(std::make_shared<AssetFolder>()) {}

std::vector<std::uint8_t> LiveDataManager::load(const std::filesystem::path& url) const {
    FileDescriptor fd(::open(url.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.isOpen()) throwFileError("cannot open the file", url);
    std::vector<std::uint8_t> bytes;
    struct stat status {};
    if (::fstat(fd.get(), &status) == 0 && status.st_size > 0) {
        bytes.reserve(static_cast<std::size_t>(status.st_size));
    }
    std::uint8_t buffer[64 * 1024];
    while (true) {
        const ssize_t count = readSome(fd.get(), buffer, sizeof buffer);
        if (count < 0) throwFileError("cannot read the file", url);
        if (count == 0) return bytes;
        bytes.insert(bytes.end(), buffer, buffer + count);
    }
}

void LiveDataManager::save(std::span<const std::uint8_t> bytes,
                           const std::filesystem::path& url) const {
    const std::filesystem::path directory =
        url.has_parent_path() ? url.parent_path() : std::filesystem::path(".");
    // Hidden and suffixed, so a leftover can never be taken for an asset file.
    std::string pattern = (directory / ("." + url.filename().string() + ".XXXXXX")).string();
    FileDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd.isOpen()) throwFileError("cannot create a temporary file beside", url);
    const std::filesystem::path temporary(pattern);
    try {
        writeAll(fd.get(), bytes, temporary);
        if (::fsync(fd.get()) != 0) throwFileError("cannot flush the file", temporary);
        if (!fd.close()) throwFileError("cannot close the file", temporary);
        if (options_.beforeRename) options_.beforeRename(temporary);
        std::lock_guard saving(assetFolder_->saving);
        if (::rename(temporary.c_str(), url.c_str()) != 0) {
            throwFileError("cannot move the file into place", url);
        }
        // Each file is a copy of a row's blob made for one upload: the row keeps the bytes,
        // and a record whose file is gone is coded again, so the oldest can go.
        if (isAssetFolder(directory)) pruneAssetFolder(directory, url, options_.assetFolderLimit);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    syncDirectory(directory);
}

bool LiveDataManager::isAssetFolder(const std::filesystem::path& directory) const {
    return assetFolder_->isOpen.load(std::memory_order_acquire) &&
           directory.lexically_normal() == assetFolder_->path.lexically_normal();
}

std::optional<SHA256Digest> LiveDataManager::sha256(const std::filesystem::path& url) const {
    FileDescriptor fd(::open(url.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.isOpen()) return std::nullopt;
    try {
        SHA256 digest;
        std::vector<std::uint8_t> chunk(kDigestChunkSize);
        while (true) {
            const ssize_t count = readSome(fd.get(), chunk.data(), chunk.size());
            if (count < 0) return std::nullopt;
            if (count == 0) return digest.finalize();
            digest.update(std::span(chunk.data(), static_cast<std::size_t>(count)));
        }
    } catch (const std::exception&) {
        return std::nullopt;  // out of memory or a broken digest library
    }
}

std::filesystem::path LiveDataManager::temporaryDirectory() const {
    // A throw leaves the flag unset, so the next call tries again.
    std::call_once(assetFolder_->opened, [this] {
        const std::filesystem::path folder = assetFolderPath();
        openPrivateFolder(folder);
        assetFolder_->path = folder;
        assetFolder_->isOpen.store(true, std::memory_order_release);
    });
    return assetFolder_->path;
}

}  // namespace tessmoor

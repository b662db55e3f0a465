#include "tessmoor/engine/LiveDataManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "platform/foundation/Dependencies.h"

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

}  // namespace

LiveDataManager::LiveDataManager(Options options) : options_(std::move(options)) {}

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
        if (::rename(temporary.c_str(), url.c_str()) != 0) {
            throwFileError("cannot move the file into place", url);
        }
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    syncDirectory(directory);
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
    return foundation::dependency<foundation::TemporaryDirectoryKey>();
}

}  // namespace tessmoor

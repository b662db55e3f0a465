/*
 * Implements login start through an autostart desktop entry, whose path is the entry's folder
 * joined with its file name. registerApp builds the text in contents() and puts it in place with
 * writeAtomically, which writes a hidden temporary file in the same folder and renames it over the
 * entry. status() reads that file back on every call. It checks in order: whether the file opens,
 * whether the first Exec word names an executable program, and then the desktop's disable keys.
 * client() hands out three callbacks over one shared, immutable instance, so calls hold no state
 * between them.
 */
#include "app/linux/XdgAutostart.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/linux/DesktopEntry.h"
#include "platform/foundation/PrivateFolder.h"

namespace quorvane {
namespace fs = std::filesystem;
namespace {

// Reads errno when it throws, so it must run right after the failing call, before anything else
// can change errno.
[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Uses HOME when it is set and non-empty, else the password entry of the effective user. It
// returns an empty string when both fail.
std::string homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir)
        return found->pw_dir;
    return {};
}

// A file that is removed again unless it is kept.
struct TemporaryFile {
    // Doubles as the mkostemp template, which rewrites the trailing XXXXXX in place, so after
    // creation it holds the real name.
    std::string path;
    // Negative means there is no descriptor for the destructor to close.
    int fd = -1;
    // Set once the temporary name no longer names our file, either because mkostemp made nothing
    // or because rename moved it.
    bool kept = false;
    ~TemporaryFile() {
        if (fd >= 0) close(fd);
        if (!kept) unlink(path.c_str());
    }
};

// Writes a temporary file beside `file` and renames it over `file`. The temporary name
// starts with "." and does not end in ".desktop", so no desktop takes it for an entry.
void writeAtomically(const fs::path& file, std::string_view contents) {
    TemporaryFile temporary{
        (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string()};
    temporary.fd = mkostemp(temporary.path.data(), O_CLOEXEC);
    if (temporary.fd < 0) {
        temporary.kept = true;  // nothing was made
        throwErrno("create " + temporary.path);
    }
    const auto check = [&](bool ok, const char* what) {
        if (!ok) throwErrno(what + (" " + temporary.path));
    };
    check(fchmod(temporary.fd, 0644) == 0, "chmod");
    // write may store fewer bytes than asked or be interrupted by a signal. The loop resumes at
    // the offset reached and retries on EINTR.
    for (std::size_t written = 0; written < contents.size();) {
        const ssize_t n = write(temporary.fd, contents.data() + written, contents.size() - written);
        if (n < 0 && errno == EINTR) continue;
        check(n >= 0, "write");
        written += static_cast<std::size_t>(n);
    }
    // Flushing the contents before the rename means the entry's name never points at an empty or
    // partly stored file after a crash.
    check(fsync(temporary.fd) == 0, "fsync");
    // The descriptor is cleared before close, so the destructor does not close it a second time
    // even when close fails.
    const int fd = std::exchange(temporary.fd, -1);
    check(close(fd) == 0, "close");
    check(rename(temporary.path.c_str(), file.c_str()) == 0, "rename");
    temporary.kept = true;
    // The rename itself lasts once the folder is on disk too.
    if (const int directory = open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        directory >= 0) {
        // A failure here is ignored, because the entry is already in place.
        fsync(directory);
        close(directory);
    }
}

bool isExecutableFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error) && access(path.c_str(), X_OK) == 0;
}

// A program named without a "/" is looked up in PATH, as the desktop does.
bool programExists(const std::string& program) {
    // An empty program name counts as missing.
    if (program.empty()) return false;
    if (program.find('/') != std::string::npos) return isExecutableFile(program);
    const char* path = std::getenv("PATH");
    std::string_view directories = path ? path : "";
    while (!directories.empty()) {
        const auto colon = directories.find(':');
        const std::string_view directory = directories.substr(0, colon);
        // Empty PATH entries are skipped. With PATH "/usr/bin::/bin" and program "agent", it tries
        // /usr/bin/agent, then /bin/agent.
        if (!directory.empty() && isExecutableFile(fs::path(directory) / program)) return true;
        // With no colon left, the last directory has just been tried and the whole view is
        // dropped, which ends the loop.
        directories.remove_prefix(colon == std::string_view::npos ? directories.size() : colon + 1);
    }
    return false;
}

}  // namespace

fs::path XdgAutostart::defaultDirectory() {
    // Relative values of XDG_CONFIG_HOME are invalid and ignored.
    if (const char* config = std::getenv("XDG_CONFIG_HOME");
        config && fs::path(config).is_absolute())
        return fs::path(config) / "autostart";
    return fs::path(homeDirectory()) / ".config" / "autostart";
}

std::string XdgAutostart::contents() const {
    // Exec is quoted word by word and then escaped as a string value, because desktop entries
    // apply string escapes to the Exec value before splitting it.
    const std::string exec = DesktopEntry::quoteExecArguments(entry_.command);
    std::string text = "[Desktop Entry]\nType=Application\n";
    text += "Name=" + DesktopEntry::escapeString(entry_.name) + "\n";
    text += "Exec=" + DesktopEntry::escapeString(exec) + "\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

LoginItemStatus XdgAutostart::status() const {
    // A file that exists but cannot be opened reports notFound. Only a missing file reports
    // notRegistered.
    std::ifstream in(path(), std::ios::binary);
    if (!in) {
        std::error_code error;
        return fs::exists(path(), error) ? LoginItemStatus::notFound
                                         : LoginItemStatus::notRegistered;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const DesktopEntry entry = DesktopEntry::parse(text);
    const auto command = entry.execArguments();
    // A missing or unrunnable program is checked before the disable switches, so a disabled entry
    // with a missing program reports notFound.
    if (!command || command->empty() || !programExists(command->front()))
        return LoginItemStatus::notFound;
    if (entry.boolean("Hidden") == true || entry.boolean("X-GNOME-Autostart-enabled") == false)
        return LoginItemStatus::requiresApproval;
    return LoginItemStatus::enabled;
}

void XdgAutostart::registerApp() const {
    // The folder must exist before mkostemp can create the temporary file inside it.
    foundation::createPrivateDirectories(entry_.directory);
    writeAtomically(path(), contents());
}

void XdgAutostart::unregisterApp() const {
    // An entry that is already gone (ENOENT) is not an error, so unregistering twice is harmless.
    if (unlink(path().c_str()) != 0 && errno != ENOENT) throwErrno("unlink " + path().string());
}

LoginItemClient XdgAutostart::client(Entry entry) {
    // All three callbacks share one const instance, which lives as long as any of them.
    const auto autostart = std::make_shared<const XdgAutostart>(std::move(entry));
    return {[autostart] { return autostart->status(); }, [autostart] { autostart->registerApp(); },
            [autostart] { autostart->unregisterApp(); }};
}

}  // namespace quorvane

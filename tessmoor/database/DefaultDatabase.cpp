#include "tessmoor/database/DefaultDatabase.h"

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/DatabaseFiles.h"
#include "platform/db/DatabasePool.h"
#include "platform/db/DatabaseQueue.h"
#include "platform/foundation/DebugQuoted.h"
#include "platform/foundation/Logger.h"
#include "platform/foundation/PrivateFolder.h"
#include "platform/foundation/UUID.h"

namespace tessmoor {
namespace {

// Keeps in a "file:" URI path what needs no escape: the unreserved characters, the
// sub-delimiters, ":", "@" and "/". Everything else is percent-escaped, "?" and "#" (which
// would end SQLite's path) and "%" included.
bool isPathCharacter(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) !=
           std::string_view::npos;
}

// The "file:" URI of an absolute path: "file://" and the percent-escaped path.
std::string fileURI(const std::filesystem::path& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const unsigned char c : path.string()) {
        if (isPathCharacter(c)) {
            uri.push_back(static_cast<char>(c));
        } else {
            uri.push_back('%');
            uri.push_back(kHex[c >> 4]);
            uri.push_back(kHex[c & 0x0f]);
        }
    }
    return uri;
}

std::string temporaryDatabasePath() {
    std::string directory = foundation::dependency<foundation::TemporaryDirectoryKey>().string();
    if (!directory.empty() && directory.back() != '/') directory.push_back('/');
    return directory + foundation::UUID::random().uppercaseString() + ".db";
}

// Names, in one line, the files in the data folder that other users may read and that are
// not the database's: they are left as they are (another user's file cannot be closed, and
// one linked in from elsewhere is not the folder's to close), but the user should know.
void sayWhatIsLeftOpen(const foundation::PrivateFolder& folder) {
    std::vector<std::string> names;
    try {
        names = folder.filesOpenToOthers();
    } catch (const std::exception&) {
        return;  // the database opens all the same; only the notice is lost
    }
    if (names.empty()) return;
    std::string message = "Files in " + folder.path().string() +
                          " that are not the database's stay as they are, open to other users: ";
    for (std::size_t i = 0; i < names.size(); ++i)
        message += (i == 0 ? "" : ", ") + foundation::debugQuoted(names[i]);
    foundation::Logger("Tessmoor", "Database").info(message);
}

std::string applicationSupportDatabaseURI() {
    const auto directory = std::filesystem::absolute(
        foundation::dependency<foundation::ApplicationSupportDirectoryKey>());
    // The folder holds the user's data: it, the database and every file SQLite keeps beside
    // it are the user's alone, also when an earlier build left them open to others.
    const auto folder = foundation::PrivateFolder::open(directory);
    const auto file = directory / kDefaultDatabaseFileName;
    db::makeDatabaseFilesPrivate(file);
    sayWhatIsLeftOpen(folder);
    return fileURI(file);
}

}  // namespace

DefaultDatabaseKey::Value DefaultDatabaseKey::liveValue() noexcept {
    return std::make_shared<db::DatabaseQueue>();
}

std::shared_ptr<db::DatabaseWriter> defaultDatabase() {
    return foundation::dependency<DefaultDatabaseKey>();
}

std::shared_ptr<db::DatabaseWriter> openDefaultDatabase(std::optional<std::string> path,
                                                        db::Configuration configuration) {
    std::string location;
    if (foundation::currentDependencies().context != foundation::DependencyContext::live) {
        location = temporaryDatabasePath();
    } else if (path) {
        location = std::move(*path);
    } else {
        location = applicationSupportDatabaseURI();
    }
    return std::make_shared<db::DatabasePool>(std::move(location), std::move(configuration));
}

}  // namespace tessmoor

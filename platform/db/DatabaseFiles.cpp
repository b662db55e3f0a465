/*
 * Creates the database file privately when needed, then closes it and each companion file to other
 * users.
 */
#include "platform/db/DatabaseFiles.h"

#include <string>

#include "platform/foundation/PrivateFolder.h"

namespace db {

void makeDatabaseFilesPrivate(const std::filesystem::path& path) {
    foundation::createPrivateFile(path);
    // The empty suffix names the database file itself.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        foundation::closeFileToOthers(path.string() + suffix);
}

}  // namespace db

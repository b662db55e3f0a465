#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/Configuration.h"
#include "platform/db/Database.h"

namespace db {

// The read-only connections of a DatabasePool: opened on demand, at most
// `configuration.maximumReaderCount` of them, reused afterwards.
//
// Each is opened read-only and query-only, and set up like every connection. Any thread.
class ReaderPool {
public:
    ReaderPool(std::string path, Configuration configuration);
    ReaderPool(const ReaderPool&) = delete;
    ReaderPool& operator=(const ReaderPool&) = delete;

    // Runs `body` on an idle reader, opening one when none is idle and fewer than the
    // maximum exist, and waiting otherwise. A thread that already holds a reader of this
    // pool gets a DatabaseError (SQLITE_MISUSE) instead: with every reader taken it
    // would wait for itself. Errors of opening and of `body` are rethrown.
    void withReader(const std::function<void(Database&)>& body);

    // True inside `withReader` on this thread.
    bool isHeldByCurrentThread() const;

private:
    std::unique_ptr<Database> acquire();
    void release(std::unique_ptr<Database> reader);

    const std::string path_;
    const Configuration configuration_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::vector<std::unique_ptr<Database>> idle_;
    std::vector<std::thread::id> holders_;
    int openCount_ = 0;
};

}  // namespace db

#pragma once

#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace db {

// A set of tables, each named with its schema ("main", "temp" or an attached name) or by its
// name alone (a table of that name in whichever schema), or the whole database. Value
// observation compares what a fetch read with what a transaction wrote; names compare
// without regard to ASCII case, as SQLite's do.
class DatabaseRegion {
public:
    // The empty region.
    DatabaseRegion() = default;
    static DatabaseRegion fullDatabase();

    bool isEmpty() const { return !full_ && tables_.empty() && anySchemaTables_.empty(); }
    bool isFullDatabase() const { return full_; }
    void insertTable(std::string_view schema, std::string_view table);
    // A table named without its schema, as SQLite reports some reads (a count(*) that reads
    // no column): it meets a table of that name in every schema.
    void insertTableOfAnySchema(std::string_view table);
    void formUnion(const DatabaseRegion& other);
    // True when a change of `other` may change what this region holds. The full database
    // meets every region that is not empty.
    bool intersects(const DatabaseRegion& other) const;
    // True when every table is named with one of `schemas` (the empty region: true).
    bool liesWithin(std::initializer_list<std::string_view> schemas) const;

    friend bool operator==(const DatabaseRegion&, const DatabaseRegion&) = default;

private:
    bool meetsTableNamed(const std::string& table) const;

    bool full_ = false;
    std::set<std::pair<std::string, std::string>> tables_;
    std::set<std::string> anySchemaTables_;
};

// SQLite's authorizer on one connection, permitting everything and noting, as statements
// are prepared, which tables they will read and write.
//
// Writes (INSERT, UPDATE and DELETE targets, those of trigger programs included) add to the
// written region until the connection's transaction ends; schema changes, ATTACH and
// DETACH make it the whole database. Reads go to the region of a Recording open on the
// connection, if any. Statements are prepared by whoever holds the connection, so the
// authorizer is used by one thread at a time and takes no lock.
class RegionAuthorizer {
public:
    // Reads of statements prepared while it lives go into `region`. Recordings nest; the
    // inner one takes the reads while it lives.
    class Recording {
    public:
        Recording(RegionAuthorizer& authorizer, DatabaseRegion& region)
            : authorizer_(authorizer), previous_(std::exchange(authorizer.reads_, &region)) {}
        ~Recording() { authorizer_.reads_ = previous_; }
        Recording(const Recording&) = delete;
        Recording& operator=(const Recording&) = delete;

    private:
        RegionAuthorizer& authorizer_;
        DatabaseRegion* previous_;
    };

    // What one statement reads and writes, learned while it was prepared.
    struct StatementRegions {
        DatabaseRegion reads;
        DatabaseRegion writes;
        bool changesSchema = false;
    };

    // What statements prepared while it lives read and write also goes into `regions`, so
    // that a statement kept prepared can report it again each time it is used.
    class Learning {
    public:
        Learning(RegionAuthorizer& authorizer, StatementRegions& regions)
            : authorizer_(authorizer), previous_(std::exchange(authorizer.learning_, &regions)) {}
        ~Learning() { authorizer_.learning_ = previous_; }
        Learning(const Learning&) = delete;
        Learning& operator=(const Learning&) = delete;

    private:
        RegionAuthorizer& authorizer_;
        StatementRegions* previous_;
    };

    // Notes `regions` as if their statement had just been prepared.
    void noteReused(const StatementRegions& regions);

    // How many schema changes (DDL, ATTACH, DETACH) statements prepared here announced.
    std::uint64_t schemaChangeCount() const { return schemaChanges_; }

    // Hands back the tables written since the last call, and starts afresh.
    DatabaseRegion takeWrittenRegion() { return std::exchange(written_, DatabaseRegion()); }

    // The callback handed to sqlite3_set_authorizer with this object as its context.
    static int authorize(void* authorizer, int action, const char* first, const char* second,
                         const char* schema, const char* trigger) noexcept;

private:
    DatabaseRegion written_;
    std::uint64_t schemaChanges_ = 0;
    DatabaseRegion* reads_ = nullptr;
    StatementRegions* learning_ = nullptr;
};

}  // namespace db

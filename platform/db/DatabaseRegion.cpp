/*
 * Keeps table sets under lowercased names, and fills them from SQLite's authorizer callback. Each
 * read or write action adds its table to the open Recording, the written region and any Learning.
 * A schema-changing action widens writes to the whole database and is counted. The full database
 * absorbs any union, and a schemaless table meets a table of that name in any schema.
 */
#include "platform/db/DatabaseRegion.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>

namespace db {
namespace {

// Lowers byte by byte; the unsigned char cast keeps bytes above 127 out of tolower's negative
// range.
std::string folded(std::string_view name) {
    std::string out(name);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Create, drop and alter actions, temp and virtual ones included, plus ATTACH and DETACH; any
// other action returns false.
bool changesSchema(int action) {
    switch (action) {
        case SQLITE_CREATE_INDEX:
        case SQLITE_CREATE_TABLE:
        case SQLITE_CREATE_TEMP_INDEX:
        case SQLITE_CREATE_TEMP_TABLE:
        case SQLITE_CREATE_TEMP_TRIGGER:
        case SQLITE_CREATE_TEMP_VIEW:
        case SQLITE_CREATE_TRIGGER:
        case SQLITE_CREATE_VIEW:
        case SQLITE_CREATE_VTABLE:
        case SQLITE_DROP_INDEX:
        case SQLITE_DROP_TABLE:
        case SQLITE_DROP_TEMP_INDEX:
        case SQLITE_DROP_TEMP_TABLE:
        case SQLITE_DROP_TEMP_TRIGGER:
        case SQLITE_DROP_TEMP_VIEW:
        case SQLITE_DROP_TRIGGER:
        case SQLITE_DROP_VIEW:
        case SQLITE_DROP_VTABLE:
        case SQLITE_ALTER_TABLE:
        case SQLITE_ATTACH:
        case SQLITE_DETACH:
            return true;
        default:
            return false;
    }
}

}  // namespace

DatabaseRegion DatabaseRegion::fullDatabase() {
    DatabaseRegion region;
    region.full_ = true;
    return region;
}

void DatabaseRegion::insertTable(std::string_view schema, std::string_view table) {
    // A full region already holds every table, so nothing is added.
    if (full_) return;
    tables_.emplace(folded(schema), folded(table));
}

void DatabaseRegion::insertTableOfAnySchema(std::string_view table) {
    if (full_) return;
    anySchemaTables_.insert(folded(table));
}

void DatabaseRegion::formUnion(const DatabaseRegion& other) {
    if (full_) return;
    // Once other is full, this becomes a fresh full region and its sets are dropped.
    if (other.full_) {
        *this = fullDatabase();
        return;
    }
    tables_.insert(other.tables_.begin(), other.tables_.end());
    anySchemaTables_.insert(other.anySchemaTables_.begin(), other.anySchemaTables_.end());
}

bool DatabaseRegion::meetsTableNamed(const std::string& table) const {
    // A qualified table matches on its table part alone, so {("main","t")} meets the name "t".
    return anySchemaTables_.count(table) != 0 ||
           std::any_of(tables_.begin(), tables_.end(),
                       [&](const auto& named) { return named.second == table; });
}

bool DatabaseRegion::intersects(const DatabaseRegion& other) const {
    // Emptiness is checked first, so a full region never meets an empty one.
    if (isEmpty() || other.isEmpty()) return false;
    if (full_ || other.full_) return true;
    return std::any_of(tables_.begin(), tables_.end(),
                       [&](const auto& table) {
                           // A qualified table meets the same schema and table pair or a
                           // schemaless entry of that name; ("main","t") does not meet
                           // ("temp","t").
                           return other.tables_.count(table) != 0 ||
                                  other.anySchemaTables_.count(table.second) != 0;
                       }) ||
           std::any_of(anySchemaTables_.begin(), anySchemaTables_.end(),
                       [&](const auto& table) { return other.meetsTableNamed(table); });
}

bool DatabaseRegion::liesWithin(std::initializer_list<std::string_view> schemas) const {
    // A schemaless table could be in any schema, so it never lies within a list.
    if (full_ || !anySchemaTables_.empty()) return false;
    return std::all_of(tables_.begin(), tables_.end(), [&](const auto& table) {
        return std::find(schemas.begin(), schemas.end(), table.first) != schemas.end();
    });
}

void RegionAuthorizer::noteReused(const StatementRegions& regions) {
    // Unions allocate; if one fails, both regions become full, reporting too much rather than too
    // little.
    try {
        written_.formUnion(regions.writes);
        if (reads_) reads_->formUnion(regions.reads);
    } catch (...) {
        written_ = DatabaseRegion::fullDatabase();
        if (reads_) *reads_ = DatabaseRegion::fullDatabase();
    }
}

int RegionAuthorizer::authorize(void* context, int action, const char* first, const char*,
                                const char* schema, const char*) noexcept {
    auto& self = *static_cast<RegionAuthorizer*>(context);
    try {
        // A table SQLite names without its schema may be in any schema of the connection.
        const auto insert = [&](DatabaseRegion& region, const char* table) {
            if (schema)
                region.insertTable(schema, table);
            else
                region.insertTableOfAnySchema(table);
        };
        switch (action) {
            case SQLITE_READ:
                // A read reported without a table name is ignored.
                if (first) {
                    if (self.reads_) insert(*self.reads_, first);
                    if (self.learning_) insert(self.learning_->reads, first);
                }
                break;
            case SQLITE_INSERT:
            case SQLITE_UPDATE:
            case SQLITE_DELETE:
                if (first) {
                    // Writes always reach the written region; reads need an open Recording.
                    insert(self.written_, first);
                    if (self.learning_) insert(self.learning_->writes, first);
                }
                break;
            default:
                // A schema change may affect any table, so the written region and a learning
                // statement's writes become the whole database.
                if (changesSchema(action)) {
                    ++self.schemaChanges_;
                    self.written_ = DatabaseRegion::fullDatabase();
                    if (self.learning_) {
                        self.learning_->writes = DatabaseRegion::fullDatabase();
                        self.learning_->changesSchema = true;
                    }
                }
                break;
        }
    } catch (...) {
        // Out of memory while noting a table: observe too much rather than too little.
        self.written_ = DatabaseRegion::fullDatabase();
        if (self.reads_) *self.reads_ = DatabaseRegion::fullDatabase();
        if (self.learning_) {
            self.learning_->reads = DatabaseRegion::fullDatabase();
            self.learning_->writes = DatabaseRegion::fullDatabase();
        }
    }
    // Always SQLITE_OK, so the authorizer never denies or ignores a statement, whatever it noted.
    return SQLITE_OK;
}

}  // namespace db

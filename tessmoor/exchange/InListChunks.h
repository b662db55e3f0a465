#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

#include "platform/db/Database.h"

// Lists of record IDs or keys that a statement puts into an IN list, cut to what one
// statement on a connection may bind.
//
// SQLite refuses to prepare a statement with more bound parameters than the connection's
// variable limit ("too many SQL variables"): 32,766 in an upstream build, 250,000 in
// Debian's, and lower wherever an application lowers it. A record ID takes three
// parameters (record name, zone name, owner name), so a few thousand pending deletions are
// enough to fail a single statement. Every statement of the exchange that puts a list of
// record IDs or keys into an IN list runs once per chunk instead, on the same connection and
// so inside the caller's transaction: a DELETE per chunk deletes exactly what one DELETE
// would, and the rows of a SELECT per chunk are the rows of the one SELECT, chunk by chunk.
namespace tessmoor {

// How many values of `bindingsPerValue` parameters each fit into one statement on `db`
// beside `otherBindings` parameters of its own, by the connection's current variable limit
// (sqlite3_limit with SQLITE_LIMIT_VARIABLE_NUMBER). At least 1: a statement that cannot
// take even one value fails when it is prepared, as it would without chunks.
std::size_t inListChunkSize(db::Database& db, std::size_t bindingsPerValue,
                            std::size_t otherBindings = 0);

// Calls `body` with consecutive chunks of `values`, in order, each at most
// inListChunkSize(db, bindingsPerValue, otherBindings) long; never with an empty chunk, so
// not at all for no values. An error of `body` stops the walk and is thrown.
template <class T, class Body>
void forEachInListChunk(db::Database& db, std::span<const T> values, std::size_t bindingsPerValue,
                        Body&& body, std::size_t otherBindings = 0) {
    if (values.empty()) return;
    const std::size_t size = inListChunkSize(db, bindingsPerValue, otherBindings);
    for (std::size_t start = 0; start < values.size(); start += size) {
        body(values.subspan(start, std::min(size, values.size() - start)));
    }
}

// The parameters a record ID takes in an IN list of row values.
inline constexpr std::size_t kBindingsPerRecordID = 3;

}  // namespace tessmoor

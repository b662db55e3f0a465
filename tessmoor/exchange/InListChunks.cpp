/*
 * Sizes IN-list chunks from the connection's live SQLite variable limit.
 */
#include "tessmoor/exchange/InListChunks.h"

#include <sqlite3.h>

namespace tessmoor {

std::size_t inListChunkSize(db::Database& db, std::size_t bindingsPerValue,
                            std::size_t otherBindings) {
    // A negative new value only reads the limit, leaving it unchanged.
    const int limit = sqlite3_limit(db.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
    const std::size_t available = limit > 0 && static_cast<std::size_t>(limit) > otherBindings
                                      ? static_cast<std::size_t>(limit) - otherBindings
                                      : 0;
    const std::size_t perValue = std::max<std::size_t>(bindingsPerValue, 1);
    // Example: limit 32,766, one other binding, three per value gives 32,765 / 3 = 10,921.
    return std::max<std::size_t>(available / perValue, 1);
}

}  // namespace tessmoor

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/UUID.h"
#include "tessmoor/database/DatabaseFunction.h"

namespace tessmoor {

// The SQL function that the key migration registers for the length of a run to turn old
// integer keys into UUIDs: "tessmoor_icloud_backfillUUID"(value, table, salt), three
// arguments, not deterministic. A parent row and every row that referred to it pass the same
// table name and integer, and so get the same UUID.
struct BackfillUUID {
    // A call with a NULL argument. The calling statement fails with its description.
    class InvalidInvocation final : public foundation::Error {
    public:
        std::string typeName() const override { return "InvalidInvocation"; }
    };

    static constexpr std::string_view name = "tessmoor_icloud_backfillUUID";

    // The function as addScalarFunction and removeFunction take it. Its body is `derive`, and
    // it throws InvalidInvocation for a NULL argument.
    static ScalarDatabaseFunction function();

    // The UUID whose 16 bytes are the MD5 digest of the UTF-8 text
    // table + ":" + value in decimal + ":" + salt, unchanged: neither version nor variant bits
    // are set. Any thread.
    static foundation::UUID derive(std::int64_t value, std::string_view table,
                                   std::string_view salt);
};

}  // namespace tessmoor

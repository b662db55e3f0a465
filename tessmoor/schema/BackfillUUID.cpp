#include "tessmoor/schema/BackfillUUID.h"

#include <openssl/evp.h>

#include <optional>
#include <stdexcept>

namespace tessmoor {

foundation::UUID BackfillUUID::derive(std::int64_t value, std::string_view table,
                                      std::string_view salt) {
    std::string text;
    text.append(table).append(":").append(std::to_string(value)).append(":").append(salt);
    foundation::UUID::Bytes digest{};
    unsigned int length = 0;
    // The digest is a key derivation, not a security measure: MD5 keeps the keys equal to
    // the ones other devices derive from the same rows.
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_md5(), nullptr) != 1 ||
        length != digest.size()) {
        throw std::runtime_error("MD5 digest failed");
    }
    return foundation::UUID(digest);
}

ScalarDatabaseFunction BackfillUUID::function() {
    using Signature = foundation::UUID(std::optional<std::int64_t>, std::optional<std::string>,
                                       std::optional<std::string>);
    return makeScalarFunction<Signature>(
        std::string(name), false,
        [](std::optional<std::int64_t> value, std::optional<std::string> table,
           std::optional<std::string> salt) {
            if (!value || !table || !salt) throw InvalidInvocation();
            return derive(*value, *table, *salt);
        });
}

}  // namespace tessmoor

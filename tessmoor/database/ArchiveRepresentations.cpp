/*
 * Reads records and shares back from the bytes stored in metadata columns. Each decoder opens the
 * bytes with keyedUnarchiverForReading, then asks for either the system fields or all fields. When
 * the archive yields no object, it throws its representation's decoding error. decodeSystemFields
 * is compiled here for ck::Record and ck::Share alone.
 */
#include "tessmoor/database/ArchiveRepresentations.h"

namespace tessmoor {

ck::KeyedUnarchiver keyedUnarchiverForReading(std::span<const std::uint8_t> bytes) {
    return ck::KeyedUnarchiver::forReading(bytes);
}

template <ArchivedRecordClass R>
std::shared_ptr<R> decodeSystemFields(std::span<const std::uint8_t> bytes) {
    const ck::KeyedUnarchiver unarchiver = keyedUnarchiverForReading(bytes);
    std::shared_ptr<R> decoded;
    // A share has its own decoding call. Any other class goes through the record decoder.
    if constexpr (std::same_as<R, ck::Share>) {
        decoded = unarchiver.decodeShare(ck::KeyedUnarchiver::Fields::system);
    } else {
        decoded = unarchiver.decodeRecord(ck::KeyedUnarchiver::Fields::system);
    }
    if (!decoded) throw SystemFieldsRepresentationDecodingError();
    return decoded;
}

// These two explicit instantiations give the definitions that the header's extern declarations
// promise to other files.
template std::shared_ptr<ck::Record> decodeSystemFields<ck::Record>(std::span<const std::uint8_t>);
template std::shared_ptr<ck::Share> decodeSystemFields<ck::Share>(std::span<const std::uint8_t>);

std::shared_ptr<ck::Record> decodeAllFields(std::span<const std::uint8_t> bytes) {
    auto decoded = keyedUnarchiverForReading(bytes).decodeRecord();
    if (!decoded) throw AllFieldsRepresentationDecodingError();
    return decoded;
}

}  // namespace tessmoor

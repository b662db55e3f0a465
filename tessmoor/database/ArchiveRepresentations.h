#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/RecordArchive.h"
#include "platform/cloudkit/Share.h"
#include "platform/foundation/Error.h"

namespace tessmoor {

// Records and shares are kept in metadata columns as keyed archives: the system fields of
// the last known server record and of a share, and a copy of the last known server record
// with all its fields. These are the column representations that archive them on the way
// in and read them back on the way out.
//
// Reading has two errors, as the platform's keyed archives do: bytes that are no archive
// throw ck::UnarchivingError from `keyedUnarchiverForReading`; an archive that holds no
// record (or share) of the wanted class throws the representation's DecodingError.
//
// The change tag is a system field and so always travels in the archive: the in-memory
// cloud compares it on every save, and a record rebuilt from stored system fields must
// carry it to be saved over the server's version.

// Opens `bytes` as a keyed archive. Throws ck::UnarchivingError when they are none.
ck::KeyedUnarchiver keyedUnarchiverForReading(std::span<const std::uint8_t> bytes);

// The archive held no object of the wanted class.
class SystemFieldsRepresentationDecodingError final : public foundation::Error {
public:
    std::string typeName() const override { return "SystemFieldsRepresentation.DecodingError"; }
};

class AllFieldsRepresentationDecodingError final : public foundation::Error {
public:
    std::string typeName() const override { return "AllFieldsRepresentation.DecodingError"; }
};

template <class R>
concept ArchivedRecordClass = std::same_as<R, ck::Record> || std::same_as<R, ck::Share>;

// A record or share from an archive of its system fields (`R` is ck::Record or ck::Share).
// Reading as a record also gives a share for a share's archive; an archive of all fields
// gives its system fields alone. Throws ck::UnarchivingError or
// SystemFieldsRepresentationDecodingError.
template <ArchivedRecordClass R>
std::shared_ptr<R> decodeSystemFields(std::span<const std::uint8_t> bytes);

extern template std::shared_ptr<ck::Record> decodeSystemFields<ck::Record>(
    std::span<const std::uint8_t>);
extern template std::shared_ptr<ck::Share> decodeSystemFields<ck::Share>(
    std::span<const std::uint8_t>);

// A record from an archive of all its fields. Throws ck::UnarchivingError or
// AllFieldsRepresentationDecodingError.
std::shared_ptr<ck::Record> decodeAllFields(std::span<const std::uint8_t> bytes);

// A record's or share's system fields as a column value. Shares the record it wraps;
// `queryOutput` is never null.
template <ArchivedRecordClass R>
struct SystemFieldsRepresentation {
    using DecodingError = SystemFieldsRepresentationDecodingError;

    std::shared_ptr<R> queryOutput;

    // The BLOB that is bound for the column. Throws ck::ArchivingError for a record the
    // archive cannot hold, so that nothing is stored that would not read back.
    std::vector<std::uint8_t> archivedData() const { return ck::archiveSystemFields(*queryOutput); }

    static SystemFieldsRepresentation fromArchivedData(std::span<const std::uint8_t> bytes) {
        return SystemFieldsRepresentation{decodeSystemFields<R>(bytes)};
    }
};

// A record with all its fields as a column value; the same rules.
struct AllFieldsRepresentation {
    using DecodingError = AllFieldsRepresentationDecodingError;

    std::shared_ptr<ck::Record> queryOutput;

    std::vector<std::uint8_t> archivedData() const { return ck::archiveAllFields(*queryOutput); }

    static AllFieldsRepresentation fromArchivedData(std::span<const std::uint8_t> bytes) {
        return AllFieldsRepresentation{decodeAllFields(bytes)};
    }
};

}  // namespace tessmoor

// Feeds arbitrary bytes to every reader of stored archives. Reading may only ever give an
// object or one of the two documented errors; any other exception, a crash or a sanitizer
// report is a finding. Whatever decodes must also archive again to bytes that decode to
// the same archive, so the writer and the reader cannot drift apart.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "platform/cloudkit/PendingRecordZoneChange.h"
#include "platform/cloudkit/RecordArchive.h"
#include "platform/cloudkit/Share.h"
#include "tessmoor/database/ArchiveRepresentations.h"

#ifdef NDEBUG
#error "fuzz targets are built with assertions on"
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

void require(bool condition) {
    if (!condition) std::abort();
}

// A decoded record archives again, in both forms, to bytes that read back as a record of
// the same class and archive to the same bytes once more.
void checkRecord(const ck::Record& record) {
    const Bytes all = ck::archiveAllFields(record);
    const auto reread = ck::KeyedUnarchiver::forReading(all).decodeRecord();
    require(reread != nullptr);
    require(ck::archiveAllFields(*reread) == all);
    require((dynamic_cast<const ck::Share*>(reread.get()) != nullptr) ==
            (dynamic_cast<const ck::Share*>(&record) != nullptr));

    const Bytes system = ck::archiveSystemFields(record);
    const auto rereadSystem = ck::KeyedUnarchiver::forReading(system).decodeRecord();
    require(rereadSystem != nullptr && rereadSystem->allKeys().empty());
    require(ck::archiveSystemFields(*rereadSystem) == system);
}

template <class Body>
void expectOnly(Body body) {
    try {
        body();
    } catch (const ck::UnarchivingError&) {
    } catch (const tessmoor::SystemFieldsRepresentationDecodingError&) {
    } catch (const tessmoor::AllFieldsRepresentationDecodingError&) {
    } catch (const ck::PendingRecordZoneChange::DataRepresentation::DecodingError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);

    std::optional<ck::KeyedUnarchiver> unarchiver;
    try {
        unarchiver.emplace(ck::KeyedUnarchiver::forReading(bytes));
    } catch (const ck::UnarchivingError&) {
        return 0;
    }
    if (const auto record = unarchiver->decodeRecord()) checkRecord(*record);
    if (const auto share = unarchiver->decodeShare()) checkRecord(*share);
    if (const auto change = unarchiver->decodePendingRecordZoneChange()) {
        const auto reread = ck::PendingRecordZoneChange::DataRepresentation::fromArchivedData(
            ck::archivePendingRecordZoneChange(*change));
        require(reread.queryOutput == *change);
    }

    expectOnly([&] { tessmoor::decodeSystemFields<ck::Record>(bytes); });
    expectOnly([&] { tessmoor::decodeSystemFields<ck::Share>(bytes); });
    expectOnly([&] { tessmoor::decodeAllFields(bytes); });
    expectOnly([&] { ck::PendingRecordZoneChange::DataRepresentation::fromArchivedData(bytes); });
    return 0;
}

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/cloudkit/PendingRecordZoneChange.h"
#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/Share.h"
#include "platform/foundation/Error.h"

namespace ck {

// Records, shares and pending changes are kept in database columns as keyed archives: a
// CBOR map whose "$class" names what was archived and whose "$version" names the format,
// beside the object's own keys. The bytes end up in users' databases, so the format only
// ever grows: a key once written keeps its meaning.
//
// Reading is in two steps, as with the platform's keyed archives:
// `KeyedUnarchiver::forReading` refuses bytes that are no archive at all, and each decode
// call gives nothing when the archive holds no object of the asked class.
//
// Writer and reader share one set of bounds, so every archive written reads back. Writing
// throws ArchivingError, and gives no bytes, for a record past them: lists nested deeper
// or more items than an archive may hold, a date that is not finite, or an enumeration
// value that names no case.

// The system fields of `record`: its ID, type, change tag, dates, parent and share
// references, and for a share its public permission, participants and URL; no values. A
// share is archived as a share.
std::vector<std::uint8_t> archiveSystemFields(const Record& record);

// The system fields and every plain and encrypted value of `record`.
std::vector<std::uint8_t> archiveAllFields(const Record& record);

// The record ID of `change`, with its keys in the archive's root, and its kind under
// "changeType": "saveRecord" or "deleteRecord".
std::vector<std::uint8_t> archivePendingRecordZoneChange(const PendingRecordZoneChange& change);

// A record the archive format cannot hold; `reason` says what.
class ArchivingError final : public foundation::Error {
public:
    explicit ArchivingError(std::string reason) : reason(std::move(reason)) {}
    std::string localizedDescription() const override {
        return "The record couldn't be archived: " + reason + ".";
    }
    std::string debugDescription() const override {
        return "ArchivingError(reason: " + reason + ")";
    }
    std::string typeName() const override { return "ArchivingError"; }

    std::string reason;
};

// Bytes that are not a keyed archive of a format this build reads: not CBOR, not a map, no
// class or version, a newer format version, or more structure than an archive can have.
class UnarchivingError final : public foundation::Error {
public:
    explicit UnarchivingError(std::string reason) : reason(std::move(reason)) {}
    std::string localizedDescription() const override {
        return "The data couldn't be read because it isn't in the correct format.";
    }
    std::string debugDescription() const override {
        return "UnarchivingError(reason: " + reason + ")";
    }
    std::string typeName() const override { return "UnarchivingError"; }

    std::string reason;
};

// One archive opened for reading. Immutable once made; each decode call reads the archive
// afresh and gives a new object.
class KeyedUnarchiver {
public:
    // Throws UnarchivingError when `bytes` are not a keyed archive.
    static KeyedUnarchiver forReading(std::span<const std::uint8_t> bytes);

    KeyedUnarchiver(KeyedUnarchiver&&) noexcept;
    KeyedUnarchiver& operator=(KeyedUnarchiver&&) noexcept;
    ~KeyedUnarchiver();

    // The class the archive holds ("Record", "Share", "PendingRecordZoneChange", ...).
    const std::string& className() const;

    // Which fields a decode reads: the system fields alone, or the values too. An archive of
    // all fields read for its system fields gives a record without values.
    enum class Fields { system, all };

    // A record from a record or share archive (a share comes back as a Share); null for an
    // archive of another class or one whose keys do not make a record.
    std::shared_ptr<Record> decodeRecord(Fields fields = Fields::all) const;

    // A share from a share archive; null for any other archive, a record's included.
    std::shared_ptr<Share> decodeShare(Fields fields = Fields::all) const;

    // The change of a pending-change archive; none for another class, a missing record
    // ID, a missing change type or a change type other than the two.
    std::optional<PendingRecordZoneChange> decodePendingRecordZoneChange() const;

private:
    struct Contents;
    explicit KeyedUnarchiver(std::unique_ptr<const Contents> contents);

    std::unique_ptr<const Contents> contents_;
};

}  // namespace ck

/*
 * Turns records, shares and pending changes into CBOR keyed archives and back, with nlohmann::json
 * as the tree in memory. Writing builds a json map of system fields, adds tagged values for full
 * archives, serializes it with to_cbor and then runs the reader's bound check on the bytes, so
 * bytes the reader would refuse are never returned. Reading parses under the same bounds in
 * forReading, checks class and version once and keeps the tree. Each decode call then walks the
 * tree; the accessors throw the file-local Malformed, which the public decode calls catch and turn
 * into null or none.
 */
#include "platform/cloudkit/RecordArchive.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/cloudkit/BoundedCBOR.h"

namespace ck {

using nlohmann::json;

namespace {

// Written under $version in every archive; forReading accepts exactly this value and refuses any
// other, older or newer.
constexpr std::uint64_t kFormatVersion = 1;

constexpr const char* kClassKey = "$class";
constexpr const char* kVersionKey = "$version";
constexpr const char* kRecordClass = "Record";
constexpr const char* kShareClass = "Share";
constexpr const char* kPendingRecordZoneChangeClass = "PendingRecordZoneChange";

// The pending change's kind is stored as one of these two strings, and
// decodePendingRecordZoneChange gives none for any other string.
constexpr const char* kChangeTypeKey = "changeType";
constexpr const char* kSaveRecord = "saveRecord";
constexpr const char* kDeleteRecord = "deleteRecord";

// The tags of the record value kinds: stored, so never renamed.
constexpr const char* kBooleanTag = "bool";
constexpr const char* kSignedTag = "int";
constexpr const char* kUnsignedTag = "uint";
constexpr const char* kDoubleTag = "double";
constexpr const char* kStringTag = "string";
constexpr const char* kBytesTag = "bytes";
constexpr const char* kDateTag = "date";
constexpr const char* kReferenceTag = "reference";
constexpr const char* kAssetTag = "asset";
constexpr const char* kListTag = "list";

// The raw values of each stored enumeration, lowest and highest. Writer and reader both
// check them, so nothing is written that would not read back.
struct RawRange {
    int lowest;
    int highest;
};
// Ranges are inclusive at both ends: kReferenceActions admits 0 and 1 and refuses -1 or 2.
constexpr RawRange kReferenceActions{0, 1};
constexpr RawRange kParticipantRoles{0, 4};
constexpr RawRange kAcceptanceStatuses{0, 3};
constexpr RawRange kParticipantPermissions{0, 3};

// ---- Writing ----
//
// Whatever the writer gives must read back: an archive past the reader's bounds would make
// every later read of its column fail. So the writer refuses what the reader would refuse,
// and checks its own bytes against the reader's bounds before it hands them out.

template <class Enum>
int encodeEnum(Enum value, RawRange range, const char* what) {
    // The enum is cast to int first, so a value outside the declared cases is caught here instead
    // of being written.
    const int raw = static_cast<int>(value);
    if (raw < range.lowest || raw > range.highest) {
        throw ArchivingError(std::string(what) + " " + std::to_string(raw) + " names no case");
    }
    return raw;
}

double encodeDate(foundation::Date date) {
    const double interval = date.timeIntervalSinceReferenceDate();
    // NaN or an infinity would be stored as a float that dateValue refuses on reading, so the
    // writer throws instead.
    if (!std::isfinite(interval)) throw ArchivingError("a date that is not finite");
    return interval;
}

// Every archive root carries its class name and format version; forReading requires both before
// any decode call reads the rest.
json archiveRoot(const char* className) {
    json root = json::object();
    root[kClassKey] = className;
    root[kVersionKey] = kFormatVersion;
    return root;
}

// A record ID's keys, written into `map` beside whatever else it holds.
void encodeRecordID(json& map, const RecordID& recordID) {
    // The three keys go flat into `map`. The pending-change archive relies on this to place them
    // in its own root, and decodeRecordID reads them back from whichever map it is given.
    map["recordName"] = recordID.recordName();
    map["zoneName"] = recordID.zoneID().zoneName();
    map["ownerName"] = recordID.zoneID().ownerName();
}

json encodeRecordIDMap(const RecordID& recordID) {
    json map = json::object();
    encodeRecordID(map, recordID);
    return map;
}

json encodeReference(const Reference& reference) {
    json map = json::object();
    map["recordID"] = encodeRecordIDMap(reference.recordID());
    // The action is stored as its raw integer, checked against the same range decodeReference
    // applies.
    map["action"] = encodeEnum(reference.action(), kReferenceActions, "the reference action");
    return map;
}

// Each value becomes a two-element array [tag, payload]; decodeValue requires exactly this shape.
json tagged(const char* tag, json payload) {
    return json::array({tag, std::move(payload)});
}

// `depth` counts the lists around the value. Each takes two levels of the archive, so one
// nested past the archive's depth bound is refused here already, before it is walked.
json encodeValue(const RecordValue& value, std::size_t depth = 0) {
    // Applies to whatever value sits at that depth, not only lists, so a scalar inside too many
    // lists throws as well.
    if (depth > CBORLimits{}.maximumDepth) throw ArchivingError("lists nested too deep");
    switch (value.kind()) {
        case RecordValue::Kind::boolean:
            return tagged(kBooleanTag, *value.asBool());
        case RecordValue::Kind::signedInteger:
            return tagged(kSignedTag, *value.asInt64());
        case RecordValue::Kind::unsignedInteger:
            return tagged(kUnsignedTag, *value.asUInt64());
        case RecordValue::Kind::floatingPoint:
            return tagged(kDoubleTag, *value.asDouble());
        case RecordValue::Kind::string:
            return tagged(kStringTag, *value.asString());
        case RecordValue::Kind::bytes:
            // Stored as a CBOR byte string through json::binary, which is what is_binary checks on
            // reading.
            return tagged(kBytesTag, json::binary(*value.asBytes()));
        case RecordValue::Kind::date:
            return tagged(kDateTag, encodeDate(*value.asDate()));
        case RecordValue::Kind::reference:
            return tagged(kReferenceTag, encodeReference(*value.asReference()));
        case RecordValue::Kind::asset: {
            json map = json::object();
            // An asset without a file URL archives as an empty map, and decodeValue turns the
            // missing fileURL back into a default Asset.
            if (const auto& url = value.asAsset()->fileURL()) map["fileURL"] = url->string();
            return tagged(kAssetTag, std::move(map));
        }
        case RecordValue::Kind::list: {
            json items = json::array();
            // Each item is encoded one level deeper; an empty list gives ["list", []].
            for (const auto& item : *value.asList()) items.push_back(encodeValue(item, depth + 1));
            return tagged(kListTag, std::move(items));
        }
    }
    return json();
}

json encodeValues(const Record::Values& values) {
    json map = json::object();
    // Keys are written in the map's sorted order, one entry per key, so the same values always
    // give the same archive bytes.
    for (const auto& [key, value] : values) map[key] = encodeValue(value);
    return map;
}

json encodeParticipant(const ShareParticipant& participant) {
    json map = json::object();
    map["userRecordName"] = participant.userRecordName;
    map["role"] = encodeEnum(participant.role, kParticipantRoles, "the participant role");
    map["acceptanceStatus"] = encodeEnum(participant.acceptanceStatus, kAcceptanceStatuses,
                                         "the participant acceptance status");
    map["permission"] =
        encodeEnum(participant.permission, kParticipantPermissions, "the participant permission");
    return map;
}

json encodeSystemFields(const Record& record) {
    // dynamic_cast picks the class: a Share, even when passed as a Record, archives under the
    // Share class with its extra keys.
    const auto* share = dynamic_cast<const Share*>(&record);
    json root = archiveRoot(share ? kShareClass : kRecordClass);
    root["recordID"] = encodeRecordIDMap(record.recordID());
    root["recordType"] = record.recordType();
    // An absent optional field is left out instead of being written as null, and the reader's
    // optional helpers treat a missing key as none.
    if (const auto& tag = record.recordChangeTag()) root["recordChangeTag"] = *tag;
    if (const auto& date = record.creationDate()) {
        root["creationDate"] = encodeDate(*date);
    }
    if (const auto& date = record.modificationDate()) {
        root["modificationDate"] = encodeDate(*date);
    }
    if (const auto& parent = record.parent()) root["parent"] = encodeReference(*parent);
    if (const auto& shareReference = record.share()) {
        root["share"] = encodeReference(*shareReference);
    }
    // Only a share gets these keys. makeShare requires publicPermission and participants, so both
    // are always written, even an empty participant list.
    if (share) {
        root["publicPermission"] =
            encodeEnum(share->publicPermission(), kParticipantPermissions, "the public permission");
        json participants = json::array();
        for (const auto& participant : share->participants()) {
            participants.push_back(encodeParticipant(participant));
        }
        root["participants"] = std::move(participants);
        if (const auto& url = share->url()) root["url"] = *url;
    }
    return root;
}

std::vector<std::uint8_t> encoded(const json& root) {
    // to_cbor can produce bytes past the reader's bounds, such as more items than allowed.
    // Checking the result with isBoundedCBOR turns such a record into an ArchivingError here
    // instead of an unreadable column.
    std::vector<std::uint8_t> bytes = json::to_cbor(root);
    std::string reason;
    if (!isBoundedCBOR(bytes, reason)) throw ArchivingError(reason);
    return bytes;
}

// ---- Reading ----
//
// Every accessor checks the kind of what it reads. An archive whose keys do not make the
// object throws Malformed, which never leaves this file: the decode calls turn it into "no
// object", as an initializer from a coder gives nil.

struct Malformed {};

// Gives null for a missing key. The caller decides whether that is allowed (the optional helpers)
// or malformed (required).
const json* member(const json& map, const char* key) {
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &*it;
}

const json& required(const json& map, const char* key) {
    const json* value = member(map, key);
    if (!value) throw Malformed{};
    return *value;
}

const std::string& stringValue(const json& value) {
    if (!value.is_string()) throw Malformed{};
    return value.get_ref<const std::string&>();
}

double doubleValue(const json& value) {
    // Only a float counts: an integer where a double or date is expected is malformed, since the
    // writer stores every double and date as a float.
    if (!value.is_number_float()) throw Malformed{};
    return value.get<double>();
}

std::int64_t int64Value(const json& value) {
    // A non-negative integer read from CBOR is held as unsigned, so it is accepted when it fits in
    // int64: 2^63 - 1 passes, 2^63 is refused.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw Malformed{};
        }
        return static_cast<std::int64_t>(number);
    }
    if (!value.is_number_integer()) throw Malformed{};
    return value.get<std::int64_t>();
}

// A stored enumeration: an integer within the cases' raw values.
template <class Enum>
Enum enumValue(const json& value, RawRange range) {
    // Goes through int64Value, so a float or string fails before the range test; the cast to Enum
    // happens only for raw values inside the range.
    const std::int64_t raw = int64Value(value);
    if (raw < range.lowest || raw > range.highest) throw Malformed{};
    return static_cast<Enum>(raw);
}

foundation::Date dateValue(const json& value) {
    const double interval = doubleValue(value);
    // Checked again on reading, because a CBOR float can carry NaN or an infinity even though the
    // writer never writes one.
    if (!std::isfinite(interval)) throw Malformed{};
    return foundation::Date(interval);
}

std::optional<std::string> optionalString(const json& map, const char* key) {
    const json* value = member(map, key);
    if (!value) return std::nullopt;
    return stringValue(*value);
}

std::optional<foundation::Date> optionalDate(const json& map, const char* key) {
    const json* value = member(map, key);
    if (!value) return std::nullopt;
    return dateValue(*value);
}

const json& objectValue(const json& value) {
    if (!value.is_object()) throw Malformed{};
    return value;
}

// Works on any map holding the three keys, whether a nested recordID map or a pending change's
// root.
RecordID decodeRecordID(const json& map) {
    return RecordID(stringValue(required(map, "recordName")),
                    RecordZoneID(stringValue(required(map, "zoneName")),
                                 stringValue(required(map, "ownerName"))));
}

Reference decodeReference(const json& value) {
    const json& map = objectValue(value);
    return Reference(decodeRecordID(objectValue(required(map, "recordID"))),
                     enumValue<ReferenceAction>(required(map, "action"), kReferenceActions));
}

std::optional<Reference> optionalReference(const json& map, const char* key) {
    const json* value = member(map, key);
    if (!value) return std::nullopt;
    return decodeReference(*value);
}

// Recursion here follows list nesting, which the shape check has already bounded.
RecordValue decodeValue(const json& value) {
    // A value that is not [tag, payload], or that has an unknown tag (the final throw), makes the
    // whole record decode as null; no single field is skipped.
    if (!value.is_array() || value.size() != 2) throw Malformed{};
    const std::string& tag = stringValue(value[0]);
    const json& payload = value[1];
    if (tag == kBooleanTag) {
        if (!payload.is_boolean()) throw Malformed{};
        return RecordValue(payload.get<bool>());
    }
    // The int tag also accepts an unsigned payload, because a non-negative int64 comes back from
    // CBOR as unsigned. The uint tag accepts only unsigned.
    if (tag == kSignedTag) return RecordValue(int64Value(payload));
    if (tag == kUnsignedTag) {
        if (!payload.is_number_unsigned()) throw Malformed{};
        return RecordValue(payload.get<std::uint64_t>());
    }
    if (tag == kDoubleTag) return RecordValue(doubleValue(payload));
    if (tag == kStringTag) return RecordValue(stringValue(payload));
    if (tag == kBytesTag) {
        if (!payload.is_binary()) throw Malformed{};
        const auto& bytes = payload.get_binary();
        return RecordValue(RecordValue::Bytes(bytes.begin(), bytes.end()));
    }
    if (tag == kDateTag) return RecordValue(dateValue(payload));
    if (tag == kReferenceTag) return RecordValue(decodeReference(payload));
    if (tag == kAssetTag) {
        const auto url = optionalString(objectValue(payload), "fileURL");
        return RecordValue(url ? Asset(*url) : Asset());
    }
    if (tag == kListTag) {
        if (!payload.is_array()) throw Malformed{};
        RecordValue::List items;
        items.reserve(payload.size());
        // One recursive call per nested list.
        for (const auto& item : payload) items.push_back(decodeValue(item));
        return RecordValue(std::move(items));
    }
    throw Malformed{};
}

// `set` points to Record's setter for the plain or the encrypted map. A missing key means no
// values of that kind, but a present key must hold a map.
template <class Set>
void decodeValues(const json& root, const char* key, Record& record, Set set) {
    const json* values = member(root, key);
    if (!values) return;
    for (const auto& [name, value] : objectValue(*values).items()) {
        (record.*set)(name, decodeValue(value));
    }
}

ShareParticipant decodeParticipant(const json& value) {
    const json& map = objectValue(value);
    return ShareParticipant{
        .userRecordName = stringValue(required(map, "userRecordName")),
        .role = enumValue<ParticipantRole>(required(map, "role"), kParticipantRoles),
        .acceptanceStatus = enumValue<ParticipantAcceptanceStatus>(
            required(map, "acceptanceStatus"), kAcceptanceStatuses),
        .permission =
            enumValue<ParticipantPermission>(required(map, "permission"), kParticipantPermissions),
    };
}

std::shared_ptr<Share> makeShare(const json& root, RecordID recordID) {
    // A Share is built from its ID alone, so a Share-class archive is malformed unless its stored
    // type equals kShareRecordType.
    if (stringValue(required(root, "recordType")) != kShareRecordType) throw Malformed{};
    auto share = std::make_shared<Share>(std::move(recordID));
    share->setPublicPermission(enumValue<ParticipantPermission>(required(root, "publicPermission"),
                                                                kParticipantPermissions));
    // The participants key is required and must be an array, though an empty one is accepted.
    const json& participants = required(root, "participants");
    if (!participants.is_array()) throw Malformed{};
    std::vector<ShareParticipant> decoded;
    decoded.reserve(participants.size());
    for (const auto& participant : participants) decoded.push_back(decodeParticipant(participant));
    share->setParticipants(std::move(decoded));
    share->setURL(optionalString(root, "url"));
    return share;
}

std::shared_ptr<Record> decodeRecordRoot(const json& root, bool isShare,
                                         KeyedUnarchiver::Fields fields) {
    // The ID and type are read before the object is made, since both go to the constructor; the
    // remaining system fields are then set the same way for records and shares.
    RecordID recordID = decodeRecordID(objectValue(required(root, "recordID")));
    std::shared_ptr<Record> record =
        isShare ? makeShare(root, std::move(recordID))
                : Record::make(stringValue(required(root, "recordType")), std::move(recordID));
    record->setRecordChangeTag(optionalString(root, "recordChangeTag"));
    record->setCreationDate(optionalDate(root, "creationDate"));
    record->setModificationDate(optionalDate(root, "modificationDate"));
    record->setParent(optionalReference(root, "parent"));
    record->setShare(optionalReference(root, "share"));
    // With Fields::system the value keys are never read, so a bad value in a full archive does not
    // stop a system-fields read.
    if (fields == KeyedUnarchiver::Fields::system) return record;
    decodeValues(root, "values", *record, &Record::setValue);
    decodeValues(root, "encryptedValues", *record, &Record::setEncryptedValue);
    return record;
}

}  // namespace

std::vector<std::uint8_t> archiveSystemFields(const Record& record) {
    return encoded(encodeSystemFields(record));
}

// Both maps are always written, empty ones included, on top of the system-fields root.
std::vector<std::uint8_t> archiveAllFields(const Record& record) {
    json root = encodeSystemFields(record);
    root["values"] = encodeValues(record.values());
    root["encryptedValues"] = encodeValues(record.encryptedValues());
    return encoded(root);
}

std::vector<std::uint8_t> archivePendingRecordZoneChange(const PendingRecordZoneChange& change) {
    json root = archiveRoot(kPendingRecordZoneChangeClass);
    // The record ID keys sit directly in the root, beside $class and $version, not in a nested
    // map.
    encodeRecordID(root, change.recordID());
    // Any kind other than saveRecord is written as deleteRecord.
    root[kChangeTypeKey] =
        change.kind() == PendingRecordZoneChange::Kind::saveRecord ? kSaveRecord : kDeleteRecord;
    return encoded(root);
}

// The parsed tree and its class name, kept whole so each decode call can walk them again.
struct KeyedUnarchiver::Contents {
    json root;
    std::string className;
};

KeyedUnarchiver::KeyedUnarchiver(std::unique_ptr<const Contents> contents)
    : contents_(std::move(contents)) {}
KeyedUnarchiver::KeyedUnarchiver(KeyedUnarchiver&&) noexcept = default;
KeyedUnarchiver& KeyedUnarchiver::operator=(KeyedUnarchiver&&) noexcept = default;
KeyedUnarchiver::~KeyedUnarchiver() = default;

KeyedUnarchiver KeyedUnarchiver::forReading(std::span<const std::uint8_t> bytes) {
    std::string reason;
    std::optional<json> root = parseBoundedCBOR(bytes, reason);
    if (!root) throw UnarchivingError(reason);
    if (!root->is_object()) throw UnarchivingError("the archive is not a map");
    const json* className = member(*root, kClassKey);
    if (!className || !className->is_string()) throw UnarchivingError("the archive has no class");
    const json* version = member(*root, kVersionKey);
    if (!version || !version->is_number_unsigned() ||
        version->get<std::uint64_t>() != kFormatVersion) {
        throw UnarchivingError("the archive's format version is not one this build reads");
    }
    auto contents = std::make_unique<Contents>();
    // The class name is copied out before the root is moved, because className points into the
    // root.
    contents->className = className->get<std::string>();
    contents->root = std::move(*root);
    return KeyedUnarchiver(std::move(contents));
}

const std::string& KeyedUnarchiver::className() const {
    return contents_->className;
}

std::shared_ptr<Record> KeyedUnarchiver::decodeRecord(Fields fields) const {
    const bool isShare = contents_->className == kShareClass;
    // The class is checked before any key is read. Malformed from anywhere in the walk, the values
    // included, gives null for the whole record.
    if (!isShare && contents_->className != kRecordClass) return nullptr;
    try {
        return decodeRecordRoot(contents_->root, isShare, fields);
    } catch (const Malformed&) {
        return nullptr;
    }
}

std::shared_ptr<Share> KeyedUnarchiver::decodeShare(Fields fields) const {
    if (contents_->className != kShareClass) return nullptr;
    // The class is Share, so decodeRecordRoot built the object with makeShare, and a non-null
    // result is a Share; null stays null.
    return std::static_pointer_cast<Share>(decodeRecord(fields));
}

std::optional<PendingRecordZoneChange> KeyedUnarchiver::decodePendingRecordZoneChange() const {
    if (contents_->className != kPendingRecordZoneChangeClass) return std::nullopt;
    const json& root = contents_->root;
    try {
        // Reads the ID keys from the root itself, where archivePendingRecordZoneChange writes
        // them.
        RecordID recordID = decodeRecordID(root);
        const std::string& changeType = stringValue(required(root, kChangeTypeKey));
        if (changeType == kSaveRecord)
            return PendingRecordZoneChange::saveRecord(std::move(recordID));
        if (changeType == kDeleteRecord) {
            return PendingRecordZoneChange::deleteRecord(std::move(recordID));
        }
    } catch (const Malformed&) {
    }
    // Reached both for a change type other than the two and after a caught Malformed.
    return std::nullopt;
}

}  // namespace ck

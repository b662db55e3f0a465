#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cloudkit/RecordID.h"
#include "platform/cloudkit/RecordValue.h"
#include "platform/cloudkit/Reference.h"
#include "platform/foundation/Date.h"

namespace ck {

// One record of a cloud database: a shared object, held by std::shared_ptr, that callers
// change in place; `copy()` makes an independent deep copy. Identity is the object: two
// records are "equal" only when they are the same object. A record is not synchronized:
// one thread changes it at a time.
//
// Its system fields are the record ID, the record type, the change tag, the creation and
// modification dates and the parent and share references (a Share adds its own). Its
// values live in two maps, plain and encrypted, keyed by field name. Both are kept sorted
// by key (byte-wise), so that iteration, `allKeys()` and everything built on them (the
// archives, the asset walks of the in-memory cloud) come in one fixed order whatever the
// order in which the fields were written.
class Record {
public:
    using ID = RecordID;
    using Values = std::map<std::string, RecordValue, std::less<>>;

    Record(std::string recordType, RecordID recordID);
    static std::shared_ptr<Record> make(std::string recordType, RecordID recordID);

    virtual ~Record() = default;
    Record& operator=(const Record&) = delete;

    // A deep copy of the same dynamic type (a share copies as a share), sharing nothing
    // with this record.
    virtual std::shared_ptr<Record> copy() const;

    // System fields.
    const RecordID& recordID() const { return recordID_; }
    const std::string& recordType() const { return recordType_; }
    // The server's tag of the version this record was made from; none for a record the
    // server has never returned. The text is opaque: it is only ever compared for
    // equality, never ordered (the in-memory cloud counts tags as int64 and writes their
    // decimal form here, and "10" sorts before "9"). Whoever needs the order of changes
    // keeps the number beside the record.
    const std::optional<std::string>& recordChangeTag() const { return recordChangeTag_; }
    void setRecordChangeTag(std::optional<std::string> tag) { recordChangeTag_ = std::move(tag); }
    const std::optional<foundation::Date>& creationDate() const { return creationDate_; }
    void setCreationDate(std::optional<foundation::Date> date) { creationDate_ = date; }
    // Set by the server on every save; none for a record never saved.
    const std::optional<foundation::Date>& modificationDate() const { return modificationDate_; }
    void setModificationDate(std::optional<foundation::Date> date) { modificationDate_ = date; }
    const std::optional<Reference>& parent() const { return parent_; }
    void setParent(std::optional<Reference> parent) { parent_ = std::move(parent); }
    // The share whose root this record is; set by making a Share from this record.
    const std::optional<Reference>& share() const { return share_; }
    void setShare(std::optional<Reference> share) { share_ = std::move(share); }

    // Plain fields. A returned pointer stays valid until that key is set or removed.
    const RecordValue* value(std::string_view key) const;
    void setValue(std::string key, RecordValue value);
    // Returns whether the key was present.
    bool removeValue(std::string_view key);
    const Values& values() const { return values_; }

    // Encrypted fields, the same way.
    const RecordValue* encryptedValue(std::string_view key) const;
    void setEncryptedValue(std::string key, RecordValue value);
    bool removeEncryptedValue(std::string_view key);
    const Values& encryptedValues() const { return encryptedValues_; }

    // Every field key: the plain keys in key order, then the encrypted keys that are not
    // also plain keys, in key order.
    std::vector<std::string> allKeys() const;

protected:
    Record(const Record&) = default;

private:
    RecordID recordID_;
    std::string recordType_;
    std::optional<std::string> recordChangeTag_;
    std::optional<foundation::Date> creationDate_;
    std::optional<foundation::Date> modificationDate_;
    std::optional<Reference> parent_;
    std::optional<Reference> share_;
    Values values_;
    Values encryptedValues_;
};

}  // namespace ck

/*
 * Implements Record's field storage. Plain and encrypted fields go through the same three helpers
 * for lookup, overwrite and removal, so both kinds behave alike. `allKeys` merges the keys of both
 * maps.
 */
#include "platform/cloudkit/Record.h"

#include <utility>

namespace ck {

namespace {

// Heterogeneous lookup through the map's std::less<> comparator: a string_view key needs no
// std::string built. Gives null when the key is absent.
const RecordValue* find(const Record::Values& values, std::string_view key) {
    const auto it = values.find(key);
    return it == values.end() ? nullptr : &it->second;
}

void assign(Record::Values& values, std::string key, RecordValue value) {
    values.insert_or_assign(std::move(key), std::move(value));
}

bool remove(Record::Values& values, std::string_view key) {
    const auto it = values.find(key);
    if (it == values.end()) return false;
    values.erase(it);
    return true;
}

}  // namespace

Record::Record(std::string recordType, RecordID recordID)
    : recordID_(std::move(recordID)), recordType_(std::move(recordType)) {}

std::shared_ptr<Record> Record::make(std::string recordType, RecordID recordID) {
    return std::make_shared<Record>(std::move(recordType), std::move(recordID));
}

std::shared_ptr<Record> Record::copy() const {
    // Built with new because the copy constructor is protected, which std::make_shared could not
    // call.
    return std::shared_ptr<Record>(new Record(*this));
}

const RecordValue* Record::value(std::string_view key) const {
    return find(values_, key);
}

void Record::setValue(std::string key, RecordValue value) {
    assign(values_, std::move(key), std::move(value));
}

bool Record::removeValue(std::string_view key) {
    return remove(values_, key);
}

const RecordValue* Record::encryptedValue(std::string_view key) const {
    return find(encryptedValues_, key);
}

void Record::setEncryptedValue(std::string key, RecordValue value) {
    assign(encryptedValues_, std::move(key), std::move(value));
}

bool Record::removeEncryptedValue(std::string_view key) {
    return remove(encryptedValues_, key);
}

std::vector<std::string> Record::allKeys() const {
    std::vector<std::string> keys;
    keys.reserve(values_.size() + encryptedValues_.size());
    for (const auto& entry : values_) keys.push_back(entry.first);
    // A key stored both plain and encrypted is listed once, from the plain pass; e.g. plain {a, b}
    // and encrypted {b, c} give a, b, c.
    for (const auto& entry : encryptedValues_) {
        if (!values_.contains(entry.first)) keys.push_back(entry.first);
    }
    return keys;
}

}  // namespace ck

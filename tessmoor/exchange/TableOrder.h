#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/RecordID.h"
#include "platform/cloudkit/SyncEngineEvent.h"
#include "platform/foundation/OrderedMap.h"
#include "tessmoor/engine/SchemaValidation.h"

// The order in which what the cloud sends is applied to the local tables: deletions children
// first, so that no parent row goes while a child still names it; records parents first, so
// that a child finds its parent row already written.
//
// Every ordering maps an element to a name (a record type, or the table part of a record
// name), compares the names' positions in the parents-first table order, and breaks ties
// between different names by comparing the names as texts (byte-wise, the smaller first). A
// name missing from the table order gets a fixed fallback position that puts it after every
// listed table, so unknown record types (shares among them) come last and alphabetically.
// Equal names are left unordered: the sorts are stable, so they keep their input order.
// Nothing here fails.
namespace tessmoor {

// The table part of a record name: the text after its last ":". None for a name without ":"
// or with nothing after its last ":".
std::optional<std::string_view> recordNameTablePart(std::string_view recordName);

// The primary-key part of a record name: the text before its last ":". None for a name
// without ":" or with nothing before its last ":".
std::optional<std::string_view> recordNamePrimaryKeyPart(std::string_view recordName);

using RecordDeletion = ck::SyncEngineEvent::RecordDeletion;
// Record IDs by record type, the types in the order of their first appearance, each list in
// input order.
using DeletionsByRecordType = foundation::OrderedMap<std::string, std::vector<ck::RecordID>>;

// Children before parents: higher positions first, record types missing from the order last.
void sortDeletionsByTableOrder(std::vector<RecordDeletion>& deletions,
                               const TablesByOrder& tablesByOrder);

// One walk over `deletions` (already sorted): each record type becomes a key at its first
// appearance, and each record ID joins its type's list.
DeletionsByRecordType groupDeletionsByRecordType(const std::vector<RecordDeletion>& deletions);

// Whether `a` goes strictly before `b`: parents before children by record type.
bool isRecordInTableOrder(const ck::Record& a, const ck::Record& b,
                          const TablesByOrder& tablesByOrder);

// Whether `a` goes strictly before `b`, by the table parts of the record names; an ID without
// a table part goes after every ID that has one.
bool isRecordIDInTableOrder(const ck::RecordID& a, const ck::RecordID& b,
                            const TablesByOrder& tablesByOrder);

// Stable sorts by the two tests above.
void sortRecordsByTableOrder(std::vector<std::shared_ptr<ck::Record>>& records,
                             const TablesByOrder& tablesByOrder);
void sortRecordIDsByTableOrder(std::vector<ck::RecordID>& recordIDs,
                               const TablesByOrder& tablesByOrder);

}  // namespace tessmoor

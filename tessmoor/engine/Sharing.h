#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <variant>
#include <vector>

#include "platform/cloudkit/RecordID.h"
#include "platform/cloudkit/Share.h"
#include "platform/foundation/Error.h"
#include "platform/sql/QueryBinding.h"
#include "platform/sql/TableDescription.h"
#include "platform/sql/TableRecord.h"
#include "tessmoor/engine/CloudContainer.h"
#include "tessmoor/schema/ForeignKey.h"

namespace tessmoor {

// A row shared through a share whose root is the row's record: the engine's container and
// the share as the server returned it after saving. Two values are equal when the same
// container object holds the same share object.
struct SharedRecord {
    std::shared_ptr<CloudContainer> container;
    std::shared_ptr<ck::Share> share;

    const ck::RecordID& id() const { return share->recordID(); }

    friend bool operator==(const SharedRecord&, const SharedRecord&) = default;
};

// Why a row cannot be shared. The debug description is the reason's fixed message; a person
// only ever sees "The record could not be shared.". The table name and the key's text are
// those of the row asked for, absent only when the engine was not running.
class SharingError final : public foundation::Error {
public:
    // The table has foreign keys to other synchronized tables: its rows hang below a parent.
    struct RecordNotRoot {
        std::vector<ForeignKey> foreignKeys;
    };
    // The save answered without the share or without the root record.
    struct ShareCouldNotBeCreated {};
    // The row has never come back from the server.
    struct RecordMetadataNotFound {};
    struct RecordTableNotSynchronized {};
    struct RecordTablePrivate {};
    struct SyncEngineNotRunning {};

    using Reason =
        std::variant<RecordNotRoot, ShareCouldNotBeCreated, RecordMetadataNotFound,
                     RecordTableNotSynchronized, RecordTablePrivate, SyncEngineNotRunning>;

    SharingError(std::optional<std::string> recordTableName,
                 std::optional<std::string> recordPrimaryKey, Reason reason);

    static SharingError syncEngineNotRunning() {
        return SharingError({}, {}, SyncEngineNotRunning{});
    }

    const std::optional<std::string>& recordTableName() const { return recordTableName_; }
    const std::optional<std::string>& recordPrimaryKey() const { return recordPrimaryKey_; }
    const Reason& reason() const { return reason_; }
    template <class R>
    bool is() const {
        return std::holds_alternative<R>(reason_);
    }

    // The message of `reason`'s kind.
    static std::string message(const Reason& reason);

    std::string localizedDescription() const override { return "The record could not be shared."; }
    std::string debugDescription() const override { return message(reason_); }
    std::string typeName() const override { return "SharingError"; }

private:
    std::optional<std::string> recordTableName_;
    std::optional<std::string> recordPrimaryKey_;
    Reason reason_;
};

// A row as the sharing operations take it: its record type (private tables are told apart
// by type), its table, and its primary key's text as record names hold it (none when the key
// has no text form, e.g. NULL).
struct SharingRow {
    std::type_index type;
    sql::TableDescription table;
    std::optional<std::string> primaryKey;

    template <sql::TableRecord R>
    static SharingRow of(const R& row) {
        const auto& table = R::tableDescription();
        return SharingRow{typeid(R), table, primaryKeyText(table, row.bindings())};
    }

    // The text form of the table's primary-key value among `row`, one binding per column in
    // declaration order; none when the table has no primary key or the value no text form.
    static std::optional<std::string> primaryKeyText(const sql::TableDescription& table,
                                                     std::span<const sql::QueryBinding> row);
};

// What a caller does to a share before it is saved (permissions, title); it runs on the
// caller's thread.
using ShareConfiguration = std::function<void(ck::Share&)>;

}  // namespace tessmoor

template <>
struct std::hash<tessmoor::SharedRecord> {
    std::size_t operator()(const tessmoor::SharedRecord& record) const noexcept;
};

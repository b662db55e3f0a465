#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/foundation/Error.h"
#include "tessmoor/schema/ForeignKey.h"

namespace tessmoor {

// A schema the sync engine does not accept, or a metadatabase it cannot use. The reason
// says which check failed, with its data; the debug description is the check's fixed
// message. A person only ever sees "Could not synchronize data with iCloud.".
class SchemaError final : public foundation::Error {
public:
    // A foreign key refers to a table that is not synchronized.
    struct InvalidForeignKey {
        ForeignKey foreignKey;
    };
    // A table's only foreign key deletes with RESTRICT or NO ACTION.
    struct InvalidForeignKeyAction {
        ForeignKey foreignKey;
    };
    struct InvalidTableName {
        std::string tableName;
    };
    // Another file is attached under the metadatabase's schema name.
    struct MetadatabaseMismatch {
        std::string attachedPath;
        std::string syncEngineConfiguredPath;
    };
    // Kept for callers that match on every reason; no check raises it.
    struct NonNullColumnsWithoutDefault {
        std::string tableName;
        std::vector<std::string> columnNames;
    };
    struct CycleDetected {};
    struct NoCloudKitContainer {};
    struct Unknown {};
    struct UniquenessConstraint {};

    using Reason = std::variant<InvalidForeignKey, InvalidForeignKeyAction, InvalidTableName,
                                MetadatabaseMismatch, NonNullColumnsWithoutDefault, CycleDetected,
                                NoCloudKitContainer, Unknown, UniquenessConstraint>;

    // `declaringTable` is the table that holds the foreign key.
    static SchemaError invalidForeignKey(std::string_view declaringTable, ForeignKey foreignKey);
    static SchemaError invalidForeignKeyAction(std::string_view declaringTable,
                                               ForeignKey foreignKey);
    static SchemaError invalidTableName(std::string tableName);
    // A table name with a byte outside ASCII, which no record name may hold.
    static SchemaError nonASCIITableName(std::string tableName);
    static SchemaError metadatabaseMismatch(std::string attachedPath,
                                            std::string syncEngineConfiguredPath);
    static SchemaError cycleDetected();
    static SchemaError noCloudKitContainer();
    static SchemaError unknown();
    static SchemaError uniquenessConstraint();

    SchemaError(Reason reason, std::string debugDescription)
        : reason_(std::move(reason)), debugDescription_(std::move(debugDescription)) {}

    const Reason& reason() const { return reason_; }
    template <class R>
    bool is() const {
        return std::holds_alternative<R>(reason_);
    }

    std::string localizedDescription() const override {
        return "Could not synchronize data with iCloud.";
    }
    std::string debugDescription() const override { return debugDescription_; }
    std::string typeName() const override { return "SchemaError"; }

private:
    Reason reason_;
    std::string debugDescription_;
};

}  // namespace tessmoor

#include "tessmoor/schema/TableInfo.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sql/HashCombine.h"
#include "platform/sql/TableRecord.h"
#include "tessmoor/schema/PragmaTableInfo.h"

namespace tessmoor {

sql::QueryFragment TableInfo::Selection::queryFragment() const {
    // This order must match tableDescription's columns and decode's reads; reordering one alone
    // would decode "pk" into defaultValue and so on.
    const sql::QueryFragment expressions[] = {defaultValue, isPrimaryKey, name, isNotNull, type};
    return sql::QueryFragment::joined(expressions, ", ");
}

sql::Select TableInfo::select(const sql::TableDescription& table) {
    const auto columns = PragmaTableInfo::tableDescription(table);
    const Selection selection{
        .defaultValue = columns.columnReference("dflt_value"),
        .isPrimaryKey = columns.columnReference("pk"),
        .name = columns.columnReference("name"),
        .isNotNull = columns.columnReference("notnull"),
        .type = columns.columnReference("type"),
    };
    sql::Select select(columns);
    select.column(selection.queryFragment());
    return select;
}

const sql::TableDescription& TableInfo::tableDescription() {
    using sql::ColumnKind;
    // A function-local static, built once on first call; its column order is the one decode and
    // bindings follow.
    static const sql::TableDescription table{
        .name = "tableInfos",
        .columns = {{.name = "defaultValue", .kind = ColumnKind::text, .nullable = true},
                    {.name = "isPrimaryKey", .kind = ColumnKind::boolean},
                    {.name = "name", .kind = ColumnKind::text},
                    {.name = "isNotNull", .kind = ColumnKind::boolean},
                    {.name = "type", .kind = ColumnKind::text}},
    };
    return table;
}

TableInfo TableInfo::decode(sql::QueryDecoder& decoder) {
    // Each decode call consumes the next column, so the five reads must stay in declaration order.
    auto defaultValue = decoder.decodeText();
    auto isPrimaryKey = decoder.decodeBool();
    auto name = decoder.decodeText();
    auto isNotNull = decoder.decodeBool();
    auto type = decoder.decodeText();
    // Checks the required columns before any optional is dereferenced below; defaultValue is
    // declared nullable, so its absence passes.
    sql::requireColumns(tableDescription(), defaultValue, isPrimaryKey, name, isNotNull, type);
    return {std::move(defaultValue), *isPrimaryKey, std::move(*name), *isNotNull, std::move(*type)};
}

std::vector<sql::QueryBinding> TableInfo::bindings() const {
    return {defaultValue, isPrimaryKey, name, isNotNull, type};
}

void to_json(nlohmann::json& json, const TableInfo& info) {
    // Starting from an empty object leaves no stale keys in a reused json value and keeps a value
    // without default an object.
    json = nlohmann::json::object();
    // An absent default is left out rather than written as null, so equal values always dump to
    // equal text.
    if (info.defaultValue) json["defaultValue"] = *info.defaultValue;
    json["isPrimaryKey"] = info.isPrimaryKey;
    json["name"] = info.name;
    json["isNotNull"] = info.isNotNull;
    json["type"] = info.type;
}

void from_json(const nlohmann::json& json, TableInfo& info) {
    // at() and get() refuse a missing key and a value of another JSON type.
    info.isPrimaryKey = json.at("isPrimaryKey").get<bool>();
    info.name = json.at("name").get<std::string>();
    info.isNotNull = json.at("isNotNull").get<bool>();
    info.type = json.at("type").get<std::string>();
    // find rather than at, because a missing key and null both mean no default; any other
    // non-string type still throws from get.
    const auto defaultValue = json.find("defaultValue");
    if (defaultValue == json.end() || defaultValue->is_null()) {
        info.defaultValue.reset();
    } else {
        info.defaultValue = defaultValue->get<std::string>();
    }
}

std::string tableInfoSetJSON(const TableInfoSet& infos) {
    // name points into the set's own elements, which stay put while infos is unchanged during this
    // call.
    struct Element {
        const std::string* name;
        std::string json;
    };
    std::vector<Element> elements;
    elements.reserve(infos.size());
    for (const auto& info : infos) elements.push_back({&info.name, nlohmann::json(info).dump()});
    // The JSON text breaks ties between columns of the same name, so the order is total. Example:
    // two "a" columns typed "INT" and "TEXT" and one "b" sort as a INT, a TEXT, b.
    std::sort(elements.begin(), elements.end(), [](const Element& a, const Element& b) {
        return std::tie(*a.name, a.json) < std::tie(*b.name, b.json);
    });
    // Joined with "," and no spaces, matching dump()'s compact form of each element.
    std::string text = "[";
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) text += ",";
        text += elements[i].json;
    }
    return text + "]";
}

TableInfoSet decodeTableInfoSet(std::string_view json) {
    // A text that is not an array is refused by the conversion to a list.
    auto elements = nlohmann::json::parse(json).get<std::vector<TableInfo>>();
    TableInfoSet infos;
    for (auto& info : elements) infos.insert(std::move(info));
    return infos;
}

}  // namespace tessmoor

std::size_t std::hash<tessmoor::TableInfo>::operator()(
    const tessmoor::TableInfo& info) const noexcept {
    // An absent default feeds a marker of its own, a present one its text after another
    // marker, so an absent default and the text "NULL" hash apart as they compare apart.
    constexpr std::size_t kAbsent = 0x6e6f6e65;
    const std::hash<std::string> text;
    // The marker or the marked text starts the seed; the other four fields follow in field order,
    // mirroring what operator== compares.
    std::size_t seed = info.defaultValue ? sql::hashCombine(1, text(*info.defaultValue)) : kAbsent;
    seed = sql::hashCombine(seed, info.isPrimaryKey);
    seed = sql::hashCombine(seed, text(info.name));
    seed = sql::hashCombine(seed, info.isNotNull);
    return sql::hashCombine(seed, text(info.type));
}

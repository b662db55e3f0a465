// Feeds arbitrary rewrites and statements to rewriteCreateTable. It must give a text or
// throw SyntaxError, and never touch memory it does not own; anything else is a finding.
//
// Input layout, so that the fuzzer mutates every input of the rewrite:
//   byte 0: bit 0 drops UNIQUE constraints, bit 1 says the table has a key column,
//           bits 2-4 are the number of foreign-key columns (0 to 7);
//   then names, each ended by a line feed: the key column (when bit 1 is set), the
//           declared key name, the default function name, the foreign-key columns;
//   the rest: the statement.
// Input that ends early leaves the remaining names empty.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tessmoor/schema/CreateTableRewriter.h"
#include "tessmoor/schema/SyntaxError.h"

#ifdef NDEBUG
#error "fuzz targets are built with assertions on"
#endif

namespace {

std::string takeName(std::string_view& input) {
    const std::size_t end = input.find('\n');
    std::string name(input.substr(0, end));
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.empty()) return 0;
    const unsigned flags = static_cast<unsigned char>(input.front());
    input.remove_prefix(1);

    tessmoor::CreateTableRewrite rewrite;
    rewrite.dropUniqueConstraints = (flags & 1) != 0;
    if ((flags & 2) != 0) rewrite.keyColumnName = takeName(input);
    rewrite.declaredKeyName = takeName(input);
    rewrite.defaultFunctionName = takeName(input);
    for (unsigned i = 0; i < ((flags >> 2) & 7); ++i) {
        rewrite.foreignKeyColumns.push_back(takeName(input));
    }
    try {
        tessmoor::rewriteCreateTable(rewrite, input);
    } catch (const tessmoor::SyntaxError&) {
    }
    return 0;
}

#pragma once

#include <cstdint>
#include <vector>

namespace sql {

// The value of a BLOB: bound as one and read back from one.
using Bytes = std::vector<std::uint8_t>;

}  // namespace sql

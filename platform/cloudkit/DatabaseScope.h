#pragma once

#include <cstdint>

namespace ck {

// Which of a container's databases: its raw value is what stored state keeps. Any
// integer converts to a scope, one that names none of these included, so a stored value
// always reads back as the scope it was.
enum class DatabaseScope : std::int64_t {
    publicDatabase = 1,
    privateDatabase = 2,
    sharedDatabase = 3,
};

}  // namespace ck

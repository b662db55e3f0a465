#pragma once

#include <string>

#include "platform/foundation/Error.h"

namespace tessmoor {

// A CREATE TABLE statement that the scanner cannot follow: no CREATE TABLE head, no table
// name, no opening parenthesis, an unclosed quoted name or string, or a definition with
// no "," or ")" after it. It carries nothing; the caller knows which statement it passed.
class SyntaxError final : public foundation::Error {
public:
    std::string typeName() const override { return "SyntaxError"; }
};

}  // namespace tessmoor

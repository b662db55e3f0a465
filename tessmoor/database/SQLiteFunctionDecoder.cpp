/*
 * Builds the error next() throws when a function reads beyond its argumentCount_ arguments.
 */
#include "tessmoor/database/SQLiteFunctionDecoder.h"

#include <stdexcept>
#include <string>

namespace tessmoor {

void SQLiteFunctionDecoder::throwPastLastArgument() const {
    throw std::out_of_range("an SQL function read past its " + std::to_string(argumentCount_) +
                            " arguments");
}

}  // namespace tessmoor

#include "tessmoor/engine/CloudDatabase.h"

#include <stdexcept>
#include <utility>

namespace tessmoor {

ResultError::ResultError(ck::CKError error)
    : exception_(std::make_exception_ptr(error)),
      ckError_(std::make_shared<const ck::CKError>(std::move(error))) {}

ResultError::ResultError(std::exception_ptr error) : exception_(std::move(error)) {
    if (!exception_) throw std::invalid_argument("ResultError needs an error");
    try {
        std::rethrow_exception(exception_);
    } catch (const ck::CKError& ckError) {
        ckError_ = std::make_shared<const ck::CKError>(ckError);
    } catch (...) {
    }
}

}  // namespace tessmoor

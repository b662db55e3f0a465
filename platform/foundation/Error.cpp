#include "platform/foundation/Error.h"

namespace foundation {

std::string Error::localizedDescription() const {
    return "The operation couldn't be completed. (" + typeName() + ")";
}

const char* Error::what() const noexcept {
    try {
        whatCache_ = localizedDescription();
        return whatCache_.c_str();
    } catch (...) {
        return "foundation::Error";
    }
}

std::string describe(const std::exception_ptr& error) {
    if (!error) return "no error";
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.localizedDescription();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

bool isCancellation(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace foundation

#include "platform/foundation/Error.h"

namespace foundation {

std::string Error::localizedDescription() const {
    return "The operation couldn't be completed. (" + typeName() + ")";
}

Error& Error::operator=(const Error& other) noexcept {
    // The fields change with the assignment: the text built from the old ones goes.
    if (this != &other) delete what_.exchange(nullptr);
    return *this;
}

Error::~Error() {
    delete what_.load();
}

const char* Error::what() const noexcept {
    if (const auto* built = what_.load(std::memory_order_acquire)) return built->c_str();
    try {
        auto* text = new std::string(localizedDescription());
        const std::string* expected = nullptr;
        // Two threads asking at once may both build it; the first kept is the one returned.
        if (!what_.compare_exchange_strong(expected, text, std::memory_order_acq_rel)) {
            delete text;
            return expected->c_str();
        }
        return text->c_str();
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

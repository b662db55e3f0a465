#pragma once

#include <atomic>
#include <exception>
#include <string>

namespace foundation {

// Base of every error the system throws. `what()` gives the localized description so
// that a plain std::exception handler still shows something a person can read.
//
// One error object is handed to several threads (a load error, an event), so `what()` builds
// its text once, the first time it is asked, and every later call on any thread returns that
// same text for as long as the error lives. A copy builds its own.
class Error : public std::exception {
public:
    Error() = default;
    Error(const Error&) noexcept {}
    Error& operator=(const Error&) noexcept;
    ~Error() override;

    // Text meant for a person. Defaults to the platform's generic wording with the
    // error's type name, for errors that carry no message of their own.
    virtual std::string localizedDescription() const;

    // Text meant for a developer: the type and its fields.
    virtual std::string debugDescription() const { return localizedDescription(); }

    // The unqualified type name used by the default descriptions.
    virtual std::string typeName() const { return "Error"; }

    const char* what() const noexcept override;

private:
    mutable std::atomic<const std::string*> what_{nullptr};
};

// Thrown at a suspension point (a sleep, a wait) once a stop has been requested.
// It is the normal end of cancelled work: never reported and never logged.
class CancellationError final : public Error {
public:
    std::string typeName() const override { return "CancellationError"; }
};

// The description of any exception: `localizedDescription()` for our errors, `what()`
// otherwise, and a fixed text for a foreign throw.
std::string describe(const std::exception_ptr& error);

// True when `error` holds a CancellationError.
bool isCancellation(const std::exception_ptr& error);

}  // namespace foundation

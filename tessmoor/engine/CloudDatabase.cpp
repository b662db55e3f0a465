/*
 * Builds result errors that keep the error as thrown and, when it is a CKError, a typed copy of
 * it, and picks from a batch's per-item results the failure that stands for the whole request.
 * Save and deletion results share one scan through the overloaded failureOf.
 */
#include "tessmoor/engine/CloudDatabase.h"

#include <stdexcept>
#include <utility>

namespace tessmoor {
namespace {

const ResultError* failureOf(const RecordResult& result) {
    return std::get_if<ResultError>(&result);
}

const ResultError* failureOf(const DeletionResult& result) {
    return result ? &*result : nullptr;
}

template <class Results>
const ResultError* firstCause(const Results& results) {
    const ResultError* first = nullptr;
    for (const auto& [recordID, result] : results) {
        const auto* failure = failureOf(result);
        if (!failure) continue;
        const auto* ckError = failure->asCKError();
        // A failure of any other kind, or with any other code, is the cause and ends the scan at
        // once: results [batchRequestFailed, other code] give the second.
        if (!ckError || ckError->code() != ck::CKErrorCode::batchRequestFailed) return failure;
        if (!first) first = failure;
    }
    return first;
}

}  // namespace

ResultError::ResultError(ck::CKError error)
    : exception_(std::make_exception_ptr(error)),
      ckError_(std::make_shared<const ck::CKError>(std::move(error))) {}

ResultError::ResultError(std::exception_ptr error) : exception_(std::move(error)) {
    if (!exception_) throw std::invalid_argument("ResultError needs an error");
    // Rethrowing is the only way to look inside an exception_ptr; any other kind is swallowed here
    // and leaves ckError_ null.
    try {
        std::rethrow_exception(exception_);
    } catch (const ck::CKError& ckError) {
        ckError_ = std::make_shared<const ck::CKError>(ckError);
    } catch (...) {
    }
}

const ResultError* batchFailure(const foundation::OrderedMap<ck::RecordID, RecordResult>& results) {
    return firstCause(results);
}

const ResultError* batchFailure(
    const foundation::OrderedMap<ck::RecordID, DeletionResult>& results) {
    return firstCause(results);
}

}  // namespace tessmoor

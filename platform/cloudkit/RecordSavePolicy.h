#pragma once

namespace ck {

// How a save treats a record that changed on the server since the caller fetched it.
enum class RecordSavePolicy : int {
    // Save only over the version the record was made from (its change tag); otherwise the
    // save fails with serverRecordChanged.
    ifServerRecordUnchanged = 0,
    // Overwrite the keys the caller changed.
    changedKeys = 1,
    // Overwrite every key.
    allKeys = 2,
};

}  // namespace ck

/*
 * Holds the expected StatusRow for each status the panel can show, as text, symbol name and color
 * role, so tests compare whole rows with EXPECT_EQ.
 */
#pragma once

#include "app/core/PanelModel.h"

// Every status row the panel can show, exactly as people read it.
namespace panel_rows {

using quorvane::ColorRole;
using quorvane::StatusRow;

// Declared inline, so every test file that includes this header shares one definition of each row.
inline const StatusRow kConnected{"iCloud connected", "checkmark.circle.fill", ColorRole::green};
inline const StatusRow kUnavailable{
    "iCloud unavailable \u2014 sign in to see this Mac on your phone", "xmark.circle.fill",
    ColorRole::red};
inline const StatusRow kSyncProblem{
    "Sync problem \u2014 recent changes may not have reached your phone", "xmark.circle.fill",
    ColorRole::red};
// This is the only orange row: in the panel tests it is shown whenever sync is off, even with a
// sync error recorded.
inline const StatusRow kLocalOnly{"CloudKit disabled \u2014 local build (no iCloud entitlement)",
                                  "externaldrive.badge.xmark", ColorRole::orange};
inline const StatusRow kNeedsApproval{
    "Login item disabled \u2014 approve in System Settings \u203a General \u203a Login Items",
    "xmark.circle.fill", ColorRole::red};
inline const StatusRow kStartsAtLogin{"Starts at login", "checkmark.circle.fill", ColorRole::green};
inline const StatusRow kNotAtLogin{"Not set to start at login \u2014 status stops when you quit",
                                   "xmark.circle.fill", ColorRole::red};

}  // namespace panel_rows

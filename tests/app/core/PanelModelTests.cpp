/*
 * Checks how makePanelModel turns an AppState into the panel's rows and header fields. Each
 * table-driven case builds a state, runs it through makePanelModel and compares the result with
 * the expected rows from PanelRows.h. The sync rows follow syncEnabled, iCloudAvailable,
 * lastSyncErrorAt and notRecordingCause, the login row follows the two login-item flags, and the
 * header follows lockState and lastHeartbeatAt.
 */
#include <gtest/gtest.h>

#include "app/core/PanelModel.h"
#include "tests/app/core/PanelRows.h"

using namespace quorvane;

namespace {

using namespace panel_rows;

TEST(PanelModel, SyncAndLoginRowsFollowTheState) {
    // Any date serves here, because the cases only need lastSyncErrorAt to hold some value.
    const foundation::Date someTime(1000);
    struct Case {
        const char* name;
        AppState state;
        std::vector<StatusRow> sync;
        StatusRow login;
    };
    // Starts from a default AppState, so each case sets only the fields it is about; with the
    // login fields left at their defaults, the login row is kNotAtLogin.
    const auto state = [](auto change) {
        AppState s;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"no entitlement hides even a sync error",
         state([&](AppState& s) {
             s.lastSyncErrorAt = someTime;
             s.iCloudAvailable = true;
         }),
         {kLocalOnly},
         kNotAtLogin},
        {"connected",
         state([](AppState& s) {
             s.syncEnabled = true;
             s.iCloudAvailable = true;
         }),
         {kConnected},
         kNotAtLogin},
        {"unavailable with a sync error: both red rows in order",
         state([&](AppState& s) {
             s.syncEnabled = true;
             s.lastSyncErrorAt = someTime;
         }),
         {kUnavailable, kSyncProblem},
         kNotAtLogin},
        {"connected with a sync error",
         state([&](AppState& s) {
             s.syncEnabled = s.iCloudAvailable = true;
             s.lastSyncErrorAt = someTime;
         }),
         {kConnected, kSyncProblem},
         kNotAtLogin},
        {"needs approval wins over enabled",
         state([](AppState& s) { s.loginItemNeedsApproval = s.loginItemEnabled = true; }),
         {kLocalOnly},
         kNeedsApproval},
        {"starts at login",
         state([](AppState& s) { s.loginItemEnabled = true; }),
         {kLocalOnly},
         kStartsAtLogin},
        {"nothing recorded: the cause alone, whatever the sync state",
         state([&](AppState& s) {
             s.syncEnabled = s.iCloudAvailable = true;
             s.lastSyncErrorAt = someTime;
             // A cause outranks every other sync row: the list shrinks to one red row that quotes
             // the cause after the dash, even with sync connected and an error recorded.
             s.notRecordingCause = "unable to open database file";
         }),
         {{"Not recording \u2014 unable to open database file", "xmark.circle.fill",
           ColorRole::red}},
         kNotAtLogin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // There is no heartbeat text and the last argument is false, because these cases look only
        // at the sync and login rows.
        const auto panel = makePanelModel(c.state, "studio", "ana", std::nullopt, false);
        EXPECT_EQ(panel.syncRows, c.sync);
        EXPECT_EQ(panel.loginItemRow, c.login);
        // startAtLogin follows loginItemEnabled alone, so in the needs-approval case the toggle
        // reads on while the row is red.
        EXPECT_EQ(panel.startAtLogin, c.state.loginItemEnabled);
    }
}

TEST(PanelModel, HeaderAndHeartbeatLine) {
    struct Case {
        LockState lock;
        const char* symbol;
        ColorRole color;
        const char* subtitle;
    };
    const Case cases[] = {
        {LockState::locked, "lock.fill", ColorRole::secondary, "ana \u2014 locked"},
        {LockState::unlocked, "lock.open.fill", ColorRole::green, "ana \u2014 unlocked"},
        {LockState::sleeping, "moon.zzz.fill", ColorRole::secondary, "ana \u2014 asleep"},
    };
    for (const auto& c : cases) {
        AppState state;
        state.lockState = c.lock;
        // "Mac" must come back as deviceName, "ana" heads the subtitle, and true in the last place
        // comes back as checkForUpdatesEnabled.
        const auto panel = makePanelModel(state, "Mac", "ana", "09:15:02", true);
        EXPECT_EQ(panel.lockSymbol, c.symbol);
        EXPECT_EQ(panel.lockColor, c.color);
        EXPECT_EQ(panel.subtitle, c.subtitle);
        EXPECT_EQ(panel.deviceName, "Mac");
        EXPECT_EQ(panel.heartbeatLine,
                  "No heartbeat yet");  // no tick yet, whatever the formatter has
        EXPECT_TRUE(panel.checkForUpdatesEnabled);
    }
    // With lastHeartbeatAt set, the formatted text that was ignored above now follows "Last
    // heartbeat".
    AppState ticked;
    ticked.lastHeartbeatAt = foundation::Date(5);
    EXPECT_EQ(makePanelModel(ticked, "Mac", "ana", "09:15:02", false).heartbeatLine,
              "Last heartbeat 09:15:02");
}

}  // namespace

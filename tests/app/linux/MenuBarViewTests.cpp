/*
 * Tests MenuBarView against a PanelTestStore. It checks the exact labels, status rows, colours and
 * symbols for a range of AppState values, and the re-rendering after actions reach the store. It
 * also checks the actions sent by the toggle, the buttons and Ctrl+Q, and the update button
 * following an updater's answer. An offscreen screenshot is checked so that every part lies inside
 * the panel and shows some ink. Symbols are compared by redrawing them with symbolPixmap at the
 * size, colour and pixel ratio of what is shown, then comparing the two images.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/linux/MenuBarView.h"
#include "app/linux/SymbolImage.h"
#include "tests/app/core/PanelRows.h"
#include "tests/app/linux/PanelTestStore.h"

using namespace quorvane;
using namespace panel_rows;

namespace {

// Redraws the named symbol at the width and device pixel ratio of the label's current pixmap, in
// the colour the role takes in the label's palette. The result can then be compared pixel for
// pixel with what the label shows.
QImage symbolImage(const std::string& name, ColorRole role, const QLabel& shownIn) {
    const QPixmap shown = shownIn.pixmap();
    return symbolPixmap(name, panelColor(role, shownIn.palette()),
                        qRound(shown.deviceIndependentSize().width()), shown.devicePixelRatio())
        .toImage();
}

// Texts of the status rows in the order statusRows returns them.
std::vector<std::string> rowTexts(const MenuBarView& view) {
    std::vector<std::string> texts;
    for (const StatusRowView* row : view.statusRows()) texts.push_back(row->text().toStdString());
    return texts;
}

std::vector<std::string> texts(const std::vector<StatusRow>& rows) {
    std::vector<std::string> result;
    for (const auto& row : rows) result.push_back(row.text);
    return result;
}

// The rows as shown: texts in order, then each row's colour and drawn symbol.
void expectRows(const MenuBarView& view, const std::vector<StatusRow>& expected) {
    EXPECT_EQ(rowTexts(view), texts(expected));
    const auto shown = view.statusRows();
    // Bounded by the shorter list, so a count mismatch, already reported above, never indexes out
    // of range.
    for (std::size_t i = 0; i < std::min(shown.size(), expected.size()); ++i) {
        // Roles are turned into colours through the view's palette, so the check follows whatever
        // palette the test runs under.
        const QColor color = panelColor(expected[i].color, view.palette());
        EXPECT_EQ(shown[i]->color(), color) << expected[i].text;
        const QPixmap symbol = shown[i]->symbol();
        // The symbol is redrawn at the shown pixmap's own width and pixel ratio, so only the name
        // and the colour can make the images differ.
        EXPECT_EQ(symbol.toImage(), symbolPixmap(expected[i].symbol, color,
                                                 qRound(symbol.deviceIndependentSize().width()),
                                                 symbol.devicePixelRatio())
                                        .toImage())
            << expected[i].text << ": not " << expected[i].symbol;
    }
}

TEST(MenuBarView, ShowsEveryStateWithItsExactRows) {
    // Builds a default AppState with one change applied, so each case states only what differs.
    const auto state = [](auto change) {
        AppState s;
        change(s);
        return s;
    };
    // A fixed instant for the sync error; the expected rows depend only on whether an error is
    // set.
    const foundation::Date failedAt(1000);
    struct Case {
        const char* name;
        AppState state;
        std::optional<std::string> hostName;
        const char* deviceName;
        const char* subtitle;
        const char* lockSymbol;
        ColorRole lockColor;
        std::vector<StatusRow> rows;
        const char* heartbeat;
        bool toggleOn;
    };
    // The cases show precedence. Without syncEnabled only the local-only row shows, even with an
    // error. A not-recording cause replaces the sync rows. Needing approval outranks an enabled
    // login item while the toggle still shows checked. With no host name, the device name falls
    // back to Mac.
    const Case cases[] = {
        {"no entitlement: one orange row even with a sync error",
         state([&](AppState& s) {
             s.lastSyncErrorAt = failedAt;
             s.iCloudAvailable = true;
         }),
         "studio",
         "studio",
         "ana \u2014 unlocked",
         "lock.open.fill",
         ColorRole::green,
         {kLocalOnly, kNotAtLogin},
         "No heartbeat yet",
         false},
        {"entitlement, iCloud unavailable and a sync error: the two red rows in order",
         state([&](AppState& s) {
             s.syncEnabled = true;
             s.lastSyncErrorAt = failedAt;
         }),
         "studio",
         "studio",
         "ana \u2014 unlocked",
         "lock.open.fill",
         ColorRole::green,
         {kUnavailable, kSyncProblem, kNotAtLogin},
         "No heartbeat yet",
         false},
        {"start-up failed: one red row with the cause in place of the sync rows",
         state([&](AppState& s) {
             s.syncEnabled = true;
             s.iCloudAvailable = true;
             s.lastSyncErrorAt = failedAt;
             s.notRecordingCause = "file is not a database";
         }),
         "studio",
         "studio",
         "ana \u2014 unlocked",
         "lock.open.fill",
         ColorRole::green,
         {{"Not recording \u2014 file is not a database", "xmark.circle.fill", ColorRole::red},
          kNotAtLogin},
         "No heartbeat yet",
         false},
        {"connected and starting at login",
         state([](AppState& s) { s.syncEnabled = s.iCloudAvailable = s.loginItemEnabled = true; }),
         "studio",
         "studio",
         "ana \u2014 unlocked",
         "lock.open.fill",
         ColorRole::green,
         {kConnected, kStartsAtLogin},
         "No heartbeat yet",
         true},
        {"needs approval wins over enabled, locked",
         state([](AppState& s) {
             s.loginItemNeedsApproval = s.loginItemEnabled = true;
             s.lockState = LockState::locked;
         }),
         "studio",
         "studio",
         "ana \u2014 locked",
         "lock.fill",
         ColorRole::secondary,
         {kLocalOnly, kNeedsApproval},
         "No heartbeat yet",
         true},
        {"no host name, asleep, after the first heartbeat",
         state([](AppState& s) {
             s.lockState = LockState::sleeping;
             s.lastHeartbeatAt = morningHeartbeat();
         }),
         std::nullopt,
         "Mac",
         "ana \u2014 asleep",
         "moon.zzz.fill",
         ColorRole::secondary,
         {kLocalOnly, kNotAtLogin},
         "Last heartbeat 9:15:02 AM",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh store, updater and view for each case, so no state carries from one case to the
        // next.
        PanelTestStore store(c.state);
        UpdaterModel updater(UpdaterController::unavailable());
        // panelFacts carries the case's host name; nullopt in the last case yields the fallback
        // device name.
        MenuBarView view(store.store, updater, panelFacts(c.hostName));

        EXPECT_EQ(view.deviceNameLabel()->text().toStdString(), c.deviceName);
        EXPECT_EQ(view.subtitleLabel()->text().toStdString(), c.subtitle);
        // The lock symbol is checked by its pixels, redrawn in the colour the case expects.
        EXPECT_EQ(view.lockSymbolLabel()->pixmap().toImage(),
                  symbolImage(c.lockSymbol, c.lockColor, *view.lockSymbolLabel()))
            << "not " << c.lockSymbol;
        expectRows(view, c.rows);
        EXPECT_EQ(view.heartbeatLabel()->text().toStdString(), c.heartbeat);
        EXPECT_EQ(view.startAtLoginToggle()->isChecked(), c.toggleOn);
        EXPECT_EQ(view.startAtLoginToggle()->text(), "Start at login");
        EXPECT_EQ(view.resetSyncButton()->text(), "Reset Sync");
        EXPECT_EQ(view.checkForUpdatesButton()->text(), "Check for Updates\u2026");
        EXPECT_EQ(view.quitButton()->text(), "Quit Quorvane");
    }
}

TEST(MenuBarView, RendersAgainAtEveryChangeOfTheState) {
    AppState initial;
    initial.syncEnabled = initial.iCloudAvailable = true;
    PanelTestStore store(initial);
    UpdaterModel updater(UpdaterController::unavailable());
    MenuBarView view(store.store, updater, panelFacts());
    // The height with two rows serves as the reference for checking that the panel grows and
    // shrinks with its row count.
    const int shortHeight = view.height();

    // After a tick the label shows the heartbeat's time instead of the placeholder text.
    store.store.send(actions::HeartbeatTicked{});
    EXPECT_EQ(view.heartbeatLabel()->text().toStdString(), "Last heartbeat 9:15:02 AM");

    store.store.send(actions::LockStateChanged{LockState::locked});
    EXPECT_EQ(view.subtitleLabel()->text().toStdString(), "ana \u2014 locked");

    // A failed persist adds the sync problem row between the connected row and the login row.
    store.store.send(actions::PersistResult{false});
    expectRows(view, {kConnected, kSyncProblem, kNotAtLogin});
    EXPECT_GT(view.height(), shortHeight) << "the panel grows with its rows";

    // A later successful persist removes that row, and the panel returns to its first height.
    store.store.send(actions::PersistResult{true});
    expectRows(view, {kConnected, kNotAtLogin});
    EXPECT_EQ(view.height(), shortHeight);
}

// The fixture shows the view and waits for it to be exposed, so that mouse clicks and the Ctrl+Q
// shortcut reach it.
class MenuBarViewControls : public testing::Test {
protected:
    void SetUp() override {
        view_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_));
    }

    PanelTestStore store_;
    UpdaterModel updater_{UpdaterController::unavailable()};
    // Declared after store_ and updater_, so the view is built after them and destroyed before the
    // objects it refers to.
    MenuBarView view_{store_.store, updater_, panelFacts()};
};

TEST_F(MenuBarViewControls, TheToggleSendsItsNewValueAndLeavesTheStateToTheReducer) {
    // The toggle starts off, so a click asks for enabled set to true.
    QTest::mouseClick(view_.startAtLoginToggle(), Qt::LeftButton);

    ASSERT_FALSE(store_.sent.empty());
    const auto* toggled = std::get_if<actions::LoginItemToggled>(&store_.sent.back());
    ASSERT_NE(toggled, nullptr);
    EXPECT_TRUE(toggled->enabled);
    // The reducer here leaves the flag alone, so the toggle still shows it off.
    EXPECT_FALSE(view_.startAtLoginToggle()->isChecked());
}

TEST_F(MenuBarViewControls, ButtonsAndTheQuitShortcutSendTheirActions) {
    const auto lastSent = [&] {
        // -1 marks that nothing was sent; otherwise the variant index of the last action names its
        // kind.
        return store_.sent.empty() ? -1 : int(store_.sent.back().index());
    };
    // The expected indices are taken from AppAction itself, so the test follows the variant's
    // order of alternatives.
    const int resetSync = int(AppAction(actions::ResetSyncButtonTapped{}).index());
    const int quit = int(AppAction(actions::QuitButtonTapped{}).index());

    QTest::mouseClick(view_.resetSyncButton(), Qt::LeftButton);
    EXPECT_EQ(lastSent(), resetSync);

    QTest::mouseClick(view_.quitButton(), Qt::LeftButton);
    EXPECT_EQ(lastSent(), quit);

    // Cleared so that the shortcut check cannot pass on the action left by the Quit click.
    store_.sent.clear();
    QTest::keyClick(&view_, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(lastSent(), quit);
}

// An updater whose answer the test gives.
class ManualUpdaterController final : public UpdaterController {
public:
    // Stores the observer and answers false at once, so the button starts disabled until the test
    // calls answer.
    void observeCanCheckForUpdates(std::function<void(bool)> observer) override {
        observer_ = std::move(observer);
        observer_(false);
    }
    // Records that a check was requested, which shows whether a click on the button got through.
    void checkForUpdates() override { checked = true; }
    // Must come after observeCanCheckForUpdates, because observer_ is empty until that call.
    void answer(bool canCheck) { observer_(canCheck); }

    bool checked = false;

private:
    std::function<void(bool)> observer_;
};

TEST_F(MenuBarViewControls, TheShippedUpdaterNeverAllowsACheck) {
    // The updater from UpdaterController::unavailable is expected to report that no check is
    // possible, which keeps the button disabled.
    EXPECT_FALSE(updater_.canCheckForUpdates());
    EXPECT_FALSE(view_.checkForUpdatesButton()->isEnabled());
}

TEST(MenuBarView, TheUpdateButtonFollowsTheUpdatersAnswer) {
    PanelTestStore store;
    auto controller = std::make_unique<ManualUpdaterController>();
    // A reference is kept before ownership moves into UpdaterModel, so the test can still drive
    // the controller.
    ManualUpdaterController& manual = *controller;
    UpdaterModel updater(std::move(controller));
    MenuBarView view(store.store, updater, panelFacts());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QPushButton* button = view.checkForUpdatesButton();

    EXPECT_FALSE(button->isEnabled()) << "disabled until the updater says a check is possible";
    // A click on the disabled button must not request a check.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(manual.checked);

    manual.answer(true);
    EXPECT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(manual.checked);

    // The button follows the answer in both directions, not only from off to on.
    manual.answer(false);
    EXPECT_FALSE(button->isEnabled());
}

// Some ink in `rect`: a pixel that is not the panel's background.
bool hasInk(const QImage& image, const QRect& rect, const QColor& background) {
    // Only the RGB values are compared, so alpha is ignored; the loop bounds are inclusive because
    // QRect's right and bottom are the last column and row inside it.
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (image.pixelColor(x, y).rgb() != background.rgb()) return true;
    return false;
}

TEST(MenuBarView, OffscreenRenderShowsEveryRowWhole) {
    AppState state;
    state.syncEnabled = true;
    state.lastSyncErrorAt = morningHeartbeat();
    state.loginItemNeedsApproval = true;
    state.lastHeartbeatAt = morningHeartbeat();
    state.lockState = LockState::locked;
    PanelTestStore store(state);
    UpdaterModel updater(UpdaterController::unavailable());
    MenuBarView view(store.store, updater, panelFacts());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    // The grab is saved to the path QUORVANE_PANEL_SNAPSHOT names, and the test fails if it cannot
    // be written.
    const QPixmap shot = view.grab();
    ASSERT_TRUE(shot.save(QUORVANE_PANEL_SNAPSHOT)) << QUORVANE_PANEL_SNAPSHOT;
    // The panel is expected to be 300 device-independent pixels wide.
    EXPECT_EQ(shot.deviceIndependentSize().width(), 300);

    QImage image = shot.toImage();
    // With the ratio set to 1, pixelColor indexes raw device pixels, which is why each area is
    // scaled by ratio below. At ratio 2, a part at (10, 20) sized 50×16 covers the pixels from
    // (20, 40) over 100×32.
    image.setDevicePixelRatio(1);
    const qreal ratio = shot.devicePixelRatio();
    const QColor background = view.palette().color(QPalette::Window);
    std::vector<const QWidget*> parts = {view.lockSymbolLabel(),       view.deviceNameLabel(),
                                         view.subtitleLabel(),         view.heartbeatLabel(),
                                         view.startAtLoginToggle(),    view.resetSyncButton(),
                                         view.checkForUpdatesButton(), view.quitButton()};
    for (const StatusRowView* row : view.statusRows()) parts.push_back(row);
    for (const QWidget* part : parts) {
        SCOPED_TRACE(part->metaObject()->className());
        // Each part's rectangle in the view's own coordinates.
        const QRect area(part->mapTo(&view, QPoint(0, 0)), part->size());
        EXPECT_TRUE(view.rect().contains(area)) << "cut off by the panel's edge";
        EXPECT_TRUE(hasInk(image, QRect(area.topLeft() * ratio, area.size() * ratio), background));
    }
    // A row at least as tall as heightForWidth at its current width has room for all of its
    // wrapped lines.
    for (const StatusRowView* row : view.statusRows())
        EXPECT_GE(row->height(), row->heightForWidth(row->width())) << "wrapped text cut short";
}

}  // namespace

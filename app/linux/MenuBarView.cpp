/*
 * Builds the tray panel and keeps it in step with the store: the constructor lays out fixed
 * widgets and wires their signals to store actions, and render, run on every store change and
 * every change of the updater's answer, rebuilds the PanelModel from the state and the facts and
 * copies it into the widgets. StatusRowView draws one row of that model, panelColor maps its
 * colour roles onto the current palette, and the helpers at the top derive fonts, symbol sizes and
 * colours from the desktop's body font.
 */
#include "app/linux/MenuBarView.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QShortcut>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/core/Identity.h"
#include "app/core/SystemInfo.h"
#include "app/linux/LocalTimeFormat.h"
#include "app/linux/SymbolImage.h"
#include "platform/foundation/Dependencies.h"

namespace quorvane {
namespace {

constexpr int kPanelWidth = 300;
constexpr int kPadding = 14;
constexpr int kRowSpacing = 12;
constexpr int kHeaderSpacing = 10;
constexpr int kHeaderLineSpacing = 2;

// The text styles, as sizes relative to the desktop's body font. Captions stay close to
// the body size: desktop fonts are smaller than the ones these styles were made for.
enum class TextStyle { title2, headline, subheadline, caption, caption2 };

// Headline keeps the body size and only turns bold; the others scale it, so title2 makes a
// 10-point body font 16 points.
QFont styledFont(QFont font, TextStyle style) {
    qreal factor = 1;
    switch (style) {
        case TextStyle::title2:
            factor = 1.6;
            break;
        case TextStyle::headline:
            font.setBold(true);
            break;
        case TextStyle::subheadline:
            factor = 0.95;
            break;
        case TextStyle::caption:
            factor = 0.92;
            break;
        case TextStyle::caption2:
            factor = 0.88;
            break;
    }
    // A font set in pixels reports no point size, so its pixel size is scaled instead.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    else
        font.setPixelSize(qRound(font.pixelSize() * factor));
    return font;
}

// A symbol drawn as tall as a line of `font`.
int symbolSize(const QFont& font) {
    return QFontMetrics(font).height();
}

// Moves each channel linearly from `from` toward `to`; black toward white at 0.4 gives a grey of
// 0.4 in every channel, and alpha is not carried over.
QColor mixed(const QColor& from, const QColor& to, qreal amount) {
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * amount,
                            from.greenF() + (to.greenF() - from.greenF()) * amount,
                            from.blueF() + (to.blueF() - from.blueF()) * amount);
}

// Both roles are set, so the colour holds whichever of the two the widget draws its text with.
void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QLabel* styledLabel(TextStyle style, const QFont& base) {
    auto* label = new QLabel;
    label->setFont(styledFont(base, style));
    // Plain text, so names taken from the state are never read as rich text markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

}  // namespace

QColor panelColor(ColorRole role, const QPalette& palette) {
    const QColor text = palette.color(QPalette::WindowText);
    const QColor background = palette.color(QPalette::Window);
    // A background below mid lightness counts as dark, such as lightness 40 of 255.
    const bool dark = background.lightness() < 128;
    switch (role) {
        // The darker hues keep their contrast on a light panel, the lighter ones on a dark one.
        case ColorRole::green:
            return dark ? QColor(48, 209, 88) : QColor(36, 138, 61);
        case ColorRole::red:
            return dark ? QColor(255, 69, 58) : QColor(215, 0, 21);
        case ColorRole::orange:
            return dark ? QColor(255, 159, 10) : QColor(201, 52, 0);
        case ColorRole::secondary:
            // Secondary lies 40% and tertiary 50% of the way from the text toward the background,
            // so tertiary is the fainter.
            return mixed(text, background, 0.4);
        case ColorRole::tertiary:
            return mixed(text, background, 0.5);
    }
    // Reached only for a value outside the listed roles.
    return text;
}

PanelFacts PanelFacts::live() {
    // The device name is a function, so each render asks the SystemInfo dependency again; the user
    // name and locale are taken once here.
    return PanelFacts{
        [] { return quorvane::deviceName(foundation::dependency<SystemInfoKey>()); },
        localUserName(),
        QLocale(),
    };
}

StatusRowView::StatusRowView(QWidget* parent)
    : QWidget(parent),
      symbolLabel_(new QLabel),
      textLabel_(styledLabel(TextStyle::caption, font())) {
    textLabel_->setWordWrap(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // Top alignment keeps the symbol beside the first line when the text wraps.
    layout->addWidget(symbolLabel_, 0, Qt::AlignTop);
    layout->addWidget(textLabel_, 1);
}

void StatusRowView::setRow(const StatusRow& row) {
    // The colour is resolved against this row's palette at every call, and the symbol is drawn at
    // the text's line height and the screen's pixel ratio.
    const QColor color = panelColor(row.color, palette());
    symbolLabel_->setPixmap(
        symbolPixmap(row.symbol, color, symbolSize(textLabel_->font()), devicePixelRatioF()));
    textLabel_->setText(QString::fromStdString(row.text));
    setTextColor(textLabel_, color);
}

QString StatusRowView::text() const {
    return textLabel_->text();
}

QPixmap StatusRowView::symbol() const {
    return symbolLabel_->pixmap();
}

QColor StatusRowView::color() const {
    return textLabel_->palette().color(QPalette::WindowText);
}

CheckForUpdatesButton::CheckForUpdatesButton(UpdaterModel& updater, QWidget* parent)
    : QPushButton(QStringLiteral("Check for Updates\u2026"), parent) {
    connect(this, &QPushButton::clicked, this,
            [&updater] { updater.controller().checkForUpdates(); });
}

MenuBarView::MenuBarView(AppStore& store, UpdaterModel& updater, PanelFacts facts, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint),
      store_(store),
      updater_(updater),
      facts_(std::move(facts)),
      lockSymbol_(new QLabel),
      deviceName_(styledLabel(TextStyle::headline, font())),
      subtitle_(styledLabel(TextStyle::subheadline, font())),
      syncRowsLayout_(new QVBoxLayout),
      loginItemRow_(new StatusRowView),
      heartbeat_(styledLabel(TextStyle::caption2, font())),
      startAtLogin_(new QCheckBox(QStringLiteral("Start at login"))),
      resetSync_(new QPushButton(QStringLiteral("Reset Sync"))),
      checkForUpdates_(new CheckForUpdatesButton(updater)),
      quit_(new QPushButton(QStringLiteral("Quit Quorvane"))) {
    setFixedWidth(kPanelWidth);

    auto* header = new QHBoxLayout;
    header->setSpacing(kHeaderSpacing);
    auto* names = new QVBoxLayout;
    names->setSpacing(kHeaderLineSpacing);
    names->addWidget(deviceName_);
    names->addWidget(subtitle_);
    header->addWidget(lockSymbol_, 0, Qt::AlignVCenter);
    header->addLayout(names, 1);
    // These two colours are computed once, from the palette at construction.
    setTextColor(subtitle_, panelColor(ColorRole::secondary, palette()));
    setTextColor(heartbeat_, panelColor(ColorRole::tertiary, palette()));

    syncRowsLayout_->setSpacing(kRowSpacing);
    syncRowsLayout_->setContentsMargins(0, 0, 0, 0);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->setSpacing(kRowSpacing);
    layout->addLayout(header);
    layout->addWidget(divider());
    layout->addLayout(syncRowsLayout_);
    layout->addWidget(loginItemRow_);
    layout->addWidget(heartbeat_);
    layout->addWidget(divider());
    for (QWidget* control :
         std::initializer_list<QWidget*>{startAtLogin_, resetSync_, checkForUpdates_, quit_})
        layout->addWidget(control, 0, Qt::AlignLeft);

    // `clicked` comes only from the person, never from setChecked during a render.
    connect(startAtLogin_, &QCheckBox::clicked, this, &MenuBarView::startAtLoginFlipped);
    connect(resetSync_, &QPushButton::clicked, this,
            [this] { store_.send(actions::ResetSyncButtonTapped{}); });
    connect(quit_, &QPushButton::clicked, this,
            [this] { store_.send(actions::QuitButtonTapped{}); });
    auto* quitShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    // Ctrl+Q quits like the Quit button while the panel is the active window.
    connect(quitShortcut, &QShortcut::activated, this,
            [this] { store_.send(actions::QuitButtonTapped{}); });

    // A change of the updater's answer renders too, since the button's enabled state comes from
    // the model.
    connect(&updater_, &UpdaterModel::canCheckForUpdatesChanged, this, [this] { render(); });
    // The store keeps its observers for its whole life; the panel may go first.
    store_.observe([view = QPointer<MenuBarView>(this)](const AppState&) {
        if (view) view->render();
    });
    // The first render fills the widgets before any store change arrives.
    render();
}

std::vector<const StatusRowView*> MenuBarView::statusRows() const {
    std::vector<const StatusRowView*> rows;
    // Hidden rows are left over from earlier renders with more sync rows and are skipped.
    for (const StatusRowView* row : syncRows_)
        if (!row->isHidden()) rows.push_back(row);
    rows.push_back(loginItemRow_);
    return rows;
}

void MenuBarView::render() {
    const AppState& state = store_.state();
    std::optional<std::string> heartbeatTime;
    if (state.lastHeartbeatAt)
        heartbeatTime = formatTimeOfDay(*state.lastHeartbeatAt, facts_.locale);
    model_ = makePanelModel(state, facts_.deviceName(), facts_.userName, heartbeatTime,
                            updater_.canCheckForUpdates());

    lockSymbol_->setPixmap(symbolPixmap(model_.lockSymbol, panelColor(model_.lockColor, palette()),
                                        symbolSize(styledFont(font(), TextStyle::title2)),
                                        devicePixelRatioF()));
    deviceName_->setText(QString::fromStdString(model_.deviceName));
    subtitle_->setText(QString::fromStdString(model_.subtitle));

    // Row widgets are only ever added: with three model rows after five, the last two are kept but
    // hidden, and show again when the rows grow back.
    while (syncRows_.size() < model_.syncRows.size()) {
        syncRows_.push_back(new StatusRowView);
        syncRowsLayout_->addWidget(syncRows_.back());
    }
    for (std::size_t i = 0; i < syncRows_.size(); ++i) {
        const bool shown = i < model_.syncRows.size();
        if (shown) syncRows_[i]->setRow(model_.syncRows[i]);
        syncRows_[i]->setHidden(!shown);
    }
    loginItemRow_->setRow(model_.loginItemRow);
    heartbeat_->setText(QString::fromStdString(model_.heartbeatLine));

    // Blocks every signal of the box while it is set from the model, so listeners of its change
    // signals see nothing of a render.
    const QSignalBlocker blocker(startAtLogin_);
    startAtLogin_->setChecked(model_.startAtLogin);
    checkForUpdates_->setEnabled(model_.checkForUpdatesEnabled);
    // Showing and hiding rows invalidates only the outer layout, and lazily; the nested
    // layouts would keep the sizes of the rows they had.
    layout()->invalidate();
    layout()->activate();
    // With the width fixed, this fits the panel's height to the rows now shown.
    adjustSize();
}

void MenuBarView::startAtLoginFlipped(bool enabled) {
    // After sending, the box is reset to the state's value, so a toggle that the reducer ignores
    // flips back at once.
    store_.send(actions::LoginItemToggled{enabled});
    // The toggle shows the state, which only the reducer changes.
    const QSignalBlocker blocker(startAtLogin_);
    startAtLogin_->setChecked(store_.state().loginItemEnabled);
}

}  // namespace quorvane

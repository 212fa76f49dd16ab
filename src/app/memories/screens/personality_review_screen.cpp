/*
 * Shows a fixed personality sample as bars, topic chips and a mood card, and takes corrections to
 * it in a bottom sheet. The page is built once, in the constructor, from the lists and constants
 * of digital_self; nothing redraws it later. The helpers above the constructor turn one weight
 * into one row, and all bars expect a share from 0 to 1, so weights on the five-point scale are
 * divided by 5 first. The "Correct" action opens CorrectionSheet, which checks its two fields,
 * hands them to digital_self::submitCorrection() and closes itself with a notice.
 */
#include "memories/screens/personality_review_screen.h"

#include "kit/feedback.h"
#include "kit/widgets.h"
#include "memories/digital_self.h"
#include "memories/screens/page_parts.h"
#include "platform/ui/column.h"
#include "platform/ui/icons.h"
#include "platform/ui/layouts.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace platform::ui;

namespace {

// Fill of the "Core Values" bars, and also the faint track behind the green mood bar.
const QColor kRed(0xF4, 0x43, 0x36);
const QColor kReviewGreen(0x4C, 0xAF, 0x50);

// Created without a parent: the column it is added to gives it one. The title takes all spare
// width, which keeps the icon at the left edge.
QWidget *sectionHeader(const QString &title, const QString &icon) {
    auto *w = new QWidget;
    auto *row = new QHBoxLayout(w);
    row->setContentsMargins(0, Spacing::group, 0, 0);
    row->setSpacing(Spacing::item);
    row->addWidget(new IconLabel(icon, 22, Theme::current().primary, w));
    QLabel *l = plainLabel(title, w);
    setTextStyle(l, TextStyle::TitleMedium);
    row->addWidget(l, 1);
    return w;
}

// A bar filled to `value` (clamped to 0..1) on a faint track (of `color` when none given).
QProgressBar *bar(double value, const QColor &color, QWidget *parent, QColor track = {}) {
    // The range of 1000 steps lets the bar show tenths of a percent. A weight of 4 out of 5
    // arrives as 0.8 and sets 800; 1.3 would be clamped to 1 and fill the bar.
    auto *b = new QProgressBar(parent);
    b->setTextVisible(false);
    b->setFixedHeight(8);
    b->setRange(0, 1000);
    b->setValue(int(std::clamp(value, 0.0, 1.0) * 1000));
    // A default-constructed QColor is invalid, which is how a call without a track is recognised.
    // The alpha is set on this copy only, so `color` stays opaque for the filled part.
    if (!track.isValid()) track = color;
    track.setAlpha(40);
    // The track is written as #AARRGGBB because the plain name() drops the alpha and would give a
    // solid track. The radius of 4 is half the fixed height of 8, which rounds the ends fully.
    b->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 4px; }"
                                    "QProgressBar::chunk { background: %2; border-radius: 4px; }")
                         .arg(track.name(QColor::HexArgb), color.name()));
    return b;
}

// `value` is a share of 1, not a weight out of 5. The bar and the percentage are both derived from
// it, so the caller divides once and the two agree. The fixed name width makes the bars of
// consecutive rows start at the same x position.
QWidget *weightBar(const QString &label, double value, const QColor &color) {
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("weightBar"));
    auto *row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    QLabel *name = plainLabel(label, w);
    name->setFixedWidth(120);
    row->addWidget(name);
    row->addWidget(bar(value, color, w), 1);
    QLabel *pct = plainLabel(QString::number(digital_self::percentOf(value)) + QStringLiteral("%"), w);
    pct->setObjectName(QStringLiteral("percent"));
    row->addWidget(pct);
    return w;
}

} // namespace

PersonalityReviewScreen::PersonalityReviewScreen(QWidget *parent) : Page(QStringLiteral("Personality Review"), parent) {
    QPushButton *correct = appBar()->addTextAction(QStringLiteral("Correct"), [this] { showCorrectionSheet(); });
    correct->setIcon(icon(QStringLiteral("edit"), Theme::current().primary, 18));
    const ColorScheme &c = Theme::current();
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(pageMargins());
    column->setSpacing(Spacing::item);

    // The card names the "Correct" action in its text, so the two labels have to change together.
    column->addWidget(memory_pages::noteCard(QStringLiteral("info_outline"), c.onSecondaryContainer,
                                             QStringLiteral("This is what the AI learned from your memories. If "
                                                            "something is wrong, tap \"Correct\" to fix it."),
                                             c.secondaryContainer, content));

    column->addWidget(sectionHeader(QStringLiteral("Communication Style"), QStringLiteral("chat")));
    for (const digital_self::Weight &w : digital_self::communicationStyle())
        column->addWidget(weightBar(w.label(), w.weight / 5, c.primary));
    column->addWidget(sectionHeader(QStringLiteral("Core Values"), QStringLiteral("favorite")));
    for (const digital_self::Weight &w : digital_self::coreValues())
        column->addWidget(weightBar(w.label(), w.weight / 5, kRed));

    column->addWidget(sectionHeader(QStringLiteral("Topics of Interest"), QStringLiteral("interests")));
    // Topics are chips, not bars: WrapLayout moves a chip that no longer fits to the next row, and
    // each chip keeps its own text on one line.
    auto *chips = new QWidget(content);
    auto *wrap = new WrapLayout(chips, Spacing::item, Spacing::item);
    for (const digital_self::Weight &w : digital_self::topicsOfInterest()) {
        QLabel *chip = plainLabel(w.key, chips);
        chip->setObjectName(QStringLiteral("topicChip"));
        chip->setWordWrap(false);
        // The theme colour is copied so that its alpha can vary per topic; the weight decides how
        // strong the chip's background is.
        QColor ground = c.primary;
        ground.setAlpha(digital_self::topicAlpha(w.weight));
        // Topic weights are compared with 0.7 directly and not divided by 5 as the weights above
        // are. A topic of 0.8 is bold, one of exactly 0.7 is not.
        chip->setStyleSheet(
            QStringLiteral("QLabel#topicChip { background: %1; border-radius: 8px; padding: 4px 10px; "
                           "font-weight: %2; }")
                .arg(ground.name(QColor::HexArgb), w.weight > 0.7 ? QStringLiteral("bold") : QStringLiteral("normal")));
        wrap->addWidget(chip);
    }
    column->addWidget(chips);

    column->addWidget(sectionHeader(QStringLiteral("Emotional Profile"), QStringLiteral("mood")));
    auto *mood = new Card(CardKind::Outlined, content);
    auto *moodBox = new QVBoxLayout(mood);
    moodBox->setContentsMargins(Spacing::page, Spacing::page, Spacing::page, Spacing::page);
    auto *moodRow = new QHBoxLayout;
    QLabel *average = new QLabel(mood);
    average->setObjectName(QStringLiteral("averageMood"));
    // Rich text is needed for the bold tags. The only value inserted is a number, so no free text
    // can be read as markup here.
    average->setTextFormat(Qt::RichText);
    average->setText(QStringLiteral("Average Mood: <b>%1/5</b>").arg(QString::number(digital_self::kAverageMood)));
    moodRow->addWidget(average);
    moodRow->addStretch(1);
    moodRow->addWidget(plainLabel(
        digital_self::kTendsPositive ? QStringLiteral("Generally optimistic") : QStringLiteral("Reflective"), mood));
    moodBox->addLayout(moodRow);
    // The one bar with a track colour of its own: green for the reached part on faint red for the
    // rest. The mood is out of 5, hence the division.
    QProgressBar *moodBar = bar(digital_self::kAverageMood / 5, kReviewGreen, mood, kRed);
    moodBox->addWidget(moodBar);
    column->addWidget(mood);
    // Takes up the spare height, so that the sections stay together at the top of a tall window.
    column->addStretch(1);
    setBody(scrollingColumn(content));
}

PersonalityReviewScreen::~PersonalityReviewScreen() = default;

// The sheet's result is ignored on purpose: the page shows fixed values, so there is nothing to
// reload after a correction.
QCoro::Task<void> PersonalityReviewScreen::showCorrectionSheet() {
    SheetOptions options;
    options.fullHeight = true;
    return m_state.after(showBottomSheet(this, new CorrectionSheet, options), [](const QVariant &) {});
}

CorrectionSheet::CorrectionSheet(QWidget *parent) : QWidget(parent) {
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(20, 20, 20, 20);
    box->setSpacing(Spacing::group);
    QLabel *title = plainLabel(QStringLiteral("Submit Correction"), this);
    setTextStyle(title, TextStyle::TitleLarge);
    box->addWidget(title);
    // Builds one labelled field and returns it. The same text serves as visible label, placeholder
    // and accessible name; the height is two text lines plus 16 pixels. Fields appear in the order
    // of the calls, because each call appends to `box`.
    auto field = [this, box](const QString &label) {
        box->addWidget(plainLabel(label, this));
        auto *f = new QPlainTextEdit(this);
        f->setPlaceholderText(label);
        f->setAccessibleName(label);
        f->setFixedHeight(fontMetrics().lineSpacing() * 2 + 16);
        box->addWidget(f);
        return f;
    };
    m_claim = field(QStringLiteral("What did the AI get wrong?"));
    m_correction = field(QStringLiteral("What's the correct information?"));
    m_submit = makeButton(QStringLiteral("Submit Correction"), ButtonKind::Filled, {}, this);
    connect(m_submit, &QPushButton::clicked, this, [this] { submit(); });
    box->addWidget(m_submit);
}

// Both texts are copied before the step starts, so the submission does not depend on the fields
// afterwards. Closing the sheet belongs to the follow-up function, so it stays open while the
// correction is being stored.
QCoro::Task<bool> CorrectionSheet::submit() {
    const QString claim = m_claim->toPlainText();
    const QString correction = m_correction->toPlainText();
    // The texts are tested as typed, without trimming. A refusal shows the notice and returns a
    // skipped result, leaving both fields as they are.
    if (claim.isEmpty() || correction.isEmpty()) {
        showNotice(this, QStringLiteral("Please fill in both fields"));
        return ScreenState::skipped();
    }
    return m_state.act(
        [claim, correction] { return digital_self::submitCorrection(claim, correction); },
        [this] { memory_pages::popWithNotice(this, QStringLiteral("Correction saved. Personality will update.")); });
}

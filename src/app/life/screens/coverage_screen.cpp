/*
 * Draws a coverage report as a column of cards, bars, tiles and chips, and starts an interview
 * about a gap from it. load() fills m_report and then m_next; a state change leads to rebuild(),
 * which empties the column and makes its widgets again from those two fields. Widgets are not
 * updated in place, so state that must outlast a rebuild, such as m_starting, is kept in the class
 * and put back on the new widgets. startGapInterview() opens the interview the service returns and
 * calls load() once it closes.
 */
#include "life/screens/coverage_screen.h"

#include "kit/widgets.h"
#include "life/track_a_api.h"
#include "platform/log/log.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/refresh_area.h"
#include "platform/ui/spinner.h"
#include "platform/ui/theme.h"
#include "story/screens/bequora_common.h"
#include "story/screens/bequora_screens.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

using namespace platform::ui;

namespace {

// A value shown in its plain text form ("—" only where the screen says so).
QString shown(const QJsonValue &value) { return asSent(value); }

} // namespace

// With 3 of 10 years covered the height is 0.3 × 42 + 6 = 18.6 and the alpha 495 / 10 = 49, plus
// 90, so 139. For counts from 0 to `years` the height runs from 6 to 48 and a covered bar's alpha
// reaches at most 255.
CoverageScreen::Bar CoverageScreen::barOf(qint64 coveredYears, qint64 years) {
    const qint64 y = years == 0 ? 1 : years;
    Bar bar;
    bar.height = double(coveredYears) / double(y) * 42.0 + 6.0;
    bar.covered = coveredYears != 0;
    // The product comes before the integer division: dividing first would give 0 for a partly
    // covered period and lose its shade.
    bar.alpha = bar.covered ? int(coveredYears * 165 / y + 90) : 0;
    return bar;
}

// A gap with neither part gives an empty subtitle. `external_hints` that is absent or not an array
// counts as no records, because toArray() then returns an empty array.
QString CoverageScreen::gapSubtitle(const QJsonObject &gap) {
    QStringList parts;
    const QJsonValue before = gap.value(QStringLiteral("before"));
    if (before.isObject())
        parts << QStringLiteral("after \u201c%1\u201d").arg(textOf(before.toObject(), QStringLiteral("title")));
    const qsizetype hints = gap.value(QStringLiteral("external_hints")).toArray().size();
    if (hints > 0) parts << QStringLiteral("%1 imported records from then").arg(hints);
    return parts.join(kSep);
}

CoverageScreen::CoverageScreen(QWidget *parent) : LoadingPage(QStringLiteral("What's told, what's missing"), parent) {
    // The content must exist before load() starts: m_refresh and m_list have no initial value, and
    // a rebuild uses both.
    m_refresh = setRefreshingContent(createContent(), [this] { return load(); });
    load();
}

CoverageScreen::~CoverageScreen() = default;

QCoro::Task<bool> CoverageScreen::load() {
    // The report is held (and shown) as soon as it arrives; the question follows it.
    auto holdReport = m_state.guarded([this](const QJsonObject &report) {
        m_report = report;
        m_state.setState();
    });
    // Two requests run in sequence as one load. holdReport stores the report and redraws in
    // between, so on a reload the new report stands beside the previous question until the second
    // reply replaces m_next. When holdReport returns false, the second request is not sent.
    return m_state.load(
        trackAApiProvider,
        [holdReport](TrackAApi &api) mutable -> QCoro::Task<JsonMap> {
            const JsonMap report = co_await api.coverage();
            if (!holdReport(report)) co_return JsonMap{};
            co_return co_await api.nextQuestion();
        },
        [this](JsonMap next) { m_next = std::move(next); });
}

QCoro::Task<bool> CoverageScreen::startGapInterview() {
    // The flag is tested and set before the request goes out, so a second call during the request
    // or the open interview ends here without reaching the service.
    if (m_starting) return ScreenState::skipped();
    m_starting = true;
    m_state.setState();
    // Starting, until the interview it opens has closed.
    return m_state.run(
        trackAApiProvider, [](TrackAApi &api) { return api.startGapInterview(); },
        [this](const JsonMap &reply) {
            const QString chapter = textOf(reply, QStringLiteral("chapter"));
            // The chapter key serves as the title when the reply has no label for it.
            const QString title = textOr(reply, QStringLiteral("chapter_label"), chapter);
            const std::optional<QString> id = optionalTextOf(reply, QStringLiteral("id"));
            QWidget *interview = bequora_screens::interview(chapter, title, false, std::nullopt, id);
            // Returning this task keeps the run going while the interview is open, which is what
            // holds m_starting true until then. The reload is started without waiting for it, so
            // the button does not stay busy for the length of a load.
            return m_state.after(platform::ui::push(this, interview), [this](const QVariant &) {
                load(); // not awaited
            });
        },
        [this] {
            m_starting = false;
            m_state.setState();
        });
}

void CoverageScreen::rebuild() {
    // The report view needs a report: without one the spinner stands in its place. A
    // report shows as soon as it is held, while the next question is still asked for.
    loadingBody()->setState(!m_report && !m_state.failure(), m_state.failure(), m_report.has_value());
    // Also called without a report; refreshContent() then only empties the column.
    refreshContent();
}

// Makes just the empty column. Its layout has to be a QVBoxLayout, because refreshContent() casts
// to that type without a check.
QWidget *CoverageScreen::createContent() {
    m_list = new QWidget;
    auto *column = new QVBoxLayout(m_list);
    column->setContentsMargins(pageMargins());
    column->setSpacing(Spacing::group);
    return m_list;
}

void CoverageScreen::refreshContent() {
    // The scroll position is held before the column is emptied, since the list is about to be
    // replaced under the reader.
    m_refresh->holdScrollPosition();
    auto *column = static_cast<QVBoxLayout *>(m_list->layout());
    clearLayout(column);
    // The old button goes with the cleared column. Resetting the pointer keeps startButton() from
    // returning it when no question card is built this time.
    m_start = nullptr;
    if (!m_report) return;
    const QJsonObject &report = *m_report;

    column->addWidget(buildSummary());

    // An empty reply, or one whose question is missing or null, gives no card, and so no start
    // button.
    if (m_next) {
        const QJsonValue question = m_next->value(QStringLiteral("question"));
        if (!question.isUndefined() && !question.isNull()) column->addWidget(buildQuestionCard(shown(question)));
    }

    const QList<QJsonObject> gaps = objectsOf(report.value(QStringLiteral("gaps")));
    if (!gaps.isEmpty()) {
        column->addWidget(sectionHeading(QStringLiteral("Years with nothing recorded yet"), {}, m_list));
        for (const QJsonObject &gap : gaps.mid(0, 6)) {
            // All three values go into one arg() call, which fills the places in a single pass. A
            // gap from 1962 to 1967 with 6 years reads "1962–1967  (6 years)".
            const QString title =
                QStringLiteral("%1\u2013%2  (%3 years)")
                    .arg(shown(gap.value(QStringLiteral("start"))), shown(gap.value(QStringLiteral("end"))),
                         shown(gap.value(QStringLiteral("years"))));
            auto *tile = new ListTile(QStringLiteral("hourglass_empty"), title, gapSubtitle(gap), m_list);
            tile->setObjectName(QStringLiteral("gapTile"));
            tile->setTappable(false);
            column->addWidget(tile);
        }
    }

    column->addWidget(sectionHeading(QStringLiteral("Chapters"), {}, m_list));
    column->addWidget(buildChips(objectsOf(report.value(QStringLiteral("chapters")))));

    const QList<QJsonObject> mentions = objectsOf(report.value(QStringLiteral("unexplained")));
    if (!mentions.isEmpty()) {
        column->addWidget(sectionHeading(QStringLiteral("Mentioned once, never explained"), {}, m_list));
        for (const QJsonObject &mention : mentions.mid(0, 10)) {
            // A mention of any other kind, or with none, gets the place icon.
            const bool person = mention.value(QStringLiteral("kind")) == QJsonValue(QStringLiteral("person"));
            auto *tile = new ListTile(
                person ? QStringLiteral("person_outline") : QStringLiteral("place"),
                textOf(mention, QStringLiteral("name")),
                QStringLiteral("in \u201c%1\u201d").arg(textOf(mention, QStringLiteral("story_title"))), m_list);
            tile->setObjectName(QStringLiteral("mentionTile"));
            tile->setTappable(false);
            column->addWidget(tile);
        }
    }
    column->addStretch(1);
}

QWidget *CoverageScreen::buildSummary() {
    const QJsonObject &report = *m_report;
    auto *card = new Card(CardKind::Elevated);
    card->setObjectName(QStringLiteral("summaryCard"));
    auto *box = new QVBoxLayout(card);
    box->setContentsMargins(16, 16, 16, 16);
    box->setSpacing(4);
    // Only %1 is a placeholder; the percent sign after it stays as text, so a value of 37 gives
    // "37% of your years have a story".
    auto *percent = plainLabel(
        QStringLiteral("%1% of your years have a story").arg(shown(report.value(QStringLiteral("percent_years")))),
        card);
    setTextStyle(percent, TextStyle::TitleLarge);
    box->addWidget(percent);
    // Without a first year the line still shows its counts, as in "0 of 0 years since —".
    const QJsonValue first = report.value(QStringLiteral("first_year"));
    auto *since = plainLabel(QStringLiteral("%1 of %2 years since %3")
                                 .arg(shown(report.value(QStringLiteral("covered_years"))),
                                      shown(report.value(QStringLiteral("total_years"))),
                                      first.isUndefined() || first.isNull() ? QStringLiteral("\u2014") : shown(first)),
                             card);
    setTextTone(since, TextTone::Secondary);
    box->addWidget(since);
    box->addSpacing(8);
    box->addWidget(buildPeriodBars(objectsOf(report.value(QStringLiteral("periods")))));
    return card;
}

QWidget *CoverageScreen::buildPeriodBars(const QList<QJsonObject> &periods) {
    // This return also guards the first() and last() calls below, which need a list that is not
    // empty.
    if (periods.isEmpty()) return plainLabel(QStringLiteral("Add a birth year or a dated story to see your coverage."));
    const ColorScheme &c = Theme::current();
    auto *holder = new QWidget;
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *row = new QWidget(holder);
    row->setObjectName(QStringLiteral("periodBars"));
    // Equals the tallest bar, 42 + 6, so a fully covered period fills the row.
    row->setFixedHeight(48);
    auto *bars = new QHBoxLayout(row);
    bars->setContentsMargins(0, 0, 0, 0);
    bars->setSpacing(0);
    for (const QJsonObject &period : periods) {
        const qint64 covered = wholeOr(period, QStringLiteral("covered_years"), 0);
        // A missing count becomes 0 here and barOf() then divides by 1. The tooltip shows the
        // service's own value for the years instead.
        const qint64 years = wholeOr(period, QStringLiteral("years"), 0);
        const Bar bar = barOf(covered, years);
        QColor colour = bar.covered ? c.primary : c.outlineVariant;
        if (bar.covered) colour.setAlpha(bar.alpha);
        auto *slot = new QWidget(row);
        auto *slotBox = new QVBoxLayout(slot);
        slotBox->setContentsMargins(1, 0, 1, 0);
        // The stretch above the frame pushes it down, so bars of different heights share one
        // baseline.
        slotBox->addStretch(1);
        auto *frame = new QFrame(slot);
        frame->setObjectName(QStringLiteral("periodBar"));
        frame->setFixedHeight(int(std::lround(bar.height)));
        // The property is 0 for a period without covered years, although its outline colour is
        // drawn with its own alpha.
        frame->setProperty("barAlpha", bar.alpha);
        // The colour is written with its alpha channel; the default form of QColor::name() leaves
        // it out and every covered bar would look equally strong.
        frame->setStyleSheet(QStringLiteral("QFrame#periodBar { background: %1; border-radius: 3px; }")
                                 .arg(colour.name(QColor::HexArgb)));
        frame->setToolTip(QStringLiteral("%1\u2013%2: %3/%4 years, %5 moments")
                              .arg(shown(period.value(QStringLiteral("start"))),
                                   shown(period.value(QStringLiteral("end"))), QString::number(covered),
                                   shown(period.value(QStringLiteral("years"))),
                                   shown(period.value(QStringLiteral("events")))));
        slotBox->addWidget(frame);
        // Equal stretch gives the periods the same width, however many years each one spans.
        bars->addWidget(slot, 1);
    }
    column->addWidget(row);
    auto *ends = new QWidget(holder);
    auto *endsRow = new QHBoxLayout(ends);
    endsRow->setContentsMargins(0, 0, 0, 0);
    // The two labels are the start of the first period and the end of the last, in the order
    // received. Nothing is sorted here, so they match the bars only when the periods arrive in
    // time order.
    auto *from = plainLabel(shown(periods.first().value(QStringLiteral("start"))), ends);
    auto *to = plainLabel(shown(periods.last().value(QStringLiteral("end"))), ends);
    setTextStyle(from, TextStyle::BodySmall);
    setTextStyle(to, TextStyle::BodySmall);
    to->setAlignment(Qt::AlignRight);
    endsRow->addWidget(from);
    endsRow->addStretch(1);
    endsRow->addWidget(to);
    column->addWidget(ends);
    return holder;
}

QWidget *CoverageScreen::buildQuestionCard(const QString &question) {
    const ColorScheme &c = Theme::current();
    auto *card = new Card(CardKind::Filled);
    card->setObjectName(QStringLiteral("nextQuestionCard"));
    card->setStyleSheet(QStringLiteral("QFrame#nextQuestionCard { background: %1; border: none; border-radius: 12px; }")
                            .arg(c.primaryContainer.name(QColor::HexArgb)));
    auto *box = new QVBoxLayout(card);
    box->setContentsMargins(16, 16, 16, 16);
    box->setSpacing(8);
    auto *label = plainLabel(QStringLiteral("Next question"), card);
    setTextStyle(label, TextStyle::LabelSmall);
    box->addWidget(label);
    auto *text = plainLabel(question, card);
    text->setObjectName(QStringLiteral("nextQuestion"));
    setTextStyle(text, TextStyle::TitleMedium);
    box->addWidget(text);
    // The icon in the filled button's text colour, so it shows in both schemes.
    m_start = new SpinnerIconButton(QStringLiteral("Start with this question"),
                                    icon(QStringLiteral("mic"), c.onPrimary, 18), card);
    setButtonKind(m_start, ButtonKind::Filled);
    // startGapInterview() changes the state as soon as it sets m_starting, and the rebuild that
    // follows makes a new button. Without this line that button would look ready while the
    // interview is still starting.
    m_start->setBusy(m_starting);
    connect(m_start, &QPushButton::clicked, this, [this] { startGapInterview(); });
    box->addWidget(m_start, 0, Qt::AlignLeft);
    return card;
}

QWidget *CoverageScreen::buildChips(const QList<QJsonObject> &chapters) {
    const ColorScheme &c = Theme::current();
    auto *holder = new QWidget;
    auto *wrap = new WrapLayout(holder, 8, 8);
    wrap->setContentsMargins(0, 0, 0, 0);
    for (const QJsonObject &chapter : chapters) {
        const QString status = textOf(chapter, QStringLiteral("status"));
        const qint64 stories = wholeOr(chapter, QStringLiteral("stories"), 0);
        QString text = textOf(chapter, QStringLiteral("label"));
        // The count is added only above zero: a chapter "School" with 3 stories reads "School ·
        // 3", and one with none just "School".
        if (stories > 0) text += kSep + QString::number(stories);
        auto *chip = new QFrame(holder);
        chip->setObjectName(QStringLiteral("chapterChip"));
        chip->setProperty("status", status);
        chip->setStyleSheet(QStringLiteral("QFrame#chapterChip { border: 1px solid %1; border-radius: 8px; }")
                                .arg(c.outlineVariant.name(QColor::HexArgb)));
        auto *row = new QHBoxLayout(chip);
        row->setContentsMargins(8, 4, 12, 4);
        row->setSpacing(6);
        // Any status other than "told" or "thin", an empty one included, takes the unchecked icon.
        // Only "told" also gets the primary colour.
        const QString iconName = status == QLatin1String("told")   ? QStringLiteral("check_circle")
                                 : status == QLatin1String("thin") ? QStringLiteral("radio_button_checked")
                                                                   : QStringLiteral("radio_button_unchecked");
        row->addWidget(new IconLabel(iconName, 18, status == QLatin1String("told") ? c.primary : c.outline, chip));
        auto *label = new QLabel(text, chip);
        label->setObjectName(QStringLiteral("chapterChipText"));
        // Chapter labels come from the service. Plain text stops QLabel from detecting markup in
        // one and rendering it.
        label->setTextFormat(Qt::PlainText);
        row->addWidget(label);
        wrap->addWidget(chip);
    }
    return holder;
}

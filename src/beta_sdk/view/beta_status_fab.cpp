/*
 * Draws the floating beta controls: a chip with the session clock, a round button that opens the
 * report page, and a stats panel that the chip opens and closes. Active seconds arrive from the
 * feed and are kept in m_activeSeconds; refresh() derives every text, colour and bar from them and
 * from the submitter's record of the day. It runs on each feed signal, once a second and when the
 * panel opens or closes, and ends by resizing and placing the widget. An event filter follows the
 * parent's size and, while the panel is open, catches Esc.
 */
#include "beta_sdk/view/beta_status_fab.h"

#include "beta_sdk/beta_progress.h"
#include "platform/clock/clock.h"
#include "platform/ui/icons.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

using platform::ui::IconLabel;

namespace {

// Material shades.
const QColor kBlue700(0x19, 0x76, 0xD2);
const QColor kOrange700(0xF5, 0x7C, 0x00);
const QColor kGrey700(0x61, 0x61, 0x61);
const QColor kBlueGrey(0x60, 0x7D, 0x8B);
const QColor kFabOrange(0xFF, 0x98, 0x00);
const QColor kFabRed(0xF4, 0x43, 0x36);
const QColor kGrey(0x9E, 0x9E, 0x9E);
const QColor kGrey400(0xBD, 0xBD, 0xBD);
const QColor kGrey800(0x42, 0x42, 0x42);
const QColor kGrey900(0x21, 0x21, 0x21);
const QColor kGreenAccent(0x69, 0xF0, 0xAE);
const QColor kOrangeAccent(0xFF, 0xAB, 0x40);
const QColor kBlueAccent(0x44, 0x8A, 0xFF);
const QColor kAmber(0xFF, 0xC1, 0x07);

constexpr int kGap = 8;
constexpr int kPanelWidth = 220;
constexpr int kStatusSize = BetaStatusFab::kStatusSize;
constexpr int kChipAnimationMs = 300;

QLabel *styledLabel(const QString &text, const QColor &color, int pixelSize, int weight, bool italic, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    // Plain text keeps Qt from reading a string that looks like markup as rich text.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Weight(weight));
    font.setItalic(italic);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    // The colour is written with its alpha, and the transparent background lets the chip or card
    // behind the label show.
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color.name(QColor::HexArgb)));
    // Clicks go through the label to the widget below, so pressing the clock text presses the
    // chip.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

void addShadow(QWidget *widget) {
    // The widget takes ownership of the effect and can hold only one, so a later setGraphicsEffect
    // on it would delete this shadow.
    auto *shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 70));
    widget->setGraphicsEffect(shadow);
}

// The time comes from the platform clock rather than straight from the system, so the status look
// follows whatever that clock says. The result is 0 to 23 in local time.
int localHour() { return platform::Clock::instance().now().toLocalTime().time().hour(); }

// The timer chip: a pill in the chip's colour holding the icon and the clock.
class TimerChip final : public QPushButton {
public:
    explicit TimerChip(QWidget *parent) : QPushButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setFlat(true);
        setAccessibleName(QStringLiteral("Session time"));
        setFocusPolicy(Qt::StrongFocus);
    }
    // Called for every step of the colour animation; update() only schedules a repaint, so several
    // steps can share one.
    void setColor(const QColor &color) {
        m_color = color;
        update();
    }
    // A push button sizes itself by its own text and icon, which are empty here. The content lives
    // in a layout, so the hint comes from there, and the fixed size serves only until that layout
    // exists.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(96, 40); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // Nothing of the standard button is painted, so the focus ring has to be drawn here too. At a
    // height of 40 the radius of 20 gives half-circle ends, and the ring, 2 pixels further in,
    // uses 18 to stay parallel.
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        p.drawRoundedRect(rect(), 20, 20);
        if (hasFocus()) {
            p.setPen(QPen(Qt::white, 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 18, 18);
        }
    }

private:
    QColor m_color = kGrey700;
};

// The round status button: a disc in the status colour with a white icon.
class StatusButton final : public QPushButton {
public:
    explicit StatusButton(QWidget *parent) : QPushButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setFixedSize(kStatusSize, kStatusSize);
        setIconSize(QSize(24, 24));
        setFocusPolicy(Qt::StrongFocus);
    }
    // The colour and the icon name are kept because BetaStatusFab reads them back through
    // statusColor() and statusIconName().
    void setLook(const QColor &color, const QString &iconName) {
        m_color = color;
        m_iconName = iconName;
        setIcon(platform::ui::icon(iconName, Qt::white));
        update();
    }
    QColor color() const { return m_color; }
    QString iconName() const { return m_iconName; }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // The base class paints nothing here, so this darker disc is the only sign that the button
        // is held down.
        p.setBrush(isDown() ? m_color.darker(115) : m_color);
        p.drawEllipse(rect().adjusted(1, 1, -1, -1));
        if (hasFocus()) {
            p.setPen(QPen(Qt::white, 2));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QRectF(rect()).adjusted(4, 4, -4, -4));
        }
        const QRect iconRect(QPoint(0, 0), iconSize());
        // Subtracting the centres puts the icon in the middle. A 24-pixel rectangle has its centre
        // at 11; in a button 56 wide, for instance, the centre is 27, so the icon starts at 16 and
        // leaves 16 on either side.
        icon().paint(&p, QRect(rect().center() - iconRect.center(), iconSize()));
    }

private:
    QColor m_color;
    QString m_iconName;
};

// The dark card behind the stats panel.
class PanelCard final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        QColor color = kGrey900;
        // The card is slightly see-through, so its colour shifts a little with the page behind it.
        color.setAlphaF(0.95);
        p.setBrush(color);
        p.drawRoundedRect(rect(), 12, 12);
    }
};

} // namespace

namespace betafab {

// The qualifying test must come first, since a qualifying session also has more than zero seconds
// and would otherwise turn orange. Zero or less is grey.
QColor timerColor(qint64 activeSeconds) {
    if (activeSeconds > 0 && betaprogress::sessionMinutes(activeSeconds) >= betaprogress::kQualifyingMinutes)
        return kBlue700;
    if (activeSeconds > 0) return kOrange700;
    return kGrey700;
}

// The checks run from the latest hour down. 16 gives blue grey, 17 to 20 orange and 21 to 23 red;
// at midnight the hour is 0 and the colour is blue grey again.
QColor statusColor(int hour) {
    if (hour >= 21) return kFabRed;
    if (hour >= 17) return kFabOrange;
    return kBlueGrey;
}

// The hours must match those in statusColor, because refresh() sets the colour and the icon
// together as one look.
QString statusIcon(int hour) {
    if (hour >= 21) return QStringLiteral("error");
    if (hour >= 17) return QStringLiteral("warning");
    return QStringLiteral("bug_report");
}

} // namespace betafab

// ---------------------------------------------------------------------------
// BetaProgressBar

class BetaProgressBar::Track final : public QWidget {
public:
    // The fields are public and plain: whoever changes them must call update() afterwards, as
    // BetaProgressBar::set does.
    explicit Track(QWidget *parent) : QWidget(parent) { setFixedHeight(4); }
    double fill = 0;
    QColor color;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(kGrey800);
        p.drawRoundedRect(rect(), 3, 3);
        // An empty bar shows only the grey groove.
        if (fill <= 0) return;
        p.setBrush(color);
        // The bar's length is a share of the current width, so it follows a resize. In the stats
        // panel, 220 wide with margins of 12, the track is 196 wide and a fill of 0.5 draws 98.
        p.drawRoundedRect(QRectF(0, 0, width() * fill, height()), 3, 3);
    }
};

BetaProgressBar::BetaProgressBar(const QString &label, QWidget *parent) : QWidget(parent) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    m_label = styledLabel(label, kGrey, 10, QFont::Normal, false, this);
    m_suffix = styledLabel(QString(), kGrey400, 10, QFont::DemiBold, false, this);
    m_suffix->hide();
    row->addWidget(m_label, 1);
    row->addWidget(m_suffix, 0, Qt::AlignRight);
    column->addLayout(row);
    m_track = new Track(this);
    column->addWidget(m_track);
}

void BetaProgressBar::set(const QColor &color, double value, double maximum, const QString &suffix) {
    m_color = color;
    m_track->color = color;
    // A maximum below 1 gives an empty bar and avoids a division by zero. 5 of 15 fills a third,
    // and 20 of 15 is held at 1 so that the bar does not run past its groove.
    m_track->fill = maximum < 1 ? 0.0 : std::clamp(value / maximum, 0.0, 1.0);
    m_track->update();
    m_suffix->setText(suffix);
    // An empty suffix hides its label, so the caption gets the whole row.
    m_suffix->setVisible(!suffix.isEmpty());
}

double BetaProgressBar::fill() const { return m_track->fill; }

QString BetaProgressBar::suffix() const { return m_suffix->text(); }

// ---------------------------------------------------------------------------
// BetaStatusFab

BetaStatusFab::BetaStatusFab(ReportSubmitter &submitter, std::function<void()> openReport, ActiveSecondsFeed &feed,
                             QWidget *parent)
    : QWidget(parent), m_submitter(submitter), m_openReport(std::move(openReport)) {
    setObjectName(QStringLiteral("betaStatusFab"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kGap);
    // The layout holds the widget at its size hint, so it grows when the panel is shown and
    // shrinks when it is hidden.
    column->setSizeConstraint(QLayout::SetFixedSize);

    m_panel = buildStatsPanel();
    // A hidden widget takes no room in the layout, so the closed state is just the row with the
    // chip and the button.
    m_panel->hide();
    column->addWidget(m_panel, 0, Qt::AlignRight);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kGap);
    m_chip = new TimerChip(this);
    m_chip->setObjectName(QStringLiteral("betaTimerChip"));
    auto *chipRow = new QHBoxLayout(m_chip);
    chipRow->setContentsMargins(12, 8, 14, 8);
    chipRow->setSpacing(6);
    m_chipIcon = new IconLabel(QString(), 16, Qt::white, m_chip);
    // Like the clock text, the icon lets presses through to the chip.
    m_chipIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_chipText = styledLabel(QString(), Qt::white, 14, QFont::Bold, false, m_chip);
    m_chipText->setObjectName(QStringLiteral("betaTimerText"));
    chipRow->addWidget(m_chipIcon);
    chipRow->addWidget(m_chipText);
    addShadow(m_chip);
    connect(m_chip, &QPushButton::clicked, this, [this] { setExpanded(!m_expanded); });
    m_chipAnimation = new QVariantAnimation(this);
    m_chipAnimation->setDuration(kChipAnimationMs);
    connect(m_chipAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { static_cast<TimerChip *>(m_chip)->setColor(value.value<QColor>()); });
    // The first colour is set without animation. It equals the colour for zero seconds, so a
    // refresh before any activity finds nothing to change.
    m_chipTarget = betafab::timerColor(0);
    static_cast<TimerChip *>(m_chip)->setColor(m_chipTarget);

    m_status = new StatusButton(this);
    m_status->setObjectName(QStringLiteral("betaStatusButton"));
    m_status->setToolTip(QStringLiteral("Submit Beta Report"));
    m_status->setAccessibleName(QStringLiteral("Submit Beta Report"));
    addShadow(m_status);
    // The action may be empty, in which case the button does nothing.
    connect(m_status, &QPushButton::clicked, this, [this] {
        if (m_openReport) m_openReport();
    });
    m_chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addStretch(1); // right-aligned under a wider panel
    row->addWidget(m_chip, 0, Qt::AlignVCenter);
    row->addWidget(m_status, 0, Qt::AlignVCenter);
    column->addLayout(row);

    connect(&feed, &ActiveSecondsFeed::activeSeconds, this, &BetaStatusFab::onActiveSeconds);
    // The tick keeps the hour, the change of day and the report count current even when the feed
    // sends nothing.
    m_refreshTimer.setInterval(1000);
    connect(&m_refreshTimer, &QTimer::timeout, this, &BetaStatusFab::refresh);
    m_refreshTimer.start();

    // The widget is in no layout of its parent, so it has to watch the parent to stay in the
    // corner when the size changes.
    if (parent) parent->installEventFilter(this);
    refresh();
}

// Only builds the widgets. The session text, the suffixes and the footer stay empty until
// refresh() runs with the panel open. The caller hides the panel and adds it to the layout.
QWidget *BetaStatusFab::buildStatsPanel() {
    auto *panel = new PanelCard(this);
    panel->setObjectName(QStringLiteral("betaStatsPanel"));
    panel->setFixedWidth(kPanelWidth);
    addShadow(panel);
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    column->addWidget(styledLabel(QStringLiteral("Beta Testing Progress"), Qt::white, 12, QFont::Bold, false, panel));

    auto *sessionRow = new QHBoxLayout;
    sessionRow->setContentsMargins(0, 0, 0, 0);
    sessionRow->setSpacing(6);
    m_playIcon = new IconLabel(QStringLiteral("play_arrow"), 16, kGrey, panel);
    m_sessionText = styledLabel(QString(), Qt::white, 13, QFont::DemiBold, false, panel);
    sessionRow->addWidget(m_playIcon);
    sessionRow->addWidget(m_sessionText, 1);
    column->addLayout(sessionRow);

    m_sessionBar = new BetaProgressBar(QStringLiteral("Session min (15m)"), panel);
    m_sessionBar->setObjectName(QStringLiteral("sessionBar"));
    column->addWidget(m_sessionBar);
    auto *divider = new QFrame(panel);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(kGrey800.name()));
    column->addWidget(divider);
    m_creditedBar = new BetaProgressBar(QStringLiteral("Credited today"), panel);
    m_creditedBar->setObjectName(QStringLiteral("creditedBar"));
    column->addWidget(m_creditedBar);
    m_reportsBar = new BetaProgressBar(QStringLiteral("Reports (this session)"), panel);
    m_reportsBar->setObjectName(QStringLiteral("reportsBar"));
    column->addWidget(m_reportsBar);
    m_footer = styledLabel(QString(), kGrey, 10, QFont::Normal, true, panel);
    m_footer->setObjectName(QStringLiteral("statsFooter"));
    // The panel's width is fixed, so a longer footer wraps onto another line and makes the panel
    // taller.
    m_footer->setWordWrap(true);
    column->addWidget(m_footer);
    return panel;
}

// The value replaces the previous one and is not added to it. The submitter gets whole minutes,
// and refresh() runs at once so that the clock does not wait for the next tick.
void BetaStatusFab::onActiveSeconds(qint64 seconds) {
    m_activeSeconds = seconds;
    m_submitter.updateActiveMinutes(betaprogress::sessionMinutes(seconds));
    refresh();
}

void BetaStatusFab::setExpanded(bool expanded) {
    // Without a real change the application filter is left alone and no refresh is made.
    if (m_expanded == expanded) return;
    m_expanded = expanded;
    m_panel->setVisible(expanded);
    // While the panel is open, Esc closes it first (before the page's own Esc, the
    // navigator's back action), wherever the focus is in the window.
    if (expanded) qApp->installEventFilter(this);
    else qApp->removeEventFilter(this);
    // refresh() skips the panel's content while it is closed, so opening has to fill it here. The
    // same call gives the widget its new size and moves it back to the corner.
    refresh();
}

QString BetaStatusFab::chipIconName() const { return m_chipIcon->iconName(); }

// The cast holds because the constructor always puts a StatusButton in m_status.
QColor BetaStatusFab::statusColor() const { return static_cast<const StatusButton *>(m_status)->color(); }

QString BetaStatusFab::statusIconName() const { return static_cast<const StatusButton *>(m_status)->iconName(); }

void BetaStatusFab::setChipColor(const QColor &color) {
    // The test is against the colour being animated towards, not the one on screen. refresh()
    // calls this every second, and without the test a running animation would start over at each
    // call.
    if (color == m_chipTarget) return;
    const QColor from = m_chipTarget;
    m_chipTarget = color;
    m_chipAnimation->stop();
    m_chipAnimation->setStartValue(from);
    m_chipAnimation->setEndValue(color);
    m_chipAnimation->start();
}

void BetaStatusFab::refresh() {
    // This must come before today() is read, so that after a change of day the minutes below go
    // into the new day's record.
    m_submitter.resetDayIfNeeded();
    // A reference, so the two assignments below write into the submitter's own record.
    DailyCompliance &today = m_submitter.today();
    const int minutes = betaprogress::sessionMinutes(m_activeSeconds);
    const int required = betaprogress::reportsRequired(minutes);
    today.sessionMinutes = minutes;
    today.reportsRequired = required;

    const bool running = m_activeSeconds > 0;
    const QString clock = betaprogress::formatTimer(m_activeSeconds);
    setChipColor(betafab::timerColor(m_activeSeconds));
    // The regular icon font has no outlined timer: a stopwatch dial stands for the
    // clock that has not started.
    m_chipIcon->setIconName(running ? QStringLiteral("timer") : QStringLiteral("av_timer"));
    m_chipText->setText(clock);

    const int hour = localHour();
    // The look depends only on the hour, so the icon is not made anew every second.
    if (hour != m_statusHour) {
        m_statusHour = hour;
        static_cast<StatusButton *>(m_status)->setLook(betafab::statusColor(hour), betafab::statusIcon(hour));
    }

    if (m_expanded) {
        m_playIcon->setColor(running ? kGreenAccent : kGrey);
        m_sessionText->setText(QStringLiteral("Session: ") + clock);
        // With no active time the bar is hidden and the panel is shorter; adjustSize() below picks
        // up the change.
        m_sessionBar->setVisible(running);
        m_sessionBar->set(minutes < betaprogress::kQualifyingMinutes ? kOrangeAccent : kGreenAccent, minutes,
                          betaprogress::kQualifyingMinutes);
        m_creditedBar->set(kBlueAccent, 0, 60, QString::number(today.creditedMinutes) + QStringLiteral("/60 min"));
        // When no report is required nobody is behind, so the bar is green.
        const bool behind = required > 0 && today.reportsSubmitted < required;
        // With 1 of 2 required reports the bar is amber, half full and reads "1/2". With none
        // required the maximum becomes 1, so one report fills the bar and the text reads "1/-".
        m_reportsBar->set(behind ? kAmber : kGreenAccent, today.reportsSubmitted, required > 0 ? required : 1,
                          QString::number(today.reportsSubmitted) + QLatin1Char('/') +
                              (required > 0 ? QString::number(required) : QStringLiteral("-")));
        if (minutes >= betaprogress::kQualifyingMinutes)
            m_footer->setText(QStringLiteral("Session qualifies \u2014 keep going!"));
        else if (running)
            m_footer->setText(QString::number(betaprogress::kQualifyingMinutes - minutes) +
                              QStringLiteral(" min to qualify session"));
        else m_footer->setText(QStringLiteral("Start testing to earn credit"));
    }
    // The size must be settled before place(), which works out the position from width() and
    // height().
    adjustSize();
    place();
}

void BetaStatusFab::place() {
    QWidget *host = parentWidget();
    if (!host) return;
    // The right and bottom edges stay fixed, so an opening panel grows upwards and to the left
    // while the chip and the button keep their place.
    move(host->width() - width() - kRightInset, host->height() - height() - kBottomInset);
    raise();
}

// Serves two installations: on the parent for as long as this widget lives, and on the whole
// application while the panel is open.
bool BetaStatusFab::eventFilter(QObject *watched, QEvent *event) {
    if (m_expanded && (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Only a bare Esc in this widget's own window is taken. Esc with a modifier, or in a
        // dialog with its own window, passes on.
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier && watched->isWidgetType() &&
            static_cast<QWidget *>(watched)->window() == window()) {
            // Taken as a key press rather than the window's Esc shortcut, then used here.
            event->accept();
            // Qt sends ShortcutOverride before the key press. Closing at that first event would
            // remove the application filter, and the key press that follows would reach the page
            // as its own Esc.
            if (event->type() == QEvent::KeyPress) setExpanded(false);
            return true;
        }
    }
    // A child added to the parent may be stacked on top, and place() raises this widget above it
    // again.
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded)) place();
    return QWidget::eventFilter(watched, event);
}

/*
 * Shows a short introduction as a stack of pages with a row of dots, a skip button and a next
 * button. m_current is the one piece of state behind it: buttons, arrow keys and horizontal drags
 * change it through showPage(), which ignores an index out of range, and refresh() then updates
 * the stack, the dots and both button labels from it. The walkthrough closes with true when
 * skipped and with false when the last page is finished, so the caller can tell the two apart.
 */
#include "memories/screens/app_walkthrough.h"

#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/theme.h"
#include "platform/ui/wrapping_label.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <array>

using platform::ui::ButtonKind;
using platform::ui::ColorScheme;
using platform::ui::Theme;

namespace {

// Plain pointers are enough here because they point to string literals, which live as long as the
// program. The icon name is read as Latin-1, and the title and text as UTF-8.
struct WalkthroughPage {
    const char *icon;
    QRgb accent;
    const char *title;
    const char *text;
};

// The order here is the order on screen. The array's size is AppWalkthrough::kPages, which also
// sets the number of dots and the last index: one entry too many does not compile, and one too few
// leaves a blank page at the end, so change both together.
const std::array<WalkthroughPage, AppWalkthrough::kPages> kWalkthroughPages{{
    {"auto_stories", 0xFF6B4EFF, "Welcome to Kestrune",
     "Your living memory platform. Capture, preserve, and share the moments that matter most."},
    {"edit_note", 0xFF6B4EFF, "Memories",
     "Write journal entries, record voice memos, snap photos, or capture short videos. Everything is saved and "
     "searchable."},
    {"auto_awesome", 0xFFE65100, "Daily Prompts",
     "Every day, Kestrune asks a thoughtful question to spark a meaningful memory. Respond with text, voice, or "
     "photos."},
    {"family_restroom", 0xFF2E7D32, "Family Tree & Vault",
     "Build your family tree, upload old photos and documents, and invite relatives to add their own stories."},
    {"emoji_events", 0xFFFF8F00, "Quests",
     "Fun memory challenges you share with family. Everyone contributes before anyone can see the others' answers!"},
    {"lock_clock", 0xFF00838F, "Time Capsules",
     "Seal messages and media for the future. Open them on a date, milestone, or share them as part of your "
     "bequora."},
    {"person", 0xFF6A1B9A, "Digital Self",
     "Over time, Kestrune builds an AI version of you \u2014 trained on your memories \u2014 so family can always "
     "hear your stories."},
}};

// Builds one page from its table entry. The equal stretches above and below the content keep it
// vertically centred whatever the window height.
QWidget *pageView(const WalkthroughPage &page, QWidget *parent) {
    const ColorScheme &c = Theme::current();
    // fromRgba() keeps the alpha byte at the top of the value; the FF in the table entries makes
    // the accents opaque.
    const QColor accent = QColor::fromRgba(page.accent);
    auto *view = new QWidget(parent);
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(32, 0, 32, 0);
    column->setSpacing(0);
    column->addStretch(1);
    auto *badge = new QLabel(view);
    badge->setObjectName(QStringLiteral("walkthroughIcon"));
    badge->setFixedSize(120, 120);
    badge->setAlignment(Qt::AlignCenter);
    // The tint is a copy, so lowering its alpha to 25 of 255, about a tenth, fades only the badge
    // background while the icon is still drawn in the full accent.
    QColor tint = accent;
    tint.setAlpha(25);
    badge->setStyleSheet(QStringLiteral("background: rgba(%1, %2, %3, %4); border-radius: 30px;")
                             .arg(tint.red())
                             .arg(tint.green())
                             .arg(tint.blue())
                             .arg(tint.alpha()));
    badge->setPixmap(platform::ui::icon(QString::fromLatin1(page.icon), accent, 64).pixmap(64, 64));
    column->addWidget(badge, 0, Qt::AlignHCenter);
    column->addSpacing(40);
    auto *title = new QLabel(QString::fromUtf8(page.title), view);
    title->setObjectName(QStringLiteral("walkthroughTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    platform::ui::setTextStyle(title, platform::ui::TextStyle::HeadlineMedium, true);
    column->addWidget(title);
    column->addSpacing(16);
    auto *text = new platform::ui::WrappingLabel(QString::fromUtf8(page.text), view);
    text->setObjectName(QStringLiteral("walkthroughText"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setStyleSheet(
        QStringLiteral("color: %1; font-size: 16px; line-height: 150%;").arg(c.onSurfaceVariant.name()));
    column->addWidget(text);
    column->addStretch(1);
    return view;
}

} // namespace

AppWalkthrough::AppWalkthrough(QWidget *parent) : QWidget(parent) {
    const ColorScheme &c = Theme::current();
    setObjectName(QStringLiteral("appWalkthrough"));
    // A QWidget subclass does not paint a style sheet background without this attribute. The rule
    // below names the object, so the surface colour does not spread to the child widgets.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#appWalkthrough { background: %1; }").arg(c.surface.name()));
    // Lets the walkthrough itself take the keyboard focus by Tab or click, so that the arrow keys
    // can reach keyPressEvent().
    setFocusPolicy(Qt::StrongFocus);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 24);
    column->setSpacing(0);

    auto *top = new QHBoxLayout;
    top->setContentsMargins(8, 0, 8, 0);
    top->addStretch(1);
    m_skip = platform::ui::makeButton(QStringLiteral("Skip"), ButtonKind::Text, {}, this);
    m_skip->setObjectName(QStringLiteral("walkthroughSkip"));
    m_skip->setStyleSheet(QStringLiteral("font-size: 15px; color: %1;").arg(c.primary.name()));
    m_skip->setMinimumWidth(64);
    connect(m_skip, &QPushButton::clicked, this, [this] { platform::ui::pop(this, QVariant(true)); });
    top->addWidget(m_skip);
    column->addLayout(top);

    m_pages = new QStackedWidget(this);
    // Pages are added in table order, so a page's index in the stack equals its index in the table
    // and m_current serves for both.
    for (const WalkthroughPage &page : kWalkthroughPages) m_pages->addWidget(pageView(page, m_pages));
    column->addWidget(m_pages, 1);

    auto *dots = new QHBoxLayout;
    dots->setSpacing(8);
    dots->addStretch(1);
    // The dots have no size or colour yet; refresh() gives them both.
    for (int i = 0; i < kPages; ++i) {
        auto *dot = new QWidget(this);
        dot->setObjectName(QStringLiteral("walkthroughDot%1").arg(i));
        dot->setAttribute(Qt::WA_StyledBackground);
        m_dots.append(dot);
        dots->addWidget(dot);
    }
    dots->addStretch(1);
    column->addLayout(dots);
    column->addSpacing(32);

    auto *bottom = new QHBoxLayout;
    bottom->setContentsMargins(24, 0, 24, 0);
    m_next = platform::ui::makeButton(QStringLiteral("Next"), ButtonKind::Filled, {}, this);
    m_next->setObjectName(QStringLiteral("walkthroughNext"));
    m_next->setStyleSheet(QStringLiteral("font-size: 16px;"));
    m_next->setMinimumHeight(52);
    m_next->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_next, &QPushButton::clicked, this, [this] { next(); });
    bottom->addWidget(m_next);
    column->addLayout(bottom);
    // Must come last, since refresh() uses the stack, both buttons and the dots.
    refresh();
}

void AppWalkthrough::showPage(int index) {
    // This check lets the key and drag handlers pass m_current + 1 or - 1 without looking: on the
    // first page a step back asks for -1 and nothing happens.
    if (index < 0 || index >= kPages) return;
    m_current = index;
    refresh();
}

// Unlike a drag or the Right key, which stop at the last page, the button closes the walkthrough
// there.
void AppWalkthrough::next() {
    if (m_current == kPages - 1) {
        platform::ui::pop(this, QVariant(false));
        return;
    }
    showPage(m_current + 1);
}

void AppWalkthrough::refresh() {
    const ColorScheme &c = Theme::current();
    m_pages->setCurrentIndex(m_current);
    const bool last = m_current == kPages - 1;
    // The label is emptied instead of hiding the button, so the button keeps its place in the top
    // row. The accessible name is set explicitly because it would otherwise follow the empty text.
    m_skip->setText(last ? QString() : QStringLiteral("Skip"));
    m_skip->setAccessibleName(QStringLiteral("Skip"));
    m_next->setText(last ? QStringLiteral("Get Started") : QStringLiteral("Next"));
    QColor faint = c.primary;
    // Alpha 50 of 255 leaves the dots of the other pages at about a fifth of the primary colour.
    faint.setAlpha(50);
    for (int i = 0; i < m_dots.size(); ++i) {
        QWidget *dot = m_dots.at(i);
        const bool on = i == m_current;
        // The current dot is 24 px wide and the others 8. Exactly one is wide at any time, so the
        // row keeps its total width as pages turn. The radius of 4 is half the height, which
        // rounds the ends fully.
        dot->setFixedSize(on ? 24 : 8, 8);
        const QColor color = on ? c.primary : faint;
        dot->setStyleSheet(QStringLiteral("background: rgba(%1, %2, %3, %4); border-radius: 4px;")
                               .arg(color.red())
                               .arg(color.green())
                               .arg(color.blue())
                               .arg(color.alpha()));
    }
}

// A horizontal drag over the pages turns them, as a swipe does.
void AppWalkthrough::mousePressEvent(QMouseEvent *event) {
    // Remembers where the drag starts; the release handler measures the distance from here.
    m_pressX = int(event->position().x());
    QWidget::mousePressEvent(event);
}

void AppWalkthrough::mouseReleaseEvent(QMouseEvent *event) {
    // -1 stands for "no press pending", so a release without a press of its own turns no page.
    if (m_pressX >= 0) {
        const int moved = int(event->position().x()) - m_pressX;
        // A drag must cover at least 60 px to count. From x = 300 to 230 is -70 and shows the next
        // page, 300 to 250 is -50 and does nothing, and 300 to 370 goes back one page.
        if (moved <= -60) showPage(m_current + 1);
        else if (moved >= 60) showPage(m_current - 1);
    }
    m_pressX = -1;
    QWidget::mouseReleaseEvent(event);
}

void AppWalkthrough::keyPressEvent(QKeyEvent *event) {
    // Other keys go on to QWidget, whose default handling leaves them unaccepted so that a parent
    // widget can still act on them.
    if (event->key() == Qt::Key_Right) showPage(m_current + 1);
    else if (event->key() == Qt::Key_Left) showPage(m_current - 1);
    else QWidget::keyPressEvent(event);
}

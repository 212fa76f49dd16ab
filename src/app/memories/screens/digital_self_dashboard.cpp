/*
 * Builds the scrolling home page of the signed-in person: profile with share code, a short view of
 * the connections, the progress of the digital self and a column of tappable entries that mostly
 * open other screens. The constructor makes the fixed frame once, and rebuild() fills in
 * everything that depends on data. Sign-in state, share code and connections are listened to, so a
 * change in one of them sets the page state anew. The stored memories have no such listener and
 * are read again on each rebuild(), which is why open() sets the state once a pushed screen is
 * done.
 */
#include "memories/screens/digital_self_dashboard.h"

#include "core/local_storage.h"
#include "family/connections.h"
#include "family/track_c_api.h"
#include "kit/feedback.h"
#include "kit/widgets.h"
#include "memories/screens/activation_settings_screen.h"
#include "memories/screens/chat_with_self_screen.h"
#include "memories/screens/connections_screen.h"
#include "memories/screens/family_activity_feed.h"
#include "memories/screens/guided_interview_screen.h"
#include "memories/screens/module_settings_screens.h"
#include "memories/screens/mood_analytics_screen.h"
#include "memories/screens/on_this_day_screen.h"
#include "memories/screens/page_parts.h"
#include "memories/screens/personality_review_screen.h"
#include "platform/device/clipboard.h"
#include "platform/ui/column.h"
#include "platform/ui/icons.h"
#include "platform/ui/layouts.h"
#include "platform/ui/navigator.h"
#include "platform/ui/theme.h"
#include "signin/auth_state.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

using namespace platform::ui;

namespace {

// The font is copied, changed and set back because QLabel hands out its font read-only. Only the
// weight changes, so size and family stay as sectionHeading() chose them.
QLabel *boldHeading(const QString &text, QWidget *parent) {
    QLabel *l = sectionHeading(text, {.style = TextStyle::TitleMedium, .above = Spacing::group}, parent);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

} // namespace

// Lays out the page from top to bottom and wires the buttons. Labels and boxes that depend on data
// are left empty here and kept in members, so rebuild() can fill them without touching the rest of
// the column.
DigitalSelfDashboard::DigitalSelfDashboard(QWidget *parent) : Page(QStringLiteral("Me"), parent) {
    appBar()->addIconAction(QStringLiteral("settings"), QStringLiteral("Digital Self Settings"),
                            [this] { open(new ActivationSettingsScreen); });
    const ColorScheme &c = Theme::current();
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(pageMargins());
    column->setSpacing(Spacing::item);

    // Profile card.
    Card *profile = memory_pages::tintedCard(c.primaryContainer, content);
    auto *profileBox = new QVBoxLayout(profile);
    profileBox->setContentsMargins(Spacing::page, Spacing::page, Spacing::page, Spacing::page);
    auto *who = new QHBoxLayout;
    m_avatar = new QLabel(profile);
    m_avatar->setObjectName(QStringLiteral("avatarLetter"));
    m_avatar->setAlignment(Qt::AlignCenter);
    m_avatar->setFixedSize(56, 56);
    // The radius is half of the fixed 56 pixel side, which makes the square label a circle. Change
    // the two together. The colour is written into the style string here and rebuild() does not
    // set it again.
    m_avatar->setStyleSheet(QStringLiteral("background: %1; color: white; border-radius: 28px; font-size: 24px; "
                                           "font-weight: bold;")
                                .arg(c.primary.name()));
    who->addWidget(m_avatar);
    auto *names = new QVBoxLayout;
    // Name and email start empty because rebuild() writes them from the sign-in state, at the end
    // of this constructor for the first time.
    m_name = plainLabel(QString(), profile);
    setTextStyle(m_name, TextStyle::TitleLarge, true);
    m_email = plainLabel(QString(), profile);
    setTextTone(m_email, TextTone::Secondary);
    names->addWidget(m_name);
    names->addWidget(m_email);
    who->addLayout(names, 1);
    profileBox->addLayout(who);
    profileBox->addWidget(makeDivider(profile));
    profileBox->addWidget(plainLabel(QStringLiteral("My Kestrune Code"), profile));
    m_codeLabel = plainLabel(QString(), profile);
    m_codeLabel->setObjectName(QStringLiteral("shareCode"));
    m_codeLabel->setFont(memory_pages::codeFont(18, 3));
    profileBox->addWidget(m_codeLabel);
    auto *codeButtons = new QHBoxLayout;
    QPushButton *copy =
        makeButton(QStringLiteral("Copy"), ButtonKind::Outlined, QStringLiteral("content_copy"), profile);
    QPushButton *share = makeButton(QStringLiteral("Share"), ButtonKind::Outlined, QStringLiteral("share"), profile);
    // Both buttons stay enabled while the code is missing. The functions they reach handle that
    // case by telling the person instead of copying.
    connect(copy, &QPushButton::clicked, this, [this] { copyCode(); });
    connect(share, &QPushButton::clicked, this, [this] { shareCode(); });
    codeButtons->addWidget(copy);
    codeButtons->addWidget(share);
    profileBox->addLayout(codeButtons);
    column->addWidget(profile);

    // Connections.
    auto *header = new QHBoxLayout;
    header->addWidget(boldHeading(QStringLiteral("Connections"), content), 1);
    // The button has no text yet, since its label depends on the number of connections and is set
    // in rebuild().
    m_connectionsButton = makeButton(QString(), ButtonKind::Text, QStringLiteral("people"), content);
    connect(m_connectionsButton, &QPushButton::clicked, this, [this] { open(new kestrune::ConnectionsScreen); });
    header->addWidget(m_connectionsButton);
    column->addLayout(header);
    // The connections get a widget and layout of their own, so that rebuild() can empty this box
    // and refill it while its place in the page's column stays the same. The progress card below
    // follows the same pattern.
    m_connections = new QWidget(content);
    m_connectionsBox = new QVBoxLayout(m_connections);
    m_connectionsBox->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_connections);

    // Progress.
    column->addWidget(boldHeading(QStringLiteral("Digital Self"), content));
    m_progressCard = new Card(CardKind::Outlined, content);
    m_progressBox = new QVBoxLayout(m_progressCard);
    m_progressBox->setContentsMargins(Spacing::page, Spacing::page, Spacing::page, Spacing::page);
    column->addWidget(m_progressCard);

    // Fixed accents for the entry icons, given as RGB values and not taken from the current theme.
    const QColor teal(0x00, 0x96, 0x88), indigo(0x3F, 0x51, 0xB5), deepPurple(0x67, 0x3A, 0xB7),
        green(0x4C, 0xAF, 0x50), orange(0xFF, 0x98, 0x00), blue(0x21, 0x96, 0xF3), pink(0xE9, 0x1E, 0x63),
        blueGrey(0x60, 0x7D, 0x8B), red(0xF4, 0x43, 0x36);
    column->addWidget(boldHeading(QStringLiteral("Insights & Tools"), content));
    addAction(column, QStringLiteral("calendar_today"), QStringLiteral("On This Day"),
              QStringLiteral("Memories from this date in past years"), orange, [this] { open(new OnThisDayScreen); });
    addAction(column, QStringLiteral("insights"), QStringLiteral("Mood & Analytics"),
              QStringLiteral("Trends, streaks, and insights"), teal, [this] { open(new MoodAnalyticsScreen); });
    addAction(column, QStringLiteral("record_voice_over"), QStringLiteral("Guided Interviews"),
              QStringLiteral("Deep-dive into life chapters"), indigo, [this] { open(new GuidedInterviewScreen); });
    addAction(column, QStringLiteral("map"), QStringLiteral("Memory Map"),
              QStringLiteral("Where your stories happened"), green, [this] { open(new MemoryMapScreen); });
    addAction(column, QStringLiteral("family_restroom"), QStringLiteral("Family Activity"),
              QStringLiteral("Recent family contributions"), pink, [this] { open(new FamilyActivityFeed); });
    column->addWidget(boldHeading(QStringLiteral("Digital Self & Settings"), content));
    addAction(column, QStringLiteral("chat_bubble"), QStringLiteral("Chat with Your Digital Self"),
              QStringLiteral("Ask questions, explore memories"), deepPurple, [this] { open(new ChatWithSelfScreen); });
    addAction(column, QStringLiteral("psychology"), QStringLiteral("Review Personality"),
              QStringLiteral("See what the AI learned, make corrections"), blue,
              [this] { open(new PersonalityReviewScreen); });
    addAction(column, QStringLiteral("hub"), QStringLiteral("Connected Apps"),
              QStringLiteral("Velmo, Brimlow, Holvane integrations"), blueGrey, [this] { open(new EcosystemScreen); });
    addAction(column, QStringLiteral("dashboard"), QStringLiteral("Module Settings"),
              QStringLiteral("Toggle features and data sharing"), indigo, [this] { open(new ModuleMosaicScreen); });
    // Unlike the other entries this one opens no screen. It acts on the auth provider directly, so
    // its lambda needs nothing from the page.
    addAction(column, QStringLiteral("logout"), QStringLiteral("Sign Out"),
              QStringLiteral("Switch accounts or sign out"), red, [] { readClient(authProvider)->signOut(); });
    // The stretch takes up spare height, which keeps the cards together at the top when the
    // content is shorter than the window.
    column->addStretch(1);
    setBody(scrollingColumn(content));

    platform::ProviderScope &scope = platform::ProviderScope::root();
    scope.listen(authProvider, this, [this] { m_state.setState(); });
    scope.listen(shareCodeProvider, this, [this] { m_state.setState(); });
    scope.listen(connectionsProvider, this, [this] { m_state.setState(); });
    m_state.setLoaded();
    // Must come last: rebuild() writes through the label and layout pointers set above, so calling
    // it earlier would use members that are not yet assigned.
    rebuild();
}

DigitalSelfDashboard::~DigitalSelfDashboard() = default;

// The first character in upper case, so "anna" gives "A". An empty name, as when no name is known,
// gives "?" so that the circle is not blank.
QString DigitalSelfDashboard::avatarLetter(const QString &name) {
    return name.isEmpty() ? QStringLiteral("?") : name.left(1).toUpper();
}

// Adds one tappable entry at the end of `column` and records its tile for actionCard(). The card
// is made without a parent and gets one when it is added to the column, so `column` must already
// be set on a widget.
void DigitalSelfDashboard::addAction(QVBoxLayout *column, const QString &icon, const QString &title,
                                     const QString &subtitle, const QColor &accent, std::function<void()> action) {
    auto *card = new Card(CardKind::Outlined);
    auto *box = new QVBoxLayout(card);
    box->setContentsMargins(0, 0, 0, 0);
    auto *tile = new ListTile(icon, title, subtitle, card);
    tile->setIconColor(accent);
    tile->setChevron(true);
    setTextStyle(tile->titleLabel(), TextStyle::BodyLarge, true);
    // `action` is taken by value and moved into the connection, which keeps it from then on. It
    // must not be used after this line.
    connect(tile, &QAbstractButton::clicked, this, std::move(action));
    box->addWidget(tile);
    column->addWidget(card);
    m_actions.append(tile);
}

// Finds an entry by the exact text of its title, case included, and returns the first match or
// null. Titles therefore serve as keys: rewording one in the constructor changes what callers must
// pass.
ListTile *DigitalSelfDashboard::actionCard(const QString &title) const {
    for (ListTile *t : m_actions)
        if (t->titleLabel()->text() == title) return t;
    return nullptr;
}

// Brings all parts that depend on data up to date from the providers and the stored memories.
// Labels are overwritten in place, while the connections and progress boxes are emptied and built
// again, so pointers to widgets inside those two must not be kept across calls.
void DigitalSelfDashboard::rebuild() {
    const AuthState auth = readClient(authProvider)->state();
    m_avatar->setText(avatarLetter(auth.userName));
    m_name->setText(auth.userName);
    m_email->setText(auth.email);
    const auto &code = readClient(shareCodeProvider)->state();
    // m_code is what copyCode() and shareCode() hand on. It is reset to empty when there is no
    // value, so an earlier code does not linger after it is gone.
    m_code = code.hasValue() ? code.value : QString();
    m_codeLabel->setText(m_code);

    const QList<UserConnection> connections = readClient(connectionsProvider)->state();
    m_connectionsButton->setText(connections.isEmpty()
                                     ? QStringLiteral("Add Friends")
                                     : QString::number(connections.size()) + QStringLiteral(" Connected"));
    // Without this, each rebuild would add its tiles below those of the one before.
    clearLayout(m_connectionsBox);
    if (connections.isEmpty()) {
        auto *invite = new Card(CardKind::Outlined);
        invite->setObjectName(QStringLiteral("inviteCard"));
        auto *row = new QHBoxLayout(invite);
        row->setContentsMargins(Spacing::page, Spacing::page, Spacing::page, Spacing::page);
        row->addWidget(new IconLabel(QStringLiteral("person_add"), 28, Theme::current().primary, invite));
        auto *texts = new QVBoxLayout;
        QLabel *title = plainLabel(QStringLiteral("Connect with family & friends"), invite);
        setTextStyle(title, TextStyle::BodyLarge, true);
        texts->addWidget(title);
        texts->addWidget(
            plainLabel(QStringLiteral("Share your Kestrune Code so others can find you, or enter theirs."), invite));
        row->addLayout(texts, 1);
        QPushButton *go = makeButton(QStringLiteral("Go"), ButtonKind::Tonal, {}, invite);
        connect(go, &QPushButton::clicked, this, [this] { open(new kestrune::ConnectionsScreen); });
        row->addWidget(go);
        m_connectionsBox->addWidget(invite);
    } else {
        // At most three connections are listed, while the button above counts them all: with five,
        // it reads "5 Connected" over three tiles. The same button opens the full list.
        for (int i = 0; i < connections.size() && i < 3; ++i) {
            auto *tile = new ListTile(QStringLiteral("person"), connections[i].name, connections[i].kestruneCode);
            tile->setObjectName(QStringLiteral("connectionTile"));
            tile->setTappable(false);
            QFont mono(QStringLiteral("monospace"));
            // The style hint lets Qt pick another fixed-width font where no family is called
            // "monospace".
            mono.setStyleHint(QFont::Monospace);
            mono.setPointSize(9);
            tile->subtitleLabel()->setFont(mono);
            m_connectionsBox->addWidget(tile);
        }
    }

    // The progress, from the cache as it is now.
    QJsonArray memories;
    // `memories` is declared outside the try block so that it is still an empty array if reading
    // throws, and the progress card is then drawn for no memories.
    try {
        memories = LocalStorage::getMemories().toArray();
    } catch (...) {
        // An unreadable cache counts as empty.
    }
    m_progress = digital_self::progressOf(memories);
    clearLayout(m_progressBox);
    auto *top = new QWidget;
    auto *row = new QHBoxLayout(top);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Spacing::group);
    auto *ring = new QProgressBar(top);
    ring->setObjectName(QStringLiteral("progressRing"));
    ring->setRange(0, 1000);
    // QProgressBar holds whole numbers, so the ratio is scaled to thousandths and cut: 0.25
    // becomes 250, and 0.0625 becomes 62. The ratio has to lie between 0 and 1, because the bar
    // ignores values outside its range.
    ring->setValue(int(m_progress.ratio * 1000));
    ring->setTextVisible(false);
    ring->setFixedSize(64, 8);
    auto *ringBox = new QVBoxLayout;
    // previewReady() also decides the status word and the sentence below, so the three switch
    // together.
    auto *state =
        new IconLabel(m_progress.previewReady() ? QStringLiteral("visibility") : QStringLiteral("construction"), 28,
                      Theme::current().primary, top);
    state->setObjectName(QStringLiteral("progressIcon"));
    ringBox->addWidget(state, 0, Qt::AlignHCenter);
    ringBox->addWidget(ring);
    row->addLayout(ringBox);
    auto *texts = new QVBoxLayout;
    auto *statusRow = new QHBoxLayout;
    QLabel *status =
        plainLabel(m_progress.previewReady() ? QStringLiteral("Preview Ready") : QStringLiteral("Building"), top);
    status->setObjectName(QStringLiteral("progressStatus"));
    setTextStyle(status, TextStyle::BodyLarge, true);
    statusRow->addWidget(status);
    QLabel *badge = plainLabel(QString::number(m_progress.percent) + QStringLiteral("%"), top);
    badge->setObjectName(QStringLiteral("progressPercent"));
    badge->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px; padding: 2px 8px;")
                             .arg(Theme::current().primaryContainer.name(QColor::HexArgb)));
    statusRow->addWidget(badge);
    statusRow->addStretch(1);
    texts->addLayout(statusRow);
    // Before the preview is ready the line counts up, for example "12 of 50 memories needed for
    // preview". The 50 is plain text here, so it has to be kept in step with the limit behind
    // previewReady().
    QLabel *line = plainLabel(m_progress.previewReady() ? QStringLiteral("Your Digital Self can answer questions!")
                                                        : QString::number(m_progress.memories) +
                                                              QStringLiteral(" of 50 memories needed for preview"),
                              top);
    line->setObjectName(QStringLiteral("progressLine"));
    texts->addWidget(line);
    row->addLayout(texts, 1);
    m_progressBox->addWidget(top);
    // With no areas, the divider and heading are left out too, so no empty section shows.
    // Otherwise each tag becomes a chip with its count, such as "travel (4)".
    if (!m_progress.areas.isEmpty()) {
        m_progressBox->addWidget(makeDivider());
        m_progressBox->addWidget(plainLabel(QStringLiteral("Knowledge Areas")));
        auto *chips = new QWidget;
        chips->setObjectName(QStringLiteral("knowledgeAreas"));
        auto *wrap = new WrapLayout(chips);
        // std::as_const keeps the loop from detaching, and so copying, an implicitly shared Qt
        // container.
        for (const auto &[tag, count] : std::as_const(m_progress.areas)) {
            QLabel *chip = plainLabel(tag + QStringLiteral(" (") + QString::number(count) + QStringLiteral(")"), chips);
            chip->setObjectName(QStringLiteral("areaChip"));
            chip->setWordWrap(false);
            chip->setStyleSheet(QStringLiteral("border: 1px solid %1; border-radius: 8px; padding: 2px 8px;")
                                    .arg(Theme::current().outlineVariant.name()));
            wrap->addWidget(chip);
        }
        m_progressBox->addWidget(chips);
    }
}

// Passes on the code as of the last rebuild(), which may be empty. copyShareCode() deals with
// that, so there is no check here.
void DigitalSelfDashboard::copyCode() {
    kestrune::copyShareCode(this, m_code, QStringLiteral("Code copied to clipboard!"));
}

void DigitalSelfDashboard::shareCode() { kestrune::copyShareText(this, m_code); }

// Pushes `screen` and sets the page state once that push has finished, whatever result it gives.
// Callers here drop the returned task, which works because a QCoro task starts at once and runs on
// without its handle.
QCoro::Task<void> DigitalSelfDashboard::open(QWidget *screen) {
    // The progress card shows the cache as it is on return.
    return m_state.after(push(this, screen), [this](const QVariant &) { m_state.setState(); });
}

/*
 * Shows a person's stewards and written wishes, and lets them add, invite and remove stewards and
 * save the wishes. One held profile feeds the page: load() fetches it, setState() asks for a
 * rebuild, and rebuild() passes the loading and failure state to the body, whose content comes
 * from buildContent(). Adding and removing go to the server and then load again instead of editing
 * the held profile. The coroutines keep a QPointer to the screen and test it after an await before
 * they touch members. The wishes editor belongs to the screen and moves in and out of the content
 * view.
 */
#include "modules/bequora/stewards_screen.h"

#include "core/build_config.h"
#include "modules/bequora/bequora_common.h"
#include "modules/bequora/bequora_widgets.h"
#include "platform/device/clipboard.h"
#include "platform/device/share_sheet.h"
#include "platform/state/provider.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "services/bequora_api/bequora_api.h"

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace platform::ui;

namespace {

// Stands in place of the cards while the profile lists no stewards.
const QString kEmptyHint = QStringLiteral(
    "Add at least two people you trust \u2014 for example two of your children, plus a close friend as tiebreaker.");
// Shown as the editor's placeholder, so it is not part of the text that saveIntent() sends.
const QString kWishesHint = QStringLiteral(
    "e.g. Wait for a death certificate before confirming. If I have dementia, release only the letters marked for "
    "incapacity. Settle disagreements in favor of keeping the family together.");
const QString kSeparator = QStringLiteral(" \u00b7 ");

// Comparing whole JSON values makes a missing or non-string role count as no tiebreaker.
bool isTiebreaker(const QJsonObject &steward) {
    return steward.value(QStringLiteral("role")) == QJsonValue(QStringLiteral("tiebreaker"));
}

// Only a JSON true counts: a missing field, null, the number 1 or the string "true" leaves the
// steward shown as invited, with the code and its buttons.
bool isAccepted(const QJsonObject &steward) { return steward.value(QStringLiteral("accepted")) == QJsonValue(true); }

// Keeps the profile's order. No profile, a missing field or a field that is not an array gives an
// empty list, since toArray() falls back to an empty array; entries that are not objects are
// skipped.
QList<QJsonObject> stewardsOf(const std::optional<QJsonObject> &profile) {
    QList<QJsonObject> out;
    if (!profile) return out;
    for (const QJsonValue &s : profile->value(QStringLiteral("stewards")).toArray())
        if (s.isObject()) out << s.toObject();
    return out;
}

// The rules, in the person's own numbers: five lines.
QString rulesText(const QJsonObject &profile) {
    const QStringList lines{
        QStringLiteral("1. Nothing is ever released automatically. If you stop checking in, stewards are only asked "
                       "to reach out."),
        QStringLiteral("2. At least ") + asSent(profile.value(QStringLiteral("steward_threshold"))) +
            QStringLiteral(" stewards must each confirm you have passed away or can no longer decide for yourself."),
        QStringLiteral("3. Then a ") + asSent(profile.value(QStringLiteral("dispute_window_days"))) +
            QStringLiteral("-day waiting period starts. Tapping \"I'm still here\" at any point cancels everything."),
        QStringLiteral("4. Any steward can object. A tiebreaker steward settles disputes, guided by your written "
                       "wishes below."),
        QStringLiteral("5. Stewards never see what your messages say."),
    };
    // SpacedLabel splits its text at this same character, so each rule starts a paragraph of its
    // own there.
    return lines.join(QLatin1Char('\n'));
}

// What the invited person reads: who asks, what a steward does, and where to enter the
// code.
QString invitationText(const std::optional<QJsonObject> &profile, const QJsonObject &steward) {
    QString owner = profile ? textOf(*profile, QStringLiteral("owner_name")) : QString();
    if (owner.isEmpty()) owner = QStringLiteral("I");
    // The invite code comes from the steward passed in, not from the profile, so add() can use the
    // server's answer for a new steward directly.
    return owner +
           QStringLiteral(" asked you to be a steward of their Kestrune bequora \u2014 someone who helps make sure "
                          "their wishes are followed. You will never see their private messages.") +
           QStringLiteral("\n\n") +
           QStringLiteral("Open Kestrune \u2192 Bequora \u2192 \"I'm a steward\" and enter code: ") +
           textOf(steward, QStringLiteral("invite_code")) + QLatin1Char('\n') + QStringLiteral("Web: ") +
           buildconfig::webAppUrl();
}

// A plain-text label drawn at a line height of `factor` times the font's height;
// text() stays the plain text, line breaks included.
class SpacedLabel : public QLabel {
public:
    // Word wrap and the height-for-width policy make the height depend on the width the layout
    // gives, which heightForWidth() then answers.
    SpacedLabel(const QString &text, qreal factor, QWidget *parent = nullptr) : QLabel(text, parent), m_factor(factor) {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    // Runs the layout without a painter, so the height measured is the height painted. The margins
    // come off the width first and go back onto the height; rounding up keeps the last line from
    // being cut.
    int heightForWidth(int width) const override {
        const QMargins m = contentsMargins();
        return int(std::ceil(layoutText(width - m.left() - m.right(), nullptr))) + m.top() + m.bottom();
    }
    // Prefers the width of the unwrapped text, but at most 60 average characters, so that long
    // rules wrap. With an average character width of 7 the cap is 420.
    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        const int width = std::min(fm.horizontalAdvance(text()), fm.averageCharWidth() * 60);
        return QSize(width, heightForWidth(width));
    }
    // A small floor lets the label narrow with the window; the height it needs at a given width
    // comes from heightForWidth().
    QSize minimumSizeHint() const override {
        const int width = fontMetrics().averageCharWidth() * 12;
        return QSize(width, fontMetrics().height());
    }

protected:
    // Replaces QLabel's own painting, which would not follow the factor. The pen takes the label's
    // foreground role, so a palette colour still applies.
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setPen(palette().color(foregroundRole()));
        const QRect r = contentsRect();
        p.translate(r.topLeft());
        layoutText(r.width(), &p);
    }

private:
    // Lays the text out at `width`; draws it when `painter` is given. Gives the height.
    qreal layoutText(int width, QPainter *painter) const {
        const QFontMetricsF fm(font());
        const qreal step = fm.height() * m_factor;
        qreal y = 0;
        // QTextLayout handles one paragraph and does not break at a newline, so each piece gets
        // its own layout while y runs on through all of them.
        for (const QString &paragraph : text().split(QLatin1Char('\n'))) {
            QTextLayout layout(paragraph, font());
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                // Margins can use up the whole width, so a line gets at least one pixel.
                line.setLineWidth(std::max(1, width));
                // Centres the line in its step: with a line and font height of 20 and a factor of
                // 1.5 the step is 30, so the line starts 5 below y and leaves 5 under it.
                line.setPosition(QPointF(0, y + (step - line.height()) / 2));
                y += step;
            }
            layout.endLayout();
            // The lines already carry their full y position, so the layout is drawn at the origin.
            if (painter) layout.draw(painter, QPointF(0, 0));
        }
        return y;
    }

    qreal m_factor;
};

// A round avatar holding one icon.
QWidget *avatar(const QString &iconName) {
    const ColorScheme &c = Theme::current();
    auto *frame = new QFrame;
    frame->setObjectName(QStringLiteral("stewardAvatar"));
    frame->setFixedSize(40, 40);
    // A radius of 20 is half of the fixed 40 by 40 frame, which makes the circle. The object name
    // in the selector keeps the rule off the icon inside.
    frame->setStyleSheet(QStringLiteral("QFrame#stewardAvatar { background: %1; border-radius: 20px; }")
                             .arg(c.secondaryContainer.name(QColor::HexArgb)));
    auto *box = new QVBoxLayout(frame);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(new IconLabel(iconName, 22, c.onSecondaryContainer, frame), 0, Qt::AlignCenter);
    return frame;
}

// Reads the client at the moment of the call. Callers hold the shared pointer in a local, so the
// client lives until their request ends even if the provider builds another meanwhile.
std::shared_ptr<BequoraApi> api() { return platform::ProviderScope::root().read(bequoraApiProvider); }

} // namespace

// ---- GrowingTextEdit

GrowingTextEdit::GrowingTextEdit(int minLines, int maxLines, QWidget *parent)
    : QTextEdit(parent), m_minLines(std::max(1, minLines)), m_maxLines(maxLines) {
    setAcceptRichText(false);
    // Tab moves on to the next widget instead of typing a tab character.
    setTabChangesFocus(true);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A maximum of 0 means no limit: the field grows with its text and needs no bar. With a limit
    // the text can outgrow the field, so the bar must be able to appear.
    setVerticalScrollBarPolicy(m_maxLines > 0 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // The fixed vertical policy keeps layouts from stretching the field, as fit() alone decides
    // its height.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Typing, setPlainText() and wrapping at a new width can all change the document's size, so
    // this one signal covers them.
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, [this] { fit(); });
    fit();
}

// Works back from the viewport to a count of lines: a viewport 88 high, a document margin of 4 and
// a line spacing of 20 give (88 - 8) / 20 = 4. The spacing is held at 1 or more so that it cannot
// divide by zero.
int GrowingTextEdit::visibleLines() const {
    const int line = std::max(1, fontMetrics().lineSpacing());
    const qreal margin = 2 * document()->documentMargin();
    return int(std::lround((viewport()->height() - margin) / line));
}

// The base call comes first so that the text is wrapped at the new width before fit() reads the
// document's height.
void GrowingTextEdit::resizeEvent(QResizeEvent *event) {
    QTextEdit::resizeEvent(event);
    fit();
}

// Before the field is visible fit() has to estimate the frame and padding; now it can measure
// them.
void GrowingTextEdit::showEvent(QShowEvent *event) {
    QTextEdit::showEvent(event);
    fit();
}

// Fixes the height at the content, held within the line limits, plus what surrounds the viewport.
// With 4 lines at least, a spacing of 20 and a document margin of 4, an empty field has a content
// of 4 * 20 + 8 = 88; with 22 around it the field is 110 high.
void GrowingTextEdit::fit() {
    const int line = fontMetrics().lineSpacing();
    const qreal margin = 2 * document()->documentMargin();
    qreal content = std::max(document()->size().height(), m_minLines * line + margin);
    // Applied after the minimum, so the maximum wins if the two conflict.
    if (m_maxLines > 0) content = std::min(content, m_maxLines * line + margin);
    // What the frame and padding take (the same at any height once laid out).
    const int chrome = isVisible() && viewport()->height() > 0 ? height() - viewport()->height()
                                                               : 2 * frameWidth() + 20;
    const int wanted = int(std::ceil(content)) + chrome;
    // Setting the height leads to resizeEvent() and back here, so the test is what ends the loop.
    // The minimum is tested too, because a field can have the right height without being fixed at
    // it.
    if (height() != wanted || minimumHeight() != wanted) setFixedHeight(wanted);
}

// ---- AddStewardDialog

AddStewardDialog::AddStewardDialog(bool offerTiebreaker, QWidget *parent)
    : AlertDialog(QStringLiteral("Add a steward"), parent), m_offerTiebreaker(offerTiebreaker) {
    auto *form = new QWidget;
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    m_name = new TextField(QStringLiteral("Name"), {}, form);
    m_name->setCapitalization(TextField::Capitalization::Words);
    m_name->setKeyboardAction(TextField::KeyboardAction::Next);
    column->addWidget(m_name);

    m_relationship = new TextField(QStringLiteral("Relationship"), {}, form);
    m_relationship->setHint(QStringLiteral("son, friend, attorney"));
    m_relationship->setKeyboardAction(TextField::KeyboardAction::Next);
    column->addWidget(m_relationship);

    m_email = new TextField(QStringLiteral("Email (optional)"), {}, form);
    m_email->setInputKind(TextField::InputKind::Email);
    column->addWidget(m_email);

    // The box exists only when there is a choice to make; body() tests the pointer and otherwise
    // gives the role "steward".
    if (offerTiebreaker) {
        m_tiebreaker = new QCheckBox(QStringLiteral("Tiebreaker"), form);
        column->addWidget(m_tiebreaker, 0, Qt::AlignLeft); // its click area is its box and text
        auto *subtitle = plainLabel(QStringLiteral("Decides if stewards disagree"), form);
        setTextStyle(subtitle, TextStyle::BodySmall);
        setTextTone(subtitle, TextTone::Secondary);
        subtitle->setContentsMargins(26, 0, 0, 0);
        column->addWidget(subtitle);
    }

    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(form);
    // A form up to 320 high shows in full; a taller one may be cut to 320 and scrolls. A hint of
    // 250 gives 250, one of 400 gives 320.
    scroll->setMinimumHeight(std::min(form->sizeHint().height(), 320));
    setContent(scroll);

    addButton(QStringLiteral("Cancel"), ButtonKind::Text, [this] { platform::ui::pop(this); });
    addButton(buttonText(QStringLiteral("Add & invite")), ButtonKind::Filled, [this] {
        const std::optional<QJsonObject> steward = body();
        if (!steward) return; // a blank name: the dialog stays
        // The object travels as a QVariant, and add() reads it back with toJsonObject().
        platform::ui::pop(this, QVariant::fromValue(*steward));
    });
}

// Gives the fields of a new steward, or nothing when the trimmed name is empty. An empty email or
// relationship becomes JSON null, not an empty string.
std::optional<QJsonObject> AddStewardDialog::body() const {
    const QString name = m_name->text().trimmed();
    if (name.isEmpty()) return std::nullopt;
    const QString email = m_email->text().trimmed();
    const QString relationship = m_relationship->text().trimmed();
    const bool tiebreaker = m_tiebreaker && m_tiebreaker->isChecked();
    return QJsonObject{
        {QStringLiteral("name"), name},
        {QStringLiteral("email"), email.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(email)},
        {QStringLiteral("relationship"),
         relationship.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(relationship)},
        {QStringLiteral("role"), tiebreaker ? QStringLiteral("tiebreaker") : QStringLiteral("steward")},
    };
}

// ---- StewardsScreen

StewardsScreen::StewardsScreen(QWidget *parent) : Page(QStringLiteral("Your stewards"), parent) {
    // The screen is the parent, not a content view, because the editor must outlive the views that
    // show it. It stays hidden until createContent() places it. It is at least four lines high,
    // with no upper limit.
    m_wishes = new GrowingTextEdit(4, 0, this);
    m_wishes->setObjectName(QStringLiteral("wishesField"));
    m_wishes->setPlaceholderText(kWishesHint);
    m_wishes->setAccessibleName(QStringLiteral("Your wishes, in your words"));
    // Sentences start with a capital letter (the input method's default).
    m_wishes->setInputMethodHints(m_wishes->inputMethodHints() & ~Qt::ImhNoAutoUppercase);
    m_wishes->setProperty("capitalization", int(TextField::Capitalization::Sentences));
    m_wishes->hide();

    // Has to exist before the first rebuild, which writes to it. The first callback loads again,
    // the second supplies the content view.
    m_body = new LoadingBody(
        m_loading, m_failure, [this] { load(); }, [this]() -> QWidget * { return buildContent(); });
    setBody(m_body);

    const ColorScheme &c = Theme::current();
    // Sits outside the page's layouts so that it floats over the body; placeAddButton() gives it
    // its position.
    m_addButton = new QPushButton(QStringLiteral("Add steward"), this);
    m_addButton->setObjectName(QStringLiteral("addStewardButton"));
    m_addButton->setCursor(Qt::PointingHandCursor);
    m_addButton->setIcon(platform::ui::icon(QStringLiteral("person_add"), c.onPrimaryContainer, 24));
    m_addButton->setIconSize(QSize(24, 24));
    m_addButton->setStyleSheet(
        QStringLiteral("QPushButton#addStewardButton { background: %1; color: %2; border: none; border-radius: 16px;"
                       " padding: 16px 20px; font-weight: 500; }"
                       " QPushButton#addStewardButton:hover { background: %3; }")
            .arg(c.primaryContainer.name(QColor::HexArgb), c.onPrimaryContainer.name(QColor::HexArgb),
                 blend(c.primaryContainer, c.onPrimaryContainer, 0.08).name(QColor::HexArgb)));
    connect(m_addButton, &QPushButton::clicked, this, [this] { add(); });
    placeAddButton();

    // Comes last because a QCoro task starts running at once and load() uses the widgets made
    // above. Dropping the returned task does not stop it.
    load();
}

StewardsScreen::~StewardsScreen() = default;

// No layout moves the button, so each resize has to put it back in its corner.
void StewardsScreen::resizeEvent(QResizeEvent *event) {
    Page::resizeEvent(event);
    placeAddButton();
}

void StewardsScreen::placeAddButton() {
    // The size must be current before the position is worked out from it. On a screen of 400 by
    // 800 a button of 160 by 56 goes to x = 400 - 160 - 16 = 224 and y = 800 - 56 - 16 = 728.
    m_addButton->adjustSize();
    m_addButton->move(width() - m_addButton->width() - 16, height() - m_addButton->height() - 16);
    m_addButton->raise();
}

// Errors of the request are kept in m_failure and not thrown, so an awaiting caller such as add()
// goes on after a failed load too.
QCoro::Task<void> StewardsScreen::load() {
    QPointer<StewardsScreen> self(this);
    // Clearing the old failure takes its view away while a retry runs. m_loading is not set here,
    // so a reload with a profile held leaves the content on screen.
    m_failure = nullptr;
    setState();
    try {
        const std::shared_ptr<BequoraApi> client = api();
        const QJsonObject profile = co_await client->profile();
        if (!self) co_return;
        m_profile = profile;
        m_wishes->setPlainText(textOf(profile, QStringLiteral("intent_statement")));
    } catch (...) {
        if (!self) co_return;
        m_failure = std::current_exception();
    }
    // Reached after success and failure alike, so the spinner ends in both cases.
    m_loading = false;
    setState();
}

// Runs the whole invitation: dialog, request, reload, then the share sheet. If the request throws,
// the reload and the sheet are skipped and a message shows instead.
QCoro::Task<void> StewardsScreen::add() {
    QPointer<StewardsScreen> self(this);
    // At most one tiebreaker: the choice is offered only while there is none.
    const QList<QJsonObject> stewards = stewardsOf(m_profile);
    // For an empty list none_of gives true, so even the first steward can be the tiebreaker.
    const bool offer = std::none_of(stewards.begin(), stewards.end(), isTiebreaker);
    auto *dialog = new AddStewardDialog(offer);
    const DialogOptions options;
    const QVariant answer = co_await platform::ui::showDialog(this, dialog, options);
    // A dialog closed without a value, as by "Cancel", ends the step here, before anything is
    // sent.
    if (!self || !answer.isValid()) co_return;
    JsonMap body = answer.toJsonObject();
    try {
        const std::shared_ptr<BequoraApi> client = api();
        const QJsonObject steward = co_await client->addSteward(std::move(body));
        if (!self) co_return;
        co_await load();
        if (!self) co_return;
        // Uses the server's answer, since the object from the dialog holds no invite code.
        shareInvite(steward);
    } catch (...) {
        if (!self) co_return;
        showBequoraError(self, std::current_exception());
    }
}

// The steward comes by value because the coroutine outlives the call: the copy stays in its frame
// across both awaits, while the card that started it may be replaced.
QCoro::Task<void> StewardsScreen::remove(QJsonObject steward) {
    QPointer<StewardsScreen> self(this);
    const QString title = QStringLiteral("Remove ") + textOf(steward, QStringLiteral("name")) + QStringLiteral("?");
    const QString text;
    const QList<AlertButton> buttons{{QStringLiteral("Cancel"), QVariant(false), ButtonKind::Text},
                                     {QStringLiteral("Remove"), QVariant(true), ButtonKind::Filled}};
    const QVariant answer = co_await showAlert(this, title, text, buttons);
    if (!self || answer != QVariant(true)) co_return; // "Cancel" or a dismissal
    try {
        const std::shared_ptr<BequoraApi> client = api();
        const QString id = textOf(steward, QStringLiteral("id"));
        co_await client->removeSteward(id);
        if (!self) co_return;
        load(); // not awaited: the reload shows its own outcome
    } catch (...) {
        if (!self) co_return;
        showBequoraError(self, std::current_exception());
    }
}

// Called by add() with the server's answer and by a card's button with the steward as last loaded;
// m_profile supplies the owner's name.
void StewardsScreen::shareInvite(const QJsonObject &steward) {
    // The sheet's outcome is not awaited; nothing follows it.
    platform::device::shareText(invitationText(m_profile, steward), QStringLiteral("Will you be my bequora steward?"));
}

// Copies the bare code, without the invitation around it.
void StewardsScreen::copyCode(const QJsonObject &steward) {
    platform::device::Clipboard::instance()->setText(textOf(steward, QStringLiteral("invite_code")));
    showBequoraInfo(this, QStringLiteral("Code copied"));
}

// Sends the trimmed text as the profile's intent statement. No reload follows, so the editor keeps
// the text as typed.
QCoro::Task<void> StewardsScreen::saveIntent() {
    QPointer<StewardsScreen> self(this);
    // The button is disabled only when the content is next refreshed, so a quick second click can
    // still arrive here; the flag stops it.
    if (m_saving) co_return;
    m_saving = true;
    setState();
    try {
        const std::shared_ptr<BequoraApi> client = api();
        JsonMap changes{{QStringLiteral("intent_statement"), m_wishes->toPlainText().trimmed()}};
        co_await client->updateProfile(std::move(changes));
        if (!self) co_return;
        showBequoraInfo(self, QStringLiteral("Your wishes are saved. Stewards will see them."));
    } catch (...) {
        if (!self) co_return;
        showBequoraError(self, std::current_exception());
    }
    // Reset after a failure as well, so that the person can try again.
    m_saving = false;
    setState();
}

void StewardsScreen::setState() { m_rebuild.request(); }

// Picks spinner, failure or content from three members. A retry with no profile, no failure and
// m_loading false gives the spinner; a reload with a profile held gives the content.
void StewardsScreen::rebuild() {
    // Until a profile is held (a retry after a failed first load) the spinner shows:
    // everything on the page is built from the profile.
    const bool spinner = m_loading || (!m_profile && !m_failure);
    // The content view goes when the spinner or the failure replaces it; the wishes
    // field does not go with it.
    if ((spinner || m_failure) && m_wishes->parentWidget() != this) {
        // Must come before the body changes its view: deleting a widget deletes its children, so
        // an editor still inside the old view would go with it and leave m_wishes dangling.
        m_wishes->hide();
        m_wishes->setParent(this);
    }
    m_body->setState(spinner, m_failure);
    // The body may just have changed its view, so the button is put back on top.
    m_addButton->raise();
}

// Reuses the scroll area while the body still shows it, so that the scroll position and the
// editor's cursor survive a rebuild.
QWidget *StewardsScreen::buildContent() {
    if (!m_profile) return new QWidget; // not reached: content follows a held profile
    // A set m_scroll is not enough: after a spinner or a failure the body may hold something else,
    // and then the view is made anew.
    if (!m_scroll || m_body->content() != m_scroll) createContent();
    refreshContent();
    return m_scroll;
}

// Builds the fixed parts of the page once per view. The rules text, the cards and the save
// button's state are left to refreshContent(), which has to follow.
void StewardsScreen::createContent() {
    m_scroll = new QScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The list takes the viewport's width, so its texts wrap and scrolling is vertical only.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *list = new QWidget;
    auto *column = new QVBoxLayout(list);
    // Room at the bottom for the floating button.
    column->setContentsMargins(16, 16, 16, 96);
    column->setSpacing(0);

    // 1. How release works.
    auto *card = new Card(CardKind::Filled, list);
    card->setObjectName(QStringLiteral("rulesCard"));
    auto *cardBox = new QVBoxLayout(card);
    cardBox->setContentsMargins(16, 16, 16, 16);
    cardBox->setSpacing(8);
    auto *heading = plainLabel(QStringLiteral("How release works"), card);
    setTextStyle(heading, TextStyle::TitleMedium);
    cardBox->addWidget(heading);
    m_rules = new SpacedLabel(QString(), 1.5, card);
    m_rules->setObjectName(QStringLiteral("rulesText"));
    cardBox->addWidget(m_rules);
    column->addWidget(card);
    column->addSpacing(16);

    // 2./3. The stewards, or the hint to add some.
    m_stewards = new QWidget(list);
    // A container of their own lets refreshContent() clear and refill the cards without touching
    // the rest of the column.
    auto *stewardsBox = new QVBoxLayout(m_stewards);
    stewardsBox->setContentsMargins(0, 0, 0, 0);
    stewardsBox->setSpacing(8);
    column->addWidget(m_stewards);
    column->addSpacing(24);

    // 4. The wishes.
    auto *wishes = plainLabel(QStringLiteral("Your wishes, in your words"), list);
    setTextStyle(wishes, TextStyle::TitleMedium);
    column->addWidget(wishes);
    column->addSpacing(4);
    auto *follow = plainLabel(QStringLiteral("Stewards must follow this when deciding or resolving a disagreement."), list);
    setTextStyle(follow, TextStyle::BodySmall);
    setTextTone(follow, TextTone::Secondary);
    column->addWidget(follow);
    column->addSpacing(8);
    // Adding the editor to this layout makes it a child of the list, which is why rebuild() has to
    // take it out again.
    column->addWidget(m_wishes);
    // A widget hidden explicitly stays hidden when its new parent is shown, so it needs this call.
    m_wishes->show();
    column->addSpacing(8);
    m_saveButton = makeButton(QStringLiteral("Save wishes"), ButtonKind::Tonal, {}, list);
    connect(m_saveButton, &QPushButton::clicked, this, [this] { saveIntent(); });
    column->addWidget(m_saveButton, 0, Qt::AlignRight);
    // Takes up the spare height in a tall window, keeping the sections together at the top.
    column->addStretch(1);

    // The scroll area owns the list from here on, and with it everything placed inside.
    m_scroll->setWidget(list);
}

// Reads the profile and the view's widgets without testing them; buildContent() makes sure
// beforehand that they exist.
void StewardsScreen::refreshContent() {
    const QJsonObject &p = *m_profile;
    m_rules->setText(rulesText(p));
    // Follows m_saving, so the setState() calls at the start and end of saveIntent() are what
    // disable and enable the button.
    m_saveButton->setEnabled(!m_saving);

    // The cast relies on createContent() having given m_stewards a QVBoxLayout; another layout
    // type there needs a change here.
    auto *box = static_cast<QVBoxLayout *>(m_stewards->layout());
    // The old cards go first, or the same stewards would be listed twice after a reload.
    clearLayout(box);
    const QList<QJsonObject> stewards = stewardsOf(m_profile);
    if (stewards.isEmpty()) {
        auto *hint = plainLabel(kEmptyHint);
        hint->setAlignment(Qt::AlignCenter);
        setTextTone(hint, TextTone::Secondary);
        hint->setContentsMargins(8, 8, 8, 8);
        box->addWidget(hint);
    }
    for (const QJsonObject &steward : stewards) box->addWidget(buildStewardCard(steward));
}

// Until acceptance the subtitle carries the invite code and the card has copy and share buttons;
// afterwards it says "Accepted" and only removal is left.
QWidget *StewardsScreen::buildStewardCard(const QJsonObject &steward) {
    const bool tiebreaker = isTiebreaker(steward);
    const bool accepted = isAccepted(steward);

    auto *card = new Card(CardKind::Elevated);
    card->setObjectName(QStringLiteral("stewardCard"));
    // The cards share one object name, so the id is what tells them apart.
    card->setProperty("stewardId", textOf(steward, QStringLiteral("id")));
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 12, 8, 12);
    row->setSpacing(16);
    row->addWidget(avatar(tiebreaker ? QStringLiteral("balance") : QStringLiteral("shield")), 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = plainLabel(textOf(steward, QStringLiteral("name")), card);
    setTextStyle(title, TextStyle::BodyLarge);
    texts->addWidget(title);
    QStringList parts;
    const QString relationship = textOf(steward, QStringLiteral("relationship"));
    // Leaving out an empty relationship keeps the line from starting with a separator: "son ·
    // Steward · Accepted" with one, "Steward · Accepted" without.
    if (!relationship.isEmpty()) parts << relationship;
    parts << (tiebreaker ? QStringLiteral("Tiebreaker") : QStringLiteral("Steward"));
    parts << (accepted ? QStringLiteral("Accepted")
                       : QStringLiteral("Invite code ") + textOf(steward, QStringLiteral("invite_code")));
    auto *subtitle = plainLabel(parts.join(kSeparator), card);
    setTextTone(subtitle, TextTone::Secondary);
    texts->addWidget(subtitle);
    // The stretch of 1 gives the texts the spare width and pushes the buttons to the right edge.
    row->addLayout(texts, 1);

    if (!accepted) {
        auto *copy = makeIconButton(QStringLiteral("content_copy"), QStringLiteral("Copy code"), false, card);
        // The lambda holds its own copy of the steward, because the list being looped over is gone
        // when the click comes. With the screen as context, the connection ends with it.
        connect(copy, &QToolButton::clicked, this, [this, steward] { copyCode(steward); });
        row->addWidget(copy, 0, Qt::AlignVCenter);
        auto *share = makeIconButton(QStringLiteral("share"), QStringLiteral("Share invite"), false, card);
        connect(share, &QToolButton::clicked, this, [this, steward] { shareInvite(steward); });
        row->addWidget(share, 0, Qt::AlignVCenter);
    }
    auto *removeButton = makeIconButton(QStringLiteral("person_remove"), QStringLiteral("Remove"), false, card);
    // The returned task is dropped; remove() catches a failed request itself and reports it.
    connect(removeButton, &QToolButton::clicked, this, [this, steward] { remove(steward); });
    row->addWidget(removeButton, 0, Qt::AlignVCenter);
    return card;
}

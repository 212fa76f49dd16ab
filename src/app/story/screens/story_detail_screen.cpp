/*
 * Shows one story, lets the person correct it, include or leave it out, and remove it. m_story is
 * the story as the service last returned it, and what is drawn comes from it, apart from the edit
 * fields, which keep what was typed. The "Save" action and the inclusion switch both go through
 * save(), whose reply replaces m_story and ends editing. After a state change rebuild() chooses
 * between form and view, and rebuildStory() makes the view's widgets anew only if the story
 * differs from the one drawn. The story is given to the constructor, so nothing is loaded here.
 */
#include "story/screens/story_detail_screen.h"

#include "keys/screens/verified_original_badge.h"
#include "kit/widgets.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "platform/ui/typed_work.h"
#include "story/bequora_api.h"
#include "story/screens/bequora_common.h"
#include "story/screens/bequora_media_view.h"

#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QFontInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <memory>
#include <utility>

using namespace platform::ui;

const QString StoryDetailScreen::kSwitchTitle = QStringLiteral("Part of my bequora");
const QString StoryDetailScreen::kSwitchSubtitle =
    QStringLiteral("Family can read it, and it can be used to answer their questions");
const QString StoryDetailScreen::kRemoveTitle = QStringLiteral("Remove this story?");
const QString StoryDetailScreen::kRemoveText = QStringLiteral("It will no longer be part of your bequora.");

namespace {

// The story's lines are 1.55 times the font's height apart.
constexpr qreal kTextLineHeight = 1.55;

// A story's text: selectable, with airy lines, as high as its text at the width it
// gets. A word longer than the line is broken, so the text never widens the layout.
class SelectableText : public QTextEdit {
public:
    explicit SelectableText(const QString &text, QWidget *parent = nullptr) : QTextEdit(parent) {
        setObjectName(QStringLiteral("storyText"));
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setFrameShape(QFrame::NoFrame);
        // Neither scroll bar is needed: words wrap at the width given and heightForWidth() asks
        // for the full height, so the surrounding page does the scrolling.
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        viewport()->setAutoFillBackground(false);
        setStyleSheet(QStringLiteral("QTextEdit { background: transparent; border: none; }"));
        // Without the document's default margin the text lines up with the labels above and below
        // it.
        document()->setDocumentMargin(0);
        setPlainText(text);
        // Must come after setPlainText(), since the line height is merged into the text blocks
        // that exist at that moment.
        applyLineHeight();
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    // Measures a clone, because setting the text width on the live document would lay out the
    // shown text again from inside a size query. The width is held to at least 1, as a text width
    // of -1 means no wrapping. The height is rounded up, so 100.2 becomes 101 and the last line is
    // not cut.
    int heightForWidth(int width) const override {
        std::unique_ptr<QTextDocument> copy(document()->clone());
        copy->setDefaultFont(font());
        copy->setTextWidth(std::max(1, width - 2 * frameWidth()));
        return int(std::ceil(copy->size().height())) + 2 * frameWidth();
    }
    // Proposes a width of about 40 average characters and the height the text needs at that width;
    // the layout then asks heightForWidth() for the width it really gives.
    QSize sizeHint() const override {
        const int width = fontMetrics().averageCharWidth() * 40;
        return QSize(width, heightForWidth(width));
    }
    QSize minimumSizeHint() const override { return QSize(fontMetrics().averageCharWidth() * 8, 0); }

protected:
    void changeEvent(QEvent *event) override {
        QTextEdit::changeEvent(event);
        // The line height is a fixed number of pixels worked out from the font, so it has to be
        // worked out again when the font changes, for instance when a text style is set after
        // construction.
        if (event->type() == QEvent::FontChange) applyLineHeight();
    }
    void resizeEvent(QResizeEvent *event) override {
        QTextEdit::resizeEvent(event);
        const int wanted = heightForWidth(width());
        // A new layout is asked for only while the height is not the wanted one. Once they agree
        // the requests stop, so resizing cannot keep setting off itself.
        if (wanted != height()) updateGeometry();
    }

private:
    // Lines kTextLineHeight times the font's size apart (the font's own line spacing
    // plays no part), whatever font the style gives.
    void applyLineHeight() {
        // QFontInfo gives a pixel size also for a font set in points, where QFont::pixelSize()
        // returns -1.
        const qreal size = QFontInfo(font()).pixelSize();
        QTextCursor cursor(document());
        cursor.select(QTextCursor::Document);
        QTextBlockFormat format;
        // At a font size of 16 pixels this is 16 × 1.55 = 24.8, rounded to 25 pixels from line to
        // line. FixedHeight is what leaves the font's own spacing out.
        format.setLineHeight(std::round(size * kTextLineHeight), QTextBlockFormat::FixedHeight);
        // Merging changes only the line height and keeps the blocks' other formatting.
        cursor.mergeBlockFormat(format);
        updateGeometry();
    }
};

// A person or a place of the story: a small outlined chip with its icon.
QWidget *chip(const QString &iconName, const QString &text, QWidget *parent) {
    const ColorScheme &c = Theme::current();
    auto *box = new QFrame(parent);
    box->setObjectName(QStringLiteral("storyChip"));
    // The rule names the box by its object name because QLabel is a QFrame too: a plain QFrame
    // rule would also draw a border round the label inside.
    box->setStyleSheet(
        QStringLiteral("QFrame#storyChip { border: 1px solid %1; border-radius: 8px; }").arg(c.outlineVariant.name()));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(8, 4, 12, 4);
    row->setSpacing(6);
    row->addWidget(new IconLabel(iconName, 18, c.onSurfaceVariant, box), 0, Qt::AlignVCenter);
    auto *label = plainLabel(text, box);
    label->setStyleSheet(QStringLiteral("border: none;"));
    row->addWidget(label, 1);
    return box;
}

// A media record of a story ({"url", "kind", "id"}) in the media view, with `kind` when
// it names none.
QWidget *mediaView(const QJsonObject &media, const QString &defaultKind, QWidget *parent) {
    const QString id = idText(media.value(QStringLiteral("id")));
    // The id stays unset when the record has none, so the view is given no id rather than an empty
    // one.
    std::optional<QString> mediaId;
    if (!id.isEmpty()) mediaId = id;
    auto *view = new BequoraMediaView(textOf(media, QStringLiteral("url")),
                                      textOr(media, QStringLiteral("kind"), defaultKind), 220, mediaId, parent);
    return view;
}

} // namespace

StoryDetailScreen::StoryDetailScreen(QJsonObject story, QWidget *parent)
    : Page(QStringLiteral("Story"), parent), m_story(std::move(story)) {
    m_edit = appBar()->addIconAction(QStringLiteral("edit"), QStringLiteral("Edit"), [this] { startEditing(); });
    m_save = appBar()->addTextAction(QStringLiteral("Save"), [this] { save(); });
    m_menuButton = appBar()->addIconAction(QStringLiteral("more_vert"), QStringLiteral("More"), [this] { openMenu(); });
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("storyMenu"));
    m_remove = m_menu->addAction(QStringLiteral("Remove story"));
    connect(m_remove, &QAction::triggered, this, [this] { remove(); });

    m_state.setLoaded(); // nothing to load: the story was given
    // createContent() makes the form, the view and the switch that rebuild() then shows, hides and
    // sets, so it has to run first.
    setBody(createContent());
    rebuild();
}

StoryDetailScreen::~StoryDetailScreen() = default;

// Copies the story into the edit fields the first time they are needed, and not again, so that a
// later call from save() does not overwrite what the person typed. save() calls it too because it
// reads the title from its field even when editing was never opened.
void StoryDetailScreen::fillFields() {
    if (m_fieldsFilled) return;
    m_fieldsFilled = true;
    m_title->setText(textOf(m_story, QStringLiteral("title")));
    m_text->setPlainText(textOf(m_story, QStringLiteral("body_text")));
    m_year->setText(idText(m_story.value(QStringLiteral("year"))));
}

// Sets the mode only after the fields are filled, so the form never appears blank; setState() then
// has the screen redrawn in the new mode.
void StoryDetailScreen::startEditing() {
    if (m_editing) return;
    fillFields();
    m_editing = true;
    m_state.setState();
}

QString StoryDetailScreen::notAYearText(const QString &typed) {
    return QStringLiteral("\u201c%1\u201d is not a year. Write it in digits, for example 1962.").arg(typed);
}

// Serves the "Save" action, where `include` is unset, and the switch, where it holds the new
// position. Outside editing only the title and the inclusion are sent. While editing, turning the
// switch also sends the text and year in the fields, and success ends editing just as "Save" does.
// While another action runs nothing is read or sent.
QCoro::Task<bool> StoryDetailScreen::save(std::optional<bool> include) {
    if (m_state.isBusy()) return ScreenState::skipped();
    fillFields();
    // The title goes with every change, trimmed; without the fillFields() above, turning the
    // switch before any editing would send an empty one.
    JsonBody changes{{"title", m_title->text().trimmed()}};
    if (m_editing) {
        changes.insert(QStringLiteral("body_text"), m_text->toPlainText());
        const QString yearText = m_year->text().trimmed();
        bool whole = false;
        // The whole text must be a number: "1962" gives 1962, while "about 1962" and "1962.5"
        // leave `whole` false and are refused below.
        const int year = yearText.toInt(&whole);
        if (whole) {
            changes.insert(QStringLiteral("year"), year);
        } else if (!yearText.isEmpty()) {
            // Not a year: refused with a word, nothing sent, the switch shows the story
            // as it is stored.
            showBequoraError(this, notAYearText(yearText));
            m_state.setState();
            return ScreenState::skipped();
        }
    }
    if (include) changes.insert(QStringLiteral("include_in_bequora"), *include);
    // The id and the changes are copied into the request's lambda, because save() returns its task
    // while the request may still be running and its locals are then gone.
    const QString id = idText(m_story.value(QStringLiteral("id")));
    // A failure is shown; editing stays as it was and the switch shows the story as it
    // is stored.
    return m_state.act(
        bequoraApiProvider, [id, changes](BequoraApi &api) { return api.updateStory(id, changes); },
        [this](QJsonObject reply) {
            // The reply is taken as the whole story, not merged into the old one, so the next
            // redraw shows what the service stored even where it differs from what was typed.
            m_story = std::move(reply);
            m_editing = false;
            markTypedWorkSaved(m_form); // the corrections are stored
        });
}

QCoro::Task<bool> StoryDetailScreen::remove() {
    // Not guarded by the busy flag, and sets none.
    const QList<AlertButton> buttons{{QStringLiteral("Cancel"), false},
                                     {QStringLiteral("Remove"), true, ButtonKind::Filled}};
    // Two steps, each started by the success of the one before: the question, then the deletion.
    // The screen closes only after the service has deleted the story, so a failed deletion leaves
    // it open. When StoriesScreen opened it, closing also reloads the list, and the removed story
    // goes from there.
    return m_state.run(showAlert(this, kRemoveTitle, kRemoveText, buttons), [this](const QVariant &answer) {
        if (answer != QVariant(true)) return ScreenState::skipped(); // "Cancel", or closed any other way
        return m_state.run(
            bequoraApiProvider,
            [id = idText(m_story.value(QStringLiteral("id")))](BequoraApi &api) { return api.deleteStory(id); },
            [this] { pop(this); });
    });
}

void StoryDetailScreen::openMenu() {
    // Puts the menu's top right corner at the button's bottom right corner, so it opens inwards
    // from the window's edge. With the button's right edge at 400 and a menu 160 wide, the menu
    // starts at 240.
    m_menu->popup(m_menuButton->mapToGlobal(QPoint(m_menuButton->width(), m_menuButton->height())) -
                  QPoint(m_menu->sizeHint().width(), 0));
}

// ---- drawing

void StoryDetailScreen::rebuild() {
    const bool busy = m_state.isBusy();
    // "Edit" and "Save" take each other's place, so exactly one of them is shown; "Save" stays
    // visible but disabled while a change runs.
    m_edit->setVisible(!m_editing);
    m_save->setVisible(m_editing);
    m_save->setEnabled(!busy);
    refreshContent();
}

// Builds the form and the view once, side by side in one column; refreshContent() shows one and
// hides the other. Hiding rather than deleting the form is what keeps typed text when the screen
// is redrawn.
QWidget *StoryDetailScreen::createContent() {
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 24);
    column->setSpacing(0);

    // The edit fields.
    m_form = new QWidget(content);
    auto *form = new QVBoxLayout(m_form);
    form->setContentsMargins(0, 0, 0, 16);
    form->setSpacing(12);
    m_title = new TextField(QStringLiteral("Title"), {}, m_form);
    m_title->setObjectName(QStringLiteral("titleField"));
    m_title->setCapitalization(TextField::Capitalization::Sentences);
    form->addWidget(m_title);
    m_year = new TextField(QStringLiteral("Year"), {}, m_form);
    m_year->setObjectName(QStringLiteral("yearField"));
    m_year->setInputKind(TextField::InputKind::Number);
    form->addWidget(m_year);
    auto *textLabel = plainLabel(QStringLiteral("In your words"), m_form);
    setTextStyle(textLabel, TextStyle::BodySmall);
    setTextTone(textLabel, TextTone::Secondary);
    form->addWidget(textLabel);
    m_text = new GrowingTextEdit(8, 0, m_form);
    m_text->setObjectName(QStringLiteral("storyTextField"));
    m_text->setAccessibleName(QStringLiteral("In your words"));
    textLabel->setBuddy(m_text);
    form->addWidget(m_text);
    column->addWidget(m_form);

    // The story as stored; rebuilt when it changes.
    m_view = new QWidget(content);
    m_view->setObjectName(QStringLiteral("storyView"));
    m_viewColumn = new QVBoxLayout(m_view);
    m_viewColumn->setContentsMargins(0, 0, 0, 16);
    m_viewColumn->setSpacing(0);
    column->addWidget(m_view);

    // The inclusion switch, in both modes.
    auto *switchRow = new QWidget(content);
    auto *inside = new QVBoxLayout(switchRow);
    inside->setContentsMargins(0, 4, 0, 4);
    inside->setSpacing(2);
    m_switch = new QCheckBox(kSwitchTitle, switchRow);
    m_switch->setObjectName(QStringLiteral("inclusionSwitch"));
    m_switch->setProperty("switch", true); // drawn as a switch by the theme
    inside->addWidget(m_switch, 0, Qt::AlignLeft);
    auto *sub = plainLabel(kSwitchSubtitle, switchRow);
    setTextStyle(sub, TextStyle::BodySmall);
    setTextTone(sub, TextTone::Secondary);
    sub->setContentsMargins(64, 0, 0, 0); // under the title, past the switch
    inside->addWidget(sub);
    // save() is called before the redraw because the redraw puts the switch back to the stored
    // value; `on` carries the person's choice meanwhile. The redraw is needed also when save()
    // refuses, or the switch would stay at a value that was not stored.
    connect(m_switch, &QCheckBox::toggled, this, [this](bool on) {
        save(on);
        m_state.setState(); // the switch shows the stored story until the reply comes
    });
    column->addWidget(switchRow);
    column->addStretch(1);

    return scrollingColumn(content);
}

void StoryDetailScreen::refreshContent() {
    m_form->setVisible(m_editing);
    m_view->setVisible(!m_editing);
    {
        // Without the blocker, setting the switch here would emit toggled() whenever the stored
        // value differs from the one shown, and that would start a save nobody asked for.
        const QSignalBlocker block(m_switch);
        m_switch->setChecked(m_story.value(QStringLiteral("include_in_bequora")) == QJsonValue(true));
    }
    m_switch->setEnabled(!m_state.isBusy());
    // Most redraws only change the busy state or the mode. Skipping the rebuild for them keeps the
    // person's text selection and the media views as they are.
    if (!m_shownStory || *m_shownStory != m_story) rebuildStory();
}

// Empties the column and fills it from m_story. Title, text and badge are always added; the year,
// media, recording and chips only when the story has them, each with its own spacing so that a
// missing part leaves no gap.
void StoryDetailScreen::rebuildStory() {
    // Remembers what is being drawn, which is what refreshContent() compares with at the next
    // redraw.
    m_shownStory = m_story;
    clearLayout(m_viewColumn);
    QVBoxLayout *column = m_viewColumn;

    auto *title = plainLabel(textOf(m_story, QStringLiteral("title")), m_view);
    title->setObjectName(QStringLiteral("storyTitle"));
    setTextStyle(title, TextStyle::HeadlineSmall);
    column->addWidget(title);

    const QString year = idText(m_story.value(QStringLiteral("year")));
    if (!year.isEmpty()) {
        column->addSpacing(4);
        auto *yearLabel = plainLabel(year, m_view);
        yearLabel->setObjectName(QStringLiteral("storyYear"));
        setTextTone(yearLabel, TextTone::Secondary);
        column->addWidget(yearLabel);
    }
    column->addSpacing(16);

    const QJsonValue media = m_story.value(QStringLiteral("media"));
    // A null or missing value is not an object and adds nothing. The kind given here, "image" for
    // the media and "audio" for the recording below, counts only when the record names none.
    if (media.isObject()) {
        column->addWidget(mediaView(media.toObject(), QStringLiteral("image"), m_view));
        column->addSpacing(16);
    }
    const QJsonValue commentary = m_story.value(QStringLiteral("commentary"));
    if (commentary.isObject()) {
        auto *label = plainLabel(QStringLiteral("Your recording"), m_view);
        setTextStyle(label, TextStyle::TitleSmall);
        column->addWidget(label);
        column->addSpacing(8);
        column->addWidget(mediaView(commentary.toObject(), QStringLiteral("audio"), m_view));
        column->addSpacing(16);
    }

    const QString body = textOf(m_story, QStringLiteral("body_text"));
    m_storyText = new SelectableText(body, m_view);
    // A font change made here reaches SelectableText::changeEvent(), which fits the line height to
    // the new size.
    setTextStyle(m_storyText, TextStyle::BodyLarge);
    column->addWidget(m_storyText);

    // The verified-original badge for the story's text, in a container carrying what
    // it checks.
    auto *badge = new QWidget(m_view);
    badge->setObjectName(QStringLiteral("verifiedOriginalSlot"));
    badge->setProperty("storyId", idText(m_story.value(QStringLiteral("id"))));
    badge->setProperty("bodyText", body);
    auto *badgeBox = new QVBoxLayout(badge);
    badgeBox->setContentsMargins(0, 0, 0, 0);
    // The badge gets the same `body` string that is shown above, so that it concerns exactly the
    // text the person reads. It is made anew with the view whenever the story changes.
    badgeBox->addWidget(VerifiedOriginalBadge::forStory(idText(m_story.value(QStringLiteral("id"))), body, badge));
    column->addWidget(badge, 0, Qt::AlignLeft);

    // Entries that are not strings are skipped, and a missing list reads as an empty one. If
    // neither list yields a name, the chips and the space above them are left out.
    QStringList people;
    for (const QJsonValue &v : m_story.value(QStringLiteral("people")).toArray())
        if (v.isString()) people << v.toString();
    QStringList places;
    for (const QJsonValue &v : m_story.value(QStringLiteral("places")).toArray())
        if (v.isString()) places << v.toString();
    if (!people.isEmpty() || !places.isEmpty()) {
        column->addSpacing(16);
        auto *chips = new QWidget(m_view);
        chips->setObjectName(QStringLiteral("storyChips"));
        // The chips wrap onto further lines as the width requires, people first and then places,
        // with 8 pixels between them.
        auto *wrap = new WrapLayout(chips, 8, 8);
        wrap->setContentsMargins(0, 0, 0, 0);
        for (const QString &person : people) wrap->addWidget(chip(QStringLiteral("person"), person, chips));
        for (const QString &place : places) wrap->addWidget(chip(QStringLiteral("place"), place, chips));
        column->addWidget(chips);
    }
}

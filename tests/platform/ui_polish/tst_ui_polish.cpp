// The application under ordinary but unkind input: a 2,000-character name without
// spaces, reloads under a scrolled view, Escape with no focus, and a device without a
// microphone.

#include "core/product_config.h"
#include "core/screens/app_root.h"
#include "fake_service.h"
#include "messages/screens/message_editor_screen.h"
#include "messages/screens/stewardship_detail_screen.h"
#include "platform/device/share_sheet.h"
#include "platform/media/media_picker.h"
#include "platform/ui/clamped_label.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/navigator.h"
#include "platform/ui/page.h"
#include "platform/ui/refresh_area.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "platform/ui/wrapping_label.h"
#include "signin/auth_state.h"
#include "story/screens/bequora_common.h"
#include "story/screens/bequora_hub_screen.h"
#include "story/screens/bequora_shell.h"
#include "story/screens/placeholder_screen.h"
#include "support/doubles/test_audio_recorder.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

using namespace testsupport::ui;
using platform::ui::TextInputOptions;

namespace {

// With no space in it there is nowhere to wrap between words, so a widget that asks for the width
// of its longest word would ask for thousands of pixels. That is what the limits of 1000 pixels on
// minimumSizeHint() further down would catch.
const QString kLongName = QString(2000, QLatin1Char('W'));
const QString kCheckin = QStringLiteral("/v1/bequora/checkin");
// Used both to answer and to count. The reload tests note fake.count("GET", kProfile) before the
// action and wait for that number plus one, so one more request for this path stands for one
// reload of the hub.
const QString kProfile = QStringLiteral("/v1/bequora/profile");
const QString kDetail = QStringLiteral("/v1/bequora/stewardships/p1");

// The number of chapters sets how tall the hub becomes: two by default, twelve where a test needs
// a page that scrolls in a window 500 pixels high. Labels count from zero, so profile(12) gives
// "Chapter 0" to "Chapter 11", and a test that looks for "Chapter 3" needs at least four chapters.
QJsonObject profile(int chapters = 2) {
    QJsonArray list;
    for (int i = 0; i < chapters; ++i)
        list.append(QJsonObject{{"key", QStringLiteral("c%1").arg(i)}, {"label", QStringLiteral("Chapter %1").arg(i)}});
    return QJsonObject{{"status", "active"},
                       {"protected", true},
                       {"status_explanation", "Your stewards are in place."},
                       {"chapters", list},
                       {"stewards", QJsonArray{QJsonObject{{"accepted", true}}, QJsonObject{{"accepted", true}}}},
                       {"story_count", 4}};
}

// The signed-in application (AuthGate at the root) with the hub loaded.
class HubApp : public testsupport::ScreenFixture {
public:
    // The first signIn() supplies a complete state; its user name is replaced and the result is
    // signed in again. This happens before start() creates the AuthGate, so the gate meets the
    // given name from the beginning.
    explicit HubApp(QSize size, const QString &userName = QStringLiteral("Ada"))
        : ScreenFixture(Options{.windowSize = size}) {
        AuthState state = signIn();
        state.userName = userName;
        signIn(state);
    }
    // Both replies are set before the gate becomes the root, so that they are ready whenever the
    // hub asks for them. The result is false when the hub has not loaded within the wait. Callers
    // have to check it, because bar() and the tests go on to use hub() without a null check.
    bool start(const QJsonObject &p) {
        fake.replyJson("POST", kCheckin, 200, QJsonObject{});
        fake.replyJson("GET", kProfile, 200, p);
        setRoot(new AuthGate);
        return waitUntil([this] { return loaded(); });
    }
    // Looked up again on each call and not kept, so a caller gets the hub that is in the tree now.
    // The result is null while the root is not an AuthGate or the gate has no shell yet, which
    // lets loaded() poll it from the start.
    BequoraHubScreen *hub() const {
        auto *gate = qobject_cast<AuthGate *>(navigator()->root());
        auto *shell = gate ? gate->findChild<BequoraShell *>() : nullptr;
        return shell ? shell->hub() : nullptr;
    }
    // A profile alone is not enough: the loading body must also have switched to its content, or a
    // test could look for buttons that are not shown yet. The null check comes first, since the
    // two other conditions go through hub().
    bool loaded() const {
        return hub() && hub()->profile() && hub()->loadingBody()->view() == LoadingBody::View::Content;
    }
    // Valid once start() has returned true; before that hub() may be null. The bar is fetched on
    // each call, so a test does not hold one across a rebuild.
    QScrollBar *bar() const { return hub()->refreshArea()->scrollArea()->verticalScrollBar(); }
    // The hub's button that holds the keyboard, or null.
    QAbstractButton *focusedButton() const {
        // The cast gives null both when nothing has the focus and when the focus is on something
        // other than a button, such as a text field. The ancestor test then leaves out buttons
        // elsewhere in the window.
        auto *focused = qobject_cast<QAbstractButton *>(QApplication::focusWidget());
        return focused && hub() && hub()->isAncestorOf(focused) ? focused : nullptr;
    }
};

// Every shown button of `root` lies wholly inside the window (with `across`, only
// across it: buttons of a scrolling page may lie below the fold).
QStringList buttonsOutside(QWidget *root, bool across = false) {
    // Returns a description of each offending button instead of a bool. The tests join the list
    // and compare it with an empty string, so a failure prints which buttons are out of place and
    // where they are.
    QStringList out;
    const QRect window = root->window()->rect();
    for (QAbstractButton *b : root->findChildren<QAbstractButton *>()) {
        if (!b->isVisible()) continue;
        // The button's position is mapped to the window, whose own rectangle starts at 0,0, so the
        // two can be compared. QRect::right() is left plus width minus one: a button at x 1200 and
        // 80 wide ends at 1279, which is also the right edge of a window 1280 wide, and so counts
        // as inside.
        const QRect r(b->mapTo(root->window(), QPoint(0, 0)), b->size());
        const bool inside = across ? r.left() >= window.left() && r.right() <= window.right() : window.contains(r);
        // A button squeezed to less than 24 pixels wide is reported even when it lies inside the
        // window, since a layout can keep a button in view by shrinking it until it is of no use.
        if (!inside || r.width() < 24)
            out << QStringLiteral("%1 at %2,%3 %4x%5")
                       .arg(b->text().left(40))
                       .arg(r.x())
                       .arg(r.y())
                       .arg(r.width())
                       .arg(r.height());
    }
    return out;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// test of the same name. Each test builds its own fixture, so windows, scripted replies and
// sign-in are not carried over. The product and the theme are shared by all of them:
// initTestCase() sets them once, and a test that changes the theme has to put it back.
class TestUiPolish : public QObject {
    Q_OBJECT

private slots:
    // Runs once, before the first test. The product is set first because the seed colour for the
    // theme is then read from ProductConfig. Light is the state that the other tests count on when
    // they compare colours.
    void initTestCase() {
        ProductConfig::setCurrent(Product::bequora);
        platform::ui::Theme::apply(ProductConfig::seedColor(), platform::ui::Brightness::Light);
    }

    // ---- long text

    void aLongNameLeavesTheSignedInWindowNarrow() {
        // The order matters here: the width is measured only after a label holding the whole name
        // has been found. Measured earlier, the limit could be met by a window that does not
        // contain the name yet, and the test would prove nothing.
        HubApp a(QSize(1280, 720), kLongName);
        QVERIFY(a.start(profile()));
        // The name is in the window (on the account tab, shown or not).
        QVERIFY(waitFor([&] {
            const QList<QLabel *> labels = a.window->root()->findChildren<QLabel *>();
            return std::any_of(labels.begin(), labels.end(), [](const QLabel *l) { return l->text() == kLongName; });
        }));
        // The root's minimum size hint is the width its contents insist on. The limit of 1000 lies
        // below the window's 1280, so contents that need the full window, or more, fail here even
        // though they might still look right on screen.
        QVERIFY2(a.window->root()->minimumSizeHint().width() < 1000,
                 qPrintable(QString::number(a.window->root()->minimumSizeHint().width())));
    }

    void aLongTextKeepsTheDialogsButtonsVisible_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("long title") << kLongName << QStringLiteral("Remove this steward?");
        QTest::newRow("long text") << QStringLiteral("Remove?") << QStringLiteral("Remove ") + kLongName;
        QTest::newRow("both") << kLongName << kLongName;
    }
    // Runs each row in a wide and in a narrow window, with a new fixture for each. At 600 pixels
    // the limit of 1000 on the minimum width says little, so there the check on the buttons'
    // rectangles is the one that counts.
    void aLongTextKeepsTheDialogsButtonsVisible() {
        QFETCH(QString, title);
        QFETCH(QString, text);
        for (const QSize size : {QSize(1280, 720), QSize(600, 720)}) {
            testsupport::ScreenFixture f(testsupport::ScreenFixture::Options{.windowSize = size});
            QWidget *home = f.navigator()->currentPage();
            // The task is kept but its answer is not waited for: the dialog has to stay open while
            // it is measured. The pop() at the end of the loop takes it away before the next
            // window size.
            auto task = platform::ui::showAlert(home, title, text,
                                                {{QStringLiteral("Cancel"), false},
                                                 {QStringLiteral("Remove"), true, platform::ui::ButtonKind::Filled}});
            // Gives the event loop time to lay the dialog out. Positions and sizes read right
            // after showAlert() could be those from before the layout.
            settle(50);
            QWidget *dialog = f.overlay();
            QVERIFY(dialog);
            QVERIFY(f.window->root()->minimumSizeHint().width() < 1000);
            QVERIFY(findButton(QStringLiteral("Cancel"), dialog));
            QCOMPARE(buttonsOutside(dialog).join(QStringLiteral("; ")), QString());
            f.navigator()->pop();
        }
    }

    // A text of a few lines is shown whole: the dialog is as tall as its text at the
    // width it gets, and scrolls only when the window has no room for it.
    void aDialogOfAFewLinesShowsItsWholeText_data() {
        QTest::addColumn<QSize>("window");
        QTest::newRow("600 wide") << QSize(600, 720);
        QTest::newRow("1280 wide") << QSize(1280, 720);
    }
    void aDialogOfAFewLinesShowsItsWholeText() {
        QFETCH(QSize, window);
        testsupport::ScreenFixture f(testsupport::ScreenFixture::Options{.windowSize = window});
        QWidget *home = f.navigator()->currentPage();
        auto task = platform::ui::showAlert(
            home, QStringLiteral("Delete this import?"),
            QStringLiteral("Everything taken from it is removed too, including any of "
                           "your writing you added to your stories."),
            {{QStringLiteral("Cancel"), false}, {QStringLiteral("Delete"), true, platform::ui::ButtonKind::Filled}});
        settle(50);
        QWidget *dialog = f.overlay();
        QVERIFY(dialog);
        auto *scroll = dialog->findChild<QScrollArea *>();
        QVERIFY(scroll);
        // A visible scroll bar means that the text got less height than it needs. The failure
        // message gives the height of the viewport and then that of the content, so the difference
        // is the number of pixels that were short.
        QVERIFY2(
            !scroll->verticalScrollBar()->isVisible(),
            qPrintable(
                QStringLiteral("scrolls: %1 of %2").arg(scroll->viewport()->height()).arg(scroll->widget()->height())));
        f.navigator()->pop();
    }

    // A dialog's buttons fit their text in the theme's font: whole where the row has
    // room, elided with the whole text as the tooltip where it has not, never clipped
    // and never pushed out of the window.
    void aDialogsButtonsFitTheirText_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("whole");
        QTest::newRow("wide window") << 1280 << true;
        // At 360 pixels the row cannot hold both captions in full, so at least one has to be
        // elided. Which one is left open: the test accepts either, or both.
        QTest::newRow("narrow window") << 360 << false;
    }
    void aDialogsButtonsFitTheirText() {
        QFETCH(int, width);
        QFETCH(bool, whole);
        const QStringList texts{QStringLiteral("Remind me next week instead"),
                                QStringLiteral("Remove this steward now")};
        testsupport::ScreenFixture f(testsupport::ScreenFixture::Options{.windowSize = QSize(width, 720)});
        auto task = platform::ui::showAlert(f.navigator()->currentPage(), QStringLiteral("Remove?"),
                                            QStringLiteral("They will no longer be asked."),
                                            {{texts[0], false}, {texts[1], true, platform::ui::ButtonKind::Filled}});
        settle(50);
        QVERIFY(f.overlay());
        QCOMPARE(buttonsOutside(f.overlay()).join(QStringLiteral("; ")), QString());
        // The buttons are compared with the texts by index, so this relies on findChildren()
        // returning them in the order in which they were given to showAlert(). Hidden buttons are
        // left out, and the count is checked before the list is indexed.
        QList<QPushButton *> buttons;
        for (auto *b : f.overlay()->findChildren<QPushButton *>())
            if (b->isVisible()) buttons << b;
        QCOMPARE(buttons.size(), qsizetype(2));
        for (int i = 0; i < 2; ++i) {
            QPushButton *b = buttons[i];
            // Asks the style how large a button must be for this text. initFrom() copies the
            // state, palette and font metrics of the widget but knows nothing of its caption, so
            // the text is set by hand. sizeFromContents() then adds the style's own padding to the
            // bare text size.
            QStyleOptionButton option;
            option.initFrom(b);
            option.text = b->text();
            // What the theme's font needs for the shown text fits in the button.
            const QSize needed = b->style()->sizeFromContents(
                QStyle::CT_PushButton, &option,
                QSize(QFontMetrics(b->font()).horizontalAdvance(b->text()), QFontMetrics(b->font()).height()), b);
            // The text measured is the one shown, already elided or not, so this holds for both
            // rows. One pixel of difference is allowed.
            QVERIFY2(needed.width() <= b->width() + 1,
                     qPrintable(QStringLiteral("%1: %2 > %3").arg(b->text()).arg(needed.width()).arg(b->width())));
            if (whole) {
                QCOMPARE(b->text(), texts[i]);
                QCOMPARE(b->toolTip(), QString());
            } else if (b->text() != texts[i]) {
                // U+2026 is the ellipsis. A button that was cut must end with it and carry the
                // whole caption as its tooltip. A button in the narrow window that still shows its
                // whole caption skips this branch.
                QVERIFY(b->text().endsWith(QChar(0x2026)));
                QCOMPARE(b->toolTip(), texts[i]);
            }
        }
        // Without this the narrow row could pass with both captions whole, and the checks on
        // eliding above would never have run.
        if (!whole) QVERIFY(buttons[0]->text() != texts[0] || buttons[1]->text() != texts[1]);
        f.navigator()->pop();
    }

    // The name reaches two places: the page with its report button and the dialog opened from that
    // button. Both are measured, the page across its width only because it scrolls, the dialog in
    // both directions because its buttons must be in view at once.
    void aStewardshipWithALongOwnerNameKeepsItsReportDialogUsable() {
        testsupport::ScreenFixture f(testsupport::ScreenFixture::Options{.windowSize = QSize(1280, 720)});
        f.signIn();
        f.fake.replyJson("GET", kDetail, 200,
                         QJsonObject{{"owner_name", kLongName},
                                     {"status", "active"},
                                     {"my_role", "steward"},
                                     {"status_explanation", "Everything is calm."},
                                     {"threshold", 2},
                                     {"intent_statement", "Keep the family together."}});
        auto *screen = f.setRoot(new StewardshipDetailScreen(QStringLiteral("p1")));
        // The report button of the loaded detail, its name cut (the whole of it in its tooltip).
        const auto reportButton = [&]() -> QAbstractButton * {
            for (QAbstractButton *b : screen->findChildren<QAbstractButton *>())
                if (b->isVisible() && b->toolTip().startsWith(QStringLiteral("Report that ") + kLongName)) return b;
            return nullptr;
        };
        // Waits for the data and for the button made from it. The detail can be there before its
        // widgets are shown, and the width measured below would then be that of a page without the
        // name.
        QVERIFY(f.waitUntil([&] { return screen->detail().has_value() && reportButton(); }));
        QVERIFY(f.window->root()->minimumSizeHint().width() < 1000);
        QAbstractButton *report = reportButton();
        QVERIFY(report);
        QCOMPARE(buttonsOutside(screen, true).join(QStringLiteral("; ")), QString());
        tap(report);
        QVERIFY(f.waitUntil(
            [&] { return f.overlay() != nullptr && hasText(QStringLiteral("Report a passing"), f.overlay()); }));
        QVERIFY2(hasText(QStringLiteral("Report a passing"), f.overlay()),
                 qPrintable(shownTexts(f.overlay()).join(QStringLiteral(" | ")).left(300)));
        QVERIFY(findButton(QStringLiteral("Cancel"), f.overlay()));
        QCOMPARE(buttonsOutside(f.overlay()).join(QStringLiteral("; ")), QString());
    }

    // A page's title from people or the service: one line in the app bar, elided with
    // the whole title as the tooltip, and the window no wider for it than for a short
    // title.
    void anAppBarTitleElidesAndNeverWidensTheWindow_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("cut");
        QTest::newRow("short") << QStringLiteral("Grandma\u2019s garden") << false;
        QTest::newRow("2,000 characters unbroken") << kLongName << true;
        QTest::newRow("many words") << QStringLiteral("The summer we drove to the coast ").repeated(40).trimmed()
                                    << true;
        // Line breaks inside the title are a case of their own: a label that kept them would show
        // several lines, while the test expects linesFor() to return a single one, ending in an
        // ellipsis.
        QTest::newRow("lines") << QStringLiteral("First line\nsecond line ").repeated(30) << true;
    }
    void anAppBarTitleElidesAndNeverWidensTheWindow() {
        QFETCH(QString, title);
        QFETCH(bool, cut);
        for (const QSize size : {QSize(1280, 720), QSize(600, 720)}) {
            testsupport::ScreenFixture f(testsupport::ScreenFixture::Options{.windowSize = size});
            // The baseline: a page with a short title and the same two actions as the page under
            // test. With the actions equal, any width beyond this one comes from the title.
            auto *plain = f.open(new platform::ui::Page(QStringLiteral("Stories")));
            plain->appBar()->addIconAction(QStringLiteral("tune"), QStringLiteral("Settings"), {});
            plain->appBar()->addTextAction(QStringLiteral("Finish & save"), {});
            settle(20);
            const int narrow = f.window->root()->minimumSizeHint().width();
            auto *page = f.open(new platform::ui::Page(title));
            page->appBar()->addIconAction(QStringLiteral("tune"), QStringLiteral("Settings"), {});
            QPushButton *save = page->appBar()->addTextAction(QStringLiteral("Finish & save"), {});
            settle(50);
            QVERIFY2(f.window->root()->minimumSizeHint().width() <= narrow,
                     qPrintable(QString::number(f.window->root()->minimumSizeHint().width())));
            platform::ui::ClampedLabel *label = page->appBar()->titleLabel();
            QCOMPARE(label->text(), title);
            QCOMPARE(page->title(), title);
            // The label's rectangle is mapped to the root before the comparison. A title that kept
            // its full width and ran out of the window would fail here even if its text had been
            // elided.
            const QRect shown(label->mapTo(f.window->root(), QPoint(0, 0)), label->size());
            QVERIFY(f.window->root()->rect().contains(shown));
            const QStringList lines = label->linesFor(label->contentsRect().width());
            QCOMPARE(lines.size(), qsizetype(1));
            // The line is measured against the contents rectangle, since that is where the text is
            // drawn; the label's full width would also count its margins.
            QVERIFY(QFontMetrics(label->font()).horizontalAdvance(lines.first()) <= label->contentsRect().width());
            QCOMPARE(label->toolTip(), cut ? title : QString());
            // The ellipsis and the tooltip must agree: both are there when the title is cut and
            // neither when it fits. A short title with a tooltip would fail just as a cut title
            // without one.
            QCOMPARE(lines.first().endsWith(QChar(0x2026)), cut);
            // The actions stay in the window, whole, beside a title of any length: the
            // title gives way first.
            QCOMPARE(buttonsOutside(page->appBar()).join(QStringLiteral("; ")), QString());
            // In a button's text a single ampersand marks the shortcut key and is not drawn. The
            // caption is therefore compared as it is shown, where "Finish & save" must keep its
            // ampersand and must not be shortened.
            QCOMPARE(shownButtonText(save->text()), QStringLiteral("Finish & save"));
            // A title changed later (a story renamed) follows the same rule.
            page->setTitle(QStringLiteral("Stories"));
            settle(20);
            QCOMPARE(label->toolTip(), QString());
        }
    }

    // The two labels differ in whether their longest word fits 400 pixels. Both must still be able
    // to shrink to 80 pixels or less, so neither sets a floor for the window's width, and the
    // preferred width of the long word is capped as well.
    void aWrappingLabelBreaksOnlyTheWordsThatDoNotFit() {
        platform::ui::WrappingLabel shortWords(QStringLiteral("A few short words"));
        QCOMPARE(shortWords.breaksWordsAt(400), false);
        QCOMPARE(shortWords.minimumSizeHint().width() <= 80, true);
        platform::ui::WrappingLabel longWord(kLongName);
        QVERIFY(longWord.breaksWordsAt(400));
        QVERIFY(longWord.minimumSizeHint().width() <= 80);
        QVERIFY(longWord.sizeHint().width() <= 400);
        // The whole word is shown: broken over as many lines as it takes.
        const int line = QFontMetrics(longWord.font()).lineSpacing();
        // A lower bound for the height. If a W were 14 pixels wide the word would take 28,000
        // pixels, and 28,000 / 400 asks for at least 70 lines. The integer division drops a last
        // partial line, so the bound never asks for more than is needed.
        QVERIFY(longWord.heightForWidth(400) >=
                line * (QFontMetrics(longWord.font()).horizontalAdvance(kLongName) / 400));
        QCOMPARE(longWord.text(), kLongName);
    }

    // A label measures its text once per width, and measures again once its text, font
    // or margins change: after each change it answers as a new label with the same
    // settings does.
    void aLabelMeasuresAgainWhenItsTextFontOrMarginsChange_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("text") << "text";
        QTest::newRow("font") << "font";
        QTest::newRow("margins") << "margins";
    }
    void aLabelMeasuresAgainWhenItsTextFontOrMarginsChange() {
        QFETCH(QString, change);
        const QString before = QStringLiteral("Short");
        const QString after =
            QStringLiteral("A much longer title that wraps over several lines at this width ") + kLongName;
        platform::ui::WrappingLabel wrapping(before);
        platform::ui::ClampedLabel clamped(before, 3);
        // These calls are made for their effect, which is why the results are thrown away. Each
        // label has to hold a measurement for both widths before the change, or there would be
        // nothing outdated for it to answer with afterwards.
        for (const int width : {120, 240}) { // measured and kept
            (void)wrapping.heightForWidth(width);
            (void)clamped.linesFor(width);
            (void)clamped.heightForWidth(width);
        }
        // Takes a QLabel so that one lambda serves both classes. The setters used are not virtual,
        // so through this reference QLabel's and QWidget's own versions run. The labels have to
        // notice the change themselves and cannot rely on hiding a setter.
        const auto apply = [&](QLabel &label) {
            if (change == QLatin1String("text")) {
                label.setText(after);
            } else if (change == QLatin1String("font")) {
                QFont big = label.font();
                // QFont::pointSize() is -1 for a font whose size was set in pixels, so that case
                // is scaled by its pixel size. Three times the size, for example 10 to 30 points,
                // is enough to alter the height clearly.
                if (big.pointSize() > 0) big.setPointSize(big.pointSize() * 3);
                else big.setPixelSize(big.pixelSize() * 3);
                label.setFont(big);
            } else {
                // The side margins take 60 pixels away from the text: at a width of 120 half of it
                // is left, so a height kept from before the change may no longer hold.
                label.setContentsMargins(30, 5, 30, 5);
            }
        };
        apply(wrapping);
        apply(clamped);
        // The reference labels have never measured anything before this point, so they cannot hold
        // an old result. They get the final text, font and margins and, for the clamped one, the
        // same limit of three lines.
        platform::ui::WrappingLabel freshWrapping(wrapping.text());
        platform::ui::ClampedLabel freshClamped(clamped.text(), 3);
        freshWrapping.setFont(wrapping.font());
        freshClamped.setFont(clamped.font());
        freshWrapping.setContentsMargins(wrapping.contentsMargins());
        freshClamped.setContentsMargins(clamped.contentsMargins());
        for (const int width : {120, 240}) {
            QCOMPARE(wrapping.heightForWidth(width), freshWrapping.heightForWidth(width));
            QCOMPARE(clamped.linesFor(width), freshClamped.linesFor(width));
            QCOMPARE(clamped.heightForWidth(width), freshClamped.heightForWidth(width));
        }
    }

    // ---- read-only fields

    // A read-only field keeps the normal text colour on its own surface, also inside a
    // disabled form, while an empty one's hint stays lighter than real text.
    void aReadOnlyFieldShowsRealTextNotAHint_data() {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("formEnabled");
        // Two themes, three kinds of field and two states of the form give twelve rows, named for
        // instance "dark rich disabled form".
        for (const bool dark : {false, true})
            for (const char *kind : {"line", "plain", "rich"})
                for (const bool enabled : {true, false})
                    QTest::addRow("%s %s %s", dark ? "dark" : "light", kind, enabled ? "form" : "disabled form")
                        << dark << QString::fromLatin1(kind) << enabled;
    }
    void aReadOnlyFieldShowsRealTextNotAHint() {
        QFETCH(bool, dark);
        QFETCH(QString, kind);
        QFETCH(bool, formEnabled);
        using platform::ui::Theme;
        // Applied before any widget is created, so the fields are made under the theme whose
        // colours they are compared with.
        Theme::apply(ProductConfig::seedColor(),
                     dark ? platform::ui::Brightness::Dark : platform::ui::Brightness::Light);
        // A failing QVERIFY or QCOMPARE returns from the test at once. The guard puts the light
        // theme back on each way out, so that a failure in a dark row does not leave the tests
        // that follow in the dark theme.
        const auto restore =
            qScopeGuard([] { Theme::apply(ProductConfig::seedColor(), platform::ui::Brightness::Light); });
        const platform::ui::ColorScheme &c = Theme::current();

        QWidget form;
        form.resize(320, 200);
        auto *column = new QVBoxLayout(&form);
        // Builds one field of the kind named by the row and adds it to the form. The rich editor
        // gets its text through setPlainText(), because its constructor would read the string as
        // HTML.
        const auto make = [&](const QString &text) -> QWidget * {
            QWidget *w = nullptr;
            if (kind == QLatin1String("line")) {
                auto *e = new QLineEdit(text, &form);
                e->setPlaceholderText(QStringLiteral("A hint"));
                w = e;
            } else if (kind == QLatin1String("plain")) {
                auto *e = new QPlainTextEdit(text, &form);
                e->setPlaceholderText(QStringLiteral("A hint"));
                w = e;
            } else {
                auto *e = new QTextEdit(&form);
                e->setPlainText(text);
                e->setPlaceholderText(QStringLiteral("A hint"));
                w = e;
            }
            column->addWidget(w);
            return w;
        };
        QWidget *filled = make(QStringLiteral("Stored title"));
        QWidget *empty = make(QString());
        form.show();
        settle(20);
        // Made read-only after they have been shown, as when a loaded page is locked later.
        // Disabling the form comes last, so the colours set here have to survive that change too.
        for (QWidget *w : {filled, empty}) platform::ui::setReadOnlyField(w, true);
        form.setEnabled(formEnabled);
        settle(20);

        // A disabled widget is painted from the Disabled group of its palette. Reading Active in
        // both cases would miss text that turns grey once the form is disabled.
        const QPalette::ColorGroup group = formEnabled ? QPalette::Active : QPalette::Disabled;
        const QColor text = filled->palette().color(group, QPalette::Text);
        // Compared with the alpha channel included: the right colour at half opacity would have
        // the same plain name and yet look like a hint.
        QCOMPARE(text.name(QColor::HexArgb), c.onSurface.name(QColor::HexArgb));
        // The read-only surface: the field's own background, not the page's.
        const QImage picture = filled->grab().toImage();
        // Taken 6 pixels from the right edge at half height, so at x 294 in a picture 300 wide.
        // The point lies beyond the short text and inside the frame, where the field's background
        // is painted.
        const QColor surface = picture.pixelColor(picture.width() - 6, picture.height() / 2);
        QCOMPARE(surface.name(), c.surfaceContainerHighest.name());
        QVERIFY(platform::ui::contrastRatio(text, surface) >= 7.0);
        // The hint: lighter than real text, and still there.
        const QColor hint = platform::ui::blend(surface, empty->palette().color(group, QPalette::PlaceholderText),
                                                empty->palette().color(group, QPalette::PlaceholderText).alphaF());
        const double hintContrast = platform::ui::contrastRatio(hint, surface);
        // The hint is bounded on both sides. If the real text has a contrast of 15, the hint must
        // stay below 9 so that the two can be told apart, and the next check keeps it at 2 or more
        // so that it does not disappear.
        QVERIFY2(hintContrast < platform::ui::contrastRatio(text, surface) * 0.6,
                 qPrintable(QString::number(hintContrast)));
        QVERIFY2(hintContrast >= 2.0, qPrintable(QString::number(hintContrast)));

        // Editable again: the ordinary look comes back.
        form.setEnabled(true);
        platform::ui::setReadOnlyField(filled, false);
        settle(20);
        // All three kinds of field have a readOnly property, so it can be read by name without
        // casting to the right class.
        QCOMPARE(filled->property("readOnly").toBool(), false);
        const QImage editable = filled->grab().toImage();
        QVERIFY(editable.pixelColor(editable.width() - 6, editable.height() / 2).name() !=
                c.surfaceContainerHighest.name());
    }

    void aDeliveredMessageShowsItsTitleAsText() {
        testsupport::ScreenFixture f(testsupport::ScreenFixture::Options{.windowSize = QSize(560, 1400)});
        // Put in place before the editor is created, so the screen is built with the test recorder
        // present and the test does not depend on a microphone.
        f.hold<platform::media::ScopedTestAudioRecorder>();
        f.signIn();
        f.fake.replyJson("GET", QStringLiteral("/v1/bequora/messages/m-5"), 200,
                         QJsonObject{{"id", "m-5"},
                                     {"kind", "letter"},
                                     {"title", "For your wedding day"},
                                     {"recipient_name", "Ann"},
                                     {"body_text", "Stored body"},
                                     {"trigger_type", "on_release"},
                                     {"status", "delivered"}});
        auto *editor = f.open(new MessageEditorScreen(QStringLiteral("m-5")));
        // The message shown as it was loaded.
        QVERIFY(f.waitUntil([&] {
            // The title field is looked for only once the form is shown; until then the condition
            // stays false. Waiting for the text as well makes sure that the reply has been filled
            // in and not just that the form has appeared.
            QLineEdit *title = isShown(editor->form()) ? findField(QStringLiteral("Title"), editor) : nullptr;
            return title && title->text() == QStringLiteral("For your wedding day");
        }));
        QVERIFY(!editor->form()->isEnabled()); // nothing takes input
        const QColor normal = platform::ui::Theme::current().onSurface;
        QLineEdit *title = findField(QStringLiteral("Title"), editor);
        QVERIFY(title);
        QCOMPARE(title->text(), QStringLiteral("For your wedding day"));
        QVERIFY(title->isReadOnly());
        // The form is disabled, so its fields are painted from the Disabled group. The normal
        // colour has to be found there, or a delivered message would look greyed out.
        QCOMPARE(title->palette().color(QPalette::Disabled, QPalette::Text).name(QColor::HexArgb),
                 normal.name(QColor::HexArgb));
        QVERIFY(editor->bodyEdit()->isReadOnly());
        QCOMPARE(editor->bodyEdit()->palette().color(QPalette::Disabled, QPalette::Text).name(QColor::HexArgb),
                 normal.name(QColor::HexArgb));
    }

    // ---- reloads

    void imStillHereKeepsTheHubsScrollPosition() {
        HubApp a(QSize(480, 500));
        QVERIFY(a.start(profile(12)));
        QVERIFY(waitFor([&] { return a.bar()->maximum() > 200; })); // the hub laid out, taller than the window
        // A position away from both ends, since the maximum is over 200. A view that jumped to the
        // top or to the bottom after the reload would not end at 120 by chance.
        a.bar()->setValue(120);
        QAbstractButton *still = findButton(QStringLiteral("I'm still here"), a.hub());
        QVERIFY(still);
        QWidget *window = a.window->root()->window();
        window->activateWindow();
        // QApplication::focusWidget() names a widget only while its window is active. In an
        // inactive window setFocus() is merely remembered, and the comparison below would fail.
        QVERIFY(QTest::qWaitForWindowActive(window, 60000));
        still->setFocus();
        QCOMPARE(QApplication::focusWidget(), still);
        const int loads = a.fake.count("GET", kProfile);
        // A QPointer becomes null when its object is destroyed. That tells the rebuilt hub from
        // the old one, whose button has the same text and had the focus too.
        const QPointer<QAbstractButton> before(still);
        tap(still);
        QVERIFY(a.waitUntil([&] { return a.fake.count("GET", kProfile) == loads + 1 && a.loaded(); }));
        // The rebuilt hub is done: its new button took the keyboard back, and the view
        // went back where it was once the new list was laid out.
        QVERIFY(a.waitUntil([&] {
            QAbstractButton *focused = a.focusedButton();
            return !before && focused && focused->text() == QStringLiteral("I'm still here") &&
                   a.bar()->maximum() > 200;
        }));
        QCOMPARE(a.bar()->value(), 120);
    }

    // The control the person used still has the focus once the hub is rebuilt: the new
    // button of the same text, not the list's first or last control.
    void aReloadKeepsTheFocusOnTheControlUsed_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("how");
        QTest::newRow("I'm still here, tapped") << QStringLiteral("I'm still here") << QStringLiteral("tap");
        QTest::newRow("I'm still here, Space") << QStringLiteral("I'm still here") << QStringLiteral("space");
        QTest::newRow("a tile, then F5") << QStringLiteral("Your stories") << QStringLiteral("f5");
        // "Chapter 3" is one of twelve, so it is neither the first nor the last control. Focus
        // that falls back to either end of the list would be noticed.
        QTest::newRow("a chapter, then F5") << QStringLiteral("Chapter 3") << QStringLiteral("f5");
    }
    void aReloadKeepsTheFocusOnTheControlUsed() {
        QFETCH(QString, control);
        QFETCH(QString, how);
        HubApp a(QSize(480, 500));
        QVERIFY(a.start(profile(12)));
        QVERIFY(waitFor([&] { return a.bar()->maximum() > 200; })); // the hub laid out, taller than the window
        QWidget *window = a.window->root()->window();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window, 60000));
        QAbstractButton *used = findButton(control, a.hub());
        QVERIFY(used);
        const QPointer<QAbstractButton> before(used); // gone once the hub is rebuilt
        used->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), used);
        // Read after the control got the focus, so any scrolling that came with it is already part
        // of the value expected after the reload.
        const int value = a.bar()->value();
        const int loads = a.fake.count("GET", kProfile);
        // A tap and Space press the control itself and so reload through its own action. F5 goes
        // to the native window instead, as a key from the platform would, and finds its handler
        // from there.
        if (how == QLatin1String("tap")) tap(used);
        else if (how == QLatin1String("space")) QTest::keyClick(used, Qt::Key_Space);
        else QTest::keyClick(window->windowHandle(), Qt::Key_F5);
        QVERIFY(a.waitUntil([&] { return a.fake.count("GET", kProfile) == loads + 1 && a.loaded(); }));
        // The rebuilt hub gives the keyboard back once its new widgets show (the checks
        // below say where it went should that never come).
        a.waitUntil([&] {
            QAbstractButton *focused = a.focusedButton();
            // text() returns a copy, so removing the shortcut ampersand changes the string
            // compared here and not the button.
            return !before && focused && focused->text().remove(QLatin1Char('&')) == control;
        });
        auto *focused = qobject_cast<QAbstractButton *>(QApplication::focusWidget());
        // On failure the message names the class of the widget that has the focus instead, or says
        // that nothing has it.
        QVERIFY2(focused,
                 QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "no focus");
        QCOMPARE(focused->text().remove(QLatin1Char('&')), control);
        QVERIFY(a.hub()->isAncestorOf(focused));
        QCOMPARE(a.bar()->value(), value);
    }

    void f5RefreshesTheHubWhereverTheFocusIs() {
        HubApp a(QSize(480, 700));
        QVERIFY(a.start(profile()));
        settle(50);
        // With no focus widget the key has no control to go to first, so F5 has to work at the
        // level of the window. It is sent to the window handle for the same reason.
        if (QWidget *focus = QApplication::focusWidget()) focus->clearFocus();
        const int loads = a.fake.count("GET", kProfile);
        QTest::keyClick(a.window->root()->windowHandle(), Qt::Key_F5);
        QVERIFY(a.waitUntil([&] { return a.fake.count("GET", kProfile) == loads + 1; }));
    }

    void aPageNotBuiltYetSaysSo() {
        testsupport::ScreenFixture f;
        auto *page = f.open(new PlaceholderScreen(QStringLiteral("Your stories")));
        QVERIFY(findLabel(PlaceholderScreen::kNotAvailable, page));
    }

    // ---- Escape

    void escapeClosesAConfirmationWithoutFocus_data() {
        QTest::addColumn<bool>("dismissible");
        QTest::newRow("dismissible") << true;
        QTest::newRow("not dismissible: stays") << false;
    }
    void escapeClosesAConfirmationWithoutFocus() {
        QFETCH(bool, dismissible);
        testsupport::ScreenFixture f;
        QWidget *home = f.navigator()->currentPage();
        // Two levels of absence are told apart: an empty optional means that the dialog has not
        // finished, while a filled one with an invalid QVariant means that it closed without a
        // button being chosen.
        std::optional<QVariant> answer;
        const QList<platform::ui::AlertButton> buttons{{QStringLiteral("Cancel"), false},
                                                       {QStringLiteral("Remove"), true}};
        const QString title = QStringLiteral("Remove this story?");
        const QString text = QStringLiteral("It will be gone.");
        // The lambda has a name because its coroutine reaches the captured variables through the
        // lambda object. A temporary would be gone after the first suspension; this one lives
        // until the test ends.
        auto run = [&]() -> QCoro::Task<void> {
            // (Named arguments: GCC 12 may destroy temporaries of a co_await twice.)
            const QVariant v = co_await platform::ui::showAlert(home, title, text, buttons, dismissible);
            answer = v;
        };
        auto task = run();
        QVERIFY(f.waitUntil([&] { return f.overlay() != nullptr; }));
        if (QWidget *focus = QApplication::focusWidget()) focus->clearFocus();
        QCOMPARE(QApplication::focusWidget(), nullptr);
        QTest::keyClick(f.window->root()->windowHandle(), Qt::Key_Escape);
        // Needed most by the row that must stay open: without the pause the check could pass just
        // because the key had not been handled yet.
        settle(50);
        if (dismissible) {
            QVERIFY(f.waitUntil([&] { return answer.has_value(); }));
            QVERIFY(!answer->isValid());
            QCOMPARE(f.overlay(), nullptr);
        } else {
            QVERIFY(f.overlay());
            QVERIFY(!answer.has_value());
            // The dialog is closed by the test itself and the coroutine is waited for, so that it
            // finishes while the answer and the strings it refers to still exist.
            f.navigator()->pop();
            QVERIFY(f.waitUntil([&] { return answer.has_value(); }));
        }
    }

    // ---- the file chooser

    // Picking a file happens inside the window, over a scrim, as the other dialogs do:
    // no window of its own. The chooser's Open gives the file; Cancel and Escape give
    // nothing.
    void theFileChooserOpensInsideTheWindow_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("picked");
        QTest::newRow("open") << QStringLiteral("open") << true;
        QTest::newRow("cancel") << QStringLiteral("cancel") << false;
        QTest::newRow("escape") << QStringLiteral("escape") << false;
    }
    void theFileChooserOpensInsideTheWindow() {
        QFETCH(QString, how);
        QFETCH(bool, picked);
        // The folder and its contents are removed when this object is destroyed, so it has to live
        // until the picked file has been read at the end of the test.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Portrait.png"));
        {
            // The inner block closes the file before the chooser opens. Its nine bytes are then on
            // disk and not still in the write buffer.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("png bytes");
        }
        testsupport::ScreenFixture f(testsupport::ScreenFixture::Options{.windowSize = QSize(1280, 720)});
        QWidget *window = f.window->root()->window();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window, 60000));
        platform::media::FileDialogMediaPicker picker;
        // The outer optional says whether the picker has finished, the inner one whether a file
        // was chosen. Cancel and Escape must fill the outer one and leave the inner one empty.
        std::optional<std::optional<platform::media::PickedFile>> result;
        auto run = [&]() -> QCoro::Task<void> {
            auto file = co_await picker.pickImage(platform::media::PickSource::gallery);
            result = std::move(file);
        };
        auto task = run();
        QVERIFY(f.waitUntil([&] { return f.overlay() && f.overlay()->findChild<QFileDialog *>(); }));
        auto *chooser = f.overlay()->findChild<QFileDialog *>();
        QVERIFY(chooser);
        QVERIFY(!chooser->isWindow());
        QCOMPARE(chooser->window(), window);
        // Any second visible top-level widget fails the test, which catches a chooser that opens a
        // window of its own beside the one embedded in the overlay. The message gives its class.
        for (QWidget *top : QApplication::topLevelWidgets())
            QVERIFY2(top == window || !top->isVisible(), top->metaObject()->className());
        QVERIFY(hasText(QStringLiteral("Choose a photo"), f.overlay()));
        QCOMPARE(chooser->nameFilters(), platform::media::FileDialogMediaPicker::imageFilters());
        QCOMPARE(buttonsOutside(f.overlay()).join(QStringLiteral("; ")), QString());
        if (how == QLatin1String("open")) {
            // As a person would: go to the folder, type the name, press Enter.
            chooser->setDirectory(dir.path());
            // fileNameEdit is the object name of the name field in Qt's own file dialog. A native
            // dialog has no such child widget, so the lookup also depends on Qt's version being
            // used.
            auto *name = chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            typeInto(name, QStringLiteral("Portrait.png"));
            pressEnter(name);
        } else if (how == QLatin1String("cancel")) {
            tap(findButton(QStringLiteral("Cancel"), chooser));
        } else {
            // Without focus in the chooser, Escape reaches the window and not the name field.
            // Closing must work from there too.
            if (QWidget *focus = QApplication::focusWidget()) focus->clearFocus();
            QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
        }
        QVERIFY(f.waitUntil([&] { return result.has_value(); }));
        QCOMPARE(f.overlay(), nullptr);
        QCOMPARE(result->has_value(), picked);
        if (picked) {
            // Canonical paths are compared because the temporary folder may be reached through a
            // symbolic link, in which case the same file has two spellings.
            QCOMPARE(QFileInfo((*result)->path).canonicalFilePath(), QFileInfo(path).canonicalFilePath());
            QCOMPARE((*result)->readAll(), QByteArray("png bytes"));
        }
    }

    // The share sheet keeps its buttons in view above the window's bottom edge.
    void theShareSheetShowsItsButtons_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1280x720") << QSize(1280, 720);
        QTest::newRow("600x720") << QSize(600, 720);
    }
    void theShareSheetShowsItsButtons() {
        QFETCH(QSize, size);
        testsupport::ScreenFixture f(testsupport::ScreenFixture::Options{.windowSize = size});
        QWidget *window = f.window->root()->window();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window, 60000));
        auto task =
            platform::device::shareText(QStringLiteral("Your invite code: 7K3-P9Q."), QStringLiteral("An invitation"));
        QVERIFY(f.waitUntil([&] { return f.overlay() != nullptr; }));
        // Positions read while the sheet is still moving would be those of some point on its way,
        // with the buttons possibly below the window's edge.
        QVERIFY(f.waitUntil([&] { return overlaySettled(f.overlay()); })); // the sheet has slid up
        for (const QString &text : {QStringLiteral("Copy"), QStringLiteral("Email"), QStringLiteral("Close")}) {
            QAbstractButton *b = findButton(text, f.overlay());
            QVERIFY2(b, qPrintable(text));
            const QRect r(b->mapTo(window, QPoint(0, 0)), b->size());
            QVERIFY2(window->rect().contains(r), qPrintable(text));
            // Not cut off by the sheet's own edge either.
            const QWidget *panel = f.overlay()->parentWidget();
            QVERIFY2(QRect(panel->mapTo(window, QPoint(0, 0)), panel->size()).contains(r), qPrintable(text));
        }
        f.navigator()->pop();
    }

    // ---- the microphone

    void theRecordButtonNamesWhatIsMissing_data() {
        QTest::addColumn<bool>("inputDevice");
        QTest::addColumn<bool>("permission");
        QTest::addColumn<QString>("said");
        QTest::newRow("no input device") << false << true << QStringLiteral("No microphone was found on this device.");
        QTest::newRow("refused") << true << false << QStringLiteral("Microphone permission is needed to record.");
    }
    // In each row one condition fails while the other holds, so the message can be traced to the
    // one that is missing. The recorder is scripted before the editor opens and before the button
    // is tapped.
    void theRecordButtonNamesWhatIsMissing() {
        QFETCH(bool, inputDevice);
        QFETCH(bool, permission);
        QFETCH(QString, said);
        testsupport::ScreenFixture f(testsupport::ScreenFixture::Options{.windowSize = QSize(560, 1400)});
        auto &recorder = f.hold<platform::media::ScopedTestAudioRecorder>();
        recorder.script().inputDevice = inputDevice;
        recorder.script().permission = permission;
        f.signIn();
        f.open(new MessageEditorScreen);
        tap(findButton(QStringLiteral("Record your voice")));
        QVERIFY(f.waitUntil([&] { return !f.requestedSnackBars().isEmpty(); }));
        // Compares the whole list, so a second message for the same tap would fail as well.
        QCOMPARE(f.requestedSnackBars(), QStringList{said});
        QVERIFY(findButton(QStringLiteral("Record your voice")));
        // The button is still offered for another try, and the recorder was never started: the
        // check has to come before recording begins, not after a failed start.
        QCOMPARE(recorder.script().starts, 0);
    }

    // ---- markup

    // Markup in people's or the service's text is shown as written by every shared
    // widget: a page title (and its tooltip while cut), a dialog's title, text, label
    // and fitted button (and its tooltip), a text field's label, a snack bar.
    void markupFromPeopleIsShownAsWritten() {
        testsupport::ScreenFixture f(testsupport::ScreenFixture::Options{.windowSize = QSize(600, 900)});
        // The repeated words add 260 characters, which neither the app bar nor a dialog button can
        // show in a window 600 pixels wide. That forces both to be cut, and so brings in the
        // tooltips this test reads.
        const QString longMarkup = kMarkup + QStringLiteral(" and more words").repeated(20);
        auto *page = f.open(new platform::ui::Page(longMarkup));
        auto *field = new platform::ui::TextField(kMarkup);
        page->setBody(field);
        // Cut, so the tooltip holds it.
        QVERIFY(waitFor([&] { return !page->appBar()->titleLabel()->toolTip().isEmpty(); }));

        auto *dialog = new platform::ui::AlertDialog(kMarkup);
        dialog->setText(kMarkup);
        dialog->addButton(longMarkup, platform::ui::ButtonKind::Filled, [] {});
        platform::ui::showDialog(page, dialog);
        platform::ui::showSnackBar(page, kMarkup);
        const auto tipsHoldingMarkup = [&] {
            QStringList tips;
            for (QWidget *w : f.window->root()->findChildren<QWidget *>())
                if (w->toolTip().contains(QStringLiteral("big"))) tips << w->toolTip();
            return tips;
        };
        // The dialog and the bar are on screen, the dialog laid out (its button fitted to
        // its row, with the whole text as the tooltip).
        QVERIFY(f.waitUntil([&] {
            // The wait accepts two or more tooltips, while the exact number is compared further
            // down, so an unexpected third one is reported as a wrong count and not as a timeout.
            return f.overlay() != nullptr && f.window->snackBars()->isShowing() && tipsHoldingMarkup().size() >= 2;
        }));
        QCOMPARE(richTextHolding(f.window->root()), QStringList());

        // A tooltip that holds markup reads as the text itself.
        const QStringList tips = tipsHoldingMarkup();
        QCOMPARE(tips.size(), qsizetype(2)); // the title's and the fitted button's
        for (const QString &tip : std::as_const(tips)) {
            // The tooltip is read as HTML and turned back into plain text, as rich text would
            // appear on screen. Raw markup would lose its tags on the way and no longer match the
            // original; escaped markup comes back as written. simplified() evens out the white
            // space on both sides.
            QTextDocument shown;
            shown.setHtml(tip);
            QCOMPARE(shown.toPlainText().simplified(), longMarkup.simplified());
        }
        // The first dialog has to go before the next one opens, or f.overlay() could already be
        // set by it and the wait below would end too early.
        f.navigator()->pop();

        TextInputOptions options;
        options.title = kMarkup;
        options.label = kMarkup;
        options.hint = QStringLiteral("Name");
        auto answer = platform::ui::showTextInputDialog(page, options);
        QVERIFY(f.waitUntil([&] { return f.overlay() != nullptr; }));
        QCOMPARE(richTextHolding(f.overlay()), QStringList());
        f.navigator()->pop();
        // Run after pop(), since the task finishes once its dialog is closed. Run before it, this
        // would wait for an answer that nobody gives.
        testsupport::runTask(std::move(answer));
    }
};

// Creates the QApplication that the widgets need and runs the slots. The class is declared in a
// .cpp file and uses Q_OBJECT, so the moc output has to be included after it.
QTEST_MAIN(TestUiPolish)
#include "tst_ui_polish.moc"

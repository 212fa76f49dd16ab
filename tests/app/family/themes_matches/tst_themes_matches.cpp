// Story matches and themes: a match card lays its first two tellings side by side only
// when wider than 600 and stacks them otherwise (a single telling at every width, and a
// third one never disappears), labels its passages with the telling's label or the
// default, shows only open differences, whose clarification or dismissal is sent and
// makes the group reload; the themes screen shows, confirms, renames and rejects themes,
// finds new ones (disabled while it reads), places historical events beside stories,
// keeps what a load read before it failed, and drops what comes after it closed.
#include "../caught_up.h"
#include "fake_service.h"
#include "family/family_tree.h"
#include "family/screens/family_views.h"
#include "family/screens/story_matches.h"
#include "kit/loading_body.h"
#include "platform/ui/page.h"
#include "support/screen_fixture.h"
#include "support/text_dialog.h"
#include "support/ui_helpers.h"

#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace testsupport::ui;

namespace {

// These paths serve twice: to set the fake service's replies and to count or read the requests
// that reached it. The last two have the id d-1 built in, so a difference whose answer is checked
// through them must carry that id in its JSON.
const QString kThemes = QStringLiteral("/v1/bequora/family-graph/themes");
const QString kExtract = QStringLiteral("/v1/bequora/family-graph/themes/extract");
const QString kContext = QStringLiteral("/v1/bequora/family-graph/context");
const QString kDismiss = QStringLiteral("/v1/bequora/family-graph/differences/d-1/dismiss");
const QString kClarify = QStringLiteral("/v1/bequora/family-graph/differences/d-1/clarify");

// Builds one telling, with passages "Ann 0", "Ann 1" and so on for the author "Ann". The label key
// is written only when the caller passes a label, so by default it is absent rather than null or
// empty. The year is fixed at 1963, which the heading checks in the layout test rely on.
QJsonObject story(const QString &author, int passages = 1, const QJsonValue &label = QJsonValue::Undefined) {
    QJsonArray list;
    for (int i = 0; i < passages; ++i) list.append(QJsonObject{{"text", author + QStringLiteral(" %1").arg(i)}});
    QJsonObject s{{"author", author}, {"year", 1963}, {"passages", list}};
    if (!label.isUndefined()) s.insert("label", label);
    return s;
}

// The differences key is present even when the caller gives none; it then holds an empty array.
// The note is the same for every match, so a test can look for that one sentence.
QJsonObject match(const QJsonArray &stories, const QJsonArray &differences = {}) {
    return QJsonObject{{"stories", stories}, {"differences", differences}, {"note", "The same winter."}};
}

// Passage texts are built from the theme's name, so "Thrift" with two passages gives "Thrift
// passage 0" and "Thrift passage 1". The kind is fixed at "value"; a test chooses only the status,
// the number of passages and the evidence.
QJsonObject theme(const QString &id, const QString &name, const QString &status, int passages = 1,
                  const QString &evidence = QStringLiteral("words")) {
    QJsonArray list;
    for (int i = 0; i < passages; ++i) list.append(QJsonObject{{"text", name + QStringLiteral(" passage %1").arg(i)}});
    return QJsonObject{{"id", id},         {"name", name},    {"kind", "value"}, {"evidence", evidence},
                       {"passages", list}, {"status", status}};
}

// The screen that shows a match card: the card's steps run on its state.
class MatchPage : public platform::ui::Page {
public:
    MatchPage() : Page(QStringLiteral("Match")) {}
    // The second argument is a callback that does nothing. Reloads are counted through the
    // callback handed to the card itself, not through this one.
    ScreenState state{this, [] {}};
};

// Adds to the screen fixture the two ways these tests start, with a match card or with a loaded
// themes screen. Each test creates its own instance, so replies, request counts and reload counts
// don't carry over from one test or data row to the next.
class MatchApp : public testsupport::ScreenFixture {
public:
    // The window is 1300 wide so that the widest card a test asks for, 900, fits without being
    // squeezed. Signing in happens here, before a test can open a screen.
    MatchApp() : ScreenFixture(Options{.windowSize = QSize(1300, 900)}) { signIn(); }

    // A match card `width` wide on a page of its own, whose steps run on the page's state;
    // `changed` counts its reload calls.
    MatchCard *card(const QJsonObject &m, int width) {
        auto *page = new MatchPage;
        auto *holder = new QWidget;
        auto *column = new QVBoxLayout(holder);
        // The reload callback captures the fixture, so the fixture has to outlive the card. The
        // tests ensure this by keeping the fixture as a local variable and opening every card
        // through it.
        auto *c = new MatchCard(
            m, page->state, [this] { ++changed; }, holder);
        // A fixed width sets the minimum and the maximum together. That is why the wait below can
        // compare the card's width with its minimum width to tell that the layout has given it the
        // size asked for.
        c->setFixedWidth(width);
        column->addWidget(c, 0, Qt::AlignLeft | Qt::AlignTop);
        column->addStretch(1);
        page->setBody(holder);
        open(page);
        // QVERIFY leaves its function with a plain return, which would not compile in a method
        // that returns a pointer, so it sits in a lambda called on the spot. A timeout is recorded
        // as a failure but ends only the lambda: the card is still returned and the test goes on.
        [&] { QVERIFY(waitUntil([c] { return c->isVisible() && c->width() == c->minimumWidth(); })); }();
        settle();
        return c;
    }
    // Both replies are set before the screen opens, so its first load finds them. The method
    // returns after that load has ended, with one GET of the themes already counted; later checks
    // expect 1 for no reload and 2 for one reload. A test that needs the load to fail or hang
    // opens the screen itself.
    ThemesScreen *themes(const QJsonArray &themes, const QJsonObject &context = QJsonObject{{"items", QJsonArray{}}}) {
        fake.replyJson("GET", kThemes, 200, themes);
        fake.replyJson("GET", kContext, 200, context);
        auto *s = open(new ThemesScreen);
        [&] { QVERIFY(waitUntil([s] { return !s->isLoading(); })); }();
        settle();
        return s;
    }
    // The index must belong to a request that has already arrived, so callers first wait for
    // something that can only follow it, such as the reload.
    QString body(const QByteArray &method, const QString &path, int i = 0) const {
        return QString::fromUtf8(fake.requests(method, path).at(i).body);
    }
    // Counts for the whole fixture and is never reset, so two cards opened in the same test would
    // add to the same number.
    int changed = 0;
};

} // namespace

// Qt Test runs each private slot as a test, and one that has a partner ending in _data runs once
// per row of that partner's table. Except for the two tests that call a free function directly,
// each test or row builds its own MatchApp.
class TestThemesMatches : public QObject {
    Q_OBJECT

private slots:
    // The limit is strict: 601 qualifies and 600 does not. Width alone is not enough either, since
    // fewer than two tellings never give a pair, while a third does not prevent one.
    void sideBySideByWidth_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("stories");
        QTest::addColumn<bool>("sideBySide");
        QTest::newRow("601, two") << 601 << 2 << true;
        QTest::newRow("600, two") << 600 << 2 << false;
        QTest::newRow("601, one") << 601 << 1 << false;
        QTest::newRow("601, none") << 601 << 0 << false;
        QTest::newRow("wide, three") << 1200 << 3 << true;
    }
    void sideBySideByWidth() {
        QFETCH(int, width);
        QFETCH(int, stories);
        QFETCH(bool, sideBySide);
        // This asks the rule itself, with no widget involved. cardLayoutByWidth checks that a real
        // card follows the same rule.
        QCOMPARE(family_tree::sideBySide(width, stories), sideBySide);
    }

    // The year may arrive as a number or as free text, and both are shown after the dot. Without a
    // year the dot goes too, leaving just the author.
    void storyHeadings_data() {
        QTest::addColumn<QJsonObject>("story");
        QTest::addColumn<QString>("heading");
        QTest::newRow("with a year") << QJsonObject{{"author", "Ann"}, {"year", 1963}} << "Ann \u00b7 1963";
        QTest::newRow("year as text") << QJsonObject{{"author", "Ann"}, {"year", "about 1963"}}
                                      << "Ann \u00b7 about 1963";
        QTest::newRow("no year") << QJsonObject{{"author", "Ann"}} << "Ann";
    }
    void storyHeadings() {
        QFETCH(QJsonObject, story);
        QFETCH(QString, heading);
        QCOMPARE(family_tree::storyHeading(story), heading);
    }

    // A card at 601 shows two columns, at 600 it stacks them; a single telling works
    // (stacked) at 601; a third telling stays on the card beside a wide pair.
    void cardLayoutByWidth_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("stories");
        QTest::addColumn<bool>("sideBySide");
        QTest::newRow("601 px, two stories") << 601 << 2 << true;
        QTest::newRow("600 px, two stories") << 600 << 2 << false;
        QTest::newRow("601 px, one story") << 601 << 1 << false;
        QTest::newRow("900 px, three stories") << 900 << 3 << true;
        QTest::newRow("500 px, three stories") << 500 << 3 << false;
    }
    void cardLayoutByWidth() {
        QFETCH(int, width);
        QFETCH(int, stories);
        QFETCH(bool, sideBySide);
        MatchApp a;
        QJsonArray list;
        for (int i = 0; i < stories; ++i) list.append(story(QStringLiteral("Teller %1").arg(i)));
        MatchCard *c = a.card(match(list), width);
        QCOMPARE(c->isSideBySide(), sideBySide);
        const QList<QWidget *> columns = c->storyColumns();
        // One column per telling, so a third telling that was dropped or merged would fail here
        // before any position is compared.
        QCOMPARE(columns.size(), stories);
        for (QWidget *column : columns) QVERIFY(column->isVisible());
        for (int i = 0; i < stories; ++i) QVERIFY(hasText(QStringLiteral("Teller %1 \u00b7 1963").arg(i), c));
        // Maps each column's corner into the card's coordinates, so positions can be compared even
        // if the columns sit in different parent widgets.
        const auto top = [&](int i) { return columns.at(i)->mapTo(c, QPoint(0, 0)); };
        if (sideBySide) {
            QCOMPARE(top(0).y(), top(1).y());
            // The second column must start at least 12 pixels after the first one ends. If the
            // first began at 0 and were 290 wide, the second could start at 302 or later.
            QVERIFY(top(1).x() >= top(0).x() + columns.at(0)->width() + 12);
            // One pixel of difference is allowed because an odd width can't be halved: 589 pixels
            // split into 294 and 295.
            QVERIFY(qAbs(columns.at(0)->width() - columns.at(1)->width()) <= 1);
        } else {
            // Each column must start at or below the bottom of the one before it. With a single
            // telling the loop has no pair to compare, so that row rests on the checks above.
            for (int i = 1; i < stories; ++i) QVERIFY(top(i).y() >= top(i - 1).y() + columns.at(i - 1)->height());
        }
        if (stories == 3) // under the pair, whatever the width
            QVERIFY(top(2).y() >= top(1).y() + columns.at(1)->height());
    }

    void passagesCarryTheTellingsLabel() {
        MatchApp a;
        // Ann's telling has no label and Bo's has one, so a single card shows both the default and
        // the given label. Two passages each prove that the label is repeated on every passage,
        // not only on the first.
        MatchCard *c = a.card(match(QJsonArray{story("Ann", 2), story("Bo", 2, "From Bo's letters")}), 900);
        QStringList labels;
        // findChildren walks the object tree in child order, so the expected list also checks that
        // Ann's passages come before Bo's.
        for (PassageTile *tile : c->findChildren<PassageTile *>()) labels << tile->labelLine()->text();
        QCOMPARE(labels, (QStringList{"Your own words", "Your own words", "From Bo's letters", "From Bo's letters"}));
        QVERIFY(hasText(QStringLiteral("The same winter."), c));
    }

    void onlyOpenDifferencesShow() {
        MatchApp a;
        // The two differences are alike except for id, question and status, so only the status can
        // explain why one is missing.
        MatchCard *c = a.card(
            match(QJsonArray{story("Ann"), story("Bo")},
                  QJsonArray{QJsonObject{{"id", "d-1"}, {"question", "Was it January?"}, {"status", "open"}},
                             QJsonObject{{"id", "d-2"}, {"question", "Was it snowing?"}, {"status", "dismissed"}}}),
            900);
        QVERIFY(hasText(QStringLiteral("Was it January?"), c));
        QVERIFY(!hasText(QStringLiteral("Was it snowing?"), c));
        QCOMPARE(c->findChildren<QWidget *>(QStringLiteral("differenceCard")).size(), 1);

        // The first card was opened by the same fixture, so the searches below are limited to the
        // new card; otherwise they could find the earlier one's question or button.
        MatchCard *none = a.card(match(QJsonArray{story("Ann"), story("Bo")}), 900);
        QVERIFY(none->findChildren<QWidget *>(QStringLiteral("differenceCard")).isEmpty());
        QVERIFY(findButton(QStringLiteral("Leave it"), none) == nullptr);
    }

    void clarifyingOrLeavingADifference_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("typed"); // for "Add something"
        QTest::addColumn<QString>("path");  // empty: nothing sent
        QTest::addColumn<QString>("sent");
        QTest::newRow("leave it") << "Leave it"
                                  << "" << kDismiss << "";
        // The body is compared as exact text, so it must be compact JSON with the one key. The
        // spaces around the typed sentence must be gone from it.
        QTest::newRow("add something, trimmed")
            << "Add something"
            << "  It was February.  " << kClarify << R"({"text":"It was February."})";
        // Three spaces trim down to nothing, so this row counts as an empty answer even though
        // something was typed.
        QTest::newRow("add nothing") << "Add something"
                                     << "   "
                                     << ""
                                     << "";
    }
    void clarifyingOrLeavingADifference() {
        QFETCH(QString, button);
        QFETCH(QString, typed);
        QFETCH(QString, path);
        QFETCH(QString, sent);
        MatchApp a;
        a.fake.replyJson("POST", kDismiss, 200, QJsonObject{});
        a.fake.replyJson("POST", kClarify, 200, QJsonObject{});
        MatchCard *c =
            a.card(match(QJsonArray{story("Ann"), story("Bo")},
                         QJsonArray{QJsonObject{{"id", "d-1"}, {"question", "Was it January?"}, {"status", "open"}}}),
                   900);
        tap(findButton(button, c));
        // Only this button opens a dialog. "Leave it" sends its request straight away, with an
        // empty body.
        if (button == QLatin1String("Add something")) {
            QVERIFY(a.waitUntil([&] { return a.overlay() != nullptr; }));
            QVERIFY(hasText(QStringLiteral("Add to your account"), a.overlay()));
            QVERIFY(testsupport::answerTextDialog(a, typed, QStringLiteral("Save")));
        }
        if (path.isEmpty()) {
            // The dialog's answer was taken as it closed: a request it started is in by now.
            QVERIFY(family_tests::clientCaughtUp(a));
            QCOMPARE(a.fake.count("POST", kClarify), 0);
            QCOMPARE(a.changed, 0);
            return;
        }
        // The reload follows the reply, so once it is counted the request has certainly arrived
        // and its body can be read below.
        QVERIFY(a.waitUntil([&] { return a.changed == 1; }));
        QCOMPARE(a.fake.count("POST", path), 1);
        QCOMPARE(a.body("POST", path), sent);
    }

    void aFailedDismissalReloadsNothing() {
        MatchApp a;
        a.fake.replyDetail("POST", kDismiss, 500, QStringLiteral("Not now."));
        MatchCard *c =
            a.card(match(QJsonArray{story("Ann"), story("Bo")},
                         QJsonArray{QJsonObject{{"id", "d-1"}, {"question", "Was it January?"}, {"status", "open"}}}),
                   900);
        tap(findButton(QStringLiteral("Leave it"), c));
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kDismiss) == 1; }));
        // The snack bar appears once the failed reply has been handled. Checking the reload count
        // before that would prove nothing, because it is 0 in any case until the reply comes.
        QVERIFY(a.waitUntil([&] { return !a.snackBars().isEmpty(); }));
        QCOMPARE(a.changed, 0);
        QVERIFY(hasText(QStringLiteral("Was it January?"), c));
    }

    void themesShowAsTheirStatusSays() {
        MatchApp a;
        // Thrift is given five passages, more than a card shows, Faith is rejected, and Music is
        // confirmed with evidence from actions. One load thus covers the passage limit, the hidden
        // status and both kinds of visible card.
        auto *s = a.themes(QJsonArray{theme("t-1", "Thrift", "proposed", 5), theme("t-2", "Faith", "rejected"),
                                      theme("t-3", "Music", "confirmed", 1, "actions")});
        const auto cards = s->findChildren<QWidget *>(QStringLiteral("themeCard"));
        // The rejected theme gets no card, and the remaining two keep the order of the reply,
        // which is what the lookups by position below depend on.
        QCOMPARE(cards.size(), 2);
        QVERIFY(!hasText(QStringLiteral("Faith"), s));
        QWidget *thrift = cards.at(0);
        // A card shows at most three passages here, though the theme came with five.
        QCOMPARE(thrift->findChildren<PassageTile *>().size(), 3);
        QVERIFY(hasText(QStringLiteral("value"), thrift));
        for (const char *b : {"Yes, that's me", "Rename", "Not really"})
            QVERIFY(findButton(QString::fromUtf8(b), thrift));
        QWidget *music = cards.at(1);
        QVERIFY(hasText(QStringLiteral("shown by what you did"), music));
        QVERIFY(hasText(QStringLiteral("Confirmed"), music));
        // A confirmed theme carries the word "Confirmed" and no longer offers renaming.
        QVERIFY(!findButton(QStringLiteral("Rename"), music));
        // With no context items, neither the heading nor the line about its source may appear over
        // an empty section.
        QVERIFY(!hasText(QStringLiteral("Meanwhile, in the world"), s));
        QVERIFY(!hasText(QStringLiteral("From public historical records \u2014 not part of anyone's story."), s));
    }

    void answeringATheme_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("typed"); // for "Rename"
        QTest::addColumn<QString>("sent");  // empty: nothing sent
        QTest::newRow("yes") << "Yes, that's me"
                             << ""
                             << R"({"status":"confirmed"})";
        QTest::newRow("not really") << "Not really"
                                    << ""
                                    << R"({"status":"rejected"})";
        // A rename sends only the trimmed name, and the other two answers send only a status, so
        // neither kind of change touches the other field.
        QTest::newRow("rename") << "Rename"
                                << " Careful with money "
                                << R"({"name":"Careful with money"})";
        // The dialog opens with the current name in it, so this row stands for a user who deletes
        // it all and saves. That must leave the name alone rather than send an empty one.
        QTest::newRow("rename cleared") << "Rename"
                                        << ""
                                        << "";
    }
    void answeringATheme() {
        QFETCH(QString, button);
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        MatchApp a;
        const QString path = QStringLiteral("/v1/bequora/family-graph/themes/t-1");
        a.fake.replyJson("PUT", path, 200, QJsonObject{});
        auto *s = a.themes(QJsonArray{theme("t-1", "Thrift", "proposed")});
        tap(findButton(button, s));
        if (button == QLatin1String("Rename")) {
            QVERIFY(a.waitUntil([&] { return a.overlay() != nullptr; }));
            QVERIFY(hasText(QStringLiteral("Call it\u2026"), a.overlay()));
            QCOMPARE(a.overlay()->findChild<QLineEdit *>()->text(), QStringLiteral("Thrift"));
            QVERIFY(testsupport::answerTextDialog(a, typed, QStringLiteral("Save")));
        }
        if (sent.isEmpty()) {
            // The dialog's answer was taken as it closed: a request it started is in by now.
            QVERIFY(family_tests::clientCaughtUp(a));
            QCOMPARE(a.fake.count("PUT", path), 0);
            // The one GET is the first load, so an empty rename causes no reload either.
            QCOMPARE(a.fake.count("GET", kThemes), 1);
            return;
        }
        // The second GET is the reload made after the update was accepted. Waiting for it means
        // the PUT has already arrived, so its body can be read next.
        QVERIFY(a.waitUntil([&] { return a.fake.count("GET", kThemes) == 2; }));
        QCOMPARE(a.body("PUT", path), sent);
    }

    void aFailedUpdateIsShownAndTheListStays() {
        MatchApp a;
        a.fake.replyDetail("PUT", QStringLiteral("/v1/bequora/family-graph/themes/t-1"), 404,
                           QStringLiteral("Theme not found."));
        auto *s = a.themes(QJsonArray{theme("t-1", "Thrift", "proposed")});
        tap(findButton(QStringLiteral("Not really"), s));
        // Comparing the whole list shows that the service's own message was displayed, exactly
        // once and with no other beside it.
        QVERIFY(a.waitUntil([&] { return a.snackBars() == QStringList{"Theme not found."}; }));
        QCOMPARE(a.fake.count("GET", kThemes), 1);
        QVERIFY(hasText(QStringLiteral("Thrift"), s));
    }

    void findingThemesReplacesTheListAndIsDisabledWhileItReads() {
        MatchApp a;
        // A held reply stays back until releaseHeld is called. This keeps the search under way
        // long enough to look at the button's text and disabled state.
        a.fake.replyJson("POST", kExtract, 200, QJsonArray{theme("t-9", "Courage", "proposed")}, {.held = true});
        auto *s = a.themes(QJsonArray{theme("t-1", "Thrift", "proposed")});
        tap(s->findButton());
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kExtract) == 1; }));
        QVERIFY(a.waitUntil([&] { return s->findButton()->text() == QStringLiteral("Reading your stories\u2026"); }));
        QVERIFY(!s->findButton()->isEnabled());
        // Calling find directly gets round the disabled button, so the screen itself must refuse a
        // second search. The count of one POST at the end confirms it.
        s->find(); // a second press while it reads asks nothing
        a.fake.releaseHeld();
        QVERIFY(a.waitUntil([&] { return hasText(QStringLiteral("Courage"), s); }));
        QVERIFY(!hasText(QStringLiteral("Thrift"), s));
        QVERIFY(a.waitUntil([&] { return s->findButton()->isEnabled(); }));
        QCOMPARE(s->findButton()->text(), QStringLiteral("Find themes in my stories"));
        QCOMPARE(a.fake.count("POST", kExtract), 1);
        // The new list comes from the reply to the search itself: the themes were fetched only
        // once, by the first load.
        QCOMPARE(a.fake.count("GET", kThemes), 1);
    }

    void aFailedSearchKeepsTheThemes() {
        MatchApp a;
        a.fake.replyDetail("POST", kExtract, 500, QStringLiteral("Reading failed."));
        auto *s = a.themes(QJsonArray{theme("t-1", "Thrift", "proposed")});
        tap(s->findButton());
        QVERIFY(a.waitUntil([&] { return a.snackBars() == QStringList{"Reading failed."}; }));
        QVERIFY(a.waitUntil([&] { return s->findButton()->isEnabled(); }));
        // The rebuilt list's cards show a turn of the event loop after the button.
        QTRY_VERIFY_WITH_TIMEOUT(hasText(QStringLiteral("Thrift"), s), testsupport::kPatienceMs);
    }

    void historicalContextBesideStories() {
        MatchApp a;
        // One year is a number and the other is text, and both must end up as plain text in their
        // labels.
        const QJsonObject context{
            {"items", QJsonArray{QJsonObject{
                          {"story_title", "Our first house"},
                          {"context", QJsonArray{QJsonObject{{"year", 1969}, {"title", "People walk on the Moon"}},
                                                 QJsonObject{{"year", "1973"}, {"title", "The oil crisis"}}}}}}}};
        // The list of themes is empty on purpose: the historical section depends on its own items
        // and shows without any theme.
        auto *s = a.themes(QJsonArray{}, context);
        QVERIFY(hasText(QStringLiteral("Meanwhile, in the world"), s));
        QVERIFY(hasText(QStringLiteral("From public historical records \u2014 not part of anyone's story."), s));
        QStringList years;
        for (QLabel *year : s->findChildren<QLabel *>(QStringLiteral("contextYear"))) years << year->text();
        QCOMPARE(years, (QStringList{"1969", "1973"}));
        QVERIFY(hasText(QStringLiteral("People walk on the Moon"), s));
        QVERIFY(hasText(QStringLiteral("Beside: Our first house"), s));
    }

    void aLoadFailingAtTheContextKeepsTheThemes() {
        MatchApp a;
        // The replies are set by hand because the themes helper would set a successful context
        // reply over the failing one.
        a.fake.replyJson("GET", kThemes, 200, QJsonArray{theme("t-1", "Thrift", "proposed")});
        a.fake.replyDetail("GET", kContext, 500, QStringLiteral("History is closed."));
        auto *s = a.open(new ThemesScreen);
        QVERIFY(a.waitUntil([s] { return !s->isLoading(); }));
        // Checked first because the next line dereferences the label, which would crash the run if
        // no failure were shown.
        QVERIFY(s->loadingBody()->failureLabel());
        QCOMPARE(s->loadingBody()->failureLabel()->text(), QStringLiteral("History is closed."));
        // The themes had been read before the context failed, and the screen still holds them
        // while its body shows the failure.
        QCOMPARE(s->themes().size(), 1);
        // From here on the context request succeeds, but with an object that has no items key. The
        // retry must treat that as an empty list and not as another failure.
        a.fake.replyJson("GET", kContext, 200, QJsonObject{});
        tap(s->loadingBody()->retryButton());
        QVERIFY(a.waitUntil([&] { return hasText(QStringLiteral("Thrift"), s); }));
        QVERIFY(s->contextItems().isEmpty());
    }

    void closingMidRequest_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("themes") << "themes";
        QTest::newRow("finding") << "find";
        QTest::newRow("a dismissal") << "dismiss";
    }
    void closingMidRequest() {
        QFETCH(QString, what);
        MatchApp a;
        // A QPointer becomes null when its widget is destroyed, which is how the test knows that
        // the screen or card is really gone.
        QPointer<QWidget> s;
        QString path = kThemes;
        QByteArray method = "GET";
        if (what == QLatin1String("themes")) {
            // The screen is opened directly here, since the themes helper waits for loading to end
            // and a held reply would keep it waiting until it timed out.
            a.fake.replyDetail("GET", kThemes, 500, QStringLiteral("Late."), {.held = true});
            s = a.open(new ThemesScreen);
        } else if (what == QLatin1String("find")) {
            a.fake.replyDetail("POST", kExtract, 500, QStringLiteral("Late."), {.held = true});
            // The first load has to finish before the search starts, so the search is the only
            // request left open when the screen closes.
            auto *t = a.themes(QJsonArray{});
            s = t;
            t->find();
            path = kExtract;
            method = "POST";
        } else {
            a.fake.replyDetail("POST", kDismiss, 500, QStringLiteral("Late."), {.held = true});
            MatchCard *c = a.card(
                match(QJsonArray{story("Ann")},
                      QJsonArray{QJsonObject{{"id", "d-1"}, {"question", "Was it January?"}, {"status", "open"}}}),
                601);
            s = c;
            tap(findButton(QStringLiteral("Leave it"), c));
            path = kDismiss;
            method = "POST";
        }
        // The request must have reached the service before closing; otherwise there would be no
        // late reply to test.
        QVERIFY(a.waitUntil([&] { return a.fake.count(method, path) == 1; }));
        a.closeScreens();
        // Destruction is awaited before the reply is released. The other way round, the reply
        // could still find a living widget and the test would miss the case it is for.
        QVERIFY(a.waitUntil([&] { return s.isNull(); }));
        a.fake.releaseHeld();
        QVERIFY(family_tests::clientCaughtUp(a)); // the late reply was handled
        // The late reply is a failure carrying a message, so a handler still at work would ask for
        // a snack bar. None may be requested, and the closed card must not call for a reload.
        QCOMPARE(a.requestedSnackBars(), QStringList{});
        QCOMPARE(a.changed, 0);
    }
};

// Supplies main with a Qt application and runs the slots of the class. The generated file is
// included below because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestThemesMatches)
#include "tst_themes_matches.moc"

// Media links: the automatic first analysis (spinner through both calls), what the
// associations and faces show (labels, icons, the first two events), "Look again" and
// its failure, naming a face (blank clears, cancel sends nothing, failure does not
// reload), failures of the load, and the screen closed while a request runs.
#include "fake_service.h"
#include "life/screens/media_links_screen.h"
#include "platform/ui/icons.h"
#include "story/screens/bequora_common.h"
#include "story/screens/bequora_media_view.h"
#include "support/replies_in_flight.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"

#include <QFrame>
#include <QJsonArray>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <chrono>

using namespace testsupport::ui;
using namespace std::chrono_literals;

namespace {

// The paths carry the id m-1, which the tests also pass to the MediaLinksScreen constructor, so
// both must change together or the prepared replies no longer match what the screen requests.
// Faces 0 and 2 are the confirmed and the nameless face of analysed(); the guessed face at index 1
// has no path here because no test names it.
const QString kAssociations = QStringLiteral("/v1/bequora/media/m-1/associations");
const QString kAnalyze = QStringLiteral("/v1/bequora/media/m-1/analyze");
const QString kFace0 = QStringLiteral("/v1/bequora/media/m-1/faces/0");
const QString kFace2 = QStringLiteral("/v1/bequora/media/m-1/faces/2");
const QString kUrl = QStringLiteral("http://127.0.0.1:1/media/files/m-1");

// A complete reply for a medium that has been analysed. The three faces cover the three label
// forms (confirmed name, guessed name, no name), and the two associations cover one with an event
// and one with an empty list. Tests compare the exact texts built from this data, so changing a
// name, a year or the order changes their expectations too.
QJsonObject analysed(const QJsonObject &more = {}) {
    QJsonObject a{
        {"features",
         QJsonObject{{"description", "A beach with two people"},
                     {"faces", QJsonArray{QJsonObject{{"index", 0}, {"person", "Ada"}, {"confirmed", true}},
                                          QJsonObject{{"index", 1}, {"person", "Tom"}}, QJsonObject{{"index", 2}}}}}},
        {"associations", QJsonArray{QJsonObject{{"kind", "overlap"},
                                                {"method", "time_place"},
                                                {"events", QJsonArray{QJsonObject{{"title", "Summer in Whitby"},
                                                                                  {"year_start", 1987}}}}},
                                    QJsonObject{{"kind", "gap"}, {"method", "album"}, {"events", QJsonArray{}}}}}};
    // insert() replaces the value of a key that is already there, and only at the top level:
    // passing "features" in `more` replaces the whole object, faces included, instead of merging
    // into it.
    for (auto it = more.begin(); it != more.end(); ++it) a.insert(it.key(), it.value());
    return a;
}

// A signed-in application with the fake service behind it. A test that opens the screen builds its
// own, so no recorded request, prepared reply or snack bar carries over from one data row to the
// next.
class LinksApp : public testsupport::ScreenFixture {
public:
    LinksApp() : ScreenFixture(Options{.windowSize = QSize(520, 1400)}) { signIn(); }
    testsupport::RepliesInFlight replies;
    // Prepares the reply before opening, because the screen asks for the associations as soon as
    // it opens. The reply should contain "features": without that key the screen goes on to
    // request an analysis, for which nothing is prepared here.
    MediaLinksScreen *start(const QJsonObject &reply = analysed()) {
        fake.replyJson("GET", kAssociations, 200, reply);
        auto *s = open(new MediaLinksScreen(QStringLiteral("m-1"), kUrl, QStringLiteral("image")));
        // QVERIFY leaves the function with a plain return when it fails, which does not compile in
        // a function returning a pointer, hence the void lambda. A timeout is therefore recorded
        // as a failure, but start() still carries on and returns the screen.
        [&] { QVERIFY(waitUntil([s] { return !s->isLoading(); })); }();
        settle();
        return s;
    }
    // Gives the requests in the order they are recorded, such as "GET
    // /v1/bequora/media/m-1/associations". Comparing the whole list checks the order and also that
    // nothing else was sent.
    QStringList paths() const {
        QStringList out;
        for (const auto &r : fake.requests()) out << QString::fromLatin1(r.method) + QLatin1Char(' ') + r.path;
        return out;
    }
};

// Looks only at visible buttons and picks the faces out by object name, so other buttons such as
// "Look again" don't end up in the list.
QStringList chipTexts(QWidget *root) {
    QStringList out;
    for (QPushButton *b : shownWidgets<QPushButton>(root))
        if (b->objectName() == QStringLiteral("faceChip")) out << b->text();
    return out;
}

// Matches the label exactly, including the question mark of a guess: the second face is found as
// "Tom?", not "Tom". Returns nullptr if no visible chip has that text, so a test can also use it
// to check that a chip is there.
QPushButton *chip(QWidget *root, const QString &text) {
    for (QPushButton *b : shownWidgets<QPushButton>(root))
        if (b->objectName() == QStringLiteral("faceChip") && b->text() == text) return b;
    return nullptr;
}

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name plus _data. The tests of
// titles, texts and face labels call static functions of the screen and need no window; the others
// drive a real screen through LinksApp.
class TestMediaLinks : public QObject {
    Q_OBJECT

private slots:
    // A title is the wording for the method, a colon and the wording for the kind. A word the
    // screen doesn't know is shown as it came, on either side: "semantic" with "rumour" gives
    // "What it shows: rumour", and "smell" with "overlap" gives "smell: Fits your story". The icon
    // depends on the kind alone, and an unknown kind gets the same one as "no_metadata".
    void associationTitles_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("icon");
        QTest::newRow("date and place fits") << "time_place"
                                             << "overlap"
                                             << "Date and place: Fits your story"
                                             << "check_circle";
        QTest::newRow("album gap") << "album"
                                   << "gap"
                                   << "Album: Not in your story yet"
                                   << "hourglass_empty";
        QTest::newRow("people conflict") << "person"
                                         << "conflict"
                                         << "People in it: Doesn't quite fit"
                                         << "compare_arrows";
        QTest::newRow("visual, no metadata") << "visual"
                                             << "no_metadata"
                                             << "Looks like: No date or place"
                                             << "help_outline";
        QTest::newRow("semantic, unknown kind") << "semantic"
                                                << "rumour"
                                                << "What it shows: rumour"
                                                << "help_outline";
        QTest::newRow("unknown method") << "smell"
                                        << "overlap"
                                        << "smell: Fits your story"
                                        << "check_circle";
    }
    void associationTitles() {
        QFETCH(QString, method);
        QFETCH(QString, kind);
        QFETCH(QString, title);
        QFETCH(QString, icon);
        QCOMPARE(MediaLinksScreen::associationTitle(QJsonObject{{"method", method}, {"kind", kind}}), title);
        QCOMPARE(MediaLinksScreen::kindIcon(kind), icon);
    }

    // The text has a line for each event shown, then the inferred year, then the previous kind,
    // joined by line breaks. Parts without data leave no empty line, so an association with
    // nothing to tell gives an empty string.
    void associationTexts_data() {
        QTest::addColumn<QJsonObject>("association");
        QTest::addColumn<QString>("text");
        // The first event has a year and a reason and the second has neither, which shows that the
        // brackets and the dash disappear along with their values. The third has a year as well,
        // so if the limit of two slipped, "Third (1990)" would turn up in the text.
        const QJsonArray three{QJsonObject{{"title", "Whitby"}, {"year_start", 1987}, {"why", "same week"}},
                               QJsonObject{{"title", "Scarborough"}},
                               QJsonObject{{"title", "Third"}, {"year_start", 1990}}};
        QTest::newRow("first two of three events")
            << QJsonObject{{"events", three}} << "Whitby (1987) \u2014 same week\nScarborough";
        // The previous kind goes through the same wording as the titles, so "gap" reads "Not in
        // your story yet"; the next row shows that an unknown one is kept as it came.
        QTest::newRow("inferred year and previous kind") << QJsonObject{{"events", QJsonArray{}},
                                                                        {"inferred", QJsonObject{{"year", 1962}}},
                                                                        {"previous_kind", "gap"}}
                                                         << "Maybe from 1962\nWas: Not in your story yet";
        QTest::newRow("unknown previous kind")
            << QJsonObject{{"events", QJsonArray{}}, {"previous_kind", "odd"}} << "Was: odd";
        QTest::newRow("nothing") << QJsonObject{{"events", QJsonArray{}}} << "";
    }
    void associationTexts() {
        QFETCH(QJsonObject, association);
        QFETCH(QString, text);
        QCOMPARE(MediaLinksScreen::associationText(association), text);
    }

    // A missing name and a JSON null give the same question. A name loses its question mark only
    // when "confirmed" is the JSON value true: the text "yes" still counts as a guess.
    void faceLabels_data() {
        QTest::addColumn<QJsonObject>("face");
        QTest::addColumn<QString>("label");
        QTest::newRow("no name") << QJsonObject{{"index", 0}} << "Who is this?";
        QTest::newRow("null name") << QJsonObject{{"index", 0}, {"person", QJsonValue::Null}} << "Who is this?";
        QTest::newRow("confirmed") << QJsonObject{{"person", "Ada"}, {"confirmed", true}} << "Ada";
        QTest::newRow("a guess") << QJsonObject{{"person", "Ada"}} << "Ada?";
        QTest::newRow("confirmed not exactly true") << QJsonObject{{"person", "Ada"}, {"confirmed", "yes"}} << "Ada?";
    }
    void faceLabels() {
        QFETCH(QJsonObject, face);
        QFETCH(QString, label);
        QCOMPARE(MediaLinksScreen::faceLabel(face), label);
    }

    // The reply holds "features", so the one GET is all that opening the screen sends. Comparing
    // the full list of paths would catch an unwanted analysis.
    void analysedMediumShowsWithoutANewAnalysis() {
        LinksApp a;
        auto *s = a.start();
        QCOMPARE(a.paths(), QStringList{"GET " + kAssociations});
        const auto views = shownWidgets<BequoraMediaView>(s);
        QCOMPARE(views.size(), 1);
        QCOMPARE(views[0]->address(), kUrl);
        QCOMPARE(views[0]->kind(), QStringLiteral("image"));
        QVERIFY(!views[0]->mediaId().has_value()); // no verified badge
        QVERIFY(findLabel(QStringLiteral("A beach with two people"), s));
        QVERIFY(findLabel(QStringLiteral("People in it"), s));
        // The chips keep the order of the faces in the reply: "Ada" is confirmed, "Tom" is not and
        // gets a question mark, and the third face has no name.
        QCOMPARE(chipTexts(s), (QStringList{"Ada", "Tom?", "Who is this?"}));
        QVERIFY(findLabel(QStringLiteral("How it fits your story"), s));
        QVERIFY(findLabel(QStringLiteral("Date and place: Fits your story"), s));
        QVERIFY(findLabel(QStringLiteral("Summer in Whitby (1987)"), s));
        QVERIFY(findLabel(QStringLiteral("Album: Not in your story yet"), s));
        QVERIFY(!isShown(s->progressBar()));
        QVERIFY(s->lookAgainButton()->isEnabled());
    }

    void neverAnalysedMediumIsAnalysedOnOpening() {
        LinksApp a;
        a.fake.replyJson("GET", kAssociations, 200, QJsonObject{{"associations", QJsonArray{}}});
        // The delay keeps the analysis unanswered long enough for the checks of the spinner below
        // to run while it is still out.
        a.fake.replyJson("POST", kAnalyze, 200, analysed(), {.delay = 300ms});
        auto *s = a.open(new MediaLinksScreen(QStringLiteral("m-1"), kUrl, QStringLiteral("image")));
        // Once the POST has reached the service the associations have already been answered, so a
        // screen that is still loading now is waiting for the analysis and not for the first call.
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kAnalyze) == 1; }));
        // The spinner stays through the analysis.
        QVERIFY(s->isLoading());
        QCOMPARE(s->loadingBody()->view(), LoadingBody::View::Spinner);
        QVERIFY(a.waitUntil([&] { return !s->isLoading(); }));
        QVERIFY(a.waitUntil([&] { return findLabel(QStringLiteral("A beach with two people"), s); }));
        QCOMPARE(a.paths(), (QStringList{"GET " + kAssociations, "POST " + kAnalyze}));
        // The body is compared as a whole, so a further key beside "describe" would fail here too.
        QCOMPARE(a.fake.requests("POST", kAnalyze).value(0).json(), QJsonValue(QJsonObject{{"describe", true}}));
        QVERIFY(!s->isAnalysing());
    }

    // The reply has an association but no "features", so it is the missing features that start the
    // analysis, not an empty list of associations. When the analysis then fails, its message goes
    // to a snack bar, and the body shows what the first call brought instead of turning into a
    // failure page.
    void failedFirstAnalysisKeepsTheAssociations() {
        LinksApp a;
        a.fake.replyJson("GET", kAssociations, 200,
                         QJsonObject{{"associations", QJsonArray{QJsonObject{{"kind", "no_metadata"},
                                                                             {"method", "time_place"},
                                                                             {"events", QJsonArray{}}}}}});
        a.fake.replyDetail("POST", kAnalyze, 503, QStringLiteral("The looking service is busy."));
        auto *s = a.open(new MediaLinksScreen(QStringLiteral("m-1"), kUrl, QStringLiteral("image")));
        QVERIFY(a.waitUntil([&] { return !s->isLoading(); }));
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains("The looking service is busy."); }));
        QVERIFY(a.waitUntil([&] { return findLabel(QStringLiteral("Date and place: No date or place"), s); }));
        QCOMPARE(s->loadingBody()->view(), LoadingBody::View::Content);
        QVERIFY(!isShown(s->progressBar()));
        QVERIFY(s->lookAgainButton()->isEnabled());
    }

    // The reply has an empty "features" object and no "associations" key at all. The heading for
    // faces is left out when there are none, while the heading for the associations stays even
    // with no card under it.
    void noFacesNoAssociations() {
        LinksApp a;
        auto *s = a.start(QJsonObject{{"features", QJsonObject{}}});
        QVERIFY(!hasText(QStringLiteral("People in it"), s));
        QVERIFY(findLabel(QStringLiteral("How it fits your story"), s));
        for (QFrame *f : shownWidgets<QFrame>(s)) QVERIFY(f->objectName() != QStringLiteral("associationCard"));
        QCOMPARE(a.fake.count("POST", kAnalyze), 0); // features present, even empty
    }

    // A failed GET ends the opening: the service's message fills the body and no analysis is asked
    // for, since nothing is known about the medium yet.
    void failedLoadThenTryAgain() {
        LinksApp a;
        a.fake.replyDetail("GET", kAssociations, 500, QStringLiteral("No links today."));
        auto *s = a.open(new MediaLinksScreen(QStringLiteral("m-1"), kUrl, QStringLiteral("video")));
        QVERIFY(a.waitUntil([&] { return s->loadingBody()->failureLabel(); }));
        QCOMPARE(s->loadingBody()->failureLabel()->text(), QStringLiteral("No links today."));
        QCOMPARE(a.fake.count("POST", kAnalyze), 0);
        // This takes the place of the earlier 500 for the same method and path. It has to be set
        // before the tap, because the retry sends its GET straight away.
        a.fake.replyJson("GET", kAssociations, 200, analysed());
        tap(s->loadingBody()->retryButton());
        QVERIFY(a.waitUntil([&] { return findLabel(QStringLiteral("A beach with two people"), s); }));
    }

    void lookAgain_data() {
        QTest::addColumn<bool>("fails");
        QTest::newRow("a new analysis") << false;
        QTest::newRow("a failed one keeps what was held") << true;
    }
    void lookAgain() {
        QFETCH(bool, fails);
        LinksApp a;
        auto *s = a.start();
        // Forgets the GET that start() caused, so the list compared at the end holds only what
        // "Look again" sends.
        a.fake.clearRequests();
        if (fails) a.fake.replyDetail("POST", kAnalyze, 500, QStringLiteral("Could not look again."), {.delay = 200ms});
        else
            a.fake.replyJson("POST", kAnalyze, 200,
                             QJsonObject{{"features", QJsonObject{{"description", "A pier at dusk"}}}},
                             {.delay = 200ms});
        tap(s->lookAgainButton());
        // The reply is delayed by 200 ms in both rows so that the busy state can be seen: the bar
        // is shown and the button is disabled, which keeps a second analysis from being started by
        // another tap.
        QVERIFY(a.waitUntil([&] { return s->isAnalysing() && isShown(s->progressBar()); }));
        QVERIFY(!s->lookAgainButton()->isEnabled());
        settle();
        QVERIFY(chip(s, QStringLiteral("Ada")));
        QVERIFY(chip(s, QStringLiteral("Ada"))->isEnabled()); // the chips stay enabled
        QVERIFY(a.waitUntil([&] { return !s->isAnalysing() && s->lookAgainButton()->isEnabled(); }));
        if (fails) {
            QVERIFY(a.waitUntil([&] { return a.snackBars().contains("Could not look again."); }));
            QVERIFY(a.waitUntil([&] { return findLabel(QStringLiteral("A beach with two people"), s); }));
        } else {
            // The new features replace the old ones instead of being merged with them. This reply
            // has no faces, so the heading "People in it" must vanish, although the earlier
            // analysis had three.
            QVERIFY(a.waitUntil([&] { return findLabel(QStringLiteral("A pier at dusk"), s); }));
            QVERIFY(!hasText(QStringLiteral("People in it"), s));
        }
        QVERIFY(!isShown(s->progressBar()));
        // The screen takes the result from the reply to the POST itself; there is no second GET
        // for the associations, unlike after naming a face.
        QCOMPARE(a.paths(), QStringList{"POST " + kAnalyze});
    }

    // The column `person` tells three cases apart: a text is sent as the name, Null is sent as an
    // explicit null that clears the name, and Undefined means that no request may go out. The path
    // ends in the "index" of the face whose chip is tapped.
    void namingAFace_data() {
        QTest::addColumn<QString>("chipText");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("startsWith");
        QTest::addColumn<QString>("typed");     // "<cancel>": cancelled
        QTest::addColumn<QJsonValue>("person"); // undefined: nothing sent
        QTest::newRow("a new name, trimmed") << "Who is this?" << kFace2 << ""
                                             << "  Aunt May " << QJsonValue("Aunt May");
        QTest::newRow("a blank name clears it") << "Ada" << kFace0 << "Ada"
                                                << "   " << QJsonValue(QJsonValue::Null);
        QTest::newRow("cancel sends nothing") << "Ada" << kFace0 << "Ada"
                                              << "<cancel>" << QJsonValue(QJsonValue::Undefined);
    }
    void namingAFace() {
        QFETCH(QString, chipText);
        QFETCH(QString, path);
        QFETCH(QString, startsWith);
        QFETCH(QString, typed);
        QFETCH(QJsonValue, person);
        LinksApp a;
        auto *s = a.start();
        a.fake.clearRequests();
        // Prepared in the cancel row as well, so a POST sent by mistake would be answered like a
        // real one, and the check of the request count would then find it.
        a.fake.replyJson("POST", path, 200, QJsonObject{});
        a.fake.replyJson("GET", kAssociations, 200, analysed());
        tap(chip(s, chipText));
        QVERIFY(a.waitUntil([&] { return a.overlay() != nullptr; }));
        settle();
        QVERIFY(findLabel(QStringLiteral("Who is this?"), a.overlay()));
        auto fields = shownWidgets<QLineEdit>(a.overlay());
        QCOMPARE(fields.size(), 1);
        // The field starts with the name held for the face. For a nameless face it is empty: the
        // chip's "Who is this?" is only a label and must not become the name.
        QCOMPARE(fields[0]->text(), startsWith);
        QCOMPARE(fields[0]->placeholderText(), QStringLiteral("Name as you would say it"));
        QVERIFY(fields[0]->hasFocus());
        if (typed == "<cancel>") {
            tap(findButton(QStringLiteral("Cancel"), a.overlay()));
            QVERIFY(a.waitUntil([&] { return a.overlay() == nullptr; }));
            QVERIFY(a.waitUntil([&] { return a.replies.none(); })); // what the cancel sent, if anything, is answered
            QCOMPARE(a.fake.count(), 0);
            return;
        }
        typeInto(fields[0], typed);
        tap(findButton(QStringLiteral("Save"), a.overlay()));
        // The start's GET was cleared above, so this one is the reload. It follows the POST, so
        // once it has arrived the list of paths is complete and can be compared.
        QVERIFY(a.waitUntil([&] { return a.fake.count("GET", kAssociations) == 1; }));
        QCOMPARE(a.paths(), (QStringList{"POST " + path, "GET " + kAssociations}));
        // Typing "  Aunt May " sends {"person": "Aunt May"}, while three spaces send {"person":
        // null}. The key is there in both cases.
        QCOMPARE(a.fake.requests("POST", path).value(0).json(), QJsonValue(QJsonObject{{"person", person}}));
    }

    void failedNamingIsShownAndNothingReloads() {
        LinksApp a;
        auto *s = a.start();
        a.fake.clearRequests();
        a.fake.replyDetail("POST", kFace0, 404, QStringLiteral("That face is gone."));
        tap(chip(s, QStringLiteral("Ada")));
        QVERIFY(a.waitUntil([&] { return a.overlay() != nullptr; }));
        tap(findButton(QStringLiteral("Save"), a.overlay()));
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains("That face is gone."); }));
        // Waits until no reply is out before looking at the paths, so a reload set off by the
        // failure would already be on the list.
        QVERIFY(a.waitUntil([&] { return a.replies.none(); }));
        QCOMPARE(a.paths(), QStringList{"POST " + kFace0});
    }

    void closingMidRequestShowsNothing_data() {
        QTest::addColumn<QString>("during");
        QTest::newRow("the associations") << "load";
        QTest::newRow("the first analysis") << "first analysis";
        QTest::newRow("look again") << "analyze";
        QTest::newRow("naming a face") << "name";
    }
    void closingMidRequestShowsNothing() {
        QFETCH(QString, during);
        LinksApp a;
        // A QPointer turns null when its object is destroyed, so the test can tell when the screen
        // is really gone without touching a dangling pointer.
        QPointer<QWidget> screen;
        // The number of requests recorded since the last clearRequests(). It is 1 for the load, 2
        // for the first analysis (the GET and then the POST), and 1 for the last two rows, where
        // the start's GET has been cleared.
        int expected = 1;
        if (during == "load") {
            a.fake.replyDetail("GET", kAssociations, 500, QStringLiteral("Late failure"), {.held = true});
            screen = a.open(new MediaLinksScreen(QStringLiteral("m-1"), kUrl, QStringLiteral("image")));
        } else if (during == "first analysis") {
            a.fake.replyJson("GET", kAssociations, 200, QJsonObject{});
            a.fake.replyDetail("POST", kAnalyze, 500, QStringLiteral("Late failure"), {.held = true});
            screen = a.open(new MediaLinksScreen(QStringLiteral("m-1"), kUrl, QStringLiteral("image")));
            expected = 2;
        } else {
            auto *s = a.start();
            screen = s;
            a.fake.clearRequests();
            if (during == "analyze") {
                a.fake.replyDetail("POST", kAnalyze, 500, QStringLiteral("Late failure"), {.held = true});
                tap(s->lookAgainButton());
            } else {
                // Here the late reply is a success, because success is what normally makes the
                // screen load the associations again. The request count at the end shows that a
                // closed screen does not.
                a.fake.replyJson("POST", kFace0, 200, QJsonObject{}, {.held = true});
                tap(chip(s, QStringLiteral("Ada")));
                QVERIFY(a.waitUntil([&] { return a.overlay() != nullptr; }));
                tap(findButton(QStringLiteral("Save"), a.overlay()));
            }
        }
        // The request must have reached the service before the screen closes, otherwise there
        // would be no reply to come late and the row would test nothing.
        QVERIFY(a.waitForRequests(expected));
        a.closeScreens();
        QVERIFY(waitFor([&] { return !screen; }));
        // A late reply comes once the screen is gone; it has been handled once none is out.
        a.fake.releaseHeld();
        QVERIFY(a.waitUntil([&] { return a.replies.none(); }));
        QVERIFY(a.snackBars().isEmpty());
        QCOMPARE(a.fake.count(), expected); // no reload after the close
    }
};

// Supplies main(), which creates the application and runs the test slots. The generated moc file
// has to be included after the class, because a class with Q_OBJECT is defined in this source file
// and not in a header.
QTEST_MAIN(TestMediaLinks)
#include "tst_media_links.moc"

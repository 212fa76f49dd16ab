// Reconciliation: the list (scan first on opening and on refresh, not on "Try again"
// or after an action), each question's passages, "Not now", the answer sheet and what
// it sends (outcome, ids, text, recording), the recorder's cases, failures, and the
// screen or sheet closed while a request runs.
#include "fake_service.h"
#include "life/screens/reconcile_screen.h"
#include "platform/ui/buttons.h"
#include "platform/ui/growing_text_edit.h"
#include "platform/ui/refresh_area.h"
#include "story/screens/bequora_common.h"
#include "support/doubles/test_audio_recorder.h"
#include "support/replies_in_flight.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <chrono>

using namespace testsupport::ui;
using namespace std::chrono_literals;
using platform::media::ScopedTestAudioRecorder;

namespace {

// The dismiss and answer paths carry `rq-1`, the id that question() gives its question. Change one
// without the others and the scripted replies no longer match what the screen sends.
const QString kScan = QStringLiteral("/v1/bequora/reconciliations/scan");
const QString kList = QStringLiteral("/v1/bequora/reconciliations");
const QString kDismiss = QStringLiteral("/v1/bequora/reconciliations/rq-1/dismiss");
const QString kAnswer = QStringLiteral("/v1/bequora/reconciliations/rq-1/answer");

// The default question has one passage for each case the tests need: ev-a with a story title,
// place and excerpt, ev-b with little more than a title, and ev-x marked external with a source
// label.
QJsonObject question(const QJsonObject &more = {}) {
    QJsonObject q{{"id", "rq-1"},
                  {"question", "Were you in Leeds or in York in 1990?"},
                  {"passages", QJsonArray{QJsonObject{{"event_id", "ev-a"},
                                                      {"story_title", "Moving north"},
                                                      {"title", "Leeds"},
                                                      {"years", "1990"},
                                                      {"place", "Leeds"},
                                                      {"excerpt", "We moved to Leeds that spring"}},
                                          QJsonObject{{"event_id", "ev-b"}, {"title", "York"}, {"years", "1990"}},
                                          QJsonObject{{"event_id", "ev-x"},
                                                      {"provenance_class", "external"},
                                                      {"source_label", "Council record"},
                                                      {"title", "Tax"},
                                                      {"years", "1990"}}}}};
    // insert() replaces a key that is already there, so passing `passages` swaps the whole array
    // and does not add to the three above.
    for (auto it = more.begin(); it != more.end(); ++it) q.insert(it.key(), it.value());
    return q;
}

// Each test that needs a screen builds its own ReconcileApp, so scripted replies and the request
// log start fresh. signIn() must leave nothing in that log, since openingScansThenLists compares
// all of it right after start().
class ReconcileApp : public testsupport::ScreenFixture {
public:
    ReconcileApp() : ScreenFixture(Options{.windowSize = QSize(480, 1400)}) { signIn(); }
    // Both members exist before the constructor body calls signIn(), and both are destroyed before
    // the ScreenFixture base. Tests change the recorder's behaviour through script().
    ScopedTestAudioRecorder recorder;
    testsupport::RepliesInFlight replies;

    // Opening the screen sends the requests by itself, so both replies are scripted first. The
    // screen comes back loaded and settled, with the scan and the list request already in the log.
    ReconcileScreen *start(const QJsonArray &questions = QJsonArray{question()}) {
        fake.replyJson("POST", kScan, 200, QJsonObject{{"found", 1}});
        fake.replyJson("GET", kList, 200, questions);
        auto *s = open(new ReconcileScreen);
        // QVERIFY leaves its function with a plain `return;`, which does not compile where a
        // pointer is returned, hence the void lambda. A timeout is recorded as a failure, but
        // start() still goes on and returns the screen.
        [&] { QVERIFY(waitUntil([s] { return !s->isLoading(); })); }();
        settle();
        return s;
    }
    // The sheet is looked up as an overlay of the app and not inside the screen, which is why
    // tests search it through the returned pointer. It needs a question on screen, as the "Answer"
    // button belongs to one.
    ReconcileAnswerSheet *openSheet(ReconcileScreen *s) {
        tap(findButton(QStringLiteral("Answer"), s));
        [&] { QVERIFY(waitUntil([this] { return overlay<ReconcileAnswerSheet>(); })); }();
        settle();
        return overlay<ReconcileAnswerSheet>();
    }
    // Gives the log in order of arrival, one entry per request, such as "GET
    // /v1/bequora/reconciliations". The query is not part of rawPath, so `status=pending` has to
    // be checked through rawQuery.
    QStringList paths() const {
        QStringList out;
        for (const auto &r : fake.requests()) out << QString::fromLatin1(r.method) + QLatin1Char(' ') + r.rawPath;
        return out;
    }
};

// Matches the whole label, which the sheet builds as title and years: "Leeds" and "1990" give
// "Leeds (1990)". Returns null when no shown box matches, and tests use that to prove a box is
// absent.
QCheckBox *checkNamed(QWidget *root, const QString &text) {
    for (QCheckBox *c : shownWidgets<QCheckBox>(root))
        if (c->text() == text) return c;
    return nullptr;
}

// The ids travel as JSON text in a single part: `["ev-a","ev-b"]` becomes the list ev-a, ev-b. The
// part must be present. A body that is not a JSON array also reads as an empty list, so a check
// for exactly `[]` has to compare the raw body.
QStringList idsSent(const standin::ReceivedRequest &r) {
    const QJsonArray ids = QJsonDocument::fromJson(r.part("superseded_event_ids")->body).array();
    QStringList out;
    for (const QJsonValue &v : ids) out << v.toString();
    return out;
}

} // namespace

// Qt Test runs each private slot as a test and takes its rows from the slot of the same name
// ending in `_data`. runRefresh() sits under plain `private`, so it is a helper and is not run as
// a test.
class TestReconcile : public QObject {
    Q_OBJECT

private slots:
    // The rows fix the order of preference for the first piece: story title, then source label,
    // then title. Years and place follow, joined by middle dots, and an absent place leaves no
    // trailing dot.
    void sourceLineOfAPassage_data() {
        QTest::addColumn<QJsonObject>("passage");
        QTest::addColumn<QString>("line");
        // All three candidates are present here, so only the order of preference can produce "S".
        QTest::newRow("story title, place") << QJsonObject{{"story_title", "S"},
                                                           {"source_label", "L"},
                                                           {"title", "T"},
                                                           {"years", "1990"},
                                                           {"place", "Leeds"}}
                                            << "S \u00b7 1990 \u00b7 Leeds";
        QTest::newRow("source label") << QJsonObject{{"source_label", "L"}, {"title", "T"}, {"years", "1990"}}
                                      << "L \u00b7 1990";
        QTest::newRow("title") << QJsonObject{{"title", "T"}, {"years", "1990\u20131992"}} << "T \u00b7 1990\u20131992";
        // Years may arrive as a JSON number; 1990 must print as "1990", the same as the string
        // form.
        QTest::newRow("years as a number") << QJsonObject{{"title", "T"}, {"years", 1990}} << "T \u00b7 1990";
    }
    // sourceLine() is static, so this needs neither an app nor a screen.
    void sourceLineOfAPassage() {
        QFETCH(QJsonObject, passage);
        QFETCH(QString, line);
        QCOMPARE(ReconcileScreen::sourceLine(passage), line);
    }

    // Comparing the whole log checks the order, scan before list, and also that opening sends
    // nothing else.
    void openingScansThenLists() {
        ReconcileApp a;
        auto *s = a.start(QJsonArray{question({{"involves_external", true}})});
        QCOMPARE(a.paths(), (QStringList{"POST " + kScan, "GET " + kList}));
        // The list request comes last, so lastRequest() is the GET.
        QCOMPARE(a.fake.lastRequest().rawQuery, QStringLiteral("status=pending"));
        QVERIFY(findLabel("Were you in Leeds or in York in 1990?", s));
        // ev-a has both a story title and the title "Leeds"; the story title wins. The external
        // passage below has no story title, so its source label leads.
        QVERIFY(findLabel("Moving north \u00b7 1990 \u00b7 Leeds", s));
        // The curly quotes are added by the screen; the excerpt in the data has none.
        QVERIFY(findLabel("\u201cWe moved to Leeds that spring\u201d", s));
        QVERIFY(findLabel("Council record \u00b7 1990", s));
        QVERIFY(findLabel("One side comes from an imported record. It never overrides what you said.", s));

        // Pulling to refresh scans again.
        a.fake.clearRequests();
        // The log is compared right after this call with no further wait, so refresh() must not
        // finish before the list request has gone out.
        runRefresh(s);
        QCOMPARE(a.paths(), (QStringList{"POST " + kScan, "GET " + kList}));
    }

    // With no questions the empty text is shown and the refresh area is hidden, so there is
    // nothing to pull.
    void emptyListCannotBePulled() {
        ReconcileApp a;
        auto *s = a.start(QJsonArray{});
        QVERIFY(findLabel("Everything lines up", s));
        QVERIFY(!isShown(s->refreshArea()));
    }

    // Only a JSON `true` brings up the note; the string "yes" does not. The default question also
    // holds the external passage ev-x, so the test shows that the note follows the flag and not
    // the passages.
    void noExternalNoteUnlessExactlyTrue() {
        ReconcileApp a;
        auto *s = a.start(QJsonArray{question({{"involves_external", "yes"}})});
        QVERIFY(!hasText("One side comes from an imported record. It never overrides what you said.", s));
    }

    // The first load fails at its scan, and the retry must then ask for the list alone.
    void tryAgainDoesNotScan() {
        ReconcileApp a;
        a.fake.replyDetail("POST", kScan, 500, QStringLiteral("Scan failed."));
        auto *s = a.open(new ReconcileScreen);
        // Nothing has been loaded yet, so the failure takes the page and shows the reply's detail
        // as its text. With content on screen a failure goes to a snack bar, as
        // tryAgainKeepsWhatIsHeld checks.
        QVERIFY(a.waitUntil([&] { return s->loadingBody()->failureLabel(); }));
        QCOMPARE(s->loadingBody()->failureLabel()->text(), QStringLiteral("Scan failed."));
        // Drops the opening's scan from the log, so the last comparison covers just what the retry
        // sent.
        a.fake.clearRequests();
        a.fake.replyJson("GET", kList, 200, QJsonArray{question()});
        tap(s->loadingBody()->retryButton());
        QVERIFY(a.waitUntil([&] { return findLabel("Were you in Leeds or in York in 1990?", s); }));
        QCOMPARE(a.paths(), (QStringList{"GET " + kList}));
    }

    // "Try again" shows what is held while the list loads again: the questions of an
    // earlier load, or, when no load succeeded yet, the empty view; never the spinner.
    void tryAgainKeepsWhatIsHeld_data() {
        QTest::addColumn<bool>("loadedBefore");
        QTest::newRow("after a failed first load") << false;
        QTest::newRow("a failed reload keeps the content") << true;
    }
    // The two rows take different routes: with content held, the test ends in the first branch
    // after a failed reload; without it, the test goes on to press "Try again".
    void tryAgainKeepsWhatIsHeld() {
        QFETCH(bool, loadedBefore);
        ReconcileApp a;
        ReconcileScreen *s = nullptr;
        if (loadedBefore) {
            s = a.start();
            a.fake.replyDetail("POST", kScan, 500, QStringLiteral("Scan failed."));
            // Only the scan's reply was changed to a failure, so "Scan failed." turning up below
            // shows that load(true) scans.
            s->load(true);
        } else {
            a.fake.replyDetail("POST", kScan, 500, QStringLiteral("Scan failed."));
            s = a.open(new ReconcileScreen);
        }
        if (loadedBefore) {
            // A reload that fails with content on screen keeps it and says why in a snack
            // bar: no failure page, nothing to try again from.
            QVERIFY(a.waitUntil([&] { return a.snackBars().contains("Scan failed."); }));
            QVERIFY(!s->isLoading());
            QCOMPARE(s->loadingBody()->view(), LoadingBody::View::Content);
            QVERIFY(a.waitUntil([&] { return findLabel("Were you in Leeds or in York in 1990?", s); }));
            return;
        }
        QVERIFY(a.waitUntil([&] { return s->loadingBody()->failureLabel(); }));
        // The delay keeps the list request out while the next lines look at the screen. An instant
        // reply could hide a spinner that showed for a moment.
        a.fake.replyJson("GET", kList, 200, QJsonArray{}, {.delay = 300ms});
        tap(s->loadingBody()->retryButton());
        // Checked straight after the tap with no wait, so the view has to switch within the press
        // itself.
        QCOMPARE(s->loadingBody()->view(), LoadingBody::View::Content);
        settle();
        QVERIFY(!s->isLoading());
        QCOMPARE(s->loadingBody()->view(), LoadingBody::View::Content);
        QVERIFY(findLabel("Everything lines up", s));
        // The empty text was already showing before any reply, so the text alone proves nothing;
        // the count shows that the retry really asked for the list.
        QVERIFY(a.waitUntil([&] { return findLabel("Everything lines up", s) && a.fake.count("GET", kList) >= 1; }));
    }

    // The list's reply is changed to an empty one before the tap, because the reload follows the
    // dismissal unprompted. The empty text then marks the moment the reload has been shown.
    void notNowDismissesAndReloadsWithoutScan() {
        ReconcileApp a;
        auto *s = a.start();
        a.fake.clearRequests();
        a.fake.replyJson("POST", kDismiss, 200, QJsonObject{});
        a.fake.replyJson("GET", kList, 200, QJsonArray{});
        tap(findButton(QStringLiteral("Not now"), s));
        QVERIFY(a.waitUntil([&] { return findLabel("Everything lines up", s); }));
        QCOMPARE(a.paths(), (QStringList{"POST " + kDismiss, "GET " + kList}));
    }

    // A refused dismissal shows the reply's detail, keeps the question and does not reload.
    void failedDismissKeepsTheList() {
        ReconcileApp a;
        auto *s = a.start();
        a.fake.clearRequests();
        a.fake.replyDetail("POST", kDismiss, 409, QStringLiteral("Already answered."));
        tap(findButton(QStringLiteral("Not now"), s));
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains("Already answered."); }));
        // Waits until no reply is outstanding before reading the log, so that a reload sent after
        // the failure would be seen.
        QVERIFY(a.waitUntil([&] { return a.replies.none(); }));
        QCOMPARE(a.paths(), (QStringList{"POST " + kDismiss}));
        QVERIFY(findLabel("Were you in Leeds or in York in 1990?", s));
    }

    // Text of spaces alone counts as no answer. With no recording, no ticked box and the switch
    // off, the press sends nothing and leaves the sheet open.
    void saveWithNothingSendsNothing() {
        ReconcileApp a;
        auto *s = a.start();
        auto *sheet = a.openSheet(s);
        typeInto(sheet->textField(), QStringLiteral("   "));
        // count() without arguments covers every request, so the two from opening the screen must
        // be cleared first.
        a.fake.clearRequests();
        tap(sheet->saveButton());
        QVERIFY(a.waitUntil([&] { return a.replies.none(); })); // what the press sent, if anything, is answered
        QCOMPARE(a.fake.count(), 0);
        QCOMPARE(a.overlay<ReconcileAnswerSheet>(), sheet);
    }

    // Of the three default passages, ev-x is left out because its provenance class is external;
    // its label would have been "Tax (1990)".
    void checklistLeavesOutImportedPassages() {
        ReconcileApp a;
        auto *s = a.start();
        auto *sheet = a.openSheet(s);
        QVERIFY(checkNamed(sheet, "Leeds (1990)"));
        QVERIFY(checkNamed(sheet, "York (1990)"));
        QVERIFY(!checkNamed(sheet, "Tax (1990)"));
        QVERIFY(findLabel("Is one of these simply wrong? (optional)", sheet));
    }

    // The checked ids are one set: passages that stand for the same event tick and
    // untick together and send their id once; a passage without an id has nothing to
    // mark ([""] is never sent).
    void checklistKeepsOneSetOfEventIds() {
        ReconcileApp a;
        const QJsonArray passages{QJsonObject{{"event_id", "ev-a"}, {"title", "Leeds"}, {"years", "1990"}},
                                  QJsonObject{{"event_id", "ev-a"}, {"title", "Leeds again"}, {"years", "1990"}},
                                  QJsonObject{{"title", "No id"}, {"years", "1991"}},
                                  QJsonObject{{"event_id", "ev-b"}, {"title", "York"}, {"years", "1990"}}};
        auto *s = a.start(QJsonArray{question({{"passages", passages}})});
        auto *sheet = a.openSheet(s);
        QCheckBox *first = checkNamed(sheet, "Leeds (1990)");
        QCheckBox *second = checkNamed(sheet, "Leeds again (1990)");
        QCheckBox *noId = checkNamed(sheet, "No id (1991)");
        QVERIFY(first && second && noId);
        // The passage is still listed, but its box is disabled, and the tap below must not tick
        // it.
        QVERIFY(!noId->isEnabled());
        tap(noId);
        QVERIFY(!noId->isChecked());

        tap(first);
        QVERIFY(first->isChecked() && second->isChecked());
        tap(second); // unticks the event, so both
        QVERIFY(!first->isChecked() && !second->isChecked());
        // Ticks ev-a again through its second box; York then adds ev-b. Three boxes are now
        // ticked, but two ids are expected, with ev-a sent once.
        tap(second);
        tap(checkNamed(sheet, "York (1990)"));

        typeInto(sheet->textField(), QStringLiteral("Leeds."));
        a.fake.replyJson("POST", kAnswer, 200, QJsonObject{});
        tap(sheet->saveButton());
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kAnswer) == 1; }));
        QCOMPARE(idsSent(a.fake.requests("POST", kAnswer).first()), (QStringList{"ev-a", "ev-b"}));
    }

    // While the recorder stops, neither "Save" nor the record button takes a press
    // that would be ignored; both come back once the recording is held.
    void whileTheRecorderStopsTheButtonsAreDisabled() {
        ReconcileApp a;
        // Stretches the stop to 300 ms so that the state in between can be observed.
        a.recorder.script().stopDelay = 300ms;
        auto *s = a.start();
        auto *sheet = a.openSheet(s);
        tap(sheet->recordButton());
        QVERIFY(a.waitUntil([&] { return sheet->recordButton()->text() == QStringLiteral("Stop recording"); }));
        tap(sheet->recordButton());
        // No wait comes between the tap and these checks, so both buttons must be disabled within
        // the press.
        QVERIFY(!sheet->saveButton()->isEnabled());
        QVERIFY(!sheet->recordButton()->isEnabled());
        QVERIFY(a.waitUntil([&] { return sheet->recording().has_value(); }));
        QVERIFY(sheet->saveButton()->isEnabled());
        QVERIFY(sheet->recordButton()->isEnabled());
    }

    // The switch hides the checklist without clearing it, and while it is on the ticked ids are
    // left out of the answer.
    void leaveItAsItIsSendsAmbiguousWithNoIds() {
        ReconcileApp a;
        auto *s = a.start();
        auto *sheet = a.openSheet(s);
        // York stays ticked through all three presses of the switch (on, off, on), so the `[]`
        // sent below shows that the switch overrides the ticks.
        tap(checkNamed(sheet, "York (1990)"));
        tap(sheet->leaveSwitch());
        QVERIFY(!findLabel("Is one of these simply wrong? (optional)", sheet));
        tap(sheet->leaveSwitch()); // off again: the box is still checked
        QVERIFY(checkNamed(sheet, "York (1990)")->isChecked());
        tap(sheet->leaveSwitch());

        a.fake.clearRequests();
        a.fake.replyJson("POST", kAnswer, 200, QJsonObject{});
        a.fake.replyJson("GET", kList, 200, QJsonArray{});
        tap(sheet->saveButton());
        // The empty list shows only after the answer was accepted and the list loaded again, so
        // both requests are in the log by then.
        QVERIFY(a.waitUntil([&] { return findLabel("Everything lines up", s); }));
        QCOMPARE(a.paths(), (QStringList{"POST " + kAnswer, "GET " + kList})); // no scan
        const auto sent = a.fake.requests("POST", kAnswer).first();
        QCOMPARE(sent.part("outcome")->body, QByteArray("ambiguous"));
        QCOMPARE(sent.part("superseded_event_ids")->body, QByteArray("[]"));
        // With no text typed and nothing recorded, the parts are absent altogether, not sent
        // empty.
        QVERIFY(!sent.part("text"));
        QVERIFY(!sent.part("recording"));
        QVERIFY(!a.overlay<ReconcileAnswerSheet>());
        QVERIFY(
            a.waitUntil([&] { return a.snackBars().contains("Thank you \u2014 saved as a new part of your story."); }));
    }

    // The ids follow the order of the passages, not of the taps: York then Leeds still gives ev-a,
    // ev-b. Tapping Leeds, York, Leeds unticks Leeds again and leaves ev-b.
    void resolvedSendsTrimmedTextAndCheckedIds_data() {
        QTest::addColumn<QStringList>("tapped");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("none") << QStringList{} << QStringList{};
        QTest::newRow("both, in passage order")
            << QStringList{"York (1990)", "Leeds (1990)"} << QStringList{"ev-a", "ev-b"};
        QTest::newRow("checked then unchecked")
            << QStringList{"Leeds (1990)", "York (1990)", "Leeds (1990)"} << QStringList{"ev-b"};
    }
    void resolvedSendsTrimmedTextAndCheckedIds() {
        QFETCH(QStringList, tapped);
        QFETCH(QStringList, ids);
        ReconcileApp a;
        auto *s = a.start();
        auto *sheet = a.openSheet(s);
        // Only the ends are trimmed; the spaces between the words must arrive unchanged.
        typeInto(sheet->textField(), QStringLiteral("  Leeds first, then York.  "));
        for (const QString &box : tapped) tap(checkNamed(sheet, box));
        a.fake.replyJson("POST", kAnswer, 200, QJsonObject{});
        tap(sheet->saveButton());
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kAnswer) == 1; }));
        const auto sent = a.fake.requests("POST", kAnswer).first();
        QCOMPARE(sent.part("outcome")->body, QByteArray("resolved"));
        QCOMPARE(sent.part("text")->body, QByteArray("Leeds first, then York."));
        QCOMPARE(idsSent(sent), ids);
    }

    // A refused save must lose nothing: the same sheet stays open with its text and ticks, ready
    // to be sent again.
    void failedSaveKeepsTheSheet() {
        ReconcileApp a;
        auto *s = a.start();
        auto *sheet = a.openSheet(s);
        typeInto(sheet->textField(), QStringLiteral("Both."));
        tap(checkNamed(sheet, "Leeds (1990)"));
        a.fake.replyDetail("POST", kAnswer, 422, QStringLiteral("Too short."));
        tap(sheet->saveButton());
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains("Too short."); }));
        // The message and the end of saving are waited for separately, so the checks below do not
        // depend on which comes first.
        QVERIFY(a.waitUntil([&] { return !sheet->isSaving(); }));
        QCOMPARE(a.overlay<ReconcileAnswerSheet>(), sheet);
        QCOMPARE(sheet->textField()->toPlainText(), QStringLiteral("Both."));
        QVERIFY(checkNamed(sheet, "Leeds (1990)")->isChecked());
        QVERIFY(sheet->saveButton()->isEnabled());
    }

    void recordingIsHeldAndAnEmptyRedoKeepsIt() {
        ReconcileApp a;
        auto *s = a.start();
        auto *sheet = a.openSheet(s);
        QCOMPARE(sheet->recordButton()->text(), QStringLiteral("Or answer out loud"));
        tap(sheet->recordButton());
        QVERIFY(a.waitUntil([&] { return sheet->recordButton()->text() == QStringLiteral("Stop recording"); }));
        tap(sheet->recordButton());
        QVERIFY(a.waitUntil([&] { return sheet->recording().has_value(); }));
        QCOMPARE(sheet->recordButton()->text(), QStringLiteral("Recorded \u2014 tap to redo"));
        // Keeps the bytes of the first take, to compare with what is held after the redo and with
        // what is sent.
        const QByteArray first = sheet->recording()->bytes();

        a.recorder.script().writeOnStop = false; // the redo comes out empty
        tap(sheet->recordButton());
        QVERIFY(a.waitUntil([&] { return sheet->recordButton()->text() == QStringLiteral("Stop recording"); }));
        tap(sheet->recordButton());
        // Waits on the label, because recording() may already hold a value from the first take.
        // The label returns to "Recorded" and not to "Or answer out loud", since that take is
        // still held.
        QVERIFY(a.waitUntil(
            [&] { return sheet->recordButton()->text() == QStringLiteral("Recorded \u2014 tap to redo"); }));
        QCOMPARE(sheet->recording()->bytes(), first);

        a.fake.replyJson("POST", kAnswer, 200, QJsonObject{});
        tap(sheet->saveButton());
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kAnswer) == 1; }));
        const auto sent = a.fake.requests("POST", kAnswer).first();
        QVERIFY(sent.part("recording"));
        QCOMPARE(sent.part("recording")->body, first);
        // A recording is enough of an answer by itself, and no empty text part goes with it.
        QVERIFY(!sent.part("text"));
    }

    // "Save" is pressed without stopping first, so the sheet must stop the recorder, wait for the
    // recording and then send it. The single stop counted at the end comes from that press.
    void saveWhileRecordingSendsTheRecording() {
        ReconcileApp a;
        auto *s = a.start();
        auto *sheet = a.openSheet(s);
        tap(sheet->recordButton());
        QVERIFY(a.waitUntil([&] { return sheet->recordButton()->text() == QStringLiteral("Stop recording"); }));
        a.fake.replyJson("POST", kAnswer, 200, QJsonObject{});
        tap(sheet->saveButton());
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kAnswer) == 1; }));
        QVERIFY(a.fake.requests("POST", kAnswer).first().part("recording"));
        QCOMPARE(a.recorder.script().stops, 1);
    }

    // Without permission the button keeps its first label, so the sheet never appears to be
    // recording.
    void refusedMicrophoneSaysSo() {
        ReconcileApp a;
        a.recorder.script().permission = false;
        auto *s = a.start();
        auto *sheet = a.openSheet(s);
        tap(sheet->recordButton());
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains("Microphone permission is needed to record."); }));
        QCOMPARE(sheet->recordButton()->text(), QStringLiteral("Or answer out loud"));
    }

    void closingMidRequestShowsNothing_data() {
        QTest::addColumn<QString>("during");
        QTest::newRow("the load") << "load";
        QTest::newRow("a dismissal") << "dismiss";
        QTest::newRow("a save") << "save";
    }
    // Each row holds back one failing reply, closes the screens, then lets the reply go.
    // `expected` is the total of requests: scan and list make 2, and a dismissal or a save after
    // them makes 3.
    void closingMidRequestShowsNothing() {
        QFETCH(QString, during);
        ReconcileApp a;
        // A QPointer turns null when its widget is deleted, which is how the test knows that the
        // screen is really gone and not just hidden.
        QPointer<QWidget> screen;
        int expected = 2;
        if (during == "load") {
            a.fake.replyJson("POST", kScan, 200, QJsonObject{});
            a.fake.replyDetail("GET", kList, 500, QStringLiteral("Late failure"), {.held = true});
            screen = a.open(new ReconcileScreen);
        } else if (during == "dismiss") {
            auto *s = a.start();
            screen = s;
            a.fake.replyDetail("POST", kDismiss, 500, QStringLiteral("Late failure"), {.held = true});
            tap(findButton(QStringLiteral("Not now"), s));
            expected = 3;
        } else {
            auto *s = a.start();
            screen = s;
            auto *sheet = a.openSheet(s);
            typeInto(sheet->textField(), QStringLiteral("Both."));
            a.fake.replyDetail("POST", kAnswer, 500, QStringLiteral("Late failure"), {.held = true});
            tap(sheet->saveButton());
            expected = 3;
        }
        // The request must be out before the screens close, or there would be no late reply to
        // handle.
        QVERIFY(a.waitForRequests(expected));
        a.closeScreens();
        QVERIFY(waitFor([&] { return !screen; }));
        // A late reply comes once the screen is gone; it has been handled once none is out.
        a.fake.releaseHeld();
        QVERIFY(a.waitUntil([&] { return a.replies.none(); }));
        QVERIFY(a.snackBars().isEmpty());
        // The total has not grown, so the late reply set off no reload or retry.
        QCOMPARE(a.fake.count(), expected);
    }

private:
    // Runs the awaitable refresh() to its end from an ordinary function: a small coroutine awaits
    // it and sets `done`, while waitFor() keeps events going.
    static void runRefresh(ReconcileScreen *s) {
        bool done = false;
        // The screen and the flag are passed as parameters because a coroutine keeps its
        // parameters in its own frame. Captures would live in the temporary lambda, which is gone
        // once this statement ends, before the coroutine resumes.
        auto task = [](ReconcileScreen *screen, bool &flag) -> QCoro::Task<void> {
            co_await screen->refreshArea()->refresh();
            flag = true;
        }(s, done);
        QVERIFY(waitFor([&] { return done; }));
    }
};

// Supplies main() with the application object that widgets need. The moc file is included after it
// because a class with Q_OBJECT defined in a .cpp file needs its generated code compiled in the
// same unit.
QTEST_MAIN(TestReconcile)
#include "tst_reconcile.moc"

// The tribute editor against the fake service: what each edit sends (the end of the
// text as the position, one space of glue except in an empty document, the version held
// or 1), the copy replaced by each result (also a withheld one, whose reason shows), a
// failed edit shown and followed by exactly one fetch of the document, the composer kept
// after a failed add, the removal dialog, quoting the record (evidence chosen first when
// there is none) and a source, the tellings sheet, the export, the ratio bar, Back
// asking before it throws words away, and results after a close.

#include "core/product_config.h"
#include "fake_service.h"
#include "kit/loading_body.h"
#include "kit/widgets.h"
#include "platform/device/clipboard.h"
#include "platform/service_slot.h"
#include "platform/ui/growing_text_edit.h"
#include "platform/ui/navigator.h"
#include "platform/ui/theme.h"
#include "support/doubles/recording_clipboard.h"
#include "support/replies_in_flight.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"
#include "tools/screens/compose_editor_screen.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace testsupport::ui;
using platform::ScopedService;
using platform::device::Clipboard;
using platform::device::RecordingClipboard;

namespace {

// Opens the tribute editor on document d-1, edits it through its widgets, and compares the exact
// bytes sent and the copy held afterwards. EditorApp joins the fake service, a recording clipboard
// and the open screen, while document() and span() build the JSON copies. A test usually prepares
// the reply to its edit, calls start(), which prepares and awaits the opening GET, and then acts.
// That GET is the first request, so waiting for two requests means waiting for the edit. The
// version runs through it all: a result brings a new one, and the next edit has to send it back.
const QString kDoc = QStringLiteral("/v1/bequora/documents/d-1");

// Builds a copy as the service would return it, with an own ratio above the minimum. A version of
// nullopt leaves the key out, for the case where the editor has to fall back on 1.
QJsonObject document(const QString &text, std::optional<int> version, QJsonArray spans = {}, QJsonObject extra = {}) {
    QJsonObject d{{"id", "d-1"},    {"kind", "eulogy"}, {"title", "For Mum"},  {"text", text},
                  {"spans", spans}, {"own_ratio", 0.8}, {"min_own_ratio", 0.7}};
    if (version) d.insert(QStringLiteral("version"), *version);
    // Goes in last, so an extra key is added, as with pending or evidence, or replaces a default
    // of the same name.
    for (auto it = extra.begin(); it != extra.end(); ++it) d.insert(it.key(), it.value());
    return d;
}

// Without an end the key is left out, and the span counts as running to the end of the text.
QJsonObject span(const QString &cls, int start, std::optional<int> end) {
    QJsonObject s{{"cls", cls}, {"start", start}};
    if (end) s.insert(QStringLiteral("end"), *end);
    return s;
}

class EditorApp : public testsupport::ScreenFixture {
public:
    EditorApp() : ScreenFixture(Options{.windowSize = QSize(700, 1100)}) { signIn(); }

    // Opens the editor on `first` and waits until that copy is on screen: the copy is
    // stored a turn of the event loop before the rebuild shows it (and its chips), and
    // a tap on a chip not shown yet would find no button.
    ComposeEditorScreen *start(const QJsonObject &first) {
        // Prepared at the moment of opening. A test that needs a different reply for a later GET
        // has to prepare it after start(), or the opening load would use it up.
        fake.replyJson("GET", kDoc, 200, first);
        screen = open(new ComposeEditorScreen(QStringLiteral("d-1")));
        waitFor([&] { return screen && screen->copy().has_value() && screen->loadingBody()->content(); });
        return screen;
    }
    // False also once the screen has been destroyed, so a wait on it can't follow a dangling
    // pointer.
    bool idle() const { return screen && !screen->isBusy(); }
    // Replaces whatever the composer held and presses the add button; no keys are simulated.
    void compose(const QString &text) {
        screen->composer()->setPlainText(text);
        tap(screen->addButton());
    }
    // The opening load counts as one, so a single reload brings this to 2.
    int documentLoads() const { return fake.count("GET", kDoc); }
    QByteArray lastBody() const { return fake.lastRequest().body; }

    std::shared_ptr<RecordingClipboard> clipboard = std::make_shared<RecordingClipboard>();
    // Puts the recording clipboard in place as the Clipboard service. Members are initialised in
    // the order they are declared, so the clipboard has to stay above this line.
    ScopedService<Clipboard> &clipboardScope = hold<ScopedService<Clipboard>>(clipboard);
    QPointer<ComposeEditorScreen> screen;
    testsupport::RepliesInFlight replies;
};

} // namespace

class TestComposeEditor : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        ProductConfig::setCurrent(Product::bequora);
        platform::ui::Theme::apply(ProductConfig::seedColor(), platform::ui::Brightness::Light);
    }

    void addSendsWordsAtTheEnd_data() {
        QTest::addColumn<QJsonObject>("first");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("sent");
        // The outer spaces are trimmed. As the document is empty, no space is put in front and the
        // words go in at 0.
        QTest::newRow("empty document") << document("", 1) << " hello "
                                        << QByteArray(R"({"start":0,"end":0,"text":"hello","version":1})");
        // The text is five units long, so the words go in at 5, with one space in front to part
        // them from "Hello".
        QTest::newRow("five units at version 4") << document("Hello", 4, {span("own", 0, 5)}) << "more"
                                                 << QByteArray(R"({"start":5,"end":5,"text":" more","version":4})");
        // Positions count UTF-16 units: three letters and a space make 4, and the emoji takes two
        // more, giving 6. Counting characters would give 5.
        QTest::newRow("no version counts as 1")
            << document("\u00e9t\u00e9 \U0001F600", std::nullopt, {span("own", 0, std::nullopt)}) << "ok"
            << QByteArray(R"({"start":6,"end":6,"text":" ok","version":1})");
    }
    void addSendsWordsAtTheEnd() {
        QFETCH(QJsonObject, first);
        QFETCH(QString, typed);
        QFETCH(QByteArray, sent);
        EditorApp a;
        a.fake.replyJson("POST", kDoc + "/type", 200, document("Hello more", 5, {span("own", 0, 10)}));
        a.start(first);
        QVERIFY(a.screen->copy());
        a.compose(typed);
        QVERIFY(a.fake.waitForRequests(2));
        QCOMPARE(a.fake.lastRequest().path, kDoc + "/type");
        // The comparison is on bytes, so the order of the keys counts as well as their values.
        QCOMPARE(a.lastBody(), sent);
        QVERIFY(waitFor([&] { return a.idle() && a.screen->copy()->version == 5; }));
        // The composer is emptied after a successful add. After a failed one it keeps its words,
        // as a later test checks.
        QVERIFY(a.screen->composer()->toPlainText().isEmpty());
        // The new copy is held before the page has been rebuilt from it, so the label needs a wait
        // of its own.
        QVERIFY(waitFor([&] { return findLabel(QStringLiteral("Hello more"), a.screen); }));
    }

    void aBlankAddSendsNothing() {
        EditorApp a;
        a.start(document("", 1));
        a.compose(QStringLiteral("   \n "));
        QVERIFY(waitFor([&] { return a.replies.none(); })); // what the press sent, if anything, is answered
        // The one request is the opening load.
        QCOMPARE(a.fake.count(), 1);
    }

    void aFailedEditIsShownThenTheDocumentFetchedOnce() {
        EditorApp a;
        a.fake.replyDetail("POST", kDoc + "/type", 409, QStringLiteral("x"));
        a.start(document("Hello", 4, {span("own", 0, 5)}));
        // Prepared after start(), so the opening load got "Hello" and this one is left for the
        // reload.
        a.fake.replyJson("GET", kDoc, 200, document("Server text", 7, {span("own", 0, 11)}));
        a.compose(QStringLiteral("more words"));
        QVERIFY(waitFor([&] { return a.snackBars() == QStringList{QStringLiteral("x")}; }));
        // Version 7 can only come from the fetched copy, which shows that it replaced the one at
        // version 4.
        QVERIFY(waitFor([&] { return a.idle() && a.screen->copy()->version == 7; }));
        QVERIFY(waitFor([&] { return a.replies.none(); }));
        QCOMPARE(a.documentLoads(), 2); // the opening load and exactly one after the failure
        // The opening GET, the refused POST and the one GET after it.
        QCOMPARE(a.fake.count(), 3);
        // Nothing typed is lost.
        QCOMPARE(a.screen->composer()->toPlainText(), QStringLiteral("more words"));
    }

    void aFailedReloadKeepsTheCopyAndSaysNothingMore() {
        EditorApp a;
        a.fake.replyDetail("POST", kDoc + "/opening", 500, QStringLiteral("No questions now."));
        a.start(document("Hello", 4, {span("own", 0, 5)}));
        // Makes the reload fail too, so that two errors come from a single press.
        a.fake.replyDetail("GET", kDoc, 500, QStringLiteral("Reload failed."));
        tap(findButton(QStringLiteral("Help me start"), a.screen));
        QVERIFY(waitFor([&] { return a.documentLoads() == 2 && a.idle(); }));
        QVERIFY(waitFor([&] { return a.replies.none(); })); // the failed reload has been handled whole
        // The edit's own message stands alone; "Reload failed." is not added to it.
        QCOMPARE(a.snackBars(), QStringList{QStringLiteral("No questions now.")});
        // With nothing fetched to replace it, the copy from before the edit stays in use.
        QCOMPARE(a.screen->copy()->text, QStringLiteral("Hello"));
    }

    void aWithheldChangeShowsItsReasonAndReplacesTheCopy() {
        EditorApp a;
        // This reply wraps the copy in "document", next to the withheld flag and its reason,
        // whereas the /type replies in these tests are the bare document. The editor has to take
        // the copy from either shape.
        a.fake.replyJson(
            "POST", kDoc + "/opening", 200,
            QJsonObject{{"document",
                         document("", 2, {},
                                  {{"pending",
                                    QJsonArray{QJsonObject{
                                        {"kind", "question"}, {"id", "q-1"}, {"question", "What did she love?"}}}}})},
                        {"withheld", true},
                        {"reason", "Two questions were held back."}});
        a.start(document("", 1));
        tap(findButton(QStringLiteral("Help me start"), a.screen));
        QVERIFY(waitFor([&] { return a.snackBars() == QStringList{QStringLiteral("Two questions were held back.")}; }));
        QVERIFY(waitFor([&] { return a.idle() && a.screen->copy()->version == 2; }));
        // The question is part of the returned copy, so seeing it proves that the copy was taken
        // over although something was withheld.
        QVERIFY(waitFor([&] { return findLabel(QStringLiteral("What did she love?"), a.screen); }));
        QVERIFY(findLabel(QStringLiteral("Answer in your own words"), a.screen));
    }

    void answeringAQuestionSendsTheGluedAnswer() {
        EditorApp a;
        const QJsonArray pending{QJsonObject{{"kind", "question"}, {"id", "q-1"}, {"question", "What did she love?"}},
                                 QJsonObject{{"kind", "suggestion"}, {"id", "s-2"}, {"text", "She loved the sea."}}};
        a.fake.replyJson("POST", kDoc + "/questions/q-1/answer", 200, document("Hi the sea", 3, {span("own", 0, 10)}));
        a.fake.replyJson("POST", kDoc + "/suggestions/s-2/accept", 200, document("Hi", 4, {span("own", 0, 2)}));
        a.start(document("Hi", 2, {span("own", 0, 2)}, {{"pending", pending}}));
        QVERIFY(waitFor([&] { return findButton(QStringLiteral("Answer"), a.screen); }));
        tap(findButton(QStringLiteral("Answer"), a.screen));
        QPlainTextEdit *field = nullptr;
        // The dialog opens a little after the tap. The condition stores the field as soon as it is
        // found, so the lines below can use it once the wait succeeds.
        QVERIFY(waitFor([&] {
            QWidget *overlay = a.navigator()->topOverlay();
            return overlay && (field = overlay->findChild<QPlainTextEdit *>()) != nullptr;
        }));
        QVERIFY(findLabel(QStringLiteral("What did she love?"), a.navigator()->topOverlay()));
        // The answer's field grows with the words from 3 lines to 10.
        auto *growing = qobject_cast<platform::ui::GrowingTextEdit *>(field);
        QVERIFY(growing);
        QCOMPARE(growing->placeholderText(), QStringLiteral("Your words"));
        // The height follows the text only after a layout pass, so these checks retry instead of
        // comparing at once.
        QTRY_COMPARE(growing->visibleLines(), 3);
        growing->setPlainText(QStringLiteral("1\n2\n3\n4\n5\n6"));
        QTRY_COMPARE(growing->visibleLines(), 6);
        // Twelve lines are two more than the limit, and the field stays at 10.
        growing->setPlainText(QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12"));
        QTRY_COMPARE(growing->visibleLines(), 10);
        field->setPlainText(QStringLiteral("  the sea "));
        tap(findButton(QStringLiteral("OK")));
        QVERIFY(a.fake.waitForRequests(2));
        // The answer is trimmed and given one space in front, since the document already holds
        // "Hi". The position is the length of that text, 2, and is sent as a single number where
        // /type takes a start and an end.
        QCOMPARE(a.lastBody(), QByteArray(R"({"answer":" the sea","position":2,"version":2})"));
        QVERIFY(waitFor([&] { return a.idle() && a.screen->copy()->version == 3; }));
    }

    void acceptingASuggestionSendsTheVersion() {
        EditorApp a;
        const QJsonArray pending{QJsonObject{{"kind", "suggestion"}, {"id", "s-2"}, {"text", "She loved the sea."}}};
        a.fake.replyJson("POST", kDoc + "/suggestions/s-2/accept", 200, document("Hi", 4, {span("own", 0, 2)}));
        a.start(document("Hi", 3, {span("own", 0, 2)}, {{"pending", pending}}));
        QVERIFY(waitFor([&] { return findButton(QStringLiteral("Accept"), a.screen); }));
        QVERIFY(findLabel(QStringLiteral("AI suggestion \u2014 accept to add it, marked as suggested"), a.screen));
        tap(findButton(QStringLiteral("Accept"), a.screen));
        QVERIFY(a.fake.waitForRequests(2));
        // The suggestion is named by the path alone. Its text is not sent back, just the version
        // the user was looking at.
        QCOMPARE(a.lastBody(), QByteArray(R"({"version":3})"));
    }

    void removingASpan_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("own words") << 0 << "Remove this own words?"
                                   << QByteArray(R"({"start":0,"end":5,"text":"","version":6})");
        // This span has no end, so the removal runs to the end of "Hello be kind.", which is 14
        // units long.
        QTest::newRow("quoted, to the end")
            << 1 << "Remove this quoted source?" << QByteArray(R"({"start":5,"end":14,"text":"","version":6})");
    }
    void removingASpan() {
        QFETCH(int, index);
        QFETCH(QString, title);
        QFETCH(QByteArray, sent);
        EditorApp a;
        // An empty document comes back whatever was removed, so that the hint for an empty page
        // can be checked at the end.
        a.fake.replyJson("POST", kDoc + "/type", 200, document("", 7));
        a.start(document("Hello be kind.", 6, {span("own", 0, 5), span("quoted", 5, std::nullopt)}));
        // Calls the screen directly instead of going through a button. The span is not removed
        // yet: this opens the question, and the request follows on "Remove".
        a.screen->deleteSpan(index);
        // The question names the kind of span, so the class own reads "own words" and quoted reads
        // "quoted source".
        QVERIFY(waitFor([&] { return findLabel(title); }));
        tap(findButton(QStringLiteral("Remove")));
        QVERIFY(a.fake.waitForRequests(2));
        // A removal uses the same route as typing: the span's range is replaced with an empty
        // text.
        QCOMPARE(a.lastBody(), sent);
        QVERIFY(waitFor([&] {
            return a.idle() &&
                   findLabel(QStringLiteral("Start with your own words below, or answer one of the questions."),
                             a.screen);
        }));
    }

    void keepingASpanSendsNothing() {
        EditorApp a;
        a.start(document("Hello", 6, {span("suggested", 0, 5)}));
        a.screen->deleteSpan(0);
        // The class suggested is shown as "ai-suggested" in the question.
        QVERIFY(waitFor([&] { return findLabel(QStringLiteral("Remove this ai-suggested?")); }));
        tap(findButton(QStringLiteral("Keep")));
        QVERIFY(waitFor([&] { return a.replies.none(); })); // what the answer sent, if anything, is answered
        QCOMPARE(a.fake.count(), 1);
    }

    void quotingTheRecordChoosesEvidenceFirst() {
        EditorApp a;
        const QJsonArray evidence{QJsonObject{{"eid", "e-1"}, {"quote", "I sang"}, {"title", "The mill"}, {"tier", 1}},
                                  QJsonObject{{"eid", "e-2"}, {"quote", "Rain"}, {"title", "Notes"}, {"tier", 6}}};
        // The copy opened below has no evidence, so the first press has to ask for it. The reply
        // carries two quotes and moves the document from version 1 to 2.
        a.fake.replyJson("POST", kDoc + "/evidence", 200,
                         document("Hi", 2, {span("own", 0, 2)}, {{"evidence", evidence}}));
        a.fake.replyJson("POST", kDoc + "/insert-evidence", 200, document("Hi I sang", 3, {span("own", 0, 9)}));
        a.start(document("Hi", 1, {span("own", 0, 2)}));
        tap(findButton(QStringLiteral("Quote the record"), a.screen));
        QVERIFY(a.fake.waitForRequests(2));
        // The purpose is put together from the document's kind and title. The quotation marks
        // around the title are part of the value, so they arrive escaped in the JSON.
        const QByteArray purpose = "{\"purpose\":\"Passages for a eulogy titled \\\"For Mum\\\"\"}";
        QCOMPARE(a.lastBody(), purpose);
        QVERIFY(waitFor([&] { return findButton(QStringLiteral("\u201cRain\u201d")); }));
        auto *rain = qobject_cast<ListTile *>(findButton(QStringLiteral("\u201cRain\u201d")));
        // Tier 6 adds no words here, so the subtitle ends after the separator. Tier 1 on the other
        // tile reads "Their recorded voice".
        QCOMPARE(rain->subtitleLabel()->text(), QStringLiteral("Notes \u00b7 "));
        auto *sang = qobject_cast<ListTile *>(findButton(QStringLiteral("\u201cI sang\u201d")));
        QCOMPARE(sang->subtitleLabel()->text(), QStringLiteral("The mill \u00b7 Their recorded voice"));
        tap(sang);
        QVERIFY(a.fake.waitForRequests(3));
        // Version 2 came with the evidence; sending the 1 the editor opened with would be out of
        // date. Position 2 is the end of "Hi".
        QCOMPARE(a.lastBody(), QByteArray(R"({"eid":"e-1","position":2,"version":2})"));
    }

    void noEvidenceOpensNoSheet() {
        EditorApp a;
        // This copy has no evidence in it, so there is nothing to choose from.
        a.fake.replyJson("POST", kDoc + "/evidence", 200, document("Hi", 2, {span("own", 0, 2)}));
        a.start(document("Hi", 1, {span("own", 0, 2)}));
        tap(findButton(QStringLiteral("Quote the record"), a.screen));
        // Both the reply and the end of the busy state are awaited, since a sheet would open after
        // the reply, not after the press.
        QVERIFY(waitFor([&] { return a.fake.count() == 2 && a.idle(); }));
        QVERIFY(waitFor([&] { return a.replies.none(); })); // the evidence has been handled whole
        QVERIFY(!findLabel(QStringLiteral("Quote from the record")));
    }

    void quotingASource_data() {
        QTest::addColumn<QString>("passage");
        QTest::addColumn<QByteArray>("sent"); // empty: nothing is sent
        // The passage is trimmed and given its leading space, and the title is trimmed too, but
        // the source text goes out exactly as entered, with its outer spaces and line break.
        QTest::newRow("a passage")
            << "  Be kind.  "
            << QByteArray("{\"start\":2,\"end\":2,\"text\":\" Be kind.\",\"source\":{\"type\":\"external\",\"title\":"
                          "\"A letter\",\"source_text\":\"  Dear one,\\nBe kind.  \"},\"version\":1}");
        QTest::newRow("an empty passage") << "   " << QByteArray();
    }
    void quotingASource() {
        QFETCH(QString, passage);
        QFETCH(QByteArray, sent);
        EditorApp a;
        a.fake.replyJson("POST", kDoc + "/paste", 200, document("Hi Be kind.", 2, {span("own", 0, 11)}));
        a.start(document("Hi", 1, {span("own", 0, 2)}));
        tap(findButton(QStringLiteral("Quote a source"), a.screen));
        QLineEdit *source = nullptr;
        // The source field exists only once the dialog is open, so finding it also tells that the
        // dialog is there.
        QVERIFY(waitFor([&] {
            return (source = findField(QStringLiteral("Source (e.g. a letter, a poem, scripture)"))) != nullptr;
        }));
        typeInto(source, QStringLiteral(" A letter "));
        QWidget *overlay = a.navigator()->topOverlay();
        // The dialog has two growing text fields, told apart by their object names.
        for (auto *edit : overlay->findChildren<platform::ui::GrowingTextEdit *>()) {
            if (edit->objectName() == QStringLiteral("sourceText"))
                edit->setPlainText(QStringLiteral("  Dear one,\nBe kind.  "));
            if (edit->objectName() == QStringLiteral("passage")) edit->setPlainText(passage);
        }
        tap(findButton(QStringLiteral("Insert")));
        // In this row nothing may be sent, so the test ends here; waiting for a second request
        // below would run into the time limit.
        if (sent.isEmpty()) {
            QVERIFY(waitFor([&] { return a.replies.none(); })); // what the press sent, if anything, is answered
            QCOMPARE(a.fake.count(), 1);
            return;
        }
        QVERIFY(a.fake.waitForRequests(2));
        QCOMPARE(a.lastBody(), sent);
    }

    // The source text pasted (or typed) into "Quote a source" is at stake: Escape, a click
    // beside the dialog or the window's close ask "Discard your changes?" first. "Keep
    // editing" keeps the dialog with it (and the window open); "Discard" closes it and
    // sends nothing. Untouched, it closes at once.
    void quotingASourceAsksBeforeThePastedTextIsLost_data() {
        QTest::addColumn<QString>("entry"); // "pasted", "typed", "" (none)
        QTest::addColumn<QString>("how");
        QTest::newRow("pasted, Escape") << "pasted"
                                        << "escape";
        QTest::newRow("typed, a click beside it") << "typed"
                                                  << "scrim";
        QTest::newRow("pasted, the window's close") << "pasted"
                                                    << "window";
        QTest::newRow("nothing, Escape") << QString() << "escape";
    }
    void quotingASourceAsksBeforeThePastedTextIsLost() {
        QFETCH(QString, entry);
        QFETCH(QString, how);
        EditorApp a;
        a.start(document("Hi", 1, {span("own", 0, 2)}));
        tap(findButton(QStringLiteral("Quote a source"), a.screen));
        QPointer<QWidget> dialog;
        // Kept as a QPointer, so it turns null when the dialog is destroyed and can still be
        // compared with the top overlay while it lives.
        QVERIFY(waitFor([&] { return (dialog = a.navigator()->topOverlay()) != nullptr; }));
        auto *full = dialog->findChild<platform::ui::GrowingTextEdit *>(QStringLiteral("sourceText"));
        QVERIFY(full);
        const QString text = QStringLiteral("Dear one,\nBe kind.");
        if (entry == QLatin1String("pasted")) {
            // Ctrl+V in a Qt text field reads Qt's own clipboard. The recording one stands behind
            // the Clipboard service and would not be asked.
            QGuiApplication::clipboard()->setText(text);
            full->setFocus();
            pressKey(full, Qt::Key_V, Qt::ControlModifier);
        } else if (entry == QLatin1String("typed")) {
            typeLines(full, text);
        }
        platform::ui::Navigator *nav = a.navigator();
        // With nothing entered there is nothing to lose, so leaving closes the dialog without a
        // question.
        if (entry.isEmpty()) {
            leaveBy(how, nav);
            QVERIFY(waitFor([&] { return dialog.isNull(); }));
            QCOMPARE(a.fake.count(), 1);
            return;
        }
        QVERIFY(leaveAndAnswer(how, nav, QStringLiteral("Keep editing")));
        // The question lies on top of the dialog. Once it is answered, the very same dialog has to
        // be the top overlay again, with its text untouched.
        QVERIFY(waitFor([&] { return nav->topOverlay() == dialog; }));
        QCOMPARE(full->toPlainText(), text);
        QVERIFY(a.screen->window()->isVisible());

        QVERIFY(leaveAndAnswer(how, nav, QStringLiteral("Discard")));
        // When the window was being closed, discarding lets that close go through, so the sign to
        // wait for is the window vanishing and not the dialog being destroyed.
        if (how == QLatin1String("window")) QVERIFY(waitFor([&] { return !a.screen->window()->isVisible(); }));
        else QVERIFY(waitFor([&] { return dialog.isNull(); }));
        // What the discard sent, if anything, has been answered.
        QVERIFY(waitFor([&] { return a.replies.none(); }));
        QCOMPARE(a.fake.count(), 1); // the document's load only
    }

    void threeTellingsShowsTheSheet() {
        EditorApp a;
        // Listed friends before child: shown in that order, not by key.
        using platform::http::JsonBody;
        // A QJsonObject sorts its keys and would put child before friends. JsonBody with the
        // ordered reply keeps the order as written, which this test depends on.
        a.fake.reply(
            "POST", kDoc + "/stance",
            standin::orderedJsonReply(
                200, JsonBody{{"modes", JsonBody{{"friends", JsonBody{{"label", "For friends"}, {"text", "She sang."}}},
                                                 {"child", JsonBody{{"label", "For a child"}, {"text", ""}}}}}}));
        // The copy already has evidence, so the press goes straight to /stance and that is the
        // second request.
        a.start(document("Hi", 1, {span("own", 0, 2)},
                         {{"evidence", QJsonArray{QJsonObject{{"eid", "e-1"}, {"quote", "q"}}}}}));
        tap(findButton(QStringLiteral("Three tellings"), a.screen));
        QVERIFY(a.fake.waitForRequests(2));
        QCOMPARE(a.lastBody(), QByteArray(R"({"question":"A short remembrance"})"));
        QVERIFY(waitFor([&] { return findLabel(QStringLiteral("The same evidence, told three ways")); }));
        // The telling for a child has an empty text, and a dash is shown in its place.
        QVERIFY(findLabel(QStringLiteral("\u2014")));
        QVERIFY(findLabel(QStringLiteral("She sang.")));
        QWidget *sheet = findLabel(QStringLiteral("She sang."))->parentWidget();
        QCOMPARE(sheet->objectName(), QStringLiteral("tellingsSheet"));
        const QStringList tellings{"For friends", "She sang.", "For a child", "\u2014"};
        QStringList shown;
        // Goes through the labels in the order of the sheet's children and keeps the four expected
        // texts, so the list shows their order and not just that they are there.
        for (const QLabel *l : sheet->findChildren<QLabel *>())
            if (tellings.contains(l->text())) shown << l->text();
        QCOMPARE(shown, tellings);
        QVERIFY(a.screen->isBusy()); // while the sheet is open
        a.navigator()->pop();
        QVERIFY(waitFor([&] { return a.idle(); }));
        // Closing the sheet sends nothing: the load and the tellings are the two requests.
        QCOMPARE(a.fake.count(), 2);
    }

    void exportCopiesThePage() {
        EditorApp a;
        // The reply is plain HTML and not JSON, and the page has to reach the clipboard unchanged.
        a.fake.reply("GET", kDoc + "/export", standin::Reply::text(200, "<html>p</html>", "text/html"));
        a.start(document("Hi", 1, {span("own", 0, 2)}));
        QVERIFY(a.screen->exportButton()->isEnabled());
        tap(a.screen->exportButton());
        QVERIFY(waitFor([&] {
            return a.snackBars() ==
                   QStringList{QStringLiteral("Copied as a web page that shows where every passage came from.")};
        }));
        // Comparing the whole list also shows that there was a single write.
        QCOMPARE(a.clipboard->writes(), QStringList{QStringLiteral("<html>p</html>")});
    }

    void theRatioBar_data() {
        QTest::addColumn<double>("own");
        QTest::addColumn<double>("minimum");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("below");
        QTest::addColumn<double>("filled");
        // A ratio equal to the minimum does not count as below it.
        QTest::newRow("equal") << 0.7 << 0.7 << "70% your own words \u00b7 minimum 70%" << false << 0.7;
        // The text rounds 64.5 to 65%, while the filled part keeps the exact 0.645.
        QTest::newRow("below") << 0.645 << 0.7 << "65% your own words \u00b7 minimum 70%" << true << 0.645;
        // The text may go past 100%, but the filled part stops at 1.0.
        QTest::newRow("above one") << 1.2 << 0.5 << "120% your own words \u00b7 minimum 50%" << false << 1.0;
    }
    void theRatioBar() {
        QFETCH(double, own);
        QFETCH(double, minimum);
        QFETCH(QString, text);
        QFETCH(bool, below);
        QFETCH(double, filled);
        // The bar is tested alone, without a document or the service.
        RatioBar bar;
        bar.setRatios(own, minimum);
        QCOMPARE(bar.textLabel()->text(), text);
        QCOMPARE(bar.belowMinimum(), below);
        QCOMPARE(bar.filled(), filled);
    }

    void aDocumentWithoutItsRatiosFailsTheLoad() {
        EditorApp a;
        // Neither ratio is in the reply. The load has to fail over that instead of making up a
        // value.
        a.fake.replyJson("GET", kDoc, 200, QJsonObject{{"id", "d-1"}, {"title", "T"}, {"text", ""}});
        // start() is not used here because it waits for a copy, and this load never yields one.
        a.screen = a.open(new ComposeEditorScreen(QStringLiteral("d-1")));
        QVERIFY(waitFor([&] { return findButton(QStringLiteral("Try again"), a.screen); }));
        // The title from the refused reply is not taken over; the general one stays.
        QCOMPARE(a.screen->title(), QStringLiteral("Document"));
        QVERIFY(!a.screen->exportButton()->isEnabled());
    }

    // The back action with words in the composer asks "Discard your words?": "Keep
    // editing" keeps the editor with them, "Discard" leaves and sends nothing. With the
    // composer empty (or blank) it leaves at once.
    void backAsksBeforeItDiscardsTheComposersWords_data() {
        QTest::addColumn<QString>("typed");
        QTest::newRow("words") << "She sang at the mill";
        QTest::newRow("blank: no question") << "  ";
    }
    void backAsksBeforeItDiscardsTheComposersWords() {
        QFETCH(QString, typed);
        EditorApp a;
        a.start(document("Hello", 4, {span("own", 0, 5)}));
        QVERIFY(a.screen);
        // The words are typed in as a user would do it, blanks included.
        typeInto(a.screen->composer(), typed);
        tap(a.screen->appBar()->backButton());
        if (typed.trimmed().isEmpty()) {
            QVERIFY(waitFor([&] { return !a.screen; }));
            // The editor is gone and no question has been left open behind it.
            QCOMPARE(a.overlay(), nullptr);
            return;
        }
        // Shared by both attempts to leave. It is polled, so it has to cope with there being no
        // overlay yet.
        const auto asking = [&] {
            return a.overlay() && hasText(QStringLiteral("Discard your words?"), a.overlay()) &&
                   hasText(QStringLiteral("They have not been added to the document."), a.overlay());
        };
        QVERIFY(waitFor(asking));
        tap(findButton(QStringLiteral("Keep editing"), a.overlay()));
        QVERIFY(waitFor([&] { return !a.overlay(); }));
        QVERIFY(a.screen);
        QCOMPARE(a.screen->composer()->toPlainText(), typed);

        // The second attempt uses Escape, sent to the window instead of the composer, to show that
        // it asks the same question as the back button.
        QTest::keyClick(a.screen->window()->windowHandle(), Qt::Key_Escape);
        QVERIFY(waitFor(asking));
        tap(findButton(QStringLiteral("Discard"), a.overlay()));
        QVERIFY(waitFor([&] { return !a.screen; }));
        QCOMPARE(a.fake.count(), 1); // the load alone: nothing was added
    }

    void closingMidRequest_data() {
        QTest::addColumn<bool>("editing");
        QTest::newRow("the load") << false;
        QTest::newRow("an edit") << true;
    }
    void closingMidRequest() {
        QFETCH(bool, editing);
        EditorApp a;
        QPointer<QWidget> screen;
        if (editing) {
            // The 409 stays held until the screen has closed. On an open screen it would bring a
            // message and a reload.
            a.fake.replyDetail("POST", kDoc + "/type", 409, QStringLiteral("late"), {.held = true});
            a.start(document("", 1));
            screen = a.screen.data();
            a.compose(QStringLiteral("hello"));
            QVERIFY(a.fake.waitForRequests(2));
        } else {
            // With the opening GET held there is no copy to wait for, so the screen is opened
            // directly and not through start().
            a.fake.replyJson("GET", kDoc, 200, document("", 1), {.held = true});
            screen = a.open(new ComposeEditorScreen(QStringLiteral("d-1")));
            QVERIFY(a.fake.waitForRequests(1));
        }
        a.closeScreens();
        QVERIFY(waitFor([&] { return !screen; }));
        // A late reply comes once the screen is gone; it has been handled once none is out.
        a.fake.releaseHeld();
        QVERIFY(waitFor([&] { return a.replies.none(); }));
        QVERIFY(a.snackBars().isEmpty());
        // The load and the edit make two, or just the load makes one. A reload set off by the late
        // 409 would show up as a third request.
        QCOMPARE(a.fake.count(), editing ? 2 : 1); // no reload after the screen closed
    }
};

QTEST_MAIN(TestComposeEditor)
#include "tst_compose_editor.moc"

// The tribute document list against the fake service: the empty view, each card's
// subtitle (kind label or the kind as sent, rounded percentage, date or nothing), the
// "New document" dialog (what "Start" sends: the kind, the title trimmed, the slider's
// ratio, 0.7 untouched; nothing for a blank title or "Cancel"), the editor opened on the
// new document and the list loaded again when it closes, a failed creation, and
// results after a close.

#include "core/product_config.h"
#include "fake_service.h"
#include "kit/row_list.h"
#include "platform/ui/navigator.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "support/replies_in_flight.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"
#include "tools/screens/compose_list_screen.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QSlider>
#include <QTest>

using namespace testsupport::ui;

namespace {

// The list's GET and the creation's POST share this path, and a single document is read from it
// with "/" and the id appended, so request counts must look at method and exact path.
const QString kDocuments = QStringLiteral("/v1/bequora/documents");

// Builds one list entry as the service sends it. An empty `updated` leaves the `updated_at` key
// out altogether instead of sending an empty string, which is how the rows without a date are
// made.
QJsonObject summary(const QString &id, const QString &title, const QString &kind, double ratio,
                    const QString &updated = {}) {
    QJsonObject s{{"id", id}, {"title", title}, {"kind", kind}, {"own_ratio", ratio}};
    if (!updated.isEmpty()) s.insert(QStringLiteral("updated_at"), updated);
    return s;
}

// The reply the editor gets when it opens on a new document. Kind and title are fixed whatever was
// posted, so tests may rely on the id only.
QJsonObject emptyDocument(const QString &id) {
    return QJsonObject{{"id", id},     {"kind", "eulogy"},      {"title", "For Mum"}, {"text", ""},
                       {"version", 1}, {"spans", QJsonArray{}}, {"own_ratio", 1.0},   {"min_own_ratio", 0.7}};
}

// Signs in on construction and owns the state one test needs, so each test and data row makes its
// own. Replies have to be queued on `fake` before start(), because opening the screen sends the
// list's request.
class ListApp : public testsupport::ScreenFixture {
public:
    ListApp() : ScreenFixture(Options{.windowSize = QSize(600, 1000)}) { signIn(); }

    ComposeListScreen *start() {
        screen = open(new ComposeListScreen);
        return screen;
    }
    // True only once a load has succeeded: a running load, a failed one, or a screen that is not
    // open or already destroyed all give false.
    bool loaded() const { return screen && !screen->isLoading() && !screen->failure(); }
    // Taps the button and waits for the dialog to appear as an overlay. Returns null if the wait
    // runs out, so callers check the pointer before using it.
    NewDocumentDialog *openDialog() {
        tap(screen->newButton());
        NewDocumentDialog *dialog = nullptr;
        waitFor([&] { return (dialog = overlay<NewDocumentDialog>()) != nullptr; });
        return dialog;
    }
    // Counts list requests the fake has received, answered or not. The path must match exactly, so
    // the editor's GET of "/d-9" below it is not counted as a reload.
    int listLoads() const {
        int n = 0;
        for (const standin::ReceivedRequest &r : fake.requests())
            if (r.method == "GET" && r.path == kDocuments) ++n;
        return n;
    }

    // Becomes null when the screen is destroyed, so loaded() stays usable after a close.
    QPointer<ComposeListScreen> screen;
    testsupport::RepliesInFlight replies;
};

} // namespace

class TestComposeList : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before the other slots. The product is set first because seedColor()
    // is called without naming one.
    void initTestCase() {
        ProductConfig::setCurrent(Product::bequora);
        platform::ui::Theme::apply(ProductConfig::seedColor(), platform::ui::Brightness::Light);
    }

    void noDocumentsShowsTheEmptyView() {
        ListApp a;
        a.fake.replyJson("GET", kDocuments, 200, QJsonArray{});
        a.start();
        // Waiting for the label comes first: before the reply arrives there are no cards either,
        // and the check below would pass without proving anything.
        QVERIFY(waitFor([&] { return findLabel(QStringLiteral("Write it in your own words"), a.screen); }));
        QVERIFY(rowTitles(a.screen, QStringLiteral("documentCard")).isEmpty());
    }

    void eachCardShowsItsSubtitle_data() {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QString>("subtitle");
        // With no date the subtitle still ends in its separator, so the trailing " · " in the
        // expected text is deliberate.
        QTest::newRow("eulogy without a date")
            << summary("d-1", "For Mum", "eulogy", 0.82) << "Eulogy \u00b7 82% own words \u00b7 ";
        QTest::newRow("unknown kind shown as sent")
            << summary("d-2", "Notes", "poem", 1.0) << "poem \u00b7 100% own words \u00b7 ";
        // 0.125 * 100 is exactly 12.5, and 0.125 has no binary rounding error, so this row tells
        // rounding half away from zero (13) from rounding half to even (12).
        QTest::newRow("half rounds away from zero")
            << summary("d-3", "Talk", "talk", 0.125) << "Talk or lesson \u00b7 13% own words \u00b7 ";
        QTest::newRow("with a date") << summary("d-4", "Chapter", "chapter", 0.5, "2025-01-05T12:00:00Z")
                                     << "Family-history chapter \u00b7 50% own words \u00b7 Jan 5, 2025";
    }
    void eachCardShowsItsSubtitle() {
        QFETCH(QJsonObject, record);
        QFETCH(QString, subtitle);
        ListApp a;
        a.fake.replyJson("GET", kDocuments, 200, QJsonArray{record});
        a.start();
        RowRef row;
        // The lambda stores the found row while it polls, so `row` is valid as soon as the wait
        // succeeds.
        QVERIFY(waitFor([&] { return bool(row = findRow(record.value("title").toString(), a.screen)); }));
        QCOMPARE(row.data().subtitle, subtitle);
    }

    void aSummaryWithoutItsRatioFailsTheLoad() {
        ListApp a;
        // The status is 200, so the "Try again" view has to come from reading the record, not from
        // an HTTP error.
        a.fake.replyJson("GET", kDocuments, 200, QJsonArray{QJsonObject{{"id", "d-1"}, {"title", "T"}}});
        a.start();
        QVERIFY(waitFor([&] { return findButton(QStringLiteral("Try again"), a.screen); }));
    }

    void startSendsTheDialogsRequest_data() {
        QTest::addColumn<int>("kindIndex");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("step"); // the slider's value, 0: untouched
        QTest::addColumn<QString>("percentText");
        QTest::addColumn<QByteArray>("sent");
        // The spaces around the typed title must be gone from the body, and a slider nobody moved
        // must still send 0.7.
        QTest::newRow("untouched slider") << 0 << "  For Mum  " << 0 << "Keep at least 70% in your own words"
                                          << QByteArray(R"({"kind":"eulogy","title":"For Mum","min_own_ratio":0.7})");
        // One slider step is 5 %, so 6 gives 30 %. The body needs exactly 0.3; multiplying 6 by
        // 0.05 in doubles gives 0.30000000000000004 and would not match.
        QTest::newRow("a chapter at 30 %")
            << 2 << "The farm" << 6 << "Keep at least 30% in your own words"
            << QByteArray(R"({"kind":"chapter","title":"The farm","min_own_ratio":0.3})");
        QTest::newRow("a reply at 100 %") << 4 << "Thanks" << 20 << "Keep at least 100% in your own words"
                                          << QByteArray(R"({"kind":"reply","title":"Thanks","min_own_ratio":1})");
    }
    void startSendsTheDialogsRequest() {
        QFETCH(int, kindIndex);
        QFETCH(QString, typed);
        QFETCH(int, step);
        QFETCH(QString, percentText);
        QFETCH(QByteArray, sent);
        ListApp a;
        a.fake.replyJson("GET", kDocuments, 200, QJsonArray{});
        a.fake.replyJson("POST", kDocuments, 200, QJsonObject{{"id", "d-9"}});
        a.fake.replyJson("GET", kDocuments + "/d-9", 200, emptyDocument("d-9"));
        // The two list replies are used in the order they were queued: the empty list on opening,
        // this one on the reload.
        a.fake.replyJson("GET", kDocuments, 200, QJsonArray{summary("d-9", "For Mum", "eulogy", 1.0)});
        a.start();
        QVERIFY(waitFor([&] { return a.loaded(); }));
        NewDocumentDialog *dialog = a.openDialog();
        QVERIFY(dialog);
        // Five kinds keep the data rows' indexes, up to 4, in range; setCurrentIndex() past the
        // end would clear the selection.
        QCOMPARE(dialog->kindBox()->count(), 5);
        QCOMPARE(dialog->kindBox()->currentText(), QStringLiteral("Eulogy"));
        dialog->kindBox()->setCurrentIndex(kindIndex);
        typeInto(dialog->titleField()->lineEdit(), typed);
        if (step) dialog->ratioSlider()->setValue(step);
        QCOMPARE(dialog->ratioText()->text(), percentText);
        tap(findButton(QStringLiteral("Start"), dialog));
        // Request 0 is the list's load, so the creation is the second one, at index 1.
        QVERIFY(a.fake.waitForRequests(2));
        QCOMPARE(a.fake.requests().at(1).method, QByteArray("POST"));
        // Compared byte for byte, so key order and number format count too: a full ratio is sent
        // as 1, not 1.0.
        QCOMPARE(a.fake.requests().at(1).body, sent);

        // The editor opens on the new document; the list loads again when it closes.
        QVERIFY(waitFor([&] { return a.navigator()->pageCount() == 3; }));
        QVERIFY(a.top() != a.screen.data());
        a.navigator()->pop();
        // The count rises when the request arrives, before its answer, so loaded() is needed as
        // well.
        QVERIFY(waitFor([&] { return a.listLoads() == 2 && a.loaded(); }));
        // This title is only in the second list reply, so finding it proves the reload's result is
        // shown.
        QVERIFY(waitFor([&] { return bool(findRow(QStringLiteral("For Mum"), a.screen)); }));
    }

    void nothingIsSent_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("button");
        // "Start" with only spaces closes the dialog just as "Cancel" does, and sends nothing.
        QTest::newRow("blank title") << "    "
                                     << "Start";
        QTest::newRow("cancel") << "For Mum"
                                << "Cancel";
    }
    void nothingIsSent() {
        QFETCH(QString, typed);
        QFETCH(QString, button);
        ListApp a;
        a.fake.replyJson("GET", kDocuments, 200, QJsonArray{});
        a.start();
        QVERIFY(waitFor([&] { return a.loaded(); }));
        NewDocumentDialog *dialog = a.openDialog();
        QVERIFY(dialog);
        typeInto(dialog->titleField()->lineEdit(), typed);
        tap(findButton(button, dialog));
        QVERIFY(waitFor([&] { return !a.overlay<NewDocumentDialog>(); }));
        QVERIFY(waitFor([&] { return a.replies.none(); })); // what the answer sent, if anything, is answered
        // The one request is the list's own load.
        QCOMPARE(a.fake.count(), 1);
        QCOMPARE(a.navigator()->pageCount(), 2);
    }

    // A title typed into "New document" is at stake: Escape, a click beside the dialog or
    // the window's close ask "Discard your changes?" first. "Keep editing" keeps the
    // dialog with it (and the window open); "Discard" closes it and creates nothing.
    // Untouched, it closes at once.
    void aTypedTitleAsksBeforeItIsLost_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("how");
        QTest::newRow("a title, Escape") << "For Mum"
                                         << "escape";
        QTest::newRow("a title, a click beside it") << "For Mum"
                                                    << "scrim";
        QTest::newRow("a title, the window's close") << "For Mum"
                                                     << "window";
        QTest::newRow("nothing, Escape") << QString() << "escape";
    }
    void aTypedTitleAsksBeforeItIsLost() {
        QFETCH(QString, typed);
        QFETCH(QString, how);
        ListApp a;
        a.fake.replyJson("GET", kDocuments, 200, QJsonArray{});
        a.start();
        QVERIFY(waitFor([&] { return a.loaded(); }));
        // Guarded because the test watches for the dialog's destruction through isNull().
        QPointer<NewDocumentDialog> dialog = a.openDialog();
        QVERIFY(dialog);
        if (!typed.isEmpty()) typeInto(dialog->titleField()->lineEdit(), typed);
        platform::ui::Navigator *nav = a.navigator();
        if (typed.isEmpty()) {
            leaveBy(how, nav);
            QVERIFY(waitFor([&] { return dialog.isNull(); }));
            QCOMPARE(a.fake.count(), 1);
            return;
        }
        QVERIFY(leaveAndAnswer(how, nav, QStringLiteral("Keep editing")));
        // The very same dialog must be back as the overlay, not a new one refilled with the title.
        QVERIFY(waitFor([&] { return a.overlay<NewDocumentDialog>() == dialog; }));
        QCOMPARE(dialog->titleField()->text(), typed);
        QVERIFY(a.screen->window()->isVisible());

        QVERIFY(leaveAndAnswer(how, nav, QStringLiteral("Discard")));
        // After the window's close, "Discard" lets that close go through, so the window's
        // visibility is checked; the other ways out destroy only the dialog.
        if (how == QLatin1String("window")) QVERIFY(waitFor([&] { return !a.screen->window()->isVisible(); }));
        else QVERIFY(waitFor([&] { return dialog.isNull(); }));
        // What the discard sent, if anything, has been answered.
        QVERIFY(waitFor([&] { return a.replies.none(); }));
        QCOMPARE(a.fake.count(), 1); // the list's load only
        QCOMPARE(a.navigator()->pageCount(), 2);
    }

    void aFailedCreationShowsItsTextAndKeepsTheList() {
        ListApp a;
        a.fake.replyJson("GET", kDocuments, 200, QJsonArray{summary("d-1", "Old", "tribute", 0.9)});
        a.fake.replyDetail("POST", kDocuments, 409, QStringLiteral("x"));
        a.start();
        QVERIFY(waitFor([&] { return bool(findRow(QStringLiteral("Old"), a.screen)); }));
        NewDocumentDialog *dialog = a.openDialog();
        typeInto(dialog->titleField()->lineEdit(), QStringLiteral("New one"));
        tap(findButton(QStringLiteral("Start"), dialog));
        // Comparing the whole list also rules out a second message for the same failure.
        QVERIFY(waitFor([&] { return a.snackBars() == QStringList{QStringLiteral("x")}; }));
        QCOMPARE(a.navigator()->pageCount(), 2);
        QCOMPARE(rowTitles(a.screen, QStringLiteral("documentCard")), QStringList{QStringLiteral("Old")});
        // A failed creation must not reload the list; the old card is still there from the first
        // load.
        QCOMPARE(a.listLoads(), 1);
    }

    void closingMidRequest_data() {
        QTest::addColumn<bool>("creating");
        QTest::newRow("the list's load") << false;
        QTest::newRow("a creation") << true;
    }
    void closingMidRequest() {
        QFETCH(bool, creating);
        ListApp a;
        if (creating) {
            a.fake.replyJson("GET", kDocuments, 200, QJsonArray{});
            // A held reply stays back until releaseHeld(), which keeps the request open while the
            // screen closes.
            a.fake.replyJson("POST", kDocuments, 200, QJsonObject{{"id", "d-9"}}, {.held = true});
        } else {
            a.fake.replyDetail("GET", kDocuments, 500, QStringLiteral("Late failure"), {.held = true});
        }
        a.start();
        QPointer<QWidget> screen = a.screen.data();
        if (creating) {
            QVERIFY(waitFor([&] { return a.loaded(); }));
            NewDocumentDialog *dialog = a.openDialog();
            typeInto(dialog->titleField()->lineEdit(), QStringLiteral("For Mum"));
            tap(findButton(QStringLiteral("Start"), dialog));
            // The POST must have reached the fake before the close; otherwise the test would not
            // be closing during a request.
            QVERIFY(a.fake.waitForRequests(2));
        } else {
            QVERIFY(a.fake.waitForRequests(1));
        }
        a.closeScreens();
        // The reply is released only after the screen is really destroyed, so its handling cannot
        // depend on a living screen.
        QVERIFY(waitFor([&] { return !screen; }));
        // A late reply comes once the screen is gone; it has been handled once none is out.
        a.fake.releaseHeld();
        QVERIFY(waitFor([&] { return a.replies.none(); }));
        QVERIFY(a.snackBars().isEmpty());
        QCOMPARE(a.navigator()->pageCount(), 1); // no editor opened
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestComposeList)
#include "tst_compose_list.moc"

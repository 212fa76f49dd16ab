// Imports: the list (rows, labels, the empty state), the kind chooser and the pickers it
// opens (several images, one file offering only the kind's extensions), what one upload
// sends (kind, parts, base names, types), cancels that send nothing, failures; the
// detail: records and their subtitles, include / un-include, the exclude switch
// following the reply and springing back on failure, delete behind its dialog; and both
// screens closed while a request runs.
#include "fake_service.h"
#include "kit/widgets.h"
#include "life/screens/imports_screen.h"
#include "platform/service_slot.h"
#include "platform/ui/floating_button.h"
#include "platform/ui/icons.h"
#include "platform/ui/page.h"
#include "platform/ui/refresh_area.h"
#include "story/screens/bequora_common.h"
#include "support/doubles/test_media_picker.h"
#include "support/replies_in_flight.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>

using namespace testsupport::ui;
using namespace std::chrono_literals;
using platform::media::PickedFile;
using platform::media::TestMediaPicker;
using ScopedTestMediaPicker = platform::ScopedService<platform::media::MediaPicker, TestMediaPicker>;

namespace {

const QString kList = QStringLiteral("/v1/bequora/imports");
// The ids in these paths have to match those in batch() and records(). A test that opens the
// detail needs imp-1 as its first batch.
const QString kRecords = QStringLiteral("/v1/bequora/imports/imp-1/records");
const QString kExclude = QStringLiteral("/v1/bequora/imports/imp-1/exclude");
const QString kDelete = QStringLiteral("/v1/bequora/imports/imp-1");
// rec-2 is the record of own writing in records(), and so the one with a button to include it.
const QString kInclude = QStringLiteral("/v1/bequora/imports/records/rec-2/include");

// There is no "excluded" key by default, which the tests read as not excluded. Keys in more
// replace the defaults one by one.
QJsonObject batch(const QJsonObject &more = {}) {
    QJsonObject b{{"id", "imp-1"}, {"kind", "calendar"}, {"filename", "family.ics"}, {"items", 12}, {"events", 4}};
    for (auto it = more.begin(); it != more.end(); ++it) b.insert(it.key(), it.value());
    return b;
}

// The name is what follows the last forward slash. A Windows path has none: lastIndexOf() gives
// -1, mid(0) keeps everything, and the name is the full path with its backslashes. The screen
// therefore has to cut such a name down itself. The bytes are held in memory, so the path need not
// exist.
PickedFile heldFile(const QString &path, const QByteArray &bytes, const QString &mime = {}) {
    PickedFile f;
    f.path = path;
    f.name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    f.mimeType = mime;
    f.content = bytes;
    return f;
}

// One outside record with a date and a place, and one piece of own writing with neither, so that
// both kinds of row and both forms of subtitle appear.
QJsonArray records() {
    return QJsonArray{QJsonObject{{"id", "rec-1"},
                                  {"title", "Dentist"},
                                  {"occurred_at", "2019-03-05T10:00:00"},
                                  {"place", "Leeds"},
                                  {"provenance_class", "external"}},
                      QJsonObject{{"id", "rec-2"}, {"title", "Dear diary"}, {"provenance_class", "subject_authored"}}};
}

class ImportsApp : public testsupport::ScreenFixture {
public:
    ImportsApp() : ScreenFixture(Options{.windowSize = QSize(520, 1200)}) { signIn(); }
    // Stands in for the media picker while the fixture holds it, so choosing a kind opens no real
    // dialog and the test decides the answer.
    ScopedTestMediaPicker &picker = hold<ScopedTestMediaPicker>();
    testsupport::RepliesInFlight replies;

    // The list's reply is scripted before the screen opens because the screen loads by itself. A
    // test that wants the reload to look different scripts the path again afterwards.
    ImportsScreen *start(const QJsonArray &batches = QJsonArray{batch()}) {
        fake.replyJson("GET", kList, 200, batches);
        auto *s = open(new ImportsScreen);
        // The void lambda lets QVERIFY, which returns without a value on failure, be used in a
        // function that returns a pointer.
        [&] { QVERIFY(waitUntil([s] { return !s->isLoading(); })); }();
        settle();
        return s;
    }
    // Taps "Import" and the kind with `label` in the chooser.
    void chooseKind(ImportsScreen *s, const QString &label) {
        tap(s->importButton());
        [&] { QVERIFY(waitUntil([this] { return overlay() != nullptr; })); }();
        // Lets the sheet come to rest before a row in it is tapped.
        settle();
        // Searched in the sheet alone: the list below can show a row with the same label, such as
        // "Calendar (.ics)", and tapping that would open the detail instead.
        QAbstractButton *row = findButton(label, overlay());
        [&] { QVERIFY(row); }();
        tap(row);
    }
    // Opens the first batch by the label of its kind, so the list must hold at least one. It
    // returns when the records have loaded; a test of a failing load has to tap the row itself.
    ImportDetail *openDetail(ImportsScreen *s, const QJsonArray &recs = records()) {
        fake.replyJson("GET", kRecords, 200, recs);
        tap(findButton(ImportsScreen::kindLabel(textOf(s->batches().value(0), "kind")), s));
        [&] { QVERIFY(waitUntil([this] { return top<ImportDetail>() && !top<ImportDetail>()->isLoading(); })); }();
        settle();
        return top<ImportDetail>();
    }
    // One line per request, as "POST /v1/bequora/imports", in order of arrival. Comparing the
    // whole list checks methods, order and the absence of further requests at once.
    QStringList paths() const {
        QStringList out;
        for (const auto &r : fake.requests()) out << QString::fromLatin1(r.method) + QLatin1Char(' ') + r.path;
        return out;
    }
};

} // namespace

class TestImports : public QObject {
    Q_OBJECT

private slots:
    // ---- the list

    void kindLabels_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("label");
        QTest::newRow("google_takeout") << "google_takeout"
                                        << "Google Takeout (Location History, Photos, Calendar)";
        QTest::newRow("photo_library") << "photo_library"
                                       << "Photos from this device";
        QTest::newRow("journal") << "journal"
                                 << "Journal or diary (Day One, text files)";
        QTest::newRow("gedcom") << "gedcom"
                                << "Family tree (GEDCOM)";
        QTest::newRow("calendar") << "calendar"
                                  << "Calendar (.ics)";
        // A kind the app has no label for is shown by its key, so an import of an unknown kind can
        // still be told apart and opened.
        QTest::newRow("unknown key") << "myspace"
                                     << "myspace";
        QTest::newRow("empty key") << ""
                                   << "";
    }
    void kindLabels() {
        QFETCH(QString, key);
        QFETCH(QString, label);
        QCOMPARE(ImportsScreen::kindLabel(key), label);
    }

    void batchSubtitles_data() {
        QTest::addColumn<QJsonObject>("batch");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("plain") << batch() << "family.ics\n12 items \u00b7 4 on the timeline";
        QTest::newRow("excluded") << batch({{"excluded", true}})
                                  << "family.ics\n12 items \u00b7 4 on the timeline \u00b7 excluded";
        // Only the JSON value true counts as excluded; the text "true" does not.
        QTest::newRow("excluded not exactly true")
            << batch({{"excluded", "true"}}) << "family.ics\n12 items \u00b7 4 on the timeline";
        // The line break stays when the file name is missing, so the counts keep their place on
        // the second line.
        QJsonObject nameless = batch();
        nameless.remove("filename");
        QTest::newRow("no file name") << nameless << "\n12 items \u00b7 4 on the timeline";
    }
    void batchSubtitles() {
        // This fetches a local that hides the function batch() for the rest of the test.
        QFETCH(QJsonObject, batch);
        QFETCH(QString, subtitle);
        QCOMPARE(ImportsScreen::batchSubtitle(batch), subtitle);
    }

    void listShowsEachBatch() {
        ImportsApp a;
        // The second batch is both of an unknown kind and excluded, so its row shows the bare key
        // and the icon for excluded imports.
        auto *s = a.start(QJsonArray{batch(), batch({{"id", "imp-2"}, {"kind", "myspace"}, {"excluded", true}})});
        QVERIFY(hasText(QStringLiteral("Check-ins, photo dates and family-tree records help us ask better questions "
                                       "and spot what is missing. They never change or replace what you told us. You "
                                       "can exclude or delete any import at any time."),
                        s));
        QVERIFY(!hasText(QStringLiteral("Nothing imported yet"), s));
        const auto rows = shownWidgets<ListTile>(s);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0]->titleLabel()->text(), QStringLiteral("Calendar (.ics)"));
        QCOMPARE(rows[0]->leading()->iconName(), QStringLiteral("inventory_2"));
        QCOMPARE(rows[1]->titleLabel()->text(), QStringLiteral("myspace")); // the unknown kind as it is
        QCOMPARE(rows[1]->leading()->iconName(), QStringLiteral("visibility_off"));
    }

    void emptyList() {
        ImportsApp a;
        auto *s = a.start(QJsonArray{});
        QVERIFY(findLabel(QStringLiteral("Nothing imported yet"), s));
        QVERIFY(findLabel(QStringLiteral("Download an export from Google, Facebook or Instagram, or a family tree "
                                         "file, and add it here."),
                          s));
    }

    void failedLoadThenTryAgain() {
        ImportsApp a;
        a.fake.replyDetail("GET", kList, 500, QStringLiteral("Imports are resting."));
        auto *s = a.open(new ImportsScreen);
        QVERIFY(a.waitUntil([&] { return s->loadingBody()->failureLabel(); }));
        QCOMPARE(s->loadingBody()->failureLabel()->text(), QStringLiteral("Imports are resting."));
        // The delay leaves time to see the page between the tap on retry and the reply.
        a.fake.replyJson("GET", kList, 200, QJsonArray{batch()}, {.delay = 300ms});
        tap(s->loadingBody()->retryButton());
        // While it loads again: the empty list held, not the spinner.
        QCOMPARE(s->loadingBody()->view(), LoadingBody::View::Content);
        // No batch has been loaded yet, so the content shown in the meantime is the empty state.
        // The row replaces it when the reply arrives.
        QVERIFY(a.waitUntil([&] { return findLabel(QStringLiteral("Nothing imported yet"), s); }));
        QVERIFY(a.waitUntil([&] { return findButton(QStringLiteral("Calendar (.ics)"), s); }));
    }

    // ---- importing

    void chooserListsTheKindsInOrder() {
        ImportsApp a;
        auto *s = a.start();
        tap(s->importButton());
        QVERIFY(a.waitUntil([&] { return a.overlay() != nullptr; }));
        QStringList labels;
        for (ListTile *row : shownWidgets<ListTile>(a.overlay())) labels << row->titleLabel()->text();
        // The question at the top is itself a ListTile, so it comes first in the labels. The rest
        // follows kinds(), which ties the sheet's order to that list.
        QStringList expected{QStringLiteral("What would you like to bring in?")};
        for (const ImportsScreen::Kind &kind : ImportsScreen::kinds()) expected << kind.label;
        QCOMPARE(labels, expected);
        QCOMPARE(ImportsScreen::kinds().size(), 7);
        // The first row only asks: tapping it keeps the sheet open.
        tap(findButton(QStringLiteral("What would you like to bring in?"), a.overlay()));
        settle(); // (the click is handled at once)
        QVERIFY(a.overlay() != nullptr);
    }

    void threePhotosGoUpAsOneImport() {
        ImportsApp a;
        auto *s = a.start();
        // The three files differ in what the picker knows: the second has no type and a Windows
        // path for its name, the others have both a type and a plain base name.
        a.picker->enqueue(QList<PickedFile>{heldFile("/home/u/beach.png", "PNG1", "image/png"),
                                            heldFile("C:\\Users\\u\\Pictures\\dog.jpg", "JPG2"),
                                            heldFile("/tmp/sunset.heic", "HEIC3", "image/heic")});
        a.fake.replyJson("POST", kList, 200, QJsonObject{{"items", 3}, {"events", 2}});
        // Scripted after the first load, so the second batch can reach the screen only through the
        // reload that follows the upload.
        a.fake.replyJson("GET", kList, 200, QJsonArray{batch(), batch({{"id", "imp-2"}, {"kind", "photo_library"}})});
        a.fake.clearRequests();
        a.chooseKind(s, QStringLiteral("Photos from this device"));
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains("Imported 3 items, 2 on your timeline."); }));
        QVERIFY(a.waitUntil([&] { return s->batches().size() == 2; }));
        // One POST for all three photos, then one load of the list. An upload per photo would show
        // as further POST lines.
        QCOMPARE(a.paths(), (QStringList{"POST " + kList, "GET " + kList}));
        QCOMPARE(a.picker->requests().size(), 1);
        QVERIFY(a.picker->requests()[0].kind == TestMediaPicker::Kind::images);

        const auto sent = a.fake.requests("POST", kList).value(0);
        // Four parts: the kind first, then one part for each photo, which is why the loop below
        // reads parts[i + 1].
        QCOMPARE(sent.parts.size(), 4);
        QCOMPARE(sent.parts[0].name, QStringLiteral("kind"));
        QCOMPARE(sent.parts[0].body, QByteArray("photo_library"));
        const QStringList names{"beach.png", "dog.jpg", "sunset.heic"};
        // dog.jpg came without a type and goes up as image/jpeg; the types the picker gave are
        // passed on unchanged.
        const QList<QByteArray> types{"image/png", "image/jpeg", "image/heic"};
        const QList<QByteArray> bodies{"PNG1", "JPG2", "HEIC3"};
        for (int i = 0; i < 3; ++i) {
            const auto &part = sent.parts[i + 1];
            QCOMPARE(part.name, QStringLiteral("file"));
            QCOMPARE(part.fileName, names[i]);
            QCOMPARE(part.contentType, types[i]);
            QCOMPARE(part.body, bodies[i]);
        }
        // Looks through the whole body, not just the file names, so that no folder from the
        // person's device goes out in any part.
        QVERIFY(!sent.body.contains("/home/u/"));
        QVERIFY(!sent.body.contains("Pictures"));
        QVERIFY(!s->isImporting());
        QVERIFY(s->importButton()->isEnabled());
    }

    void filesGoUpUnderTheirBaseName_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("path"); // where the picker says the file lies
        QTest::addColumn<bool>("held");    // the picker holds the bytes; else read from disk
        QTest::addColumn<QString>("sentName");
        QTest::addColumn<QByteArray>("sentType");
        // A photo without a type is sent as image/jpeg even though it is called beach.png: the
        // default goes with the kind and is not read from the ending.
        QTest::newRow("a photo from a local path")
            << "Photos from this device"
            << "/home/u/beach.png" << true << "beach.png" << QByteArray("image/jpeg");
        QTest::newRow("a photo from a Windows path")
            << "Photos from this device"
            << "D:\\Pictures\\beach.png" << true << "beach.png" << QByteArray("image/jpeg");
        // The path is empty because the test writes this file into a temporary folder itself and
        // learns the path then.
        QTest::newRow("a photo read from disk") << "Photos from this device"
                                                << "" << false << "beach.png" << QByteArray("image/jpeg");
        // For a calendar the default type is the general application/octet-stream.
        QTest::newRow("a calendar from a local path")
            << "Calendar (.ics)"
            << "/home/u/cal/family.ics" << true << "family.ics" << QByteArray("application/octet-stream");
        QTest::newRow("a calendar read from disk")
            << "Calendar (.ics)"
            << "" << false << "family.ics" << QByteArray("application/octet-stream");
    }
    void filesGoUpUnderTheirBaseName() {
        QFETCH(QString, kind);
        QFETCH(QString, path);
        QFETCH(bool, held);
        QFETCH(QString, sentName);
        QFETCH(QByteArray, sentType);
        ImportsApp a;
        auto *s = a.start();
        PickedFile picked;
        QTemporaryDir dir;
        // The picked file gets a path but no name here, unlike in heldFile(), so the name sent can
        // only come from the path, with either kind of slash.
        if (held) {
            picked.path = path;
            picked.content = QByteArray("BYTES");
        } else {
            QVERIFY(dir.isValid());
            QFile file(dir.filePath(sentName));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("BYTES");
            // Closing writes the buffered bytes out, so the file is complete when the app reads
            // it.
            file.close();
            picked = PickedFile::fromPath(file.fileName());
        }
        a.picker->enqueue(picked);
        a.fake.replyJson("POST", kList, 200, QJsonObject{{"items", 1}, {"events", 0}});
        a.chooseKind(s, kind);
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kList) == 1; }));
        const auto sent = a.fake.requests("POST", kList).value(0);
        const auto *part = sent.part("file");
        QVERIFY(part);
        QCOMPARE(part->fileName, sentName);
        QCOMPARE(part->contentType, sentType);
        QCOMPARE(part->body, QByteArray("BYTES"));
        // The folder's name differs from run to run, so this is checked against the folder made
        // here and not a fixed text.
        if (!held) QVERIFY(!sent.body.contains(dir.path().toUtf8()));
    }

    // The rows go beyond calendars: each of the four kinds must pass its own endings to the
    // picker, and some have several.
    void calendarOffersOnlyIcs_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("extensions");
        QTest::newRow("calendar") << "Calendar (.ics)"
                                  << "calendar" << QStringList{"ics"};
        QTest::newRow("gedcom") << "Family tree (GEDCOM)"
                                << "gedcom" << QStringList{"ged"};
        QTest::newRow("facebook") << "Facebook export"
                                  << "facebook" << QStringList{"zip", "json"};
        QTest::newRow("journal") << "Journal or diary (Day One, text files)"
                                 << "journal" << QStringList{"zip", "json", "txt", "md"};
    }
    void calendarOffersOnlyIcs() {
        QFETCH(QString, label);
        QFETCH(QString, key);
        QFETCH(QStringList, extensions);
        ImportsApp a;
        auto *s = a.start();
        // The file takes the first ending allowed for the kind, so it is one that the picker could
        // really have offered.
        a.picker->enqueue(heldFile("/home/u/x." + extensions.first(), "DATA"));
        a.fake.replyJson("POST", kList, 200, QJsonObject{{"items", 5}, {"events", 1}});
        a.chooseKind(s, label);
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains("Imported 5 items, 1 on your timeline."); }));
        QCOMPARE(a.picker->requests().size(), 1);
        QVERIFY(a.picker->requests()[0].kind == TestMediaPicker::Kind::file);
        // The endings are passed without a dot. The filters checked below turn them into patterns
        // such as "*.ics".
        QCOMPARE(a.picker->requests()[0].extensions, extensions);
        const auto sent = a.fake.requests("POST", kList).value(0);
        QCOMPARE(sent.part("kind")->body, key.toUtf8());
        // One part for the kind and one for the file; nothing else goes with the upload.
        QCOMPARE(sent.parts.size(), 2);
        // The desktop chooser offers the same: only those endings, in either case.
        const QStringList filters = platform::media::FileDialogMediaPicker::fileFilters(extensions);
        QCOMPARE(filters.size(), 1);
        // Cuts the patterns out of the filter's brackets: from a text of the form "Name (*.ics
        // *.ICS)" section() takes what follows the first bracket, chopped() drops the closing one,
        // and the split leaves "*.ics" and "*.ICS".
        QStringList patterns = filters[0].section(QLatin1Char('('), 1).chopped(1).split(QLatin1Char(' '));
        for (const QString &p : patterns) {
            // mid(2) drops the "*." so that the ending alone is compared, in lower case because
            // the patterns may come in both.
            QVERIFY2(extensions.contains(p.mid(2).toLower()), qPrintable(p));
            QVERIFY(p.startsWith(QStringLiteral("*.")));
        }
        QVERIFY(!patterns.contains(QStringLiteral("*")));
    }

    void cancelsSendNothing_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("sheet closed") << "sheet";
        QTest::newRow("photo picker cancelled") << "photos";
        QTest::newRow("file picker cancelled") << "file";
        QTest::newRow("no photo could be read") << "unreadable";
    }
    void cancelsSendNothing() {
        QFETCH(QString, how);
        ImportsApp a;
        auto *s = a.start();
        // The list's own load is removed from the record, so the count of 0 at the end is about
        // the cancelled import.
        a.fake.clearRequests();
        if (how == "sheet") {
            tap(s->importButton());
            QVERIFY(a.waitUntil([&] { return a.overlay() != nullptr; }));
            tapOutsideOverlay(a.navigator());
            QVERIFY(a.waitUntil([&] { return a.overlay() == nullptr; }));
        } else if (how == "photos") {
            a.picker->enqueueCancel();
            a.chooseKind(s, QStringLiteral("Photos from this device"));
        } else if (how == "file") {
            a.picker->enqueueCancel();
            a.chooseKind(s, QStringLiteral("Calendar (.ics)"));
        } else {
            // The picker does return a file here, but its path leads nowhere. With no photo left
            // to send, the outcome is the same as for a cancel: no request and no message.
            a.picker->enqueue(PickedFile::fromPath(QStringLiteral("/nonexistent/folder/beach.png")));
            a.chooseKind(s, QStringLiteral("Photos from this device"));
        }
        // The picker answered (it answers at once, in the step that follows the chosen
        // kind) and whatever that led to has been answered.
        if (how != "sheet") QVERIFY(a.waitUntil([&] { return a.picker->requests().size() == 1; }));
        QVERIFY(a.waitUntil([&] { return a.replies.none(); }));
        QCOMPARE(a.fake.count(), 0);
        QVERIFY(a.snackBars().isEmpty());
        // A cancel must also leave the busy state, or the button would stay disabled with nothing
        // running.
        QVERIFY(!s->isImporting());
        QVERIFY(s->importButton()->isEnabled());
    }

    void importButtonBusyOnlyWhileUploading() {
        ImportsApp a;
        auto *s = a.start();
        a.picker->enqueue(heldFile("/home/u/a.ics", "X"));
        // The delay holds the upload open long enough to see the busy button.
        a.fake.replyJson("POST", kList, 200, QJsonObject{{"items", 1}, {"events", 1}}, {.delay = 400ms});
        // The sheet is opened by hand and not through chooseKind(), because the button has to be
        // looked at between opening the sheet and choosing a kind.
        tap(s->importButton());
        QVERIFY(a.waitUntil([&] { return a.overlay() != nullptr; }));
        // The sheet is open: the button is still enabled.
        QVERIFY(s->importButton()->isEnabled());
        tap(findButton(QStringLiteral("Calendar (.ics)"), a.overlay()));
        QVERIFY(a.waitUntil([&] { return s->isImporting(); }));
        QVERIFY(!s->importButton()->isEnabled());
        QCOMPARE(s->importButton()->text(), QStringLiteral("Importing\u2026"));
        // The button gets its text and its enabled state back together, once the upload is over.
        QVERIFY(a.waitUntil([&] { return !s->isImporting(); }));
        QCOMPARE(s->importButton()->text(), QStringLiteral("Import"));
        QVERIFY(s->importButton()->isEnabled());
    }

    void failedUploadIsShownAndNothingReloads() {
        ImportsApp a;
        auto *s = a.start();
        a.picker->enqueue(heldFile("/home/u/a.ics", "X"));
        a.fake.replyDetail("POST", kList, 413, QStringLiteral("That file is too large."));
        a.fake.clearRequests();
        a.chooseKind(s, QStringLiteral("Calendar (.ics)"));
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains("That file is too large."); }));
        // A reload would follow the failed reply, so the check on the paths has to wait until
        // everything sent has been answered.
        QVERIFY(a.waitUntil([&] { return a.replies.none(); }));
        QCOMPARE(a.paths(), (QStringList{"POST " + kList}));
        QVERIFY(!s->isImporting());
        // The failed upload leaves the list as it was before.
        QCOMPARE(s->batches().size(), 1);
    }

    // ---- one import

    void detailShowsTheRecords() {
        ImportsApp a;
        auto *s = a.start();
        auto *d = a.openDetail(s);
        QCOMPARE(d->title(), QStringLiteral("Calendar (.ics)"));
        // The last request is the records' load, and it carries no query; a null and an empty
        // QString compare as equal.
        QCOMPARE(a.fake.lastRequest().rawQuery, QString());
        QVERIFY(findLabel(QStringLiteral("Dentist"), d));
        // The time of day is dropped from the subtitle: 2019-03-05T10:00:00 becomes "Mar 5, 2019".
        QVERIFY(findLabel(QStringLiteral("Mar 5, 2019 \u00b7 Leeds \u00b7 Imported record"), d));
        QVERIFY(findLabel(QStringLiteral("Your writing"), d));
        // Only the person's own writing can be added to their stories.
        const auto buttons = shownWidgets<QPushButton>(d);
        // Counted by object name and not by text, so the button counts whether it says "Add to
        // stories" or "Included". Of the two records, rec-2 alone gets one.
        int includeButtons = 0;
        for (QPushButton *b : buttons)
            if (b->objectName() == QStringLiteral("includeButton")) ++includeButtons;
        QCOMPARE(includeButtons, 1);
        QVERIFY(findButton(QStringLiteral("Add to stories"), d));
        // The batch has no "excluded" key, and the switch takes that as off.
        QVERIFY(!d->excludeSwitch()->isChecked());
    }

    void unknownKindTitlesTheDetail() {
        ImportsApp a;
        auto *s = a.start(QJsonArray{batch({{"kind", "myspace"}})});
        // openDetail() finds the row by kindLabel(), which gives the unknown key back unchanged,
        // so row and title both read "myspace".
        auto *d = a.openDetail(s, QJsonArray{});
        QCOMPARE(d->title(), QStringLiteral("myspace"));
    }

    void recordSubtitles_data() {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("testimony alone") << QJsonObject{{"provenance_class", "testimony"}} << "Your words";
        // A provenance the app does not know adds no text, where an unknown kind would be shown as
        // it is.
        QTest::newRow("unknown provenance alone") << QJsonObject{{"provenance_class", "hearsay"}} << "";
        QTest::newRow("no provenance") << QJsonObject{{"place", "York"}} << "York";
        // A date that cannot be read is left out, without its raw text and without a stray
        // separator before the next part.
        QTest::newRow("not a date") << QJsonObject{{"occurred_at", "soon"}, {"provenance_class", "external"}}
                                    << "Imported record";
        // The order is fixed as date, place, provenance, with a middle dot between the parts that
        // are there.
        QTest::newRow("all three") << QJsonObject{{"occurred_at", "1990-06-01"},
                                                  {"place", "York"},
                                                  {"provenance_class", "subject_authored"}}
                                   << "Jun 1, 1990 \u00b7 York \u00b7 Your writing";
    }
    void recordSubtitles() {
        QFETCH(QJsonObject, record);
        QFETCH(QString, subtitle);
        QCOMPARE(ImportDetail::recordSubtitle(record), subtitle);
    }

    void includeThenUninclude() {
        ImportsApp a;
        auto *s = a.start();
        auto *d = a.openDetail(s);
        QJsonArray included = records();
        // toObject() returns a copy, so the changed record has to be put back into the array
        // before it counts.
        QJsonObject second = included[1].toObject();
        second.insert("included", true);
        included[1] = second;
        a.fake.replyJson("POST", kInclude, 200, QJsonObject{});
        // The reply to the POST is an empty object, so the button can change to "Included" only
        // through this reload.
        a.fake.replyJson("GET", kRecords, 200, included);
        a.fake.clearRequests();
        tap(findButton(QStringLiteral("Add to stories"), d));
        QVERIFY(a.waitUntil([&] { return findButton(QStringLiteral("Included"), d); }));
        QVERIFY(a.snackBars().contains("Added to your stories, exactly as you wrote it."));
        QCOMPARE(a.paths(), (QStringList{"POST " + kInclude, "GET " + kRecords}));

        a.fake.reply("DELETE", kInclude, standin::Reply::empty(204));
        a.fake.replyJson("GET", kRecords, 200, records());
        a.fake.clearRequests();
        // Messages already shown stay in the list, so the size is remembered here and compared
        // after the record is taken out.
        const int shown = a.snackBars().size();
        // The same button now takes the record out: DELETE goes to the path that the POST used,
        // and the records are loaded again as before.
        tap(findButton(QStringLiteral("Included"), d));
        QVERIFY(a.waitUntil([&] { return findButton(QStringLiteral("Add to stories"), d); }));
        QCOMPARE(a.paths(), (QStringList{"DELETE " + kInclude, "GET " + kRecords}));
        QVERIFY(a.waitUntil([&] { return a.replies.none(); }));
        QCOMPARE(a.snackBars().size(), shown); // no message for taking it out
    }

    void failedIncludeIsShown() {
        ImportsApp a;
        auto *s = a.start();
        auto *d = a.openDetail(s);
        a.fake.replyDetail("POST", kInclude, 409, QStringLiteral("Already in a story."));
        a.fake.clearRequests();
        tap(findButton(QStringLiteral("Add to stories"), d));
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains("Already in a story."); }));
        QVERIFY(a.waitUntil([&] { return a.replies.none(); }));
        // No reload after a failure: the records on the screen are still right, as nothing was
        // changed.
        QCOMPARE(a.paths(), (QStringList{"POST " + kInclude}));
    }

    void excludeSwitchFollowsTheReply_data() {
        QTest::addColumn<bool>("fails");
        QTest::newRow("accepted") << false;
        QTest::newRow("refused: springs back") << true;
    }
    void excludeSwitchFollowsTheReply() {
        QFETCH(bool, fails);
        ImportsApp a;
        auto *s = a.start();
        auto *d = a.openDetail(s);
        // The accepted reply also changes the kind to gedcom. The tap alone cannot do that, so the
        // new title proves that the detail took over the batch from the reply. The delay leaves a
        // moment in which the switch has moved and no answer has come.
        if (fails)
            a.fake.replyDetail("POST", kExclude, 500, QStringLiteral("Could not change that."), {.delay = 100ms});
        else a.fake.replyJson("POST", kExclude, 200, batch({{"excluded", true}, {"kind", "gedcom"}}), {.delay = 100ms});
        a.fake.clearRequests();
        tap(d->excludeSwitch());
        // The switch shows the wish before the service has agreed, which is why a refusal has to
        // move it back.
        QVERIFY(d->excludeSwitch()->isChecked()); // moved at once
        QVERIFY(a.waitForRequests(1));
        QCOMPARE(a.fake.lastRequest().json(), QJsonValue(QJsonObject{{"excluded", true}}));
        if (fails) {
            QVERIFY(a.waitUntil([&] { return a.snackBars().contains("Could not change that."); }));
            QVERIFY(a.waitUntil([&] { return !d->excludeSwitch()->isChecked(); }));
            // On failure the stored batch is untouched: it had no "excluded" key at first and must
            // not have gained one.
            QVERIFY(d->batch().value("excluded").isUndefined());
            QCOMPARE(d->title(), QStringLiteral("Calendar (.ics)"));
        } else {
            QVERIFY(a.waitUntil([&] { return d->title() == QStringLiteral("Family tree (GEDCOM)"); }));
            QVERIFY(d->excludeSwitch()->isChecked());
        }
        QVERIFY(a.waitUntil([&] { return a.replies.none(); }));
        QCOMPARE(a.paths(), (QStringList{"POST " + kExclude})); // the records are not reloaded
    }

    void deleteAsksFirst_data() {
        QTest::addColumn<QString>("answer"); // "Cancel", "dismiss" or "Delete"
        QTest::newRow("cancel") << "Cancel";
        QTest::newRow("dismissed") << "dismiss";
        QTest::newRow("delete") << "Delete";
    }
    void deleteAsksFirst() {
        QFETCH(QString, answer);
        ImportsApp a;
        auto *s = a.start();
        auto *d = a.openDetail(s);
        // The detail is deleted when the import is, so a pointer that turns null by itself is
        // needed to watch for that.
        QPointer<ImportDetail> detail(d);
        // Scripted for all three answers; for a cancel or a dismissal the count of 0 below shows
        // that nothing was asked for.
        a.fake.reply("DELETE", kDelete, standin::Reply::empty(204));
        a.fake.replyJson("GET", kList, 200, QJsonArray{});
        a.fake.clearRequests();
        tap(findButton(QStringLiteral("Delete"), d));
        QVERIFY(a.waitUntil([&] { return findLabel(QStringLiteral("Delete this import?")); }));
        QVERIFY(findLabel(QStringLiteral("Everything taken from it is removed too, including any of your writing "
                                         "you added to your stories.")));
        // The dialog's button has the same text as the one on the page behind it, so the search is
        // limited to the overlay.
        if (answer == "dismiss") tapOutsideOverlay(a.navigator());
        else tap(findButton(answer, a.overlay()));
        if (answer == "Delete") {
            // After a successful delete the detail closes by itself, and the list beneath it loads
            // again, hence the GET after the DELETE.
            QVERIFY(a.waitUntil([&] { return !detail; }));
            QVERIFY(a.waitUntil([&] { return findLabel(QStringLiteral("Nothing imported yet"), s); }));
            QCOMPARE(a.paths(), (QStringList{"DELETE " + kDelete, "GET " + kList}));
        } else {
            QVERIFY(a.waitUntil([&] { return a.overlay() == nullptr; }));
            QVERIFY(a.waitUntil([&] { return a.replies.none(); }));
            QCOMPARE(a.fake.count(), 0);
            // Still the same detail on top, not a new one opened in its place.
            QCOMPARE(a.top<ImportDetail>(), d);
        }
    }

    // The delete is confirmed but refused by the service. The detail must stay open then, since
    // the import still exists.
    void failedDeleteKeepsTheDetail() {
        ImportsApp a;
        auto *s = a.start();
        auto *d = a.openDetail(s);
        a.fake.replyDetail("DELETE", kDelete, 500, QStringLiteral("Not now."));
        tap(findButton(QStringLiteral("Delete"), d));
        QVERIFY(a.waitUntil([&] { return a.overlay() != nullptr; }));
        tap(findButton(QStringLiteral("Delete"), a.overlay()));
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains("Not now."); }));
        QCOMPARE(a.top<ImportDetail>(), d);
    }

    void detailTryAgainShowsTheRecords() {
        ImportsApp a;
        auto *s = a.start();
        a.fake.replyDetail("GET", kRecords, 503, QStringLiteral("Records are away."));
        // Tapped directly because openDetail() would script a working reply and wait for a load
        // without failure.
        tap(findButton(QStringLiteral("Calendar (.ics)"), s));
        QVERIFY(
            a.waitUntil([&] { return a.top<ImportDetail>() && a.top<ImportDetail>()->loadingBody()->failureLabel(); }));
        auto *d = a.top<ImportDetail>();
        QCOMPARE(d->loadingBody()->failureLabel()->text(), QStringLiteral("Records are away."));
        a.fake.replyJson("GET", kRecords, 200, records(), {.delay = 300ms});
        tap(d->loadingBody()->retryButton());
        // While it loads again: the records held (none yet), not the spinner.
        QCOMPARE(d->loadingBody()->view(), LoadingBody::View::Content);
        settle();
        QVERIFY(!d->isLoading());
        QCOMPARE(d->loadingBody()->view(), LoadingBody::View::Content);
        // The records that arrive after the delay replace the empty content without leaving the
        // page.
        QVERIFY(a.waitUntil([&] { return findLabel(QStringLiteral("Dentist"), d); }));
    }

    void listReloadsWhenTheDetailCloses() {
        ImportsApp a;
        auto *s = a.start();
        a.openDetail(s);
        // The new reply differs from what the list holds, so the changed subtitle shows that the
        // reload was applied and not just requested.
        a.fake.replyJson("GET", kList, 200, QJsonArray{batch({{"excluded", true}})});
        a.fake.clearRequests();
        // Nothing was changed in the detail, so the list loads again on every close and does not
        // depend on being told of a change.
        tap(findButton(QStringLiteral("Back")));
        QVERIFY(a.waitUntil([&] { return a.top<ImportsScreen>() == s && a.fake.count("GET", kList) == 1; }));
        QVERIFY(a.waitUntil([&] {
            return hasText(QStringLiteral("family.ics\n12 items \u00b7 4 on the timeline \u00b7 excluded"), s);
        }));
    }

    // ---- against the stand-in's own routes, as on a local run

    void uploadExcludeAndDeleteAgainstTheStandIn() {
        testsupport::ScreenFixture f(testsupport::ScreenFixture::Options{
            .windowSize = QSize(520, 1200), .fallback = standin::FakeService::Fallback::StandIn});
        f.signInToStandIn(QStringLiteral("Ada"), QStringLiteral("ada@example.org"));
        auto &picker = f.hold<ScopedTestMediaPicker>();
        auto *s = f.open(new ImportsScreen);
        QVERIFY(f.waitUntil([&] { return findLabel(QStringLiteral("Nothing imported yet"), s); }));

        // One event with a date and no place, so the expected numbers are 1 item and 1 on the
        // timeline, and the record's subtitle has a date and a provenance with nothing between
        // them.
        picker->enqueue(
            heldFile("/home/u/family.ics", "BEGIN:VEVENT\nSUMMARY:Graduation\nDTSTART:19900615\nEND:VEVENT\n"));
        tap(s->importButton());
        QVERIFY(f.waitUntil([&] { return f.overlay() != nullptr; }));
        settle();
        tap(findButton(QStringLiteral("Calendar (.ics)"), f.overlay()));
        QVERIFY(f.waitUntil([&] { return f.snackBars().contains("Imported 1 items, 1 on your timeline."); }));
        QVERIFY(f.waitUntil([&] { return findButton(QStringLiteral("Calendar (.ics)"), s); }));
        QVERIFY(hasText(QStringLiteral("family.ics\n1 items \u00b7 1 on the timeline"), s));

        tap(findButton(QStringLiteral("Calendar (.ics)"), s));
        QVERIFY(f.waitUntil([&] { return f.top<ImportDetail>() && findLabel(QStringLiteral("Graduation")); }));
        auto *d = f.top<ImportDetail>();
        QVERIFY(findLabel(QStringLiteral("Jun 15, 1990 \u00b7 Imported record"), d));
        tap(d->excludeSwitch());
        // Waits for the batch and not for the switch, which moves at once; the batch changes when
        // the route has answered.
        QVERIFY(f.waitUntil([&] { return d->batch().value("excluded") == QJsonValue(true); }));
        QVERIFY(d->excludeSwitch()->isChecked());

        tap(findButton(QStringLiteral("Delete"), d));
        QVERIFY(f.waitUntil([&] { return f.overlay() != nullptr; }));
        tap(findButton(QStringLiteral("Delete"), f.overlay()));
        // The screens are the same objects as before: the list opened at the start is on top
        // again, and its reload finds the import gone.
        QVERIFY(f.waitUntil([&] { return f.top<ImportsScreen>() == s; }));
        QVERIFY(f.waitUntil([&] { return findLabel(QStringLiteral("Nothing imported yet"), s); }));
    }

    // ---- closing mid-request

    void closingMidRequestShowsNothing_data() {
        QTest::addColumn<QString>("during");
        QTest::newRow("the list's load") << "load";
        QTest::newRow("an upload") << "upload";
        QTest::newRow("the records' load") << "records";
        QTest::newRow("an include") << "include";
        QTest::newRow("an exclude") << "exclude";
        QTest::newRow("a delete") << "delete";
    }
    void closingMidRequestShowsNothing() {
        QFETCH(QString, during);
        ImportsApp a;
        QPointer<QWidget> screen;
        // Stays null unless the case goes through openDetail(), so the wait for deletion below
        // holds at once for the others.
        QPointer<QWidget> detail;
        // One request in every case, because the loads needed to get there are cleared from the
        // record first. A second one would be a reload by a screen that has gone.
        int expected = 1;
        const auto late = ReplyTimingLate();
        if (during == "load") {
            a.fake.replyDetail("GET", kList, 500, QStringLiteral("Late failure"), late);
            screen = a.open(new ImportsScreen);
        } else {
            auto *s = a.start();
            screen = s;
            a.fake.clearRequests();
            if (during == "upload") {
                a.picker->enqueue(heldFile("/home/u/a.ics", "X"));
                // A late success would bring both a message and a reload, so the two checks at the
                // end each have something to catch.
                a.fake.replyJson("POST", kList, 200, QJsonObject{{"items", 1}, {"events", 1}}, late);
                a.chooseKind(s, QStringLiteral("Calendar (.ics)"));
            } else if (during == "records") {
                a.fake.replyDetail("GET", kRecords, 500, QStringLiteral("Late failure"), late);
                tap(findButton(QStringLiteral("Calendar (.ics)"), s));
            } else {
                auto *d = a.openDetail(s);
                detail = d;
                // Cleared a second time, since opening the detail has loaded the records.
                a.fake.clearRequests();
                if (during == "include") {
                    a.fake.replyJson("POST", kInclude, 200, QJsonObject{}, late);
                    tap(findButton(QStringLiteral("Add to stories"), d));
                } else if (during == "exclude") {
                    a.fake.replyDetail("POST", kExclude, 500, QStringLiteral("Late failure"), late);
                    tap(d->excludeSwitch());
                } else {
                    // The held delete reports success, after which the detail would close itself
                    // and the list would reload; neither may be attempted once both screens are
                    // gone.
                    a.fake.reply("DELETE", kDelete, standin::Reply::empty(204), late);
                    tap(findButton(QStringLiteral("Delete"), d));
                    QVERIFY(a.waitUntil([&] { return a.overlay() != nullptr; }));
                    tap(findButton(QStringLiteral("Delete"), a.overlay()));
                }
            }
        }
        // Closing has to wait until the request is really out, otherwise the case would test a
        // screen that closed before asking.
        QVERIFY(a.waitForRequests(expected));
        a.closeScreens();
        // Both pointers turn null on deletion, so the reply is released only when no screen is
        // left to receive it.
        QVERIFY(waitFor([&] { return !screen && !detail; }));
        // A late reply comes once the screen is gone; it has been handled once none is out.
        a.fake.releaseHeld();
        QVERIFY(a.waitUntil([&] { return a.replies.none(); }));
        QVERIFY(a.snackBars().isEmpty());
        QCOMPARE(a.fake.count(), expected); // no reload after the close
    }

private:
    // A held reply waits for releaseHeld() instead of a set time, which puts it after the close
    // however slow the run is.
    static standin::FakeService::Timing ReplyTimingLate() { return {.held = true}; }
};

QTEST_MAIN(TestImports)
#include "tst_imports.moc"

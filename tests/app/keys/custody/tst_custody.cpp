// The custody screen against the fake service: the fingerprint card's text, the rows of
// custodians, hand-overs and receipts (at most 50), the new-successor body, hand-overs
// in advance and now, the export asking include_media and handing the share layer an
// application/zip file that unzip reads, failures, and a screen closed mid-request.
// Also the stand-in's own custody routes: its package is a zip of the record and its
// proofs.

#include "fake_service.h"
#include "keys/crypto/tss.h"
#include "keys/screens/custody_screen.h"
#include "keys/track_b_api.h"
#include "kit/screen_state.h"
#include "kit/widgets.h"
#include "platform/service_slot.h"
#include "platform/ui/buttons.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/text_field.h"
#include "story/screens/bequora_common.h"
#include "support/doubles/recording_share_sheet.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"
#include "support/witnesses.h"
#include "zip_writer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoroTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <chrono>
#include <memory>

using namespace testsupport::ui;
using namespace std::chrono_literals;
using platform::device::RecordingShareSheet;
using platform::device::SharedFile;
using platform::device::ShareSheet;

namespace {

// These paths serve as keys for scripting replies and for finding requests again. Requests are
// matched on the path by plain equality, so the constants hold no query; include_media is read
// separately from the request's query.
const QString kSync = QStringLiteral("/v1/bequora/record/sync");
const QString kCustody = QStringLiteral("/v1/bequora/custody");
const QString kReceipts = QStringLiteral("/v1/bequora/receipts");
const QString kExport = QStringLiteral("/v1/bequora/custody/export");
const QString kSuccessors = QStringLiteral("/v1/bequora/custody/successors");
const QString kTransfers = QStringLiteral("/v1/bequora/custody/transfers");
const QString kRoundTrip = testsupport::kKeysRoundTripPath; // the test's own (see Harness::roundTrip)

// Builds the sync reply. The root has 24 characters, so a test can see it cut to 16 on the screen.
// The time is noon UTC, so a shift to local time of less than twelve hours still gives Jan 5.
QJsonObject record(const QJsonObject &extra = {}) {
    QJsonObject r{
        {"payload",
         QJsonObject{{"tree_size", 3}, {"root", "abcdef0123456789ffffeeee"}, {"at", "2026-01-05T12:00:00Z"}}}};
    // Extras land beside "payload", not inside it, and insert replaces a key that is already
    // there. An extra named "payload" would therefore replace the whole payload rather than merge
    // with it.
    for (auto it = extra.begin(); it != extra.end(); ++it) r.insert(it.key(), it.value());
    return r;
}

// Without a key the member is left out, not set to null. Its presence decides two things on the
// screen: whether the row has the hand-over menu and whether the subtitle ends in "needs their
// signing key".
QJsonObject successor(const QString &id, const QString &name, bool withKey) {
    QJsonObject s{{"id", id},
                  {"role", "successor"},
                  {"name", name},
                  {"order", 1},
                  {"conditions", QJsonArray{"service_ceases", "subject_instruction", "heartbeat_lapse"}}};
    if (withKey) s.insert("ed25519_pub", "a2V5");
    return s;
}

// Undefined stands for "no such member", which differs from a JSON null. With the default argument
// last_heartbeat is absent from the object, as in the rows that expect a subtitle with no date.
QJsonObject custody(const QJsonArray &custodians, const QJsonArray &transfers = {},
                    const QJsonValue &lastHeartbeat = QJsonValue::Undefined) {
    QJsonObject c{{"custodians", custodians}, {"transfers", transfers}};
    if (!lastHeartbeat.isUndefined()) c.insert("last_heartbeat", lastHeartbeat);
    return c;
}

// Readers are numbered from 1 and share one date, so a test can tell by name which receipts made
// it to the screen: with n = 60, "reader-51" is the first beyond the 50 that are listed.
QJsonArray receipts(int n) {
    QJsonArray out;
    for (int i = 1; i <= n; ++i)
        out.append(QJsonObject{{"payload", QJsonObject{{"recipient", QStringLiteral("reader-%1").arg(i)},
                                                       {"action", "opened"},
                                                       {"at", "2026-02-01T12:00:00Z"}}}});
    return out;
}

// A share sheet that keeps the files until the test opens its gate.
class GatedShareSheet final : public ShareSheet {
public:
    // The test sets this to let pending shareFiles calls finish. While it stays false the screen's
    // export is still running, which is the state exportButtonsWaitForTheShareSheet looks at.
    bool open = false;
    int calls = 0;
    QCoro::Task<void> share(QString, QString) override { co_return; }
    QCoro::Task<void> shareFiles(QList<SharedFile>, QString) override {
        // Counted before the wait, so the test can see that the sheet was reached while the call
        // is still pending. The loop then looks at the gate every 10 ms and gives the event loop
        // its turns in between, so the test itself can go on.
        ++calls;
        while (!open) co_await QCoro::sleepFor(10ms);
    }
};

// A share sheet that takes texts only (the default for files: ShareUnavailable).
class TextOnlyShareSheet final : public ShareSheet {
public:
    QCoro::Task<void> share(QString, QString) override { co_return; }
};

// The names in a zip archive and each entry's bytes, as the unzip program reads them
// (-Z1 lists, -p extracts, -t tests every CRC). Fails the test when unzip refuses it.
QMap<QString, QByteArray> unzipped(const QByteArray &zip) {
    // The result stays empty when unzip is missing, the file cannot be written, or the archive
    // fails its test or listing. Callers notice this because they go on to check for entry names
    // they expect.
    QMap<QString, QByteArray> out;
    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    if (unzip.isEmpty()) {
        qWarning("unzip is not installed (scripts/install-deps installs it)");
        return out;
    }
    // The folder is deleted when this function returns, after the last run of unzip, so the
    // entries' bytes have to be copied into the map by then.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("package.zip"));
    QFile file(path);
    // A short write counts as failure too, since unzip would otherwise be judging a truncated
    // archive. The close that follows flushes the buffered bytes, without which the separate unzip
    // process might read an incomplete file.
    if (!file.open(QIODevice::WriteOnly) || file.write(zip) != zip.size()) return out;
    file.close();
    // Runs unzip once and waits at most ten seconds. A program that does not start, a timeout and
    // a non-zero exit code all give false, and output is written on success only.
    auto run = [&](const QStringList &args, QByteArray *output) {
        QProcess p;
        p.start(unzip, args);
        if (!p.waitForFinished(10000) || p.exitCode() != 0) return false;
        *output = p.readAllStandardOutput();
        return true;
    };
    QByteArray listing;
    QByteArray tested;
    // The test of the archive comes first, so names are listed just for an archive whose entries
    // passed it. The text of that test is not used; its exit code is what counts.
    if (!run({QStringLiteral("-tq"), path}, &tested) || !run({QStringLiteral("-Z1"), path}, &listing)) return out;
    // The listing ends in a newline, so the split leaves an empty last piece: "a\nb\n" gives "a",
    // "b" and "". The empty piece is skipped, as it is no entry name.
    for (const QByteArray &line : listing.split('\n')) {
        if (line.isEmpty()) continue;
        QByteArray bytes;
        // One entry that cannot be extracted discards the entries gathered so far, so a caller
        // gets a complete map or an empty one, not a partial one.
        if (!run({QStringLiteral("-p"), path, QString::fromUtf8(line)}, &bytes)) return {};
        out.insert(QString::fromUtf8(line), bytes);
    }
    return out;
}

// Joins a signed-in screen fixture, the scripted replies for the three requests of a load, and the
// screen under test. The screen is held by a QPointer because the fixture can delete it: the
// pointer then turns null, which closingMidRequest waits for.
struct Harness {
    testsupport::ScreenFixture f;
    QPointer<CustodyScreen> screen;

    // Replies are scripted here, before open(), because the screen starts loading once it is
    // opened. Pass scriptCustody = false to leave the custody route unscripted, so that the test
    // can give it a failure instead.
    Harness(const QJsonObject &recordState = record(), const QJsonObject &custodyObject = {},
            const QJsonArray &receiptList = {}, bool scriptCustody = true) {
        f.signIn();
        f.fake.replyJson("POST", kSync, 200, recordState);
        if (scriptCustody) f.fake.replyJson("GET", kCustody, 200, custodyObject);
        f.fake.replyJson("GET", kReceipts, 200, receiptList);
    }
    void open() { screen = f.open(new CustodyScreen); }
    // The pointer is tested first, so a screen that has been closed counts as not loaded instead
    // of being dereferenced.
    bool loaded() const { return screen && screen->hasLoaded() && !screen->isLoading(); }
    // Returns whether the load finished in time. Callers wrap it in QVERIFY, so a timeout stops
    // the test before it looks for widgets that do not exist yet.
    bool openAndWait() {
        open();
        const bool ok = f.waitUntil([this] { return loaded(); });
        settle(); // the rebuild that shows the loaded record runs on the next turn
        return ok;
    }
    QList<QWidget *> rows(const QString &name) const {
        QList<QWidget *> out;
        for (QWidget *w : shownWidgets<QWidget>(screen))
            if (w->objectName() == name) out << w;
        return out;
    }
    // Walks back from the newest request, so a path requested several times gives its latest body.
    // The index is signed: with no requests it starts at -1 and the loop is skipped. No match
    // gives an empty object, which fails a comparison with an expected body.
    QJsonObject lastBody(const QString &path) const {
        for (qsizetype i = f.fake.requests().size() - 1; i >= 0; --i)
            if (f.fake.requests().at(i).path == path) return f.fake.requests().at(i).json().toObject();
        return {};
    }
    // A witness for what must not happen (support/witnesses.h).
    void roundTrip() { testsupport::roundTrip(f.fake, testsupport::RoundTripThrough::keys); }
    // Taps the button and waits for the dialog to appear in the overlay. A timeout comes back as
    // nullptr, so callers check the result before using it.
    platform::ui::AlertDialog *openSuccessorDialog() {
        tap(findButton(QStringLiteral("Name a successor"), screen));
        if (!f.waitUntil([this] { return f.overlay<platform::ui::AlertDialog>() != nullptr; })) return nullptr;
        return f.overlay<platform::ui::AlertDialog>();
    }
};

} // namespace

class CustodyTest : public QObject {
    Q_OBJECT
private slots:
    void loadsInOrderAndShowsTheRecord();
    void recordText_data();
    void recordText();
    void custodianRows_data();
    void custodianRows();
    void handOverRows_data();
    void handOverRows();
    void receiptsListed_data();
    void receiptsListed();
    void loadFailureShowsTryAgain();
    void exportHandsAZipToTheShareLayer_data();
    void exportHandsAZipToTheShareLayer();
    void exportButtonsWaitForTheShareSheet();
    void exportFailures_data();
    void exportFailures();
    void newSuccessorBody_data();
    void newSuccessorBody();
    void newSuccessorWithBlankNameSaysWhatIsMissing();
    void handOver_data();
    void handOver();
    void closingMidRequest_data();
    void closingMidRequest();
    void standInPackageIsAZipOfTheRecord();
    void standInCustodyRoundTrip();
};

void CustodyTest::loadsInOrderAndShowsTheRecord() {
    Harness h(record({{"log_seq", 7}}), custody({}), {});
    QVERIFY(h.openAndWait());
    QStringList order;
    // Method and path of each request are joined and the whole list is compared, so a repeated or
    // additional request fails the test just as a wrong order does.
    for (const auto &r : h.f.fake.requests()) order << QString::fromLatin1(r.method) + u' ' + r.path;
    QCOMPARE(order, (QStringList{"POST " + kSync, "GET " + kCustody, "GET " + kReceipts}));
    // The sync request carries an empty JSON object as its body, which is not the same as having
    // no body.
    QCOMPARE(h.f.fake.requests().first().json(), QJsonValue(QJsonObject{}));
    QVERIFY(hasText(QStringLiteral("3 recordings, answers and passages, sealed under fingerprint abcdef0123456789… "
                                   "signed Jan 5, 2026 · public log entry 7."),
                    h.screen));
    QCOMPARE(h.screen->title(), QStringLiteral("Verified record & custody"));
}

void CustodyTest::recordText_data() {
    QTest::addColumn<QJsonObject>("state");
    QTest::addColumn<QString>("text");
    const QString base = QStringLiteral(
        "3 recordings, answers and passages, sealed under fingerprint abcdef0123456789… signed Jan 5, 2026");
    // Without a payload the log entry is ignored: log_seq is 4 here, yet the text says that
    // nothing is recorded.
    QTest::newRow("no payload") << QJsonObject{{"log_seq", 4}} << QStringLiteral("Nothing recorded yet.");
    QTest::newRow("neither log nor stamp") << record() << base + ".";
    QTest::newRow("log entry") << record({{"log_seq", 12}}) << base + " · public log entry 12.";
    // The stamp counts by being present, not by its type or content: this row gives a string and
    // the next one an empty object, and both add "time-stamped". When both parts appear, the log
    // entry comes first.
    QTest::newRow("time stamp") << record({{"tsa", "token"}}) << base + " · time-stamped.";
    QTest::newRow("both") << record({{"log_seq", 12}, {"tsa", QJsonObject{}}})
                          << base + " · public log entry 12 · time-stamped.";
}

void CustodyTest::recordText() {
    QFETCH(QJsonObject, state);
    QFETCH(QString, text);
    Harness h(state, custody({}));
    QVERIFY(h.openAndWait());
    QVERIFY2(hasText(text, h.screen), qPrintable(shownTexts(h.screen).join(" | ")));
}

void CustodyTest::custodianRows_data() {
    QTest::addColumn<QJsonObject>("entry");
    QTest::addColumn<QJsonValue>("lastHeartbeat"); // of the custody object
    QTest::addColumn<QString>("subtitle");
    QTest::addColumn<bool>("menu");
    const QJsonObject current{{"id", "c"}, {"role", "current"}, {"name", "Bequora"}, {"ed25519_pub", "a2V5"}};
    // With no date to show, the subtitle keeps its label and ends in a space, so the expected text
    // has that trailing space as well. A heartbeat that cannot be parsed gives the same text.
    QTest::newRow("current, no heartbeat")
        << current << QJsonValue(QJsonValue::Undefined) << QStringLiteral("Current custodian · heartbeat ") << false;
    QTest::newRow("current, heartbeat date") << current << QJsonValue("2026-03-09T12:00:00Z")
                                             << QStringLiteral("Current custodian · heartbeat Mar 9, 2026") << false;
    QTest::newRow("current, heartbeat that does not parse")
        << current << QJsonValue("soon") << QStringLiteral("Current custodian · heartbeat ") << false;
    // The heartbeat is the custody's, not a member of the custodian's row.
    QJsonObject beatOnRow = current;
    beatOnRow.insert("last_heartbeat", "2026-03-09T12:00:00Z");
    QTest::newRow("heartbeat only on the row")
        << beatOnRow << QJsonValue(QJsonValue::Undefined) << QStringLiteral("Current custodian · heartbeat ") << false;
    // The subtitle is built from the entry: "order" gives "#1", and the conditions are listed in
    // their given order with underscores turned into spaces, so "service_ceases" reads "service
    // ceases".
    QTest::newRow("successor with key") << successor("s1", "June", true) << QJsonValue("2026-03-09T12:00:00Z")
                                        << QStringLiteral(
                                               "Successor #1 · service ceases, subject instruction, heartbeat lapse")
                                        << true;
    QTest::newRow("successor without key")
        << successor("s2", "June", false) << QJsonValue(QJsonValue::Undefined)
        << QStringLiteral(
               "Successor #1 · service ceases, subject instruction, heartbeat lapse · needs their signing key")
        << false;
}

void CustodyTest::custodianRows() {
    QFETCH(QJsonObject, entry);
    QFETCH(QJsonValue, lastHeartbeat);
    QFETCH(QString, subtitle);
    QFETCH(bool, menu);
    Harness h(record(), custody({entry}, {}, lastHeartbeat));
    QVERIFY(h.openAndWait());
    const QList<QWidget *> rows = h.rows(QStringLiteral("custodianRow"));
    // Checked before first() is called, which must not be used on an empty list. It also shows
    // that one custodian makes exactly one row.
    QCOMPARE(rows.size(), 1);
    auto *tile = rows.first()->findChild<ListTile *>();
    QVERIFY(tile);
    QCOMPARE(tile->subtitleLabel()->text(), subtitle);
    // Compares presence in both directions: the menu must exist for a successor with a key and
    // must be absent for the current custodian and for a successor without one.
    QCOMPARE(rows.first()->findChild<QToolButton *>(QStringLiteral("successorMenu")) != nullptr, menu);
}

// The fingerprint fills twelve places before the ellipsis. A missing root gives twelve spaces,
// "abc" is followed by nine, and "0123456789abcdefXYZ" is cut to "0123456789ab". The words "signed
// in advance" appear only when presigned is true; false and a missing member give the same title.
void CustodyTest::handOverRows_data() {
    QTest::addColumn<QJsonObject>("transfer");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("no package root") << QJsonObject{{"payload", QJsonObject{{"seq", 1}}}, {"status", "prepared"}}
                                     << QStringLiteral("#1 · prepared")
                                     << QStringLiteral("Package fingerprint             …");
    QTest::newRow("short root, in advance")
        << QJsonObject{{"payload", QJsonObject{{"seq", 2}, {"package_root", "abc"}}},
                       {"status", "armed"},
                       {"presigned", true}}
        << QStringLiteral("#2 · armed (signed in advance)") << QStringLiteral("Package fingerprint abc         …");
    QTest::newRow("long root cut") << QJsonObject{{"payload",
                                                   QJsonObject{{"seq", 3}, {"package_root", "0123456789abcdefXYZ"}}},
                                                  {"status", "done"},
                                                  {"presigned", false}}
                                   << QStringLiteral("#3 · done")
                                   << QStringLiteral("Package fingerprint 0123456789ab…");
}

void CustodyTest::handOverRows() {
    QFETCH(QJsonObject, transfer);
    QFETCH(QString, title);
    QFETCH(QString, text);
    Harness h(record(), custody({}, {transfer}));
    QVERIFY(h.openAndWait());
    QVERIFY(hasText(QStringLiteral("Hand-overs"), h.screen));
    QVERIFY2(hasText(title, h.screen), qPrintable(shownTexts(h.screen).join(" | ")));
    QVERIFY2(hasText(text, h.screen), qPrintable(shownTexts(h.screen).join(" | ")));
}

void CustodyTest::receiptsListed_data() {
    QTest::addColumn<int>("given");
    QTest::addColumn<int>("shown");
    QTest::newRow("none") << 0 << 0;
    QTest::newRow("three") << 3 << 3;
    // Sixty is above the limit of fifty, so this row shows the cut, while the other two show that
    // shorter lists come through whole.
    QTest::newRow("sixty") << 60 << 50;
}

void CustodyTest::receiptsListed() {
    QFETCH(int, given);
    QFETCH(int, shown);
    Harness h(record(), custody({}), receipts(given));
    QVERIFY(h.openAndWait());
    QCOMPARE(h.rows(QStringLiteral("receiptRow")).size(), shown);
    // Compared with a condition instead of a fixed value, so the line has to appear for an empty
    // list and has to be absent as soon as there is one receipt.
    QCOMPARE(hasText(QStringLiteral("Nothing has been opened yet."), h.screen), given == 0);
    QVERIFY(!hasText(QStringLiteral("Hand-overs"), h.screen));
    if (given > 0) {
        QVERIFY(hasText(QStringLiteral("reader-1 opened"), h.screen));
        QVERIFY(hasText(QStringLiteral("Feb 1, 2026 · signed receipt"), h.screen));
        // Together with the row count this shows which end of the list is dropped: reader-1 is
        // kept and reader-51 is not, so the cut follows the order the service gave.
        QCOMPARE(hasText(QStringLiteral("reader-51 opened"), h.screen), false);
    }
}

void CustodyTest::loadFailureShowsTryAgain() {
    // The custody reply is left out here so that the 500 below is the one the first load meets.
    Harness h(record(), {}, {}, false);
    h.f.fake.replyDetail("GET", kCustody, 500, QStringLiteral("Custody is down"));
    h.open();
    QVERIFY(h.f.waitUntil([&] { return hasText(QStringLiteral("Custody is down"), h.screen); }));
    QVERIFY(!hasText(QStringLiteral("Who keeps it"), h.screen));
    // The good reply has to be in place before the tap, since the tap sends the requests again.
    h.f.fake.replyJson("GET", kCustody, 200, custody({}));
    tap(findButton(QStringLiteral("Try again"), h.screen));
    QVERIFY(h.f.waitUntil([&] { return hasText(QStringLiteral("Who keeps it"), h.screen); }));
    // A retry starts the whole load over, not just the request that failed: the sync had succeeded
    // the first time and is still sent a second time.
    QCOMPARE(h.f.fake.count("POST", kSync), 2);
}

void CustodyTest::exportHandsAZipToTheShareLayer_data() {
    // The expected value is text because it is compared with the raw query item, so the service
    // must receive the words "true" or "false".
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("includeMedia");
    QTest::newRow("record only") << QStringLiteral("Export record") << QStringLiteral("false");
    QTest::newRow("with recordings") << QStringLiteral("Include recordings") << QStringLiteral("true");
}

void CustodyTest::exportHandsAZipToTheShareLayer() {
    QFETCH(QString, button);
    QFETCH(QString, includeMedia);
    Harness h;
    auto sheet = std::make_shared<RecordingShareSheet>();
    platform::ScopedService<ShareSheet> scoped(sheet);
    const QByteArray recordJson = R"({"root":"abcdef"})";
    const QByteArray package =
        standin::zipArchive({{QStringLiteral("record.json"), recordJson}, {QStringLiteral("proofs/0.json"), "{}"}});
    h.f.fake.reply("GET", kExport, standin::Reply::text(200, package, "application/zip"));
    QVERIFY(h.openAndWait());
    tap(findButton(button, h.screen));
    // Both conditions are needed. The sheet records its files while the export is still under way,
    // so waiting for the files alone could let the checks below run before the export has ended.
    QVERIFY(h.f.waitUntil([&] { return !sheet->fileRequests().isEmpty() && !h.screen->isExporting(); }));
    QCOMPARE(h.f.fake.lastRequest().query.queryItemValue(QStringLiteral("include_media")), includeMedia);
    const auto &request = sheet->fileRequests().first();
    QCOMPARE(request.files.size(), 1);
    QCOMPARE(request.files.first().mimeType, QStringLiteral("application/zip"));
    // Named after the record and the day, so the saved file says what it is.
    QCOMPARE(request.files.first().name,
             CustodyScreen::packageFileName(includeMedia == QLatin1String("true"), QDate::currentDate()));
    const QMap<QString, QByteArray> entries = unzipped(request.files.first().bytes);
    // QMap keeps its keys sorted, so "proofs/0.json" comes before "record.json" here although the
    // archive was built in the opposite order.
    QCOMPARE(entries.keys(), (QStringList{"proofs/0.json", "record.json"}));
    QCOMPARE(entries.value("record.json"), recordJson);
    // The text sends the person to this application, never to a program in the package.
    QCOMPARE(request.text, CustodyScreen::kShareText);
    QVERIFY(!request.text.contains(QStringLiteral("python")) && !request.text.contains(QStringLiteral(".py")));
    QCOMPARE(h.f.snackBars(), QStringList{});
}

void CustodyTest::exportButtonsWaitForTheShareSheet() {
    Harness h;
    auto sheet = std::make_shared<GatedShareSheet>();
    platform::ScopedService<ShareSheet> scoped(sheet);
    // An archive with no entries is enough, because the gated sheet counts its calls and does not
    // look at the bytes.
    h.f.fake.reply("GET", kExport, standin::Reply::text(200, standin::zipArchive({}), "application/zip"));
    QVERIFY(h.openAndWait());
    tap(findButton(QStringLiteral("Export record"), h.screen));
    QVERIFY(h.f.waitUntil([&] { return sheet->calls == 1; }));
    // One running export disables both buttons, not just the one that was tapped, since the two
    // share the same export.
    QVERIFY(h.f.waitUntil(
        [&] { return !h.screen->exportButton()->isEnabled() && !h.screen->exportWithMediaButton()->isEnabled(); }));
    // Called directly because the disabled button would not pass a tap on. This exercises the
    // check within exportRecord itself.
    h.screen->exportRecord(true); // ignored while one export runs
    // A count that is still 1 proves little right after the call, as a second request might just
    // not have arrived yet. After the round trip it would have been counted.
    h.roundTrip();
    QCOMPARE(h.f.fake.count("GET", kExport), 1);
    QCOMPARE(sheet->calls, 1);
    sheet->open = true;
    QVERIFY(h.f.waitUntil([&] { return h.screen->exportButton()->isEnabled(); }));
    QVERIFY(h.screen->exportWithMediaButton()->isEnabled());
}

void CustodyTest::exportFailures_data() {
    QTest::addColumn<bool>("serviceFails");
    QTest::addColumn<QString>("shown");
    // The first row fails at the download and shows the service's own detail. In the second the
    // download succeeds and the sheet refuses the files, so the message comes from the
    // application.
    QTest::newRow("service refuses") << true << QStringLiteral("No package today");
    QTest::newRow("sheet takes no files") << false << QStringLiteral("Sharing files is not available here.");
}

void CustodyTest::exportFailures() {
    QFETCH(bool, serviceFails);
    QFETCH(QString, shown);
    Harness h;
    auto sheet = std::make_shared<TextOnlyShareSheet>();
    platform::ScopedService<ShareSheet> scoped(sheet);
    if (serviceFails) h.f.fake.replyDetail("GET", kExport, 503, QStringLiteral("No package today"));
    else h.f.fake.reply("GET", kExport, standin::Reply::text(200, standin::zipArchive({}), "application/zip"));
    QVERIFY(h.openAndWait());
    tap(findButton(QStringLiteral("Export record"), h.screen));
    // The whole list is compared, so the failure must be reported once and with no second message
    // beside it.
    QVERIFY(h.f.waitUntil([&] { return h.f.snackBars() == QStringList{shown}; }));
    QVERIFY(h.f.waitUntil([&] { return h.screen->exportButton()->isEnabled(); }));
    // The screen keeps what it showed (its content, not the failure page).
    QVERIFY(h.f.waitUntil([&] { return hasText(QStringLiteral("Who keeps it"), h.screen); }));
}

void CustodyTest::newSuccessorBody_data() {
    QTest::addColumn<int>("segment"); // the entry of the kind's drop-down
    QTest::addColumn<QString>("contact");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("automatic");
    QTest::addColumn<QJsonObject>("body");
    // Blank optional fields are sent as null, not as empty strings or left out: the contact is two
    // spaces and the key is empty. The name is typed as "  June Ray " and has to arrive trimmed.
    QTest::newRow("defaults, blanks as null")
        << 0 << QStringLiteral("  ") << QString() << true
        << QJsonObject{{"name", "June Ray"},
                       {"kind", "family"},
                       {"contact", QJsonValue::Null},
                       {"ed25519_pub", QJsonValue::Null},
                       {"conditions", QJsonArray{"service_ceases", "subject_instruction", "heartbeat_lapse"}},
                       {"heartbeat_lapse_days", 90}};
    // Turning the automatic hand-over off removes two things from the body: the "heartbeat_lapse"
    // condition and the whole heartbeat_lapse_days member, which is absent rather than null or 0.
    QTest::newRow("archive, automatic off")
        << 2 << QStringLiteral(" archive@example.org ") << QStringLiteral(" a2V5 ") << false
        << QJsonObject{{"name", "June Ray"},
                       {"kind", "archive"},
                       {"contact", "archive@example.org"},
                       {"ed25519_pub", "a2V5"},
                       {"conditions", QJsonArray{"service_ceases", "subject_instruction"}}};
}

void CustodyTest::newSuccessorBody() {
    QFETCH(int, segment);
    QFETCH(QString, contact);
    QFETCH(QString, key);
    QFETCH(bool, automatic);
    QFETCH(QJsonObject, body);
    Harness h(record(), custody({}));
    h.f.fake.replyJson("POST", kSuccessors, 201, QJsonObject{{"id", "s9"}});
    QVERIFY(h.openAndWait());
    platform::ui::AlertDialog *dialog = h.openSuccessorDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->title(), QStringLiteral("Who keeps your record if Kestrune cannot?"));
    typeInto(findField(QStringLiteral("Name"), dialog), QStringLiteral("  June Ray "));
    auto *kind = dialog->findChild<QComboBox *>(QStringLiteral("successorKind"));
    QVERIFY(kind);
    QCOMPARE(kind->currentIndex(), 0);
    QCOMPARE(kind->count(), 4);
    kind->setFocus();
    // Each press moves one entry down from index 0, so segment 2 ends on the third of the four
    // entries, which the body reports as "archive". Segment 0 presses nothing and keeps the
    // default, "family".
    for (int i = 0; i < segment; ++i) QTest::keyClick(kind, Qt::Key_Down); // as from the keyboard
    typeInto(findField(QStringLiteral("Contact"), dialog), contact);
    typeInto(findField(QStringLiteral("Their signing key (optional, they can add it later)"), dialog), key);
    auto *box = dialog->findChild<QCheckBox *>();
    // The box starts checked, so a tap is needed only for the row that wants it off.
    QVERIFY(box && box->isChecked());
    if (!automatic) tap(box);
    tap(findButton(QStringLiteral("Save"), dialog));
    QVERIFY(h.f.waitUntil([&] { return h.f.fake.count("POST", kSuccessors) == 1; }));
    QCOMPARE(h.lastBody(kSuccessors), body);
    // Saving reloads the screen. The first load accounts for one request on each route, so a count
    // of 2 means that the reload has happened.
    QVERIFY(h.f.waitUntil([&] { return h.f.fake.count("POST", kSync) == 2 && h.f.fake.count("GET", kReceipts) == 2; }));
    h.roundTrip(); // the reload's replies have reached the screen
    QCOMPARE(h.f.snackBars(), QStringList{});
}

// "Save" with a blank name says under the Name field that the name is missing and keeps
// the dialog open with what was typed; nothing is sent. Given a name, Enter saves.
void CustodyTest::newSuccessorWithBlankNameSaysWhatIsMissing() {
    Harness h(record(), custody({}));
    h.f.fake.replyJson("POST", kSuccessors, 201, QJsonObject{});
    QVERIFY(h.openAndWait());
    platform::ui::AlertDialog *dialog = h.openSuccessorDialog();
    QVERIFY(dialog);
    QLineEdit *name = findField(QStringLiteral("Name"), dialog);
    QVERIFY(h.f.waitUntil([&] { return name->hasFocus(); })); // the dialog opens on its first field
    // The helper label belongs to the TextField around the line edit, so the test goes from the
    // edit to its parent. The cast gives null if the parent is of another type.
    auto *nameField = qobject_cast<platform::ui::TextField *>(name->parentWidget());
    QVERIFY(nameField);
    // Three spaces are not an empty string, so this also covers a name that is blank only after
    // trimming.
    typeInto(name, QStringLiteral("   "));
    typeInto(findField(QStringLiteral("Contact"), dialog), QStringLiteral("june@example.com"));
    tap(findButton(QStringLiteral("Save"), dialog));
    QVERIFY(h.f.waitUntil([&] { return isShown(nameField->helperLabel()) && name->hasFocus(); }));
    h.roundTrip(); // a request sent on "Save" would have reached the service
    QCOMPARE(h.f.overlay<platform::ui::AlertDialog>(), dialog); // it stays
    QVERIFY(isShown(nameField->helperLabel()));
    QCOMPARE(nameField->helperLabel()->text(), CustodyScreen::kNameMissing);
    QCOMPARE(nameField->helperLabel()->text(), QStringLiteral("Enter their name."));
    QVERIFY(name->hasFocus());
    QCOMPARE(findField(QStringLiteral("Contact"), dialog)->text(), QStringLiteral("june@example.com"));
    QCOMPARE(h.f.fake.count("POST", kSuccessors), 0);
    QCOMPARE(h.f.snackBars(), QStringList{});

    typeInto(name, QStringLiteral("June"));
    QVERIFY(!isShown(nameField->helperLabel())); // typing clears it
    // Takes the keyboard's way to save, where the first attempt used the button. The dialog is
    // expected to close this time because the name is no longer blank.
    pressEnter(name);
    QVERIFY(h.f.waitUntil([&] { return h.f.fake.count("POST", kSuccessors) == 1; }));
    QCOMPARE(h.lastBody(kSuccessors).value("name"), QJsonValue("June"));
    QVERIFY(h.f.waitUntil([&] { return h.f.overlay<platform::ui::AlertDialog>() == nullptr; }));
}

void CustodyTest::handOver_data() {
    QTest::addColumn<int>("action");
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<QString>("shown");
    // The number is the position in the successor's menu, where 0 signs in advance and 1 hands
    // over now. The position also decides the condition that is sent: heartbeat_lapse for the
    // first, subject_instruction for the second.
    QTest::newRow("in advance")
        << 0 << QJsonObject{{"successor_id", "s1"}, {"condition", "heartbeat_lapse"}, {"presigned", true}}
        << QStringLiteral("Signed in advance. It takes effect only if Kestrune stops sending its heartbeat.");
    QTest::newRow("now") << 1
                         << QJsonObject{{"successor_id", "s1"},
                                        {"condition", "subject_instruction"},
                                        {"presigned", false}}
                         << QStringLiteral("Signed. June countersigns with their key to take over.");
}

void CustodyTest::handOver() {
    QFETCH(int, action);
    QFETCH(QJsonObject, body);
    QFETCH(QString, shown);
    Harness h(record(), custody({successor("s1", "June", true)}));
    h.f.fake.replyJson("POST", kTransfers, 201, QJsonObject{{"id", "t1"}});
    QVERIFY(h.openAndWait());
    auto *menu = h.screen->findChild<QToolButton *>(QStringLiteral("successorMenu"));
    QVERIFY(menu && menu->menu());
    const QList<QAction *> actions = menu->menu()->actions();
    // The actions are triggered by position, so their number and labels are checked first. A
    // reordered menu then fails here instead of signing the other kind of hand-over.
    QCOMPARE(actions.size(), 2);
    QCOMPARE(actions.at(0)->text(), QStringLiteral("Sign a hand-over in advance"));
    QCOMPARE(actions.at(1)->text(), QStringLiteral("Hand over now"));
    actions.at(action)->trigger();
    QVERIFY(h.f.waitUntil([&] { return h.f.snackBars() == QStringList{shown}; }));
    QCOMPARE(h.lastBody(kTransfers), body);
    // A second receipts request shows that the screen reloads after the hand-over, as receipts are
    // the last request of a load.
    QVERIFY(h.f.waitUntil([&] { return h.f.fake.count("GET", kReceipts) == 2; }));
}

void CustodyTest::closingMidRequest_data() {
    QTest::addColumn<QString>("hangs");
    QTest::newRow("while loading") << kSync;
    QTest::newRow("while exporting") << kExport;
    QTest::newRow("while handing over") << kTransfers;
}

void CustodyTest::closingMidRequest() {
    QFETCH(QString, hangs);
    Harness h(record(), custody({successor("s1", "June", true)}));
    auto sheet = std::make_shared<RecordingShareSheet>();
    platform::ScopedService<ShareSheet> scoped(sheet);
    // Of the three routes in the table only the export is a GET. The method has to match, since
    // replies and counts go by method and path together.
    const QByteArray method = hangs == kExport ? "GET" : "POST";
    // Set before the screen opens, because in the "while loading" row the request that hangs is
    // the first one the screen sends. That row needs no further step: opening is enough.
    h.f.fake.hang(method, hangs);
    h.open();
    if (hangs == kExport) {
        QVERIFY(h.f.waitUntil([&] { return h.loaded(); }));
        tap(findButton(QStringLiteral("Export record"), h.screen));
    } else if (hangs == kTransfers) {
        // The successors' rows come with the rebuild after the load.
        QToolButton *successorMenu = nullptr;
        QVERIFY(h.f.waitUntil([&] {
            return h.loaded() &&
                   (successorMenu = h.screen->findChild<QToolButton *>(QStringLiteral("successorMenu"))) != nullptr;
        }));
        successorMenu->menu()->actions().at(1)->trigger();
    }
    // Makes sure the request is really under way before the screens close. Otherwise the test
    // could close an idle screen and pass without covering the case.
    QVERIFY(h.f.waitUntil([&] { return h.f.fake.count(method, hangs) == 1; }));
    h.f.closeScreens();
    // The pointer turns null when the screen is destroyed, so this shows that an unanswered
    // request does not keep the screen alive.
    QVERIFY(h.f.waitUntil([&] { return h.screen.isNull(); }));
    h.roundTrip(); // what the close set going has been handled
    QCOMPARE(h.f.snackBars(), QStringList{});
    QVERIFY(sheet->fileRequests().isEmpty());
}

void CustodyTest::standInPackageIsAZipOfTheRecord() {
    testsupport::ScreenFixture f({.fallback = standin::FakeService::Fallback::StandIn});
    f.signInToStandIn(QStringLiteral("Ada"), QStringLiteral("ada@example.org"));
    auto sheet = std::make_shared<RecordingShareSheet>();
    platform::ScopedService<ShareSheet> scoped(sheet);
    // Two passages in the record: journal entries kept as stories.
    const std::shared_ptr<TrackBApi> api = readClient(trackBApiProvider);
    const QStringList texts{QStringLiteral("Born by the sea in 1952."), QStringLiteral("We moved inland — twice.")};
    for (const QString &text : texts) {
        // Each passage takes two calls in order. The first creates the journal entry, and its
        // reply holds the id that the second needs in its path to turn the entry into a story.
        const QJsonObject entry = testsupport::runTask(
            api->post(QStringLiteral("/journal"), QJsonObject{{"body_text", text}, {"mood_score", 3}}));
        testsupport::runTask(
            api->post(QStringLiteral("/journal/") + entry.value("id").toString() + QStringLiteral("/to-story"),
                      QJsonObject{{"title", "A story"}}));
    }
    QPointer<CustodyScreen> screen = f.open(new CustodyScreen);
    QVERIFY(f.waitUntil([&] { return screen->hasLoaded() && !screen->isLoading(); }));
    QVERIFY2(f.snackBars().isEmpty(), qPrintable(f.snackBars().join(" | ")));
    // The loaded page's widgets show on the next turn of the event loop.
    QVERIFY(f.waitUntil([&] {
        return hasText(QStringLiteral("2 recordings, answers and passages"), screen) ||
               shownTexts(screen).join(u'|').contains(QStringLiteral("2 recordings, answers and passages"));
    }));
    tap(findButton(QStringLiteral("Export record"), screen));
    QVERIFY(f.waitUntil([&] { return !sheet->fileRequests().isEmpty(); }));
    QCOMPARE(f.fake.lastRequest().query.queryItemValue(QStringLiteral("include_media")), QStringLiteral("false"));
    const QMap<QString, QByteArray> entries = unzipped(sheet->fileRequests().first().files.first().bytes);
    QVERIFY2(entries.contains(QStringLiteral("record.json")), qPrintable(entries.keys().join(", ")));
    for (auto it = entries.begin(); it != entries.end(); ++it)
        QVERIFY2(!it.key().endsWith(QStringLiteral(".py")), qPrintable(it.key()));

    // Every leaf verifies against the custodian key the service publishes, with the
    // passage text the package holds; a changed text does not.
    const QJsonObject recordFile = QJsonDocument::fromJson(entries.value(QStringLiteral("record.json"))).object();
    const QJsonObject root = recordFile.value("root").toObject();
    const QJsonArray keys = testsupport::runTask(api->custodian()).value("keys").toArray();
    // Maps each key_id to its decoded public key. The keys are fetched from the service and not
    // taken from the package, so a package cannot vouch for itself with a key of its own.
    QMap<QString, QByteArray> trusted;
    for (const QJsonValue &k : keys)
        trusted.insert(k.toObject().value("key_id").toString(),
                       tss::b64d(k.toObject().value("ed25519_pub").toString()));
    const QJsonArray leaves = recordFile.value("leaves").toArray();
    // Without this check an empty list of leaves would skip the loop below and the test would pass
    // with nothing verified.
    QCOMPARE(leaves.size(), 2);
    for (const QJsonValue &leaf : leaves) {
        const QString story = leaf.toObject().value("payload").toObject().value("story").toString();
        const QString text =
            QString::fromUtf8(entries.value(QStringLiteral("passages/") + story + QStringLiteral(".txt")));
        // A passage file missing from the package reads as empty text, which is not among the two
        // texts, so the test fails here before any verification.
        QVERIFY(texts.contains(text));
        QCOMPARE(tss::verifyLeaf(root, leaf.toObject(), trusted, std::nullopt, text), tss::Verification::verified);
        // One added full stop is the smallest kind of change, and it has to be enough to turn the
        // result to unverified. This shows that the leaf is bound to the exact text.
        QCOMPARE(tss::verifyLeaf(root, leaf.toObject(), trusted, std::nullopt, text + QStringLiteral(".")),
                 tss::Verification::unverified);
    }
}

void CustodyTest::standInCustodyRoundTrip() {
    testsupport::ScreenFixture f({.fallback = standin::FakeService::Fallback::StandIn});
    f.signInToStandIn(QStringLiteral("Ada"), QStringLiteral("ada@example.org"));
    QPointer<CustodyScreen> screen = f.open(new CustodyScreen);
    QVERIFY(f.waitUntil([&] { return screen->hasLoaded() && !screen->isLoading(); }));
    settle();
    QCOMPARE(screen->findChildren<QWidget *>(QStringLiteral("custodianRow")).size(), 1); // the service itself
    // The stand-in gives the heartbeat where the screen reads it: on the custody.
    const QString beat = QStringLiteral("Current custodian · heartbeat ");
    const QString currentSubtitle =
        screen->findChild<QWidget *>(QStringLiteral("custodianRow"))->findChild<ListTile *>()->subtitleLabel()->text();
    // The prefix alone also appears when there is no heartbeat, so the text must be longer than
    // the prefix to show that a date follows it.
    QVERIFY2(currentSubtitle.startsWith(beat) && currentSubtitle.size() > beat.size(), qPrintable(currentSubtitle));
    // The key is given so that the successor's row gets its menu, which the hand-over below needs.
    // The contact is left empty.
    JsonBody body = CustodyScreen::successorBody(QStringLiteral("June"), QStringLiteral("family"), {},
                                                 QStringLiteral("a2V5"), true);
    const std::shared_ptr<TrackBApi> api = readClient(trackBApiProvider);
    testsupport::runTask(api->addSuccessor(body));
    // The successor was added through the API and not through the dialog, so the screen knows
    // nothing of it until it is told to load again.
    screen->load();
    QVERIFY(f.waitUntil([&] { return hasText(QStringLiteral("June"), screen); }));
    auto *menu = screen->findChild<QToolButton *>(QStringLiteral("successorMenu"));
    QVERIFY(menu);
    menu->menu()->actions().at(0)->trigger();
    QVERIFY(f.waitUntil([&] { return hasText(QStringLiteral("Hand-overs"), screen); }));
    QVERIFY(hasText(QStringLiteral("#1 · prepared (signed in advance)"), screen));
}

// The test class is declared in this source file, so the code that moc generates for its Q_OBJECT
// is included after it, where the class is already defined.
QTEST_MAIN(CustodyTest)
#include "tst_custody.moc"

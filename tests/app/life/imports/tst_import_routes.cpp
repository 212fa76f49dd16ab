// The stand-in's import and media-analysis routes, driven through the life-in-order
// client as the screens drive them: an upload becomes an import with records made from
// the files, own writing can be put into the stories and taken out, an import can be
// excluded and deleted; a medium has no features until analysed, the analysis links it
// to the stories, and named faces stay named.
#include "fake_service.h"
#include "life/track_a_api.h"
#include "story/bequora_api.h"
#include "support/run_task.h"

#include <QJsonArray>
#include <QTest>

#include <memory>

using standin::FakeService;
using testsupport::runTask;

namespace {

QString apiErrorOf(QCoro::Task<void> task) {
    try {
        runTask(std::move(task));
    } catch (const ApiError &e) {
        return e.detail();
    }
    return QStringLiteral("<no ApiError>");
}

// Members are destroyed in reverse order, so the client goes before the service it talks to. Keep
// fake declared first.
struct Session {
    FakeService fake;
    QString token;
    std::unique_ptr<TrackAApi> api;
    Session() {
        const auto &account = fake.standIn().createAccount(QStringLiteral("Ada"), QStringLiteral("ada@example.org"),
                                                           QStringLiteral("secret-pass"));
        token = fake.standIn().issueToken(account.userId);
        api = std::make_unique<TrackAApi>(token, QUrl(fake.baseUrl()));
    }
};

// Files named in `names`, with the contents in `bodies`.
QList<UploadBlob> blobs(const QStringList &names, const QByteArrayList &bodies) {
    QList<UploadBlob> out;
    // value(i) gives an empty body where bodies is shorter than names. refusals() relies on that
    // and passes no bodies at all.
    for (qsizetype i = 0; i < names.size(); ++i)
        out << UploadBlob(bodies.value(i), names[i], QStringLiteral("application/octet-stream"));
    return out;
}

// Two events, one of them without a date. Both become records, but just the dated one can go on
// the timeline, which is why the calendar row expects 2 items and 1 event.
const QByteArray kCalendar = "BEGIN:VCALENDAR\r\n"
                             "BEGIN:VEVENT\r\nSUMMARY:Graduation\r\nDTSTART;VALUE=DATE:19900615\r\n"
                             "LOCATION:Leeds\r\nEND:VEVENT\r\n"
                             "BEGIN:VEVENT\r\nSUMMARY:No date here\r\nEND:VEVENT\r\n"
                             "END:VCALENDAR\r\n";

} // namespace

class ImportRoutesTest : public QObject {
    Q_OBJECT

private slots:
    void uploadsBecomeImports_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QByteArrayList>("bodies");
        QTest::addColumn<int>("items");
        QTest::addColumn<int>("events");
        QTest::addColumn<QString>("filename");
        QTest::newRow("a calendar") << "calendar" << QStringList{"family.ics"} << QByteArrayList{kCalendar} << 2 << 1
                                    << "family.ics";
        // Several files form one import, named after the first file with a count of the others:
        // three files give "a.png and 2 more".
        QTest::newRow("three photos") << "photo_library" << QStringList{"a.png", "b.jpg", "c.jpg"}
                                      << QByteArrayList{"a", "b", "c"} << 3 << 0 << "a.png and 2 more";
        // Each INDI line starts a person, so two people make two items. They carry no dates and
        // add no events.
        QTest::newRow("a family tree") << "gedcom" << QStringList{"tree.ged"}
                                       << QByteArrayList{"0 @I1@ INDI\n1 NAME Ada /Lovelace/\n"
                                                         "0 @I2@ INDI\n1 NAME Tom /Smith/\n"}
                                       << 2 << 0 << "tree.ged";
        // Entries are split at blank lines. The two blank lines before "Third." must not produce
        // an empty entry, so the count is 3 and not 4.
        QTest::newRow("a journal") << "journal" << QStringList{"j.txt"}
                                   << QByteArrayList{"First day.\n\nSecond day.\n\n\nThird."} << 3 << 0 << "j.txt";
    }
    void uploadsBecomeImports() {
        QFETCH(QString, kind);
        QFETCH(QStringList, names);
        QFETCH(QByteArrayList, bodies);
        QFETCH(int, items);
        QFETCH(int, events);
        QFETCH(QString, filename);
        const QList<UploadBlob> files = blobs(names, bodies);
        Session s;
        // The account starts with no imports, so the one batch found below has to be the upload
        // made here.
        QVERIFY(runTask(s.api->imports()).isEmpty());
        const JsonMap made = runTask(s.api->createImport(kind, files));
        QCOMPARE(made.value("items").toInt(), items);
        QCOMPARE(made.value("events").toInt(), events);
        const JsonList batches = runTask(s.api->imports());
        QCOMPARE(batches.size(), 1);
        QCOMPARE(batches[0].value("kind").toString(), kind);
        QCOMPARE(batches[0].value("filename").toString(), filename);
        // Compared as a JSON value, so the key must be present and false; a missing key would be
        // Undefined and fail.
        QCOMPARE(batches[0].value("excluded"), QJsonValue(false));
        const JsonList records = runTask(s.api->importRecords(batches[0].value("id").toString()));
        // Undated records are listed as well: the count matches items, not events.
        QCOMPARE(records.size(), items);
        if (kind == "calendar") {
            // The dated event is the first record, and its compact date 19900615 comes back as
            // 1990-06-15.
            QCOMPARE(records[0].value("title").toString(), QStringLiteral("Graduation"));
            QCOMPARE(records[0].value("occurred_at").toString(), QStringLiteral("1990-06-15"));
            QCOMPARE(records[0].value("place").toString(), QStringLiteral("Leeds"));
        }
        // This class marks a person's own writing. In includeExcludeAndDelete() a journal record
        // can be put into the stories, while a calendar record is refused in the test after it.
        if (kind == "journal")
            QCOMPARE(records[0].value("provenance_class").toString(), QStringLiteral("subject_authored"));
    }

    void refusals_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("detail");
        // Each row breaks one rule and keeps the other: here there is a file but no such kind,
        // below a valid kind but no file. The messages therefore show which check refused.
        QTest::newRow("unknown kind") << "myspace" << QStringList{"x.zip"} << "Choose what kind of records these are.";
        QTest::newRow("no file") << "calendar" << QStringList{} << "Add at least one file.";
    }
    void refusals() {
        QFETCH(QString, kind);
        QFETCH(QStringList, names);
        QFETCH(QString, detail);
        Session s;
        QCOMPARE(apiErrorOf([](TrackAApi &a, QString k, QList<UploadBlob> f) -> QCoro::Task<void> {
                     co_await a.createImport(k, f);
                 }(*s.api, kind, blobs(names, {}))),
                 detail);
        // A refused upload must leave nothing behind, not even an empty batch.
        QVERIFY(runTask(s.api->imports()).isEmpty());
    }

    void includeExcludeAndDelete() {
        Session s;
        const QList<UploadBlob> journal{UploadBlob("Dear diary.\n\nAnother day.", "d.md", "application/octet-stream")};
        runTask(s.api->createImport(QStringLiteral("journal"), journal));
        // value(0) gives an empty object when the list is empty, so a failed import shows up as a
        // failed comparison further down instead of an out-of-range access.
        const QString id = runTask(s.api->imports()).value(0).value("id").toString();
        const QString recordId = runTask(s.api->importRecords(id)).value(0).value("id").toString();

        runTask(s.api->includeRecord(recordId));
        QCOMPARE(runTask(s.api->importRecords(id)).value(0).value("included"), QJsonValue(true));
        runTask(s.api->unincludeRecord(recordId));
        // Taking a record out sets "included" back to an explicit false, and the record itself
        // stays in the import.
        QCOMPARE(runTask(s.api->importRecords(id)).value(0).value("included"), QJsonValue(false));

        // The reply describes the changed import. The list is read again below to show that the
        // change was stored and not just echoed.
        const JsonMap excluded = runTask(s.api->excludeImport(id, true));
        QCOMPARE(excluded.value("excluded"), QJsonValue(true));
        QCOMPARE(excluded.value("id").toString(), id);
        QCOMPARE(runTask(s.api->imports()).value(0).value("excluded"), QJsonValue(true));

        runTask(s.api->deleteImport(id));
        QVERIFY(runTask(s.api->imports()).isEmpty());
        // Deleting takes the records with it: asking for them under the old id is refused instead
        // of giving an empty list.
        QCOMPARE(
            apiErrorOf([](TrackAApi &a, QString i) -> QCoro::Task<void> { co_await a.importRecords(i); }(*s.api, id)),
            QStringLiteral("No such import."));
    }

    void importedRecordsAreNeverIncluded() {
        Session s;
        runTask(s.api->createImport(QStringLiteral("calendar"),
                                    QList<UploadBlob>{UploadBlob(kCalendar, "c.ics", "application/octet-stream")}));
        const QString id = runTask(s.api->imports()).value(0).value("id").toString();
        const QString recordId = runTask(s.api->importRecords(id)).value(0).value("id").toString();
        QCOMPARE(apiErrorOf([](TrackAApi &a, QString r) -> QCoro::Task<void> {
                     co_await a.includeRecord(r);
                 }(*s.api, recordId)),
                 QStringLiteral("Only your own writing can be added to your stories."));
    }

    void mediaIsAnalysedAndFacesNamed() {
        Session s;
        // A second client with the same token and address acts for the same account, so the medium
        // it uploads is known to the routes under test.
        BequoraApi stories(s.token, QUrl(s.fake.baseUrl()));
        const JsonMap uploaded = runTask(stories.uploadMedia(UploadBlob("png", "beach.png", "image/png")));
        const QString media = uploaded.value("id").toString();
        QVERIFY(!media.isEmpty());

        const JsonMap before = runTask(s.api->mediaAssociations(media));
        // The key is absent before the analysis, not present and empty, so a caller can tell "not
        // analysed" from "nothing found".
        QVERIFY(!before.contains("features"));
        const JsonMap analysis = runTask(s.api->analyzeMedia(media));
        const QJsonObject features = analysis.value("features").toObject();
        QVERIFY(!features.value("description").toString().isEmpty());
        // Two faces means that indexes 0 and 1 exist. The naming below uses 1, and the refusal
        // uses 7.
        QCOMPARE(features.value("faces").toArray().size(), 2);
        QVERIFY(!analysis.value("associations").toArray().isEmpty());
        // The description read back equals the one in the analysis reply, so the result was kept
        // with the medium.
        QCOMPARE(runTask(s.api->mediaAssociations(media)).value("features").toObject().value("description"),
                 features.value("description"));

        // The name is sent with spaces around it and must be stored trimmed.
        runTask(s.api->nameFace(media, 1, QStringLiteral(" Aunt May ")));
        QJsonObject face = runTask(s.api->mediaAssociations(media))
                               .value("features")
                               .toObject()
                               .value("faces")
                               .toArray()
                               .at(1)
                               .toObject();
        QCOMPARE(face.value("person").toString(), QStringLiteral("Aunt May"));
        QCOMPARE(face.value("confirmed"), QJsonValue(true));
        // No name at all takes the person off the face again, and the key disappears instead of
        // becoming empty.
        runTask(s.api->nameFace(media, 1, std::nullopt));
        face = runTask(s.api->mediaAssociations(media))
                   .value("features")
                   .toObject()
                   .value("faces")
                   .toArray()
                   .at(1)
                   .toObject();
        QVERIFY(!face.contains("person"));

        QCOMPARE(apiErrorOf([](TrackAApi &a, QString m) -> QCoro::Task<void> {
                     std::optional<QString> nobody = QStringLiteral("Nobody");
                     // The medium exists but index 7 does not, so this reaches the check on the
                     // face; the next case fails earlier, on the medium.
                     co_await a.nameFace(m, 7, nobody);
                 }(*s.api, media)),
                 QStringLiteral("No such face."));
        QCOMPARE(apiErrorOf([](TrackAApi &a) -> QCoro::Task<void> {
                     const QString unknown = QStringLiteral("nope");
                     co_await a.analyzeMedia(unknown);
                 }(*s.api)),
                 QStringLiteral("No such photo or video."));
    }
};

QTEST_MAIN(ImportRoutesTest)
#include "tst_import_routes.moc"

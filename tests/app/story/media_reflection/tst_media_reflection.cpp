// A reflection on one photo or video against the fake service: picking (and a cancelled
// or failed picker), the upload and its questions, the status while a step runs, the
// year and place, a second questions reply, the spoken commentary (a refused
// microphone, an empty re-recording, a recording still running at "Save"), what "Save"
// sends and when it sends nothing, where recordings live, "Where this fits", failures,
// and the screen closed while a request runs.

#include "core/product_config.h"
#include "core/voice_recorder.h"
#include "fake_service.h"
#include "kit/widgets.h"
#include "life/screens/media_links_screen.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "story/bequora_api.h"
#include "story/screens/bequora_common.h"
#include "story/screens/bequora_media_view.h"
#include "story/screens/bequora_screens.h"
#include "story/screens/media_reflection_screen.h"
#include "support/client_calls.h"
#include "support/doubles/test_audio_recorder.h"
#include "support/doubles/test_media_picker.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/screen_requests.h"
#include "support/ui_helpers.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <chrono>

using namespace testsupport::ui;
using namespace std::chrono_literals;
using platform::media::PickedFile;
using platform::media::PickSource;
using platform::media::ScopedTestAudioRecorder;
using platform::media::TestMediaPicker;
using ScopedTestMediaPicker = platform::ScopedService<platform::media::MediaPicker, TestMediaPicker>;
using testsupport::ClientCalls;
using testsupport::runTask;

namespace {

// kQuestions starts with the whole of kSave. The tests that expect no save after questions were
// asked depend on the fake matching complete paths, not prefixes.
const QString kUpload = QStringLiteral("/v1/media/upload");
const QString kQuestions = QStringLiteral("/v1/bequora/media-reflections/questions");
const QString kSave = QStringLiteral("/v1/bequora/media-reflections");

const QString kQ1 = QStringLiteral("Who is in this picture?");
const QString kQ2 = QStringLiteral("What happened just before?");

// Passing QJsonValue::Undefined leaves "kind" out of the reply, which is how a test reaches the
// screen's fallback to "image". An explicit null would still be inserted as a key.
QJsonObject uploaded(const QJsonValue &kind = QStringLiteral("image")) {
    QJsonObject reply{{"id", "m1"}, {"url", "http://127.0.0.1:1/media/files/m1"}};
    if (!kind.isUndefined()) reply.insert("kind", kind);
    return reply;
}

// The entries of "more" go in last, and insert() replaces an existing key, so a test can add a
// field such as needs_when_where or override the title and questions set here.
QJsonObject questionsReply(const QJsonArray &questions = {kQ1, kQ2}, const QJsonObject &more = {}) {
    QJsonObject reply{{"questions", questions}, {"suggested_title", "At the lake"}};
    for (auto it = more.begin(); it != more.end(); ++it) reply.insert(it.key(), it.value());
    return reply;
}

// The content is plain text, not a real JPEG. The picking test compares these exact bytes with the
// body of the uploaded part, so the file has to travel unchanged.
PickedFile photo() {
    PickedFile file;
    file.name = QStringLiteral("lake.jpg");
    file.mimeType = QStringLiteral("image/jpeg");
    file.content = QByteArray("jpeg-bytes");
    return file;
}

// Order and repeats are kept, so comparing the result with a one-item list also proves that no
// second form field was sent.
QStringList partNames(const standin::ReceivedRequest &r) {
    QStringList names;
    for (const auto &p : r.parts) names << p.name;
    return names;
}

// The screen above a home page, signed in, with a scripted picker and recorder that
// outlive it.
class ReflectionApp : public testsupport::ScreenFixture {
public:
    ReflectionApp() : ScreenFixture(Options{.windowSize = QSize(480, 1600)}) { signIn(); }

    MediaReflectionScreen *start() {
        screen = open(new MediaReflectionScreen);
        return screen;
    }
    // Opens the screen with a photo stored and its questions shown.
    MediaReflectionScreen *startReflecting(const QJsonObject &questions = questionsReply()) {
        // Both replies and the picked file are set up before the tap, because the upload and the
        // questions request follow from it without another step by the test. A test that needs a
        // second questions reply registers it after this method has returned.
        fake.replyJson("POST", kUpload, 201, uploaded());
        fake.replyJson("POST", kQuestions, 200, questions);
        picker->enqueue(photo());
        start();
        tap(findButton(QStringLiteral("Photo"), screen));
        // A timeout gives nullptr instead of a failed QVERIFY, since that macro returns without a
        // value and can't be used in a method with a result. Callers therefore wrap the call in
        // QVERIFY, which also stops them from going on with a half-built screen.
        if (!waitFor([this] { return redrawnIdle() && screen->media() && answersShown(); })) return nullptr;
        return screen;
    }
    // No step runs, and the screen has been redrawn since (its rebuild runs on the next
    // turn of the event loop): the commentary row is enabled again.
    bool redrawnIdle() const { return screen->status().isEmpty() && screen->commentaryRow()->isEnabled(); }
    // True when each answer field is visible and there is one per question. With no fields and no
    // questions it is true as well (0 == 0), so startReflecting also asks for a stored medium and
    // an idle screen.
    bool answersShown() const {
        const auto fields = screen->answerFields();
        for (QPlainTextEdit *f : fields)
            if (!isShown(f)) return false;
        return int(fields.size()) == int(screen->questions().size());
    }
    // Questions are recognised by the object name "question" on their labels. If the screen
    // renames those labels, this list turns empty and the comparisons on it fail.
    QStringList shownQuestions() const {
        QStringList out;
        for (QLabel *l : shownWidgets<QLabel>(screen))
            if (l->objectName() == QLatin1String("question")) out << l->text();
        return out;
    }
    // The row's title shows the state of the commentary: "Or just talk about it" with none,
    // "Recording… tap to stop" while one runs, and "Your voice is attached — tap to re-record"
    // once one is stored. It changes with the redraw, so tests wait for it after toggling.
    QString rowTitle() const { return screen->commentaryRow()->titleLabel()->text(); }
    // The saved reflection: its field parts and its answers.
    standin::ReceivedRequest saved() const { return fake.requests("POST", kSave).value(0); }
    // The answers travel as JSON text inside one form part. That part has to be present, because
    // part() gives a null pointer for a name the request lacks.
    static QJsonArray answersOf(const standin::ReceivedRequest &r) {
        return QJsonDocument::fromJson(r.part("answers_json")->body).array();
    }

    ScopedTestMediaPicker &picker = hold<ScopedTestMediaPicker>();
    ScopedTestAudioRecorder &recorder = hold<ScopedTestAudioRecorder>();
    // A QPointer turns null when the screen is destroyed, and the tests use that as the sign that
    // it has closed. A raw pointer would dangle in those waits.
    QPointer<MediaReflectionScreen> screen;
};

} // namespace

// Each test builds its own ReflectionApp, so picker scripts, replies and recordings don't carry
// over between tests or data rows. What they share is the product and theme set in initTestCase.
class TestMediaReflection : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first test. The product comes first because the theme
    // takes its seed colour from ProductConfig.
    void initTestCase() {
        ProductConfig::setCurrent(Product::bequora);
        platform::ui::Theme::apply(ProductConfig::seedColor(), platform::ui::Brightness::Light);
    }

    // Opens the screen through the bequora_screens factory rather than start(), so the cast proves
    // which type the factory builds. Before anything is picked, "Save" stays hidden.
    void hubOpensTheScreen() {
        ReflectionApp a;
        auto *screen = qobject_cast<MediaReflectionScreen *>(a.open(bequora_screens::mediaReflection()));
        QVERIFY(screen);
        QCOMPARE(screen->title(), QStringLiteral("Your take on a photo or video"));
        QVERIFY(hasText(QStringLiteral("Choose something your family should understand through your eyes."), screen));
        QVERIFY(!isShown(screen->saveAction()));
    }

    // ---- picking

    void pickingUploadsAndAsks_data() {
        // Qt Test runs the test of the same name once per row added here. The source is stored as
        // an int, and the test casts the recorded one the same way before comparing.
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("video");
        QTest::addColumn<int>("source"); // PickSource
        QTest::newRow("Photo") << "Photo" << false << int(PickSource::gallery);
        QTest::newRow("Video") << "Video" << true << int(PickSource::gallery);
        QTest::newRow("Take a photo") << "Take a photo" << false << int(PickSource::camera);
    }
    // Follows one pick from tap to questions. Both replies are held, so the test can stop at each
    // step: the upload arrives and waits, is released, then the questions request arrives and
    // waits. Only after the second release may the screen go idle.
    void pickingUploadsAndAsks() {
        QFETCH(QString, button);
        QFETCH(bool, video);
        QFETCH(int, source);
        ReflectionApp a;
        // Each reply waits until the test has looked at the step it answers.
        a.fake.replyJson("POST", kUpload, 201, uploaded(video ? "video" : "image"), {.held = true});
        // The notice has blanks at both ends here, while the checks below expect "Two people by a
        // lake." without them, so the screen has to trim it.
        a.fake.replyJson("POST", kQuestions, 200,
                         questionsReply({kQ1, kQ2}, {{"what_i_notice", "  Two people by a lake. "},
                                                     {"match", QJsonObject{{"summary", "You told a story from 1962."}}},
                                                     {"needs_when_where", true}}),
                         {.held = true});
        PickedFile file = photo();
        if (video) {
            file.name = QStringLiteral("clip.mp4");
            file.mimeType = QStringLiteral("video/mp4");
        }
        a.picker->enqueue(file);
        a.start();
        tap(findButton(button, a.screen));

        QVERIFY(waitFor([&] { return a.screen->status() == QStringLiteral("Uploading\u2026"); }));
        // The status changes at once but its text appears with a later redraw, so the two are
        // waited for separately.
        QVERIFY(waitFor([&] { return hasText(QStringLiteral("Uploading\u2026"), a.screen); }));
        QVERIFY(!findButton(QStringLiteral("Photo"), a.screen)->isEnabled());
        // The held count reaches 1 when the request has arrived at the fake. Releasing earlier
        // would let nothing go, which the comparison with 1 on the next line would catch.
        QVERIFY(waitFor([&] { return a.fake.heldCount() == 1; })); // the upload
        QCOMPARE(a.fake.releaseHeld(), 1);
        QVERIFY(waitFor([&] { return a.screen->status() == QStringLiteral("Looking at it\u2026"); }));
        QVERIFY(waitFor([&] { return a.fake.heldCount() == 1; })); // the questions
        QCOMPARE(a.fake.releaseHeld(), 1);
        QVERIFY(waitFor([&] { return a.redrawnIdle() && a.answersShown(); }));

        const TestMediaPicker::Request asked = a.picker->requests().value(0);
        QCOMPARE(asked.kind, video ? TestMediaPicker::Kind::video : TestMediaPicker::Kind::image);
        QCOMPARE(int(asked.source), source);
        // Videos are requested with a limit of 600 seconds, that is ten minutes. The limit is
        // checked for the video row alone.
        if (video) QVERIFY(asked.maxDuration == std::optional<std::chrono::seconds>(600s));
        const auto upload = a.fake.requests("POST", kUpload).value(0);
        QCOMPARE(partNames(upload), QStringList{"file"});
        QCOMPARE(upload.part("file")->fileName, file.name);
        QCOMPARE(upload.part("file")->body, QByteArray("jpeg-bytes"));
        // The first questions request holds the media id and nothing else. The comparison is
        // exact, so an empty year or place key would fail it.
        QCOMPARE(a.fake.requests("POST", kQuestions).value(0).json().toObject(), (QJsonObject{{"media_id", "m1"}}));

        // The medium, the notice, the match, the year and place, the title and the questions.
        const auto views = shownWidgets<BequoraMediaView>(a.screen);
        QCOMPARE(views.size(), 1);
        QCOMPARE(views[0]->kind(), video ? QStringLiteral("video") : QStringLiteral("image"));
        QCOMPARE(views[0]->mediaId(), std::optional<QString>(QStringLiteral("m1")));
        QCOMPARE(a.screen->whatINotice(), std::optional<QString>(QStringLiteral("Two people by a lake.")));
        QVERIFY(hasText(QStringLiteral("Two people by a lake."), a.screen));
        QVERIFY(hasText(QStringLiteral("You told a story from 1962."), a.screen));
        QVERIFY(hasText(QStringLiteral("Roughly when and where was this?"), a.screen));
        QCOMPARE(a.screen->titleField()->text(), QStringLiteral("At the lake"));
        QCOMPARE(a.shownQuestions(), (QStringList{kQ1, kQ2}));
        // Once a medium is stored, the choice of source disappears and "Save" takes its place as
        // the next step.
        QVERIFY(!isShown(findButton(QStringLiteral("Photo"), a.screen)));
        QVERIFY(isShown(a.screen->saveAction()));
        QVERIFY(a.screen->saveAction()->isEnabled());
        QCOMPARE(a.rowTitle(), QStringLiteral("Or just talk about it"));
        QVERIFY(a.snackBars().isEmpty());
    }

    void nothingPickedChangesNothing_data() {
        QTest::addColumn<bool>("failure");
        QTest::newRow("cancelled") << false;
        QTest::newRow("the picker failed") << true;
    }
    // A cancelled picker and a failed one must end alike: no request, no message and the choice
    // still enabled. The failure's own text isn't shown either.
    void nothingPickedChangesNothing() {
        QFETCH(bool, failure);
        ReflectionApp a;
        const ClientCalls calls(bequoraApiProvider);
        if (failure) a.picker->enqueueFailure(QStringLiteral("This device has no camera."));
        else a.picker->enqueueCancel();
        a.start();
        tap(findButton(QStringLiteral("Take a photo"), a.screen));
        // Waiting for the picker to be asked comes first. Otherwise the checks for "nothing
        // happened" could pass before the tap had any effect.
        QVERIFY(waitFor([&] { return a.picker->requests().size() == 1; }));
        QVERIFY(waitFor([&] { return calls.ended(); })); // an upload would have been answered
        QCOMPARE(testsupport::screenRequests(a.fake), 0);
        QVERIFY(a.snackBars().isEmpty());
        QVERIFY(!a.screen->media());
        QVERIFY(a.screen->status().isEmpty());
        QVERIFY(findButton(QStringLiteral("Photo"), a.screen)->isEnabled());
    }

    // The server's detail text is expected word for word in a single snack bar. Without a stored
    // medium there is nothing to ask about, so no questions request may follow, and the buttons
    // become usable again for another try.
    void aFailedUploadKeepsTheChoice() {
        ReflectionApp a;
        a.fake.replyDetail("POST", kUpload, 415, QStringLiteral("Upload a photo, a video or a recording."));
        a.picker->enqueue(photo());
        a.start();
        tap(findButton(QStringLiteral("Photo"), a.screen));
        QVERIFY(waitFor([&] { return a.snackBars() == QStringList{"Upload a photo, a video or a recording."}; }));
        QVERIFY(waitFor([&] { return a.screen->status().isEmpty(); }));
        QVERIFY(!a.screen->media());
        QCOMPARE(a.fake.count("POST", kQuestions), 0);
        QVERIFY(waitFor([&] { return findButton(QStringLiteral("Photo"), a.screen)->isEnabled(); }));
    }

    // A failure after the upload must not lose the medium: it stays on screen, can be talked about
    // and can be linked. With no questions received, "Save" stays hidden, and so do the year and
    // place, which appear when a reply asks for them.
    void aFailedQuestionsRequestKeepsTheMediumWithoutSave() {
        ReflectionApp a;
        a.fake.replyJson("POST", kUpload, 201, uploaded(QJsonValue::Undefined));
        a.fake.replyDetail("POST", kQuestions, 503, QStringLiteral("Try later."));
        a.picker->enqueue(photo());
        a.start();
        tap(findButton(QStringLiteral("Photo"), a.screen));
        QVERIFY(waitFor([&] { return a.snackBars() == QStringList{"Try later."}; }));
        QVERIFY(waitFor([&] { return a.redrawnIdle() && isShown(a.screen->commentaryRow()); }));
        QVERIFY(a.screen->media());
        const auto views = shownWidgets<BequoraMediaView>(a.screen);
        QCOMPARE(views.size(), 1);
        QCOMPARE(views[0]->kind(), QStringLiteral("image")); // no kind: a photo
        QVERIFY(!isShown(a.screen->saveAction()));
        QVERIFY(!hasText(QStringLiteral("Roughly when and where was this?"), a.screen));
        QVERIFY(findButton(QStringLiteral("Where this fits"), a.screen)->isEnabled());
    }

    // The links screen is built from the upload's reply: its id and url are passed on, and the
    // absent kind arrives as "image". Coming back must leave the reflection as it was, without
    // asking the server again.
    void whereThisFitsOpensTheLinksScreen() {
        ReflectionApp a;
        const ClientCalls calls(bequoraApiProvider);
        a.fake.replyJson("POST", kUpload, 201, uploaded(QJsonValue::Undefined));
        a.fake.replyJson("POST", kQuestions, 200, questionsReply());
        a.picker->enqueue(photo());
        a.start();
        tap(findButton(QStringLiteral("Photo"), a.screen));
        QVERIFY(waitFor([&] { return a.answersShown() && a.redrawnIdle(); }));
        tap(findButton(QStringLiteral("Where this fits"), a.screen));
        QVERIFY(waitFor([&] { return a.top<MediaLinksScreen>() != nullptr; }));
        auto *links = a.top<MediaLinksScreen>();
        QCOMPARE(links->title(), QStringLiteral("Where this fits"));
        QCOMPARE(links->mediaId(), QStringLiteral("m1"));
        QCOMPARE(links->url(), QStringLiteral("http://127.0.0.1:1/media/files/m1"));
        QCOMPARE(links->kind(), QStringLiteral("image"));
        // The count below is taken after the links screen has finished loading. Taken earlier,
        // that screen's own request could arrive later and look like a reload by the reflection.
        QVERIFY(waitFor([&] { return !links->isLoading(); })); // its own load has ended
        const int before = testsupport::screenRequests(a.fake);
        tap(findButton(QStringLiteral("Back")));
        // Back on the reflection, and what the links screen's closing started has been answered.
        QVERIFY(waitFor([&] { return a.top<MediaReflectionScreen>() != nullptr && calls.ended(); }));
        QCOMPARE(testsupport::screenRequests(a.fake), before); // nothing reloads
    }

    // ---- year and place

    void updateSendsTheYearAndPlace_data() {
        QTest::addColumn<QString>("year");
        QTest::addColumn<QString>("place");
        QTest::addColumn<QJsonObject>("sent"); // empty: nothing is sent
        QTest::newRow("a year") << "1960"
                                << "" << QJsonObject{{"media_id", "m1"}, {"year", 1960}};
        QTest::newRow("a place") << ""
                                 << "  Ogden, Utah " << QJsonObject{{"media_id", "m1"}, {"place", "Ogden, Utah"}};
        // Both fields are trimmed before use, so " 1960 " becomes the JSON number 1960, not a
        // string. A field left blank adds no key to the request, as the two rows above show.
        QTest::newRow("both, spaces") << " 1960 "
                                      << "Ogden" << QJsonObject{{"media_id", "m1"}, {"year", 1960}, {"place", "Ogden"}};
        // A year that isn't a number counts as not given. With the place blank too, nothing is
        // left to send, so "Update" makes no request.
        QTest::newRow("year not a number, no place") << "abc"
                                                     << "" << QJsonObject{};
        QTest::newRow("nothing") << ""
                                 << "   " << QJsonObject{};
    }
    // "Update" sends the questions request again with what was typed. The first reply asks for the
    // year and place, which brings up the fields; the second doesn't, so they must be gone once it
    // has been shown.
    void updateSendsTheYearAndPlace() {
        QFETCH(QString, year);
        QFETCH(QString, place);
        QFETCH(QJsonObject, sent);
        ReflectionApp a;
        const ClientCalls calls(bequoraApiProvider);
        QVERIFY(a.startReflecting(questionsReply({kQ1}, {{"needs_when_where", true}})));
        // The delay keeps "Checking your timeline…" up long enough for the waits below to see it.
        // An immediate reply could end the step between two looks.
        a.fake.replyJson("POST", kQuestions, 200, questionsReply({kQ2}), {.delay = 200ms});
        typeInto(a.screen->yearField()->lineEdit(), year);
        typeInto(a.screen->placeField()->lineEdit(), place);
        QCOMPARE(a.screen->placeField()->lineEdit()->placeholderText(), QStringLiteral("Ogden, Utah"));
        tap(findButton(QStringLiteral("Update"), a.screen));
        if (sent.isEmpty()) {
            QVERIFY(waitFor([&] { return calls.ended(); })); // a question would have been answered
            // The one request counted here is the one made by startReflecting, so a second would
            // mean that "Update" had sent something.
            QCOMPARE(a.fake.count("POST", kQuestions), 1);
            QVERIFY(a.screen->status().isEmpty());
            return;
        }
        QVERIFY(waitFor([&] { return a.screen->status() == QStringLiteral("Checking your timeline\u2026"); }));
        QVERIFY(waitFor([&] { return !a.screen->saveAction()->isEnabled(); }));
        QVERIFY(waitFor([&] { return a.redrawnIdle() && a.shownQuestions() == QStringList{kQ2}; }));
        // Index 0 is the request from startReflecting and index 1 the update. The whole object is
        // compared, so extra keys fail as well.
        QCOMPARE(a.fake.requests("POST", kQuestions).value(1).json().toObject(), sent);
        QVERIFY(!hasText(QStringLiteral("Roughly when and where was this?"), a.screen)); // not asked again
    }

    void aSecondReplyReplacesTheQuestionsAndEmptiesTheAnswers_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("after");
        // The new suggestion may fill an empty title but must not overwrite a typed one: "Our
        // lake" stays, while "" becomes "Ogden, 1960".
        QTest::newRow("a title typed") << "Our lake"
                                       << "Our lake";
        QTest::newRow("an empty title") << ""
                                        << "Ogden, 1960";
    }
    // Answers belong to the questions they were typed under. When a new reply brings other
    // questions, "Ann and me" must not end up under "What happened just before?", so the fields
    // start out empty.
    void aSecondReplyReplacesTheQuestionsAndEmptiesTheAnswers() {
        QFETCH(QString, title);
        QFETCH(QString, after);
        ReflectionApp a;
        QVERIFY(a.startReflecting(questionsReply({kQ1}, {{"needs_when_where", true}})));
        a.fake.replyJson(
            "POST", kQuestions, 200,
            QJsonObject{{"questions", QJsonArray{kQ2, "Why keep it?"}}, {"suggested_title", "Ogden, 1960"}});
        typeInto(a.screen->answerFields().value(0), QStringLiteral("Ann and me"));
        typeInto(a.screen->titleField()->lineEdit(), title);
        typeInto(a.screen->yearField()->lineEdit(), QStringLiteral("1960"));
        tap(findButton(QStringLiteral("Update"), a.screen));
        // Waits for the new labels and for a matching number of visible fields together, so the
        // loop below doesn't read the field that belonged to the old question.
        QVERIFY(waitFor([&] { return a.shownQuestions() == (QStringList{kQ2, "Why keep it?"}) && a.answersShown(); }));
        for (QPlainTextEdit *f : a.screen->answerFields()) QCOMPARE(f->toPlainText(), QString());
        QCOMPARE(a.screen->titleField()->text(), after);
        QVERIFY(!a.screen->whatINotice()); // absent in the second reply
        QVERIFY(!a.screen->needsWhenWhere());
    }

    // ---- saving

    void blankAnswersWithoutCommentarySendNothing_data() {
        QTest::addColumn<QString>("typed");
        QTest::newRow("nothing typed") << "";
        // Spaces, line breaks and tabs count as no answer, just like an untouched field.
        QTest::newRow("only blanks") << "  \n\t ";
    }
    // The suggested title "At the lake" is already filled in at this point, so the test also shows
    // that a title alone isn't enough to save. The screen must say so and stay open.
    void blankAnswersWithoutCommentarySendNothing() {
        QFETCH(QString, typed);
        ReflectionApp a;
        const ClientCalls calls(bequoraApiProvider);
        QVERIFY(a.startReflecting());
        for (QPlainTextEdit *f : a.screen->answerFields()) f->setPlainText(typed);
        tap(a.screen->saveAction());
        QVERIFY(waitFor([&] { return a.snackBars() == QStringList{MediaReflectionScreen::kNothingToSave}; }));
        QVERIFY(waitFor([&] { return calls.ended(); })); // a save would have been answered
        QCOMPARE(a.fake.count("POST", kSave), 0);
        QVERIFY(a.screen->status().isEmpty());
        QCOMPARE(a.top<MediaReflectionScreen>(), a.screen.data());
    }

    void saveSendsTheAnswersTheTitleAndTheCommentary_data() {
        QTest::addColumn<QString>("answer");  // to the second question
        QTest::addColumn<bool>("commentary"); // recorded and stopped before saving
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("sentTitle");
        // A title of blanks is replaced by the screen's default title, and the answer is sent
        // without its outer spaces. The next row shows that a real title is trimmed too: " Our
        // lake " goes out as "Our lake".
        QTest::newRow("an answer, empty title")
            << "  Just before the storm. " << false << "   " << MediaReflectionScreen::kDefaultTitle;
        QTest::newRow("only a commentary") << "" << true << " Our lake "
                                           << "Our lake";
        QTest::newRow("both") << "The storm." << true << "Our lake"
                              << "Our lake";
    }
    // Checks the contents of the multipart request as well as the way through the screen:
    // "Saving…" with the button disabled, then the confirmation, then the screen closing by
    // itself.
    void saveSendsTheAnswersTheTitleAndTheCommentary() {
        QFETCH(QString, answer);
        QFETCH(bool, commentary);
        QFETCH(QString, title);
        QFETCH(QString, sentTitle);
        ReflectionApp a;
        QVERIFY(a.startReflecting());
        if (commentary) {
            // toggleCommentary both starts and stops: the first call begins a recording, the
            // second ends it and stores what was recorded. runTask waits for each call to finish,
            // so the state can be checked directly afterwards, while the row's title still needs a
            // redraw.
            runTask(a.screen->toggleCommentary());
            QVERIFY(a.screen->isRecording());
            QVERIFY(waitFor([&] { return a.rowTitle() == QStringLiteral("Recording\u2026 tap to stop"); }));
            runTask(a.screen->toggleCommentary());
            QVERIFY(a.screen->commentary());
            QVERIFY(waitFor(
                [&] { return a.rowTitle() == QStringLiteral("Your voice is attached \u2014 tap to re-record"); }));
        }
        // Answering the second question and leaving the first blank shows how the two are paired:
        // the entry sent must carry kQ2, and the blank one must be left out instead of being sent
        // with an empty text.
        a.screen->answerFields().value(1)->setPlainText(answer);
        typeInto(a.screen->titleField()->lineEdit(), title);
        a.fake.replyJson("POST", kSave, 201, QJsonObject{{"id", "ref-1"}}, {.delay = 200ms});
        tap(a.screen->saveAction());
        // The screen closes after a successful save, which sets the pointer to null, so it is
        // tested before the status is read.
        QVERIFY(waitFor([&] { return a.screen && a.screen->status() == QStringLiteral("Saving\u2026"); }));
        QVERIFY(waitFor([&] { return !a.screen->saveAction()->isEnabled(); }));
        QVERIFY(waitFor([&] { return a.snackBars() == QStringList{MediaReflectionScreen::kSaved}; }));
        QVERIFY(waitFor([&] { return !a.screen; })); // closed

        const auto sent = a.saved();
        QCOMPARE(QString::fromUtf8(sent.part("media_id")->body), QStringLiteral("m1"));
        QCOMPARE(QString::fromUtf8(sent.part("title")->body), sentTitle);
        QJsonArray expected;
        // For the row with only a commentary this list stays empty. The answers_json part is still
        // expected in the request, holding no entries.
        if (!answer.trimmed().isEmpty()) expected.append(QJsonObject{{"question", kQ2}, {"text", answer.trimmed()}});
        QCOMPARE(ReflectionApp::answersOf(sent), expected);
        // Without a commentary the part must be absent altogether, not present with an empty body.
        QCOMPARE(sent.part("commentary") != nullptr, commentary);
        if (commentary) {
            QCOMPARE(sent.part("commentary")->body, a.recorder.script().recording);
            QCOMPARE(sent.part("commentary")->contentType, QByteArray("audio/mp4"));
        }
    }

    void aRecordingRunningAtSaveIsStoppedAndSent_data() {
        QTest::addColumn<bool>("earlier");  // a commentary was attached before
        QTest::addColumn<bool>("hasSound"); // the running recording holds something
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QByteArray>("sent"); // the commentary sent; empty: nothing is sent
        // The rows follow one rule: a running recording with sound wins, an empty one falls back
        // to the earlier take, and with neither there is no commentary. So true/true sends "second
        // take", while true/false sends "first take".
        QTest::newRow("first recording") << false << true << false << QByteArray("second take");
        QTest::newRow("replaces the earlier") << true << true << false << QByteArray("second take");
        QTest::newRow("empty, earlier kept") << true << false << false << QByteArray("first take");
        QTest::newRow("empty, nothing else") << false << false << false << QByteArray();
        // The request does go out here, because of the answer, but without a commentary part. The
        // "answered" flag is what separates this row from the one above, where nothing is sent at
        // all.
        QTest::newRow("empty, with an answer") << false << false << true << QByteArray();
    }
    // "Save" is tapped while the recorder is still running. The screen has to stop it and take in
    // the result before it can tell whether there is anything to save and build the request.
    void aRecordingRunningAtSaveIsStoppedAndSent() {
        QFETCH(bool, earlier);
        QFETCH(bool, hasSound);
        QFETCH(bool, answered);
        QFETCH(QByteArray, sent);
        ReflectionApp a;
        const ClientCalls calls(bequoraApiProvider);
        QVERIFY(a.startReflecting());
        // This is a reference to the live script, so each change below applies to the next
        // recording. The bytes and writeOnStop must be set before the recording they are meant for
        // is stopped.
        auto &script = a.recorder.script();
        if (earlier) {
            script.recording = QByteArray("first take");
            runTask(a.screen->toggleCommentary());
            runTask(a.screen->toggleCommentary());
            QVERIFY(a.screen->commentary());
        }
        script.recording = QByteArray("second take");
        script.writeOnStop = hasSound;
        // One toggle only, so this recording is left running for "Save" to deal with.
        runTask(a.screen->toggleCommentary());
        QVERIFY(a.screen->isRecording());
        if (answered) a.screen->answerFields().value(0)->setPlainText(QStringLiteral("Ann"));
        a.fake.replyJson("POST", kSave, 201, QJsonObject{{"id", "ref-1"}});
        tap(a.screen->saveAction());
        if (sent.isEmpty() && !answered) {
            QVERIFY(waitFor([&] { return a.snackBars() == QStringList{MediaReflectionScreen::kNothingToSave}; }));
            QVERIFY(waitFor([&] { return calls.ended(); })); // a save would have been answered
            QCOMPARE(a.fake.count("POST", kSave), 0);
            // The recording is ended before the screen finds that there is nothing to save, so
            // refusing the save must not leave the microphone on.
            QVERIFY(!a.screen->isRecording()); // stopped all the same
            return;
        }
        QVERIFY(waitFor([&] { return a.fake.count("POST", kSave) == 1; }));
        const auto request = a.saved();
        QCOMPARE(request.part("commentary") != nullptr, !sent.isEmpty());
        if (!sent.isEmpty()) QCOMPARE(request.part("commentary")->body, sent);
        QVERIFY(waitFor([&] { return !a.screen; }));
    }

    // A new take replaces the old one only if it holds something. Stopping an empty one must leave
    // the earlier commentary in place and the row still saying that a voice is attached.
    void anEmptyReRecordingKeepsTheEarlierCommentary() {
        ReflectionApp a;
        QVERIFY(a.startReflecting());
        runTask(a.screen->toggleCommentary());
        runTask(a.screen->toggleCommentary());
        QVERIFY(a.screen->commentary());
        // Taken as a copy, since the screen's own commentary is what the second take could change.
        // Comparing through a pointer would compare the value with itself.
        const UploadBlob first = *a.screen->commentary();
        a.recorder.script().writeOnStop = false; // the second take holds nothing
        // Here the row is tapped instead of calling toggleCommentary directly. A tap doesn't wait
        // for the recorder, so the start has to be seen before the second tap, or that one might
        // not count as a stop.
        tap(a.screen->commentaryRow());
        QVERIFY(waitFor([&] { return a.screen->isRecording(); }));
        tap(a.screen->commentaryRow());
        QVERIFY(waitFor([&] { return !a.screen->isRecording(); }));
        QVERIFY(a.screen->commentary());
        QCOMPARE(*a.screen->commentary(), first);
        QVERIFY(
            waitFor([&] { return a.rowTitle() == QStringLiteral("Your voice is attached \u2014 tap to re-record"); }));
    }

    void aRefusedMicrophoneIsShownAndKeepsTheCommentary_data() {
        QTest::addColumn<bool>("device");
        QTest::addColumn<QString>("text");
        // Permission is denied in both rows, and they differ in whether an input device exists.
        // With no device, the message about the missing microphone is expected instead of the one
        // about permission.
        QTest::newRow("refused") << true << MediaReflectionScreen::kMicrophoneRefused;
        QTest::newRow("no microphone") << false << "No microphone was found on this device.";
    }
    // Nothing was recorded beforehand, so afterwards there must be no commentary, no running
    // recording and the row's initial title, with a single message shown.
    void aRefusedMicrophoneIsShownAndKeepsTheCommentary() {
        QFETCH(bool, device);
        QFETCH(QString, text);
        ReflectionApp a;
        QVERIFY(a.startReflecting());
        a.recorder.script().permission = false;
        a.recorder.script().inputDevice = device;
        tap(a.screen->commentaryRow());
        QVERIFY(waitFor([&] { return a.snackBars() == QStringList{text}; }));
        QVERIFY(!a.screen->isRecording());
        QVERIFY(!a.screen->commentary());
        QCOMPARE(a.rowTitle(), QStringLiteral("Or just talk about it"));
    }

    // Three toggles make two recordings: start, stop, start. The first file must be gone as soon
    // as it has been read; the second is still being recorded when the screen closes and must go
    // with it, along with the folder.
    void recordingsStayInThePrivateFolderAndGoWithTheScreen() {
        ReflectionApp a;
        QVERIFY(a.startReflecting());
        runTask(a.screen->toggleCommentary());
        runTask(a.screen->toggleCommentary()); // a first take, read into the commentary
        runTask(a.screen->toggleCommentary()); // a second one, still running at the close
        QVERIFY(a.screen->isRecording());
        // The paths, like the folder below, are copied now because they are needed after the
        // screen and its recorder are gone.
        const QStringList paths = a.recorder.script().startedPaths;
        QCOMPARE(paths.size(), 2);
        const QString folder = a.screen->recorder()->folderPath();
        QVERIFY(!folder.isEmpty());
        // The mask keeps the group and other bits and must come out empty. A folder with mode 0700
        // passes, while 0750 would leave ReadGroup and ExeGroup and fail.
        QCOMPARE(QFileInfo(folder).permissions() &
                     (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                      QFileDevice::WriteOther | QFileDevice::ExeGroup | QFileDevice::ExeOther),
                 QFileDevice::Permissions());
        // Each file must lie directly in the private folder. Both sides are made absolute, so a
        // relative path can't cause a false difference.
        for (const QString &path : paths) QCOMPARE(QFileInfo(path).absolutePath(), QDir(folder).absolutePath());
        QVERIFY(!QFileInfo::exists(paths.at(0))); // read into the commentary, then deleted
        QVERIFY(QFileInfo::exists(paths.at(1)));

        a.closeScreens();
        QVERIFY(waitFor([&] { return !a.screen; }));
        QVERIFY(!QFileInfo::exists(paths.at(1)));
        QVERIFY(!QFileInfo::exists(folder));
    }

    // ---- leaving

    // Leaving with an answer typed or a commentary attached, not saved, asks first;
    // "Keep editing" keeps them, "Discard" leaves. A medium with nothing written or
    // recorded leaves without asking.
    void leavingWithAnUnsavedReflectionAsks_data() {
        QTest::addColumn<QString>("unsaved");
        QTest::newRow("nothing") << "nothing";
        QTest::newRow("an answer") << "answer";
        QTest::newRow("a commentary") << "commentary";
    }
    void leavingWithAnUnsavedReflectionAsks() {
        QFETCH(QString, unsaved);
        ReflectionApp a;
        QVERIFY(a.startReflecting());
        if (unsaved == QLatin1String("answer")) {
            typeInto(a.screen->answerFields().at(1), QStringLiteral("We rowed to the island."));
        } else if (unsaved == QLatin1String("commentary")) {
            runTask(a.screen->toggleCommentary());
            runTask(a.screen->toggleCommentary());
            QVERIFY(a.screen->commentary().has_value());
        }
        // The key press starts from a text field, the usual place for the focus while writing.
        // Nothing has been typed into the title, so Escape has to reach the screen's own check.
        a.screen->titleField()->setFocus();
        pressKey(a.screen->titleField()->lineEdit(), Qt::Key_Escape);
        if (unsaved == QLatin1String("nothing")) {
            // A stored photo alone isn't treated as unsaved work, so the screen closes at once and
            // no dialog may be left behind.
            QVERIFY(waitFor([&] { return a.screen.isNull(); }));
            QCOMPARE(a.overlay(), nullptr);
            return;
        }
        QVERIFY(
            waitFor([&] { return a.overlay() && hasText(QStringLiteral("Discard your reflection?"), a.overlay()); }));
        tap(findButton(QStringLiteral("Keep editing"), a.overlay()));
        QVERIFY(waitFor([&] { return !a.overlay(); }));
        QVERIFY(a.screen);
        QVERIFY(a.screen->hasUnsavedReflection());

        // The second attempt uses the back button, so both ways out are shown to lead to the
        // question. Having chosen "Keep editing" once must not switch it off.
        tap(a.screen->appBar()->backButton());
        QVERIFY(waitFor([&] { return a.overlay() != nullptr; }));
        tap(findButton(QStringLiteral("Discard"), a.overlay()));
        QVERIFY(waitFor([&] { return a.screen.isNull(); }));
        QCOMPARE(a.fake.count("POST", kSave), 0);
    }

    // The guard counts the answers and the commentary; a title, year or place typed is
    // not lost to Escape either: it asks "Discard your changes?", "Keep editing" keeps
    // it, and "Discard" leaves without saving anything.
    void typingBesideTheAnswersAsksToo_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::newRow("the title") << "title"
                                   << "Ann at the lake";
        QTest::newRow("the year") << "year"
                                  << "1960";
        QTest::newRow("the place") << "place"
                                   << "Ogden";
    }
    // Two checks guard the way out. hasUnsavedReflection() covers answers and commentary and stays
    // false here, so the general question about typed text has to catch these fields.
    void typingBesideTheAnswersAsksToo() {
        QFETCH(QString, field);
        QFETCH(QString, text);
        ReflectionApp a;
        // The year and place are shown only when the reply asks for them, so this flag is needed
        // for two of the three rows.
        QVERIFY(a.startReflecting(questionsReply({kQ1}, {{"needs_when_where", true}})));
        platform::ui::TextField *typed = field == QLatin1String("title")  ? a.screen->titleField()
                                         : field == QLatin1String("year") ? a.screen->yearField()
                                                                          : a.screen->placeField();
        QVERIFY(isShown(typed));
        typeInto(typed->lineEdit(), text);
        QVERIFY(!a.screen->hasUnsavedReflection()); // nothing the guard counts
        pressKey(typed->lineEdit(), Qt::Key_Escape);
        QVERIFY(waitFor([&] { return asksToDiscardTyping(a.navigator()); }));
        QVERIFY(answerOnTop(a.navigator(), QStringLiteral("Keep editing")));
        QVERIFY(waitFor([&] { return !a.overlay(); }));
        QVERIFY(a.screen);
        QCOMPARE(typed->text(), text);

        tap(a.screen->appBar()->backButton());
        QVERIFY(waitFor([&] { return asksToDiscardTyping(a.navigator()); }));
        QVERIFY(answerOnTop(a.navigator(), QStringLiteral("Discard")));
        QVERIFY(waitFor([&] { return a.screen.isNull(); }));
        QCOMPARE(a.fake.count("POST", kSave), 0);
    }

    // ---- closing while a request runs

    void closingDropsTheLateResult_data() {
        QTest::addColumn<QString>("during");
        QTest::newRow("the upload") << "upload";
        QTest::newRow("the questions") << "questions";
        QTest::newRow("an update") << "update";
        QTest::newRow("the save") << "save";
    }
    // Closes the screen while one reply is held, then lets the reply arrive. The replies are
    // failures with a text, because a handler still at work after the close would give itself away
    // with a snack bar.
    void closingDropsTheLateResult() {
        QFETCH(QString, during);
        ReflectionApp a;
        const ClientCalls calls(bequoraApiProvider);
        // Counts the requests made up to and including the held one: 1 for the upload, 2 for the
        // first questions, and 3 for an update or a save, since startReflecting has already made
        // two.
        int expected = 0;
        if (during == "upload" || during == "questions") {
            if (during == "upload") {
                a.fake.replyDetail("POST", kUpload, 500, QStringLiteral("Late failure"), {.held = true});
                expected = 1;
            } else {
                a.fake.replyJson("POST", kUpload, 201, uploaded());
                a.fake.replyDetail("POST", kQuestions, 500, QStringLiteral("Late failure"), {.held = true});
                expected = 2;
            }
            a.picker->enqueue(photo());
            a.start();
            tap(findButton(QStringLiteral("Photo"), a.screen));
        } else {
            QVERIFY(a.startReflecting(questionsReply({kQ1}, {{"needs_when_where", true}})));
            if (during == "update") {
                a.fake.replyDetail("POST", kQuestions, 500, QStringLiteral("Late failure"), {.held = true});
                typeInto(a.screen->yearField()->lineEdit(), QStringLiteral("1960"));
                tap(findButton(QStringLiteral("Update"), a.screen));
                expected = 3;
            } else {
                a.fake.replyDetail("POST", kSave, 500, QStringLiteral("Late failure"), {.held = true});
                a.screen->answerFields().value(0)->setPlainText(QStringLiteral("Ann"));
                tap(a.screen->saveAction());
                expected = 3;
            }
        }
        // The request must have reached the fake before the screen is closed. Otherwise there
        // might be no held reply to release and the case under test wouldn't occur.
        QVERIFY(a.waitUntil([&] { return testsupport::screenRequests(a.fake) >= expected; }));
        a.closeScreens();
        QVERIFY(waitFor([&] { return !a.screen; }));
        // Closing the screen doesn't end the call; it goes on without its screen, which is what
        // makes a late reply possible.
        QVERIFY(calls.running());                        // the call whose reply is held
        QCOMPARE(a.fake.releaseHeld(), 1);               // a late reply comes once the screen is gone
        QVERIFY(waitFor([&] { return calls.ended(); })); // and has been handled
        QVERIFY(a.snackBars().isEmpty());
        // The total is unchanged, so handling the late reply started no follow-up request.
        QCOMPARE(testsupport::screenRequests(a.fake), expected);
    }
};

// The test class has Q_OBJECT and is declared in this .cpp, so its generated moc code is included
// below. Without that include the class's meta-object would be undefined at link time.
QTEST_MAIN(TestMediaReflection)
#include "tst_media_reflection.moc"

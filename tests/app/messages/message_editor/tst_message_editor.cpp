// The sealed-message editor against the fake service: the fifteen-member body and how
// the trigger shapes it, create / update / seal / revoke (and the update after a
// failed seal), the date pickers' bounds, attachments uploaded at once, the delivered
// lock, a failed load that must not be saved over, Back asking before it throws changes
// away, and results that arrive after the editor was closed.

#include "core/product_config.h"
#include "core/voice_recorder.h"
#include "fake_service.h"
#include "kit/screen_state.h"
#include "messages/screens/message_editor_screen.h"
#include "platform/service_slot.h"
#include "platform/ui/page.h"
#include "platform/ui/theme.h"
#include "story/bequora_api.h"
#include "story/screens/bequora_common.h"
#include "support/doubles/manual_clock.h"
#include "support/doubles/recording_date_picker.h"
#include "support/doubles/test_audio_recorder.h"
#include "support/doubles/test_media_picker.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/screen_requests.h"
#include "support/ui_helpers.h"
#include "support/witnesses.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

using namespace testsupport::ui;
using namespace std::chrono_literals;
using platform::ui::RecordingDatePicker;

namespace {

// Root of the message paths: a POST here creates a message. The tests append "/" and an id to load
// or update one, and after the id "/seal" or "/revoke" for those two steps.
const QString kMessages = QStringLiteral("/v1/bequora/messages");
const QString kUpload = QStringLiteral("/v1/media/upload");
// Expected after sealing a draft and also after saving a message that is already sealed, so two
// different flows in the editor share this wording.
const QString kSealedText = QStringLiteral("Sealed. It will be delivered when its moment comes.");
const QString kDraftSaved = QStringLiteral("Draft saved.");
const QString kNeedsTitle = QStringLiteral("Give it a title and say who it is for.");
const QString kRevoke = QStringLiteral("Revoke \u2014 do not deliver");
const QString kDeliveredNotice = QStringLiteral("Delivered. This message can no longer be changed.");
const QString kRoundTrip = testsupport::kStoryRoundTripPath; // the editor never reads it (see roundTrip)
// A JSON null, which is not the same as a member left out: QJsonObject keeps the key for a null
// value, while inserting an undefined value removes the key.
const QJsonValue kNull(QJsonValue::Null);

// The body of a new message with only a title and a recipient name.
QJsonObject defaultBody(const QString &title = "First day", const QString &name = "Ann") {
    // The expected side of the body checks. Unset optional values are present as null, while the
    // text is an empty string and the media list an empty array. Whole objects are compared, so a
    // member the editor leaves out or adds makes a test fail as surely as a wrong value does.
    return QJsonObject{
        {"kind", "letter"},
        {"title", title},
        {"recipient_name", name},
        {"recipient_email", kNull},
        {"recipient_relationship", kNull},
        {"body_text", ""},
        {"media_ids", QJsonArray{}},
        {"trigger_type", "on_release"},
        {"delay_years", 0},
        {"release_date", kNull},
        {"recipient_birth_date", kNull},
        {"recipient_age", kNull},
        {"life_event", kNull},
        {"require_release", true},
        {"deliver_on_incapacity", true},
    };
}

// Takes the object by value, so the caller's stays as it was. A name already there gets the new
// value and an unknown one is added: defaultBody() with {"delay_years", 10} still has fifteen
// members, one of them different.
QJsonObject with(QJsonObject object, const QJsonObject &changes) {
    for (auto it = changes.begin(); it != changes.end(); ++it) object.insert(it.key(), it.value());
    return object;
}

// One line of JSON for failure messages. QVERIFY2 on a plain comparison would otherwise say that
// two bodies differ without showing how.
QString show(const QJsonObject &o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); }

// A stored message as the service gives it.
QJsonObject stored(const QString &id, const QJsonObject &changes = {}) {
    // Deliberately sparse: the contact details, media, dates and release flags are absent unless a
    // test adds them through changes, so opening such a record also exercises the editor's
    // handling of missing members. The status is "draft" until it is overridden.
    return with(QJsonObject{{"id", id},
                            {"kind", "letter"},
                            {"title", "Stored title"},
                            {"recipient_name", "Ann"},
                            {"body_text", "Stored body"},
                            {"trigger_type", "on_release"},
                            {"status", "draft"}},
                changes);
}

// The editor pushed above the fixture's home page, against a fake service that only
// answers what a test scripts; the recorder, the picker and the date picker are
// scripted too.
class Harness : public testsupport::ScreenFixture {
public:
    Harness() : ScreenFixture(Options{.windowSize = QSize(560, 1400)}) {}

    // Without an id the editor starts a new message and loads nothing; with one it requests that
    // message. The returned pointer dies with the page, so tests that watch the editor go away
    // keep it in a QPointer instead.
    MessageEditorScreen *openEditor(std::optional<QString> id = std::nullopt) {
        return open(new MessageEditorScreen(id));
    }
    // Opens an existing message and waits for its form.
    MessageEditorScreen *openStored(const QJsonObject &record) {
        // The id is taken from the record itself, so the scripted path and the answer cannot
        // disagree. The reply has to be scripted before the editor opens, because opening is what
        // sends the GET.
        const QString id = record.value("id").toString();
        fake.replyJson("GET", kMessages + "/" + id, 200, record);
        MessageEditorScreen *editor = openEditor(id);
        // QVERIFY returns from the enclosing function without a value, which would not compile in
        // a function that returns a pointer, hence the lambda called on the spot. If the form
        // never shows, the test is marked as failed but the editor is still returned and the
        // caller carries on.
        [&] { QVERIFY(waitFor([&] { return isShown(editor->form()); })); }();
        return editor;
    }
    // Looks at the top page rather than at an editor pointer, so it can be polled while the editor
    // is closing and after it has been deleted.
    bool editorOpen() const { return top<MessageEditorScreen>() != nullptr; }
    // The parsed JSON bodies of the requests to one method and path.
    QList<QJsonObject> bodies(const QByteArray &method, const QString &path) const {
        // The list holds what has arrived by now and may be empty. Callers that take .at(0) must
        // first wait for something that proves the request was made, for instance the editor
        // having closed.
        QList<QJsonObject> out;
        for (const auto &r : fake.requests(method, path)) out << r.json().toObject();
        return out;
    }
    // Gives entries such as "POST /v1/bequora/messages". Tests compare the whole list, which
    // checks the order of the steps and at the same time that no further request was made.
    QStringList sent() const {
        QStringList out;
        for (const auto &r : fake.requests())
            if (r.path != kRoundTrip) out << QString::fromLatin1(r.method) + " " + r.path;
        return out;
    }
    // What the editor sent (testsupport::screenRequests), the round trips left out.
    int screenRequests() const { return testsupport::screenRequests(fake) - fake.count("GET", kRoundTrip); }
    // A witness for what must not happen (support/witnesses.h).
    void roundTrip() { testsupport::roundTrip(fake, testsupport::RoundTripThrough::story); }
    // Writes the held reply once its request has come.
    bool releaseWhenHeld() {
        // Call it after the action that causes the request. It waits for exactly one held request,
        // so a test with two held replies must release the first before it provokes the second.
        // False means that the request never came or that nothing was released.
        if (!waitFor([&] { return fake.heldCount() == 1; })) return false;
        return fake.releaseHeld() == 1;
    }

    // The recorder, the picker and the date picker scope are references to objects the fixture
    // keeps. They are set up anew with each Harness, so what one test scripts or counts does not
    // carry over to the next.
    platform::media::ScopedTestAudioRecorder &recorder = hold<platform::media::ScopedTestAudioRecorder>();
    platform::ScopedService<platform::media::MediaPicker, platform::media::TestMediaPicker> &picker =
        hold<platform::ScopedService<platform::media::MediaPicker, platform::media::TestMediaPicker>>();
    // Must stay declared before datesScope: members are initialised in the order of their
    // declaration, and the scope below is built from this pointer. The test keeps its own share so
    // that it can script answers and read the requests.
    std::shared_ptr<RecordingDatePicker> dates = std::make_shared<RecordingDatePicker>();
    platform::ScopedService<platform::ui::DatePicker> &datesScope =
        hold<platform::ScopedService<platform::ui::DatePicker>>(dates);
};

// Fills the two fields a save insists on; with either of them blank the editor sends nothing. The
// form must already be shown, since the fields are looked up by their labels.
void fillTitleAndName(const QString &title = "First day", const QString &name = "Ann") {
    typeInto(findField("Title"), title);
    typeInto(findField("For (name)"), name);
}

using Arrange = std::function<void(Harness &, MessageEditorScreen *)>;

} // namespace

// Lets a callback travel through the columns of a QTest data table, which stores its cells as meta
// types. The macro specialises a Qt template and so has to stand at global scope, after the
// unnamed namespace has closed.
Q_DECLARE_METATYPE(Arrange)

class TestMessageEditor : public QObject {
    Q_OBJECT

private slots:
    // QTest runs this once, ahead of the first test. Both settings are made through static calls
    // and shared by all tests here, and the product is chosen before its seed colour is read.
    void initTestCase() {
        ProductConfig::setCurrent(Product::bequora);
        platform::ui::Theme::apply(ProductConfig::seedColor(), platform::ui::Brightness::Light);
    }

    // ---- the body

    void sealOnANewMessageCreatesWithTheWholeBodyThenSeals() {
        Harness h;
        // Holding the create keeps the step unfinished for as long as the test needs to look at
        // the busy state. With an immediate answer the editor could be closed before the first
        // check ran.
        h.fake.replyJson("POST", kMessages, 201, stored("m-1"), {.held = true});
        h.fake.replyJson("POST", kMessages + "/m-1/seal", 200, stored("m-1", {{"status", "sealed"}}));
        MessageEditorScreen *editor = h.openEditor();
        QCOMPARE(editor->title(), QStringLiteral("New message"));
        // The spaces around both values are part of the test: the body further down must equal
        // defaultBody(), which has "First day" and "Ann" without them.
        fillTitleAndName("  First day  ", "Ann ");

        tap(findButton("Seal message"));
        // While it runs: the busy text in place of the actions, and no input.
        QVERIFY(waitFor([&] { return findLabel(QStringLiteral("Sealing\u2026")) != nullptr; }));
        QVERIFY(!findButton("Seal message"));
        QVERIFY(!findButton("Save as draft"));
        QVERIFY(!editor->form()->isEnabled());
        QVERIFY(h.releaseWhenHeld()); // the create answers now

        // The editor closes at the end of the whole sequence, so this wait comes before the
        // request log is read. Reading it earlier could miss the seal.
        QVERIFY(waitFor([&] { return !h.editorOpen(); }));
        QCOMPARE(h.sent(), (QStringList{"POST " + kMessages, "POST " + kMessages + "/m-1/seal"}));
        const QJsonObject body = h.bodies("POST", kMessages).at(0);
        // Checked apart from the comparison below, so that a member too many or too few shows up
        // as a plain number.
        QCOMPARE(body.size(), 15);
        QVERIFY2(body == defaultBody(), qPrintable(show(body)));
        // On the wire the fifteen members come in the message's order.
        const QByteArray wire =
            R"({"kind":"letter","title":"First day","recipient_name":"Ann","recipient_email":null,)"
            R"("recipient_relationship":null,"body_text":"","media_ids":[],"trigger_type":"on_release",)"
            R"("delay_years":0,"release_date":null,"recipient_birth_date":null,"recipient_age":null,)"
            R"("life_event":null,"require_release":true,"deliver_on_incapacity":true})";
        // The bytes are compared because QJsonObject sorts its members by name and its equality
        // ignores their order. The object comparison above would therefore pass for any order on
        // the wire.
        QCOMPARE(h.fake.requests("POST", kMessages).at(0).body, wire);
        // The seal carries no content of its own: the path names the message, and the create has
        // already stored its text.
        QVERIFY(h.fake.requests("POST", kMessages + "/m-1/seal").at(0).body.isEmpty());
        QCOMPARE(h.requestedSnackBars(), QStringList{kSealedText});
    }

    void theBodyFollowsTheForm_data() {
        // Each row pairs something done to the form with the members of the body that should
        // differ from defaultBody() as a result. Whatever a row does not list is still checked,
        // against its default.
        QTest::addColumn<Arrange>("arrange");
        QTest::addColumn<QJsonObject>("changes");

        QTest::newRow("text as typed, contacts trimmed, another kind")
            << Arrange([](Harness &, MessageEditorScreen *e) {
                   // Positions count from 0, so 3 is the fourth kind offered, "Apology", which
                   // goes out as "apology".
                   e->kindBox()->setCurrentIndex(3);
                   typeInto(findField("Their email (optional)"), "  ann@example.com ");
                   typeInto(findField("Relationship"), " granddaughter ");
                   // The leading spaces, the tab and the final newline are there to show that the
                   // text is not trimmed, unlike the email and the relationship above.
                   e->bodyEdit()->setPlainText("  Dear Ann,\n\n\tbe brave.  \n");
               })
            << QJsonObject{{"kind", "apology"},
                           {"recipient_email", "ann@example.com"},
                           {"recipient_relationship", "granddaughter"},
                           {"body_text", "  Dear Ann,\n\n\tbe brave.  \n"}};

        // The choices run no extra time, 1, 2, 3, 5, 10 years and so on, so position 5 counted
        // from 0 is ten years. The body carries the number of years and not the position.
        QTest::newRow("a delay after release")
            << Arrange([](Harness &, MessageEditorScreen *e) { e->delayBox()->setCurrentIndex(5); })
            << QJsonObject{{"delay_years", 10}};

        // Moves through another trigger and back. The ten years chosen at the start survive the
        // detour, while the date picked on the way is not sent, because release_date belongs to a
        // trigger that is no longer selected.
        QTest::newRow("a date, then back to after I am gone") << Arrange([](Harness &h, MessageEditorScreen *e) {
            e->delayBox()->setCurrentIndex(5);
            tap(findButton("On a specific date"));
            h.dates->answer(QDate(2030, 6, 15));
            tap(findButton("Choose date"));
            QVERIFY(waitFor([&] { return e->releaseDate().has_value(); }));
            tap(findButton("Only after I am gone"));
            // The editor's own flag is off at this point. The row still expects require_release to
            // be true, because with the trigger back on release the body does not follow that
            // flag.
            QVERIFY(!e->requireRelease());
            tap(findButton("After I am gone"));
        }) << QJsonObject{{"delay_years", 10}}; // no date, and release required

        // The delay is set first to show that it stays out of a dated message: delay_years is not
        // among the changes, so 0 is expected although ten years were chosen. The date goes out as
        // year, month and day with leading zeros.
        QTest::newRow("on a date, may go while alive") << Arrange([](Harness &h, MessageEditorScreen *e) {
            e->delayBox()->setCurrentIndex(5);
            tap(findButton("On a specific date"));
            h.dates->answer(QDate(2030, 6, 5));
            tap(findButton("Choose date"));
            QVERIFY(waitFor([&] { return e->releaseDate().has_value(); }));
            tap(findButton("Only after I am gone"));
        }) << QJsonObject{{"trigger_type", "on_date"}, {"release_date", "2030-06-05"}, {"require_release", false}};

        // A missing date does not stop a draft from being saved; release_date simply stays null.
        QTest::newRow("on a date not chosen")
            << Arrange([](Harness &, MessageEditorScreen *) { tap(findButton("On a specific date")); })
            << QJsonObject{{"trigger_type", "on_date"}};

        // The trigger can be selected before the birth date is known. The age box starts at 18 and
        // that value is sent, while recipient_birth_date stays null.
        QTest::newRow("an age without a birth date") << Arrange([](Harness &, MessageEditorScreen *e) {
            tap(findButton("When they reach an age"));
            QCOMPARE(e->triggerSubtitle("recipient_age"), QStringLiteral("Needs their birth date"));
        }) << QJsonObject{{"trigger_type", "recipient_age"}, {"recipient_age", 18}};

        QTest::newRow("an age with a birth date") << Arrange([](Harness &h, MessageEditorScreen *e) {
            tap(findButton("When they reach an age"));
            h.dates->answer(QDate(2015, 1, 5));
            tap(findButton("Their birth date"));
            QVERIFY(waitFor([&] { return e->birthDate().has_value(); }));
            // Looked up by its text, so the row does not depend on where 21 stands in the list of
            // ages.
            e->ageBox()->setCurrentIndex(e->ageBox()->findText("21"));
            QVERIFY(findLabel(QStringLiteral("Born Jan 5, 2015 \u00b7 at 21")));
            // This box starts ticked, as deliver_on_incapacity is true by default, so one tap
            // turns it off.
            tap(findButton("Also if I can no longer decide for myself"));
        })
                                                  << QJsonObject{{"trigger_type", "recipient_age"},
                                                                 {"recipient_birth_date", "2015-01-05"},
                                                                 {"recipient_age", 21},
                                                                 {"deliver_on_incapacity", false}};

        // The event's text is trimmed at both ends, like the name and the contacts.
        QTest::newRow("a life event") << Arrange([](Harness &, MessageEditorScreen *) {
            tap(findButton("On a life event"));
            typeInto(findField("Which event?"), "  Emma's wedding day ");
        }) << QJsonObject{{"trigger_type", "life_event"}, {"life_event", "Emma's wedding day"}};

        // With this trigger selected an empty field is sent as an empty string. Under the other
        // triggers the same member is null.
        QTest::newRow("a life event left empty")
            << Arrange([](Harness &, MessageEditorScreen *) { tap(findButton("On a life event")); })
            << QJsonObject{{"trigger_type", "life_event"}, {"life_event", ""}};
    }
    void theBodyFollowsTheForm() {
        // Common runner for the rows: opens a new message, fills the required fields, lets the row
        // change the form, saves a draft and compares the complete body with the defaults plus the
        // row's changes.
        QFETCH(Arrange, arrange);
        QFETCH(QJsonObject, changes);
        Harness h;
        h.fake.replyJson("POST", kMessages, 201, stored("m-1"));
        MessageEditorScreen *editor = h.openEditor();
        fillTitleAndName();
        arrange(h, editor);
        // A failed QVERIFY inside a row's callback leaves only that callback. Without this check
        // the test would go on to save a half-arranged form and report a second, misleading
        // failure.
        if (QTest::currentTestFailed()) return;

        tap(findButton("Save as draft"));
        QVERIFY(waitFor([&] { return !h.editorOpen(); }));
        QCOMPARE(h.sent(), QStringList{"POST " + kMessages}); // a draft is not sealed
        const QJsonObject body = h.bodies("POST", kMessages).at(0);
        const QJsonObject expected = with(defaultBody(), changes);
        QVERIFY2(body == expected, qPrintable(show(body) + "\nexpected\n" + show(expected)));
        QCOMPARE(h.requestedSnackBars(), QStringList{kDraftSaved});
    }

    // One row has a title that is nothing but spaces and the other an empty name, so both required
    // fields and both ways of being blank are covered.
    void aTitleOrNameOfSpacesSendsNothing_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("name");
        QTest::newRow("title of spaces") << "   "
                                         << "Ann";
        QTest::newRow("no name") << "First day"
                                 << "";
    }
    // The refusal has to come before the step starts. That is why, besides the message and the
    // silence on the wire, the test checks that no busy text is set and that the form still takes
    // input.
    void aTitleOrNameOfSpacesSendsNothing() {
        QFETCH(QString, title);
        QFETCH(QString, name);
        Harness h;
        MessageEditorScreen *editor = h.openEditor();
        fillTitleAndName(title, name);
        tap(findButton("Seal message"));
        QVERIFY(waitFor([&] { return h.requestedSnackBars() == QStringList{kNeedsTitle}; }));
        h.roundTrip(); // a request sent on the tap would have reached the service
        QCOMPARE(h.screenRequests(), 0);
        QVERIFY(h.editorOpen());
        QVERIFY(editor->busyText().isEmpty());
        QVERIFY(editor->form()->isEnabled());
    }

    // ---- create, update, seal, revoke

    void afterAFailedSealTheSecondPressUpdates() {
        // Replies scripted for the same method and path are used up in order: the first seal is
        // refused with 400, the second succeeds. The create is scripted just once, since the
        // second press must not need it.
        Harness h;
        h.fake.replyJson("POST", kMessages, 201, stored("m-1"));
        h.fake.replyDetail("POST", kMessages + "/m-1/seal", 400, "Your stewards have not accepted yet.");
        h.fake.replyJson("POST", kMessages + "/m-1/seal", 200, stored("m-1", {{"status", "sealed"}}));
        h.fake.replyJson("PUT", kMessages + "/m-1", 200, stored("m-1"));
        MessageEditorScreen *editor = h.openEditor();
        fillTitleAndName();

        tap(findButton("Seal message"));
        QVERIFY(waitFor([&] { return h.requestedSnackBars() == QStringList{"Your stewards have not accepted yet."}; }));
        // Waited for separately, because the message can be requested before the step has ended
        // and the actions are back in place.
        QVERIFY(waitFor([&] { return findButton("Seal message") != nullptr; }));
        QVERIFY(h.editorOpen());
        // The id from the create's answer is kept although the seal failed. It is what turns the
        // second press into a PUT; without it the same message would be created twice.
        QCOMPARE(editor->savedId(), std::optional<QString>("m-1"));
        QCOMPARE(editor->title(), QStringLiteral("New message"));          // the title stays
        QCOMPARE(findField("Title")->text(), QStringLiteral("First day")); // nothing typed is lost

        tap(findButton("Seal message"));
        QVERIFY(waitFor([&] { return !h.editorOpen(); }));
        QCOMPARE(h.sent(), (QStringList{"POST " + kMessages, "POST " + kMessages + "/m-1/seal",
                                        "PUT " + kMessages + "/m-1", "POST " + kMessages + "/m-1/seal"}));
        // An update carries the complete body, not just what changed since the create.
        QCOMPARE(h.bodies("PUT", kMessages + "/m-1").at(0), defaultBody());
        QCOMPARE(h.requestedSnackBars().last(), kSealedText);
    }

    // The status column is a QJsonValue so that a row can say "no status at all" with an undefined
    // value. A missing, an unknown and a revoked status offer the same two actions as a draft,
    // which means that a revoked message can be sealed again.
    void theActionsFollowTheStatus_data() {
        QTest::addColumn<QJsonValue>("status");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("absent");
        // The complete set of actions, used by the delivered row, where each of them must be
        // absent.
        const QStringList all{"Seal message", "Save sealed message", "Save as draft", kRevoke};
        QTest::newRow("draft") << QJsonValue("draft") << QStringList{"Seal message", "Save as draft"}
                               << QStringList{"Save sealed message", kRevoke};
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << QStringList{"Seal message", "Save as draft"}
                                << QStringList{"Save sealed message", kRevoke};
        QTest::newRow("unknown") << QJsonValue("pending") << QStringList{"Seal message", "Save as draft"}
                                 << QStringList{"Save sealed message", kRevoke};
        QTest::newRow("revoked") << QJsonValue("revoked") << QStringList{"Seal message", "Save as draft"}
                                 << QStringList{"Save sealed message", kRevoke};
        QTest::newRow("sealed") << QJsonValue("sealed") << QStringList{"Save sealed message", kRevoke}
                                << QStringList{"Seal message", "Save as draft"};
        QTest::newRow("delivered") << QJsonValue("delivered") << QStringList{} << all;
    }
    void theActionsFollowTheStatus() {
        QFETCH(QJsonValue, status);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, absent);
        Harness h;
        // stored() always sets a status, so it is taken out first; otherwise the row without one
        // would quietly test "draft".
        QJsonObject record = stored("m-7");
        record.remove("status");
        if (!status.isUndefined()) record.insert("status", status);
        MessageEditorScreen *editor = h.openStored(record);
        QCOMPARE(editor->title(), QStringLiteral("Message"));
        for (const QString &text : shown) QVERIFY2(findButton(text), qPrintable(text));
        for (const QString &text : absent) QVERIFY2(!findButton(text), qPrintable(text));
        // Compares two truth values, so the notice must appear for a delivered message and must
        // also be missing for each of the other statuses.
        QCOMPARE(findLabel(kDeliveredNotice) != nullptr, status == QJsonValue("delivered"));
    }

    // A sealed message stays sealed when it is edited, so the update is the whole step. No answer
    // is scripted for a seal, and the full list of requests would show one if it were sent.
    void saveSealedMessageSendsOnlyTheUpdate() {
        Harness h;
        h.fake.replyJson("PUT", kMessages + "/m-7", 200, stored("m-7", {{"status", "sealed"}}));
        h.openStored(stored("m-7", {{"status", "sealed"}}));
        typeInto(findField("Title"), "New title");
        tap(findButton("Save sealed message"));
        QVERIFY(waitFor([&] { return !h.editorOpen(); }));
        QCOMPARE(h.sent(), (QStringList{"GET " + kMessages + "/m-7", "PUT " + kMessages + "/m-7"}));
        QCOMPARE(h.bodies("PUT", kMessages + "/m-7").at(0).value("title"), QJsonValue("New title"));
        QCOMPARE(h.requestedSnackBars(), QStringList{kSealedText});
    }

    // Revoking is a single request with an empty body and no update ahead of it. The answer is
    // held so that the busy text and the disabled form can be seen before the editor closes.
    void revokeSendsTheRevokeAndCloses() {
        Harness h;
        h.fake.replyJson("POST", kMessages + "/m-7/revoke", 200, stored("m-7", {{"status", "revoked"}}),
                         {.held = true});
        MessageEditorScreen *editor = h.openStored(stored("m-7", {{"status", "sealed"}}));
        tap(findButton(kRevoke));
        QVERIFY(waitFor([&] { return findLabel(QStringLiteral("Revoking\u2026")) != nullptr; }));
        QVERIFY(!editor->form()->isEnabled());
        QVERIFY(h.releaseWhenHeld()); // the revoke answers now
        QVERIFY(waitFor([&] { return !h.editorOpen(); }));
        QCOMPARE(h.sent(), (QStringList{"GET " + kMessages + "/m-7", "POST " + kMessages + "/m-7/revoke"}));
        QVERIFY(h.fake.requests("POST", kMessages + "/m-7/revoke").at(0).body.isEmpty());
    }

    // The service's own explanation is shown word for word. A failed step then has to undo its
    // busy state and leave the typed title alone, so that the user can try again.
    void aFailedStepKeepsTheEditorOpen() {
        Harness h;
        h.fake.replyDetail("PUT", kMessages + "/m-7", 409, "Someone else changed it.");
        MessageEditorScreen *editor = h.openStored(stored("m-7"));
        typeInto(findField("Title"), "Changed");
        tap(findButton("Save as draft"));
        QVERIFY(waitFor([&] { return h.requestedSnackBars() == QStringList{"Someone else changed it."}; }));
        // The message and the end of the step need not come on the same turn of the event loop, so
        // the form's state is waited for rather than checked at once.
        QVERIFY(waitFor([&] { return editor->busyText().isEmpty() && editor->form()->isEnabled(); }));
        QVERIFY(h.editorOpen());
        QCOMPARE(findField("Title")->text(), QStringLiteral("Changed"));
        QVERIFY(findButton("Save as draft"));
    }

    // While a step runs the form takes no input and its actions give way to the busy
    // text; after a failed save the keyboard is back on the button that saved, not on
    // the back arrow (where a space closed the editor and lost what was typed).
    void aFailedSaveGivesTheKeyboardBack() {
        Harness h;
        // The first failure is held so that the focus can be examined during the step. The second,
        // for the repeated save, comes back at once.
        h.fake.replyDetail("POST", kMessages, 503, "Try later.", {.held = true});
        h.fake.replyDetail("POST", kMessages, 503, "Try later."); // the second save's
        MessageEditorScreen *editor = h.openEditor();
        fillTitleAndName();
        // This pointer is used again after the step, so the test relies on the editor keeping the
        // same button while the busy text is shown, and not building a new one.
        QAbstractButton *draft = findButton("Save as draft");
        draft->setFocus();
        // Qt buttons are clicked by the space bar when they have the focus, so this starts the
        // save purely from the keyboard.
        typeAtFocus(editor, " ");
        QVERIFY(waitFor([&] { return !editor->busyText().isEmpty(); }));
        QVERIFY(!editor->appBar()->backButton()->hasFocus());
        QVERIFY(h.releaseWhenHeld()); // the failure comes now
        QVERIFY(waitFor([&] { return h.requestedSnackBars() == QStringList{"Try later."}; }));
        QVERIFY(waitFor([&] { return editor->busyText().isEmpty() && draft->hasFocus(); }));
        typeAtFocus(editor, " "); // saves again
        // A second POST shows that the space reached the save button once more, which is stronger
        // evidence than the focus flag alone.
        QVERIFY(waitFor([&] { return h.fake.count("POST", kMessages) == 2; }));
        QVERIFY(waitFor([&] { return editor->busyText().isEmpty(); }));
        QVERIFY(h.editorOpen());
        QCOMPARE(findField("Title")->text(), QStringLiteral("First day"));
    }

    // ---- loading an existing message

    void aStoredMessageFillsTheFormAndIsSentBackUnchanged() {
        // The record mixes values the form offers with some it does not and some it cannot use: an
        // unlisted kind and age, a number among the media, a date that does not parse and a null
        // flag.
        Harness h;
        const QJsonObject record{
            {"id", "m-9"},
            {"kind", "poem"}, // not offered: kept
            {"title", "For later"},
            {"recipient_name", "Ann"},
            {"recipient_email", kNull},
            {"recipient_relationship", "granddaughter"},
            {"body_text", "Line one\n\nLine three "},
            {"media", QJsonArray{QJsonObject{{"id", "med-9"}, {"url", "/media/files/med-9"}, {"kind", "audio"}}, 5}},
            {"trigger_type", "recipient_age"},
            {"delay_years", 7},
            {"recipient_birth_date", "2010-05-04T00:00:00Z"},
            {"recipient_age", 19}, // not offered: kept
            {"release_date", "not a date"},
            {"life_event", kNull},
            {"require_release", false},
            {"deliver_on_incapacity", kNull},
            {"status", "revoked"},
            {"trigger_summary", "When Ann turns 19"},
        };
        h.fake.replyJson("PUT", kMessages + "/m-9", 200, record);
        MessageEditorScreen *editor = h.openStored(record);
        QCOMPARE(findField("Title")->text(), QStringLiteral("For later"));
        QCOMPARE(findField("Relationship")->text(), QStringLiteral("granddaughter"));
        QCOMPARE(editor->bodyEdit()->toPlainText(), QStringLiteral("Line one\n\nLine three "));
        QVERIFY(qobject_cast<QRadioButton *>(findButton("When they reach an age"))->isChecked());
        QVERIFY(findLabel(QStringLiteral("Born May 4, 2010 \u00b7 at 19")));
        QVERIFY(!editor->releaseDate()); // did not parse
        // The media list has two entries, but the bare number 5 is no attachment and is passed
        // over, leaving med-9.
        QCOMPARE(editor->attachments().size(), 1);
        QVERIFY(findButton("Remove"));
        QVERIFY(findButton("Seal message"));

        // The drop-downs offer their fixed choices (and show a stored value they lack).
        QStringList delays;
        for (int i = 0; i < editor->delayBox()->count(); ++i) delays << editor->delayBox()->itemText(i);
        // Just the first twelve entries are compared, because the stored delay of 7 years is not
        // one of the standard choices and may follow them as an extra. The loop over the kinds
        // stops at six for the same reason, the stored one being "poem".
        QCOMPARE(delays.mid(0, 12),
                 (QStringList{"no extra time", "1 years", "2 years", "3 years", "5 years", "10 years", "15 years",
                              "20 years", "25 years", "30 years", "40 years", "50 years"}));
        QCOMPARE(editor->ageBox()->currentText(), QStringLiteral("19"));
        QStringList kinds;
        for (int i = 0; i < 6; ++i) kinds << editor->kindBox()->itemText(i);
        QCOMPARE(kinds, (QStringList{"Letter", "Lesson", "Something they need to hear", "Apology", "Blessing",
                                     "Ethical will \u2014 what I believe"}));

        tap(findButton("Save as draft"));
        QVERIFY(waitFor([&] { return !h.editorOpen(); }));
        // What goes back differs from the record where the form gives a value its own shape. The
        // time is cut from the birth date, the media become a list of ids, the unreadable release
        // date becomes null and the null incapacity flag becomes true. The 7 years turn into 0,
        // because the trigger is an age and not the release.
        const QJsonObject expected{
            {"kind", "poem"},
            {"title", "For later"},
            {"recipient_name", "Ann"},
            {"recipient_email", kNull},
            {"recipient_relationship", "granddaughter"},
            {"body_text", "Line one\n\nLine three "},
            {"media_ids", QJsonArray{"med-9"}},
            {"trigger_type", "recipient_age"},
            {"delay_years", 0},
            {"release_date", kNull},
            {"recipient_birth_date", "2010-05-04"},
            {"recipient_age", 19},
            {"life_event", kNull},
            {"require_release", false},
            {"deliver_on_incapacity", true},
        };
        const QJsonObject body = h.bodies("PUT", kMessages + "/m-9").at(0);
        QVERIFY2(body == expected, qPrintable(show(body)));
    }

    void aFailedLoadOffersNothingToSaveAndTryAgainReloads() {
        // The first load fails and the second is held, so the spinner of the retry can be observed
        // before the message arrives.
        Harness h;
        h.fake.replyDetail("GET", kMessages + "/m-3", 503, "The service is resting.");
        h.fake.replyJson("GET", kMessages + "/m-3", 200, stored("m-3", {{"status", "sealed"}}), {.held = true});
        MessageEditorScreen *editor = h.openEditor(QStringLiteral("m-3"));
        QVERIFY(waitFor([&] { return editor->loadingBody()->view() == LoadingBody::View::Failure; }));
        QCOMPARE(editor->loadingBody()->failureLabel()->text(), QStringLiteral("The service is resting."));
        // Nothing that could write the defaults over the stored message.
        for (const QString &text : {QStringLiteral("Seal message"), QStringLiteral("Save sealed message"),
                                    QStringLiteral("Save as draft"), kRevoke, QStringLiteral("Record your voice")})
            QVERIFY2(!findButton(text), qPrintable(text));
        QVERIFY(!findField("Title"));
        QVERIFY(!isShown(editor->form()));

        tap(findButton("Try again"));
        QVERIFY(waitFor([&] { return editor->loadingBody()->view() == LoadingBody::View::Spinner; }));
        QVERIFY(h.releaseWhenHeld()); // the stored message comes now
        QVERIFY(waitFor([&] { return findButton("Save sealed message") != nullptr; }));
        QCOMPARE(findField("Title")->text(), QStringLiteral("Stored title"));
        // Both numbers are needed: two loads were made, and the total below is also two, so none
        // of the requests was a write.
        QCOMPARE(h.fake.count("GET", kMessages + "/m-3"), 2);
        QCOMPARE(h.screenRequests(), 2); // nothing was written
    }

    void aDeliveredMessageCannotBeEdited() {
        // The lock is tested by acting on the form and not just by reading its flag: choosing a
        // trigger, typing, recording and attaching must each have no effect.
        Harness h;
        MessageEditorScreen *editor =
            h.openStored(stored("m-5", {{"status", "delivered"}, {"trigger_type", "on_release"}}));
        QVERIFY(findLabel(kDeliveredNotice));
        QVERIFY(editor->isLocked());
        QVERIFY(!editor->form()->isEnabled());

        // Taps and typing change nothing, and nothing is sent.
        tap(findButton("On a specific date"));
        // Typing without clearing first means that a single accepted key would show up behind
        // "Stored title".
        typeInto(findField("Title"), " changed", /*clearFirst=*/false);
        tap(findButton("Record your voice"));
        tap(findButton("Attach video"));
        h.roundTrip(); // a request sent on a tap would have reached the service
        QCOMPARE(editor->triggerType(), QStringLiteral("on_release"));
        QCOMPARE(findField("Title")->text(), QStringLiteral("Stored title"));
        // A tap on a locked form must not even reach the devices: no recording was started and,
        // below, no picker was opened.
        QCOMPARE(h.recorder.script().starts, 0);
        QCOMPARE(h.picker->requests().size(), 0);
        // The one request is the load that filled the form.
        QCOMPARE(h.screenRequests(), 1);
    }

    // ---- dates

    void theDatePickersGetTheirBounds() {
        // The clock is put in place before the editor exists, so whatever the editor reads as
        // today is this day. Being declared ahead of the harness, it also outlives the editor,
        // since locals are destroyed in reverse order.
        platform::ManualClock clock(QDateTime(QDate(2028, 2, 29), QTime(15, 30)));
        platform::ScopedService<platform::Clock> useClock(clock);
        Harness h;
        MessageEditorScreen *editor = h.openEditor();
        tap(findButton("On a specific date"));
        QVERIFY(findLabel("Pick a date"));

        // Cancelled: nothing changes.
        h.dates->answer(std::nullopt);
        tap(findButton("Choose date"));
        QVERIFY(waitFor([&] { return h.dates->requests().size() == 1; }));
        // Seeing the request recorded proves that the picker was asked, not that its answer has
        // been handled. Letting the event loop settle gives a wrong change the time to appear
        // before the checks that nothing happened.
        settle();
        auto r = h.dates->requests().at(0);
        QCOMPARE(r.initial, QDate(2029, 3, 1)); // 29 February a year later is 1 March
        QCOMPARE(r.first, QDate(2028, 2, 29));
        QCOMPARE(r.last, QDate(2128, 1, 1));
        QVERIFY(!editor->releaseDate());
        QVERIFY(findLabel("Pick a date"));

        // A day the picker refuses (before the first one) changes nothing either.
        h.dates->answer(QDate(2028, 2, 28));
        tap(findButton("Choose date"));
        QVERIFY(waitFor([&] { return h.dates->requests().size() == 2; }));
        settle();
        QVERIFY(!editor->releaseDate());
        QCOMPARE(h.requestedSnackBars(), QStringList{});

        // After a cancelled and a refused choice this one is accepted. The cancel that follows
        // must leave 5 January in place, so cancelling never clears an earlier date.
        h.dates->answer(QDate(2030, 1, 5));
        tap(findButton("Choose date"));
        QVERIFY(waitFor([&] { return findLabel("January 5, 2030") != nullptr; }));
        h.dates->answer(std::nullopt);
        tap(findButton("Choose date"));
        QVERIFY(waitFor([&] { return h.dates->requests().size() == 4; }));
        // Requests are counted from 0, so 3 is the fourth: cancelled, refused, accepted, and this
        // one.
        QCOMPARE(h.dates->requests().at(3).initial, QDate(2030, 1, 5)); // starts on the chosen day
        settle();
        QCOMPARE(editor->releaseDate(), std::optional<QDate>(QDate(2030, 1, 5)));

        // The birth date.
        tap(findButton("When they reach an age"));
        h.dates->answer(std::nullopt);
        tap(findButton("Their birth date"));
        QVERIFY(waitFor([&] { return h.dates->requests().size() == 5; }));
        // The fifth request overall. The birth date has a start and a first day of its own but
        // shares its last day, 1 January 2128, with the release date.
        r = h.dates->requests().at(4);
        QCOMPARE(r.initial, QDate(2023, 1, 1));
        QCOMPARE(r.first, QDate(1900, 1, 1));
        QCOMPARE(r.last, QDate(2128, 1, 1));
        settle();
        QVERIFY(!editor->birthDate());
        QVERIFY(findLabel("Needs their birth date"));
    }

    void aStoredPastReleaseDateIsThePickersStart() {
        // The clock stands more than a year after the stored date. The picker is then asked to
        // start on 5 January 2030 although its first day is 1 July 2031: the stored date is passed
        // on as it is and not moved into the range.
        platform::ManualClock clock(QDateTime(QDate(2031, 7, 1), QTime(9, 0)));
        platform::ScopedService<platform::Clock> useClock(clock);
        Harness h;
        h.openStored(stored("m-4", {{"trigger_type", "on_date"}, {"release_date", "2030-01-05"}}));
        QVERIFY(findLabel("January 5, 2030"));
        h.dates->answer(std::nullopt);
        tap(findButton("Choose date"));
        QVERIFY(waitFor([&] { return h.dates->requests().size() == 1; }));
        QCOMPARE(h.dates->requests().at(0).initial, QDate(2030, 1, 5));
        QCOMPARE(h.dates->requests().at(0).first, QDate(2031, 7, 1));
    }

    // ---- attachments

    void attachmentsUploadAtOnceAndTheirIdsGoInTheBody() {
        // The two upload answers are used in order, med-1 for the video and med-2 for the
        // recording. Holding the first keeps the uploading text on screen long enough to be found.
        Harness h;
        h.fake.replyJson("POST", kUpload, 201,
                         QJsonObject{{"id", "med-1"}, {"url", "/media/files/med-1"}, {"kind", "video"}},
                         {.held = true});
        h.fake.replyJson("POST", kUpload, 201,
                         QJsonObject{{"id", "med-2"}, {"url", "/media/files/med-2"}, {"kind", "audio"}});
        h.fake.replyJson("POST", kMessages, 201, stored("m-1"));
        MessageEditorScreen *editor = h.openEditor();
        fillTitleAndName();

        // A video from the gallery goes up as soon as it is picked.
        platform::media::PickedFile clip;
        // The capital letters matter: the extension must still be recognised and sent as
        // video/quicktime, while the file name goes up as it was written.
        clip.name = "Clip.MOV";
        clip.content = QByteArray("video bytes");
        h.picker->enqueue(clip);
        tap(findButton("Attach video"));
        QVERIFY(waitFor([&] { return findLabel(QStringLiteral("Uploading\u2026")) != nullptr; }));
        QVERIFY(h.releaseWhenHeld()); // the upload answers now
        QVERIFY(waitFor([&] { return editor->attachments().size() == 1; }));
        QCOMPARE(h.picker->requests().size(), 1);
        QCOMPARE(h.picker->requests().at(0).kind, platform::media::TestMediaPicker::Kind::video);
        QCOMPARE(h.picker->requests().at(0).source, platform::media::PickSource::gallery);
        // Fifteen minutes, passed to the picker as its limit for the length of a video.
        QCOMPARE(h.picker->requests().at(0).maxDuration, std::optional<std::chrono::seconds>(900s));
        auto upload = h.fake.requests("POST", kUpload).at(0);
        QVERIFY(upload.part("file"));
        QCOMPARE(upload.part("file")->fileName, QStringLiteral("Clip.MOV"));
        QCOMPARE(upload.part("file")->contentType, QByteArray("video/quicktime"));
        QCOMPARE(upload.part("file")->body, QByteArray("video bytes"));

        // A voice recording goes up when it is stopped. The form takes input again on
        // the turn after the upload's step ends.
        QVERIFY(waitFor([&] {
            QAbstractButton *record = findButton("Record your voice");
            return record && record->isEnabled();
        }));
        tap(findButton("Record your voice"));
        QVERIFY(waitFor([&] { return findButton("Stop recording") != nullptr; }));
        QVERIFY(findButton("Seal message")); // the form stays usable while recording
        tap(findButton("Stop recording"));
        QVERIFY(waitFor([&] { return editor->attachments().size() == 2; }));
        QVERIFY(findButton("Record your voice"));
        upload = h.fake.requests("POST", kUpload).at(1);
        QCOMPARE(upload.part("file")->fileName, QStringLiteral("answer.m4a"));
        QCOMPARE(upload.part("file")->contentType, QByteArray("audio/mp4"));
        // The part must hold exactly the bytes the scripted recorder produced, so a file that was
        // cut short or left empty would be noticed.
        QCOMPARE(upload.part("file")->body, h.recorder.script().recording);
        QCOMPARE(h.fake.count("POST", kMessages), 0); // nothing saved yet

        // Removing one sends nothing; the save carries the rest.
        // New rows are shown by their layout on a later turn of the event loop.
        QVERIFY(waitFor([&] {
            const auto buttons = shownWidgets<QAbstractButton>();
            return std::count_if(buttons.begin(), buttons.end(),
                                 [](QAbstractButton *b) { return b->toolTip() == "Remove"; }) == 2;
        }));
        // Both rows have a button with this name and the lookup gives the first, so med-1 goes.
        // The saved body at the end confirms it by carrying med-2 alone.
        tap(findButton("Remove"));
        QVERIFY(waitFor([&] { return editor->attachments().size() == 1; }));
        // The two requests are the uploads. Removing an attachment only takes it off the editor's
        // list, and the service learns of it through the ids sent with the save.
        QCOMPARE(h.screenRequests(), 2);
        tap(findButton("Save as draft"));
        QVERIFY(waitFor([&] { return !h.editorOpen(); }));
        QCOMPARE(h.bodies("POST", kMessages).at(0).value("media_ids"), QJsonValue(QJsonArray{"med-2"}));
    }

    void recordVideoAsksTheCameraAndACancelDoesNothing() {
        Harness h;
        h.openEditor();
        // Each tap uses up one scripted outcome, first a cancel and then a failure. The editor
        // treats both alike: nothing is uploaded, nothing is said and the actions stay available.
        h.picker->enqueueCancel();
        tap(findButton("Record video"));
        QVERIFY(waitFor([&] { return h.picker->requests().size() == 1; }));
        QCOMPARE(h.picker->requests().at(0).source, platform::media::PickSource::camera);
        h.picker->enqueueFailure("No camera here");
        tap(findButton("Record video"));
        QVERIFY(waitFor([&] { return h.picker->requests().size() == 2; }));
        h.roundTrip(); // an upload of what was picked would have reached the service
        QCOMPARE(h.screenRequests(), 0);
        QCOMPARE(h.requestedSnackBars(), QStringList{}); // the picker's own failure is not reported
        QVERIFY(findButton("Seal message"));
    }

    void aRefusedMicrophoneIsSaid() {
        Harness h;
        // Set before the tap, since the answer is needed when recording is about to start. After
        // the refusal the button must still offer to record and not to stop.
        h.recorder.script().permission = false;
        h.openEditor();
        tap(findButton("Record your voice"));
        QVERIFY(waitFor(
            [&] { return h.requestedSnackBars() == QStringList{"Microphone permission is needed to record."}; }));
        QVERIFY(findButton("Record your voice"));
        QCOMPARE(h.screenRequests(), 0);
    }

    void aFailedUploadKeepsTheAttachments() {
        // An attachment is added on the upload's success, not when the recording stops, so a
        // refused file leaves the list as it was, here empty.
        Harness h;
        h.fake.replyDetail("POST", kUpload, 413, "That file is too large.");
        MessageEditorScreen *editor = h.openEditor();
        tap(findButton("Record your voice"));
        QVERIFY(waitFor([&] { return findButton("Stop recording") != nullptr; }));
        tap(findButton("Stop recording"));
        QVERIFY(waitFor([&] { return h.requestedSnackBars() == QStringList{"That file is too large."}; }));
        // The form is enabled again by the rebuild that follows the end of the step.
        QVERIFY(waitFor([&] { return editor->busyText().isEmpty() && editor->form()->isEnabled(); }));
        QVERIFY(editor->attachments().isEmpty());
    }

    // ---- closing while something runs

    // The back action with changes not saved asks "Discard your changes?": "Keep
    // editing" keeps the editor with them, "Discard" closes it and saves nothing. A form
    // as it was opened (a new one untouched, a stored one as loaded) closes at once.
    void backAsksBeforeItDiscardsChanges_data() {
        // The rows with a change also show what counts as one: a typed title, a longer text, or
        // merely another trigger. An empty Arrange is false in a condition, which is how the test
        // recognises the rows that expect no question.
        QTest::addColumn<bool>("storedMessage");
        QTest::addColumn<Arrange>("change"); // none: no question
        QTest::newRow("new: a title typed")
            << false << Arrange([](Harness &, MessageEditorScreen *) { typeInto(findField("Title"), "First day"); });
        QTest::newRow("stored: its text changed")
            << true << Arrange([](Harness &, MessageEditorScreen *e) { typeInto(e->bodyEdit(), " and more", false); });
        QTest::newRow("stored: another trigger chosen")
            << true << Arrange([](Harness &, MessageEditorScreen *) { tap(findButton("On a life event")); });
        QTest::newRow("new, untouched: no question") << false << Arrange();
        QTest::newRow("stored, as loaded: no question") << true << Arrange();
    }
    void backAsksBeforeItDiscardsChanges() {
        QFETCH(bool, storedMessage);
        QFETCH(Arrange, change);
        Harness h;
        // A QPointer becomes null when the editor is deleted, so the waits below prove that the
        // page is really gone and not just out of sight.
        QPointer<MessageEditorScreen> editor = storedMessage ? h.openStored(stored("m-3")) : h.openEditor();
        QVERIFY(editor);
        if (change) change(h, editor);
        // Taken after the change and compared after "Keep editing", so the whole body is checked
        // and not only the field this row touched.
        const JsonBody changed = editor->payload();
        tap(editor->appBar()->backButton());
        if (!change) {
            QVERIFY(waitFor([&] { return editor.isNull(); }));
            QCOMPARE(h.overlay(), nullptr);
            return;
        }
        // Polled while the dialog is still coming up, so the overlay has to be tested for null
        // before its texts are searched.
        const auto asking = [&] {
            return h.overlay() && hasText("Discard your changes?", h.overlay()) &&
                   hasText("What you wrote has not been saved.", h.overlay());
        };
        QVERIFY(waitFor(asking));
        tap(findButton("Keep editing", h.overlay()));
        QVERIFY(waitFor([&] { return !h.overlay(); }));
        QVERIFY(editor);
        QVERIFY(editor->payload() == changed);

        // The second attempt uses Escape in place of the back arrow, so both ways out are shown to
        // lead to the same question. The key goes to the window, as a real key press would.
        QTest::keyClick(editor->window()->windowHandle(), Qt::Key_Escape);
        QVERIFY(waitFor(asking));
        tap(findButton("Discard", h.overlay()));
        QVERIFY(waitFor([&] { return editor.isNull(); }));
        h.roundTrip(); // a save on the closing would have reached the service
        // A stored message still has the GET that loaded it in the log, while a new one has
        // nothing.
        QCOMPARE(h.sent(), storedMessage ? QStringList{"GET " + kMessages + "/m-3"} : QStringList{}); // nothing saved
    }

    void closingMidSaveDropsTheLateResult() {
        Harness h;
        h.fake.replyJson("POST", kMessages, 201, stored("m-1"), {.held = true});
        // Scripted although it must not be used: if the editor went on to seal after its close,
        // the request would be answered normally and then appear in the list below.
        h.fake.replyJson("POST", kMessages + "/m-1/seal", 200, stored("m-1"));
        QPointer<MessageEditorScreen> editor = h.openEditor();
        fillTitleAndName();
        tap(findButton("Seal message"));
        // The create has to be under way before the page is closed; popping earlier would test an
        // ordinary close instead.
        QVERIFY(h.fake.waitForRequests(1));
        h.navigator()->maybePop(); // back while the create runs
        QVERIFY(waitFor([&] { return editor.isNull(); }));
        QVERIFY(h.releaseWhenHeld()); // the create answers once the editor is gone
        h.roundTrip();
        // The create's answer came after the close: no seal, no message, no second close.
        QCOMPARE(h.sent(), QStringList{"POST " + kMessages});
        QCOMPARE(h.requestedSnackBars(), QStringList{});
        // Only the home page is left. A late result that closed a page once more would be aimed at
        // the wrong one.
        QCOMPARE(h.navigator()->pageCount(), 1);
    }

    void closingMidLoadAndMidUploadDropsTheResults() {
        // Two closings in one harness. The held load is released before the held upload is
        // scripted, because releaseWhenHeld() expects a single reply to be waiting.
        Harness h;
        h.fake.replyJson("GET", kMessages + "/m-2", 200, stored("m-2"), {.held = true});
        QPointer<MessageEditorScreen> editor = h.openEditor(QStringLiteral("m-2"));
        h.navigator()->maybePop();
        QVERIFY(waitFor([&] { return editor.isNull(); }));
        QVERIFY(h.releaseWhenHeld()); // the message comes once the editor is gone

        h.fake.replyDetail("POST", kUpload, 500, "Upload failed late.", {.held = true});
        editor = h.openEditor();
        tap(findButton("Record your voice"));
        QVERIFY(waitFor([&] { return findButton("Stop recording") != nullptr; }));
        tap(findButton("Stop recording"));
        // Closing must wait for the upload to arrive; before that the editor may still be
        // finishing the recording, which is a different case.
        QVERIFY(waitFor([&] { return h.fake.count("POST", kUpload) == 1; }));
        h.navigator()->maybePop();
        QVERIFY(waitFor([&] { return editor.isNull(); }));
        QVERIFY(h.releaseWhenHeld()); // the failure comes once the editor is gone
        h.roundTrip();
        // The scripted failure has a text of its own, so an editor that reported it after closing
        // would leave that text here.
        QCOMPARE(h.requestedSnackBars(), QStringList{});
        QCOMPARE(h.navigator()->pageCount(), 1);
    }

    void closingWhileRecordingDiscardsTheRecording() {
        // Nothing has been typed, yet leaving brings up the question: a running recording counts
        // as something to lose.
        Harness h;
        QPointer<MessageEditorScreen> editor = h.openEditor();
        tap(findButton("Record your voice"));
        QVERIFY(waitFor([&] { return findButton("Stop recording") != nullptr; }));
        // Read while the editor still exists, as the recorder goes away with it. The check that it
        // is not empty keeps the later test for a missing folder from passing on an empty path.
        const QString folder = editor->recorder().folderPath();
        QVERIFY(!folder.isEmpty());
        h.navigator()->maybePop();
        QVERIFY(waitFor([&] { return h.overlay() && findButton("Discard", h.overlay()); })); // asked first
        tap(findButton("Discard", h.overlay()));
        QVERIFY(waitFor([&] { return editor.isNull(); }));
        // As many recorders were destroyed as were created, so the one in use was let go together
        // with the page and is not left recording.
        QCOMPARE(h.recorder.script().destroyed, h.recorder.script().created);
        QVERIFY(!QFileInfo::exists(folder));
        h.roundTrip();                   // an upload of the recording would have reached the service
        QCOMPARE(h.screenRequests(), 0); // nothing was uploaded
    }
};

// Provides main() with an application object and runs the private slots of the class as tests. The
// .moc file is included below because a class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_MAIN(TestMessageEditor)
#include "tst_message_editor.moc"

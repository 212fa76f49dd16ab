// "Interactive persona" against the fake service: which view a load shows (the form,
// the chat, "Not available"), the consent form's preview and signing (the body sent,
// e-mails, the review date a year ahead, the password only when typed, typed once for
// the preview and the signing, and emptied once signed or when a change removes the
// statement; signing disabled again by any change after the preview and by unticking
// every state), the chat with its support tiers and passages,
// a failed question, corrections, turning off and a failed withdrawal, and results
// after a close.

#include "fake_service.h"
#include "platform/service_slot.h"
#include "platform/ui/date_picker.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "support/doubles/recording_date_picker.h"
#include "support/replies_in_flight.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"
#include "tools/screens/persona_screen.h"
#include "tools/screens/tier_chip.h"

#include <QCheckBox>
#include <QDateTime>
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
using persona::ConsentForm;

namespace {

// Drives the persona screen by typing and tapping while a fake service answers by method and path,
// then checks what is shown and which bytes were sent. A test queues its replies, opens the screen
// through PersonaApp, and waits for the load to settle into the form or the chat. Replies for one
// path are used in the order they were queued, so each must be in place before the tap that asks
// for it. A held reply keeps its request out until releaseHeld(), which lets a test act in the
// middle. Results arrive through the event loop, hence the waits before most checks.
const QString kConsent = QStringLiteral("/v1/bequora/persona/consent");
const QString kPreview = QStringLiteral("/v1/bequora/persona/consent/preview");
const QString kStatus = QStringLiteral("/v1/digital-self/v2/status");
const QString kChat = QStringLiteral("/v1/bequora/persona/user-1/chat");

// The two sentences differ on purpose. The first has a tier and a recording time; the second has
// neither, so it shows the default tier and a bare title. The turn id "t-1" comes back in the path
// of a correction.
QJsonObject generated() {
    return QJsonObject{
        {"persona", true},
        {"sentences",
         QJsonArray{QJsonObject{{"text", "I sang at the mill."},
                                {"support_tier", 1},
                                {"score", 0.876},
                                {"support",
                                 QJsonArray{QJsonObject{
                                     {"passage", "I sang every shift"}, {"title", "The mill"}, {"audio_start", 12}}}}},
                    QJsonObject{{"text", "It was loud."},
                                {"score", 0.4},
                                {"support", QJsonArray{QJsonObject{{"passage", "So loud"}, {"title", "Notes"}}}}}}},
        {"did_not_record", "I never said why I left."},
        {"turn_id", "t-1"}};
}

// Signs in on construction, so a test can open the screen straight away. The screen is held by a
// QPointer, which turns null when the screen is deleted; loaded() and form() test it first and can
// be polled at any moment.
class PersonaApp : public testsupport::ScreenFixture {
public:
    PersonaApp() : ScreenFixture(Options{.windowSize = QSize(600, 1400)}) { signIn(); }

    // Queues the two replies the load needs, then opens the screen and waits for it. Afterwards
    // the service has seen two GETs, which is why tests count their own first request as the
    // third. With active false the consent reply is an empty object, and the wait also covers the
    // form; with active true there is no form to wait for.
    PersonaScreen *start(bool active, const QString &state = QStringLiteral("active")) {
        fake.replyJson("GET", kConsent, 200, active ? QJsonObject{{"active", true}} : QJsonObject{});
        fake.replyJson("GET", kStatus, 200, QJsonObject{{"state", state}});
        screen = open(new PersonaScreen);
        // The form is made with the content, in the rebuild that follows the load.
        [&] { QVERIFY(waitUntil([this, active] { return loaded() && (active || form()); })); }();
        // QVERIFY leaves its function with a bare return, which does not compile in one that
        // returns a pointer, so the wait sits in a lambda. A timeout is recorded as a failure but
        // still gets here, and the caller goes on.
        return screen;
    }
    // A failed load does not count as loaded, so waiting on this times out instead of passing with
    // an error view.
    bool loaded() const { return screen && !screen->isLoading() && !screen->failure(); }
    ConsentForm *form() const { return screen ? screen->form() : nullptr; }
    // Fills what signing needs, then reads the statement.
    void previewFilled() {
        // The form must already be shown, since the pointer is used unchecked, and the caller must
        // have queued a reply for the preview or the wait below runs out.
        ConsentForm *f = form();
        tap(f->capacityBox());
        typeInto(f->nameField()->lineEdit(), QStringLiteral("Ada Lovelace"));
        tap(f->previewButton());
        [&] { QVERIFY(waitUntil([f] { return f->statement().has_value(); })); }();
    }
    // Takes the latest POST to the path. One must have been sent already, because last() is not
    // allowed on an empty list.
    QJsonObject lastBody(const QString &path) const {
        return QJsonDocument::fromJson(fake.requests("POST", path).last().body).object();
    }

    QPointer<PersonaScreen> screen;
    // Tells when no request is out any more. Tests that expect nothing to happen wait on it, as a
    // check made too early would pass before the reply had a chance to do harm.
    testsupport::RepliesInFlight replies;
};

} // namespace

class TestPersonaScreen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // The product is set first because the next line takes the theme's seed colour from it.
        ProductConfig::setCurrent(Product::bequora);
        platform::ui::Theme::apply(ProductConfig::seedColor(), platform::ui::Brightness::Light);
    }

    void theLoadChoosesTheView_data() {
        QTest::addColumn<QJsonObject>("consent");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("turnOff");
        // An absent member and an explicit false lead to the same form, even though the status
        // says "active": the consent reply decides between form and chat.
        QTest::newRow("no active member") << QJsonObject{} << "active"
                                          << "Off by default" << false;
        QTest::newRow("inactive") << QJsonObject{{"active", false}} << "active"
                                  << "Off by default" << false;
        // Consent is given but the status disagrees. The user gets the "not active" text and can
        // still turn the persona off.
        QTest::newRow("active, not consented") << QJsonObject{{"active", true}} << "not_consented"
                                               << "The persona is not active for you." << true;
        QTest::newRow("active with a state") << QJsonObject{{"active", true}} << "active"
                                             << "AI persona \u2014 generated, not a real person speaking." << true;
    }
    void theLoadChoosesTheView() {
        QFETCH(QJsonObject, consent);
        QFETCH(QString, state);
        QFETCH(QString, shown);
        QFETCH(bool, turnOff);
        PersonaApp a;
        // The replies are queued by hand instead of through start(), which would put its own
        // consent body in their place.
        a.fake.replyJson("GET", kConsent, 200, consent);
        a.fake.replyJson("GET", kStatus, 200, QJsonObject{{"state", state}});
        a.screen = a.open(new PersonaScreen);
        QVERIFY(waitFor([&] { return a.loaded(); }));
        // The content is built after the load ends, so the label needs a wait of its own. On
        // failure the message lists the texts that were on screen.
        QVERIFY2(waitFor([&] { return findLabel(shown, a.screen); }), qPrintable(shownTexts(a.screen).join(" | ")));
        QCOMPARE(a.screen->turnOffButton()->isVisible(), turnOff);
    }

    void previewThenSignSendsTheForm() {
        PersonaApp a;
        a.start(false);
        // The consent path serves both GET and POST, and the fake keeps their replies apart by
        // method.
        a.fake.replyJson("POST", kPreview, 200, QJsonObject{{"statement", "I, Ada, allow it."}});
        a.fake.replyJson("POST", kConsent, 201, QJsonObject{{"active", true}});
        ConsentForm *f = a.form();
        QVERIFY(f);
        QVERIFY(!f->signButton()->isEnabled());
        // "preview" is ticked from the start, so this one tap makes the expected body list both
        // "preview" and "shared".
        tap(f->stateBox(QStringLiteral("shared")));
        tap(f->familySwitch());
        typeInto(f->emailField()->lineEdit(), QStringLiteral(", a@x , ,b@y"));
        tap(f->voiceSwitch());
        typeInto(f->passwordField()->lineEdit(), QStringLiteral(" pw 1 "));
        a.previewFilled();
        QVERIFY(findLabel(QStringLiteral("I, Ada, allow it."), f));
        QVERIFY(f->signButton()->isEnabled());
        // Typed once: kept for the signing that follows the statement.
        QCOMPARE(f->passwordField()->text(), QStringLiteral(" pw 1 "));

        // 31536000 seconds are 365 days of 86400 seconds, the same span as the default review
        // date, counted from the clock at the time of the run.
        const QString reviewOn = QDateTime::currentDateTime().addSecs(31536000).date().toString(Qt::ISODate);
        const QByteArray expected =
            QByteArray("{\"family\":true,\"emails\":[\"a@x\",\"b@y\"],\"states\":[\"preview\",\"shared\"],"
                       "\"modalities\":[\"text\",\"voice\"],\"review_on\":\"") +
            reviewOn.toLatin1() +
            "\",\"capacity_affirmed\":true,\"signature_name\":\"Ada Lovelace\",\"password\":\" pw 1 \"}";
        QCOMPARE(a.fake.requests("POST", kPreview).first().body, expected);

        // Signing reloads the screen, and the reload replaces the form with the chat. A QPointer
        // shows whether the form is still there before its field is read.
        const QPointer<ConsentForm> form(f);
        // Holding the reload's reply keeps the old form on screen long enough to see that its
        // password field was emptied. Without the hold the form could be gone before the check.
        a.fake.replyJson("GET", kConsent, 200, QJsonObject{{"active", true}}, {.held = true});
        tap(f->signButton());
        // The first GET was the opening load, so the second shows that the signing succeeded and
        // the reload has begun.
        QVERIFY(waitFor([&] { return a.fake.count("GET", kConsent) == 2; }));
        // Signed: the password leaves its field.
        QVERIFY(form);
        QVERIFY(form->passwordField()->text().isEmpty());
        a.fake.releaseHeld();
        QVERIFY(waitFor([&] {
            return findLabel(QStringLiteral("AI persona \u2014 generated, not a real person "
                                            "speaking."),
                             a.screen);
        }));
        // The signing must repeat what was previewed, password included, though the user typed it
        // once.
        const QJsonObject signedBody = a.lastBody(kConsent);
        QCOMPARE(signedBody.value("password").toString(), QStringLiteral(" pw 1 "));
        QCOMPARE(signedBody.value("review_on").toString(), reviewOn);
    }

    void anEmptyPasswordIsNotSent() {
        PersonaApp a;
        a.start(false);
        a.fake.replyJson("POST", kPreview, 200, QJsonObject{{"statement", "S"}});
        a.previewFilled();
        // The member is left out altogether, not sent as an empty string.
        QVERIFY(!a.lastBody(kPreview).contains("password"));
    }

    // Each row names one input of the form, and the test picks the matching action by that name. A
    // signature must cover exactly the statement that was read, so a change to any of these has to
    // void it.
    void anyChangeAfterThePreviewDisablesSigning_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("untick every state") << "states";
        QTest::newRow("a state ticked") << "bequora";
        QTest::newRow("family switch") << "family";
        QTest::newRow("e-mails") << "emails";
        QTest::newRow("voice") << "voice";
        QTest::newRow("name") << "name";
        QTest::newRow("capacity") << "capacity";
        QTest::newRow("review date") << "date";
    }
    void anyChangeAfterThePreviewDisablesSigning() {
        QFETCH(QString, change);
        PersonaApp a;
        // This picker stands in for the date dialog: the test gives it an answer in advance and
        // reads back what it was asked. It is put in place before the screen opens.
        auto dates = std::make_shared<platform::ui::RecordingDatePicker>();
        a.hold<platform::ScopedService<platform::ui::DatePicker>>(dates);
        a.start(false);
        a.fake.replyJson("POST", kPreview, 200, QJsonObject{{"statement", "S"}});
        a.previewFilled();
        ConsentForm *f = a.form();
        QVERIFY(f->signButton()->isEnabled());
        // Typed after the preview so that there is something to empty. With a blank field the last
        // check would pass whatever the form did.
        typeInto(f->passwordField()->lineEdit(), QStringLiteral("pw"));
        // "preview" is the one state ticked at the start, so this tap leaves none ticked.
        if (change == "states") tap(f->stateBox(QStringLiteral("preview")));
        else if (change == "bequora") tap(f->stateBox(QStringLiteral("bequora")));
        else if (change == "family") tap(f->familySwitch());
        else if (change == "emails") typeInto(f->emailField()->lineEdit(), QStringLiteral("c@z"), false);
        else if (change == "voice") tap(f->voiceSwitch());
        else if (change == "name") typeInto(f->nameField()->lineEdit(), QStringLiteral(" Byron"), false);
        else if (change == "capacity") tap(f->capacityBox());
        else if (change == "date") {
            // The answer has to be ready before the tap. Thirty days earlier makes it a true
            // change: a default of 2027-12-15 would become 2027-11-15.
            dates->answer(f->reviewDate().addDays(-30));
            tap(f->reviewButton());
            QVERIFY(waitFor([&] { return !dates->requests().isEmpty() && !f->statement(); }));
            QCOMPARE(dates->requests().first().first, QDate::currentDate());
        }
        QVERIFY(waitFor([&] { return !f->signButton()->isEnabled(); }));
        QVERIFY(!f->statement());
        QVERIFY(!findLabel(QStringLiteral("S"), f));
        // Kept only for signing the statement that went.
        QVERIFY(f->passwordField()->text().isEmpty());
    }

    void aStatementOfAChangedFormIsDropped() {
        PersonaApp a;
        a.start(false);
        a.fake.replyJson("POST", kPreview, 200, QJsonObject{{"statement", "Old form"}}, {.held = true});
        ConsentForm *f = a.form();
        tap(f->capacityBox());
        // The preview request goes out without a name; ticking the capacity box is enough here.
        tap(f->previewButton());
        // The third request is the preview, after the load's two. Waiting for it makes sure the
        // body left with the family switch still off, so the held statement describes a form that
        // no longer exists.
        QVERIFY(a.fake.waitForRequests(3));
        tap(f->familySwitch()); // changed while the preview is out
        a.fake.releaseHeld();
        QVERIFY(waitFor([&] { return a.replies.none(); })); // the preview's reply has been handled
        QVERIFY(!f->statement());
        QVERIFY(!f->signButton()->isEnabled());
    }

    void aFailedSigningKeepsTheEntries() {
        PersonaApp a;
        a.start(false);
        a.fake.replyJson("POST", kPreview, 200, QJsonObject{{"statement", "S"}});
        a.fake.replyDetail("POST", kConsent, 403, QStringLiteral("That password is not right."));
        // Typed before the preview, so the wrong password has to survive both the preview and the
        // refused signing.
        typeInto(a.form()->passwordField()->lineEdit(), QStringLiteral("wrong"));
        a.previewFilled();
        tap(a.form()->signButton());
        QVERIFY(waitFor([&] { return a.snackBars() == QStringList{"That password is not right."}; }));
        QCOMPARE(a.lastBody(kConsent).value("password").toString(), QStringLiteral("wrong"));
        // The statement still matches the form after a refusal, so signing is possible again
        // without a new preview.
        QVERIFY(waitFor([&] { return a.form()->signButton()->isEnabled(); }));
        QCOMPARE(a.form()->nameField()->text(), QStringLiteral("Ada Lovelace"));
        QCOMPARE(a.form()->passwordField()->text(), QStringLiteral("wrong"));
        // Just the opening load asked for the consent: a refused signing does not reload, which
        // would throw the entries away.
        QCOMPARE(a.fake.count("GET", kConsent), 1);
    }

    void aGeneratedReplyShowsItsSupport() {
        PersonaApp a;
        a.start(true);
        a.fake.replyJson("POST", kChat, 200, generated());
        // The outer spaces are there to be trimmed, as the body checked below shows.
        typeInto(a.screen->questionField()->lineEdit(), QStringLiteral("  Did you like the mill?  "));
        pressEnter(a.screen->questionField()->lineEdit());
        QVERIFY(waitFor([&] { return findLabel(QStringLiteral("I sang at the mill."), a.screen); }));
        QCOMPARE(a.fake.requests("POST", kChat).first().body,
                 QByteArray(R"({"question":"Did you like the mill?","voice":false})"));
        QVERIFY(findLabel(QStringLiteral("Generated by AI"), a.screen));
        QVERIFY(findLabel(QStringLiteral("support 88%"), a.screen));
        QVERIFY(findLabel(QStringLiteral("I never said why I left."), a.screen));
        QList<qint64> tiers;
        for (TierChip *chip : shownWidgets<TierChip>(a.screen)) tiers << chip->tier();
        // The 1 comes from the reply, and the 5 is the default for the second sentence, which has
        // no "support_tier".
        QCOMPARE(tiers, (QList<qint64>{1, 5}));
        // Passages start out folded. Checking that first proves that the tap below is what reveals
        // them.
        QVERIFY(!findLabel(QStringLiteral("\u201cI sang every shift\u201d"), a.screen));
        tap(shownWidgets<QToolButton>(a.screen).size() ? findButton(QStringLiteral("Show the passages"), a.screen)
                                                       : nullptr);
        QVERIFY(waitFor([&] { return findLabel(QStringLiteral("\u201cI sang every shift\u201d"), a.screen); }));
        QVERIFY(findLabel(QStringLiteral("The mill \u00b7 verified recording at 12s"), a.screen));
        QVERIFY(a.screen->questionField()->text().isEmpty());
    }

    void plainAndFailedAnswers() {
        PersonaApp a;
        a.start(true);
        // Both answers are queued up front: the first question gets the 200 and the second the
        // 503. The first has neither a fallback nor a reason, so its plain text is empty, yet it
        // still counts as an answered turn.
        a.fake.replyJson("POST", kChat, 200, QJsonObject{{"persona", false}, {"turn_id", "t-2"}});
        a.fake.replyDetail("POST", kChat, 503, QStringLiteral("Resting"));
        typeInto(a.screen->questionField()->lineEdit(), QStringLiteral("First?"));
        tap(a.screen->sendButton());
        // A turn can be listed before its reply is there, so the wait asks for the reply as well,
        // and for the screen to be idle before the next question is sent.
        QVERIFY(waitFor(
            [&] { return a.screen->turns().size() == 1 && a.screen->turns().first().reply && !a.screen->isBusy(); }));
        QVERIFY(!findButton(QStringLiteral("Correct"), a.screen)); // a plain answer is not corrected
        typeInto(a.screen->questionField()->lineEdit(), QStringLiteral("Second?"));
        tap(a.screen->sendButton());
        QVERIFY(waitFor([&] { return a.snackBars() == QStringList{"Resting"}; }));
        // The failed question leaves no turn behind; the one that remains is the first.
        QVERIFY(waitFor([&] { return a.screen->turns().size() == 1 && !a.screen->isBusy(); }));
        QVERIFY(a.screen->questionField()->text().isEmpty()); // not put back
    }

    void corrections_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("a correction") << "  I hummed, I never sang.  "
                                      << QByteArray(R"({"correction":"I hummed, I never sang."})");
        // Saving with nothing typed still sends the request, but with the "correction" member left
        // out instead of empty.
        QTest::newRow("empty is still sent") << "" << QByteArray("{}");
    }
    void corrections() {
        QFETCH(QString, typed);
        QFETCH(QByteArray, sent);
        PersonaApp a;
        a.start(true);
        a.fake.replyJson("POST", kChat, 200, generated());
        a.fake.replyJson("POST", QStringLiteral("/v1/bequora/persona/user-1/turns/t-1/correct"), 200, QJsonObject{});
        typeInto(a.screen->questionField()->lineEdit(), QStringLiteral("The mill?"));
        tap(a.screen->sendButton());
        QVERIFY(waitFor([&] { return findButton(QStringLiteral("Correct"), a.screen); }));
        tap(findButton(QStringLiteral("Correct"), a.screen));
        QWidget *dialog = nullptr;
        // The dialog opens after the tap, so the wait both looks for it and stores it for the
        // lookups that follow.
        QVERIFY(waitFor([&] { return (dialog = a.overlay()) != nullptr; }));
        QVERIFY(findLabel(QStringLiteral("What should it have said?"), dialog));
        // The field is found by its object name, so renaming it in the dialog breaks this lookup.
        auto *field = dialog->findChild<QPlainTextEdit *>(QStringLiteral("correctionField"));
        QVERIFY(field);
        field->setPlainText(typed);
        tap(findButton(QStringLiteral("Save"), dialog));
        // The thanks appear once the service has accepted the correction, so by then the request
        // is there to be read.
        QVERIFY(waitFor([&] {
            return a.snackBars() == QStringList{"Thanks \u2014 the persona will lean away from that phrasing."};
        }));
        QCOMPARE(a.fake.requests("POST", QStringLiteral("/v1/bequora/persona/user-1/turns/t-1/correct")).first().body,
                 sent);
    }

    void turningOff_data() {
        QTest::addColumn<bool>("fails");
        QTest::newRow("withdrawn") << false;
        QTest::newRow("a failed withdrawal is shown") << true;
    }
    void turningOff() {
        QFETCH(bool, fails);
        PersonaApp a;
        a.start(true);
        if (fails) {
            a.fake.replyDetail("DELETE", kConsent, 500, QStringLiteral("Could not turn it off."));
        } else {
            a.fake.replyJson("DELETE", kConsent, 200, QJsonObject{});
            // Queued after start() has used its own consent reply, so this one answers the reload
            // that follows the withdrawal and brings back the form.
            a.fake.replyJson("GET", kConsent, 200, QJsonObject{{"active", false}});
        }
        tap(a.screen->turnOffButton());
        if (fails) {
            QVERIFY(waitFor([&] { return a.snackBars() == QStringList{"Could not turn it off."}; }));
            // A failed withdrawal does not reload: the count stays at the opening load, and the
            // chat keeps its button.
            QCOMPARE(a.fake.count("GET", kConsent), 1);
            QVERIFY(a.screen->turnOffButton()->isVisible());
        } else {
            QVERIFY(waitFor([&] { return findLabel(QStringLiteral("Off by default"), a.screen); }));
            QVERIFY(!a.screen->turnOffButton()->isVisible());
        }
    }

    void closingMidRequest_data() {
        QTest::addColumn<QString>("step");
        QTest::newRow("the load") << "load";
        QTest::newRow("a question") << "ask";
        QTest::newRow("a signing") << "sign";
    }
    void closingMidRequest() {
        QFETCH(QString, step);
        PersonaApp a;
        if (step == "load") {
            // The late replies are errors because a screen that still handled a failed question or
            // signing would show a snack bar, which the last check would catch.
            a.fake.replyDetail("GET", kConsent, 500, QStringLiteral("Late"), {.held = true});
            a.screen = a.open(new PersonaScreen);
            QVERIFY(a.fake.waitForRequests(1));
        } else if (step == "ask") {
            a.start(true);
            a.fake.replyDetail("POST", kChat, 500, QStringLiteral("Late"), {.held = true});
            typeInto(a.screen->questionField()->lineEdit(), QStringLiteral("Hello?"));
            tap(a.screen->sendButton());
            // Two GETs from the load and the question make three requests.
            QVERIFY(a.fake.waitForRequests(3));
        } else {
            a.start(false);
            a.fake.replyJson("POST", kPreview, 200, QJsonObject{{"statement", "S"}});
            a.fake.replyDetail("POST", kConsent, 500, QStringLiteral("Late"), {.held = true});
            a.previewFilled();
            tap(a.form()->signButton());
            // Two GETs, the preview and the signing make four. Waiting for the count ensures that
            // the request is out before the screen closes.
            QVERIFY(a.fake.waitForRequests(4));
        }
        // A QPointer turns null when the screen is destroyed, which tells a deleted screen from
        // one that is merely hidden.
        QPointer<QWidget> screen = a.screen.data();
        a.closeScreens();
        QVERIFY(waitFor([&] { return !screen; }));
        // A late reply comes once the screen is gone; it has been handled once none is out.
        a.fake.releaseHeld();
        QVERIFY(waitFor([&] { return a.replies.none(); }));
        QVERIFY(a.snackBars().isEmpty());
    }
};

QTEST_MAIN(TestPersonaScreen)
#include "tst_persona_screen.moc"

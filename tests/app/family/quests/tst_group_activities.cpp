// The family quests list and the creation sheet: the list with its invitations, the
// code typed by hand, the body of a new quest (participants in order, the theme's
// length, e-mail pieces), the codes dialog, the new quest opening, the recommendation
// (an out-of-date answer is dropped) and the screen closed while a request runs.
#include "../caught_up.h"
#include "fake_service.h"
#include "family/screens/group_activities_screen.h"
#include "platform/ui/buttons.h"
#include "platform/ui/text_field.h"
#include "story/screens/bequora_common.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace testsupport::ui;

namespace {

// This one path serves both the GET that lists the quests and the POST that creates one, so
// request counts on it only mean something together with the method.
const QString kList = QStringLiteral("/v1/bequora/groups");
const QString kInvitations = QStringLiteral("/v1/bequora/groups/invitations");
const QString kAccept = QStringLiteral("/v1/bequora/groups/invitations/accept");
const QString kDecline = QStringLiteral("/v1/bequora/groups/invitations/decline");
const QString kRecommend = QStringLiteral("/v1/bequora/groups/recommendation");
const QString kConnections = QStringLiteral("/v1/connections");

// Builds a list record from defaults, then lays `more` over it. QJsonObject::insert replaces a key
// that is already there, so a caller can change a field but can't take one away; a record without
// participants has to be written out by hand. Ann has contributed and Bo has not, which is where
// "1 of 2 shared" comes from.
QJsonObject quest(const QJsonObject &more = {}) {
    QJsonObject q{{"id", "q-1"},
                  {"theme", "Grandma's kitchen"},
                  {"kind", "activity"},
                  {"status", "open"},
                  {"my_state", "accepted"},
                  {"modality", "any"},
                  {"participants", QJsonArray{QJsonObject{{"name", "Ann"}, {"state", "contributed"}},
                                              QJsonObject{{"name", "Bo"}, {"state", "invited"}}}}};
    for (auto it = more.begin(); it != more.end(); ++it) q.insert(it.key(), it.value());
    return q;
}

// The name becomes the text of the chip in the sheet, and the share code is what a picked chip
// adds to the new quest. The user id is derived from the id: "c1" gives "u-c1".
QJsonObject connection(const QString &id, const QString &name, const QString &code) {
    return QJsonObject{{"id", id}, {"user_id", "u-" + id}, {"name", name}, {"share_code", code}, {"kind", "family"}};
}

// Signs in and scripts what the creation sheet asks for, so a test only has to script the lists
// and the replies it is about. start() brings up the loaded list, openSheet() goes on from there
// to the sheet, and chip() finds a person in it.
class QuestsApp : public testsupport::ScreenFixture {
public:
    QuestsApp() : ScreenFixture(Options{.windowSize = QSize(480, 1400)}) {
        signIn();
        fake.replyJson("GET", kConnections, 200,
                       QJsonArray{connection("c1", "Ann", "KSTR-AAAA-2222"), connection("c2", "Bo", "KSTR-BBBB-3333")});
        // A null recommendation lets a test pick chips without a suggestion turning up in the
        // sheet.
        fake.replyJson("GET", kRecommend, 200, QJsonObject{{"recommendation", QJsonValue()}});
    }

    // Both lists are scripted before the screen opens because the load asks for them at once. On
    // return the load is over, so labels can be looked up without waiting. Tests of a load that
    // fails or hangs open the screen themselves.
    GroupActivitiesScreen *start(const QJsonArray &quests = QJsonArray{quest()},
                                 const QJsonArray &invitations = QJsonArray{}) {
        fake.replyJson("GET", kList, 200, quests);
        fake.replyJson("GET", kInvitations, 200, invitations);
        auto *s = open(new GroupActivitiesScreen);
        // QVERIFY leaves the enclosing function with a bare return, which doesn't compile in a
        // function that returns a pointer, hence the void lambda. A failure marks the test as
        // failed but leaves only the lambda, so start() still goes on.
        [&] { QVERIFY(waitUntil([s] { return !s->isLoading(); })); }();
        settle();
        return s;
    }
    // The button decides which kind of sheet opens: "New quest" by default, or "Start an event".
    // The result is null if no sheet came up in time.
    CreateActivitySheet *openSheet(GroupActivitiesScreen *s, const QString &button = QStringLiteral("New quest")) {
        tap(findButton(button, s));
        [&] { QVERIFY(waitUntil([this] { return overlay<CreateActivitySheet>(); })); }();
        settle();
        return overlay<CreateActivitySheet>();
    }
    // The chips depend on the answer with the connections, so the button may not be there yet when
    // the sheet is. The outcome of the wait is not checked: after a timeout the second lookup
    // simply gives null.
    QAbstractButton *chip(CreateActivitySheet *sheet, const QString &name) {
        waitUntil([&] { return findButton(name, sheet) != nullptr; });
        return findButton(name, sheet);
    }
};

} // namespace

// Qt Test runs each private slot as a test and takes its rows from the slot of the same name
// ending in _data. The static helpers are called directly; tests that need a screen build their
// own QuestsApp, so scripted replies and request counts don't carry over from one row to the next.
class TestGroupActivities : public QObject {
    Q_OBJECT

private slots:
    // The subtitle counts the participants whose state is "contributed" against all of them, then
    // adds the person's own state, and "closed" only for a closed quest. A known state gets a
    // capitalised label, while an unknown one such as "paused" is shown just as it came.
    void cardSubtitle_data() {
        QTest::addColumn<QJsonObject>("activity");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("open") << quest() << "1 of 2 shared \u00b7 Accepted";
        QTest::newRow("closed") << quest({{"status", "closed"}, {"my_state", "contributed"}})
                                << "1 of 2 shared \u00b7 Contributed \u00b7 closed";
        // A record that lacks the participants key altogether counts as 0 of 0.
        QTest::newRow("no participants") << QJsonObject{{"status", "open"}, {"my_state", "invited"}}
                                         << "0 of 0 shared \u00b7 Invited";
        QTest::newRow("unknown state raw") << quest({{"my_state", "paused"}}) << "1 of 2 shared \u00b7 paused";
    }
    void cardSubtitle() {
        QFETCH(QJsonObject, activity);
        QFETCH(QString, subtitle);
        QCOMPARE(GroupActivitiesScreen::cardSubtitle(activity), subtitle);
    }

    void listShowsInvitationsCodeButtonAndEmptyState() {
        QuestsApp a;
        // The invitation has no "from", so the row must fall back to "From family";
        // joiningSendsTheCodeAndReloads covers a named sender.
        auto *s = a.start(QJsonArray{}, QJsonArray{QJsonObject{{"invite_token", "inv-1"}, {"theme", "Lake days"}}});
        QVERIFY(findLabel("Invitations", s));
        QVERIFY(findLabel("Lake days", s));
        QVERIFY(findLabel("From family", s));
        QVERIFY(findButton("I have an invitation code", s));
        QVERIFY(findLabel("No quests yet", s));
        QCOMPARE(a.fake.count("GET", kList), 1);
        QCOMPARE(a.fake.count("GET", kInvitations), 1);
    }

    // The quests arrive with a 200, yet the screen shows the failure of the invitations: half a
    // load is not presented as a whole one. The text is the detail the service sent.
    void eitherListFailingFailsTheLoad() {
        QuestsApp a;
        a.fake.replyJson("GET", kList, 200, QJsonArray{quest()});
        a.fake.replyDetail("GET", kInvitations, 500, QStringLiteral("Invitations are resting."));
        auto *s = a.open(new GroupActivitiesScreen);
        QVERIFY(a.waitUntil([&] { return s->loadingBody()->failureLabel(); }));
        QCOMPARE(s->loadingBody()->failureLabel()->text(), QStringLiteral("Invitations are resting."));
    }

    void joiningSendsTheCodeAndReloads_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("path");
        QTest::newRow("join") << "Join" << kAccept;
        QTest::newRow("decline") << "Decline" << kDecline;
    }
    // Join and Decline send the same body, the invitation's token, and differ only in the path.
    // Either one is followed by a reload.
    void joiningSendsTheCodeAndReloads() {
        QFETCH(QString, button);
        QFETCH(QString, path);
        QuestsApp a;
        auto *s = a.start(QJsonArray{quest()},
                          QJsonArray{QJsonObject{{"invite_token", "inv-1"}, {"theme", "Lake days"}, {"from", "Ann"}}});
        QVERIFY(findLabel("From Ann", s));
        a.fake.replyJson("POST", path, 200, QJsonObject{});
        // Scripted before the tap, so that the reload gets an empty invitation list and the "Lake
        // days" row can go away.
        a.fake.replyJson("GET", kInvitations, 200, QJsonArray{});
        tap(findButton(button, s));
        // Both conditions are needed: the row must be gone and the list must have been fetched a
        // second time, once for the first load and once for the reload.
        QVERIFY(a.waitUntil([&] { return !findLabel("Lake days", s) && a.fake.count("GET", kList) == 2; }));
        QCOMPARE(a.fake.requests("POST", path).first().json(), QJsonValue(QJsonObject{{"token", "inv-1"}}));
        QCOMPARE(a.snackBars(), QStringList{});
    }

    // Blanks around a code are dropped, so "  inv-9 " is sent as "inv-9" and three blanks count as
    // no answer. The cancelled row types a valid code to show that the button pressed decides, not
    // the text.
    void codeTypedByHand_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("press");
        QTest::addColumn<QString>("sent"); // empty: nothing sent
        QTest::newRow("trimmed code") << "  inv-9 "
                                      << "Continue"
                                      << "inv-9";
        QTest::newRow("empty answer") << "   "
                                      << "Continue"
                                      << "";
        QTest::newRow("cancelled") << "inv-9"
                                   << "Cancel"
                                   << "";
    }
    void codeTypedByHand() {
        QFETCH(QString, typed);
        QFETCH(QString, press);
        QFETCH(QString, sent);
        QuestsApp a;
        auto *s = a.start();
        a.fake.replyJson("POST", kAccept, 200, QJsonObject{});
        tap(findButton("I have an invitation code", s));
        // The field and the dialog's buttons are looked up without the screen as parent, since the
        // dialog is an overlay and not part of the screen.
        QVERIFY(a.waitUntil([] { return findField("Paste the code from your email") != nullptr; }));
        typeInto(findField("Paste the code from your email"), typed);
        tap(findButton(press));
        // A count of zero would also hold right after the tap, so this branch first waits for the
        // dialog to go and for the client to catch up, and only then counts.
        if (sent.isEmpty()) {
            QVERIFY(a.waitUntil([&] { return !a.overlay(); }));
            // The dialog's answer was taken as it closed: a request it started is in by now.
            QVERIFY(family_tests::clientCaughtUp(a));
            QCOMPARE(a.fake.count("POST", kAccept), 0);
            return;
        }
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kAccept) == 1; }));
        QCOMPARE(a.fake.requests("POST", kAccept).first().json(), QJsonValue(QJsonObject{{"token", sent}}));
    }

    void newActivityBody() {
        // The theme is trimmed, the share codes come before the e-mail addresses, and an address
        // given twice is sent twice. One flag is passed while both relevance_check and adaptive
        // come out true; pickedCodeThenTwoEmailsInOrder, where they differ, keeps the two apart.
        const JsonBody body = CreateActivitySheet::newActivity(
            QStringLiteral("  Lake  "), QStringLiteral("event"), QStringLiteral("photo"), true,
            {QStringLiteral("KSTR-AAAA-2222")}, {QStringLiteral("a@x.org"), QStringLiteral("a@x.org")});
        // The members in this order, as sent.
        const QByteArray wire = R"({"theme":"Lake","kind":"event","modality":"photo","relevance_check":true,)"
                                R"("adaptive":true,"participants":[{"share_code":"KSTR-AAAA-2222"},)"
                                R"({"email":"a@x.org"},{"email":"a@x.org"}]})";
        // The bytes are compared because QJsonObject keeps its keys sorted: a comparison of parsed
        // objects would not notice members that changed places.
        QCOMPARE(body.toJson(), wire);
    }

    void emailPieces_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("emails");
        QTest::newRow("comma and blank") << "a@x.org, b@y.org" << QStringList{"a@x.org", "b@y.org"};
        QTest::newRow("runs of separators") << " ,a@x.org ,, \n b@y.org," << QStringList{"a@x.org", "b@y.org"};
        QTest::newRow("pieces without @ dropped") << "ann, a@x.org bob" << QStringList{"a@x.org"};
        QTest::newRow("none") << "ann bob" << QStringList{};
    }
    void emailPieces() {
        QFETCH(QString, text);
        QFETCH(QStringList, emails);
        QCOMPARE(CreateActivitySheet::emailsOf(text), emails);
    }

    // Follows a whole creation from the sheet to the opened quest: a chip, a theme, two addresses
    // and a modality go in, one POST comes out, and its participants are the picked code first,
    // then the addresses as typed.
    void pickedCodeThenTwoEmailsInOrder() {
        QuestsApp a;
        auto *s = a.start();
        auto *sheet = a.openSheet(s);
        QVERIFY(findLabel("New family quest", sheet));
        tap(a.chip(sheet, "Bo"));
        QCOMPARE(sheet->pickedCodes(), QStringList{"KSTR-BBBB-3333"});
        typeInto(sheet->themeField()->lineEdit(), QStringLiteral("  Grandma's kitchen "));
        typeInto(sheet->emailField()->lineEdit(), QStringLiteral("c@x.org, d@y.org"));
        // The modality is chosen by its position in the box, so a new option placed before Voice
        // would make this test send something else.
        sheet->modalityBox()->setCurrentIndex(2); // Voice
        a.fake.replyJson("POST", kList, 200, QJsonObject{{"id", "q-new"}});
        // The new quest's own load is left hanging, as the test only needs its screen to come to
        // the top.
        a.fake.hang("GET", QStringLiteral("/v1/bequora/groups/q-new"));
        tap(sheet->startButton());
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kList) == 1; }));
        // The parsed object serves for checks of single values, which give a clearer failure than
        // the long byte comparison further down.
        const QJsonObject body = a.fake.requests("POST", kList).first().json().toObject();
        QCOMPARE(body.value("participants").toArray(),
                 (QJsonArray{QJsonObject{{"share_code", "KSTR-BBBB-3333"}}, QJsonObject{{"email", "c@x.org"}},
                             QJsonObject{{"email", "d@y.org"}}}));
        QCOMPARE(body.value("theme"), QJsonValue("Grandma's kitchen"));
        QCOMPARE(body.value("kind"), QJsonValue("activity"));
        QCOMPARE(body.value("modality"), QJsonValue("voice"));
        QCOMPARE(body.value("relevance_check"), QJsonValue(false));
        QCOMPARE(body.value("adaptive"), QJsonValue(true));
        // On the wire the members come in the new quest's order.
        const QByteArray wire = "{\"theme\":\"Grandma's kitchen\",\"kind\":\"activity\",\"modality\":\"voice\","
                                R"("relevance_check":false,"adaptive":true,"participants":)"
                                R"([{"share_code":"KSTR-BBBB-3333"},{"email":"c@x.org"},{"email":"d@y.org"}]})";
        QCOMPARE(a.fake.requests("POST", kList).first().body, wire);
        // No codes to show: the list reloads and the new quest opens.
        QVERIFY(a.waitUntil([&] { return a.top<GroupActivityScreen>() != nullptr; }));
        // One fetch for the first load and one for the reload after the creation.
        QCOMPARE(a.fake.count("GET", kList), 2);
    }

    // The picks keep the order of the taps, not that of the connections: Ann gives [Ann], Bo [Ann,
    // Bo], Ann again takes her out and leaves [Bo], and the last tap puts her back at the end,
    // [Bo, Ann]. The order matters because the participants are sent in it.
    void reselectedChipMovesToTheEnd() {
        QuestsApp a;
        auto *s = a.start();
        auto *sheet = a.openSheet(s);
        tap(a.chip(sheet, "Ann"));
        tap(a.chip(sheet, "Bo"));
        tap(a.chip(sheet, "Ann"));
        tap(a.chip(sheet, "Ann"));
        QCOMPARE(sheet->pickedCodes(), (QStringList{"KSTR-BBBB-3333", "KSTR-AAAA-2222"}));
    }

    // Each row breaks one of the two conditions. "  ab  " is six characters long but only two once
    // trimmed, one short of what threeCharacterThemeIsAccepted shows to be enough. "ann, bob"
    // holds no @, so it yields no address, and no chip is picked either.
    void refusedBeforeAnythingIsSent_data() {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("emails");
        QTest::newRow("two characters with spaces") << "  ab  "
                                                    << "c@x.org";
        QTest::newRow("no one in it") << "Lake weekend"
                                      << "ann, bob";
    }
    void refusedBeforeAnythingIsSent() {
        QFETCH(QString, theme);
        QFETCH(QString, emails);
        QuestsApp a;
        auto *s = a.start();
        auto *sheet = a.openSheet(s);
        typeInto(sheet->themeField()->lineEdit(), theme);
        typeInto(sheet->emailField()->lineEdit(), emails);
        tap(sheet->startButton());
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains("Add a theme and at least one person"); }));
        // The snack bar is the sign that the press was dealt with, so the zero count is taken
        // after it.
        QCOMPARE(a.fake.count("POST", kList), 0);
        // The same sheet must still be open, so the person can put the entry right.
        QCOMPARE(a.overlay<CreateActivitySheet>(), sheet);
    }

    // The lower edge of the theme's length: " abc " is accepted with three characters after
    // trimming. The sheet is opened through "Start an event", which must show in its title and in
    // the kind that is sent.
    void threeCharacterThemeIsAccepted() {
        QuestsApp a;
        auto *s = a.start();
        auto *sheet = a.openSheet(s, QStringLiteral("Start an event"));
        QVERIFY(findLabel("New shared event", sheet));
        typeInto(sheet->themeField()->lineEdit(), QStringLiteral(" abc "));
        typeInto(sheet->emailField()->lineEdit(), QStringLiteral("c@x.org"));
        // The creation never gets an answer, which holds the sheet in its busy state long enough
        // to look at the button's text and see it disabled.
        a.fake.hang("POST", kList);
        tap(sheet->startButton());
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kList) == 1; }));
        const QJsonObject body = a.fake.requests("POST", kList).first().json().toObject();
        QCOMPARE(body.value("theme"), QJsonValue("abc"));
        QCOMPARE(body.value("kind"), QJsonValue("event"));
        QVERIFY(a.waitUntil([&] { return sheet->startButton()->text() == QStringLiteral("Starting\u2026"); }));
        QVERIFY(!sheet->startButton()->isEnabled());
    }

    // The sheet from the keyboard: it opens in the theme field, and Enter in either
    // text field starts, as the button does.
    void enterInATextFieldStarts_data() {
        QTest::addColumn<bool>("fromEmails");
        QTest::newRow("in the theme") << false;
        QTest::newRow("in the emails") << true;
    }
    void enterInATextFieldStarts() {
        QFETCH(bool, fromEmails);
        QuestsApp a;
        auto *s = a.start();
        auto *sheet = a.openSheet(s);
        // Focus may reach the field a little after the sheet appears, so this check is retried
        // until it holds.
        QTRY_VERIFY(sheet->themeField()->lineEdit()->hasFocus());
        typeInto(sheet->emailField()->lineEdit(), QStringLiteral("c@x.org"));
        // Both fields are filled before Enter is pressed in either of them; with one still empty
        // the sheet would refuse and send nothing.
        typeInto(sheet->themeField()->lineEdit(), QStringLiteral("Lake"));
        a.fake.hang("POST", kList);
        QLineEdit *field = fromEmails ? sheet->emailField()->lineEdit() : sheet->themeField()->lineEdit();
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kList) == 1; }));
        QCOMPARE(a.fake.requests("POST", kList).first().json().toObject().value("theme"), QJsonValue("Lake"));
    }

    // A refused creation shows the service's detail and leaves the same sheet open with the theme
    // as typed, ready for another try.
    void failedCreateKeepsTheSheet() {
        QuestsApp a;
        auto *s = a.start();
        auto *sheet = a.openSheet(s);
        typeInto(sheet->themeField()->lineEdit(), QStringLiteral("Lake"));
        typeInto(sheet->emailField()->lineEdit(), QStringLiteral("c@x.org"));
        a.fake.replyDetail("POST", kList, 400, QStringLiteral("Too many quests."));
        tap(sheet->startButton());
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains("Too many quests."); }));
        QCOMPARE(a.overlay<CreateActivitySheet>(), sheet);
        QCOMPARE(sheet->themeField()->text(), QStringLiteral("Lake"));
        // The button comes back once the failed step has settled, which may be a turn
        // after the snack bar.
        QVERIFY(a.waitUntil([&] { return sheet->startButton()->isEnabled(); }));
    }

    // When the creation answers with mailed invitations, their codes are shown first and the quest
    // opens only once the dialog is dismissed with "Done". Compare pickedCodeThenTwoEmailsInOrder,
    // where the answer holds no invitations and the quest opens straight away.
    void codesDialogListsMailedInvitationsBeforeOpening() {
        QuestsApp a;
        auto *s = a.start();
        auto *sheet = a.openSheet(s);
        typeInto(sheet->themeField()->lineEdit(), QStringLiteral("Lake"));
        typeInto(sheet->emailField()->lineEdit(), QStringLiteral("c@x.org d@y.org"));
        a.fake.replyJson(
            "POST", kList, 200,
            QJsonObject{{"id", "q-new"},
                        {"invitations",
                         QJsonArray{QJsonObject{{"name", "Cy"}, {"email", "c@x.org"}, {"invite_token", "code-c"}},
                                    QJsonObject{{"name", "Di"}, {"email", "d@y.org"}, {"invite_token", "code-d"}},
                                    QJsonObject{{"name", "Ann"}, {"email", QJsonValue()}, {"invite_token", "x"}}}}});
        a.fake.hang("GET", QStringLiteral("/v1/bequora/groups/q-new"));
        tap(sheet->startButton());
        QVERIFY(a.waitUntil([] { return findLabel("Cy: code-c") != nullptr; }));
        QVERIFY(findLabel("Di: code-d"));
        // Ann's invitation has a token like the others but a null e-mail, and that alone keeps it
        // out of the dialog.
        QVERIFY(!findLabel("Ann: x"));
        QVERIFY(findLabel("Email isn't set up yet \u2014 share each code by hand. It is shown only once."));
        QVERIFY(family_tests::clientCaughtUp(a)); // what the creation set going beside the codes has run
        QVERIFY(!a.top<GroupActivityScreen>());   // opens only after "Done"
        tap(findButton("Done"));
        QVERIFY(a.waitUntil([&] { return a.top<GroupActivityScreen>() != nullptr; }));
    }

    void dismissedSheetChangesNothing() {
        QuestsApp a;
        auto *s = a.start();
        a.openSheet(s);
        // Forgets the fetch of the first load; without this the count below would be 1 although
        // the dismissal did nothing.
        a.fake.clearRequests();
        tapOutsideOverlay(a.navigator());
        QVERIFY(a.waitUntil([&] { return !a.overlay<CreateActivitySheet>(); }));
        QVERIFY(family_tests::clientCaughtUp(a)); // a reload the dismissal started is in by now
        QCOMPARE(a.fake.count("GET", kList), 0);
        QCOMPARE(a.top<GroupActivitiesScreen>(), s);
    }

    // Two picks in quick succession start two recommendation requests. The answer to the first is
    // held until the second has been shown, and must then be ignored, since it was given for Ann
    // alone while Ann and Bo are picked by now.
    void olderRecommendationIsDropped() {
        QuestsApp a;
        auto *s = a.start();
        // Takes away the null recommendation scripted in the constructor, so the two replies below
        // are the ones used. That clears the connections too, and they are scripted again because
        // the chips are made from them.
        a.fake.clearScripts();
        a.fake.replyJson(
            "GET", kConnections, 200,
            QJsonArray{connection("c1", "Ann", "KSTR-AAAA-2222"), connection("c2", "Bo", "KSTR-BBBB-3333")});
        // The first answer comes after the second.
        a.fake.replyJson("GET", kRecommend, 200,
                         QJsonObject{{"recommendation", QJsonObject{{"style", "photos"}, {"deadline_days", 3}}}},
                         {.held = true});
        // The replies are handed out in the order they were scripted: the held one goes to the
        // first request and this one to the second.
        a.fake.replyJson("GET", kRecommend, 200,
                         QJsonObject{{"recommendation", QJsonObject{{"style", "voice notes"},
                                                                    {"deadline_days", 7},
                                                                    {"reason", "They like to talk"}}}});
        auto *sheet = a.openSheet(s);
        tap(a.chip(sheet, "Ann"));
        // The first request has to be out before Bo is picked, so that the held answer belongs to
        // the choice of Ann alone.
        QVERIFY(a.waitUntil([&] { return a.fake.count("GET", kRecommend) == 1; }));
        tap(a.chip(sheet, "Bo"));
        QVERIFY(a.waitUntil([&] { return sheet->recommendation().has_value(); }));
        QVERIFY(findLabel("Suggested: voice notes within 7 days", sheet));
        QVERIFY(findLabel("They like to talk", sheet));
        a.fake.releaseHeld(); // the late, older answer arrives and is dropped
        QVERIFY(family_tests::clientCaughtUp(a));
        QCOMPARE(a.fake.count("GET", kRecommend), 2);
        // The second request names everyone picked, in the order of the taps and joined by commas.
        QCOMPARE(a.fake.requests("GET", kRecommend).last().queryValue("share_codes"),
                 QStringLiteral("KSTR-AAAA-2222,KSTR-BBBB-3333"));
        // Had the late answer been taken, this label would now speak of photos within 3 days.
        QVERIFY(findLabel("Suggested: voice notes within 7 days", sheet));
    }

    void closingMidRequest() {
        QuestsApp a;
        a.fake.hang("GET", kList);
        a.fake.hang("GET", kInvitations);
        // A QPointer turns null when the screen is destroyed, which is how the wait below learns
        // that the close is complete. A plain pointer would be left dangling.
        QPointer<GroupActivitiesScreen> s = a.open(new GroupActivitiesScreen);
        QVERIFY(a.waitForRequests(2));
        a.closeScreens();
        QVERIFY(a.waitUntil([&] { return s.isNull(); }));
        // The hung requests never answer: what the close set going has run by now.
        QVERIFY(family_tests::clientCaughtUp(a));
        QCOMPARE(a.requestedSnackBars(), QStringList{});
    }

    // The reply is a success held back until the sheet is gone. With the sheet open it would lead
    // on to the new quest; after the close it must open nothing and say nothing.
    void closingTheSheetMidCreate() {
        QuestsApp a;
        auto *s = a.start();
        QPointer<CreateActivitySheet> sheet = a.openSheet(s);
        typeInto(sheet->themeField()->lineEdit(), QStringLiteral("Lake"));
        typeInto(sheet->emailField()->lineEdit(), QStringLiteral("c@x.org"));
        a.fake.replyJson("POST", kList, 200, QJsonObject{{"id", "q-new"}}, {.held = true});
        tap(sheet->startButton());
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kList) == 1; }));
        a.closeScreens();
        QVERIFY(a.waitUntil([&] { return sheet.isNull(); }));
        a.fake.releaseHeld(); // a late reply comes once the screen is gone
        QVERIFY(family_tests::clientCaughtUp(a));
        QCOMPARE(a.requestedSnackBars(), QStringList{});
        QVERIFY(!a.top<GroupActivityScreen>());
    }
};

// Supplies main() with the application object the widgets need. The .moc file is included after it
// because a Q_OBJECT class defined in a .cpp file needs its generated code in the same file.
QTEST_MAIN(TestGroupActivities)
#include "tst_group_activities.moc"

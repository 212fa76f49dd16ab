// Questions from family: the three tabs (the count on "For me", the deferred mark, the
// invitation rows and their stop, the sent questions with their answers), what an
// invitation sends (all four members, nulls for blanks, no e-mail address with a
// chosen connection), the code shown once, accepting a code, composing a question of
// each kind, and the screens closed while a request runs.
#include "../caught_up.h"
#include "fake_service.h"
#include "family/connections.h"
#include "family/screens/answer_prompt_screen.h"
#include "family/screens/family_prompts_screen.h"
#include "family/screens/family_views.h"
#include "family/track_c_api.h"
#include "kit/row_list.h"
#include "platform/media/media_picker.h"
#include "platform/service_slot.h"
#include "platform/ui/buttons.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/growing_text_edit.h"
#include "platform/ui/icons.h"
#include "platform/ui/text_field.h"
#include "support/doubles/test_media_picker.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

using namespace testsupport::ui;
using platform::media::MediaPicker;
using platform::media::TestMediaPicker;

namespace {

const QString kQueue = QStringLiteral("/v1/bequora/family-prompts/queue");
// One path serves three purposes: GET lists the invitations, POST creates one, and DELETE with an
// id added, such as /ci-1, stops it.
const QString kInvites = QStringLiteral("/v1/bequora/family-prompts/invites");
const QString kCanAsk = QStringLiteral("/v1/bequora/family-prompts/can-ask");
const QString kSent = QStringLiteral("/v1/bequora/family-prompts/sent");
const QString kAccept = QStringLiteral("/v1/bequora/family-prompts/invites/accept");
// The last piece is the user id that the tests hand to SendPromptScreen, so a matching request
// shows that the question went to the right person.
const QString kSend = QStringLiteral("/v1/bequora/family-prompts/to/u-9");

// The id, kind and status vary; the framing and the contributor stay the same. "Ann" therefore
// appears in titles and subtitles, and rows can be found by "What was your first job?".
QJsonObject prompt(const QString &id, const QString &kind = QStringLiteral("question"),
                   const QString &status = QStringLiteral("with_subject")) {
    return QJsonObject{{"id", id},
                       {"kind", kind},
                       {"framing", "What was your first job?"},
                       {"status", status},
                       {"contributor", QJsonObject{{"name", "Ann"}}},
                       {"contributor_words", QJsonObject{{"text", "Tell me!"}}}};
}

// Signs in but scripts no replies, so a test calls lists() before start(). A reload is then seen
// as loads() going from 1 to 2.
class PromptsApp : public testsupport::ScreenFixture {
public:
    PromptsApp() : ScreenFixture(Options{.windowSize = QSize(480, 1400)}) { signIn(); }

    // The four lists of the next load (each script answers once; the last one keeps
    // answering). Without `sent`, the sent questions are left for the test to script.
    void lists(const QJsonArray &queue, const QJsonArray &invites = {}, const QJsonArray &askable = {},
               const std::optional<QJsonArray> &sent = QJsonArray{}) {
        fake.replyJson("GET", kQueue, 200, queue);
        fake.replyJson("GET", kInvites, 200, invites);
        fake.replyJson("GET", kCanAsk, 200, askable);
        // std::nullopt and an empty array differ: the first scripts nothing for the sent
        // questions, the second scripts a reply that holds none.
        if (sent) fake.replyJson("GET", kSent, 200, *sent);
    }
    // Returns only when the lists are in and their content is shown, so the first load is
    // complete. Tests that want a failed or unfinished load must open the screen themselves.
    FamilyPromptsScreen *start() {
        auto *s = open(new FamilyPromptsScreen);
        // QVERIFY contains a plain return, which would not compile directly in a function that
        // returns a value. Inside the lambda it does, and after a timeout the screen is still
        // returned.
        [&] { QVERIFY(waitUntil([s] { return !s->isLoading() && s->loadingBody()->content(); })); }();
        return s;
    }
    // Counts requests for one of the four lists. A load asks for the queue once, so this is the
    // number of loads begun, whether or not they have finished.
    int loads() const { return fake.count("GET", kQueue); }
    void showTab(FamilyPromptsScreen *s, int index) {
        s->tabs()->setCurrentIndex(index);
        settle();
    }
    // The dialog opens some time after invite() or the tap, so this polls the overlay for it. It
    // gives null when the wait runs out, which is why callers check the result before using it.
    InviteContributorForm *inviteForm() {
        InviteContributorForm *form = nullptr;
        waitUntil([&] {
            QWidget *top = overlay();
            form = top ? top->findChild<InviteContributorForm *>() : nullptr;
            return form != nullptr;
        });
        return form;
    }
};

} // namespace

class TestFamilyPrompts : public QObject {
    Q_OBJECT

private slots:
    void sentStatusLabels_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("label");
        QTest::newRow("queued") << "queued"
                                << "Waiting";
        QTest::newRow("with them") << "with_subject"
                                   << "With them";
        QTest::newRow("held") << "held_for_later"
                              << "Answered \u2014 saved for later";
        QTest::newRow("answered") << "answered"
                                  << "Answered";
        // A status without a wording of its own is passed through unchanged, so a new one from the
        // service still shows something.
        QTest::newRow("unknown as it came") << "declined"
                                            << "declined";
    }
    void sentStatusLabels() {
        QFETCH(QString, status);
        QFETCH(QString, label);
        QCOMPARE(family_prompts::sentStatusLabel(status), label);
    }

    void invitationEntries_data() {
        QTest::addColumn<QStringList>("entered"); // name, relationship, email, connection user id
        QTest::addColumn<QString>("body");        // what goes out
        // Entries are trimmed, and what is then empty goes out as null and not as "". The two
        // spaces given as the relationship therefore become null.
        QTest::newRow("by email, blanks as null")
            << QStringList{" Ann ", "  ", " ann@example.com ", ""}
            << R"({"name":"Ann","relationship":null,"email":"ann@example.com","connection_user_id":null})";
        QTest::newRow("a connection: its id, no address typed before")
            << QStringList{"Bo", "son", "bo@example.com", "u-2"}
            << R"({"name":"Bo","relationship":"son","email":null,"connection_user_id":"u-2"})";
        QTest::newRow("nothing but a name")
            << QStringList{"Cy", "", "", ""}
            << R"({"name":"Cy","relationship":null,"email":null,"connection_user_id":null})";
    }
    void invitationEntries() {
        QFETCH(QStringList, entered);
        QFETCH(QString, body);
        PromptsApp a;
        a.lists({});
        auto *s = a.start();
        // The reply leaves out "token" on purpose, so that the branch without a code dialog is
        // taken.
        a.fake.replyJson("POST", kInvites, 201, QJsonObject{{"id", "ci-1"}, {"name", entered.at(0).trimmed()}});
        // The invitation itself, as the dialog hands it over.
        s->invite();
        InviteContributorForm *form = a.inviteForm();
        QVERIFY(form);
        form->nameField()->setText(entered.at(0));
        form->relationshipField()->setText(entered.at(1));
        form->emailField()->setText(entered.at(2));
        // There are no connections in this test, so the form has no box to choose from. The id is
        // added to the form's own entries by hand, and the dialog is closed with that map as its
        // result.
        QVariantMap entries = form->entries();
        entries.insert(QStringLiteral("connection_user_id"), entered.at(3));
        platform::ui::pop(form, QVariant(entries));
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kInvites) == 1; }));
        // The raw text is compared, so the order of the members matters too, and a member left out
        // would not pass for one that is null.
        QCOMPARE(QString::fromUtf8(a.fake.requests("POST", kInvites).first().body), body);
        // No token in the reply: no code dialog, but the lists reload.
        QVERIFY(a.waitUntil([&] { return a.loads() == 2; }));
        QVERIFY(!a.overlay());
    }

    void invitingAChosenConnectionHidesEmailAndSendsNoAddress() {
        PromptsApp a;
        a.fake.replyJson(
            "GET", QStringLiteral("/v1/connections"), 200,
            QJsonArray{QJsonObject{{"id", "c1"}, {"user_id", "u-2"}, {"name", "Bo"}, {"share_code", "KSTR-BBBB-3333"}},
                       QJsonObject{{"id", "c2"},
                                   {"user_id", QJsonValue::Null},
                                   {"name", "No account"},
                                   {"share_code", "KSTR-CCCC-4444"}}});
        // Both connections have to be known to the client before the form opens. The one without a
        // user id counts here as well, although it must not appear in the box.
        QVERIFY(a.waitUntil([] { return readClient(connectionsProvider)->state().size() == 2; }));
        a.lists({});
        auto *s = a.start();
        a.fake.replyJson("POST", kInvites, 201,
                         QJsonObject{{"id", "ci-1"}, {"name", "Bo"}, {"status", "pending"}, {"token", "ASK-7F3A"}});
        a.showTab(s, 1);
        tap(findButton("Invite someone", s));
        InviteContributorForm *form = a.inviteForm();
        QVERIFY(form);
        QComboBox *box = form->connectionBox();
        QVERIFY(box);
        // "Someone else" first, then only the connections that have an account.
        QCOMPARE(box->count(), 2);
        QCOMPARE(box->itemText(0), QStringLiteral("Someone else (by email)"));
        QCOMPARE(box->itemText(1), QStringLiteral("Bo"));
        // The address is typed before the connection is chosen, so the field that is then hidden
        // still holds it. The request must send null all the same.
        typeInto(form->emailField()->lineEdit(), "typed@example.com");
        box->setCurrentIndex(1);
        // Qt sends activated only when a person makes the choice, not for setCurrentIndex(). The
        // test therefore sends it itself; otherwise the form would not act on the change.
        emit box->activated(1);
        QCOMPARE(form->nameField()->text(), QStringLiteral("Bo"));
        QVERIFY(!isShown(form->emailField()));
        tap(findButton("Invite"));
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kInvites) == 1; }));
        QCOMPARE(QString::fromUtf8(a.fake.requests("POST", kInvites).first().body),
                 QStringLiteral(R"({"name":"Bo","relationship":null,"email":null,"connection_user_id":"u-2"})"));
        // The code, once, then the reload.
        QVERIFY(a.waitUntil([&] { return findLabel("Give Bo this code (shown only once):\n\nASK-7F3A"); }));
        // Still one load: the lists are not fetched again while the code is on the screen. Closing
        // the dialog with "Done" brings the second.
        QCOMPARE(a.loads(), 1);
        tap(findButton("Done"));
        QVERIFY(a.waitUntil([&] { return a.loads() == 2; }));
    }

    // Both buttons have to come to the same end: the dialog closes and nothing else happens,
    // neither a request nor a message.
    void blankNameOrCancelSendsNothing_data() {
        QTest::addColumn<QString>("button");
        QTest::newRow("blank name") << "Invite";
        QTest::newRow("cancel") << "Cancel";
    }
    void blankNameOrCancelSendsNothing() {
        QFETCH(QString, button);
        PromptsApp a;
        a.lists({});
        auto *s = a.start();
        s->invite();
        InviteContributorForm *form = a.inviteForm();
        QVERIFY(form);
        QVERIFY(!form->connectionBox()); // no connections: no choice
        // Only the name is blank; a usable address is filled in. That shows that an address alone
        // is not enough for an invitation.
        form->nameField()->setText(QStringLiteral("   "));
        form->emailField()->setText(QStringLiteral("ann@example.com"));
        tap(findButton(button));
        QVERIFY(a.waitUntil([&] { return !a.overlay(); }));
        QVERIFY(family_tests::clientCaughtUp(a)); // a request the form started is in by now
        QCOMPARE(a.fake.count("POST", kInvites), 0);
        // The lists stay as they were, because nothing was changed that would call for a reload.
        QCOMPARE(a.loads(), 1);
        QCOMPARE(a.requestedSnackBars(), QStringList{});
    }

    void forMeCountsAndMarksDeferred() {
        PromptsApp a;
        a.lists({});
        auto *s = a.start();
        // An empty queue shows the bare title, without "(0)". The number appears only once there
        // are questions.
        QCOMPARE(s->tabs()->tabText(0), QStringLiteral("For me"));
        QCOMPARE(s->tabs()->currentIndex(), 0);
        QVERIFY(findLabel("No questions waiting", s));

        // The replies scripted here take over for the next load, since the first load has already
        // used up the earlier ones.
        a.lists({prompt("fp-1", "photo", "deferred"), prompt("fp-2", "topic")});
        s->load();
        // The data and the tab title are awaited one after the other, so the test doesn't rely on
        // both changing at the same moment.
        QVERIFY(a.waitUntil([&] { return s->queue().size() == 2; }));
        QVERIFY(a.waitUntil([&] { return s->tabs()->tabText(0) == QStringLiteral("For me (2)"); }));
        QVERIFY(!findLabel("No questions waiting", s));
        RowList *list = s->queueList();
        QCOMPARE(list->count(), 2);
        // A deferred question shows its state in place of the sender. The second row has the same
        // contributor but another status, so it names Ann.
        QCOMPARE(list->row(0).subtitle, QStringLiteral("Saved for later"));
        // The icon follows the kind, not the status: the deferred photo keeps its photo icon.
        QCOMPARE(list->row(0).icon, QStringLiteral("photo"));
        QCOMPARE(list->row(1).subtitle, QStringLiteral("From Ann"));
        QCOMPARE(list->row(1).icon, QStringLiteral("travel_explore"));
    }

    void aQuestionOpensItsAnswerAndReloadsOnReturn() {
        PromptsApp a;
        a.lists({prompt("fp-1")});
        auto *s = a.start();
        QCOMPARE(s->tabs()->tabText(0), QStringLiteral("For me (1)"));
        RowRef row = findRow("What was your first job?", s);
        QVERIFY(row);
        tapRow(row);
        QVERIFY(a.waitUntil([&] { return a.top<AnswerPromptScreen>() != nullptr; }));
        QCOMPARE(a.top<AnswerPromptScreen>()->title(), QStringLiteral("From Ann"));
        // Going back without answering is enough for a reload. The list can't tell what happened
        // on the other screen, so it fetches again on each return.
        a.navigator()->pop();
        QVERIFY(a.waitUntil([&] { return a.loads() == 2; }));
    }

    void invitationRows_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<bool>("stop");
        // An accepted invitation can still be stopped, so only the revoked one lacks the button.
        // The last row is a status with no icon of its own: it gets "schedule", and its text is
        // shown as it came.
        QTest::newRow("accepted") << "accepted"
                                  << "check_circle" << true;
        QTest::newRow("revoked") << "revoked"
                                 << "block" << false;
        QTest::newRow("other") << "waiting_for_code"
                               << "schedule" << true;
    }
    void invitationRows() {
        QFETCH(QString, status);
        QFETCH(QString, icon);
        QFETCH(bool, stop);
        PromptsApp a;
        a.lists({}, {QJsonObject{{"id", "ci-1"}, {"name", "Ann"}, {"relationship", "daughter"}, {"status", status}}});
        auto *s = a.start();
        a.showTab(s, 1);
        QVERIFY(findLabel("People who can send you questions", s));
        QVERIFY(findLabel("People you can ask", s));
        // The name and the relationship share one label, joined by a middle dot, as in "Ann ·
        // daughter".
        QVERIFY(findLabel("Ann \u00b7 daughter", s));
        QVERIFY(findLabel(status, s));
        // The icon is found by its object name, so renaming "inviteStatus" on the screen would
        // break this check.
        auto *mark = s->findChild<platform::ui::IconLabel *>(QStringLiteral("inviteStatus"));
        QVERIFY(mark);
        QCOMPARE(mark->iconName(), icon);
        QCOMPARE(findButton("Stop", s) != nullptr, stop);
        QVERIFY(findButton("Invite someone", s));
        QVERIFY(findButton("I have an invitation code", s));
    }

    // One tap on "Stop" sends the DELETE; the test answers no confirmation in between. Success is
    // shown by the reloaded list and not by a message.
    void stopRevokesAtOnceAndReloads() {
        PromptsApp a;
        a.lists({}, {QJsonObject{{"id", "ci-1"}, {"name", "Ann"}, {"status", "pending"}}});
        auto *s = a.start();
        a.showTab(s, 1);
        a.fake.replyJson("DELETE", kInvites + QStringLiteral("/ci-1"), 200, QJsonObject{});
        tap(findButton("Stop", s));
        QVERIFY(a.waitUntil([&] { return a.fake.count("DELETE", kInvites + QStringLiteral("/ci-1")) == 1; }));
        QVERIFY(a.waitUntil([&] { return a.loads() == 2; }));
        QCOMPARE(a.requestedSnackBars(), QStringList{});
    }

    void acceptingACode() {
        PromptsApp a;
        a.lists({});
        auto *s = a.start();
        a.fake.replyJson("POST", kAccept, 200, QJsonObject{{"subject", QJsonObject{{"name", "Grandma"}}}});
        a.showTab(s, 1);
        tap(findButton("I have an invitation code", s));
        QVERIFY(a.waitUntil([] { return findField("The code someone gave you") != nullptr; }));
        // The spaces are part of the test: a code copied from a message may carry some, and it
        // must be sent without them.
        typeInto(findField("The code someone gave you"), "  ASK-7F3A ");
        tap(findButton("Accept"));
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kAccept) == 1; }));
        QCOMPARE(QString::fromUtf8(a.fake.requests("POST", kAccept).first().body),
                 QStringLiteral(R"({"token":"ASK-7F3A"})"));
        // The name comes from the reply to the code. Until then the person accepting it has not
        // been told here whose invitation it is.
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains("You can now send questions to Grandma."); }));
        QVERIFY(a.waitUntil([&] { return a.loads() == 2; }));
    }

    void sentQuestionsAndTheirAnswers() {
        PromptsApp a;
        // The first question has its own words and two answers, of which one has a passage and the
        // other only a title. The second has an unknown status, empty words and no answers, which
        // leaves the framing and the raw status to show.
        const QJsonArray sent{
            QJsonObject{{"subject", QJsonObject{{"name", "Grandma"}}},
                        {"status", "answered"},
                        {"framing", "What was your first job?"},
                        {"contributor_words", QJsonObject{{"text", "Tell me about the bakery"}}},
                        {"answers", QJsonArray{QJsonObject{{"title", "Grandma answered"},
                                                           {"passages", QJsonArray{QJsonObject{{"text", "Flour"}}}}},
                                               QJsonObject{{"title", "Later"}}}}},
            QJsonObject{{"subject", QJsonObject{{"name", "Grandpa"}}},
                        {"status", "lost_in_post"},
                        {"framing", "Where did you meet?"},
                        {"contributor_words", QJsonObject{}}}};
        a.lists({}, {}, {}, sent);
        auto *s = a.start();
        a.showTab(s, 2);
        QVERIFY(findLabel("To Grandma \u00b7 Answered", s));
        QVERIFY(findLabel("Tell me about the bakery", s));
        QVERIFY(findLabel("Grandma answered", s));
        QVERIFY(findLabel("Later", s)); // an answer without passages: its title only
        const QList<PassageTile *> tiles = shownWidgets<PassageTile>(s);
        // Two answers but one passage, so one tile: an answer without passages must not bring an
        // empty one.
        QCOMPARE(tiles.size(), 1);
        QCOMPARE(tiles.first()->labelLine()->text(), QStringLiteral("Your own words"));
        QVERIFY(findLabel("To Grandpa \u00b7 lost_in_post", s));
        QVERIFY(findLabel("Where did you meet?", s)); // no words of their own: the framing
    }

    void emptyListsShowTheirEmptyStates() {
        PromptsApp a;
        a.lists({});
        auto *s = a.start();
        // The sent questions have an empty state of their own, while the middle tab keeps its
        // headings even when nobody is listed under them.
        a.showTab(s, 2);
        QVERIFY(findLabel("Nothing asked yet", s));
        a.showTab(s, 1);
        QVERIFY(findLabel("People you can ask", s));
    }

    void askOpensTheComposerAndReloadsOnReturn() {
        PromptsApp a;
        // The person's id is under "subject_user_id" here and not under "id" as in the other
        // lists.
        a.lists({}, {}, {QJsonObject{{"subject_user_id", "u-9"}, {"name", "Grandma"}}});
        auto *s = a.start();
        a.showTab(s, 1);
        QVERIFY(findLabel("Grandma", s));
        tap(findButton("Ask", s));
        QVERIFY(a.waitUntil([&] { return a.top<SendPromptScreen>() != nullptr; }));
        QCOMPARE(a.top<SendPromptScreen>()->title(), QStringLiteral("Ask Grandma"));
        a.navigator()->pop();
        QVERIFY(a.waitUntil([&] { return a.loads() == 2; }));
    }

    void failedLoadShowsTryAgain() {
        PromptsApp a;
        a.lists({}, {}, {}, std::nullopt);
        // The first load gets this failure and the retry gets the success scripted after it. The
        // other three lists succeed both times, so one failed list is enough to fail the load as a
        // whole.
        a.fake.replyDetail("GET", kSent, 500, QStringLiteral("Questions are resting."));
        a.fake.replyJson("GET", kSent, 200, QJsonArray{});
        // start() can't be used here: it waits for content, which doesn't come before the retry.
        auto *s = a.open(new FamilyPromptsScreen);
        QVERIFY(a.waitUntil([&] { return s->loadingBody()->failureLabel() != nullptr; }));
        QCOMPARE(s->loadingBody()->failureLabel()->text(), QStringLiteral("Questions are resting."));
        tap(s->loadingBody()->retryButton());
        QVERIFY(a.waitUntil([&] { return s->loadingBody()->content() != nullptr; }));
    }

    // ---- composing a question

    void whatAQuestionSends_data() {
        // The parts are listed in the order they must be sent, because the comparison below is
        // exact.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("parts"); // name=value, in order; a file as name:filename
        QTest::newRow("question") << "question" << QStringList{"kind=question", "text=Your first job?"};
        // A blank topic goes out as an empty part, while in the last row a missing file leaves its
        // part out altogether.
        QTest::newRow("topic with a blank topic")
            << "topic" << QStringList{"kind=topic", "text=Your first job?", "topic_type=place", "topic_value="};
        QTest::newRow("photo with its file")
            << "photo" << QStringList{"kind=photo", "text=Your first job?", "file:kitchen.jpg"};
        QTest::newRow("video without a file") << "video" << QStringList{"kind=video", "text=Your first job?"};
    }
    // One body serves the four kinds. The steps for a topic and for a photo run only in their own
    // rows; a video is sent without picking a file, which the screen allows.
    void whatAQuestionSends() {
        QFETCH(QString, kind);
        QFETCH(QStringList, parts);
        PromptsApp a;
        // Puts a scripted picker in place of the platform's for as long as this variable lives. It
        // must exist before the pick button is tapped, or the real one would be asked.
        platform::ScopedService<MediaPicker, TestMediaPicker> picker;
        auto *s = a.open(new SendPromptScreen(QStringLiteral("u-9"), QStringLiteral("Grandma")));
        QCOMPARE(s->title(), QStringLiteral("Ask Grandma"));
        s->setKind(kind);
        typeInto(s->questionField(), "  Your first job?  ");
        if (kind == QLatin1String("topic")) {
            QVERIFY(isShown(s->topicField()));
            // The second entry of the box is the one that goes out as "topic_type=place".
            s->topicTypeBox()->setCurrentIndex(1);
        }
        if (kind == QLatin1String("photo")) {
            QCOMPARE(s->pickButton()->text(), QStringLiteral("Choose a photo"));
            platform::media::PickedFile file;
            file.name = QStringLiteral("kitchen.jpg");
            file.content = QByteArray("jpeg-bytes");
            // Queued before the tap, because the picker hands out what is waiting when it is
            // asked. The file arrives later, hence the wait that follows.
            picker->enqueue(file);
            tap(s->pickButton());
            QVERIFY(a.waitUntil([&] { return s->file().has_value(); }));
            QCOMPARE(s->pickButton()->text(), QStringLiteral("kitchen.jpg"));
        }
        a.fake.replyJson("POST", kSend, 201, QJsonObject{{"id", "fpr-1"}});
        QPointer<SendPromptScreen> screen(s);
        tap(s->sendButton());
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kSend) == 1; }));
        QStringList seen;
        const standin::ReceivedRequest sent = a.fake.requests("POST", kSend).first();
        // A file is noted by its name only, without type or bytes, so "file:kitchen.jpg" is the
        // whole entry for the photo.
        for (const auto &part : sent.parts)
            seen << (part.hasFileName ? part.name + QLatin1Char(':') + part.fileName
                                      : part.name + QLatin1Char('=') + QString::fromUtf8(part.body));
        QCOMPARE(seen, parts);
        // Success is both things together, the message and the closed screen, so neither may be
        // missing when the wait ends.
        QVERIFY(a.waitUntil([&] {
            return a.snackBars().contains("Sent to Grandma. Your words stay labelled as yours.") && screen.isNull();
        }));
    }

    void switchingKindDropsThePickedFile() {
        PromptsApp a;
        platform::ScopedService<MediaPicker, TestMediaPicker> picker;
        auto *s = a.open(new SendPromptScreen(QStringLiteral("u-9"), QStringLiteral("Grandma")));
        QCOMPARE(s->questionLabel()->text(), QStringLiteral("Your question"));
        // The second segment is "photo". Changing the kind also changes the label and the example
        // text of the question field, since words are optional beside a picture.
        tap(s->kindChoice()->segment(1));
        QCOMPARE(s->kind(), QStringLiteral("photo"));
        QCOMPARE(s->questionLabel()->text(), QStringLiteral("A note (optional)"));
        QVERIFY(s->questionField()->placeholderText().startsWith("We found this old picture"));
        platform::media::PickedFile file;
        file.name = QStringLiteral("kitchen.jpg");
        file.content = QByteArray("jpeg-bytes");
        picker->enqueue(file);
        typeInto(s->questionField(), "Look!");
        tap(s->pickButton());
        QVERIFY(a.waitUntil([&] { return s->file().has_value(); }));
        // Away from "photo" and back again: the same kind is chosen at the end as when the file
        // was picked, so a file that had only been hidden would show up here.
        tap(s->kindChoice()->segment(0));
        tap(s->kindChoice()->segment(1));
        QVERIFY(!s->file().has_value());
        QCOMPARE(s->pickButton()->text(), QStringLiteral("Choose a photo"));
        QCOMPARE(s->questionField()->toPlainText(), QStringLiteral("Look!")); // the words stay
    }

    void sendingIsBusyAndAFailureKeepsEverything() {
        PromptsApp a;
        auto *s = a.open(new SendPromptScreen(QStringLiteral("u-9"), QStringLiteral("Grandma")));
        typeInto(s->questionField(), "Your first job?");
        // The refusal is held back, so the busy state can be looked at before the failure is dealt
        // with.
        a.fake.replyDetail("POST", kSend, 403, QStringLiteral("They haven't invited you to send them questions."),
                           {.held = true});
        tap(s->sendButton());
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kSend) == 1; }));
        QVERIFY(a.waitUntil([&] { return s->sendButton()->text() == QStringLiteral("Sending\u2026"); }));
        QVERIFY(!s->sendButton()->isEnabled());
        s->send(); // a second press while sending sends nothing
        a.fake.releaseHeld();
        QVERIFY(
            a.waitUntil([&] { return a.snackBars().contains("They haven't invited you to send them questions."); }));
        QVERIFY(a.waitUntil([&] { return s->sendButton()->isEnabled(); }));
        QCOMPARE(a.fake.count("POST", kSend), 1);
        // After a failure the button works again and the words are still there, so the person can
        // send them once more without typing.
        QCOMPARE(s->questionField()->toPlainText(), QStringLiteral("Your first job?"));
        QCOMPARE(a.top<SendPromptScreen>(), s);
    }

    // The whole round against the stand-in service: the person invites a family member
    // on the screen, the family member (through the client) accepts the code and asks
    // twice; the person puts the first question off and answers the second, which then
    // reaches the asker.
    void roundTripOnTheStandIn() {
        testsupport::ScreenFixture f(
            {.windowSize = QSize(480, 1400), .fallback = standin::FakeService::Fallback::StandIn});
        f.signInToStandIn(QStringLiteral("Rose Byron"), QStringLiteral("rose@example.org"));
        auto &standIn = f.fake.standIn();
        const standin::Account &nan = standIn.createAccount(
            QStringLiteral("Tom Byron"), QStringLiteral("tom@example.org"), QStringLiteral("pw-12345678"));
        // Tom works through a client of his own with his own token, beside the session signed in
        // on the screen. Both talk to the same service at the same address.
        TrackCApi tom(standIn.issueToken(nan.userId), QUrl(f.fake.baseUrl()));

        auto *s = f.open(new FamilyPromptsScreen);
        QVERIFY(f.waitUntil([&] { return !s->isLoading() && s->loadingBody()->content(); }));
        s->invite();
        InviteContributorForm *form = nullptr;
        QVERIFY(f.waitUntil([&] {
            form = f.overlay() ? f.overlay()->findChild<InviteContributorForm *>() : nullptr;
            return form != nullptr;
        }));
        typeInto(form->nameField()->lineEdit(), "Tom");
        typeInto(form->relationshipField()->lineEdit(), "grandson");
        typeInto(form->emailField()->lineEdit(), "tom@example.org");
        tap(findButton("Invite"));
        QLabel *code = nullptr;
        QVERIFY(f.waitUntil([&] {
            code = f.overlay() ? f.overlay()->findChild<QLabel *>(QStringLiteral("invitationCodeText")) : nullptr;
            return code != nullptr;
        }));
        // The dialog's text ends in a blank line and then the code, so the part after the last
        // line break is the code alone.
        const QString token = code->text().section(QLatin1Char('\n'), -1);
        QVERIFY(token.startsWith("ASK-"));
        tap(findButton("Done"));
        // Waits for the reload that follows "Done", so that the invitation is really in the list
        // before Tom accepts it.
        QVERIFY(f.waitUntil([&] { return s->invites().size() == 1; }));

        // runTask() finishes one call before the next begins. The code has to be accepted first:
        // until then Tom has nobody to ask, and first() on the empty list would be invalid.
        testsupport::runTask(tom.acceptContributorInvite(token));
        const QString me = testsupport::runTask(tom.canAsk()).first().value("subject_user_id").toString();
        testsupport::runTask(tom.sendPrompt(me, QStringLiteral("question"), QStringLiteral("Where did you grow up?"),
                                            std::nullopt, std::nullopt, std::nullopt));
        testsupport::runTask(tom.sendPrompt(me, QStringLiteral("question"), QStringLiteral("What was your first job?"),
                                            std::nullopt, std::nullopt, std::nullopt));
        // The questions came in through the other client, so the screen doesn't know of them until
        // it loads again.
        s->load();
        QVERIFY(f.waitUntil([&] { return s->tabs()->tabText(0) == QStringLiteral("For me (2)"); }));

        // The first: not now.
        tapRow(findRow("Where did you grow up?", s));
        QVERIFY(f.waitUntil([&] { return f.top<AnswerPromptScreen>() != nullptr; }));
        // The search starts at the screen on top, so a button on the list beneath can't be tapped
        // by mistake.
        tap(findButton("Not now", f.top()));
        QVERIFY(f.waitUntil([&] { return f.top() == s && findRow("Where did you grow up?", s); }));
        // The row is looked up again on each try, because the reload after returning may replace
        // it. Before that reload the old subtitle is still there.
        QVERIFY(f.waitUntil([&] { return findRow("Where did you grow up?", s).data().subtitle == "Saved for later"; }));

        // The second: answered now.
        tapRow(findRow("What was your first job?", s));
        QVERIFY(f.waitUntil([&] { return f.top<AnswerPromptScreen>() != nullptr; }));
        auto *answer = f.top<AnswerPromptScreen>();
        typeInto(answer->answerField(), "The bakery on Mill Street.");
        tap(answer->saveButton());
        QVERIFY(f.waitUntil([&] { return f.snackBars().contains("Saved, and sent to Tom Byron."); }));
        // The answered question leaves the queue, while the deferred one stays in it, which makes
        // one.
        QVERIFY(f.waitUntil([&] { return s->queue().size() == 1; }));

        const QList<QJsonObject> sent = testsupport::runTask(tom.sentPrompts());
        QCOMPARE(sent.size(), 2);
        // Tom's list is in the order he asked, so index 1 is the second question, the one that was
        // answered.
        QCOMPARE(sent.at(1).value("status").toString(), QStringLiteral("answered"));
        // The answer sits two levels down: the first answer, then its first passage. This shows
        // that the text typed on the screen reached the asker.
        const QJsonObject passage =
            sent.at(1).value("answers").toArray().first().toObject().value("passages").toArray().first().toObject();
        QCOMPARE(passage.value("text").toString(), QStringLiteral("The bakery on Mill Street."));
    }

    void closingMidRequest_data() {
        QTest::addColumn<QString>("screen");
        QTest::newRow("loading the lists") << "prompts";
        QTest::newRow("accepting a code") << "accept";
        QTest::newRow("sending a question") << "send";
    }
    void closingMidRequest() {
        QFETCH(QString, screen);
        PromptsApp a;
        QPointer<QWidget> s;
        if (screen == QLatin1String("prompts")) {
            // Three lists answer at once and the sent questions are held, so the load is still
            // unfinished when the screen closes.
            a.lists({}, {}, {}, std::nullopt);
            a.fake.replyJson("GET", kSent, 200, QJsonArray{}, {.held = true});
            s = a.open(new FamilyPromptsScreen);
            QVERIFY(a.waitUntil([&] { return a.fake.count("GET", kSent) == 1; }));
        } else if (screen == QLatin1String("accept")) {
            a.lists({});
            // The lists load in full first, so that the held request is the acceptance and not the
            // load.
            auto *p = a.start();
            // The QPointer watches the screen, while `p` is used only up to the closing.
            s = p;
            a.fake.replyJson("POST", kAccept, 200, QJsonObject{{"subject", QJsonObject{{"name", "Grandma"}}}},
                             {.held = true});
            p->acceptCode();
            QVERIFY(a.waitUntil([] { return findField("The code someone gave you") != nullptr; }));
            typeInto(findField("The code someone gave you"), "ASK-1");
            tap(findButton("Accept"));
            // As in the other branches, the request must have arrived before the screens close;
            // otherwise there would be no late reply.
            QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kAccept) == 1; }));
        } else {
            auto *c = a.open(new SendPromptScreen(QStringLiteral("u-9"), QStringLiteral("Grandma")));
            s = c;
            a.fake.replyJson("POST", kSend, 201, QJsonObject{}, {.held = true});
            typeInto(c->questionField(), "Your first job?");
            tap(c->sendButton());
            QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kSend) == 1; }));
        }
        a.closeScreens();
        QVERIFY(a.waitUntil([&] { return s.isNull(); }));
        a.fake.releaseHeld(); // the late reply finds the screen gone
        QVERIFY(family_tests::clientCaughtUp(a));
        // Accepting and sending normally end in a message. An empty list shows that the late reply
        // brought none up after the screen had gone.
        QCOMPARE(a.requestedSnackBars(), QStringList{});
    }
};

QTEST_MAIN(TestFamilyPrompts)
#include "tst_family_prompts.moc"

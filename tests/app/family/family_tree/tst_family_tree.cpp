// Family groups and their trees: what a record shows (member counts, link percentages,
// the people of imported trees and who may claim them), the group list and its empty
// state, creating a group, the consent switch (no matches asked for without it; a failed
// change takes the switch back), adding a member from the connections (a name shown as
// it is), a clarification that outlives a rebuild of its card, the pasted tree
// as it is uploaded, reviewing a link, "This is me", a load that fails part-way, and the
// screens closed mid-request.
#include "../caught_up.h"
#include "fake_service.h"
#include "family/connections.h"
#include "family/family_tree.h"
#include "family/screens/family_graph_screen.h"
#include "family/screens/story_matches.h"
#include "kit/loading_body.h"
#include "kit/row_list.h"
#include "platform/ui/floating_button.h"
#include "support/screen_fixture.h"
#include "support/text_dialog.h"
#include "support/ui_helpers.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace testsupport::ui;
using namespace family_tree;

namespace {

// Drives the family group screens and their text helpers against a scripted service, and checks
// both what the widgets show and which requests went out. A screen test builds its own TreeApp,
// queues replies on its fake, opens a screen, acts on it and then waits for a request count or a
// shown text. Replies must be queued before the screen opens, because opening it starts the load.
// GETs on the persons path stand for loads of a group, so loads() == 2 means one reload. Several
// checks that nothing was sent first wait for clientCaughtUp, since a count of 0 read too early
// would prove nothing.
const QString kGroups = QStringLiteral("/v1/bequora/family-graph/groups");
// The g-1 in these paths is the id that group() gives its record. The two have to agree, or the
// screen asks for paths that have no queued reply.
const QString kPersons = QStringLiteral("/v1/bequora/family-graph/groups/g-1/persons");
const QString kLinks = QStringLiteral("/v1/bequora/family-graph/groups/g-1/links");
const QString kMatches = QStringLiteral("/v1/bequora/family-graph/groups/g-1/matches");
const QString kMatch = QStringLiteral("/v1/bequora/family-graph/groups/g-1/match");
const QString kConsent = QStringLiteral("/v1/bequora/family-graph/groups/g-1/consent");
const QString kMembers = QStringLiteral("/v1/bequora/family-graph/groups/g-1/members");
const QString kGedcom = QStringLiteral("/v1/bequora/family-graph/groups/g-1/gedcom");
const QString kConnections = QStringLiteral("/v1/connections");
// The d-1 is the id of the difference that the clarification test adds to its match.
const QString kClarify = QStringLiteral("/v1/bequora/family-graph/differences/d-1/clarify");

// An Undefined consent leaves my_consent out of the record, while any other value, null included,
// is inserted as it is. The three member ids are what the list test reads back as "3 members".
QJsonObject group(const QJsonValue &consent = QJsonValue::Undefined) {
    QJsonObject g{{"id", "g-1"}, {"name", "The Harrisons"}, {"members", QJsonArray{"u-1", "u-2", "u-3"}}};
    if (!consent.isUndefined()) g.insert("my_consent", consent);
    return g;
}

// Leaving out linked gives a record without linked_user_id, while QJsonValue() puts an explicit
// null there. The fixed birth year makes the row subtitle "b. 1901 · outside source".
QJsonObject person(const QString &id, const QString &name, const QString &source,
                   const QJsonValue &linked = QJsonValue::Undefined) {
    QJsonObject p{{"id", id}, {"name", name}, {"source", source}, {"birth_year", 1901}};
    if (!linked.isUndefined()) p.insert("linked_user_id", linked);
    return p;
}

// The l-1 becomes part of the review path. The probability 0.873 is shown as 87%, and the two
// sources end up in the subtitle as "gedcom / account".
const QJsonObject kLink{{"id", "l-1"},
                        {"a", QJsonObject{{"name", "Rose Harrison"}, {"source", "gedcom"}}},
                        {"b", QJsonObject{{"name", "Rosie Harrison"}, {"source", "account"}}},
                        {"probability", 0.873}};

// Holds no differences. The clarification test inserts one into a copy, so the other tests see a
// match with nothing to clarify.
const QJsonObject kStoryMatch{
    {"stories", QJsonArray{QJsonObject{{"author", "Ann"}, {"passages", QJsonArray{QJsonObject{{"text", "Snow."}}}}},
                           QJsonObject{{"author", "Bo"}, {"passages", QJsonArray{QJsonObject{{"text", "Rain."}}}}}}},
    {"note", "Both tell of the winter of 1963."}};

// Signs in while it is constructed, so a screen opened later already has a user. The claim tests
// count on that user's id being user-1.
class TreeApp : public testsupport::ScreenFixture {
public:
    TreeApp() : ScreenFixture(Options{.windowSize = QSize(600, 1400)}) { signIn(); }

    // Queues the answers to the GETs of one group load, which asks for persons, then links, then
    // matches. The matches reply is used only if the group shares stories. Calling this once also
    // covers later reloads, since the last reply queued for a path keeps answering.
    void lists(const QJsonArray &persons, const QJsonArray &links = {}, const QJsonArray &matches = {}) {
        fake.replyJson("GET", kPersons, 200, persons);
        fake.replyJson("GET", kLinks, 200, links);
        fake.replyJson("GET", kMatches, 200, matches);
    }
    // Opens the group screen and returns once its first load has ended, whether it succeeded or
    // failed. It cannot be used while a reply of that load is held, because the wait would run
    // out.
    FamilyGroupScreen *start(const QJsonObject &g = group()) {
        auto *s = open(new FamilyGroupScreen(g));
        // QVERIFY leaves the enclosing function with a plain return, which would not compile in a
        // function returning a pointer, hence the lambda. If the wait fails, the test is marked as
        // failed but the screen is still returned.
        [&] { QVERIFY(waitUntil([s] { return !s->isLoading(); })); }();
        settle();
        return s;
    }
    FamilyGraphScreen *startGraph() {
        auto *s = open(new FamilyGraphScreen);
        [&] { QVERIFY(waitUntil([s] { return !s->isLoading(); })); }();
        settle();
        return s;
    }
    // Persons are the first request of a load, so a load that fails at a later step counts too.
    // The count rises when the request arrives, not when the load is done, so a check on what the
    // reload shows needs a wait of its own.
    int loads() const { return fake.count("GET", kPersons); }
    // The body of request number i, counted from 0. That request must already have arrived, so
    // callers first wait for it or for something that follows it. Bodies are compared as raw text,
    // which makes key order and spacing part of the check.
    QString body(const QByteArray &method, const QString &path, int i = 0) const {
        return QString::fromUtf8(fake.requests(method, path).at(i).body);
    }
};

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills the table for
// the slot of the same name, which then runs once per row.
class TestFamilyTree : public QObject {
    Q_OBJECT

private slots:
    void linkTexts_data() {
        QTest::addColumn<double>("probability");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("0.873") << 0.873 << "87% likely \u00b7 gedcom / account";
        // 0.665 is 66.5 percent and has to become 67; cutting off the fraction would give 66. The
        // row above goes the other way, from 87.3 down to 87.
        QTest::newRow("a half rounds up") << 0.665 << "67% likely \u00b7 gedcom / account";
        QTest::newRow("certain") << 1.0 << "100% likely \u00b7 gedcom / account";
        QTest::newRow("none") << 0.0 << "0% likely \u00b7 gedcom / account";
    }
    void linkTexts() {
        QFETCH(double, probability);
        QFETCH(QString, subtitle);
        // A copy of the shared link in which only the probability changes, so the title must come
        // out the same for each row.
        QJsonObject link = kLink;
        link.insert("probability", probability);
        QCOMPARE(linkTitle(link), QStringLiteral("Rose Harrison  \u2194  Rosie Harrison"));
        QCOMPARE(linkSubtitle(link), subtitle);
    }

    // A missing part disappears together with its separator, and "outside source" closes the
    // subtitle in each row.
    void personSubtitles_data() {
        QTest::addColumn<QJsonObject>("person");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("year, no place") << QJsonObject{{"birth_year", 1901}} << "b. 1901 \u00b7 outside source";
        // The year is given as text here and as a number in the row above; both have to read "b.
        // 1901".
        QTest::newRow("year and place") << QJsonObject{{"birth_year", "1901"}, {"birth_place", "Leeds"}}
                                        << "b. 1901 \u00b7 Leeds \u00b7 outside source";
        QTest::newRow("place only") << QJsonObject{{"birth_place", "Leeds"}} << "Leeds \u00b7 outside source";
        // An explicit null has to count as missing, without leaving "b." or a stray separator
        // behind.
        QTest::newRow("nothing, nulls") << QJsonObject{{"birth_year", QJsonValue()}, {"birth_place", QJsonValue()}}
                                        << "outside source";
    }
    void personSubtitles() {
        QFETCH(QJsonObject, person);
        QFETCH(QString, subtitle);
        QCOMPARE(personSubtitle(person), subtitle);
    }

    // Both a missing key and a null mean that nobody is linked. Any other value means that the
    // person is taken, by the user only if it is text equal to a user id that is not empty.
    void claims_data() {
        QTest::addColumn<QJsonValue>("linked");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<int>("claim");
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << "user-1" << int(Claim::Open);
        QTest::newRow("null") << QJsonValue() << "user-1" << int(Claim::Open);
        QTest::newRow("me") << QJsonValue("user-1") << "user-1" << int(Claim::Mine);
        QTest::newRow("someone else") << QJsonValue("user-2") << "user-1" << int(Claim::SomeoneElse);
        // The number 7 and the id "7" look alike as text, but a link that is not a string must not
        // be taken for the user's own.
        QTest::newRow("a number") << QJsonValue(7) << "7" << int(Claim::SomeoneElse);
        // Two empty ids are equal, so a plain comparison would call this link the user's own. The
        // expected answer is that it belongs to someone else.
        QTest::newRow("signed in without an id") << QJsonValue("") << "" << int(Claim::SomeoneElse);
    }
    void claims() {
        QFETCH(QJsonValue, linked);
        QFETCH(QString, userId);
        QFETCH(int, claim);
        QJsonObject p{{"id", "p-1"}};
        // Keeps the "missing" row apart from the "null" row: only a defined value puts the key
        // into the record.
        if (!linked.isUndefined()) p.insert("linked_user_id", linked);
        QCOMPARE(int(claimOf(p, userId)), claim);
    }

    // Only the JSON value true under share_stories counts as consent. The text "true", or a
    // my_consent that is not an object, gives false, so a malformed record shares nothing.
    void consentCounts_data() {
        QTest::addColumn<QJsonObject>("group");
        QTest::addColumn<bool>("shares");
        QTest::newRow("missing") << group() << false;
        QTest::newRow("true") << group(QJsonObject{{"share_stories", true}}) << true;
        QTest::newRow("text true") << group(QJsonObject{{"share_stories", "true"}}) << false;
        QTest::newRow("not an object") << group(true) << false;
    }
    void consentCounts() {
        QFETCH(QJsonObject, group);
        QFETCH(bool, shares);
        QCOMPARE(sharesStories(group), shares);
    }

    // Goes from the empty state to a filled list on the same screen, which shows that load()
    // replaces the earlier content, the empty text included.
    void groupListAndEmptyState() {
        TreeApp a;
        a.fake.replyJson("GET", kGroups, 200, QJsonArray{});
        auto *s = a.startGraph();
        QVERIFY(hasText(QStringLiteral("No family groups"), s));
        QVERIFY(s->createButton()->isVisible());

        // The second group has no members key, and its row has to say "0 members".
        a.fake.replyJson("GET", kGroups, 200, QJsonArray{group(), QJsonObject{{"id", "g-2"}, {"name", "Mum's side"}}});
        s->load();
        // load() returns before its reply is in, so the rows are waited for before their titles
        // and subtitles are read.
        QVERIFY(a.waitUntil([&] { return rowTitles(s, QStringLiteral("groupCard")).size() == 2; }));
        QCOMPARE(rowTitles(s, QStringLiteral("groupCard")), (QStringList{"The Harrisons", "Mum's side"}));
        QCOMPARE(findRow(QStringLiteral("The Harrisons"), s).data().subtitle, QStringLiteral("3 members"));
        QCOMPARE(findRow(QStringLiteral("Mum's side"), s).data().subtitle, QStringLiteral("0 members"));
        QVERIFY(!hasText(QStringLiteral("No family groups"), s));
    }

    // The record from the list is what the group screen starts with: its title and consent come
    // from there. The group's own replies are queued as well, because the opened screen loads its
    // persons, links and matches.
    void openingAGroupAndReloadingOnReturn() {
        TreeApp a;
        a.fake.replyJson("GET", kGroups, 200, QJsonArray{group(QJsonObject{{"share_stories", true}})});
        a.lists({});
        auto *s = a.startGraph();
        tapRow(findRow(QStringLiteral("The Harrisons"), s));
        QVERIFY(a.waitUntil([&] { return a.top<FamilyGroupScreen>() != nullptr; }));
        auto *g = a.top<FamilyGroupScreen>();
        QCOMPARE(g->title(), QStringLiteral("The Harrisons"));
        QVERIFY(g->sharesStories());
        // Opening a group must not ask for the list again. The second GET may come only after
        // Back.
        QCOMPARE(a.fake.count("GET", kGroups), 1);
        tap(findButton(QStringLiteral("Back")));
        QVERIFY(a.waitUntil([&] { return a.fake.count("GET", kGroups) == 2; }));
    }

    // The text is trimmed before it is judged, so "   " is blank and sends nothing even with
    // Create, while "  The Okafors " is sent without its spaces. The kind is birth without the
    // user being asked.
    void creatingAGroup_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("press");
        QTest::addColumn<QString>("sent"); // empty: nothing sent
        QTest::newRow("trimmed, always birth") << "  The Okafors "
                                               << "Create"
                                               << R"({"name":"The Okafors","kind":"birth"})";
        QTest::newRow("blank") << "   "
                               << "Create"
                               << "";
        QTest::newRow("cancelled") << "The Okafors"
                                   << "Cancel"
                                   << "";
    }
    void creatingAGroup() {
        QFETCH(QString, typed);
        QFETCH(QString, press);
        QFETCH(QString, sent);
        TreeApp a;
        a.fake.replyJson("GET", kGroups, 200, QJsonArray{});
        a.fake.replyJson("POST", kGroups, 201, group());
        auto *s = a.startGraph();
        tap(s->createButton());
        QVERIFY(testsupport::answerTextDialog(a, typed, press));
        if (sent.isEmpty()) {
            // The dialog's answer was taken as it closed: a request it started is in by now.
            QVERIFY(family_tests::clientCaughtUp(a));
            QCOMPARE(a.fake.count("POST", kGroups), 0);
            // Still the one GET from opening the screen: an abandoned dialog does not reload the
            // list.
            QCOMPARE(a.fake.count("GET", kGroups), 1);
            return;
        }
        // The second GET is the reload that follows a successful creation, so by now the POST has
        // been recorded and its body can be read.
        QVERIFY(a.waitUntil([&] { return a.fake.count("GET", kGroups) == 2; }));
        QCOMPARE(a.body("POST", kGroups), sent);
    }

    void aFailedCreationIsShown() {
        TreeApp a;
        a.fake.replyJson("GET", kGroups, 200, QJsonArray{});
        a.fake.replyDetail("POST", kGroups, 400, QStringLiteral("Give the family a name."));
        auto *s = a.startGraph();
        tap(s->createButton());
        QVERIFY(testsupport::answerTextDialog(a, QStringLiteral("X"), QStringLiteral("Create")));
        QVERIFY(a.waitUntil([&] { return a.snackBars() == QStringList{"Give the family a name."}; }));
        // The one GET is the first load; a refused creation leaves the list as it was.
        QCOMPARE(a.fake.count("GET", kGroups), 1);
    }

    void withoutConsentNoMatchesAreAskedFor_data() {
        QTest::addColumn<QJsonObject>("group");
        QTest::newRow("no my_consent") << group();
        QTest::newRow("share_stories false") << group(QJsonObject{{"share_stories", false}});
    }
    // Import and adding members do not depend on consent, so their buttons must be there while
    // everything about matches is absent.
    void withoutConsentNoMatchesAreAskedFor() {
        QFETCH(QJsonObject, group);
        TreeApp a;
        // A match is ready to be served, so a screen that asked in spite of the missing consent
        // would get a card to show and fail the checks below.
        a.lists({}, {}, QJsonArray{kStoryMatch});
        auto *s = a.start(group);
        QVERIFY(!s->consentSwitch()->isChecked());
        QCOMPARE(a.fake.count("GET", kMatches), 0);
        QVERIFY(!findButton(QStringLiteral("Find shared stories"), s));
        QVERIFY(!hasText(QStringLiteral("Stories about the same time"), s));
        QVERIFY(findButton(QStringLiteral("Add member"), s));
        QVERIFY(findButton(QStringLiteral("Import tree"), s));
    }

    // Starts with consent, so the first load includes the matches. Turning the switch off sends
    // the change and then reloads, and that reload has to stop after the links.
    void withConsentMatchesShowAndTurningItOffDropsThem() {
        TreeApp a;
        a.lists({}, {}, QJsonArray{kStoryMatch});
        a.fake.replyJson("PUT", kConsent, 200, QJsonObject{});
        auto *s = a.start(group(QJsonObject{{"share_stories", true}}));
        QVERIFY(s->consentSwitch()->isChecked());
        QCOMPARE(a.fake.count("GET", kMatches), 1);
        QVERIFY(hasText(QStringLiteral("Stories about the same time"), s));
        QCOMPARE(s->findChildren<MatchCard *>().size(), 1);
        QVERIFY(findButton(QStringLiteral("Find shared stories"), s));

        tap(s->consentSwitch());
        QVERIFY(a.waitUntil([&] { return a.loads() == 2; }));
        // loads() reaches 2 as soon as the persons request arrives, while the old cards may still
        // be on the page. Their removal therefore gets its own wait.
        QVERIFY(a.waitUntil([&] { return !hasText(QStringLiteral("Stories about the same time"), s); }));
        QCOMPARE(a.body("PUT", kConsent), QStringLiteral(R"({"share_stories":false})"));
        QCOMPARE(a.fake.count("GET", kMatches), 1); // no request after it
        QVERIFY(!s->sharesStories());
        QVERIFY(!s->consentSwitch()->isChecked());
        QVERIFY(!findButton(QStringLiteral("Find shared stories"), s));
        QCOMPARE(a.snackBars(), QStringList{});
    }

    // The group starts without consent, so the tap tries to turn sharing on. After the refusal the
    // switch and sharesStories() both have to be off again, with no reload and no request for
    // matches.
    void aFailedConsentChangeTakesTheSwitchBack() {
        TreeApp a;
        a.lists({});
        a.fake.replyDetail("PUT", kConsent, 500, QStringLiteral("Try later."));
        auto *s = a.start();
        tap(s->consentSwitch());
        QVERIFY(a.waitUntil([&] { return a.snackBars() == QStringList{"Try later."}; }));
        // The switch is waited for separately, so the test does not depend on whether it goes back
        // before or after the snack bar appears.
        QVERIFY(a.waitUntil([&] { return !s->consentSwitch()->isChecked(); }));
        QVERIFY(!s->sharesStories());
        QCOMPARE(a.loads(), 1);
        QCOMPARE(a.fake.count("GET", kMatches), 0);
    }

    void findSharedStoriesConfirmsAndReloads() {
        TreeApp a;
        a.lists({});
        a.fake.replyJson("POST", kMatch, 200, QJsonObject{});
        auto *s = a.start(group(QJsonObject{{"share_stories", true}}));
        tap(findButton(QStringLiteral("Find shared stories"), s));
        QVERIFY(a.waitUntil([&] { return a.loads() == 2; }));
        // The search takes all it needs from the path, so the POST carries an empty body.
        QCOMPARE(a.fake.requests("POST", kMatch).first().body, QByteArray());
        QCOMPARE(a.snackBars(), QStringList{"Looked for stories about the same people and days."});
    }

    // Follows the pasted text from the dialog to the multipart upload. Only white space at the two
    // ends may go; the line breaks between the records have to arrive unchanged.
    void theGedcomPasteIsUploadedTrimmed() {
        TreeApp a;
        a.lists({});
        a.fake.replyJson("POST", kGedcom, 200, QJsonObject{});
        auto *s = a.start();
        tap(findButton(QStringLiteral("Import tree"), s));
        QVERIFY(a.waitUntil([&] { return a.overlay() != nullptr; }));
        QVERIFY(hasText(QStringLiteral("Paste a GEDCOM file"), a.overlay()));
        QCOMPARE(a.overlay()->findChild<QPlainTextEdit *>()->placeholderText(), QStringLiteral("0 HEAD \u2026"));
        const QString tree = QStringLiteral("0 HEAD\n0 @I1@ INDI\n1 NAME Rose /Harrison/\n0 TRLR");
        QVERIFY(testsupport::answerTextDialog(a, QStringLiteral("\n\n  ") + tree + QStringLiteral("\n \n"),
                                              QStringLiteral("Import")));
        QVERIFY(a.waitUntil([&] { return a.loads() == 2; }));
        const auto parts = a.fake.requests("POST", kGedcom).first().parts;
        // Two parts in a fixed order: first the label, a plain field without a file name, then the
        // tree as a UTF-8 text file.
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts.at(0).name, QStringLiteral("label"));
        QVERIFY(!parts.at(0).hasFileName);
        QCOMPARE(parts.at(0).body, QByteArray("tree"));
        QCOMPARE(parts.at(1).name, QStringLiteral("file"));
        QCOMPARE(parts.at(1).fileName, QStringLiteral("tree.ged"));
        QCOMPARE(parts.at(1).contentType, QByteArray("text/plain; charset=utf-8"));
        QCOMPARE(parts.at(1).body, tree.toUtf8());
        QCOMPARE(a.snackBars(), QStringList{"Tree imported. It is marked as an outside source."});
    }

    // A tree that could not be imported keeps its dialog and the pasted text.
    void aFailedImportKeepsThePaste() {
        TreeApp a;
        a.lists({});
        a.fake.replyDetail("POST", kGedcom, 400, QStringLiteral("That is not a GEDCOM file."));
        auto *s = a.start();
        tap(findButton(QStringLiteral("Import tree"), s));
        // A QPointer turns null when its widget is deleted, so the later check on it tells whether
        // the same dialog is still there. A plain pointer would dangle if the dialog had closed.
        QPointer<QWidget> dialog;
        QVERIFY(a.waitUntil([&] { return (dialog = a.overlay()) != nullptr; }));
        const QPointer<QPlainTextEdit> field = dialog->findChild<QPlainTextEdit *>();
        // The text is set directly and the button tapped by hand, since this dialog is expected to
        // stay open after Import.
        field->setPlainText(QStringLiteral("0 HEAD\n0 TRLR"));
        tap(findButton(QStringLiteral("Import"), dialog));
        QVERIFY(a.waitUntil([&] { return a.snackBars() == QStringList{"That is not a GEDCOM file."}; }));
        QVERIFY(dialog); // still open
        QCOMPARE(a.overlay(), dialog.data());
        QCOMPARE(field->toPlainText(), QStringLiteral("0 HEAD\n0 TRLR"));
        QCOMPARE(a.loads(), 1);
        // From here on the service accepts the upload, so a second press on the same dialog can
        // succeed with the text it kept.
        a.fake.replyJson("POST", kGedcom, 200, QJsonObject{});
        // The button can still be disabled when the snack bar appears, and Qt ignores clicks on a
        // disabled button. Tapping too early would send nothing and let the next wait run out.
        QVERIFY(a.waitUntil([&] { return findButton(QStringLiteral("Import"), dialog)->isEnabled(); }));
        tap(findButton(QStringLiteral("Import"), dialog));
        QVERIFY(a.waitUntil([&] { return !a.overlay() && a.loads() == 2; }));
        // One refused upload and one accepted; the retry must not send the tree twice.
        QCOMPARE(a.fake.count("POST", kGedcom), 2);
    }

    void aBlankOrCancelledPasteSendsNothing_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("press");
        QTest::newRow("only spaces") << "   \n  "
                                     << "Import";
        QTest::newRow("cancelled") << "0 HEAD"
                                   << "Cancel";
    }
    // Import on blank text closes the dialog just as Cancel does, without an upload, a reload or a
    // message.
    void aBlankOrCancelledPasteSendsNothing() {
        QFETCH(QString, typed);
        QFETCH(QString, press);
        TreeApp a;
        a.lists({});
        auto *s = a.start();
        tap(findButton(QStringLiteral("Import tree"), s));
        QVERIFY(testsupport::answerTextDialog(a, typed, press));
        // The dialog's answer was taken as it closed: a request it started is in by now.
        QVERIFY(family_tests::clientCaughtUp(a));
        QCOMPARE(a.fake.count("POST", kGedcom), 0);
        QCOMPARE(a.loads(), 1);
        QCOMPARE(a.requestedSnackBars(), QStringList{});
    }

    // A member is added by user_id, so a connection without one cannot be offered. The entry in
    // the middle has none, which leaves Ann and Bo in their original order.
    void addingAMemberOffersConnectionsWithAUserId() {
        TreeApp a;
        a.fake.replyJson(
            "GET", kConnections, 200,
            QJsonArray{QJsonObject{{"id", "c1"}, {"user_id", "u-7"}, {"name", "Ann"}, {"share_code", "K-1"}},
                       QJsonObject{{"id", "c2"}, {"name", "No account"}, {"share_code", "K-2"}},
                       QJsonObject{{"id", "c3"}, {"user_id", "u-9"}, {"name", "Bo"}, {"share_code", "K-3"}}});
        a.fake.replyJson("POST", kMembers, 200, QJsonObject{});
        a.lists({});
        const auto connections = readClient(connectionsProvider);
        // The connections have to be loaded before the dialog opens, or there would be nothing to
        // offer. All three are held here, so the one without a user id is left out only when the
        // options are made.
        QVERIFY(a.waitUntil([&] { return connections->state().size() == 3; }));
        auto *s = a.start();
        tap(findButton(QStringLiteral("Add member"), s));
        QVERIFY(a.waitUntil([&] { return a.overlay() != nullptr; }));
        QVERIFY(hasText(QStringLiteral("Add a connection"), a.overlay()));
        QStringList offered;
        for (auto *b : a.overlay()->findChildren<QPushButton *>(QStringLiteral("connectionOption")))
            offered << b->text();
        QCOMPARE(offered, (QStringList{"Ann", "Bo"}));
        tap(findButton(QStringLiteral("Bo"), a.overlay()));
        QVERIFY(a.waitUntil([&] { return a.loads() == 2; }));
        // The body carries Bo's user_id u-9, not the id of the connection, which is c3.
        QCOMPARE(a.body("POST", kMembers), QStringLiteral(R"({"user_id":"u-9"})"));
        QCOMPARE(a.snackBars(), QStringList{"Added. They decide for themselves whether to share their stories."});
    }

    // A connection's name holding "&" shows it on its button and makes no Alt shortcut.
    void aConnectionNameIsShownAsItIs() {
        TreeApp a;
        a.fake.replyJson(
            "GET", kConnections, 200,
            QJsonArray{QJsonObject{{"id", "c1"}, {"user_id", "u-7"}, {"name", "R&B"}, {"share_code", "K-1"}}});
        a.fake.replyJson("POST", kMembers, 200, QJsonObject{});
        a.lists({});
        const auto connections = readClient(connectionsProvider);
        QVERIFY(a.waitUntil([&] { return connections->state().size() == 1; }));
        auto *s = a.start();
        tap(findButton(QStringLiteral("Add member"), s));
        QVERIFY(a.waitUntil([&] { return a.overlay() != nullptr; }));
        const auto options = a.overlay()->findChildren<QPushButton *>(QStringLiteral("connectionOption"));
        QCOMPARE(options.size(), 1);
        // In a Qt button text, a single "&" marks the next letter as a shortcut and "&&" shows as
        // one "&". The raw text may therefore differ from the name, so the test compares what the
        // user sees.
        QCOMPARE(shownButtonText(options.first()->text()), QStringLiteral("R&B"));
        QVERIFY(!makesShortcut(options.first()->text()));
        tap(options.first());
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kMembers) == 1; }));
        QCOMPARE(a.body("POST", kMembers), QStringLiteral(R"({"user_id":"u-7"})"));
    }

    // A reload of the group rebuilds its match cards. A clarification typed on a card
    // while that happens (or sent just before) is not lost with the card: the request
    // goes out, and its outcome shows (the group reloads without the difference, or the
    // refusal in a snack bar).
    void aClarificationOutlivesARebuildOfItsCard_data() {
        QTest::addColumn<QString>("reloadWhile");
        QTest::addColumn<int>("status");
        QTest::newRow("typing, kept") << "typing" << 200;
        QTest::newRow("typing, refused") << "typing" << 500;
        QTest::newRow("sending, kept") << "sending" << 200;
        QTest::newRow("sending, refused") << "sending" << 500;
    }
    void aClarificationOutlivesARebuildOfItsCard() {
        QFETCH(QString, reloadWhile);
        QFETCH(int, status);
        const bool typing = reloadWhile == QLatin1String("typing");
        TreeApp a;
        // Builds the matches reply: a copy of the shared match with one difference in the given
        // status. An open difference shows its question on the card, a resolved one does not.
        const auto withDifference = [](const QString &differenceStatus) {
            QJsonObject m = kStoryMatch;
            m.insert("differences", QJsonArray{QJsonObject{
                                        {"id", "d-1"}, {"question", "Was it January?"}, {"status", differenceStatus}}});
            return QJsonArray{m};
        };
        // Replies to one path are used in the order they were queued, here one per load. In the
        // refused rows the group is loaded only twice, so the third reply stays unused.
        a.lists({}, {}, withDifference(QStringLiteral("open")));            // the first load
        a.fake.replyJson("GET", kMatches, 200, withDifference("open"));     // the reload meanwhile
        a.fake.replyJson("GET", kMatches, 200, withDifference("resolved")); // after the clarification
        // In the "sending" rows the reply is held back, which keeps the request under way while
        // the card is rebuilt. In the "typing" rows the card is already gone before anything is
        // sent, so the reply may come at once.
        const standin::ReplyTiming timing{.held = !typing};
        if (status == 200) a.fake.replyJson("POST", kClarify, 200, QJsonObject{}, timing);
        else a.fake.replyDetail("POST", kClarify, 500, QStringLiteral("Not now."), timing);
        auto *s = a.start(group(QJsonObject{{"share_stories", true}}));
        // Turns null when the card is deleted, which is how the test knows that the reload
        // replaced the card and did not merely update it.
        QPointer<MatchCard> card = s->findChild<MatchCard *>();
        QVERIFY(card);
        const auto reloadRebuildingTheCard = [&] {
            s->load();
            // Needs both the request of the second load and the end of the old card. The next line
            // then waits until exactly one new card stands in its place.
            QVERIFY(a.waitUntil([&] { return a.loads() == 2 && card.isNull(); }));
            QVERIFY(a.waitUntil([&] { return s->findChildren<MatchCard *>().size() == 1; }));
        };

        tap(findButton(QStringLiteral("Add something"), card));
        QVERIFY(a.waitUntil([&] { return a.overlay() != nullptr; }));
        if (typing) reloadRebuildingTheCard();
        // A QVERIFY that fails inside the lambda returns only from the lambda, so the test has to
        // stop itself here.
        if (QTest::currentTestFailed()) return;
        QVERIFY(testsupport::answerTextDialog(a, QStringLiteral("  It was February.  "), QStringLiteral("Save")));
        // The request must have reached the service before the "sending" rows reload, or the card
        // would be replaced before the sending had begun.
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kClarify) == 1; }));
        QCOMPARE(a.body("POST", kClarify), QStringLiteral(R"({"text":"It was February."})"));
        if (!typing) {
            reloadRebuildingTheCard();
            if (QTest::currentTestFailed()) return;
            a.fake.releaseHeld();
        }

        if (status == 200) {
            // Load 1 is the opening, load 2 the reload that replaced the card, and load 3 has to
            // come from the saved clarification although its card no longer exists.
            QVERIFY(a.waitUntil([&] { return a.loads() == 3; }));
            QVERIFY(a.waitUntil([&] { return !hasText(QStringLiteral("Was it January?"), s); }));
            QCOMPARE(a.requestedSnackBars(), QStringList{});
        } else {
            QVERIFY(a.waitUntil([&] { return a.snackBars() == QStringList{QStringLiteral("Not now.")}; }));
            // A refusal starts no further load, so the count stays at the two made before it.
            QCOMPARE(a.loads(), 2);
            // The page redraws as the action ends: its new card shows on the next turn
            // of the event loop.
            QVERIFY(a.waitUntil([&] { return hasText(QStringLiteral("Was it January?"), s); }));
        }
    }

    // With no connections the dialog still opens, with its title but no options, and a tap outside
    // closes it.
    void addingAMemberWithoutConnectionsOffersNoneAndDismissingSendsNothing() {
        TreeApp a;
        a.fake.replyJson("GET", kConnections, 200, QJsonArray{});
        a.lists({});
        auto *s = a.start();
        tap(findButton(QStringLiteral("Add member"), s));
        QVERIFY(a.waitUntil([&] { return a.overlay() != nullptr; }));
        QVERIFY(hasText(QStringLiteral("Add a connection"), a.overlay()));
        QVERIFY(a.overlay()->findChildren<QPushButton *>(QStringLiteral("connectionOption")).isEmpty());
        tapOutsideOverlay(a.navigator());
        QVERIFY(a.waitUntil([&] { return !a.overlay(); }));
        QVERIFY(family_tests::clientCaughtUp(a)); // a request the dismissal started is in by now
        QCOMPARE(a.fake.count("POST", kMembers), 0);
        QCOMPARE(a.loads(), 1);
    }

    void linksShowAndAreReviewed_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("sent");
        QTest::newRow("confirm") << "confirmLink"
                                 << R"({"confirm":true})";
        QTest::newRow("reject") << "rejectLink"
                                << R"({"confirm":false})";
    }
    void linksShowAndAreReviewed() {
        QFETCH(QString, button);
        QFETCH(QString, sent);
        TreeApp a;
        a.lists({}, QJsonArray{kLink});
        // The l-1 is the id in kLink; confirming and rejecting go to this same path and differ
        // only in the body.
        const QString review = QStringLiteral("/v1/bequora/family-graph/groups/g-1/links/l-1/review");
        a.fake.replyJson("POST", review, 200, QJsonObject{});
        auto *s = a.start();
        // The screen asks only for links that still await a decision, by way of the status
        // parameter.
        QCOMPARE(a.fake.requests("GET", kLinks).first().queryValue(QStringLiteral("status")),
                 QStringLiteral("proposed"));
        QVERIFY(hasText(QStringLiteral("Is this the same person?"), s));
        QVERIFY(hasText(QStringLiteral("Rose Harrison  \u2194  Rosie Harrison"), s));
        QVERIFY(hasText(QStringLiteral("87% likely \u00b7 gedcom / account"), s));
        // The table holds the object names of the two buttons, so one test body covers both
        // answers.
        tap(s->findChild<QWidget *>(button));
        QVERIFY(a.waitUntil([&] { return a.loads() == 2; }));
        QCOMPARE(a.body("POST", review), sent);
        QCOMPARE(a.snackBars(), QStringList{});
    }

    // The source decides who is listed: Ada comes from an account and is left out, so the header
    // counts 2 of the 3 persons. Tom is linked to the user and is still listed.
    void onlyPeopleOfImportedTreesAreListed() {
        TreeApp a;
        a.lists(QJsonArray{person("p-1", "Rose", "gedcom"), person("p-2", "Ada", "account"),
                           person("p-3", "Tom", "gedcom", "user-1")});
        auto *s = a.start();
        QCOMPARE(s->peopleHeader()->text(), QStringLiteral("People in the tree (2)"));
        QVERIFY(!s->peopleList()->isVisible()); // closed at first
        tap(s->peopleHeader());
        QVERIFY(s->peopleList()->isVisible());
        QCOMPARE(rowTitles(s, QStringLiteral("treePerson")), (QStringList{"Rose", "Tom"}));
        QCOMPARE(findRow(QStringLiteral("Rose"), s).data().subtitle, QStringLiteral("b. 1901 \u00b7 outside source"));
    }

    // The group has a person, but one from an account, so the count in the header has to be 0 and
    // not 1.
    void aGroupWithoutTreeShowsNoneInTheTree() {
        TreeApp a;
        a.lists(QJsonArray{person("p-2", "Ada", "account")});
        auto *s = a.start();
        QCOMPARE(s->peopleHeader()->text(), QStringLiteral("People in the tree (0)"));
        QCOMPARE(s->peopleList()->count(), 0);
    }

    // "This is me" only for a person nobody is linked to; the user's own link may be
    // claimed again; someone else's is left alone (a label, not a button). Only the
    // row's button claims: a click on the row itself claims nobody.
    void claimingAPerson_data() {
        QTest::addColumn<QJsonValue>("linked");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("sends");
        QTest::newRow("nobody") << QJsonValue() << "This is me" << true;
        QTest::newRow("the user") << QJsonValue("user-1") << "Linked" << true;
        QTest::newRow("someone else") << QJsonValue("user-2") << "Linked" << false;
    }
    // Clicks the row itself first, which must send nothing, and only then goes by the link. A
    // person linked to someone else shows a chip and has no button; the others show a button that
    // sends the claim.
    void claimingAPerson() {
        QFETCH(QJsonValue, linked);
        QFETCH(QString, shown);
        QFETCH(bool, sends);
        TreeApp a;
        a.lists(QJsonArray{person("p-1", "Rose", "gedcom", linked)});
        const QString claim = QStringLiteral("/v1/bequora/family-graph/groups/g-1/persons/p-1");
        a.fake.replyJson("PUT", claim, 200, QJsonObject{});
        auto *s = a.start();
        tap(s->peopleHeader());
        const RowRef row = findRow(QStringLiteral("Rose"), s);
        QVERIFY(row);
        QVERIFY(!row.data().tappable);
        // Comes before the click on the button, so the count of 0 below can only be about the row.
        tapRow(row);                              // the middle of the row, away from its button
        QVERIFY(family_tests::clientCaughtUp(a)); // a request the click started is in by now
        QCOMPARE(a.fake.count("PUT", claim), 0);
        if (!sends) {
            QCOMPARE(row.data().chip, shown);
            QVERIFY(!row.list->hasTrailingButton(row.row));
            // Calls the claim directly, past the missing button: the screen itself has to refuse a
            // person who is linked to someone else, without a request or a message.
            s->claim(0);
            QVERIFY(family_tests::clientCaughtUp(a)); // a request the claim started is in by now
            QCOMPARE(a.fake.count("PUT", claim), 0);
            QCOMPARE(a.requestedSnackBars(), QStringList{});
            return;
        }
        QCOMPARE(row.data().trailingText, shown);
        QVERIFY(row.data().chip.isEmpty());
        // The list draws the button as part of the row, so there is no child widget to tap; the
        // test clicks at the centre of its rectangle.
        const QRect button = row.list->trailingRect(row.row);
        QVERIFY(row.list->rowRect(row.row).contains(button));
        // A scroll area receives mouse events through its viewport, while the rectangle is in the
        // coordinates of the list. The point is therefore mapped before the click.
        QTest::mouseClick(row.list->viewport(), Qt::LeftButton, {},
                          row.list->viewport()->mapFrom(row.list, button.center()));
        QVERIFY(a.waitUntil([&] { return a.loads() == 2; }));
        QCOMPARE(a.fake.count("PUT", claim), 1);
        QCOMPARE(a.body("PUT", claim), QStringLiteral(R"({"this_is_me":true})"));
        QCOMPARE(a.snackBars(), QStringList{"Linked to you."});
    }

    // The keyboard reaches the button: Enter or Space on the row presses it (the focus is
    // the button's), Delete does not.
    void theKeyboardPressesThisIsMe() {
        TreeApp a;
        a.lists(QJsonArray{person("p-1", "Rose", "gedcom")});
        const QString claim = QStringLiteral("/v1/bequora/family-graph/groups/g-1/persons/p-1");
        a.fake.replyJson("PUT", claim, 200, QJsonObject{});
        auto *s = a.start();
        tap(s->peopleHeader());
        const RowRef row = findRow(QStringLiteral("Rose"), s);
        QVERIFY(row);
        // The keys act on the current row of the list, so the list gets the focus and Rose's row
        // is made current before any key is pressed.
        row.list->setFocus(Qt::OtherFocusReason);
        row.list->setCurrentRow(row.row);
        // Delete is tried before Space, while the count must still be 0. The final count of 1 then
        // belongs to Space alone.
        pressKey(row.list, Qt::Key_Delete);
        QVERIFY(family_tests::clientCaughtUp(a)); // a request the key started is in by now
        QCOMPARE(a.fake.count("PUT", claim), 0);
        pressKey(row.list, Qt::Key_Space);
        QVERIFY(a.waitUntil([&] { return a.loads() == 2; }));
        QCOMPARE(a.fake.count("PUT", claim), 1);
    }

    void aFailedActionIsShownAndNothingReloads() {
        TreeApp a;
        a.lists(QJsonArray{person("p-1", "Rose", "gedcom")});
        a.fake.replyDetail("PUT", QStringLiteral("/v1/bequora/family-graph/groups/g-1/persons/p-1"), 409,
                           QStringLiteral("Someone else is already linked to this person."));
        auto *s = a.start();
        // Rose is the only person, so index 0 is hers. The claim passes the screen, since nobody
        // is linked in the record it holds, and is refused only by the service.
        s->claim(0);
        QVERIFY(a.waitUntil([&] { return !a.snackBars().isEmpty(); }));
        QCOMPARE(a.snackBars(), QStringList{"Someone else is already linked to this person."});
        QVERIFY(family_tests::clientCaughtUp(a)); // a reload the failure started is in by now
        QCOMPARE(a.loads(), 1);
    }

    // Persons load, links fail, and the matches are never asked for. The failure text shows while
    // the persons already received stay in the screen.
    void aLoadFailingPartWayKeepsWhatCameBeforeIt() {
        TreeApp a;
        a.fake.replyJson("GET", kPersons, 200, QJsonArray{person("p-1", "Rose", "gedcom")});
        a.fake.replyDetail("GET", kLinks, 500, QStringLiteral("Links are resting."));
        auto *s = a.start(group(QJsonObject{{"share_stories", true}}));
        QVERIFY(s->loadingBody()->failureLabel());
        QCOMPARE(s->loadingBody()->failureLabel()->text(), QStringLiteral("Links are resting."));
        QCOMPARE(s->persons().size(), 1);
        QCOMPARE(a.fake.count("GET", kMatches), 0); // the sequence stopped

        a.fake.replyJson("GET", kLinks, 200, QJsonArray{kLink});
        // Once the links succeed, the retry goes on to the matches, so that path needs a reply
        // now.
        a.fake.replyJson("GET", kMatches, 200, QJsonArray{});
        tap(s->loadingBody()->retryButton());
        QVERIFY(a.waitUntil([&] { return hasText(QStringLiteral("Is this the same person?"), s); }));
        // A successful retry also has to remove the failure text, not only add the lists.
        QVERIFY(!s->loadingBody()->failureLabel());
    }

    void closingMidRequest_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("groups") << "groups";
        QTest::newRow("group lists") << "lists";
        QTest::newRow("an action") << "action";
    }
    // Closes a screen while its request is still open and lets the reply arrive after the screen
    // is deleted. The late reply must neither touch the deleted screen nor bring up a message.
    void closingMidRequest() {
        QFETCH(QString, what);
        TreeApp a;
        QPointer<QWidget> s;
        if (what == QLatin1String("groups")) {
            a.fake.replyDetail("GET", kGroups, 500, QStringLiteral("Late."), {.held = true});
            // Opened without startGraph(), which waits for the load to end; with the reply held,
            // that wait could not succeed. The group screen below is opened directly for the same
            // reason.
            s = a.open(new FamilyGraphScreen);
            QVERIFY(a.waitUntil([&] { return a.fake.count("GET", kGroups) == 1; }));
        } else if (what == QLatin1String("lists")) {
            a.fake.replyDetail("GET", kPersons, 500, QStringLiteral("Late."), {.held = true});
            s = a.open(new FamilyGroupScreen(group()));
            QVERIFY(a.waitUntil([&] { return a.fake.count("GET", kPersons) == 1; }));
        } else {
            a.lists({});
            a.fake.replyJson("POST", kMatch, 200, QJsonObject{}, {.held = true});
            // Here the load has to finish first, so that the held reply belongs to the action
            // alone. It is a success, which on an open screen would bring a snack bar.
            auto *g = a.start(group(QJsonObject{{"share_stories", true}}));
            s = g;
            g->findSharedStories();
            QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kMatch) == 1; }));
        }
        a.closeScreens();
        // The screen must be gone before the reply is released. Releasing it earlier would only
        // test an ordinary answer to a living screen.
        QVERIFY(a.waitUntil([&] { return s.isNull(); }));
        a.fake.releaseHeld();
        QVERIFY(family_tests::clientCaughtUp(a)); // the late reply was handled
        QCOMPARE(a.requestedSnackBars(), QStringList{});
    }
};

// Supplies main() with the application object that the widgets need. The moc file is included
// after it because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestFamilyTree)
#include "tst_family_tree.moc"

// The memories product's connections page over the fake service: the own code, the
// add sheet, the list and its actions.

#include "core/local_storage.h"
#include "family/connections.h"
#include "family/screens/group_activities_screen.h"
#include "family/track_c_api.h"
#include "kit/row_list.h"
#include "memories/screens/connections_screen.h"
#include "platform/service_slot.h"
#include "support/doubles/recording_clipboard.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"
#include "support/witnesses.h"

#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using kestrune::ConnectionsScreen;
using testsupport::answeredBehind;
using testsupport::runTask;
using testsupport::ScreenFixture;
using namespace testsupport::ui;

namespace {

// Drives the connections page, its add sheet and its quest dialog against a fake service, and
// checks what was sent, stored, copied and shown. Apart from the plain filter check, each case
// builds its own ScreenFixture, signs in and then opens the screen. Replies, stored connections
// and the clipboard double are put in place before the action that needs them. Requests and snack
// bars arrive through the event loop, so cases wait for a visible result before they count
// requests. A held reply keeps a request open, so that a second press or a closing window can fall
// in the middle of it.
ScreenFixture::Options kestruneProduct() {
    ScreenFixture::Options options;
    options.product = Product::kestrune;
    return options;
}

// The id also ends the code: "2" gives the user id "u-2" and the code KSTR-ABCD-EFG2, which the
// row subtitle and the quest's request body are compared with. A one-character id keeps the code
// at 14 characters. The status is connected unless a case asks for another.
UserConnection connection(const QString &id, const QString &name, ConnectionType type,
                          ConnectionStatus status = ConnectionStatus::connected) {
    UserConnection c;
    c.id = id;
    c.userId = QStringLiteral("u-") + id;
    c.name = name;
    c.kestruneCode = QStringLiteral("KSTR-ABCD-EFG") + id;
    c.type = type;
    c.status = status;
    return c;
}

// Writes the records in the form their own toJson gives. Cases call it before they open the
// screen, because they look at the rows right after opening.
void store(const QList<UserConnection> &list) {
    QJsonArray stored;
    for (const UserConnection &c : list) stored.append(c.toJson());
    runTask(LocalStorage::saveConnections(stored));
}

// Looks the sheet up among the overlays once it has appeared. The result of the wait is not passed
// on, so a sheet that never comes shows as a null return. The pointer is good only while the sheet
// is open: a successful connect closes it.
kestrune::AddConnectionSheet *openSheet(ScreenFixture &f, ConnectionsScreen *s) {
    s->showAddConnectionDialog();
    f.waitUntil([&] { return f.overlay<kestrune::AddConnectionSheet>() != nullptr; });
    return f.overlay<kestrune::AddConnectionSheet>();
}

} // namespace

// Qt Test runs each private slot as a case, and a slot ending in _data first supplies the rows for
// its namesake. The class has no fields: fixtures are locals of their cases and end with them.
class KestruneConnectionsTest : public QObject {
    Q_OBJECT

private slots:
    void codeFilter_data();
    void codeFilter();
    void codeFieldFiltersTypingAndPasting();
    void fullCodeFieldTakesNoMore_data();
    void fullCodeFieldTakesNoMore();
    void badFormatSendsNothing_data();
    void badFormatSendsNothing();
    void connectSendsAndCloses();
    void enterInTheNameFieldConnects();
    void failedConnectKeepsTheSheet();
    void ownCodeCard();
    void copyBeforeTheCodeLoadedCopiesNothing_data();
    void copyBeforeTheCodeLoadedCopiesNothing();
    void emptyListShowsTheEmptyView();
    void listRowsAndMenus();
    void removeFailureIsShown();
    void questNeedsThreeCharacters();
    void questSuggestionIsSentAndOpensTheQuest();
    void closingMidRequest();
    void connectPressedTwiceSendsOnce();
    void questPressedTwiceSendsOnce();
};

void KestruneConnectionsTest::codeFilter_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    // Case is kept and 0 and 1 pass here, although the format check refuses them later (see
    // badFormatSendsNothing_data).
    QTest::newRow("allowed") << "kstr-AB10-cdef"
                             << "kstr-AB10-cdef";
    // The space, the underscore, the exclamation mark and the accented letter go: only plain Latin
    // letters count as letters.
    QTest::newRow("others dropped") << "KSTR ab_cd!ef\u00e9"
                                    << "KSTRabcdef";
    // 18 characters go in and the first 14 stay, so "-XYZ" is lost.
    QTest::newRow("at most 14") << "KSTR-ABCD-EFGH-XYZ"
                                << "KSTR-ABCD-EFGH";
    // Dropping must come before cutting. The 17 characters lose three dots and exactly 14 are
    // left; cut to 14 first, the text would end up as KSTR-ABCD-E.
    QTest::newRow("14 after dropping") << "K.S.T.R-ABCD-EFGH"
                                       << "KSTR-ABCD-EFGH";
}

void KestruneConnectionsTest::codeFilter() {
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    QCOMPARE(kestrune::filteredCode(typed), kept);
}

void KestruneConnectionsTest::codeFieldFiltersTypingAndPasting() {
    ScreenFixture f(kestruneProduct());
    f.signIn();
    auto *sheet = openSheet(f, f.open(new ConnectionsScreen));
    QVERIFY(sheet);
    // The space is refused as it is typed, and the letters after it still go in.
    QTest::keyClicks(sheet->codeField(), "ks tr-");
    QCOMPARE(sheet->codeField()->text(), QStringLiteral("kstr-"));
    // Five characters are in the field, so nine more fit. The paste without its slash is
    // ABCDEFGH-JKLMN, of which the first nine, ABCDEFGH-, are taken.
    sheet->codeField()->insert("ABCD/EFGH-JKLMN"); // as a paste
    QCOMPARE(sheet->codeField()->text(), QStringLiteral("kstr-ABCDEFGH-"));
    // Q is an allowed character, so only the full length can keep it out.
    QTest::keyClicks(sheet->codeField(), "Q");
    QCOMPARE(sheet->codeField()->text().size(), 14);
}

void KestruneConnectionsTest::fullCodeFieldTakesNoMore_data() {
    QTest::addColumn<int>("cursor");
    // Position 5 is just behind the first hyphen; 0 and 14 are the two ends of a full code.
    QTest::newRow("inside") << 5;
    QTest::newRow("at the start") << 0;
    QTest::newRow("at the end") << 14;
}

// A character typed into a full code is refused: nothing is pushed out at the end, and
// the cursor stays where it was.
void KestruneConnectionsTest::fullCodeFieldTakesNoMore() {
    QFETCH(int, cursor);
    ScreenFixture f(kestruneProduct());
    f.signIn();
    auto *sheet = openSheet(f, f.open(new ConnectionsScreen));
    QVERIFY(sheet);
    QLineEdit *field = sheet->codeField();
    QTest::keyClicks(field, "KSTR-ABCD-EFGH");
    field->setCursorPosition(cursor);
    // Shift makes it a capital X, which the filter allows, so the refusal comes from the length
    // alone.
    QTest::keyClick(field, Qt::Key_X, Qt::ShiftModifier);
    // Inserting first and cutting afterwards would give KSTR-XABCD-EFG for the cursor at 5, with
    // the last H lost.
    QCOMPARE(field->text(), QStringLiteral("KSTR-ABCD-EFGH"));
    QCOMPARE(field->cursorPosition(), cursor);
    field->insert("YZ"); // as a paste
    QCOMPARE(field->text(), QStringLiteral("KSTR-ABCD-EFGH"));
    // Room made first is taken.
    field->setCursorPosition(14);
    // Takes the final H away, which leaves 13 characters and room for one.
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, "Q");
    QCOMPARE(field->text(), QStringLiteral("KSTR-ABCD-EFGQ"));
}

void KestruneConnectionsTest::badFormatSendsNothing_data() {
    QTest::addColumn<QString>("code");
    // Passes the character filter but not the format check. Lower case is not the reason, since
    // connectSendsAndCloses gets through with it.
    QTest::newRow("0 and 1") << "kstr-ab10-cdef";
    QTest::newRow("empty") << "";
    QTest::newRow("short") << "KSTR-ABCD";
}

void KestruneConnectionsTest::badFormatSendsNothing() {
    QFETCH(QString, code);
    ScreenFixture f(kestruneProduct());
    f.signIn();
    auto *s = f.open(new ConnectionsScreen);
    auto *sheet = openSheet(f, s);
    typeInto(sheet->codeField(), code);
    // Forgets what opening the page asked for, so that the requests counted below can only come
    // from the press.
    f.fake.clearRequests();
    tap(sheet->connectButton());
    QVERIFY(f.waitUntil([&] { return f.snackBars().contains("Invalid code format. Should be KSTR-XXXX-XXXX"); }));
    QCOMPARE(f.fake.count("POST", "/v1/connections"), 0);
    // The same sheet is still open, so the code can be corrected in place.
    QCOMPARE(f.overlay<kestrune::AddConnectionSheet>(), sheet);
}

void KestruneConnectionsTest::connectSendsAndCloses() {
    ScreenFixture f(kestruneProduct());
    f.signIn();
    // The reply is set before the press, because the request goes out as soon as the code is
    // accepted.
    f.fake.replyJson("POST", "/v1/connections", 201, QJsonObject{{"id", "c-1"}});
    auto *s = f.open(new ConnectionsScreen);
    auto *sheet = openSheet(f, s);
    typeInto(sheet->codeField(), "kstrabcd-efgh");
    // Sets "kind" to family. Without this tap it is friend, as failedConnectKeepsTheSheet shows.
    tap(sheet->familyButton());
    tap(sheet->connectButton());
    QVERIFY(f.waitUntil(
        [&] { return f.snackBars().contains("Connected! A connection by itself shares nothing from your record."); }));
    // Needs no wait of its own: by the time the message is up the sheet has to be gone.
    QVERIFY(!f.overlay<kestrune::AddConnectionSheet>());
    const auto posts = f.fake.requests("POST", "/v1/connections");
    // The name field was left alone, so the label below is a JSON null and not an empty text.
    QCOMPARE(posts.size(), 1);
    // Upper-cased; a left-out hyphen may stay left out.
    QCOMPARE(posts[0].json().toObject(),
             (QJsonObject{{"code", "KSTRABCD-EFGH"}, {"kind", "family"}, {"label", QJsonValue()}}));
}

// The sheet's one action from the keyboard: the first field has the focus, and Enter in
// the second (the optional name) connects as Enter in the first does.
void KestruneConnectionsTest::enterInTheNameFieldConnects() {
    ScreenFixture f(kestruneProduct());
    f.signIn();
    f.fake.replyJson("POST", "/v1/connections", 201, QJsonObject{{"id", "c-1"}});
    auto *s = f.open(new ConnectionsScreen);
    auto *sheet = openSheet(f, s);
    // QTest sends keys to the widget it is given, focused or not. Only the two focus checks show
    // that a person at the keyboard would get from field to field. Focus may come late, hence the
    // retries for up to 60 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(sheet->codeField()->hasFocus(), 60000);
    QTest::keyClicks(sheet->codeField(), "KSTR-ABCD-EFGH");
    QTest::keyClick(sheet->codeField(), Qt::Key_Tab);
    QTRY_VERIFY_WITH_TIMEOUT(sheet->nameField()->hasFocus(), 60000);
    QTest::keyClicks(sheet->nameField(), "Ann");
    // Enter is pressed here and the button is never touched, so the request below can only come
    // from this field.
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    QVERIFY(f.waitUntil([&] { return !f.overlay<kestrune::AddConnectionSheet>(); }));
    const auto posts = f.fake.requests("POST", "/v1/connections");
    QCOMPARE(posts.size(), 1);
    QCOMPARE(posts[0].json().toObject().value("label").toString(), QStringLiteral("Ann"));
}

void KestruneConnectionsTest::failedConnectKeepsTheSheet() {
    ScreenFixture f(kestruneProduct());
    f.signIn();
    // The detail of the refusal is the text the snack bar has to show.
    f.fake.replyDetail("POST", "/v1/connections", 404, "No one has that code.");
    auto *s = f.open(new ConnectionsScreen);
    auto *sheet = openSheet(f, s);
    typeInto(sheet->codeField(), "KSTR-ABCD-EFGH");
    // Two spaces are a name as far as the request goes: they are sent as typed, neither trimmed
    // nor turned into null.
    typeInto(sheet->nameField(), "  ");
    tap(sheet->connectButton());
    QVERIFY(f.waitUntil([&] { return f.snackBars().contains("No one has that code."); }));
    QCOMPARE(f.overlay<kestrune::AddConnectionSheet>(), sheet);
    QCOMPARE(sheet->codeField()->text(), QStringLiteral("KSTR-ABCD-EFGH"));
    QCOMPARE(f.fake.lastRequest().json().toObject().value("label"), QJsonValue("  "));
    QCOMPARE(f.fake.lastRequest().json().toObject().value("kind"), QJsonValue("friend"));
}

void KestruneConnectionsTest::ownCodeCard() {
    ScreenFixture f(kestruneProduct());
    f.signIn();
    f.fake.replyJson("GET", "/v1/connections/me", 200, QJsonObject{{"share_code", "KSTR-WXYZ-2345"}});
    auto clipboard = std::make_shared<platform::device::RecordingClipboard>();
    // Puts the recording clipboard in the service slot for the rest of the case. The test keeps
    // its own pointer to the same object, to read what was written.
    platform::ScopedService<platform::device::Clipboard> scoped(clipboard);
    auto *s = f.open(new ConnectionsScreen);
    // The code comes from the service, and copying before it is there writes nothing (see
    // copyBeforeTheCodeLoadedCopiesNothing), so the case waits for the label first.
    QVERIFY(f.waitUntil([&] { return s->codeLabel()->text() == "KSTR-WXYZ-2345"; }));
    QVERIFY(findLabel("Ada", s));
    s->copyCode();
    s->shareCode();
    // One write for each call, in the order of the calls: the bare code, then the code inside the
    // invitation.
    QCOMPARE(clipboard->writes(), (QStringList{"KSTR-WXYZ-2345", "Connect with me on Kestrune! My code is: "
                                                                 "KSTR-WXYZ-2345\n\nDownload Kestrune to preserve "
                                                                 "your life story together."}));
    QVERIFY(f.waitUntil([&] { return f.requestedSnackBars() == QStringList{"Code copied!", "Share text copied!"}; }));
}

void KestruneConnectionsTest::copyBeforeTheCodeLoadedCopiesNothing_data() {
    QTest::addColumn<bool>("share");
    QTest::newRow("Copy") << false;
    QTest::newRow("Share") << true;
}

void KestruneConnectionsTest::copyBeforeTheCodeLoadedCopiesNothing() {
    QFETCH(bool, share);
    ScreenFixture f(kestruneProduct());
    f.signIn();
    // The request is never answered, so the page stays in its loading state for the whole case.
    f.fake.hang("GET", "/v1/connections/me");
    auto clipboard = std::make_shared<platform::device::RecordingClipboard>();
    platform::ScopedService<platform::device::Clipboard> scoped(clipboard);
    auto *s = f.open(new ConnectionsScreen);
    // The three dots are only a placeholder and must not reach the clipboard as if they were the
    // code.
    QCOMPARE(s->codeLabel()->text(), QStringLiteral("..."));
    if (share) s->shareCode();
    else s->copyCode();
    QVERIFY(clipboard->writes().isEmpty());
    QVERIFY(f.waitUntil(
        [&] { return f.snackBars() == QStringList{"Your Kestrune Code has not loaded yet. Nothing was copied."}; }));
}

void KestruneConnectionsTest::emptyListShowsTheEmptyView() {
    ScreenFixture f(kestruneProduct());
    f.signIn();
    auto *s = f.open(new ConnectionsScreen);
    QVERIFY(isShown(s->emptyView()));
    QVERIFY(findLabel("No connections yet", s));
    // The heading and the empty view take turns: listRowsAndMenus checks the opposite pair.
    QVERIFY(!isShown(s->heading()));
}

void KestruneConnectionsTest::listRowsAndMenus() {
    ScreenFixture f(kestruneProduct());
    f.signIn();
    // Mum is pending and Sam is connected by default, so the two rows differ in their chip.
    store({connection("1", "Mum", ConnectionType::family, ConnectionStatus::pending),
           connection("2", "Sam", ConnectionType::friend_)});
    auto *s = f.open(new ConnectionsScreen);
    QVERIFY(isShown(s->heading()));
    QVERIFY(!isShown(s->emptyView()));
    QCOMPARE(s->list()->count(), 2);
    QCOMPARE(s->list()->row(0).title, QStringLiteral("Mum"));
    QCOMPARE(s->list()->row(0).chip, QStringLiteral("Pending"));
    // The subtitle is the person's code, here KSTR-ABCD-EFG followed by the id 2.
    QCOMPARE(s->list()->row(1).subtitle, QStringLiteral("KSTR-ABCD-EFG2"));
    // A connected person gets no chip.
    QVERIFY(s->list()->row(1).chip.isEmpty());
    // Collects the second half of each entry, the text shown in the menu. The entries depend on
    // the connection alone, so records that are not in the list will do.
    auto labels = [](const UserConnection &c) {
        QStringList out;
        for (const auto &entry : ConnectionsScreen::menuEntries(c)) out << entry.second;
        return out;
    };
    // Only the family connection is offered a place in the family tree; the friend below lacks
    // that entry.
    QCOMPARE(labels(connection("1", "Mum", ConnectionType::family)),
             (QStringList{"Send Quest", "Add to Family Tree", "Remove"}));
    QCOMPARE(labels(connection("2", "Sam", ConnectionType::friend_)), (QStringList{"Send Quest", "Remove"}));
}

void KestruneConnectionsTest::removeFailureIsShown() {
    ScreenFixture f(kestruneProduct());
    f.signIn();
    store({connection("1", "Mum", ConnectionType::family)});
    f.fake.replyDetail("DELETE", "/v1/connections/1", 500, "Try later.");
    auto *s = f.open(new ConnectionsScreen);
    // The record is built anew and is not taken from the row.
    s->handleConnectionAction("remove", connection("1", "Mum", ConnectionType::family));
    QVERIFY(f.waitUntil([&] { return f.snackBars().contains("Try later."); }));
    // The service refused, so the row has to stay.
    QCOMPARE(s->list()->count(), 1);
    // Replaces the failing answer for the same path, so the second try succeeds.
    f.fake.replyJson("DELETE", "/v1/connections/1", 204, QJsonValue());
    s->handleConnectionAction("remove", connection("1", "Mum", ConnectionType::family));
    // The only row is gone, which brings the empty view back.
    QVERIFY(f.waitUntil([&] { return isShown(s->emptyView()); }));
}

void KestruneConnectionsTest::questNeedsThreeCharacters() {
    ScreenFixture f(kestruneProduct());
    f.signIn();
    auto *s = f.open(new ConnectionsScreen);
    s->showSendQuestDialog(connection("2", "Sam", ConnectionType::friend_));
    QVERIFY(f.waitUntil([&] { return f.navigator()->findChild<kestrune::SendQuestDialog *>() != nullptr; }));
    QVERIFY(findLabel("Send Quest to Sam", f.navigator()->topOverlay()));
    // Six characters as typed but two once trimmed: spaces do not count towards the three.
    typeInto(f.navigator()->findChild<kestrune::SendQuestDialog *>()->themeField(), " ab   ");
    tap(findButton("Send Quest", f.navigator()->topOverlay()));
    QCOMPARE(f.fake.count("POST", "/v1/bequora/groups"), 0);
    QVERIFY(f.navigator()->findChild<kestrune::SendQuestDialog *>());
    // A theme that is too short is turned down without a message; the dialog just stays open.
    QCOMPARE(f.snackBars(), QStringList{});
    // A third character sends the quest: it goes alone, so the press before sent nothing.
    f.fake.replyJson("POST", "/v1/bequora/groups", 201, QJsonObject{{"id", "q-7"}});
    typeInto(f.navigator()->findChild<kestrune::SendQuestDialog *>()->themeField(), " abc   ");
    tap(findButton("Send Quest", f.navigator()->topOverlay()));
    QVERIFY(f.waitUntil([&] { return f.top<GroupActivityScreen>() != nullptr; }));
    const auto sent = f.fake.requests("POST", "/v1/bequora/groups");
    QCOMPARE(sent.size(), 1);
    // The theme is sent trimmed, not as " abc   ".
    QCOMPARE(sent[0].json().toObject().value("theme"), QJsonValue("abc"));
}

void KestruneConnectionsTest::questSuggestionIsSentAndOpensTheQuest() {
    ScreenFixture f(kestruneProduct());
    f.signIn();
    f.fake.replyDetail("POST", "/v1/bequora/groups", 500, "Quests are resting.");
    auto *s = f.open(new ConnectionsScreen);
    s->showSendQuestDialog(connection("2", "Sam", ConnectionType::friend_));
    QVERIFY(f.waitUntil([&] { return f.navigator()->findChild<kestrune::SendQuestDialog *>() != nullptr; }));
    auto *form = f.navigator()->findChild<kestrune::SendQuestDialog *>();
    // Counted from 0, so this is the third suggestion. A tap fills the theme field and sends
    // nothing yet.
    tap(form->suggestions().at(2));
    QCOMPARE(form->themeField()->text(), QStringLiteral("What advice changed your life?"));
    tap(findButton("Send Quest", f.navigator()->topOverlay()));
    QVERIFY(f.waitUntil([&] { return f.snackBars().contains("Quests are resting."); }));
    QVERIFY(f.navigator()->findChild<kestrune::SendQuestDialog *>()); // stays, with its theme
    // Compared as bytes, because a QJsonObject would not show the order of the members. The person
    // is named by share code, not by id.
    QCOMPARE(
        f.fake.lastRequest().body,
        QByteArray(R"({"theme":"What advice changed your life?","participants":[{"share_code":"KSTR-ABCD-EFG2"}]})"));
    f.fake.replyJson("POST", "/v1/bequora/groups", 201, QJsonObject{{"id", "q-7"}});
    // Pressed again with nothing retyped: the theme left from the failed try is sent.
    tap(findButton("Send Quest", f.navigator()->topOverlay()));
    QVERIFY(f.waitUntil([&] { return f.top<GroupActivityScreen>() != nullptr; }));
    QVERIFY(!f.navigator()->findChild<kestrune::SendQuestDialog *>());
}

void KestruneConnectionsTest::closingMidRequest() {
    ScreenFixture f(kestruneProduct());
    f.signIn();
    // Held: the request is counted when it arrives, but its answer waits for releaseHeld.
    f.fake.replyJson("POST", "/v1/connections", 201, QJsonObject{{"id", "c-1"}}, {.held = true});
    // A QPointer turns null when the screen is destroyed, which is what the wait below looks for.
    QPointer<ConnectionsScreen> s = f.open(new ConnectionsScreen);
    auto *sheet = openSheet(f, s);
    typeInto(sheet->codeField(), "KSTR-ABCD-EFGH");
    // The task is kept in a local, so its end can still be seen after the sheet it belongs to is
    // gone.
    QCoro::Task<bool> connecting = sheet->connectByCode(); // as "Connect" does
    QVERIFY(f.waitUntil([&] { return f.fake.count("POST", "/v1/connections") == 1; }));
    f.closeScreens();
    QVERIFY(f.waitUntil([&] { return s.isNull(); }));
    // Must come after the screen is destroyed; released earlier, the answer would find a live page
    // and the case would prove nothing.
    QCOMPARE(f.fake.releaseHeld(), 1);
    QVERIFY(f.waitUntil([&] { return connecting.isReady(); })); // the late answer has been dealt with
    // Not even the success message appears, as the page it belongs to is closed.
    QCOMPARE(f.snackBars(), QStringList{});
}

void KestruneConnectionsTest::connectPressedTwiceSendsOnce() {
    ScreenFixture f(kestruneProduct());
    f.signIn();
    f.fake.replyJson("POST", "/v1/connections", 201, QJsonObject{{"id", "c-1"}}, {.held = true});
    auto *s = f.open(new ConnectionsScreen);
    auto *sheet = openSheet(f, s);
    typeInto(sheet->codeField(), "KSTR-ABCD-EFGH");
    tap(sheet->connectButton());
    QVERIFY(f.waitUntil([&] { return f.fake.count("POST", "/v1/connections") == 1; }));
    // The button is off while the request is out, but Enter and a direct call do not go through
    // it, so both are tried below.
    QVERIFY(!sheet->connectButton()->isEnabled());
    tap(sheet->connectButton());
    QTest::keyClick(sheet->codeField(), Qt::Key_Return);
    // Kept so that the case can tell when this last try has ended.
    QCoro::Task<bool> third = sheet->connectByCode();
    QCOMPARE(f.fake.releaseHeld(), 1);
    QVERIFY(f.waitUntil(
        [&] { return f.snackBars().contains("Connected! A connection by itself shares nothing from your record."); }));
    // The last press has been dealt with, and so has every press before it (an action
    // asked for while one runs waits its turn behind it).
    QVERIFY(f.waitUntil([&] { return third.isReady(); }));
    // Counted only now: right after the presses, a second request might still have been on its
    // way.
    QCOMPARE(f.fake.count("POST", "/v1/connections"), 1);
}

void KestruneConnectionsTest::questPressedTwiceSendsOnce() {
    ScreenFixture f(kestruneProduct());
    f.signIn();
    f.fake.replyJson("POST", "/v1/bequora/groups", 201, QJsonObject{{"id", "q-7"}}, {.held = true});
    auto *s = f.open(new ConnectionsScreen);
    s->showSendQuestDialog(connection("2", "Sam", ConnectionType::friend_));
    QVERIFY(f.waitUntil([&] { return f.navigator()->findChild<kestrune::SendQuestDialog *>() != nullptr; }));
    tap(f.navigator()->findChild<kestrune::SendQuestDialog *>()->suggestions().at(0));
    // Looked up once, before the first press. The held answer keeps the dialog open, so the
    // pointer is still good for the later presses.
    QAbstractButton *send = findButton("Send Quest", f.navigator()->topOverlay());
    tap(send);
    QVERIFY(f.waitUntil([&] { return f.fake.count("POST", "/v1/bequora/groups") == 1; }));
    QVERIFY(!send->isEnabled());
    tap(send);
    // click() does nothing on a disabled Qt button, so this press must add no request.
    send->click();
    QCOMPARE(f.fake.releaseHeld(), 1);
    QVERIFY(f.waitUntil([&] { return f.top<GroupActivityScreen>() != nullptr; }));
    // A quest the presses had sent would have reached the service by the time the same
    // client has answered two more requests.
    QVERIFY(answeredBehind([&] { return f.app->scope->read(trackCApiProvider)->connections(); }));
    QCOMPARE(f.fake.count("POST", "/v1/bequora/groups"), 1);
}

// Supplies main with a QApplication, which widgets need. The moc file is included after it because
// the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(KestruneConnectionsTest)
#include "tst_kestrune_connections.moc"

// Guided interviews over the fake service (unscripted memory posts fail, so memories
// stay on this device, as offline) and the local store.

#include "app/memories/kestrune_options.h"
#include "core/local_storage.h"
#include "kit/widgets.h"
#include "memories/api_client.h"
#include "memories/guided_interviews.h"
#include "memories/memory_list.h"
#include "memories/screens/guided_interview_screen.h"
#include "platform/ui/icons.h"
#include "platform/ui/page.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"
#include "support/witnesses.h"

#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <stdexcept>

using testsupport::answeredBehind;
using testsupport::runTask;
using testsupport::ScreenFixture;
using namespace testsupport::ui;
using guided_interviews::InterviewTemplate;

namespace {

// The tests that use this template pass five answers or go to page index 4, so they depend on the
// first template having exactly five questions.
const InterviewTemplate &childhoodHome() { return guided_interviews::templates().at(0); }

// Texts come back in the order the store holds them, which the tests below read as newest first.
// An entry without content_text gives an empty string rather than being skipped, so the size of
// the result is also the number of stored memories.
QStringList storedTexts() {
    QStringList texts;
    for (const QJsonValue &m : LocalStorage::getMemories().toArray())
        texts.append(m.toObject().value("content_text").toString());
    return texts;
}

} // namespace

// Qt Test runs the private slots as test functions and calls a slot ending in _data first, to fill
// the rows its partner reads with QFETCH. Tests that touch the store or a screen build their own
// ScreenFixture and sign in before anything else; their counts of memories and records start from
// nothing.
class GuidedInterviewTest : public QObject {
    Q_OBJECT

private slots:
    void templatesInOrder();
    void memoryText_data();
    void memoryText();
    void emptyAnswersKeepTheirNumbers_data();
    void emptyAnswersKeepTheirNumbers();
    void retryCreatesNoDuplicates();
    void listMarksDoneInterviews();
    void flowKeepsAnswersAcrossPages();
    void tabLeavesTheAnswer_data();
    void tabLeavesTheAnswer();
    void finishSavesAndCloses_data();
    void finishSavesAndCloses();
    void retryAfterTheServiceTookAnAnswerSendsItOnce();
    void failedSaveIsShownAndCanBeRetried();
    void closingMidRequest();
    void leavingAsksBeforeTheAnswersAreLost_data();
    void leavingAsksBeforeTheAnswersAreLost();
};

void GuidedInterviewTest::templatesInOrder() {
    const auto &all = guided_interviews::templates();
    QCOMPARE(all.size(), 7);
    QStringList ids;
    for (const auto &t : all) ids << t.id;
    // The order is part of the contract: other tests reach love_story as index 2 and life_lessons
    // as index 5, both in the templates and in the tiles of the list screen.
    QCOMPARE(ids, (QStringList{"childhood_home", "career_story", "love_story", "life_at_25", "family_traditions",
                               "life_lessons", "sensory_memories"}));
    // A failed QCOMPARE returns from the test, so the size check above also keeps this index
    // within range.
    QCOMPARE(all.at(5).questions.size(), 6);
    QCOMPARE(GuidedInterviewScreen::iconForName("spa"), QStringLiteral("spa"));
    QCOMPARE(GuidedInterviewScreen::iconForName("unknown"), QStringLiteral("article"));
}

void GuidedInterviewTest::memoryText_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("text");
    // The position counts from 1 and picks the question as well as its number: 1 gives "Q1" and
    // the first question. The title is bold, the question is in italics, and a blank line
    // separates heading, question and answer.
    QTest::newRow("first") << 1 << "A white house."
                           << "**Your Childhood Home** \u2014 Q1\n\n_Describe the outside of the home you grew up in. "
                              "What did it look like?_\n\nA white house.";
    // Position 5 is the last question. The single line break inside the answer must come through
    // unchanged, apart from the blank lines that the format adds itself.
    QTest::newRow("line breaks kept") << 5 << "Snow.\nThen the fire."
                                      << "**Your Childhood Home** \u2014 Q5\n\n_What is your happiest memory in this "
                                         "home?_\n\nSnow.\nThen the fire.";
}

void GuidedInterviewTest::memoryText() {
    QFETCH(int, position);
    QFETCH(QString, answer);
    QFETCH(QString, text);
    const JsonBody body = guided_interviews::answerMemory(childhoodHome(), position, answer);
    // The order has to be checked on the JsonBody, before toObject(): a QJsonObject sorts its
    // keys, so there "content_text" would come before "type" whatever order was built.
    QCOMPARE(body.keys(), (QStringList{"type", "content_text", "tags"})); // in this order; no mood, place or more tags
    const QJsonObject memory = body.toObject();
    QCOMPARE(memory.value("type").toString(), QStringLiteral("text"));
    QCOMPARE(memory.value("content_text").toString(), text);
    QCOMPARE(memory.value("tags").toArray(), (QJsonArray{"interview", "childhood_home"}));
}

void GuidedInterviewTest::emptyAnswersKeepTheirNumbers_data() {
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("numbers");
    // A skipped question leaves a gap instead of moving the later ones up: the answers to 1, 3, 4
    // and 5 are stored under those numbers, and the list reads them newest first, so Q5 leads.
    QTest::newRow("second empty") << QStringList{"a", "", "c", "d", "e"} << QStringList{"Q5", "Q4", "Q3", "Q1"};
    QTest::newRow("blanks count as empty") << QStringList{"  ", "b", "\n", "", "e"} << QStringList{"Q5", "Q2"};
    // With nothing to store the save still completes: no memory is kept, yet one record is written
    // with a question_count of 0 and the interview counts as done.
    QTest::newRow("all empty") << QStringList{"", "", "", "", ""} << QStringList{};
}

void GuidedInterviewTest::emptyAnswersKeepTheirNumbers() {
    QFETCH(QStringList, answers);
    QFETCH(QStringList, numbers);
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    guided_interviews::InterviewSaving saving(childhoodHome());
    runTask(saving.save(f.app->scope->read(memoryListProvider), answers));
    QStringList found; // newest first
    // Everything after the first dash and space begins with the number, as in "Q5" followed by the
    // question, and left(2) cuts it out. This works for single-digit numbers only, which five
    // questions never exceed.
    for (const QString &text : storedTexts()) found << text.section(QStringLiteral("\u2014 "), 1).left(2);
    QCOMPARE(found, numbers);
    const QJsonArray records = LocalStorage::getInterviews().toArray();
    QCOMPARE(records.size(), 1);
    // Stored with its members in the record's own order.
    QCOMPARE(LocalStorage::getInterviews().values().at(0).body()->keys(),
             (QStringList{"id", "template_id", "completed_at", "question_count"}));
    QCOMPARE(records[0].toObject().value("template_id").toString(), QStringLiteral("childhood_home"));
    // The record counts the answers that were kept, not the questions of the template: 4 for the
    // row with its second answer empty, 2 for the row with blanks.
    QCOMPARE(records[0].toObject().value("question_count").toInt(), int(numbers.size()));
    QVERIFY(guided_interviews::isDone("childhood_home"));
    QVERIFY(!guided_interviews::isDone("career_story"));
}

void GuidedInterviewTest::retryCreatesNoDuplicates() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    // The InterviewSaving object carries what has already been saved from one call of save() to
    // the next, so a retry has to use the same object.
    guided_interviews::InterviewSaving saving(childhoodHome());
    auto memories = f.app->scope->read(memoryListProvider);
    runTask(saving.save(memories, {"a", "b", "", "", ""}));
    // The same step again (as after a failure of its last write), with one answer changed.
    runTask(saving.save(memories, {"a", "b2", "", "", ""}));
    // The first call stores "a" and "b". The second recognises "a" as saved and adds only "b2",
    // since a changed answer counts as a new one; "b" stays, which makes three.
    QCOMPARE(storedTexts().size(), 3);
    QCOMPARE(LocalStorage::getInterviews().toArray().size(), 1);
    // A new completion of the same interview adds its memories and a second record.
    guided_interviews::InterviewSaving again(childhoodHome());
    // A fresh object knows nothing of the earlier saves, so the same "a" is stored once more and
    // the total goes from three to four.
    runTask(again.save(memories, {"a", "", "", "", ""}));
    QCOMPARE(storedTexts().size(), 4);
    QCOMPARE(LocalStorage::getInterviews().toArray().size(), 2);
}

void GuidedInterviewTest::listMarksDoneInterviews() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    // The record is written straight to the store before the screen opens. An id and a template_id
    // are enough for the tile to be marked; the completion time and question count are not needed
    // for that.
    runTask(LocalStorage::saveInterview(QJsonObject{{"id", "r-1"}, {"template_id", "love_story"}}));
    auto *s = f.open(new GuidedInterviewScreen);
    QVERIFY(findLabel("Guided interviews walk you through a series of questions to build rich, detailed memories.", s));
    QCOMPARE(s->tiles().size(), 7);
    QVERIFY(s->tiles()[2]->property("done").toBool());
    QCOMPARE(s->tiles()[2]->chevron()->iconName(), QStringLiteral("check_circle"));
    QVERIFY(!s->tiles()[0]->property("done").toBool());
    QVERIFY(s->tiles()[5]->subtitleLabel()->text().endsWith("6 questions"));
}

void GuidedInterviewTest::flowKeepsAnswersAcrossPages() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    // The callback stands in for saving and is never reached here, because the finish button is
    // looked at but not tapped.
    auto *s = f.open(new InterviewFlowScreen(guided_interviews::templates().at(5),
                                             [](QStringList) -> QCoro::Task<bool> { co_return true; }));
    QCOMPARE(s->counter()->text(), QStringLiteral("Question 1 of 6"));
    QVERIFY(!isShown(s->backButton()));
    typeInto(s->field(), "first");
    tap(s->nextButton());
    QCOMPARE(s->index(), 1);
    typeInto(s->field(), "second");
    tap(s->backButton());
    QCOMPARE(s->field()->toPlainText(), QStringLiteral("first"));
    // Starting from index 0, five steps lead to index 5, the sixth question. They pass the second
    // page again, whose text was typed just before going back and must survive that.
    for (int i = 0; i < 5; ++i) s->goTo(s->index() + 1);
    QCOMPARE(s->counter()->text(), QStringLiteral("Question 6 of 6"));
    QCOMPARE(s->progress()->value(), s->progress()->maximum());
    QVERIFY(!isShown(s->nextButton()));
    QVERIFY(isShown(s->finishButton()));
    // The list has one entry for each question from the start, with an empty string where nothing
    // was typed, so an answer's place in it is always its question's number minus one.
    QCOMPARE(s->answers(), (QStringList{"first", "second", "", "", "", ""}));
}

// Tab from a question's answer goes on to the control under it ("Back" where the page
// shows it, else "Next"), Shift+Tab back to the app bar's back arrow, and the answer
// keeps what was typed.
void GuidedInterviewTest::tabLeavesTheAnswer_data() {
    QTest::addColumn<int>("question");
    QTest::addColumn<QString>("next");
    QTest::addColumn<QString>("previous");
    QTest::newRow("first question") << 0 << QStringLiteral("Next") << QStringLiteral("Back arrow");
    QTest::newRow("a later question") << 3 << QStringLiteral("Back") << QStringLiteral("Back arrow");
}

void GuidedInterviewTest::tabLeavesTheAnswer() {
    QFETCH(int, question);
    QFETCH(QString, next);
    QFETCH(QString, previous);
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    auto *s = f.open(new InterviewFlowScreen(guided_interviews::templates().at(5),
                                             [](QStringList) -> QCoro::Task<bool> { co_return true; }));
    s->goTo(question);
    settle();
    const QString answer = QStringLiteral("The kitchen table, and the radio on.");
    // Turns the focused widget into a readable name, so that a failure tells where the focus went.
    // The back arrow is recognised by its pointer before any button text is read; a widget that is
    // no button gives its class name, and no focus gives "nothing".
    const auto describe = [s](const QWidget *w) {
        if (w && w == s->appBar()->backButton()) return QStringLiteral("Back arrow");
        const auto *button = qobject_cast<const QAbstractButton *>(w);
        if (!button) return w ? QString::fromLatin1(w->metaObject()->className()) : QStringLiteral("nothing");
        return button->text();
    };
    // Each direction starts from the field again: typeInto has to bring the focus back there and
    // replace the old text, or the second pass would fail its checks.
    for (const bool forward : {true, false}) {
        typeInto(s->field(), answer);
        QVERIFY(s->field()->hasFocus());
        QTest::keyClick(s->field(), Qt::Key_Tab, forward ? Qt::NoModifier : Qt::ShiftModifier);
        // A QPlainTextEdit takes Tab as a character unless told otherwise, so the text is compared
        // as well as the focus.
        QCOMPARE(s->field()->toPlainText(), answer);
        QCOMPARE(describe(QApplication::focusWidget()), forward ? next : previous);
    }
}

void GuidedInterviewTest::finishSavesAndCloses_data() {
    QTest::addColumn<bool>("online");
    QTest::addColumn<QString>("notice");
    QTest::newRow("service takes them") << true << InterviewFlowScreen::kSavedText;
    // Unscripted posts fail: the memories stay on this device, and the notice says so.
    QTest::newRow("service unreachable") << false << InterviewFlowScreen::kKeptHereOnlyText;
}

void GuidedInterviewTest::finishSavesAndCloses() {
    QFETCH(bool, online);
    QFETCH(QString, notice);
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    if (online) {
        // The scripted reply is built by the function that builds the request, with the trimmed
        // answer and an id added, so it looks like the service returning what it was sent.
        QJsonObject reply = guided_interviews::answerMemory(childhoodHome(), 1, "A white house.").toObject();
        reply.insert("id", "s-1");
        f.fake.replyJson("POST", "/v1/memories/", 201, reply);
    }
    auto *list = f.open(new GuidedInterviewScreen);
    tap(list->tiles()[0]);
    QVERIFY(f.waitUntil([&] { return f.top<InterviewFlowScreen>() != nullptr; }));
    auto *flow = f.top<InterviewFlowScreen>();
    // The surrounding spaces must be gone from the stored text, which is checked at the end of the
    // test.
    typeInto(flow->field(), "  A white house.  ");
    // Four taps lead from question 1 to question 5, the page where the finish button is shown. The
    // four pages left empty must add no memories.
    for (int i = 0; i < 4; ++i) tap(flow->nextButton());
    tap(flow->finishButton());
    QVERIFY(f.waitUntil([&] { return f.top<GuidedInterviewScreen>() == list; }));
    QVERIFY(f.waitUntil([&] { return f.snackBars().contains(notice); }));
    QCOMPARE(f.snackBars().size(), 1);
    // The list screen was open underneath all the while, so its tile has to pick up the new record
    // without being opened again.
    QVERIFY(f.waitUntil([&] { return list->tiles()[0]->property("done").toBool(); }));
    QCOMPARE(storedTexts().size(), 1);
    QVERIFY(storedTexts().first().endsWith("_\n\nA white house."));
    // A missing member would be an undefined value, which equals neither true nor false, so the
    // offline row also proves that "synced" is written out as false.
    QCOMPARE(LocalStorage::getMemories().toArray().first().toObject().value("synced"), QJsonValue(online));
}

void GuidedInterviewTest::retryAfterTheServiceTookAnAnswerSendsItOnce() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    f.fake.replyJson("POST", "/v1/memories/", 201, QJsonObject{{"id", "s-1"}, {"type", "text"}});
    auto memories = f.app->scope->read(memoryListProvider);
    guided_interviews::InterviewSaving saving(childhoodHome());
    // The local list cannot be read, so the first memory the service takes is not kept here.
    runTask(LocalStorage::saveMemories(QJsonArray{1}));
    QString failure;
    try {
        // runTask passes on the exception thrown inside the task. If none came, failure would stay
        // empty and the check of its beginning would fail.
        runTask(saving.save(memories, {"a", "b", "", "", ""}));
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    QVERIFY2(failure.startsWith("The service has the answer to question 1, but this device could not keep its copy"),
             qPrintable(failure));
    // The save stops at the first answer it cannot keep, so "b" has not been sent yet.
    QCOMPARE(f.fake.requests("POST", "/v1/memories/").size(), 1);
    // Mended, then tried again: the first answer is not sent a second time.
    runTask(LocalStorage::saveMemories(QJsonArray{}));
    QVERIFY(runTask(saving.save(memories, {"a", "b", "", "", ""})));
    // The total is two: "a" from the first try and "b" from the second. Three would mean that "a"
    // had been sent again.
    QCOMPARE(f.fake.requests("POST", "/v1/memories/").size(), 2);
    QCOMPARE(LocalStorage::getInterviews().size(), 1);
}

void GuidedInterviewTest::failedSaveIsShownAndCanBeRetried() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    int attempts = 0;
    // The first call throws and later ones succeed. An exception from the callback must reach the
    // user as the text of a notice and leave the page open.
    auto *flow = f.open(new InterviewFlowScreen(childhoodHome(), [&attempts](QStringList) -> QCoro::Task<bool> {
        if (++attempts == 1) throw std::runtime_error("The disk is full.");
        co_return true;
    }));
    flow->goTo(4);
    tap(flow->finishButton());
    QVERIFY(f.waitUntil([&] { return f.snackBars().contains("The disk is full."); }));
    // The button has to be enabled again before the second tap, as a disabled one would ignore it
    // and the count of attempts would stay at 1.
    QVERIFY(f.waitUntil([&] { return flow->finishButton()->isEnabled(); }));
    QCOMPARE(f.top<InterviewFlowScreen>(), flow);
    tap(flow->finishButton());
    QVERIFY(f.waitUntil([&] { return f.snackBars().contains(InterviewFlowScreen::kSavedText); }));
    QCOMPARE(attempts, 2);
}

void GuidedInterviewTest::closingMidRequest() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    // A held reply keeps the request pending until releaseHeld(), which leaves time to close the
    // page between the request and its answer.
    f.fake.replyJson("POST", "/v1/memories/", 201, QJsonObject{{"id", "m-1"}, {"type", "text"}}, {.held = true});
    auto *list = f.open(new GuidedInterviewScreen);
    tap(list->tiles()[0]);
    QVERIFY(f.waitUntil([&] { return f.top<InterviewFlowScreen>() != nullptr; }));
    // The QPointer becomes null once the page is destroyed, which is how the test sees that it is
    // really gone.
    QPointer<InterviewFlowScreen> flow = f.top<InterviewFlowScreen>();
    typeInto(flow->field(), "answer");
    flow->goTo(4);
    tap(flow->finishButton());
    // The save itself is awaited, not the first request: the memory list's own load may
    // reach the service before it.
    QVERIFY(f.waitUntil([&] { return f.fake.heldCount() == 1; }));
    f.closeScreens();
    // The page must be gone before the reply is released; otherwise the save would finish with its
    // page still there and the case would not be tested.
    QVERIFY(f.waitUntil([&] { return flow.isNull(); }));
    QCOMPARE(f.fake.releaseHeld(), 1);
    // The save goes on without the page: its last step keeps the interview's record.
    QVERIFY(f.waitUntil([] { return LocalStorage::getInterviews().size() == 1; }));
    // With no page left to report to, the finished save shows no notice.
    QCOMPARE(f.snackBars(), QStringList{});
}

// Every answer typed is at stake: Escape, the back arrow or the window's close ask
// "Discard your changes?" first. "Keep editing" keeps the interview where it was, with
// every answer (and the window open); "Discard" leaves it, saving nothing. An interview
// where nothing was typed closes at once.
void GuidedInterviewTest::leavingAsksBeforeTheAnswersAreLost_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("typed");
    QTest::newRow("Escape") << "escape" << true;
    QTest::newRow("the back arrow") << "back arrow" << true;
    QTest::newRow("the window's close") << "window" << true;
    QTest::newRow("nothing typed, Escape") << "escape" << false;
}

void GuidedInterviewTest::leavingAsksBeforeTheAnswersAreLost() {
    QFETCH(QString, how);
    QFETCH(bool, typed);
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    auto *list = f.open(new GuidedInterviewScreen);
    tap(list->tiles()[0]);
    QVERIFY(f.waitUntil([&] { return f.top<InterviewFlowScreen>() != nullptr; }));
    QPointer<InterviewFlowScreen> flow = f.top<InterviewFlowScreen>();
    if (typed) {
        typeInto(flow->field(), "A white house.");
        // Two taps skip question 2, so the interview stands at index 2 with an empty answer
        // between two typed ones; all three must outlast the question about discarding.
        tap(flow->nextButton());
        tap(flow->nextButton());
        typeInto(flow->field(), "The kitchen, always warm.");
    }
    if (!typed) {
        leaveBy(how, f.navigator());
        QVERIFY(f.waitUntil([&] { return flow.isNull(); }));
        QCOMPARE(f.top<GuidedInterviewScreen>(), list);
        return;
    }
    QVERIFY(leaveAndAnswer(how, f.navigator(), QStringLiteral("Keep editing")));
    QVERIFY(f.waitUntil([&] { return !f.overlay(); }));
    QCOMPARE(f.top<InterviewFlowScreen>(), flow.data());
    QCOMPARE(flow->index(), 2);
    QCOMPARE(flow->answers().mid(0, 3), (QStringList{"A white house.", "", "The kitchen, always warm."}));
    QVERIFY(flow->window()->isVisible());

    // The same page is left a second time in the same way, so having chosen to keep editing must
    // not stop the question from being asked again.
    QVERIFY(leaveAndAnswer(how, f.navigator(), QStringLiteral("Discard")));
    // Discarding by way of the window's close is judged by the window being hidden; the other ways
    // destroy only the interview page and leave the window open.
    if (how == QLatin1String("window")) QVERIFY(f.waitUntil([&] { return !list->window()->isVisible(); }));
    else QVERIFY(f.waitUntil([&] { return flow.isNull(); }));
    // An answer sent on the way out would have reached the service, and been kept here
    // once it failed, by the time the same client has answered two more requests.
    QVERIFY(answeredBehind([&] { return f.app->scope->read(apiClientProvider)->getMemories(); }));
    QCOMPARE(f.fake.count("POST", QStringLiteral("/v1/memories/")), 0);
    // Both checks are needed: a failed post would still leave a memory on this device, so an empty
    // store shows that no save was even begun.
    QVERIFY(storedTexts().isEmpty());
}

// QTEST_MAIN creates the QApplication that the widgets need. The class with Q_OBJECT is defined in
// a .cpp file, so its moc output has to be included below it.
QTEST_MAIN(GuidedInterviewTest)
#include "tst_guided_interview.moc"

// The memory card (type icon and label, mood emoji, time, text, place and tags; taps)
// and the mood selector (five moods, selection look, taps report the score again).

#include "memories/screens/memory_card.h"
#include "memories/screens/mood_selector.h"
#include "platform/ui/icons.h"
#include "support/ui_helpers.h"

#include <QJsonArray>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

namespace {

// Builds cards and mood selectors directly from JSON or a score and inspects the child widgets
// they create, found by object name. No app or service is involved: a memory goes in through
// Memory::fromJson(), and what comes out is label texts, icon names, style sheets and signals.
// Tests that send mouse or key events first show the widget and wait until it is exposed. The
// selector only reports a choice through moodChosen; its selection changes when its owner calls
// setSelected().
Memory memoryOf(const QJsonObject &json) { return Memory::fromJson(json); }

// Searches the whole subtree and returns null when nothing matches. The tests use that null to
// check that a label was never created, so a label that must exist needs its own check or is
// dereferenced at once.
QLabel *labelNamed(QWidget &root, const char *name) { return root.findChild<QLabel *>(QLatin1String(name)); }

} // namespace

class MemoryCardsTest : public QObject {
    Q_OBJECT

private slots:
    void typeIconAndLabel_data();
    void typeIconAndLabel();
    void moodEmoji();
    void timeIsLocalInUsEnglish();
    void textPlaceAndTags();
    void tapRunsTheAction();
    void markupIsShownAsWritten();

    void selectorShowsFiveMoods();
    void selectedMoodStandsOut();
    void tapReportsTheScoreAgain();
    void theKeyboardReachesAndChoosesEveryMood();
};

void MemoryCardsTest::typeIconAndLabel_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("label");
    QTest::newRow("text") << "text"
                          << "note"
                          << "TEXT";
    QTest::newRow("doc") << "doc"
                         << "document_scanner"
                         << "DOC";
    QTest::newRow("voice") << "voice"
                           << "mic"
                           << "VOICE";
    QTest::newRow("photo") << "photo"
                           << "camera_alt"
                           << "PHOTO";
    QTest::newRow("video") << "video"
                           << "videocam"
                           << "VIDEO";
    // A type outside the known ones falls back to the note icon but keeps its own name, in
    // capitals, as the label.
    QTest::newRow("other") << "recipe"
                           << "note"
                           << "RECIPE";
}

void MemoryCardsTest::typeIconAndLabel() {
    QFETCH(QString, type);
    QFETCH(QString, icon);
    QFETCH(QString, label);
    MemoryCard card(memoryOf(QJsonObject{{"id", "m"}, {"type", type}}));
    QCOMPARE(card.findChild<platform::ui::IconLabel *>(QStringLiteral("memoryTypeIcon"))->iconName(), icon);
    // The right name is not enough: it must also be in the icon set, or the card would have
    // nothing to draw.
    QVERIFY(platform::ui::hasIcon(icon));
    QCOMPARE(labelNamed(card, "memoryType")->text(), label);
}

// Three cases stay apart: no score creates no label, a score of 4 shows its emoji, and a score of
// 7 creates the label but leaves it empty.
void MemoryCardsTest::moodEmoji() {
    MemoryCard none(memoryOf(QJsonObject{{"id", "m"}}));
    QVERIFY(!labelNamed(none, "memoryMood"));
    MemoryCard good(memoryOf(QJsonObject{{"id", "m"}, {"mood_score", 4}}));
    QCOMPARE(labelNamed(good, "memoryMood")->text(), QStringLiteral("😊"));
    MemoryCard outside(memoryOf(QJsonObject{{"id", "m"}, {"mood_score", 7}}));
    QVERIFY(labelNamed(outside, "memoryMood"));
    QCOMPARE(labelNamed(outside, "memoryMood")->text(), QString());
}

void MemoryCardsTest::timeIsLocalInUsEnglish() {
    // A QDateTime made from a date and a time alone is in local time, so the expected text holds
    // in whatever time zone the test runs.
    const QDateTime local(QDate(2025, 1, 5), QTime(15, 7));
    QCOMPARE(MemoryCard::timeText(local), QStringLiteral("Jan 5, 2025 3:07 PM"));
    // The same instant given in UTC has to be converted back before formatting. Without that, the
    // hour would differ wherever local time is not UTC.
    QCOMPARE(MemoryCard::timeText(local.toUTC()), QStringLiteral("Jan 5, 2025 3:07 PM")); // shown in local time
}

void MemoryCardsTest::textPlaceAndTags() {
    // Empty text is treated like absent text and gets no widget. The missing location and tags get
    // no row either.
    MemoryCard bare(memoryOf(QJsonObject{{"id", "m"}, {"content_text", ""}}));
    QVERIFY(!bare.findChild<QWidget *>(QStringLiteral("memoryText")));
    QVERIFY(!bare.findChild<QWidget *>(QStringLiteral("memoryPlace")));
    QVERIFY(!bare.findChild<QWidget *>(QStringLiteral("memoryTags")));

    MemoryCard full(memoryOf(QJsonObject{{"id", "m"},
                                         {"content_text", "A long day at the lake"},
                                         {"location", ""},
                                         {"tags", QJsonArray{"nature", "family"}}}));
    QVERIFY(full.findChild<QWidget *>(QStringLiteral("memoryText")));
    QVERIFY(full.findChild<QWidget *>(QStringLiteral("memoryPlace"))); // an empty place still shows its row
    QStringList tags;
    for (QLabel *chip : full.findChildren<QLabel *>(QStringLiteral("memoryTag"))) tags << chip->text();
    QCOMPARE(tags, (QStringList{"nature", "family"}));
}

void MemoryCardsTest::tapRunsTheAction() {
    MemoryCard card(memoryOf(QJsonObject{{"id", "m"}, {"content_text", "Hi"}}));
    card.resize(300, 120);
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    QSignalSpy tapped(&card, &MemoryCard::tapped);
    // The point (150, 60) is the middle of the 300 by 120 card.
    QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(150, 60));
    QCOMPARE(tapped.count(), 1);
    // The click goes to the child label, and the card must still emit tapped exactly once, taking
    // the count from 1 to 2.
    QTest::mouseClick(labelNamed(card, "memoryType"), Qt::LeftButton); // a tap on the content counts too
    QCOMPARE(tapped.count(), 2);
}

// The memory's own texts (type, text, place, tags) are shown as written: markup in
// them neither sizes the card nor loads a file.
void MemoryCardsTest::markupIsShownAsWritten() {
    const QString markup = testsupport::ui::kMarkup;
    MemoryCard card(memoryOf(QJsonObject{{"id", "m"},
                                         {"type", markup},
                                         {"content_text", markup},
                                         {"location", markup},
                                         {"tags", QJsonArray{markup, "family"}}}));
    // The helper lists what would be drawn as rich text; an empty list means that every text of
    // the card is plain.
    QCOMPARE(testsupport::ui::richTextHolding(&card), QStringList());
    // Type labels are put in capitals, so the markup is compared in capitals too. The tag below
    // keeps its case.
    QCOMPARE(labelNamed(card, "memoryType")->text(), markup.toUpper());
    QCOMPARE(card.findChildren<QLabel *>(QStringLiteral("memoryTag")).first()->text(), markup);
    // Markup that was interpreted could enlarge the card, so its wanted height is bounded; the
    // message gives the actual height when the check fails.
    QVERIFY2(card.sizeHint().height() < 200, qPrintable(QString::number(card.sizeHint().height())));
}

void MemoryCardsTest::selectorShowsFiveMoods() {
    MoodSelector selector;
    QStringList labels;
    for (int score = 1; score <= 5; ++score) {
        QWidget *box = selector.moodBox(score);
        QVERIFY(box);
        // A selector built without a score starts with no mood selected.
        QVERIFY(!box->property("selected").toBool());
        labels << box->findChild<QLabel *>(QStringLiteral("moodLabel"))->text();
    }
    QCOMPARE(labels, (QStringList{"Sad", "Down", "Neutral", "Good", "Great"}));
    // Scores just outside the scale have no box: moodBox() returns null instead of clamping to 1
    // or 5.
    QVERIFY(!selector.moodBox(0) && !selector.moodBox(6));
}

void MemoryCardsTest::selectedMoodStandsOut() {
    MoodSelector selector(3);
    QVERIFY(selector.moodBox(3)->property("selected").toBool());
    // The look is read from the style sheet text, so a change of the emoji sizes, 32px for the
    // selected mood and 24px for the others, must be made here as well.
    QVERIFY(selector.moodBox(3)->findChild<QLabel *>(QStringLiteral("moodEmoji"))->styleSheet().contains("32px"));
    QVERIFY(selector.moodBox(2)->findChild<QLabel *>(QStringLiteral("moodEmoji"))->styleSheet().contains("24px"));
    QVERIFY(selector.moodBox(3)->findChild<QLabel *>(QStringLiteral("moodLabel"))->styleSheet().contains("bold"));
    // An empty optional clears the selection; no score stands for "none".
    selector.setSelected(std::nullopt);
    QVERIFY(!selector.moodBox(3)->property("selected").toBool());
}

void MemoryCardsTest::tapReportsTheScoreAgain() {
    MoodSelector selector(5);
    selector.resize(400, 80);
    selector.show();
    QVERIFY(QTest::qWaitForWindowExposed(&selector));
    QSignalSpy chosen(&selector, &MoodSelector::moodChosen);
    // Mood 5 is already selected, yet tapping it must emit again. This lets an owner treat a
    // second tap as it likes, for instance by clearing the choice.
    QTest::mouseClick(selector.moodBox(5), Qt::LeftButton);
    QTest::mouseClick(selector.moodBox(2), Qt::LeftButton);
    QCOMPARE(chosen.count(), 2);
    QCOMPARE(chosen.at(0).first().toInt(), 5);
    QCOMPARE(chosen.at(1).first().toInt(), 2);
    // The tap on 2 was reported but not applied. If the selector changed itself, this would read 2
    // and could disagree with its owner.
    QCOMPARE(selector.selected(), std::optional<int>(5)); // the owner decides
}

// Tab reaches each mood in order; Space or Enter on the focused one reports it.
void MemoryCardsTest::theKeyboardReachesAndChoosesEveryMood() {
    MoodSelector selector;
    selector.resize(400, 80);
    selector.show();
    QVERIFY(QTest::qWaitForWindowExposed(&selector));
    QSignalSpy chosen(&selector, &MoodSelector::moodChosen);
    // The next widget that Tab stops at.
    const auto nextTabStop = [](QWidget *w) {
        // The focus chain is a ring that also holds widgets Tab passes over, such as labels. The
        // walk steps at least once and then on until a widget's policy includes the TabFocus bit.
        do w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus));
        return w;
    };
    for (int score = 1; score <= 5; ++score) {
        QWidget *box = selector.moodBox(score);
        // This check comes before the walk for a reason: StrongFocus includes TabFocus, so the
        // ring leads back to this box at the latest and the loop is bound to end.
        QCOMPARE(box->focusPolicy(), Qt::StrongFocus);
        // Mood 5 is left out because no mood follows it.
        if (score < 5) QCOMPARE(nextTabStop(box), selector.moodBox(score + 1));
    }
    QTest::keyClick(selector.moodBox(2), Qt::Key_Space);
    // Key_Return is the main key and Key_Enter the one on the keypad. Qt reports them as different
    // keys, so both are tried.
    QTest::keyClick(selector.moodBox(4), Qt::Key_Return);
    QTest::keyClick(selector.moodBox(5), Qt::Key_Enter);
    QTest::keyClick(selector.moodBox(1), Qt::Key_A); // other keys choose nothing
    // Four keys were pressed and three reports are expected, in the order 2, 4, 5; the letter A
    // adds none.
    QCOMPARE(chosen.count(), 3);
    QCOMPARE(chosen.at(0).first().toInt(), 2);
    QCOMPARE(chosen.at(1).first().toInt(), 4);
    QCOMPARE(chosen.at(2).first().toInt(), 5);
}

QTEST_MAIN(MemoryCardsTest)
#include "tst_memory_cards.moc"

// The family member's date range, the module table and the mood scale.

#include "memories/mood_scale.h"
#include "memories/records.h"

#include <QTest>

// Exercises plain value code with no window, service or store: the text of a family member's
// dates, the module table's ids, names and texts, and the emoji and label of a mood score. Qt Test
// calls a slot ending in _data first and then runs the slot of the same name once for each row, so
// the edge cases of dates and scores live in the rows. QFETCH finds its column by name and type,
// and the two must match addColumn.
class MemoryRecordsTest : public QObject {
    Q_OBJECT

private slots:
    void dateRange_data();
    void dateRange();
    void modules();
    void moodScale_data();
    void moodScale();
};

void MemoryRecordsTest::dateRange_data() {
    QTest::addColumn<int>("born"); // 0: no date
    QTest::addColumn<int>("died"); // 0: no date
    QTest::addColumn<QString>("range");
    QTest::newRow("living") << 1950 << 0 << "b. 1950";
    QTest::newRow("both") << 1920 << 1990 << "1920 - 1990";
    QTest::newRow("death only") << 0 << 1990 << "? - 1990";
    QTest::newRow("neither") << 0 << 0 << "b. ?";
}

void MemoryRecordsTest::dateRange() {
    QFETCH(int, born);
    QFETCH(int, died);
    QFETCH(QString, range);
    FamilyMember m;
    // Zero stands for an absent date and leaves the member's field untouched. The "death only" row
    // thus sets only deathDate and expects "? - 1990". Month and day are arbitrary, since only
    // years show in the text.
    if (born) m.birthDate = QDate(born, 6, 1);
    if (died) m.deathDate = QDate(died, 12, 31);
    QCOMPARE(m.dateRange(), range);
    // Nothing above sets these two fields, so the checks pin the defaults of a new FamilyMember.
    QCOMPARE(m.relationship, QStringLiteral("parent"));
    QCOMPARE(m.gender, QStringLiteral("male"));
}

void MemoryRecordsTest::modules() {
    const QList<ModuleConfig> all = allModules();
    QStringList ids, names, texts;
    for (ModuleConfig m : all) {
        ids << moduleId(m);
        names << moduleDisplayName(m);
        texts << moduleText(m);
    }
    // List comparison covers order as well as content, so moving an entry in allModules() fails
    // here.
    QCOMPARE(ids, (QStringList{"memory_agent", "family_vault", "challenges", "time_capsule", "digital_self",
                               "health_sync"}));
    QCOMPARE(names, (QStringList{"Personal Memory Agent", "Family Vault & Genealogy", "Cooperative Challenge Game",
                                 "Time Capsule System", "Digital Self / Virtual You", "Health Integration"}));
    QCOMPARE(texts.first(), QStringLiteral("ModuleConfig.memoryAgent"));
    QCOMPARE(texts.last(), QStringLiteral("ModuleConfig.healthSync"));
}

void MemoryRecordsTest::moodScale_data() {
    QTest::addColumn<int>("score");
    QTest::addColumn<QString>("emoji");
    QTest::addColumn<QString>("label");
    QTest::newRow("1") << 1 << QStringLiteral("😢") << "Sad";
    QTest::newRow("2") << 2 << QStringLiteral("😔") << "Down";
    QTest::newRow("3") << 3 << QStringLiteral("😐") << "Neutral";
    QTest::newRow("4") << 4 << QStringLiteral("😊") << "Good";
    QTest::newRow("5") << 5 << QStringLiteral("🤩") << "Great";
    // Scores beside the range 1 to 5 must yield empty strings, not the nearest mood.
    QTest::newRow("0") << 0 << QString() << QString();
    QTest::newRow("7") << 7 << QString() << QString();
    QTest::newRow("-1") << -1 << QString() << QString();
}

void MemoryRecordsTest::moodScale() {
    QFETCH(int, score);
    QFETCH(QString, emoji);
    QFETCH(QString, label);
    QCOMPARE(mood_scale::emoji(score), emoji);
    QCOMPARE(mood_scale::label(score), label);
}

QTEST_GUILESS_MAIN(MemoryRecordsTest)
#include "tst_memory_records.moc"

// The family modules' records and rows without widgets: the activity rows made from
// the two local stores, their relative times and snippets, the add-member form's
// record, the tree's generations and the vault's items.

#include "core/json_read.h"
#include "memories/family_activity.h"
#include "memories/family_tree.h"
#include "memories/family_vault.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QTest>

using family_activity::Kind;

namespace {

// The fixed present for the whole suite, passed in wherever a function needs the current time, so
// no result depends on the real clock. Noon keeps a one-hour daylight saving shift from moving a
// date counted back in seconds onto another calendar day.
const QDateTime kNow(QDate(2026, 3, 20), QTime(12, 0), Qt::LocalTime);

// A local QDateTime is written without an offset, so the text reads back as local time, and the
// milliseconds survive the round trip.
QString at(const QDateTime &t) { return t.toString(Qt::ISODateWithMs); }

// A null content leaves the key out, while an empty string is still stored; an empty tag list
// leaves out "tags". Every memory carries the same id, so a test using several cannot tell them
// apart by it.
QJsonObject memory(const QString &content, const QDateTime &time, const QStringList &tags = {}) {
    QJsonObject m{{"id", "m"}, {"created_at", at(time)}};
    if (!content.isNull()) m.insert("content_text", content);
    if (!tags.isEmpty()) m.insert("tags", QJsonArray::fromStringList(tags));
    return m;
}

// The name doubles as the id. Without a relationship the key is absent rather than empty, which is
// the case the empty detail of an added member relies on.
QJsonObject member(const QString &name, const QDateTime &time, const QString &relationship = {}) {
    QJsonObject m{{"id", name}, {"name", name}, {"created_at", at(time)}};
    if (!relationship.isNull()) m.insert("relationship_type", relationship);
    return m;
}

// Keeps the list order, so one comparison checks the wording, the number and the sorting of the
// rows.
QStringList titles(const QList<family_activity::Item> &items) {
    QStringList out;
    for (const auto &item : items) out << item.title;
    return out;
}

} // namespace

// Qt Test runs the private slots in declaration order and calls a slot named X_data first to fill
// the table that X reads with QFETCH, once per row. The column names in both must match. The slots
// share no mutable state, so each can be run alone.
class FamilyRecordsTest : public QObject {
    Q_OBJECT

private slots:
    void snippet_data();
    void snippet();
    void timeAgo_data();
    void timeAgo();
    void rowsOfMemoriesAndMembersNewestFirst();
    void tagRows_data();
    void tagRows();
    void mentionIsTheFirstStoredMemberIgnoringCase();
    void memberWithoutNameIsNeverMentioned();
    void entriesWithoutTimeAreDatedNow();
    void memberFromForm_data();
    void memberFromForm();
    void emptyNameMakesNoMember();
    void generationsKeepAddingOrder();
    void formTexts();
    void gedcomNoticeUsesTheAction();
    void vaultItems();
    void vaultFilter();
    void vaultDayFollowsTheLocale_data();
    void vaultDayFollowsTheLocale();
    void vaultEntriesReadBack();
};

void FamilyRecordsTest::snippet_data() {
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("shown");
    const QString eighty(80, QLatin1Char('a'));
    QTest::newRow("80 in full") << eighty << eighty;
    // The limit counts the dots: 81 units become 77 kept plus 3 dots, again 80.
    QTest::newRow("81 cut to 77") << eighty + "b" << QString(77, QLatin1Char('a')) + "...";
    QTest::newRow("empty") << ""
                           << "";
    // Counted in UTF-16 code units: 40 emoji are 80 units and stay whole.
    const QString emoji = QString(QStringLiteral("\U0001F600")).repeated(40);
    QTest::newRow("80 units of emoji") << emoji << emoji;
}

void FamilyRecordsTest::snippet() {
    QFETCH(QString, content);
    QFETCH(QString, shown);
    QCOMPARE(family_activity::snippet(content), shown);
}

void FamilyRecordsTest::timeAgo_data() {
    QTest::addColumn<qint64>("secondsAgo");
    QTest::addColumn<QString>("text");
    // Each unit is a truncated whole number: 3599 s / 60 gives 59 minutes, and 2 h 59 min stays 2
    // hours. The rows sit on both sides of each change of unit.
    QTest::newRow("59 s") << qint64(59) << "Just now";
    QTest::newRow("60 s") << qint64(60) << "1m ago";
    QTest::newRow("5 min") << qint64(5 * 60) << "5m ago";
    QTest::newRow("59 min 59 s") << qint64(3599) << "59m ago";
    QTest::newRow("2 h 59 min") << qint64(2 * 3600 + 59 * 60) << "2h ago";
    QTest::newRow("23 h 59 min") << qint64(23 * 3600 + 59 * 60) << "23h ago";
    QTest::newRow("1 day") << qint64(86400) << "1d ago";
    QTest::newRow("30 d 23 h") << qint64(30 * 86400 + 23 * 3600) << "30d ago";
    // From 31 full days on, the text is a date instead of a count; 30 d 23 h still truncates to 30
    // and stays relative.
    QTest::newRow("31 d") << qint64(31 * 86400) << "Feb 17, 2026";
    QTest::newRow("a year") << qint64(365 * 86400) << "Mar 20, 2025";
    // A negative age, as from a clock set wrong, falls in with the ages under a minute.
    QTest::newRow("in the future") << qint64(-3 * 3600) << "Just now";
}

void FamilyRecordsTest::timeAgo() {
    QFETCH(qint64, secondsAgo);
    QFETCH(QString, text);
    // The sign turns an age into a moment before kNow, so the row with -3 h lands three hours
    // after it.
    QCOMPARE(family_activity::timeAgo(kNow.addSecs(-secondsAgo), kNow), text);
}

void FamilyRecordsTest::rowsOfMemoriesAndMembersNewestFirst() {
    const QJsonArray memories{memory("Lunch with Ada by the sea", kNow.addDays(-2), {"family"}),
                              memory("A quiet day", kNow.addDays(-1))};
    const QJsonArray family{member("Ada", kNow.addDays(-3), "sister"), member("Ben", kNow.addSecs(-60))};
    const auto items = family_activity::itemsOf(memories, family, kNow);
    // Ben's row is a minute old, the lunch memory two days, Ada's row three. The lunch memory
    // gives two rows with the same time, the mention ahead of the tag row. "A quiet day" has no
    // tag and names nobody, so it gives none.
    QCOMPARE(titles(items), (QStringList{"Added Ben to family tree", "Mentioned Ada in a memory",
                                         "Added a family memory", "Added Ada to family tree"}));
    QCOMPARE(items[1].kind, Kind::mention);
    QCOMPARE(items[1].detail, QStringLiteral("Lunch with Ada by the sea"));
    QCOMPARE(items[2].kind, Kind::familyMemory);
    QCOMPARE(items[3].detail, QStringLiteral("sister"));
    QCOMPARE(items[0].detail, QString()); // no relationship stored: an empty detail
    QCOMPARE(items[3].time, kNow.addDays(-3));
}

void FamilyRecordsTest::tagRows_data() {
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("family") << QStringList{"family"} << QStringList{"Added a family memory"};
    QTest::newRow("interview") << QStringList{"interview"} << QStringList{"Completed a guided interview"};
    QTest::newRow("both: one interview row")
        << QStringList{"family", "interview"} << QStringList{"Completed a guided interview"};
    // Tags are matched with case: "Family" does not count as "family".
    QTest::newRow("other tags: none") << QStringList{"Family", "trip"} << QStringList{};
}

void FamilyRecordsTest::tagRows() {
    QFETCH(QStringList, tags);
    QFETCH(QStringList, rows);
    // With no members stored there can be no mention or added-member rows, so the tag rows are all
    // that is left to compare.
    const auto items = family_activity::itemsOf(QJsonArray{memory("Text", kNow, tags)}, QJsonArray{}, kNow);
    QCOMPARE(titles(items), rows);
    // A failed QCOMPARE returns from the slot, so this index is reached only once the list is
    // known to hold the interview row.
    if (rows.contains("Completed a guided interview")) QCOMPARE(items[0].kind, Kind::interview);
}

void FamilyRecordsTest::mentionIsTheFirstStoredMemberIgnoringCase() {
    // Both stored members are named; the one stored first gives the single mention row,
    // and a memory with a tag as well gives its tag row after it.
    const QJsonArray family{member("CAROL", kNow.addDays(-5)), member("dan", kNow.addDays(-5))};
    // The text names dan first, but CAROL is stored first, so the store's order decides and not
    // the position in the text.
    const QJsonArray memories{memory("dan and carol baked bread", kNow.addSecs(-10), {"family"})};
    const auto items = family_activity::itemsOf(memories, family, kNow);
    // Only the first two rows are compared by title: the two added-member rows share one time, and
    // their order is left open. The count of 4 covers them.
    QCOMPARE(titles(items).mid(0, 2), (QStringList{"Mentioned CAROL in a memory", "Added a family memory"}));
    QCOMPARE(items.size(), 4);
}

void FamilyRecordsTest::memberWithoutNameIsNeverMentioned() {
    // Every string contains the empty string, so a plain search for this name would match any
    // memory. The member still gets its own added row, with two spaces where the name would stand.
    const QJsonArray family{QJsonObject{{"name", ""}, {"created_at", at(kNow.addDays(-1))}}};
    const auto items = family_activity::itemsOf(QJsonArray{memory("anything", kNow)}, family, kNow);
    QCOMPARE(titles(items), QStringList{"Added  to family tree"});
}

void FamilyRecordsTest::entriesWithoutTimeAreDatedNow() {
    QJsonObject undated = memory("Undated", kNow, {"family"});
    undated.remove("created_at");
    QJsonObject unreadable = memory("Unreadable", kNow, {"interview"});
    unreadable.insert("created_at", "last Tuesday");
    const QJsonArray memories{memory("Older", kNow.addDays(-1), {"family"}), undated, unreadable};
    const auto items = family_activity::itemsOf(memories, QJsonArray{}, kNow);
    QCOMPARE(items.size(), 3);
    // Both entries without a usable time take kNow and so pass "Older", though it is stored first.
    // Between themselves they keep their stored order.
    QCOMPARE(items[0].detail, QStringLiteral("Undated"));
    QCOMPARE(items[0].time, kNow);
    QCOMPARE(items[1].detail, QStringLiteral("Unreadable"));
    QCOMPARE(items[2].detail, QStringLiteral("Older"));
}

void FamilyRecordsTest::memberFromForm_data() {
    QTest::addColumn<QString>("relationship");
    QTest::addColumn<QString>("parentId");
    QTest::addColumn<QString>("spouseId");
    // The form has one connectTo field, and the relationship decides where it goes: a child stores
    // it as parentId, a spouse as spouseId, and sibling and parent drop it.
    QTest::newRow("child") << "child"
                           << "17"
                           << "";
    QTest::newRow("spouse") << "spouse"
                            << ""
                            << "17";
    QTest::newRow("sibling") << "sibling"
                             << ""
                             << "";
    QTest::newRow("parent") << "parent"
                            << ""
                            << "";
}

void FamilyRecordsTest::memberFromForm() {
    QFETCH(QString, relationship);
    QFETCH(QString, parentId);
    QFETCH(QString, spouseId);
    family_tree::MemberForm form;
    form.name = QStringLiteral("Ada Lovelace");
    form.birthPlace = QStringLiteral("London");
    form.gender = QStringLiteral("female");
    form.relationship = relationship;
    // Set for every row, so an empty parentId and spouseId show that the link was left out and not
    // merely missing from the form.
    form.connectTo = QStringLiteral("17");
    form.birthDate = QDate(1815, 12, 10);
    const auto made = family_tree::memberFrom(form, kNow);
    // Must come before the dereferences below: an empty result ends the test here.
    QVERIFY(made);
    // The id is the passed time in milliseconds since the epoch, so two members made in the same
    // millisecond would get equal ids.
    QCOMPARE(made->id, QString::number(kNow.toMSecsSinceEpoch()));
    QCOMPARE(made->name, form.name);
    QCOMPARE(made->relationship, relationship);
    QCOMPARE(made->gender, QStringLiteral("female"));
    QCOMPARE(made->birthPlace, QStringLiteral("London"));
    QCOMPARE(made->parentId, parentId);
    QCOMPARE(made->spouseId, spouseId);
    // The generation is 0 for every relationship, the child included; it is not worked out from
    // the linked member.
    QCOMPARE(made->generation, 0);
    QCOMPARE(made->dateRange(), QStringLiteral("b. 1815"));
}

void FamilyRecordsTest::emptyNameMakesNoMember() {
    family_tree::MemberForm form;
    QVERIFY(!family_tree::memberFrom(form, kNow));
    // Only an empty name is refused. Blanks count as a name and are kept untrimmed.
    form.name = QStringLiteral("   ");
    const auto blanks = family_tree::memberFrom(form, kNow);
    QVERIFY(blanks);
    QCOMPARE(blanks->name, QStringLiteral("   "));
    // The form's defaults, since nothing but the name was set; without a birth date the range
    // shows a question mark for the year.
    QCOMPARE(blanks->relationship, QStringLiteral("parent"));
    QCOMPARE(blanks->gender, QStringLiteral("male"));
    QCOMPARE(blanks->dateRange(), QStringLiteral("b. ?"));
}

void FamilyRecordsTest::generationsKeepAddingOrder() {
    QList<FamilyMember> members(5);
    const int generations[] = {1, 0, 1, -1, 0};
    for (int i = 0; i < 5; ++i) members[i].generation = generations[i];
    // The result holds indexes into the member list, grouped by ascending generation: -1 holds
    // member 3, 0 holds 1 and 4, 1 holds 0 and 2. Within a group the indexes keep adding order.
    QCOMPARE(family_tree::generations(members), (QList<QList<int>>{{3}, {1, 4}, {0, 2}}));
    QCOMPARE(family_tree::generations({}), QList<QList<int>>{});
}

void FamilyRecordsTest::formTexts() {
    QStringList labels;
    for (const QString &value : family_tree::relationships()) labels << family_tree::relationshipLabel(value);
    // Pins the order of the relationship values as well as their labels.
    QCOMPARE(labels, (QStringList{"Parent", "Child", "Spouse", "Sibling", "Grandparent", "Grandchild", "Aunt/uncle",
                                  "Cousin", "Other"}));
    // A chosen day reads as every date of the application (friendlyDate).
    QCOMPARE(family_tree::dayText(QDate(1950, 3, 5)), QStringLiteral("Mar 5, 1950"));
    QCOMPARE(family_tree::dayText(QDate(1800, 12, 31)), QStringLiteral("Dec 31, 1800"));
    QCOMPARE(family_tree::dayText(QDate(1950, 3, 5)), friendlyDate(QStringLiteral("1950-03-05")));
}

void FamilyRecordsTest::gedcomNoticeUsesTheAction() {
    QCOMPARE(family_tree::gedcomTitle("Export"), QStringLiteral("Export GEDCOM"));
    // The action keeps its capital in the title but is lowercased at both places in the text.
    QCOMPARE(family_tree::gedcomText("Export"),
             QStringLiteral("GEDCOM export is coming soon! This feature will allow you to export your family tree "
                            "data in the standard genealogy format."));
}

void FamilyRecordsTest::vaultItems() {
    const VaultItem untitled = family_vault::makeItem("", "recipe", "/pics/a.jpg", kNow);
    QCOMPARE(untitled.title, QStringLiteral("Untitled"));
    QCOMPARE(untitled.category, QStringLiteral("recipe"));
    QCOMPARE(untitled.filePath, QStringLiteral("/pics/a.jpg"));
    // makeItem is given no type; it is derived from the path.
    QCOMPARE(untitled.mimeType, QStringLiteral("image/jpeg"));
    QCOMPARE(untitled.addedAt, kNow);
    // As with member names, only an empty title is replaced; blanks stay.
    QCOMPARE(family_vault::makeItem("  ", "photo", "p", kNow).title, QStringLiteral("  "));
    QCOMPARE(family_vault::categoryIcon("letter"), QStringLiteral("mail"));
    // A category without an icon of its own falls back to the folder.
    QCOMPARE(family_vault::categoryIcon("postcard"), QStringLiteral("folder"));
}

void FamilyRecordsTest::vaultFilter() {
    const QList<VaultItem> items{family_vault::makeItem("a", "photo", "", kNow),
                                 family_vault::makeItem("b", "letter", "", kNow),
                                 family_vault::makeItem("c", "photo", "", kNow)};
    // The filter returns positions in the full list, not items, so a shown row can be traced back
    // to its stored entry: "photo" gives 0 and 2, not 0 and 1.
    QCOMPARE(family_vault::shownItems(items, "all"), (QList<int>{0, 1, 2}));
    QCOMPARE(family_vault::shownItems(items, "photo"), (QList<int>{0, 2}));
    QCOMPARE(family_vault::shownItems(items, "certificate"), QList<int>{});
}

void FamilyRecordsTest::vaultDayFollowsTheLocale_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("day");
    QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates) << "Mar 5, 2026";
    QTest::newRow("en_GB") << QLocale(QLocale::English, QLocale::UnitedKingdom) << "5 Mar 2026";
    QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany) << "5. M\u00e4rz 2026";
}

// The day an item was added is written as its locale writes a day, with the month
// abbreviated and without the weekday.
void FamilyRecordsTest::vaultDayFollowsTheLocale() {
    QFETCH(QLocale, locale);
    QFETCH(QString, day);
    // The locale is an argument, so the result does not depend on the machine's settings.
    QCOMPARE(family_vault::dayText(QDateTime(QDate(2026, 3, 5), QTime(9, 0)), locale), day);
}

// A stored item reads back as it was added; an entry with keys absent or of another
// type (hand-edited, or from a later version) reads as empty, never fails.
void FamilyRecordsTest::vaultEntriesReadBack() {
    const VaultItem item = family_vault::makeItem("Cake", "recipe", "/pics/a.jpg", kNow);
    const VaultItem back = family_vault::itemOf(family_vault::entryOf(item));
    QCOMPARE(back.title, item.title);
    QCOMPARE(back.category, item.category);
    QCOMPARE(back.filePath, item.filePath);
    QCOMPARE(back.mimeType, item.mimeType);
    QCOMPARE(back.addedAt.toMSecsSinceEpoch(), kNow.toMSecsSinceEpoch());
    // The number 4 is not turned into the text "4". The unreadable time stays invalid here, unlike
    // in the activity rows, where it becomes the present.
    const VaultItem odd = family_vault::itemOf(QJsonObject{{"title", 4}, {"created_at", "soon"}});
    QCOMPARE(odd.title, QString());
    QVERIFY(!odd.addedAt.isValid());
}

// Runs on a QCoreApplication without a GUI, so code tested here must not need widgets or pixmaps.
// The moc include below is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(FamilyRecordsTest)
#include "tst_family_records.moc"

// The tag suggester (substring matches, table order, "health" once and last) and the
// tag input (trimmed lower-case additions, no repeats, the field cleared, deletion of
// every copy, chips shown only from the owner's list).

#include "memories/enrichment_service.h"
#include "memories/screens/tag_input.h"
#include "platform/ui/text_field.h"
#include "support/ui_helpers.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

// Checks two pieces of the tagging feature: the static function that derives tags from a text, and
// the widget that edits a list of tags. Qt Test runs the private slots one by one, and a slot with
// a matching `_data` function runs once per row. The widget tests share one contract: TagInput
// reports the wanted list through tagsChanged, and its own list changes only when the owner calls
// setTags. Each test builds its own input, so no state passes between them.
class TagsTest : public QObject {
    Q_OBJECT

private slots:
    void suggestTags_data();
    void suggestTags();
    void everyTagOfTheTablesCanComeBack();

    void addTag_data();
    void addTag();
    void enterInTheFieldAddsTheTag();
    void removeTagDropsEveryCopy();
    void chipsFollowTheOwnersList();
    void chipsShowMarkupAsWritten();
};

void TagsTest::suggestTags_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("tags");
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("nothing known") << "A quiet afternoon." << QStringList{};
    QTest::newRow("inside a longer word: moment") << "What a moment." << QStringList{"family"};
    QTest::newRow("inside a longer word: reason") << "For no reason at all" << QStringList{"family"};
    QTest::newRow("mom and dad once, any case") << "MoM and DAD and mom" << QStringList{"family"};
    // "beach" stands first in the text, yet travel comes second: the result order does not follow
    // word positions.
    QTest::newRow("milestone before travel") << "At the beach, later the wedding" << QStringList{"milestone", "travel"};
    QTest::newRow("family before friendship") << "My friend met my mother" << QStringList{"family", "friendship"};
    // Two health words open the text, but the tag is expected a single time and behind family and
    // travel.
    QTest::newRow("health once, last") << "Cancer, then surgery, with my sister on a trip"
                                       << QStringList{"family", "travel", "health"};
    QTest::newRow("grewup is no childhood") << "I grewup here" << QStringList{};
    QTest::newRow("grew up is childhood") << "I grew up here" << QStringList{"childhood"};
    // The double blank is the point of this row, since the text is matched without collapsing
    // spaces; keep it when reformatting.
    QTest::newRow("two spaces are no match") << "blood  pressure" << QStringList{};
    // Here family follows career, while the full list below starts with family, so a tag's place
    // depends on which word matched and is no fixed rank of tags.
    QTest::newRow("relation table order")
        << "The baby and my boss and my husband" << QStringList{"relationship", "career", "family"};
}

void TagsTest::suggestTags() {
    QFETCH(QString, text);
    QFETCH(QStringList, tags);
    QCOMPARE(EnrichmentService::suggestTags(text), tags);
}

void TagsTest::everyTagOfTheTablesCanComeBack() {
    // Eighteen words for seventeen tags. The comparison is exact, and matching works on
    // substrings, so a new word here can also bring in a tag through a shorter word inside it.
    const QString all = QStringLiteral("mom wife friend boss teacher school wedding trip dinner park song game sport "
                                       "church dream grateful young dementia");
    QCOMPARE(EnrichmentService::suggestTags(all),
             (QStringList{"family", "relationship", "friendship", "career", "education", "milestone", "travel", "food",
                          "nature", "music", "play", "sport", "faith", "hopes", "gratitude", "childhood", "health"}));
}

void TagsTest::addTag_data() {
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("reported"); // empty: nothing reported
    QTest::newRow("trimmed, lower-cased")
        << QStringList{"family"} << "  Summer Trip " << QStringList{"family", "summer trip"};
    // "FAMILY " equals "family" only after trimming and lower-casing, so this row fails if the
    // duplicate check runs on the raw text.
    QTest::newRow("already there") << QStringList{"family"} << "FAMILY " << QStringList{};
    QTest::newRow("only blanks") << QStringList{"family"} << "   " << QStringList{};
}

void TagsTest::addTag() {
    QFETCH(QStringList, tags);
    QFETCH(QString, typed);
    QFETCH(QStringList, reported);
    TagInput input(tags);
    QSignalSpy changed(&input, &TagInput::tagsChanged);
    // addTag gets its text as an argument; the field is filled as well so that the check for an
    // empty field below has something to prove.
    input.field()->setText(typed);
    input.addTag(typed);
    if (reported.isEmpty()) {
        QCOMPARE(changed.count(), 0);
    } else {
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().first().toStringList(), reported);
    }
    QCOMPARE(input.field()->text(), QString()); // cleared in every case
    QCOMPARE(input.tags(), tags);               // the owner decides what is shown
}

void TagsTest::enterInTheFieldAddsTheTag() {
    TagInput input;
    input.show();
    QVERIFY(QTest::qWaitForWindowExposed(&input));
    QSignalSpy changed(&input, &TagInput::tagsChanged);
    QCOMPARE(input.field()->lineEdit()->placeholderText(), QStringLiteral("Add tag..."));
    QTest::keyClicks(input.field()->lineEdit(), QStringLiteral("Garden"));
    QTest::keyClick(input.field()->lineEdit(), Qt::Key_Return);
    // A count of exactly one also catches a Return that is handled twice.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().first().toStringList(), QStringList{"garden"});
    QCOMPARE(input.field()->text(), QString());
}

void TagsTest::removeTagDropsEveryCopy() {
    // The copies sit at both ends: dropping just the first match would leave "b", "a", and one
    // report per copy would raise the count to 2.
    TagInput input(QStringList{"a", "b", "a"});
    QSignalSpy changed(&input, &TagInput::tagsChanged);
    input.removeTag(QStringLiteral("a"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().first().toStringList(), QStringList{"b"});
}

void TagsTest::chipsFollowTheOwnersList() {
    TagInput input(QStringList{"a", "b"});
    input.show();
    QVERIFY(QTest::qWaitForWindowExposed(&input));
    QStringList owned{"a", "b"};
    // Plays the owner: each report is stored and handed back through setTags, without which the
    // chips would stay as they were.
    connect(&input, &TagInput::tagsChanged, &input, [&](const QStringList &next) {
        owned = next;
        input.setTags(next);
    });
    // Searches afresh on each call, because a kept list could hold pointers to buttons that are
    // gone after setTags.
    const auto deletes = [&] { return input.findChildren<QToolButton *>(QStringLiteral("tagChipDelete")); };
    QCOMPARE(deletes().size(), 2);
    QCOMPARE(deletes().first()->accessibleName(), QStringLiteral("Delete a"));
    QTest::mouseClick(deletes().first(), Qt::LeftButton);
    QCOMPARE(owned, QStringList{"b"});
    // The signal arrives during the click, so `owned` can be compared at once, while the old chips
    // may vanish only later in the event loop. The minute is an upper limit; polling stops once
    // the count fits.
    QTRY_COMPARE_WITH_TIMEOUT(deletes().size(), 1, 60000);
    QCOMPARE(deletes().first()->accessibleName(), QStringLiteral("Delete b"));
    input.setTags({});
    QTRY_COMPARE_WITH_TIMEOUT(deletes().size(), 0, 60000);
}

// A tag is shown as written: markup in it neither sizes its chip nor loads a file.
void TagsTest::chipsShowMarkupAsWritten() {
    TagInput input(QStringList{testsupport::ui::kMarkup, "b"});
    input.resize(360, 200);
    QCOMPARE(testsupport::ui::richTextHolding(&input), QStringList());
    // The size hint is available without showing the widget, and a failure prints the text of the
    // label that grew too tall.
    for (QLabel *label : input.findChildren<QLabel *>())
        QVERIFY2(label->sizeHint().height() < 100, qPrintable(label->text()));
}

// Supplies main() with the application object that widgets need; the moc output is included after
// it because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TagsTest)
#include "tst_tags.moc"

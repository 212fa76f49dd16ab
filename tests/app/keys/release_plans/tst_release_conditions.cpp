// The condition tree and the stage of a release plan, edited as a user edits them: the
// JSON each edit reports (exactly), every leaf kind through the editor unchanged, the
// defaults of each kind, groups growing and shrinking, unless and back, the number
// fields, the instant test, and the stage card's ticks, recipients and fields.

#include "core/product_config.h"
#include "keys/screens/condition_editor.h"
#include "keys/screens/stage_card.h"
#include "platform/ui/page.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QToolButton>

using namespace testsupport::ui;

namespace {

QString yearPlus(int years) { return QString::number(QDate::currentDate().year() + years) + QStringLiteral("-01-01"); }

QJsonObject leaf(const QString &type, const QJsonObject &more = {}) {
    QJsonObject o{{"type", type}};
    for (auto it = more.begin(); it != more.end(); ++it) o.insert(it.key(), it.value());
    return o;
}

QJsonObject dateLeaf() { return leaf("date", {{"on", yearPlus(5)}}); }

QString json(const QJsonObject &o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); }

// A page holding one editor, kept as its owner keeps it: what reaches the top becomes
// the tree and is given back.
class ConditionHarness : public testsupport::ScreenFixture {
public:
    explicit ConditionHarness(const QJsonObject &node) : tree(node) {
        auto *page = new platform::ui::Page(QStringLiteral("Condition"));
        editor = new ConditionEditor(tree, [this](QJsonObject next) {
            tree = next;
            ++reports;
            editor->setNode(tree);
        });
        page->setBody(editor);
        open(page);
    }
    QList<QComboBox *> kindBoxes() const { return shownWidgets<QComboBox>(editor); }
    int closeButtons() const {
        int n = 0;
        for (QToolButton *b : shownWidgets<QToolButton>(editor))
            if (b->toolTip() == QStringLiteral("Remove")) ++n;
        return n;
    }
    QList<QToolButton *> closes() const {
        QList<QToolButton *> out;
        for (QToolButton *b : shownWidgets<QToolButton>(editor))
            if (b->toolTip() == QStringLiteral("Remove")) out << b;
        return out;
    }
    void choose(QComboBox *box, const QString &label) {
        const int index = box->findText(label);
        QVERIFY2(index >= 0, qPrintable(label));
        box->setCurrentIndex(index);
        emit box->activated(index);
        settle();
    }
    void press(const QString &text, int nth = 0) {
        QList<QAbstractButton *> found;
        for (QAbstractButton *b : shownWidgets<QAbstractButton>(editor))
            if (b->text() == text) found << b;
        if (nth < 0) nth = int(found.size()) + nth; // from the end: -1 is the last
        QVERIFY2(nth >= 0 && nth < found.size(), qPrintable(text));
        tap(found.at(nth));
        settle();
    }

    QJsonObject tree;
    int reports = 0;
    QPointer<ConditionEditor> editor;
};

QJsonObject stage(const QJsonObject &more = {}) {
    QJsonObject s{{"name", "First"}, {"offset_days", 0}, {"recipients", QJsonArray{}}};
    for (auto it = more.begin(); it != more.end(); ++it) s.insert(it.key(), it.value());
    return s;
}

QJsonObject message(const QString &id, const QString &title, const QString &status = QStringLiteral("sealed")) {
    return QJsonObject{{"id", id}, {"title", title}, {"recipient_name", "Ann"}, {"status", status}};
}

class StageHarness : public testsupport::ScreenFixture {
public:
    StageHarness(const QJsonObject &s, const QList<QJsonObject> &messages, bool removable = false) : current(s) {
        auto *page = new platform::ui::Page(QStringLiteral("Stage"));
        card = new StageCard(
            current, messages,
            [this](QJsonObject next) {
                current = next;
                ++reports;
                card->setStage(current);
            },
            removable ? StageCard::Remove([this] { ++removals; }) : StageCard::Remove());
        page->setBody(card);
        open(page);
    }
    QCheckBox *tick(const QString &text) const {
        for (QCheckBox *b : shownWidgets<QCheckBox>(card))
            if (b->text() == text) return b;
        return nullptr;
    }
    // Opens the recipient dialog, types and presses "Add".
    void addPerson(const QString &name, const QString &email) {
        tap(findButton(QStringLiteral("Add person"), card));
        QVERIFY(waitUntil([this] { return overlay() != nullptr; }));
        typeInto(findField(QStringLiteral("Name"), overlay()), name);
        typeInto(findField(QStringLiteral("Email (optional)"), overlay()), email);
        tap(findButton(QStringLiteral("Add"), overlay()));
        QVERIFY(waitUntil([this] { return overlay() == nullptr; }));
        settle();
    }

    QJsonObject current;
    int reports = 0;
    int removals = 0;
    QPointer<StageCard> card;
};

} // namespace

class TestReleaseConditions : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        ProductConfig::setCurrent(Product::bequora);
        platform::ui::Theme::apply(ProductConfig::seedColor(), platform::ui::Brightness::Light);
    }

    // ---- the condition editor

    void combiningTheDefaultTree_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QJsonObject>("expected");
        QTest::newRow("AND") << "AND\u2026"
                             << QJsonObject{{"op", "and"}, {"args", QJsonArray{leaf("death"), dateLeaf()}}};
        QTest::newRow("OR") << "OR\u2026" << QJsonObject{{"op", "or"}, {"args", QJsonArray{leaf("death"), dateLeaf()}}};
        QTest::newRow("UNLESS") << "UNLESS\u2026" << QJsonObject{{"op", "not"}, {"arg", leaf("death")}};
    }
    void combiningTheDefaultTree() {
        QFETCH(QString, button);
        QFETCH(QJsonObject, expected);
        ConditionHarness h(leaf("death"));
        h.press(button);
        QCOMPARE(json(h.tree), json(expected));
        QCOMPARE(h.reports, 1);
        if (expected.value("op") == QJsonValue("not")) {
            QVERIFY(findLabel(QStringLiteral("Unless:"), h.editor));
            h.press(QStringLiteral("Remove \u201cunless\u201d"));
            QCOMPARE(json(h.tree), json(leaf("death")));
        } else {
            QCOMPARE(h.kindBoxes().size(), 2); // both children shown
            QCOMPARE(h.closeButtons(), 0);     // a group of two has no close buttons
            QVERIFY(findButton(QStringLiteral("All of"), h.editor));
            QVERIFY(findButton(QStringLiteral("Any of"), h.editor));
        }
    }

    void everyLeafKindRoundTrips_data() {
        QTest::addColumn<QJsonObject>("node");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QStringList>("fields"); // labels of the fields, in order
        QTest::newRow("date") << leaf("date", {{"on", "2031-06-01"}}) << "On a date"
                              << QStringList{"Date (YYYY-MM-DD)"};
        QTest::newRow("delay") << leaf("delay", {{"after", leaf("instant")}, {"years", 2}, {"days", 10}})
                               << "Some time after\u2026" << QStringList{"Years", "Days"};
        QTest::newRow("recipient_age") << leaf("recipient_age",
                                               {{"recipient", "Maya"}, {"birth_date", "2012-03-04"}, {"age", 18}})
                                       << "When someone reaches an age"
                                       << QStringList{"Who", "Their birth date (YYYY-MM-DD)", "Age"};
        QTest::newRow("life_event") << leaf("life_event", {{"event", "Her wedding"}})
                                    << "A life event my stewards confirm" << QStringList{"Event"};
        QTest::newRow("incapacity") << leaf("incapacity") << "If I can no longer decide for myself" << QStringList{};
        QTest::newRow("death") << leaf("death") << "After I die" << QStringList{};
        QTest::newRow("instant") << leaf("instant") << "When I choose to share it" << QStringList{};
        QTest::newRow("request_approved") << leaf("request_approved", {{"recipient", "Tom"}})
                                          << "When I (or later my stewards) approve a request" << QStringList{"Who"};
        QTest::newRow("unknown members kept") << leaf("date", {{"on", "2040-01-01"}, {"note", "kept"}}) << "On a date"
                                              << QStringList{"Date (YYYY-MM-DD)"};
    }
    void everyLeafKindRoundTrips() {
        QFETCH(QJsonObject, node);
        QFETCH(QString, label);
        QFETCH(QStringList, fields);
        ConditionHarness h(node);
        QCOMPARE(h.kindBoxes().first()->currentText(), label);
        QCOMPARE(h.kindBoxes().first()->count(), 8);
        // Each field shows its member; typing it again reports the same leaf.
        for (const QString &f : fields) {
            QLineEdit *edit = findField(f, h.editor);
            QVERIFY2(edit, qPrintable(f));
            const QString shown = edit->text();
            QVERIFY(!shown.isEmpty());
            typeInto(edit, shown);
            settle();
        }
        QCOMPARE(json(h.tree), json(node));
        // Wrapped in "unless" and unwrapped again: the same leaf. (The leaf's own buttons
        // come last, after those of a nested condition.)
        h.press(QStringLiteral("UNLESS\u2026"), -1);
        QCOMPARE(json(h.tree), json(QJsonObject{{"op", "not"}, {"arg", node}}));
        h.press(QStringLiteral("Remove \u201cunless\u201d"));
        QCOMPARE(json(h.tree), json(node));
        // And in a group, through the child's own editor.
        h.press(QStringLiteral("AND\u2026"), -1);
        QCOMPARE(json(h.tree.value("args").toArray().at(0).toObject()), json(node));
    }

    void choosingAKindGivesItsDefaults_data() {
        QTest::addColumn<QJsonObject>("from");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QJsonObject>("expected");
        const QJsonObject age =
            leaf("recipient_age", {{"recipient", "Maya"}, {"birth_date", "2012-03-04"}, {"age", 18}});
        QTest::newRow("delay from death") << leaf("death") << "Some time after\u2026"
                                          << leaf("delay", {{"after", leaf("death")}, {"years", 1}, {"days", 0}});
        QTest::newRow("date from age") << age << "On a date" << dateLeaf();
        QTest::newRow("the same kind resets")
            << age << "When someone reaches an age"
            << leaf("recipient_age", {{"recipient", ""}, {"birth_date", "2010-01-01"}, {"age", 21}});
        QTest::newRow("life event") << leaf("instant") << "A life event my stewards confirm"
                                    << leaf("life_event", {{"event", ""}});
        QTest::newRow("request approved") << leaf("death") << "When I (or later my stewards) approve a request"
                                          << leaf("request_approved", {{"recipient", ""}});
        QTest::newRow("incapacity drops members")
            << leaf("date", {{"on", "2030-01-01"}}) << "If I can no longer decide for myself" << leaf("incapacity");
    }
    void choosingAKindGivesItsDefaults() {
        QFETCH(QJsonObject, from);
        QFETCH(QString, label);
        QFETCH(QJsonObject, expected);
        ConditionHarness h(from);
        h.choose(h.kindBoxes().first(), label);
        QCOMPARE(json(h.tree), json(expected));
        // The fields show the new leaf.
        if (expected.value("type") == QJsonValue("recipient_age"))
            QCOMPARE(findField(QStringLiteral("Age"), h.editor)->text(), QStringLiteral("21"));
    }

    void delayEditsItsNestedCondition() {
        ConditionHarness h(leaf("death"));
        h.choose(h.kindBoxes().first(), QStringLiteral("Some time after\u2026"));
        QVERIFY(findLabel(QStringLiteral("after:"), h.editor));
        QCOMPARE(h.kindBoxes().size(), 2);
        h.press(QStringLiteral("OR\u2026"), 0); // the nested leaf's come first
        QCOMPARE(
            json(h.tree),
            json(leaf("delay", {{"after", QJsonObject{{"op", "or"}, {"args", QJsonArray{leaf("death"), dateLeaf()}}}},
                                {"years", 1},
                                {"days", 0}})));
        // A field of the outer leaf keeps working after the nested change.
        typeInto(findField(QStringLiteral("Days"), h.editor), QStringLiteral("30"));
        QCOMPARE(h.tree.value("days"), QJsonValue(30));
        QCOMPARE(h.tree.value("after").toObject().value("op"), QJsonValue("or"));
    }

    void numberFieldsSendWholeNumbers_data() {
        QTest::addColumn<QJsonObject>("node");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("sent");
        const QJsonObject delay = leaf("delay", {{"after", leaf("death")}, {"years", 1}, {"days", 0}});
        const QJsonObject age = leaf("recipient_age", {{"recipient", ""}, {"birth_date", "2010-01-01"}, {"age", 21}});
        QTest::newRow("years not a number") << delay << "Years"
                                            << "years"
                                            << "abc" << 0;
        QTest::newRow("years a fraction") << delay << "Years"
                                          << "years"
                                          << "1.5" << 0;
        QTest::newRow("years") << delay << "Years"
                               << "years"
                               << "12" << 12;
        QTest::newRow("age cleared") << age << "Age"
                                     << "age"
                                     << "" << 0;
        QTest::newRow("age") << age << "Age"
                             << "age"
                             << "65" << 65;
    }
    void numberFieldsSendWholeNumbers() {
        QFETCH(QJsonObject, node);
        QFETCH(QString, field);
        QFETCH(QString, member);
        QFETCH(QString, typed);
        QFETCH(int, sent);
        ConditionHarness h(node);
        QLineEdit *edit = findField(field, h.editor);
        QVERIFY(edit);
        if (typed.isEmpty()) {
            edit->setFocus();
            edit->selectAll();
            QTest::keyClick(edit, Qt::Key_Backspace);
        } else {
            typeInto(edit, typed);
        }
        settle();
        QCOMPARE(h.tree.value(member), QJsonValue(sent));
        QCOMPARE(edit->text(), typed); // what is typed stays in the field
        QVERIFY(edit->hasFocus());
    }

    void textFieldsSendTextAsTyped() {
        ConditionHarness h(leaf("date", {{"on", "2030-01-01"}}));
        typeInto(findField(QStringLiteral("Date (YYYY-MM-DD)"), h.editor), QStringLiteral(" soon "));
        QCOMPARE(json(h.tree), json(leaf("date", {{"on", " soon "}})));
    }

    // ---- dates

    void calendarDays_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("day");
        QTest::newRow("a day") << "2031-02-28" << true;
        QTest::newRow("a leap day") << "2032-02-29" << true;
        QTest::newRow("white space around it") << " 2031-02-28 " << true;
        QTest::newRow("month 13, day 45") << "2031-13-45" << false;
        QTest::newRow("30 February") << "2031-02-30" << false;
        QTest::newRow("29 February, no leap year") << "2031-02-29" << false;
        QTest::newRow("digits missing") << "2031-2-28" << false;
        QTest::newRow("another order") << "28/02/2031" << false;
        QTest::newRow("a time with it") << "2031-02-28T10:00" << false;
        QTest::newRow("words") << "soon" << false;
        QTest::newRow("empty") << "" << false;
    }
    void calendarDays() {
        QFETCH(QString, text);
        QFETCH(bool, day);
        QCOMPARE(release_conditions::isCalendarDate(text), day);
    }

    void firstInvalidDateLooksThroughTheTree_data() {
        QTest::addColumn<QJsonObject>("tree");
        QTest::addColumn<QString>("found"); // "-": none
        const QJsonObject bad = leaf("date", {{"on", "2031-13-45"}});
        QTest::newRow("no dates") << leaf("death") << "-";
        QTest::newRow("a good date") << leaf("date", {{"on", "2031-01-01"}}) << "-";
        QTest::newRow("a bad date") << bad << "2031-13-45";
        QTest::newRow("a date never typed") << leaf("date") << "";
        QTest::newRow("a bad birth date in a group")
            << QJsonObject{{"op", "and"},
                           {"args", QJsonArray{leaf("date", {{"on", "2031-01-01"}}),
                                               leaf("recipient_age", {{"birth_date", "2012-02-30"}, {"age", 18}})}}}
            << "2012-02-30";
        QTest::newRow("inside an unless") << QJsonObject{{"op", "not"}, {"arg", bad}} << "2031-13-45";
        QTest::newRow("after a delay") << leaf("delay", {{"after", bad}, {"years", 1}, {"days", 0}}) << "2031-13-45";
        QTest::newRow("the first of two")
            << QJsonObject{{"op", "or"}, {"args", QJsonArray{bad, leaf("date", {{"on", "later"}})}}} << "2031-13-45";
    }
    void firstInvalidDateLooksThroughTheTree() {
        QFETCH(QJsonObject, tree);
        QFETCH(QString, found);
        const std::optional<QString> bad = release_conditions::firstInvalidDate(tree);
        QCOMPARE(bad.value_or(QStringLiteral("-")), found);
    }

    // A date field says under it when what it holds is no calendar day; the text is
    // still reported as typed (the plan editor refuses to send it).
    void aDateFieldSaysWhenItHoldsNoDay() {
        ConditionHarness h(leaf("recipient_age", {{"recipient", "Maya"}, {"birth_date", "2012-03-04"}, {"age", 18}}));
        auto *field = qobject_cast<platform::ui::TextField *>(
            findField(QStringLiteral("Their birth date (YYYY-MM-DD)"), h.editor)->parentWidget());
        QVERIFY(field);
        QVERIFY(!isShown(field->helperLabel()));
        typeInto(field->lineEdit(), QStringLiteral("2012-13-45"));
        QVERIFY(isShown(field->helperLabel()));
        QCOMPARE(field->helperLabel()->text(), release_conditions::kNotADate);
        QCOMPARE(h.tree.value("birth_date"), QJsonValue("2012-13-45"));
        typeInto(field->lineEdit(), QStringLiteral("2012-12-31"));
        QVERIFY(!isShown(field->helperLabel()));
    }

    void groupsGrowAndShrink() {
        ConditionHarness h(QJsonObject{{"op", "and"}, {"args", QJsonArray{leaf("death"), leaf("instant")}}});
        QCOMPARE(h.closeButtons(), 0);
        h.press(QStringLiteral("Add condition"));
        QCOMPARE(json(h.tree),
                 json(QJsonObject{{"op", "and"}, {"args", QJsonArray{leaf("death"), leaf("instant"), dateLeaf()}}}));
        QCOMPARE(h.closeButtons(), 3);
        tap(h.closes().at(0));
        settle();
        QCOMPARE(json(h.tree), json(QJsonObject{{"op", "and"}, {"args", QJsonArray{leaf("instant"), dateLeaf()}}}));
        QCOMPARE(h.closeButtons(), 0);
        QCOMPARE(h.kindBoxes().size(), 2);
        QCOMPARE(h.kindBoxes().at(0)->currentText(), QStringLiteral("When I choose to share it"));
    }

    void segmentChangesOnlyTheOp() {
        const QJsonArray args{leaf("death"), leaf("life_event", {{"event", "Graduation"}})};
        ConditionHarness h(QJsonObject{{"op", "and"}, {"args", args}});
        tap(findButton(QStringLiteral("Any of"), h.editor));
        settle();
        QCOMPARE(json(h.tree), json(QJsonObject{{"op", "or"}, {"args", args}}));
    }

    void childEditsReachTheTop() {
        ConditionHarness h(QJsonObject{
            {"op", "not"},
            {"arg",
             QJsonObject{{"op", "or"}, {"args", QJsonArray{leaf("death"), leaf("date", {{"on", "2030-01-01"}})}}}}});
        typeInto(findField(QStringLiteral("Date (YYYY-MM-DD)"), h.editor), QStringLiteral("2035-05-05"));
        QCOMPARE(json(h.tree),
                 json(QJsonObject{
                     {"op", "not"},
                     {"arg", QJsonObject{{"op", "or"},
                                         {"args", QJsonArray{leaf("death"), leaf("date", {{"on", "2035-05-05"}})}}}}}));
    }

    void instantTest_data() {
        QTest::addColumn<QJsonObject>("node");
        QTest::addColumn<bool>("uses");
        QTest::newRow("leaf") << leaf("instant") << true;
        QTest::newRow("or") << QJsonObject{{"op", "or"}, {"args", QJsonArray{leaf("death"), leaf("instant")}}} << true;
        QTest::newRow("not") << QJsonObject{{"op", "not"}, {"arg", leaf("instant")}} << true;
        QTest::newRow("delay is not looked into")
            << leaf("delay", {{"after", leaf("instant")}, {"years", 1}, {"days", 0}}) << false;
        QTest::newRow("death") << leaf("death") << false;
        QTest::newRow("args win over arg")
            << QJsonObject{{"op", "and"}, {"args", QJsonArray{leaf("death")}}, {"arg", leaf("instant")}} << false;
    }
    void instantTest() {
        QFETCH(QJsonObject, node);
        QFETCH(bool, uses);
        QCOMPARE(release_conditions::usesInstant(node), uses);
    }

    // ---- the stage card

    void ticksAddAndRemoveMessageIds() {
        StageHarness h(stage(), {message("m-1", "For Ben"), message("m-2", "For Ann")});
        QVERIFY(findLabel(QStringLiteral("Messages in this stage"), h.card));
        QCheckBox *ben = h.tick(QStringLiteral("For Ben \u2192 Ann"));
        QVERIFY(ben);
        QVERIFY(!ben->isChecked());
        tap(ben);
        settle();
        QCOMPARE(h.current.value("messages"), QJsonValue(QJsonArray{"m-1"}));
        tap(h.tick(QStringLiteral("For Ben \u2192 Ann")));
        settle();
        QCOMPARE(h.current.value("messages"), QJsonValue(QJsonArray{}));
    }

    void unknownIdsStayThroughOtherTicks() {
        StageHarness h(stage({{"messages", QJsonArray{"gone", "m-1", "gone"}}}),
                       {message("m-1", "For Ben"), message("m-2", "For Ann")});
        QVERIFY(h.tick(QStringLiteral("For Ben \u2192 Ann"))->isChecked());
        tap(h.tick(QStringLiteral("For Ann \u2192 Ann")));
        settle();
        QCOMPARE(h.current.value("messages"), QJsonValue(QJsonArray{"gone", "m-1", "m-2"}));
        tap(h.tick(QStringLiteral("For Ben \u2192 Ann")));
        settle();
        QCOMPARE(h.current.value("messages"), QJsonValue(QJsonArray{"gone", "m-2"}));
    }

    void deliveredMessagesAreNotOffered_data() {
        QTest::addColumn<bool>("anyMessage");
        QTest::newRow("only a delivered message") << true;
        QTest::newRow("no message") << false;
    }
    void deliveredMessagesAreNotOffered() {
        QFETCH(bool, anyMessage);
        StageHarness h(stage(),
                       anyMessage ? QList<QJsonObject>{message("m-1", "Old", "delivered")} : QList<QJsonObject>{});
        // The heading shows whenever the person has a message at all.
        QCOMPARE(findLabel(QStringLiteral("Messages in this stage"), h.card) != nullptr, anyMessage);
        QVERIFY(shownWidgets<QCheckBox>(h.card).isEmpty());
    }

    void addingPeople_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QJsonArray>("recipients");
        QTest::newRow("trimmed, no email") << "  Ann Lee "
                                           << "" << QJsonArray{QJsonObject{{"name", "Ann Lee"}}};
        QTest::newRow("with email") << "Ann"
                                    << " ann@example.com "
                                    << QJsonArray{QJsonObject{{"name", "Ann"}, {"email", "ann@example.com"}}};
        QTest::newRow("spaces only") << "   "
                                     << "x@example.com" << QJsonArray{};
    }
    void addingPeople() {
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(QJsonArray, recipients);
        StageHarness h(stage(), {});
        h.addPerson(name, email);
        QCOMPARE(h.current.value("recipients"), QJsonValue(recipients));
        QCOMPARE(h.reports, recipients.isEmpty() ? 0 : 1);
        QCOMPARE(h.snackBars(), QStringList{});
    }

    void removingAPerson() {
        StageHarness h(stage({{"recipients", QJsonArray{QJsonObject{{"name", "Ann"}}, QJsonObject{{"name", "Bo"}}}}}),
                       {});
        QVERIFY(findLabel(QStringLiteral("Ann"), h.card));
        tap(findButton(QStringLiteral("Remove Ann"), h.card));
        settle();
        QCOMPARE(h.current.value("recipients"), QJsonValue(QJsonArray{QJsonObject{{"name", "Bo"}}}));
        QVERIFY(!findLabel(QStringLiteral("Ann"), h.card));
    }

    void fieldsReportTheStage() {
        StageHarness h(stage({{"offset_days", 30}}), {});
        QLineEdit *offset = findField(QStringLiteral("Days after the plan\u2019s condition is met"), h.card);
        QVERIFY(offset);
        QCOMPARE(offset->text(), QStringLiteral("30"));
        offset->setFocus();
        offset->selectAll();
        QTest::keyClick(offset, Qt::Key_Backspace);
        settle();
        QCOMPARE(h.current.value("offset_days"), QJsonValue(0));
        QCOMPARE(offset->text(), QString()); // an emptied field stays empty
        typeInto(findField(QStringLiteral("Stage name"), h.card), QStringLiteral("Later"));
        QCOMPARE(h.current.value("name"), QJsonValue("Later"));
    }

    void viewIsSentOnlyOnceChosen() {
        StageHarness h(stage(), {});
        QComboBox *view = h.card->viewBox();
        QCOMPARE(view->currentText(), QStringLiteral("Everything"));
        QCOMPARE(view->count(), 5);
        typeInto(findField(QStringLiteral("Stage name"), h.card), QStringLiteral("A"));
        QVERIFY(!h.current.contains("view"));
        view->setCurrentIndex(3);
        emit view->activated(3);
        QCOMPARE(h.current.value("view"), QJsonValue("summaries_only"));
    }

    void deleteButtonOnlyWithARemoveAction_data() {
        QTest::addColumn<bool>("removable");
        QTest::newRow("may not be removed") << false;
        QTest::newRow("may be removed") << true;
    }
    void deleteButtonOnlyWithARemoveAction() {
        QFETCH(bool, removable);
        StageHarness h(stage(), {}, removable);
        QAbstractButton *remove = findButton(QStringLiteral("Remove stage"), h.card);
        QCOMPARE(remove != nullptr, removable);
        tap(remove);
        QCOMPARE(h.removals, removable ? 1 : 0);
    }
};

QTEST_MAIN(TestReleaseConditions)
#include "tst_release_conditions.moc"

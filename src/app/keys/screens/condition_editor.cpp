/*
 * Edits a release condition kept as a JSON tree, where a leaf has a "type" and a combination has
 * an "op" with "args" or "arg". The widgets mirror the tree: a ConditionEditor holds either one
 * LeafEditor or further ConditionEditors. An edit travels upwards, as each level puts the child's
 * new node into its own and calls its callback. setNode travels downwards and keeps the existing
 * widgets where the shape is unchanged, so typing is not disturbed. The functions in
 * release_conditions supply default leaves and examine a tree without any widgets.
 */
#include "keys/screens/condition_editor.h"

#include "kit/widgets.h"
#include "platform/ui/buttons.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"

#include <QComboBox>
#include <QDate>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

using namespace platform::ui;

namespace release_conditions {

// The order here is the order of the menu. The type text is what the JSON stores and what the menu
// is searched by, so labels can change without touching saved conditions.
const QList<LeafKind> &leafKinds() {
    static const QList<LeafKind> kinds{
        {QStringLiteral("date"), QStringLiteral("On a date")},
        {QStringLiteral("delay"), QStringLiteral("Some time after\u2026")},
        {QStringLiteral("recipient_age"), QStringLiteral("When someone reaches an age")},
        {QStringLiteral("life_event"), QStringLiteral("A life event my stewards confirm")},
        {QStringLiteral("incapacity"), QStringLiteral("If I can no longer decide for myself")},
        {QStringLiteral("death"), QStringLiteral("After I die")},
        {QStringLiteral("instant"), QStringLiteral("When I choose to share it")},
        {QStringLiteral("request_approved"), QStringLiteral("When I (or later my stewards) approve a request")},
    };
    return kinds;
}

// The first of January five years after the current year: on any day of 2026 this gives
// "2031-01-01".
QString defaultDate() { return QString::number(QDate::currentDate().year() + 5) + QStringLiteral("-01-01"); }

// The members set here match the fields that LeafEditor::buildFields shows for the kind. Kinds
// such as "death" or "instant" consist of their type alone. A new delay starts as one year and no
// days after death.
QJsonObject defaultLeaf(const QString &kind) {
    QJsonObject leaf{{QStringLiteral("type"), kind}};
    if (kind == QStringLiteral("date")) {
        leaf.insert(QStringLiteral("on"), defaultDate());
    } else if (kind == QStringLiteral("delay")) {
        leaf.insert(QStringLiteral("after"), QJsonObject{{QStringLiteral("type"), QStringLiteral("death")}});
        leaf.insert(QStringLiteral("years"), 1);
        leaf.insert(QStringLiteral("days"), 0);
    } else if (kind == QStringLiteral("recipient_age")) {
        leaf.insert(QStringLiteral("recipient"), QString());
        leaf.insert(QStringLiteral("birth_date"), QStringLiteral("2010-01-01"));
        leaf.insert(QStringLiteral("age"), 21);
    } else if (kind == QStringLiteral("life_event")) {
        leaf.insert(QStringLiteral("event"), QString());
    } else if (kind == QStringLiteral("request_approved")) {
        leaf.insert(QStringLiteral("recipient"), QString());
    }
    return leaf;
}

// Empty text, "12a" or a number too large for 64 bits gives 0, so the member stays a number while
// its field is half typed; " 21 " gives 21.
qint64 wholeNumberOf(const QString &text) {
    bool ok = false;
    const qint64 n = text.trimmed().toLongLong(&ok);
    return ok ? n : 0;
}

// Searches depth first and stops at the first hit. When a node has an "args" list, the list
// decides and "arg" is not looked at.
bool usesInstant(const QJsonObject &node) {
    if (node.value(QStringLiteral("type")) == QJsonValue(QStringLiteral("instant"))) return true;
    const QJsonValue args = node.value(QStringLiteral("args"));
    if (args.isArray()) {
        for (const QJsonValue &child : args.toArray())
            if (usesInstant(child.toObject())) return true;
        return false;
    }
    if (node.contains(QStringLiteral("arg"))) return usesInstant(node.value(QStringLiteral("arg")).toObject());
    return false;
}

const QString kNotADate = QStringLiteral("Not a date \u2014 write it as YYYY-MM-DD");

bool isCalendarDate(const QString &text) {
    static const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    const QString day = text.trimmed();
    // Both tests are needed: "2031-1-1" fails the pattern, and "2031-02-30" passes it but is not a
    // day of the calendar. Spaces around the date are ignored.
    return shape.match(day).hasMatch() && QDate::fromString(day, Qt::ISODate).isValid();
}

// Gives the offending text as it was typed, the node's own date before those nested in it. A
// missing date comes back as an empty string, which still means invalid, so callers must test the
// optional and not the text.
std::optional<QString> firstInvalidDate(const QJsonObject &node) {
    const QString type = node.value(QStringLiteral("type")).toString();
    const QString member = type == QStringLiteral("date")            ? QStringLiteral("on")
                           : type == QStringLiteral("recipient_age") ? QStringLiteral("birth_date")
                                                                     : QString();
    if (!member.isEmpty()) {
        const QString typed = node.value(member).toString();
        if (!isCalendarDate(typed)) return typed;
    }
    for (const QString &inner : {QStringLiteral("args"), QStringLiteral("arg"), QStringLiteral("after")}) {
        const QJsonValue value = node.value(inner);
        // A single object is wrapped in a list so that one loop serves "args", "arg" and "after".
        // An absent member becomes one element that is not an object and is skipped.
        const QJsonArray children = value.isArray() ? value.toArray() : QJsonArray{value};
        for (const QJsonValue &child : children)
            if (child.isObject())
                if (std::optional<QString> bad = firstInvalidDate(child.toObject())) return bad;
    }
    return std::nullopt;
}

QString invalidDateText(const QString &typed) {
    if (typed.trimmed().isEmpty())
        return QStringLiteral("A date is missing. Write it as YYYY-MM-DD, for example 2031-01-01.");
    return QStringLiteral("\u201c%1\u201d is not a date. Write it as YYYY-MM-DD, for example 2031-01-01.").arg(typed);
}

} // namespace release_conditions

using namespace release_conditions;

namespace {

const QString kAnd = QStringLiteral("and");
const QString kOr = QStringLiteral("or");
const QString kNot = QStringLiteral("not");

QString typeOf(const QJsonObject &node) { return node.value(QStringLiteral("type")).toString(); }

// A member's value as its field shows it: a number in decimal, a text as it is,
// nothing when absent.
QString fieldText(const QJsonValue &value) {
    // Drops any fraction, so 21.9 shows as "21". updateFields compares with the same conversion,
    // which keeps it from rewriting such a field again and again.
    if (value.isDouble()) return QString::number(qint64(value.toDouble()));
    if (value.isString()) return value.toString();
    return QString();
}

QVBoxLayout *cardColumn(QFrame *card) {
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(4);
    column->setAlignment(Qt::AlignTop);
    return column;
}

} // namespace

// ---- LeafEditor

LeafEditor::LeafEditor(const QJsonObject &leaf, Change onChange, QWidget *parent)
    : QFrame(parent), m_node(leaf), m_onChange(std::move(onChange)) {
    auto *card = new Card(CardKind::Outlined, this);
    card->setObjectName(QStringLiteral("leafEditor"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card);
    auto *column = cardColumn(card);

    m_kind = new QComboBox(card);
    m_kind->setObjectName(QStringLiteral("leafKind"));
    m_kind->setAccessibleName(QStringLiteral("Kind"));
    m_kind->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_kind->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    for (const LeafKind &kind : leafKinds()) m_kind->addItem(kind.label, kind.type);
    // Choosing a kind, also the one shown, starts a fresh leaf of that kind.
    connect(m_kind, &QComboBox::activated, this, [this](int index) {
        const QJsonObject leaf = defaultLeaf(m_kind->itemData(index).toString());
        // The leaf updates itself before reporting, because the report comes back down through
        // ConditionEditor::setNode; by then kind and fields already match. Choosing the kind
        // already shown resets its fields to the defaults.
        setNode(leaf);
        report(leaf);
    });
    column->addWidget(m_kind);

    m_fields = new QWidget(card);
    m_fieldsBox = new QVBoxLayout(m_fields);
    m_fieldsBox->setContentsMargins(0, 0, 0, 0);
    m_fieldsBox->setSpacing(0);
    column->addWidget(m_fields);

    auto *combine = new QWidget(card);
    auto *wrap = new WrapLayout(combine, 4, 4);
    wrap->setContentsMargins(0, 0, 0, 0);
    const auto addCombine = [this, combine, wrap](const QString &text, std::function<QJsonObject()> make) {
        auto *button = makeButton(text, ButtonKind::Text, {}, combine);
        // make runs at the click, not when the button is built, so it wraps the leaf as it has
        // been edited by then. The result is reported without being stored in m_node: the owning
        // ConditionEditor sees a leaf turn into a combination and builds new widgets in place of
        // this one.
        connect(button, &QPushButton::clicked, this, [this, make] { report(make()); });
        wrap->addWidget(button);
    };
    // For a leaf {"type": "death"} this reports {"op": "and", "args": [{"type": "death"}, a
    // default date leaf]}, so a new group starts with two conditions.
    addCombine(QStringLiteral("AND\u2026"), [this] {
        return QJsonObject{{QStringLiteral("op"), kAnd},
                           {QStringLiteral("args"), QJsonArray{m_node, defaultLeaf("date")}}};
    });
    addCombine(QStringLiteral("OR\u2026"), [this] {
        return QJsonObject{{QStringLiteral("op"), kOr},
                           {QStringLiteral("args"), QJsonArray{m_node, defaultLeaf("date")}}};
    });
    // Unlike the other two, this adds no second condition; it wraps the leaf alone as the "arg" of
    // a "not".
    addCombine(QStringLiteral("UNLESS\u2026"), [this] {
        return QJsonObject{{QStringLiteral("op"), kNot}, {QStringLiteral("arg"), m_node}};
    });
    column->addWidget(combine);

    buildFields();
}

void LeafEditor::setNode(const QJsonObject &leaf) {
    // The kinds are compared before m_node is replaced. The same kind keeps its widgets, and with
    // them the cursor and focus; another kind needs other fields and so a rebuild.
    const bool sameKind = typeOf(leaf) == typeOf(m_node);
    m_node = leaf;
    if (sameKind) updateFields();
    else buildFields();
}

void LeafEditor::report(const QJsonObject &node) {
    if (m_onChange) m_onChange(node);
}

void LeafEditor::buildFields() {
    clearLayout(m_fieldsBox);
    // These refer to widgets that the layout has just given up, so they are reset before
    // updateFields could reach them again.
    m_fieldList.clear();
    m_after = nullptr;
    const QString type = typeOf(m_node);
    {
        const QSignalBlocker block(m_kind);
        m_kind->setCurrentIndex(m_kind->findData(type)); // -1 for a kind the menu lacks
    }
    if (type == QStringLiteral("date")) {
        addField(QStringLiteral("Date (YYYY-MM-DD)"), QStringLiteral("on"), FieldKind::Date);
    } else if (type == QStringLiteral("recipient_age")) {
        addField(QStringLiteral("Who"), QStringLiteral("recipient"));
        addField(QStringLiteral("Their birth date (YYYY-MM-DD)"), QStringLiteral("birth_date"), FieldKind::Date);
        addField(QStringLiteral("Age"), QStringLiteral("age"), FieldKind::Number);
    } else if (type == QStringLiteral("life_event")) {
        addField(QStringLiteral("Event"), QStringLiteral("event"));
    } else if (type == QStringLiteral("request_approved")) {
        addField(QStringLiteral("Who"), QStringLiteral("recipient"));
    } else if (type == QStringLiteral("delay")) {
        addField(QStringLiteral("Years"), QStringLiteral("years"), FieldKind::Number);
        addField(QStringLiteral("Days"), QStringLiteral("days"), FieldKind::Number);
        m_fieldsBox->addSpacing(6);
        m_fieldsBox->addWidget(plainLabel(QStringLiteral("after:"), m_fields));
        m_after = new ConditionEditor(
            m_node.value(QStringLiteral("after")).toObject(),
            [this](QJsonObject after) {
                // Starts from m_node as it is now and not as it was at build time, so years and
                // days typed since then are kept.
                QJsonObject leaf = m_node;
                leaf.insert(QStringLiteral("after"), after);
                m_node = leaf;
                report(leaf);
            },
            m_fields);
        m_fieldsBox->addWidget(m_after);
    }
    // Kinds without members, such as "death", add nothing to the box, and the empty area is
    // hidden.
    m_fields->setVisible(m_fieldsBox->count() > 0);
}

void LeafEditor::addField(const QString &label, const QString &member, FieldKind kind) {
    m_fieldsBox->addSpacing(6);
    auto *field = new TextField(label, {}, m_fields);
    const bool number = kind == FieldKind::Number;
    if (number) field->setInputKind(TextField::InputKind::Number);
    // Set before the signals are connected, so filling the field is not taken for an edit;
    // checkDate is therefore called once by hand below.
    field->setText(fieldText(m_node.value(member)));
    // A date that is not a day of the calendar says so while it is typed.
    const auto checkDate = [field, kind] {
        if (kind == FieldKind::Date) field->setErrorText(isCalendarDate(field->text()) ? QString() : kNotADate);
    };
    checkDate();
    // textChanged also fires when the text is set from code, so the date message follows values
    // that updateFields puts in.
    connect(field->lineEdit(), &QLineEdit::textChanged, field, checkDate);
    // textEdited fires for the user's typing only. With textChanged, updateFields would report its
    // own changes back up the tree.
    connect(field->lineEdit(), &QLineEdit::textEdited, this, [this, member, number](const QString &text) {
        QJsonObject leaf = m_node;
        leaf.insert(member, number ? QJsonValue(wholeNumberOf(text)) : QJsonValue(text));
        m_node = leaf;
        report(leaf);
    });
    m_fieldsBox->addWidget(field);
    m_fieldList.append(Field{member, kind, field});
}

void LeafEditor::updateFields() {
    for (const Field &f : std::as_const(m_fieldList)) {
        if (!f.view) continue;
        const QJsonValue value = m_node.value(f.member);
        const QString shown = f.view->text();
        // True when the shown text already stands for the stored value, in which case the field is
        // left alone. Clearing "Age" stores 0, and the empty field also reads as 0, so it stays
        // empty; without this test a "0" would appear under the cursor. "007" likewise stays while
        // 7 is stored.
        const bool gives = f.kind == FieldKind::Number
                               ? (value.isDouble() && wholeNumberOf(shown) == qint64(value.toDouble()))
                               : (shown == fieldText(value) && (value.isString() || shown.isEmpty()));
        if (!gives) f.view->setText(fieldText(value)); // setText does not report an edit
    }
    if (m_after) m_after->setNode(m_node.value(QStringLiteral("after")).toObject());
}

// ---- ConditionEditor

ConditionEditor::ConditionEditor(const QJsonObject &node, Change onChange, QWidget *parent)
    : QWidget(parent), m_node(node), m_onChange(std::move(onChange)) {
    m_box = new QVBoxLayout(this);
    m_box->setContentsMargins(0, 0, 0, 0);
    m_box->setSpacing(0);
    build();
}

// Anything but the three operators counts as a leaf, an empty object included, so there is still a
// kind menu to choose from. "and" and "or" share one shape, so switching between them keeps the
// children and what was typed in them.
ConditionEditor::Shape ConditionEditor::shapeOf(const QJsonObject &node) {
    const QJsonValue op = node.value(QStringLiteral("op"));
    if (op == QJsonValue(kAnd) || op == QJsonValue(kOr)) return Shape::Group;
    if (op == QJsonValue(kNot)) return Shape::Unless;
    return Shape::Leaf;
}

void ConditionEditor::setNode(const QJsonObject &node) {
    // Ends the round trip of an edit: a child that reported a node gets the same node back from
    // its parent and stops here.
    if (node == m_node && (m_leaf || !m_children.isEmpty())) return; // shown as it is
    const Shape was = shapeOf(m_node);
    const Shape now = shapeOf(node);
    // The old shape and count have to be read before m_node is overwritten.
    const qsizetype oldCount = m_node.value(QStringLiteral("args")).toArray().size();
    const QJsonArray args = node.value(QStringLiteral("args")).toArray();
    m_node = node;
    // The rows' callbacks hold their position in "args". If the second of three conditions went
    // away and the rows were kept, the third would still write to position 2 of a list that now
    // ends at 1. A changed count therefore rebuilds all rows.
    if (was != now || (now == Shape::Group && args.size() != oldCount)) {
        build();
        return;
    }
    switch (now) {
    case Shape::Group:
        if (m_ops) m_ops->setSelected(node.value(QStringLiteral("op")) == QJsonValue(kOr) ? 1 : 0);
        // Children with the same position are updated in place, and each decides for itself
        // whether it must rebuild.
        for (qsizetype i = 0; i < m_children.size() && i < args.size(); ++i)
            if (m_children.at(i)) m_children.at(i)->setNode(args.at(i).toObject());
        break;
    case Shape::Unless:
        if (!m_children.isEmpty() && m_children.first())
            m_children.first()->setNode(node.value(QStringLiteral("arg")).toObject());
        break;
    case Shape::Leaf:
        if (m_leaf) m_leaf->setNode(node);
        break;
    }
}

void ConditionEditor::change(const QJsonObject &node) {
    // This editor takes the node before its parent hears of it, so when the parent's setNode
    // passes it down again it compares equal and nothing is rebuilt twice.
    setNode(node);
    if (m_onChange) m_onChange(node);
}

void ConditionEditor::build() {
    clearLayout(m_box);
    // The children and both pointers belong to the old shape. They are cleared before building,
    // since setNode tells by them what is shown.
    m_children.clear();
    m_ops = nullptr;
    m_leaf = nullptr;
    if (shapeOf(m_node) == Shape::Leaf) {
        m_leaf = new LeafEditor(
            m_node, [this](QJsonObject node) { change(node); }, this);
        m_box->addWidget(m_leaf);
        return;
    }
    auto *card = new Card(CardKind::Outlined, this);
    card->setObjectName(QStringLiteral("conditionEditor"));
    auto *column = cardColumn(card);
    if (shapeOf(m_node) == Shape::Group) buildGroup(column, card);
    else buildUnless(column, card);
    m_box->addWidget(card);
}

void ConditionEditor::buildGroup(QVBoxLayout *column, QWidget *card) {
    m_ops = new SegmentedButton(card);
    m_ops->addSegment(QStringLiteral("All of"));
    m_ops->addSegment(QStringLiteral("Any of"));
    m_ops->setSelected(m_node.value(QStringLiteral("op")) == QJsonValue(kOr) ? 1 : 0);
    connect(m_ops, &SegmentedButton::selectedChanged, this, [this](int index) {
        // The node is read at the time of the click, so the conditions in "args" are carried over
        // as last edited and only the operator changes.
        QJsonObject node = m_node;
        node.insert(QStringLiteral("op"), index == 1 ? kOr : kAnd);
        change(node);
    });
    column->addWidget(m_ops, 0, Qt::AlignLeft);

    const QJsonArray args = m_node.value(QStringLiteral("args")).toArray();
    for (qsizetype i = 0; i < args.size(); ++i) {
        auto *row = new QHBoxLayout;
        row->setSpacing(4);
        auto *child = new ConditionEditor(
            args.at(i).toObject(),
            [this, i](QJsonObject childNode) {
                QJsonObject node = m_node;
                QJsonArray list = node.value(QStringLiteral("args")).toArray();
                // Replaces just this child's entry; the check on i ignores a report from a
                // position the list no longer has.
                if (i < list.size()) list.replace(i, childNode);
                node.insert(QStringLiteral("args"), list);
                change(node);
            },
            card);
        row->addWidget(child, 1, Qt::AlignTop);
        m_children.append(child);
        // The remove buttons appear from three conditions on, so removing cannot take a group
        // below two. After going from three to two, change rebuilds the rows without these
        // buttons.
        if (args.size() > 2) {
            auto *remove = makeIconButton(QStringLiteral("close"), QStringLiteral("Remove"), false, card);
            connect(remove, &QToolButton::clicked, this, [this, i] {
                QJsonObject node = m_node;
                QJsonArray list = node.value(QStringLiteral("args")).toArray();
                if (i < list.size()) list.removeAt(i);
                node.insert(QStringLiteral("args"), list);
                change(node);
            });
            row->addWidget(remove, 0, Qt::AlignTop);
        }
        column->addLayout(row);
    }

    auto *add = makeButton(QStringLiteral("Add condition"), ButtonKind::Text, QStringLiteral("add"), card);
    connect(add, &QPushButton::clicked, this, [this] {
        QJsonObject node = m_node;
        QJsonArray list = node.value(QStringLiteral("args")).toArray();
        // The longer list makes setNode rebuild the group, which gives the new condition its row
        // and, at three, brings in the remove buttons.
        list.append(defaultLeaf(QStringLiteral("date")));
        node.insert(QStringLiteral("args"), list);
        change(node);
    });
    column->addWidget(add, 0, Qt::AlignLeft);
}

void ConditionEditor::buildUnless(QVBoxLayout *column, QWidget *card) {
    column->addWidget(plainLabel(QStringLiteral("Unless:"), card));
    auto *inner = new ConditionEditor(
        m_node.value(QStringLiteral("arg")).toObject(),
        [this](QJsonObject arg) {
            // As in a group, the child's node goes into a copy of the current node, and change
            // passes the whole "not" node upwards.
            QJsonObject node = m_node;
            node.insert(QStringLiteral("arg"), arg);
            change(node);
        },
        card);
    // The only entry in this shape; setNode reaches the inner editor through first().
    m_children.append(inner);
    column->addWidget(inner);
    auto *remove = makeButton(QStringLiteral("Remove \u201cunless\u201d"), ButtonKind::Text, {}, card);
    // Puts the inner condition in place of the "not" node, so {"op": "not", "arg": X} becomes X
    // and change shows whatever shape X has. If X is itself a "not", the shape stays and only the
    // inner editor is updated.
    connect(remove, &QPushButton::clicked, this, [this] { change(m_node.value(QStringLiteral("arg")).toObject()); });
    column->addWidget(remove, 0, Qt::AlignLeft);
}

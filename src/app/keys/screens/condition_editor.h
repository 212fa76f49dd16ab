#pragma once
// The condition of a release plan: a tree of JSON objects that says when the release
// starts. The service evaluates it; the application only edits it. A node is one of:
//  - a group: {"op": "and" | "or", "args": [node, ...]} ("All of" / "Any of");
//  - an unless: {"op": "not", "arg": node} ("Unless:": the inner node must not hold);
//  - a leaf: {"type": kind, ...members of the kind} (anything without such an "op").
// The eight leaf kinds, their members and the leaf made when a kind is chosen:
//   "date"             {"on": "<this year + 5>-01-01"}
//   "delay"            {"after": {"type": "death"}, "years": 1, "days": 0}
//   "recipient_age"    {"recipient": "", "birth_date": "2010-01-01", "age": 21}
//   "life_event"       {"event": ""}
//   "incapacity", "death", "instant"   no further members
//   "request_approved" {"recipient": ""}
// Numbers are whole numbers; names are sent as typed. Dates are sent as typed too, but
// only real calendar days written YYYY-MM-DD: a date field that holds anything else
// says so under it, and the plan editor refuses to save or preview a tree with such a
// date (firstInvalidDate). The year is read each time a default leaf is made.
//
// ConditionEditor and LeafEditor are views of one node each: every edit makes a new
// node (the received one with the change applied) and hands it to the change action;
// the received JSON is never changed in place, and members the editor does not know
// are kept. The owner keeps the tree and gives it back with setNode():
//
//     auto *editor = new ConditionEditor(m_cond, [this](QJsonObject tree) {
//         m_cond = tree;      // what reaches the top replaces the tree
//         rebuild();          // ... which calls editor->setNode(m_cond)
//     });
//
// setNode() redraws only what changed its shape (a kind, a group's size, a group
// turned into a leaf): the fields of a node that keeps its shape are updated in place,
// so that a field being typed in keeps its text, caret and focus. A field's text is
// replaced only when it no longer gives the node's value (a number field showing "1x"
// for the value 0 keeps its text).

#include <QFrame>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLineEdit;
class QVBoxLayout;
namespace platform::ui {
class SegmentedButton;
class TextField;
} // namespace platform::ui

namespace release_conditions {

struct LeafKind {
    QString type;
    QString label; // the menu label
};
// The eight kinds, in menu order.
const QList<LeafKind> &leafKinds();
// The leaf made when `kind` is chosen (the table above); an unknown kind gives
// {"type": kind} alone.
QJsonObject defaultLeaf(const QString &kind);
// The current local year plus 5, followed by "-01-01".
QString defaultDate();
// The whole number that `text` gives (white space around it allowed), or 0.
qint64 wholeNumberOf(const QString &text);
// True when the node contains an "instant" leaf: itself, one of its "args" (when it
// has that list), or else its "arg". The "after" of a "delay" is not looked into.
bool usesInstant(const QJsonObject &node);
// True when `text` is a day of the calendar written YYYY-MM-DD, white space around it
// allowed ("2031-02-28"; not "2031-13-45", "2031-2-28" or "2031-02-30").
bool isCalendarDate(const QString &text);
// The first date of the tree that is not a calendar day, as typed: the "on" of a "date"
// leaf and the "birth_date" of a "recipient_age" leaf, looked for in the tree's order
// (the "after" of a "delay" included). None when every date is one.
std::optional<QString> firstInvalidDate(const QJsonObject &node);
// The refusal shown for such a date (an empty one is missing).
QString invalidDateText(const QString &typed);
// The line under a date field that does not hold a calendar day.
extern const QString kNotADate;

} // namespace release_conditions

class ConditionEditor;

// One leaf: the kind selector, the kind's fields and "AND…", "OR…", "UNLESS…".
class LeafEditor : public QFrame {
    Q_OBJECT
public:
    using Change = std::function<void(QJsonObject)>;
    LeafEditor(const QJsonObject &leaf, Change onChange, QWidget *parent = nullptr);

    const QJsonObject &node() const { return m_node; }
    void setNode(const QJsonObject &leaf);

    QComboBox *kindBox() const { return m_kind; }

private:
    enum class FieldKind { Text, Number, Date };
    struct Field {
        QString member;
        FieldKind kind;
        QPointer<platform::ui::TextField> view;
    };
    void buildFields();
    // One field of the leaf (label, member, kind: a number keyboard, or a date checked
    // as typed).
    void addField(const QString &label, const QString &member, FieldKind kind = FieldKind::Text);
    void updateFields();
    void report(const QJsonObject &node);

    QJsonObject m_node;
    Change m_onChange;
    QComboBox *m_kind;
    QWidget *m_fields;
    QVBoxLayout *m_fieldsBox;
    QList<Field> m_fieldList;
    QPointer<ConditionEditor> m_after; // "delay" only
};

// One node of any shape; a leaf is shown by a LeafEditor.
class ConditionEditor : public QWidget {
    Q_OBJECT
public:
    using Change = std::function<void(QJsonObject)>;
    ConditionEditor(const QJsonObject &node, Change onChange, QWidget *parent = nullptr);

    const QJsonObject &node() const { return m_node; }
    void setNode(const QJsonObject &node);

private:
    enum class Shape { Group, Unless, Leaf };
    static Shape shapeOf(const QJsonObject &node);
    void build();
    void buildGroup(QVBoxLayout *column, QWidget *card);
    void buildUnless(QVBoxLayout *column, QWidget *card);
    // A change made here: shown at once, then reported.
    void change(const QJsonObject &node);

    QJsonObject m_node;
    Change m_onChange;
    QVBoxLayout *m_box;
    QPointer<platform::ui::SegmentedButton> m_ops;
    QList<QPointer<ConditionEditor>> m_children; // a group's children, or an unless's one
    QPointer<LeafEditor> m_leaf;
};

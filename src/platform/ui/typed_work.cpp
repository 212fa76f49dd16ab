#include "platform/ui/typed_work.h"

#include "platform/ui/focus.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>
#include <optional>

namespace platform::ui {

namespace {

constexpr const char *kIgnoredProperty = "_platform_ui_no_typed_work";
constexpr const char *kWatchName = "_platform_ui_typed_work";

QTextDocument *documentOf(const QWidget *field) {
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(field)) return plain->document();
    if (const auto *rich = qobject_cast<const QTextEdit *>(field)) return rich->document();
    return nullptr;
}

QString textOf(const QWidget *field) {
    if (const auto *line = qobject_cast<const QLineEdit *>(field)) return line->text();
    if (const QTextDocument *document = documentOf(field)) return document->toPlainText();
    return {};
}

// Qt's own flag: the person changed the text since the code last set it.
bool modifiedByPerson(const QWidget *field) {
    if (const auto *line = qobject_cast<const QLineEdit *>(field)) return line->isModified();
    if (const QTextDocument *document = documentOf(field)) return document->isModified();
    return false;
}

// A line or text edit, also a read-only one (it may be made editable later), that is not
// part of a value control.
bool isFieldKind(const QWidget *w) {
    if (!qobject_cast<const QLineEdit *>(w) && !documentOf(w)) return false;
    const QWidget *parent = w->parentWidget();
    return !qobject_cast<const QAbstractSpinBox *>(parent) && !qobject_cast<const QComboBox *>(parent);
}

// Whether a text field's typed work counts: editable, and not a password.
bool counts(const QWidget *w) {
    if (!isFieldKind(w) || !isTextField(w)) return false;
    const auto *line = qobject_cast<const QLineEdit *>(w);
    return !line || line->echoMode() == QLineEdit::Normal;
}

// One field's starting text and whether the person edited it since; a child of the
// field, found by name. What the code puts in the field (setText, setPlainText, clear)
// is where it starts from, read once the change is over (at the next turn of the event
// loop, or when asked before): the person's edits after it are measured from it.
// A line edit tells the person's edits apart itself (textEdited, which comes before the
// textChanged of the same edit); what the code puts in it while the person's edit is
// under way (a field that formats what is typed) is part of that edit, and so is a
// change of the code's that a person's edit follows before the turn is over. A text
// edit's document is unmodified after the code's setPlainText or clear (and an undo
// back to that text), and modified after any other change: the person's, or dictated
// for them.
class FieldWatch : public QObject {
public:
    explicit FieldWatch(QWidget *field) : QObject(field), m_field(field), m_saved(textOf(field)) {
        setObjectName(QString::fromLatin1(kWatchName));
        if (auto *line = qobject_cast<QLineEdit *>(field)) {
            connect(line, &QLineEdit::textEdited, this, [this](const QString &text) {
                m_edited = true;
                m_setByCode = false; // the code's change before it, in this turn, is part of it
                m_editing = text;
                changed(false); // the edit is over by the next turn at the latest
            });
            connect(line, &QLineEdit::textChanged, this, [this](const QString &text) {
                if (m_editing) {
                    if (*m_editing == text) m_editing.reset(); // the edit's own change: it is over
                    return;                                    // else the code's, inside the edit
                }
                changed(true);
            });
        } else if (QTextDocument *document = documentOf(field)) {
            connect(document, &QTextDocument::contentsChanged, this, [this] { changed(false); });
        }
    }

    bool holdsWork() {
        settle();
        return m_edited && changesText(m_saved, textOf(m_field));
    }

    void markSaved() {
        m_changing = false;
        m_setByCode = false;
        m_editing.reset();
        m_saved = textOf(m_field);
        m_edited = false;
    }

private:
    // A change (for a line edit, one by the code) to be read once it is over.
    void changed(bool byCode) {
        if (byCode) m_setByCode = true;
        if (m_changing) return;
        m_changing = true;
        QMetaObject::invokeMethod(
            this, [this] { settle(); }, Qt::QueuedConnection);
    }

    void settle() {
        if (!m_changing) return;
        m_changing = false;
        m_editing.reset();
        bool byCode = m_setByCode;
        m_setByCode = false;
        if (QTextDocument *document = documentOf(m_field)) {
            byCode = !document->isModified();
            if (!byCode) m_edited = true;
        }
        if (byCode) { // where the field starts from
            m_saved = textOf(m_field);
            m_edited = false;
        }
    }

    QWidget *m_field;
    QString m_saved;
    bool m_edited = false;
    bool m_changing = false;          // a change not read yet
    bool m_setByCode = false;         // a line edit's text set by the code since the last read
    std::optional<QString> m_editing; // a line edit's text as the person's edit under way left it
};

FieldWatch *watchOf(const QWidget *field) {
    for (QObject *child : field->children())
        if (child->objectName() == QLatin1String(kWatchName)) return static_cast<FieldWatch *>(child);
    return nullptr;
}

// Every field is watched from its first showing (its polish), before the person can
// type into it.
class TypedWorkWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Polish)
            if (auto *w = qobject_cast<QWidget *>(watched); w && isFieldKind(w) && !watchOf(w)) new FieldWatch(w);
        return QObject::eventFilter(watched, event);
    }
};

bool ignoredWithin(const QWidget *field, const QWidget *within) {
    for (const QWidget *w = field; w; w = w->parentWidget()) {
        if (w->property(kIgnoredProperty).toBool()) return true;
        if (w == within) break;
    }
    return false;
}

bool holdsWork(const QWidget *field) {
    if (FieldWatch *watch = watchOf(field)) return watch->holdsWork();
    return modifiedByPerson(field) && changesText({}, textOf(field));
}

bool isInAny(const QWidget *field, const QList<const QWidget *> &parts) {
    return std::any_of(parts.begin(), parts.end(),
                       [field](const QWidget *part) { return part && (part == field || part->isAncestorOf(field)); });
}

QList<QWidget *> fieldsIn(QWidget *widget) {
    QList<QWidget *> fields;
    if (!widget) return fields;
    if (isFieldKind(widget)) fields << widget;
    for (QWidget *w : widget->findChildren<QWidget *>())
        if (isFieldKind(w)) fields << w;
    return fields;
}

} // namespace

bool changesText(const QString &from, const QString &to) { return from.trimmed() != to.trimmed(); }

bool holdsText(const QWidget *widget) {
    const QList<QWidget *> fields = fieldsIn(const_cast<QWidget *>(widget));
    return std::any_of(fields.begin(), fields.end(), [](const QWidget *f) { return changesText({}, textOf(f)); });
}

void watchTypedWork() {
    static QPointer<TypedWorkWatcher> installed; // goes with the application object
    if (installed || !qApp) return;
    installed = new TypedWorkWatcher(qApp);
    qApp->installEventFilter(installed);
}

bool holdsTypedWork(const QWidget *within, const QList<const QWidget *> &leftOut) {
    for (const QWidget *field : fieldsIn(const_cast<QWidget *>(within)))
        if (counts(field) && !ignoredWithin(field, within) && !isInAny(field, leftOut) && holdsWork(field)) return true;
    return false;
}

void ignoreTypedWork(QWidget *widget) {
    if (widget) widget->setProperty(kIgnoredProperty, true);
}

void markTypedWorkSaved(QWidget *widget) {
    for (QWidget *field : fieldsIn(widget)) {
        if (auto *line = qobject_cast<QLineEdit *>(field)) line->setModified(false);
        else if (QTextDocument *document = documentOf(field)) document->setModified(false);
        FieldWatch *watch = watchOf(field);
        if (!watch) watch = new FieldWatch(field);
        watch->markSaved();
    }
}

} // namespace platform::ui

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
// field, found by name. A line edit tells the person's edits apart itself (textEdited;
// the code's setText leaves it unmodified). A text edit's document is unmodified after
// the code's setPlainText or clear (and an undo back to that text), but only once the
// change is over: what a change was is read when it is over (at the next turn of the
// event loop, or when asked before), and any change that leaves it modified is the
// person's, or dictated for them.
class FieldWatch : public QObject {
public:
    explicit FieldWatch(QWidget *field) : QObject(field), m_field(field), m_saved(textOf(field)) {
        setObjectName(QString::fromLatin1(kWatchName));
        if (auto *line = qobject_cast<QLineEdit *>(field)) {
            connect(line, &QLineEdit::textEdited, this, [this] { m_edited = true; });
            connect(line, &QLineEdit::textChanged, this, [this, line] {
                if (!line->isModified()) started();
            });
        } else if (QTextDocument *document = documentOf(field)) {
            connect(document, &QTextDocument::contentsChanged, this, [this] {
                if (m_changing) return;
                m_changing = true;
                QMetaObject::invokeMethod(
                    this, [this] { settle(); }, Qt::QueuedConnection);
            });
        }
    }

    bool holdsWork() {
        settle();
        return m_edited && textOf(m_field).trimmed() != m_saved.trimmed();
    }

    void markSaved() {
        m_changing = false;
        m_saved = textOf(m_field);
        m_edited = false;
    }

private:
    // The code set the text. Before the person's first edit that is where the field
    // starts; after it, it is part of the edit (a field that formats what is typed).
    void started() {
        if (!m_edited) m_saved = textOf(m_field);
    }

    void settle() {
        if (!m_changing) return;
        m_changing = false;
        if (modifiedByPerson(m_field)) m_edited = true;
        else started();
    }

    QWidget *m_field;
    QString m_saved;
    bool m_edited = false;
    bool m_changing = false; // a text edit's change not read yet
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
    return modifiedByPerson(field) && !textOf(field).trimmed().isEmpty();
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

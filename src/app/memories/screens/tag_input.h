#pragma once
// The tags of a memory as deletable chips, with a field under them to add one more.
// The control holds no tags of its own: its owner passes the current list in and
// receives every changed list through tagsChanged(), then shows that list with
// setTags() (until it does, the chips stay as they were).
//
//     auto *tags = new TagInput(memoryTags);
//     connect(tags, &TagInput::tagsChanged, this, [=](const QStringList &next) {
//         memoryTags = next;
//         tags->setTags(next);
//     });
//
// A submitted text is trimmed and lower-cased; an empty one or one already in the list
// adds nothing. The field is cleared after every submission.

#include <QStringList>
#include <QWidget>

class QVBoxLayout;

namespace platform::ui {
class TextField;
class WrapLayout;
} // namespace platform::ui

class TagInput : public QWidget {
    Q_OBJECT
public:
    explicit TagInput(QStringList tags = {}, QWidget *parent = nullptr);

    const QStringList &tags() const { return m_tags; }
    void setTags(const QStringList &tags);
    platform::ui::TextField *field() const { return m_field; }

    // The field's submission: reports the list with the new tag when it is one.
    void addTag(const QString &text);
    // A chip's close button: reports the list without every copy of `tag`.
    void removeTag(const QString &tag);

signals:
    void tagsChanged(const QStringList &tags);

private:
    void rebuildChips();

    QStringList m_tags;
    QWidget *m_chips;
    platform::ui::WrapLayout *m_wrap;
    QWidget *m_gap;
    platform::ui::TextField *m_field;
};

#pragma once
// One memory in full (pushed by the feed, the on-this-day page and the memory map): its
// type and mood, the creation time ("Monday, January 5, 2026 3:04 PM"), the life stage,
// the text, its media, the place, the tags and the metadata. The app bar shares the
// memory's text and offers "Edit" (nothing yet) and "Delete".
//
// Media: a photo, video or recording the memory keeps on this device (memory_media) is
// shown or played from there; an http(s) address through the media view; the "Media
// attached" card shows only when one of them is there.
//
// Delete asks first ("Delete Memory?"); then the memory leaves the list and the local
// copy (whatever the service says), its kept media file is removed, and the page closes.
// A local copy that cannot be written is said in a snack bar; the page and the media stay.

#include "kit/screen_state.h"
#include "memories/memory.h"
#include "platform/ui/page.h"

#include <QCoroTask>

class QMenu;

class MemoryDetailScreen : public platform::ui::Page {
    Q_OBJECT
public:
    explicit MemoryDetailScreen(Memory memory, QWidget *parent = nullptr);
    ~MemoryDetailScreen() override;

    const Memory &memory() const { return m_memory; }
    QMenu *menu() const { return m_menu; }

    // The text the share sheet gets.
    static QString shareText(const Memory &memory);
    // The time line: local time, "EEEE, MMMM d, yyyy h:mm AP" in US English.
    static QString timeText(const QDateTime &time);
    // The type's icon on the chip and the media card.
    static QString typeIcon(const QString &type);

    QCoro::Task<void> share();
    QCoro::Task<void> remove();

private:
    QWidget *buildBody();

    Memory m_memory;
    QMenu *m_menu;
    ScreenState m_state{this, [] {}}; // nothing is redrawn: the page shows the memory given
};

#pragma once
// One memory as a tappable card in a list: a header (the type's icon and name in upper
// case, the mood's emoji when the memory has a score, the creation time in local time
// as "Jan 5, 2025 3:07 PM"), then the text cut to three lines, the place with a pin,
// and the tags as chips. The card draws what it is given and reports taps.
//
//     auto *card = new MemoryCard(memory);
//     connect(card, &MemoryCard::tapped, this, [=] { openMemory(memory.id); });

#include "memories/memory.h"
#include "platform/ui/theme.h"

class QLabel;

class MemoryCard : public platform::ui::Card {
    Q_OBJECT
public:
    explicit MemoryCard(Memory memory, QWidget *parent = nullptr);

    const Memory &memory() const { return m_memory; }

    // The icon name of a memory type: a microphone for "voice", a camera for "photo",
    // a video camera for "video", a document scanner for "doc", a note otherwise.
    static QString typeIcon(const QString &type);
    // The header's time: local time, "MMM d, yyyy h:mm AP" in US English.
    static QString timeText(const QDateTime &time);
    // The tags as small outlined chips that wrap onto further lines (plain text each),
    // named "memoryTags" with chips named "memoryTag".
    static QWidget *tagChips(const QStringList &tags, QWidget *parent);

signals:
    void tapped();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    Memory m_memory;
};

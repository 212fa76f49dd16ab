#pragma once
// "Digital Self": questions to the person's Digital Self. Each question goes to the
// memories service through the signed-in memories client (with the bearer token); any
// failure gives an answer made on this device from the cached memories instead
// (digital_self::ask), so every question gets an answer bubble. Under each answer but
// the greeting, "Sounds like me" (5) and "Not quite" (2) rate it; the rating goes out
// without waiting and a thanks shows at once. The conversation lives only in the
// screen. Questions are not queued: each answer is added when its reply comes, and the
// first to come ends the typing indicator.

#include "kit/screen_state.h"
#include "memories/digital_self.h"
#include "platform/ui/page.h"

#include <QCoroTask>
#include <QList>

#include <optional>

class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QLabel;

class ChatWithSelfScreen : public platform::ui::Page {
    Q_OBJECT
public:
    struct Message {
        bool fromUser = false;
        QString text;
        std::optional<double> confidence;
        std::optional<QStringList> citations;
        std::optional<QString> risk;
    };

    explicit ChatWithSelfScreen(QWidget *parent = nullptr);
    ~ChatWithSelfScreen() override;

    const QList<Message> &messages() const { return m_messages; }
    bool isBusy() const { return m_busy; }
    QLineEdit *field() const { return m_field; }
    QPushButton *sendButton() const { return m_send; }
    // The bubble of message `index` (its texts are labels inside it).
    QWidget *bubble(int index) const { return m_bubbles.value(index); }
    QWidget *typingIndicator() const { return m_typing; }

    // Sends the field's question; nothing when it holds only blanks.
    QCoro::Task<bool> sendMessage();
    // Rates the answer at `index` (5 or 2); nothing for a question.
    void sendFeedback(int index, int rating);
    QCoro::Task<void> showDisclaimerDialog();

private:
    void addMessage(Message message);
    QWidget *buildMessageBubble(int index);
    void scrollToBottom();

    QList<Message> m_messages;
    QList<QWidget *> m_bubbles;
    bool m_busy = false;
    QScrollArea *m_scroll;
    QVBoxLayout *m_column;
    QWidget *m_typing;
    QLineEdit *m_field;
    QPushButton *m_send;
    ScreenState m_state{this, [] {}};
};

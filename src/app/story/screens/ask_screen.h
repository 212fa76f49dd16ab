#pragma once
// "What family can ask": the person tries out the question service their family will
// use once the bequora is released. A typed question, or one of the four suggestions,
// is sent on its own (never with the earlier ones); the answer shows under it, as
// statements each backed by a quotation and the story it comes from, or as a plain
// answer with its sources, and with a tip to record a story when the record held
// nothing to answer with. The conversation lives only while the screen is open.
//
// One question at a time: the field and the send button are disabled while one is
// answered. A failed question is taken out of the conversation again (so a failed first
// question brings the suggestions back) and its failure shows in a snack bar; the
// question is not put back into the field.

#include "kit/screen_state.h"
#include "platform/ui/page.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QToolButton;
class QVBoxLayout;
namespace platform::ui {
class TextField;
} // namespace platform::ui

class AskScreen : public platform::ui::Page {
    Q_OBJECT
public:
    explicit AskScreen(QWidget *parent = nullptr);
    ~AskScreen() override;

    // The exchanges in the order asked: {"q": the question} and, once answered, every
    // member of the answer.
    const QList<QJsonObject> &conversation() const { return m_conversation; }
    bool isBusy() const { return m_state.isBusy(); }
    platform::ui::TextField *questionField() const { return m_field; }
    QToolButton *sendButton() const { return m_send; }

    // Asks `question` (none: the field's text), trimmed; a blank question, or one asked
    // while another is answered, does nothing. Never throws.
    QCoro::Task<void> ask(std::optional<QString> question = std::nullopt);

    static const QStringList &suggestions();

private:
    void rebuild();
    QWidget *buildExchange(const QJsonObject &exchange, QWidget *parent);

    QList<QJsonObject> m_conversation;
    ScreenState m_state{this, [this] { rebuild(); }};
    QVBoxLayout *m_list;
    platform::ui::TextField *m_field;
    QToolButton *m_send;
};

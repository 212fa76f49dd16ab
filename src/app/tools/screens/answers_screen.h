#pragma once
// "What family can ask": how the service answers questions about the person from their
// own record. A plain question gets an answer made only of sentences that quote the
// record, each with the strength of its source (TierChip) and the quoted passage; a
// question "for different audiences" gets one telling per audience, in tabs, all built
// on the same quoted passages. The questions of the visit stay in a history that is
// dropped when the screen closes; nothing is loaded on opening.
//
// One question at a time: the field and both buttons are disabled while one is out. A
// failed question is taken out of the history again, its failure shows in a snack bar,
// and the field keeps the question so that it can be asked again.

#include "kit/screen_state.h"
#include "platform/http/json_body.h"
#include "platform/ui/page.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

class QToolButton;
class QVBoxLayout;
namespace platform::ui {
class TextField;
} // namespace platform::ui

class AnswersScreen : public platform::ui::Page {
    Q_OBJECT
public:
    // One question of the visit: the trimmed question, whether it asked for tellings,
    // and the reply once it came, its members in the service's order.
    struct Entry {
        QString q;
        bool stance = false;
        std::optional<platform::http::JsonBody> r;
    };

    explicit AnswersScreen(QWidget *parent = nullptr);
    ~AnswersScreen() override;

    const QList<Entry> &history() const { return m_history; }
    bool isBusy() const { return m_state.isBusy(); }
    platform::ui::TextField *questionField() const { return m_field; }
    QToolButton *askButton() const { return m_ask; }
    QToolButton *stanceButton() const { return m_stanceButton; }

    // Asks the field's question, trimmed (as a stance question: for different
    // audiences); a blank one, or one asked while another is out, does nothing.
    QCoro::Task<void> ask(bool stance = false);

    // The first 8 characters of a text longer than 8, else the text.
    static QString shortHash(const QString &text);
    // The answer's footer: "Answered from the verified cache" and/or "<n> sentence(s)
    // was/were left out for lack of support", joined with " · ".
    static QString answerFooter(const QJsonObject &answer);

private:
    void rebuild();
    QWidget *buildEntry(const Entry &entry, QWidget *parent);

    QList<Entry> m_history;
    ScreenState m_state{this, [this] { rebuild(); }};
    QVBoxLayout *m_list;
    platform::ui::TextField *m_field;
    QToolButton *m_ask;
    QToolButton *m_stanceButton;
};

#pragma once
// The time picker of tests, installed with
// platform::ScopedService<TimePicker, RecordingTimePicker>.

#include "platform/ui/time_picker.h"

#include <QList>
#include <QPointer>
#include <QTime>
#include <QWidget>

#include <optional>

namespace platform::ui {

// A time picker for tests: records every pick it was asked for and answers each with the next
// scripted answer (none = cancelled); with no answer left, the pick is cancelled.
class RecordingTimePicker final : public TimePicker {
public:
    struct Request {
        QPointer<QWidget> parent;
        QTime initial;
    };

    void answer(std::optional<QTime> time) { m_answers.append(time); }
    const QList<Request> &requests() const { return m_requests; }

protected:
    QCoro::Task<std::optional<QTime>> choose(QWidget *parent, QTime initial) override {
        m_requests.append(Request{QPointer<QWidget>(parent), initial});
        std::optional<QTime> answer;
        if (!m_answers.isEmpty()) answer = m_answers.takeFirst();
        co_return answer;
    }

private:
    QList<Request> m_requests;
    QList<std::optional<QTime>> m_answers;
};

} // namespace platform::ui

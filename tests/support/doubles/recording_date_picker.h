#pragma once
// The date picker of tests, installed with
// platform::ScopedService<DatePicker, RecordingDatePicker>.

#include "platform/ui/date_picker.h"

#include <QDate>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace platform::ui {

// A date picker for tests: records every pick it was asked for, with its bounds, and answers
// each with the next scripted answer (none = cancelled). With no answer left, the
// pick is cancelled. A scripted day outside the bounds of its pick makes that pick
// fail with std::out_of_range, as a real user could never choose it.
class RecordingDatePicker final : public DatePicker {
public:
    struct Request {
        QPointer<QWidget> parent;
        QDate initial; // as the caller gave it
        QDate first;
        QDate last;
    };

    // Adds the answer of the next pick that has none yet.
    void answer(std::optional<QDate> day) { m_answers.append(day); }
    const QList<Request> &requests() const { return m_requests; }
    // Scripted answers not used yet.
    qsizetype pendingAnswers() const { return m_answers.size(); }

protected:
    QCoro::Task<std::optional<QDate>> choose(QWidget *parent, QDate initial, QDate first, QDate last) override {
        m_requests.append(Request{QPointer<QWidget>(parent), initial, first, last});
        std::optional<QDate> answer;
        if (!m_answers.isEmpty()) answer = m_answers.takeFirst();
        // DatePicker::pick rejects an answer outside the bounds with std::out_of_range.
        co_return answer;
    }

private:
    QList<Request> m_requests;
    QList<std::optional<QDate>> m_answers;
};

} // namespace platform::ui

#pragma once
// "What's told, what's missing": how much of the person's life their stories cover, as
// the service works it out — the share of years with a story, one bar per life period,
// the years with nothing recorded yet (first 6), every chapter as a chip and the people
// and places mentioned once and never explained (first 10). The service's next
// question sits on its own card; "Start with this question" opens a gap interview on
// the service and the story hub's InterviewScreen on it, and stays disabled until that
// screen closes (so a second tap cannot start a second interview). The screen reloads
// when the interview closes.
//
// A load fetches the report (shown at once), then the next question; a failure of
// either shows the failure page.

#include "kit/screen_state.h"
#include "platform/ui/page.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

class LoadingBody;
class QVBoxLayout;
class SpinnerIconButton;
namespace platform::ui {
class RefreshArea;
} // namespace platform::ui

class CoverageScreen : public platform::ui::Page {
    Q_OBJECT
public:
    // One period's bar: its height in points and, for a period with covered years, the
    // alpha of the primary colour; `covered` false means the outline-variant colour.
    struct Bar {
        double height = 6;
        int alpha = 0;
        bool covered = false;
    };
    // The bar of a period with `coveredYears` of `years` covered (0 years taken as 1):
    // covered / years × 42 + 6 high, alpha covered × 165 / years (truncated) + 90.
    static Bar barOf(qint64 coveredYears, qint64 years);
    // A gap's subtitle: "after “<title>”" and "<n> imported records from then", joined
    // by " · ", each only when it applies.
    static QString gapSubtitle(const QJsonObject &gap);

    explicit CoverageScreen(QWidget *parent = nullptr);
    ~CoverageScreen() override;

    bool isLoading() const { return m_state.isLoading(); }
    std::exception_ptr failure() const { return m_state.failure(); }
    const std::optional<QJsonObject> &report() const { return m_report; }
    bool isStarting() const { return m_starting; }
    LoadingBody *loadingBody() const { return m_body; }
    // "Start with this question", while the next-question card shows; else null.
    SpinnerIconButton *startButton() const { return m_start; }

    // Loads the report, then the next question; never throws.
    QCoro::Task<bool> load();
    // "Start with this question".
    QCoro::Task<bool> startGapInterview();

private:
    void rebuild();
    QWidget *createContent();
    void refreshContent();
    QWidget *buildSummary();
    QWidget *buildPeriodBars(const QList<QJsonObject> &periods);
    QWidget *buildQuestionCard(const QString &question);
    QWidget *buildChips(const QList<QJsonObject> &chapters);

    std::optional<QJsonObject> m_report;
    std::optional<QJsonObject> m_next;
    bool m_starting = false;
    ScreenState m_state{this, [this] { rebuild(); }};

    LoadingBody *m_body;
    platform::ui::RefreshArea *m_refresh;
    QWidget *m_list;
    SpinnerIconButton *m_start = nullptr;
};

#pragma once
// The tester's report page ("Submit Beta Report"), pushed as a full page over the
// application: the day's progress, a category and a severity, a description of at
// least 20 characters, and at least one screenshot, captured or picked.
//
//     auto *page = new ReportDialog(submitter, screenshots);   // before it covers the screen
//     platform::ui::push(app, page);                           // true when a report went out
//
// "Capture Screen" pictures the screen being reported: the boundary as it was when
// the page was made, before the page covered it (the page lies inside the boundary
// once shown), never the form itself. A screen may show anything the person has, so
// each capture is written for the user alone (0600) to a new file in the
// "screenshots" folder of the application's own cache (0700), named
// "beta_screenshot_<ms since the epoch>.png" and created only when no such file
// exists, so that nothing already there is overwritten or followed.
//
// The form is checked when "Submit Report" is pressed. A report the server accepts
// closes the page with true. A refused report keeps every input. The screenshots this
// page captured are deleted when the page goes, however it closes (and once a report
// is accepted, also when the page was closed meanwhile); pictures picked from the
// gallery are the tester's own files and stay.
//
// Removing a screenshot from the list leaves its file until the page goes.

#include "beta_sdk/report_submitter.h"
#include "platform/ui/page.h"

#include <QCoroTask>
#include <QImage>
#include <QStringList>

class QComboBox;
class QLabel;
class QPushButton;
class ScreenshotController;

namespace platform::ui {
class GrowingTextEdit;
class Spinner;
class WrapLayout;
} // namespace platform::ui

class ReportDialog : public platform::ui::Page {
    Q_OBJECT
public:
    // The submitter must outlive the page (the tracker keeps it for the life of the
    // process); the controller is read once, here.
    ReportDialog(ReportSubmitter &submitter, const ScreenshotController &screenshots, QWidget *parent = nullptr);
    ~ReportDialog() override;

    QCoro::Task<void> captureScreen();
    QCoro::Task<void> pickFromGallery();
    QCoro::Task<void> submit();

    const QStringList &screenshotPaths() const { return m_paths; }
    bool isSubmitting() const { return m_submitting; }
    ReportCategory category() const;
    ReportSeverity severity() const;
    platform::ui::GrowingTextEdit *descriptionField() const { return m_description; }
    QLabel *descriptionError() const { return m_descriptionError; }
    QPushButton *submitButton() const { return m_submit; }

private:
    QWidget *buildStats(QWidget *parent);
    void addScreenshot(const QString &path);
    void removeScreenshot(int index);
    void rebuildThumbnails();
    void setSubmitting(bool submitting);
    void refreshStats();

    ReportSubmitter &m_submitter;
    QImage m_screenUnder; // the screen being reported, as it was before the page covered it
    QStringList m_paths;
    QStringList m_captured; // the files this page wrote
    bool m_submitting = false;

    QLabel *m_timeValue = nullptr;
    QLabel *m_reportsValue = nullptr;
    QLabel *m_reportsMark = nullptr;
    QComboBox *m_category = nullptr;
    QComboBox *m_severity = nullptr;
    platform::ui::GrowingTextEdit *m_description = nullptr;
    QLabel *m_descriptionError = nullptr;
    QLabel *m_needScreenshot = nullptr;
    QWidget *m_thumbnails = nullptr;
    platform::ui::WrapLayout *m_thumbnailLayout = nullptr;
    QPushButton *m_submit = nullptr;
    platform::ui::Spinner *m_spinner = nullptr;
};

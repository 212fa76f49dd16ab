#pragma once
// "Bring in your records": the imports of outside records made so far (data exports,
// photos from this device, journals, a family-tree file, a calendar), and the button
// that makes a new one. The service reads the uploaded files and makes the records;
// these screens pick files, upload them and show what the service reports. The records
// never change what the person told.
//
// "Import" asks for a kind in a bottom sheet, then opens the picker that kind uses:
// several images for "photo_library", else one file offering only the kind's
// extensions. Closing the sheet, cancelling a picker or a file whose contents cannot be
// read ends the import without a message. Every file goes up under its base name only
// (baseFileName): a local path never leaves the device. The button shows "Importing…"
// and is disabled only while the upload runs, not while the sheet or a picker is open.
//
// A tap on an import opens ImportDetail; the list reloads when it returns.
//
// ImportDetail shows the records taken from one import: the switch "Exclude from my
// timeline" (it follows the service's reply; a failed call springs it back), "Add to
// stories" / "Included" on the person's own writing (no busy state: a second tap sends
// the call again), and "Delete" behind a confirming dialog (closes the detail on
// success). Only ImportsScreen opens it.

#include "core/upload_blob.h"
#include "kit/screen_state.h"
#include "platform/ui/page.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class LoadingBody;
class QCheckBox;
class QVBoxLayout;
namespace platform::ui {
class FloatingButton;
class RefreshArea;
class Spinner;
} // namespace platform::ui

class ImportsScreen : public platform::ui::Page {
    Q_OBJECT
public:
    // One kind of import: the key sent and stored, the label shown, and how a file is
    // chosen (several images, or one file with one of `extensions`).
    struct Kind {
        QString key;
        QString label;
        bool images = false;
        QStringList extensions;
    };
    // The seven kinds, in the order the chooser lists them.
    static const QList<Kind> &kinds();
    // The label of a kind key; a key outside the table is shown as it is.
    static QString kindLabel(const QString &key);
    // The list row's subtitle: the file name, then on a second line the counts, with
    // " · excluded" when the batch's `excluded` is exactly true.
    static QString batchSubtitle(const QJsonObject &batch);

    explicit ImportsScreen(QWidget *parent = nullptr);
    ~ImportsScreen() override;

    bool isLoading() const { return m_state.isLoading(); }
    std::exception_ptr failure() const { return m_state.failure(); }
    bool isImporting() const { return m_importing; }
    const QList<QJsonObject> &batches() const { return m_batches; }
    LoadingBody *loadingBody() const { return m_body; }
    platform::ui::RefreshArea *refreshArea() const { return m_refresh; }
    platform::ui::FloatingButton *importButton() const { return m_import; }

    // Fetches the imports; never throws.
    QCoro::Task<bool> load();
    // "Import": choose a kind, pick files, upload (see the class comment).
    QCoro::Task<bool> add();

private:
    QCoro::Task<std::optional<QString>> chooseKind();
    QCoro::Task<bool> upload(QString kind, QList<UploadBlob> files);
    void open(const QJsonObject &batch);
    void rebuild();
    QWidget *createContent();
    void refreshContent();
    void refreshImportButton();

    QList<QJsonObject> m_batches;
    bool m_importing = false;
    ScreenState m_state{this, [this] { rebuild(); }};

    LoadingBody *m_body;
    platform::ui::RefreshArea *m_refresh;
    QVBoxLayout *m_list;
    platform::ui::FloatingButton *m_import;
    platform::ui::Spinner *m_importSpinner;
};

class ImportDetail : public platform::ui::Page {
    Q_OBJECT
public:
    explicit ImportDetail(QJsonObject batch, QWidget *parent = nullptr);
    ~ImportDetail() override;

    // A record's subtitle: its date (friendlyDate), its place and its provenance label,
    // the non-empty ones joined by " · ".
    static QString recordSubtitle(const QJsonObject &record);

    bool isLoading() const { return m_state.isLoading(); }
    std::exception_ptr failure() const { return m_state.failure(); }
    const QJsonObject &batch() const { return m_batch; }
    const QList<QJsonObject> &records() const { return m_records; }
    LoadingBody *loadingBody() const { return m_body; }
    QCheckBox *excludeSwitch() const { return m_exclude; }

    // Fetches the import's records; never throws.
    QCoro::Task<bool> load();
    // "Add to stories" or "Included" of one record.
    QCoro::Task<bool> toggleInclude(QJsonObject record);
    // The exclude switch moved to `excluded`.
    QCoro::Task<bool> exclude(bool excluded);
    // "Delete": asks first; closes the detail once the import is gone.
    QCoro::Task<bool> remove();

private:
    void rebuild();
    QWidget *createContent();
    void refreshContent();

    QJsonObject m_batch;
    QList<QJsonObject> m_records;
    ScreenState m_state{this, [this] { rebuild(); }};

    LoadingBody *m_body;
    QCheckBox *m_exclude;
    QVBoxLayout *m_rows;
};

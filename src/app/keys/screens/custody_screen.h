#pragma once
// "Verified record & custody": the person's record as the service keeps it. On every
// load the screen first asks the service to synchronise the record's log (the signed
// record state: its fingerprint, size and signing time), then reads who keeps the
// record (the current custodian and the named successors), the hand-overs prepared so
// far and the signed receipts of who opened what (the first 50). The screen shows the
// service's answers as they come and checks no signature itself.
//
// From it the person names a successor (a dialog whose "Save" with an empty name says
// that the name is missing and stays open), signs a hand-over to a successor who has a
// signing key (in advance, taking effect only when the service stops sending its
// heartbeat, or at once), and exports the record as a zip package handed to the share
// layer (on the desktop: a save chooser in the window), named after the record and the
// day of the export. The text that goes
// with the package tells how to check it with this application; it never asks anyone
// to run a program taken from the package.
//
// Loading and exporting are independent; both export buttons stay disabled while an
// export runs. A step that ends after the screen closed shows nothing.

#include "core/web_client.h"
#include "kit/loading_page.h"

#include <QCoroTask>
#include <QDate>
#include <QJsonObject>
#include <QString>

#include <exception>
#include <optional>

class QPushButton;
namespace platform::ui {
class RefreshArea;
} // namespace platform::ui

class CustodyScreen : public LoadingPage {
    Q_OBJECT
public:
    // The text handed to the share layer with the package.
    static const QString kShareText;
    // Under the Name field when "Save" finds it empty.
    static const QString kNameMissing;
    // Receipts after this many are not listed.
    static constexpr int kReceiptsShown = 50;

    explicit CustodyScreen(QWidget *parent = nullptr);
    ~CustodyScreen() override;

    bool hasLoaded() const { return m_state.hasLoaded(); }
    bool isExporting() const { return m_exporting; }
    QPushButton *exportButton() const { return m_export; }
    QPushButton *exportWithMediaButton() const { return m_exportMedia; }

    // Synchronises the record, then reads custody and receipts; each answer is kept as
    // it arrives (a later failure keeps the earlier ones). At creation, "Try again",
    // pull-to-refresh and after a successor or hand-over. Never throws.
    QCoro::Task<bool> load();
    // Fetches the package (with or without recordings) and hands it to the share layer
    // as one application/zip file named by packageFileName for today; a failure is
    // shown in a snack bar.
    QCoro::Task<bool> exportRecord(bool includeMedia);
    // The package's file name: what it holds and the day
    // ("bequora-custody-record-2026-12-14.zip", "...-with-recordings-...").
    static QString packageFileName(bool includeMedia, const QDate &day);
    // Runs the new-successor dialog and, for a name that is not blank, sends it.
    QCoro::Task<void> addSuccessor();
    // Signs a hand-over to `successor`, in advance or at once.
    QCoro::Task<bool> transfer(QJsonObject successor, bool inAdvance);

    // The new-successor body from the dialog's fields (name and texts trimmed, blank
    // contact and key as null, "heartbeat_lapse" and its 90 days only when automatic).
    static JsonBody successorBody(const QString &name, const QString &kind, const QString &contact, const QString &key,
                                  bool automatic);
    // The fingerprint card's text for a record state.
    static QString recordText(const QJsonObject &record);

private:
    void rebuild() override;
    void refreshContent() override;
    // One custodian; the current one's subtitle shows the custody's `lastHeartbeat`.
    QWidget *buildCustodianRow(const QJsonObject &entry, const QJsonValue &lastHeartbeat);

    std::optional<QJsonObject> m_record;
    std::optional<QJsonObject> m_custody;
    JsonList m_receipts;
    bool m_exporting = false;

    platform::ui::RefreshArea *m_refresh;
    QWidget *m_list;
    QPushButton *m_export = nullptr;
    QPushButton *m_exportMedia = nullptr;
};

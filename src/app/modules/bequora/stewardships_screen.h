#pragma once
// The steward's side of the product: "I'm a steward". A user who has been asked to be a
// steward for another person's bequora enters the invite code here and sees the
// bequoras they steward; a tap on one opens StewardshipDetailScreen, and the list
// reloads when it closes.

#include "platform/ui/scheduled_call.h"
#include "platform/ui/page.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>

class LoadingBody;
class QPushButton;
class QScrollArea;
namespace platform::ui {
class TextField;
} // namespace platform::ui

class StewardshipsScreen : public platform::ui::Page {
    Q_OBJECT
public:
    explicit StewardshipsScreen(QWidget *parent = nullptr);
    ~StewardshipsScreen() override;

    // The state.
    bool isLoading() const { return m_loading; }
    std::exception_ptr failure() const { return m_failure; }
    const QList<QJsonObject> &entries() const { return m_entries; }
    bool isBusy() const { return m_busy; }

    LoadingBody *loadingBody() const { return m_body; }
    // The invite-code field; it lives as long as the screen.
    platform::ui::TextField *codeField() const { return m_code; }

    // Loads the list (when created, from "Try again", after an accepted invitation and
    // when the detail closes). Its failure is held and shown in place of the content; it
    // never throws.
    QCoro::Task<void> load();

private:
    // Accepts the typed invite code (trimmed; nothing happens when it is blank).
    QCoro::Task<void> accept();
    QCoro::Task<void> openDetail(QString profileId);

    // Redraws what depends on the state, once, from the event loop.
    void setState();
    void rebuild();
    QWidget *buildContent();
    void createContent();
    void refreshContent();
    QWidget *buildEntry(const QJsonObject &entry);

    bool m_loading = true;
    std::exception_ptr m_failure;
    QList<QJsonObject> m_entries;
    bool m_busy = false;
    platform::ui::ScheduledCall m_rebuild{this, [this] { rebuild(); }};

    LoadingBody *m_body;
    platform::ui::TextField *m_code;
    // The content view, kept while content is shown (the field keeps its focus).
    QPointer<QScrollArea> m_scroll;
    QPointer<QWidget> m_codeRow;
    QPointer<QPushButton> m_accept;
    QPointer<QWidget> m_list;
};

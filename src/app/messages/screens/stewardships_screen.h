#pragma once
// The steward's side of the product: "I'm a steward". A user who has been asked to be a
// steward for another person's bequora enters the invite code here and sees the
// bequoras they steward; a tap on one opens StewardshipDetailScreen, and the list
// reloads when it closes.

#include "kit/loading_page.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>

class QPushButton;
namespace platform::ui {
class TextField;
} // namespace platform::ui

class StewardshipsScreen : public LoadingPage {
    Q_OBJECT
public:
    explicit StewardshipsScreen(QWidget *parent = nullptr);
    ~StewardshipsScreen() override;

    // The state.
    const QList<QJsonObject> &entries() const { return m_entries; }
    bool isBusy() const { return m_state.isBusy(); }

    // The invite-code field; it lives as long as the screen.
    platform::ui::TextField *codeField() const { return m_code; }

    // Loads the list (when created, from "Try again", after an accepted invitation and
    // when the detail closes). Its failure is held and shown in place of the content; it
    // never throws.
    QCoro::Task<bool> load();

private:
    // Accepts the typed invite code (trimmed; nothing happens when it is blank or while
    // an acceptance runs).
    void accept();
    QCoro::Task<void> openDetail(QString profileId);
    // Opens the steward duties of this device (the key parts it holds).
    QCoro::Task<void> openDuties();

    QWidget *createContent();
    void refreshContent() override;
    QWidget *buildEntry(const QJsonObject &entry);

    QList<QJsonObject> m_entries;

    // The content view: it stays for the screen's life, and with it the code field's
    // text and focus.
    platform::ui::TextField *m_code;
    QPushButton *m_accept;
    QWidget *m_list;
};

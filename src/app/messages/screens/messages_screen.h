#pragma once
// The person's own sealed messages, and the messages other people left for them.
//
//  - MessagesScreen ("Messages"): the signed-in person's sealed messages with their
//    status; opens MessageEditorScreen for a new or an existing message and reloads
//    the list whenever the editor closes, however it closes.
//  - InboxScreen ("Messages left for me"): messages already released to the user's
//    e-mail address; a tap opens the message's page on the service's own host in the
//    system browser.
//
// Both load once when created (the first load shows a spinner; later loads keep the
// content on screen until the answer comes) and show a failed load with "Try again".
// Neither keeps anything on the device.

#include "kit/loading_page.h"

#include <QColor>
#include <QCoroTask>
#include <QJsonObject>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QString>

#include <exception>
#include <optional>

class QPushButton;
class RowList;
class QVBoxLayout;

// A message's status as a small outlined chip: "Sealed" (primary), "Delivered"
// (green), "Revoked" (error) and "Draft" (outline) for any other status or none.
class StatusChip : public QLabel {
    Q_OBJECT
public:
    explicit StatusChip(const std::optional<QString> &status, QWidget *parent = nullptr);

    static QString labelFor(const std::optional<QString> &status);
    static QColor colorFor(const std::optional<QString> &status);

    QColor color() const { return m_color; }

private:
    QColor m_color;
};

class MessagesScreen : public LoadingPage {
    Q_OBJECT
public:
    explicit MessagesScreen(QWidget *parent = nullptr);
    ~MessagesScreen() override;

    // The state.
    const QList<QJsonObject> &items() const { return m_items; }

    QPushButton *newMessageButton() const { return m_newMessage; }

    // Loads the list (on creation, after the editor closes, and from "Try again"). Its
    // failure is held and shown in place of the content; it never throws.
    QCoro::Task<bool> load();
    // Opens the editor for a new message, or for `message` of the list, awaits its
    // closing (however it closes), then starts the load.
    QCoro::Task<void> edit();
    QCoro::Task<void> edit(QJsonObject message);

private:
    QCoro::Task<void> openEditor(std::optional<QString> id);
    void refreshContent() override;
    QWidget *buildList();

    QList<QJsonObject> m_items;

    QVBoxLayout *m_content;
    QWidget *m_empty;    // the empty view, or
    QWidget *m_listView; // the messages ("messageCard") and the closing note
    RowList *m_rows;
    QPushButton *m_newMessage;
};

class InboxScreen : public LoadingPage {
    Q_OBJECT
public:
    explicit InboxScreen(QWidget *parent = nullptr);
    ~InboxScreen() override;

    const QList<QJsonObject> &items() const { return m_items; }

    // Loads the entries (on creation and from "Try again"); never throws.
    QCoro::Task<bool> load();

    // The address an entry opens: its "open_url" on the service's own host. Invalid
    // when "open_url" is missing or would lead anywhere else; then nothing opens.
    static QUrl addressOf(const QJsonObject &entry);

private:
    void open(const QJsonObject &entry);
    void refreshContent() override;
    QWidget *buildList();

    QList<QJsonObject> m_items;

    QVBoxLayout *m_content;
    QWidget *m_empty;    // the empty view, or
    QWidget *m_listView; // the entries ("inboxEntry")
    RowList *m_rows;
};

#pragma once
// The tools' "Connections": pairs of the person's stories that the service thinks
// belong together. Each suggested pair is a card with "Not related" and "Link them";
// confirmed pairs are listed under "Linked". Opening the screen, and "Look again",
// first ask the service to look for new pairs, then list them; "Try again" after a
// failed load only lists them. Every decision is sent at once and the list is loaded
// again after it; a failed decision shows its text in a snack bar and leaves the list
// as it was. The buttons stay enabled while a decision or a load is out: each tap sends
// its own request. Nothing is kept on the device.
//
// Not the memories product's connections by share code, which has the same class name:
// this one lives in the namespace story_links.

#include "kit/loading_page.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

class QVBoxLayout;
class QToolButton;

namespace story_links {

class ConnectionsScreen : public LoadingPage {
    Q_OBJECT
public:
    explicit ConnectionsScreen(QWidget *parent = nullptr);
    ~ConnectionsScreen() override;

    const QList<QJsonObject> &links() const { return m_links; }
    QToolButton *lookAgainButton() const { return m_lookAgain; }

    // Loads the links; with `discover`, asks the service to look for new pairs first.
    QCoro::Task<bool> load(bool discover = false);
    // "Link them" (confirm) or "Not related" on the link with `id`, then a reload.
    QCoro::Task<bool> decide(QString id, bool confirm);

private:
    void refreshContent() override;

    QList<QJsonObject> m_links;
    QToolButton *m_lookAgain;
    QWidget *m_empty;
    QWidget *m_listView;
    QVBoxLayout *m_list;
};

} // namespace story_links

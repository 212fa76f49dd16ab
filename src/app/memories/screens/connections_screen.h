#pragma once
// "Connections" of the memories product: the person's own share code (copied, or put
// in an invitation text), adding a person by their share code as family or friend,
// the people connected (a RowList that follows connectionsProvider), removing one, and
// sending one a quest (TrackCApi::createActivity, then the quest's page; the page's
// action, with "Send Quest" disabled while it runs, so one press sends one quest).
//
// The page keeps no data of its own: it rebuilds from the signed-in state, the share
// code (shareCodeProvider) and the connections list. F5 or scrolling past the top
// refreshes the list (never the share code). "Copy" of a code that has not loaded
// copies nothing and says so. The code field keeps only A-Z, a-z, 0-9 and "-", at
// most 14 of them (typed or pasted; a full field takes no more); the format check is
// the connections holder's.
//
// It lives in `kestrune` because the tools product has a connections screen of its own.

#include "family/connections.h"
#include "kit/screen_state.h"
#include "platform/ui/page.h"

#include <QCoroTask>
#include <QStringList>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class RowList;
namespace platform::ui {
class RefreshArea;
}

namespace kestrune {

// "Connect with me on Kestrune! My code is: <code>\n\nDownload Kestrune to preserve
// your life story together."
QString shareText(const QString &code);
// Puts `code` on the clipboard and shows `copied`; a code that has not loaded (empty or
// "...") copies nothing and says so instead.
void copyShareCode(const QWidget *context, const QString &code, const QString &copied);
// Puts the share text of `code` on the clipboard and shows "Share text copied!"; a
// code that has not loaded copies nothing and says so instead.
void copyShareText(const QWidget *context, const QString &code);
// What the code field keeps of `typed`: its A-Z, a-z, 0-9 and "-", the first 14.
QString filteredCode(const QString &typed);
// What the code field holds after an edit turned `before` into `edited`: a full field
// refuses an edit that would make it longer (a character typed into a full code is not
// entered and pushes nothing out); otherwise filteredCode(edited), so that a paste into
// a shorter code keeps what fits.
QString codeAfterEdit(const QString &before, const QString &edited);

class ConnectionsScreen : public platform::ui::Page {
    Q_OBJECT
public:
    // The five quest themes offered, in order.
    static const QStringList &questSuggestions();
    // The menu of a connection's row: ("challenge", "Send Quest"), then for family
    // ("tree", "Add to Family Tree"), then ("remove", "Remove").
    static QList<std::pair<QString, QString>> menuEntries(const UserConnection &connection);

    explicit ConnectionsScreen(QWidget *parent = nullptr);
    ~ConnectionsScreen() override;

    // The code as the card shows it: the share code, or "..." while it is missing.
    QString shownCode() const;
    QLabel *codeLabel() const { return m_code; }
    RowList *list() const { return m_list; }
    QWidget *emptyView() const { return m_empty; }
    QLabel *heading() const { return m_heading; }
    platform::ui::RefreshArea *refreshArea() const { return m_area; }

    void copyCode();
    void shareCode();
    QCoro::Task<void> handleConnectionAction(QString action, UserConnection connection);
    QCoro::Task<void> showAddConnectionDialog();
    QCoro::Task<void> showSendQuestDialog(UserConnection connection);

private:
    void rebuild();
    void showMenu(int row);

    QLabel *m_code;
    QLabel *m_name;
    QWidget *m_empty;
    QLabel *m_heading;
    RowList *m_list;
    platform::ui::RefreshArea *m_area;
    QList<UserConnection> m_shown;
    ScreenState m_state{this, [this] { rebuild(); }};
};

// The add sheet: code, name, kind and "Connect" (ConnectionsNotifier::addByCode), the
// sheet's action: disabled while it runs, so that a second press sends nothing.
class AddConnectionSheet : public QWidget {
    Q_OBJECT
public:
    explicit AddConnectionSheet(QWidget *parent = nullptr);
    QLineEdit *codeField() const { return m_code; }
    QLineEdit *nameField() const { return m_name; }
    QPushButton *familyButton() const { return m_family; }
    QPushButton *friendButton() const { return m_friend; }
    QPushButton *connectButton() const { return m_connect; }
    QCoro::Task<bool> connectByCode();

private:
    QLineEdit *m_code;
    QString m_keptCode; // what the code field held after the last edit
    QLineEdit *m_name;
    QPushButton *m_family;
    QPushButton *m_friend;
    QPushButton *m_connect;
    ScreenState m_state{this, [] {}};
};

// The quest dialog's content: the theme field and the five suggestions.
class SendQuestDialog : public QWidget {
    Q_OBJECT
public:
    explicit SendQuestDialog(QWidget *parent = nullptr);
    QLineEdit *themeField() const { return m_theme; }
    QList<QPushButton *> suggestions() const { return m_suggestions; }

private:
    QLineEdit *m_theme;
    QList<QPushButton *> m_suggestions;
};

} // namespace kestrune

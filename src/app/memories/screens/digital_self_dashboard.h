#pragma once
// "Me": the person's home for their own account and Digital Self. A profile card (name,
// email, own share code with "Copy" and "Share"), a summary of the connections (the
// first three), the Digital Self's progress (memories of the 50 it needs for a preview
// and the knowledge areas they cover, from the cached memories at each rebuild) and
// the action cards that open the other screens of the memories product, with "Sign
// Out" last. It rebuilds whenever the signed-in state, the share code or the
// connections change; being a tab of the shell, it starts their loading when the shell
// opens. Screens that are not built yet open as place-holder pages.

#include "kit/screen_state.h"
#include "memories/digital_self.h"
#include "platform/ui/page.h"

#include <QCoroTask>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class ListTile;

class DigitalSelfDashboard : public platform::ui::Page {
    Q_OBJECT
public:
    explicit DigitalSelfDashboard(QWidget *parent = nullptr);
    ~DigitalSelfDashboard() override;

    // The avatar's letter: the name's first character upper-cased, "?" when empty.
    static QString avatarLetter(const QString &name);

    QString shownCode() const { return m_code; }
    const digital_self::Progress &progress() const { return m_progress; }
    QPushButton *connectionsButton() const { return m_connectionsButton; }
    QWidget *connectionsBody() const { return m_connections; }
    QWidget *progressCard() const { return m_progressCard; }
    // The action card titled `title`, or null.
    ListTile *actionCard(const QString &title) const;

    void copyCode();
    void shareCode();
    void rebuild();
    // Pushes `screen` above the shell.
    QCoro::Task<void> open(QWidget *screen);

private:
    void addAction(QVBoxLayout *column, const QString &icon, const QString &title, const QString &subtitle,
                   const QColor &accent, std::function<void()> action);

    QString m_code;
    digital_self::Progress m_progress;
    QLabel *m_avatar;
    QLabel *m_name;
    QLabel *m_email;
    QLabel *m_codeLabel;
    QPushButton *m_connectionsButton;
    QWidget *m_connections;
    QVBoxLayout *m_connectionsBox;
    QWidget *m_progressCard;
    QVBoxLayout *m_progressBox;
    QList<ListTile *> m_actions;
    ScreenState m_state{this, [this] { rebuild(); }};
};

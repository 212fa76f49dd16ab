#pragma once
// "Digital Self Settings": who may talk to the Digital Self ("preview": only the
// person; "shared": the allowed users listed here) and whether it becomes available to
// the family after the person's death ("Bequora Mode"). The screen opens with what was
// saved last (digital_self::storedActivation), so saving never puts back the
// defaults; changes live in the screen until "Save Settings", which stores the three
// settings in order and closes it.

#include "kit/screen_state.h"
#include "memories/digital_self.h"
#include "platform/ui/page.h"

#include <QCoroTask>
#include <QList>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class CardButton;

class ActivationSettingsScreen : public platform::ui::Page {
    Q_OBJECT
public:
    explicit ActivationSettingsScreen(QWidget *parent = nullptr);
    ~ActivationSettingsScreen() override;

    const digital_self::Activation &activation() const { return m_activation; }
    void setActivationState(const QString &state);
    void setBequoraEnabled(bool enabled);
    void removeAllowedUser(const QString &name);

    CardButton *option(const QString &state) const;
    QWidget *allowedUsersCard() const { return m_usersCard; }
    QCheckBox *bequoraSwitch() const { return m_switch; }
    QLabel *bequoraNote() const { return m_note; }
    QPushButton *saveButton() const { return m_save; }

    QCoro::Task<void> showFamilyPickerDialog();
    QCoro::Task<bool> save();

private:
    void refresh();

    digital_self::Activation m_activation;
    CardButton *m_preview;
    CardButton *m_shared;
    QWidget *m_usersCard;
    QVBoxLayout *m_users;
    QCheckBox *m_switch;
    QLabel *m_note;
    QPushButton *m_save;
    ScreenState m_state{this, [this] { refresh(); }};
};

// The family picker's content: the first five stored family members (a tap picks
// one), then a name field. Closes with the chosen or typed name (a QString), or with
// nothing.
class FamilyPickerDialog : public QWidget {
    Q_OBJECT
public:
    explicit FamilyPickerDialog(QWidget *parent = nullptr);
    QList<QWidget *> memberTiles() const { return m_tiles; }
    QLineEdit *nameField() const { return m_name; }

private:
    QList<QWidget *> m_tiles;
    QLineEdit *m_name;
};

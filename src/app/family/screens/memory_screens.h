#pragma once
// Two screens for a person whose memory may need support.
//
// MemorySettingsScreen ("Memory support"): the settings the service holds: look-back
// mode, the simpler layout (the memory phase), what changes once the person's stewards
// attest that they can no longer decide (then those advance choices are shown but
// locked), the wellbeing signals and who is told of a lasting change, and the family
// health history consents. Every change sends one key and the reply replaces what the
// screen holds; a failed change is shown and the control shows the held value again.
// Changes go out one after the other, each built from the settings the previous reply
// left (so two quick ticks in one list both stay). The care wishes and their
// recipients are filled from the service at each load only, so typing survives every
// repaint; "Save care wishes" saves both (each as its own change), Enter in the
// recipients field saves the recipients.
//
// SupportedHomeScreen ("Your stories"): three big buttons (look back, answer one
// question from family, a memory game) shown at once, and at most one curation
// question about a story once the layout choice has arrived. Its failures show
// nothing; the screen stays as it was.

#include "kit/loading_page.h"
#include "platform/http/json_body.h"
#include "platform/ui/page.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
namespace platform::ui {
class GrowingTextEdit;
class TextField;
} // namespace platform::ui

namespace memory_support {

// The recipients field's addresses: split at ",", trimmed, those holding "@", in order.
QStringList recipientAddresses(const QString &text);
// "Choose people": one contact per line "Name, email" (exactly two pieces, the second
// holding "@"), each {"name", "email"} trimmed, in order; other lines are left out.
QList<QJsonObject> designatedContacts(const QString &text);
// The contacts as "Choose people" shows them: "name, email" per line.
QString contactLines(const QJsonArray &contacts);

} // namespace memory_support

class MemorySettingsScreen : public LoadingPage {
    Q_OBJECT
public:
    explicit MemorySettingsScreen(QWidget *parent = nullptr);
    ~MemorySettingsScreen() override;

    QCoro::Task<bool> load();
    // One change: `change(held settings)` gives the one-key map to send when its turn
    // comes (after the changes before it were answered).
    QCoro::Task<bool> save(std::function<platform::http::JsonBody(const QJsonObject &held)> change);
    QCoro::Task<bool> setSimpler(bool on);
    QCoro::Task<bool> saveCareWishes();
    QCoro::Task<bool> saveRecipients();
    QCoro::Task<bool> editContacts();

    const QJsonObject &settings() const { return m_settings; }
    // True while a change is out (the next one waits for its reply).
    bool isSaving() const { return m_state.isBusy(); }
    bool isLocked() const;
    QCheckBox *switchNamed(const QString &title) const;
    QCheckBox *caregiverBox(const QString &userId) const;
    QCheckBox *familyBox(const QString &userId) const;
    platform::ui::GrowingTextEdit *careWishesField() const { return m_careWishes; }
    platform::ui::TextField *recipientsField() const { return m_recipients; }
    QPushButton *saveCareWishesButton() const { return m_saveWishes; }
    QLabel *lockedBanner() const { return m_lockedBanner; }

protected:
    void refreshContent() override;

private:
    QCheckBox *addSwitch(QVBoxLayout *column, const QString &title, const QString &subtitle,
                         std::function<platform::http::JsonBody(const QJsonObject &held, bool on)> change);
    QWidget *expander(const QString &title, QLabel **subtitle, QVBoxLayout **inside, QWidget *parent);
    void refreshPeople();

    QJsonObject m_settings;
    QList<std::pair<QString, QCheckBox *>> m_switches;
    QList<std::pair<QString, QCheckBox *>> m_caregivers;
    QList<std::pair<QString, QCheckBox *>> m_family;
    QWidget *m_bannerHolder;
    QLabel *m_lockedBanner = nullptr;
    QCheckBox *m_simpler;
    QLabel *m_simplerTitle;
    QLabel *m_caregiverCount;
    QVBoxLayout *m_caregiverList;
    QVBoxLayout *m_familyList;
    QWidget *m_caregiverSection;
    QWidget *m_familySection;
    platform::ui::GrowingTextEdit *m_careWishes;
    platform::ui::TextField *m_recipients;
    QPushButton *m_saveWishes;
    QLabel *m_contacts;
    QCheckBox *m_notify;
    QCheckBox *m_deviceOnly;
    QList<QCheckBox *> m_advance; // locked once incapacity is attested
};

// Where the simple home's buttons lead: the look-back, memory-game and answer screens
// live in the family track's other screens; the shell's screen list makes them (see
// bequora_screens), so that this screen names none of them.
struct SupportedHomeLinks {
    std::function<QWidget *(const QString &userId)> lookBack;   // ReminiscenceScreen, large text
    std::function<QWidget *()> memoryGame;                      // RecallScreen, large text
    std::function<QWidget *(const QJsonObject &prompt)> answer; // AnswerPromptScreen, large text
};

class SupportedHomeScreen : public platform::ui::Page {
    Q_OBJECT
public:
    explicit SupportedHomeScreen(SupportedHomeLinks links, QWidget *parent = nullptr);
    ~SupportedHomeScreen() override;

    QCoro::Task<bool> load();
    QCoro::Task<bool> answerOne();
    QCoro::Task<bool> curate(bool include);
    QCoro::Task<void> lookBack();
    QCoro::Task<void> memoryGame();

    QWidget *curationCard() const { return m_card; }

private:
    void refresh();

    SupportedHomeLinks m_links;
    QJsonObject m_config;
    bool m_configLoaded = false;
    QWidget *m_card;
    QLabel *m_question;
    QLabel *m_story;
    ScreenState m_state{this, [this] { refresh(); }};
};

#pragma once
// The person's own terms for their bequora, and its full history.
//
//  - BequoraSettingsScreen ("Bequora settings"): how often to check in, the grace and
//    waiting periods, how many stewards must agree, what family receives, pronouns and
//    the pause. It starts from the profile the hub holds and never loads it itself.
//    Every change is sent at once as one PUT of the profile holding only the changed
//    key, and the profile the service returns becomes what every control shows: a
//    control shows the service's value, not the one the person touched, so a failed
//    change leaves it where it was. One change at a time: while one runs the drop-downs,
//    switches and the pronouns' "Save" are disabled.
//  - AuditScreen ("History"): every entry of the bequora's history in the order the
//    service sends it, loaded once when opened.
//
// A stored value that a picker does not offer (a grace of 45 days, a threshold of 7) is
// shown as it is stored, as the picker's hint with no item selected, never as another
// number; choosing an item sends that item.
//
//     open(new BequoraSettingsScreen(profile));   // the hub reloads when it closes

#include "core/web_client.h"
#include "kit/screen_state.h"
#include "platform/ui/page.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <exception>

class LoadingBody;
class QCheckBox;
class QComboBox;
class QPushButton;
class QVBoxLayout;
namespace platform::ui {
class TextField;
} // namespace platform::ui

class BequoraSettingsScreen : public platform::ui::Page {
    Q_OBJECT
public:
    explicit BequoraSettingsScreen(const QJsonObject &profile, QWidget *parent = nullptr);
    ~BequoraSettingsScreen() override;

    // The profile shown: the one given, then each one the service returned.
    const QJsonObject &profile() const { return m_p; }
    bool isBusy() const { return m_state.isBusy(); }

    // The controls, for tests and the gallery.
    QComboBox *intervalBox() const { return m_interval; }
    QComboBox *graceBox() const { return m_grace; }
    QComboBox *waitingBox() const { return m_waiting; }
    QComboBox *thresholdBox() const { return m_threshold; }
    QCheckBox *askSwitch() const { return m_ask; }
    QCheckBox *journalSwitch() const { return m_journal; }
    QCheckBox *scheduleSwitch() const { return m_schedule; }
    QCheckBox *pauseSwitch() const { return m_pause; }
    platform::ui::TextField *pronounsField() const { return m_pronouns; }

    // Sends `change` (one key) as the profile's update; on success its reply becomes
    // the profile shown. Ignored while another change runs; never throws.
    QCoro::Task<bool> update(JsonBody change);

private:
    struct DayPicker {
        QString key;
        QList<int> options;
        QComboBox *box;
    };
    QComboBox *addDaysPicker(QVBoxLayout *column, const QString &title, const QString &subtitle, const QString &key,
                             const QList<int> &options);
    QCheckBox *addSwitch(QVBoxLayout *column, const QString &title, const QString &subtitle, const QString &key);
    void refresh();

    QJsonObject m_p;
    ScreenState m_state{this, [this] { refresh(); }};

    QList<DayPicker> m_dayPickers;
    QList<QPair<QString, QCheckBox *>> m_switches;
    QComboBox *m_interval = nullptr;
    QComboBox *m_grace = nullptr;
    QComboBox *m_waiting = nullptr;
    QComboBox *m_threshold;
    QCheckBox *m_ask = nullptr;
    QCheckBox *m_journal = nullptr;
    QCheckBox *m_schedule = nullptr;
    platform::ui::TextField *m_pronouns;
    QPushButton *m_savePronouns;
    QCheckBox *m_pause;
};

class AuditScreen : public platform::ui::Page {
    Q_OBJECT
public:
    explicit AuditScreen(QWidget *parent = nullptr);
    ~AuditScreen() override;

    const QList<QJsonObject> &entries() const { return m_entries; }
    bool isLoading() const { return m_state.isLoading(); }
    std::exception_ptr failure() const { return m_state.failure(); }
    // The list once loaded (null before); its rows are ListTiles.
    QWidget *list() const { return m_list; }

private:
    QCoro::Task<bool> load();
    void rebuild();

    QList<QJsonObject> m_entries;
    ScreenState m_state{this, [this] { rebuild(); }};
    QVBoxLayout *m_box;
    QWidget *m_list = nullptr;
};

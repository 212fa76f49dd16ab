#pragma once
// "Where your data may go": the consent map. The service keeps the modules (parts of
// the product and outside apps), the pathways between them and a hash-chained log of
// every decision; here the person switches modules on and off, allows new pathways,
// revokes pathways and reads the first 50 decisions with the service's verdict on the
// chain. The service enforces every rule; the screen shows and asks, and keeps nothing
// on the device.
//
// The load asks for the map, then the log, and holds both only when both came. Every
// change (a switch, a revoke, a new pathway) is sent at once, without confirmation and
// without disabling anything, and followed by a full reload, so that the screen always
// shows the service's view; a failed change says why in a snack bar, reloads nothing and
// leaves every control as last loaded.
//
// The pathway dialog ("Allow a pathway") is offered once a map is held and the map has a
// module of the product. A password typed there goes into that one request only, and
// only when one was typed: it is never logged, kept on the screen or put back into the
// field, and the dialog is gone once it closed.

#include "kit/loading_page.h"
#include "platform/ui/dialogs.h"
#include "tools/consent_records.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
class RowList;
namespace platform::ui {
class IconLabel;
class TextField;
} // namespace platform::ui

// "Allow a pathway". "Allow" closes it with the person's PathwayChoice (a QVariant), and
// empties the password field as it goes; "Cancel" closes it with false. Nothing is
// checked before closing: the service judges the request.
class PathwayDialog : public platform::ui::AlertDialog {
    Q_OBJECT
public:
    // `modules`: the ids of the product's modules (at least one), shown by their labels
    // in `map`. "From" starts at the first, "To" at the second when there are two or
    // more, else at the first.
    PathwayDialog(const QStringList &modules, const ConsentMap &map, QWidget *parent = nullptr);

    QComboBox *fromBox() const { return m_from; }
    QComboBox *toBox() const { return m_to; }
    platform::ui::TextField *outsideAppField() const { return m_outsideApp; }
    platform::ui::TextField *kindsField() const { return m_kinds; }
    QCheckBox *transitiveSwitch() const { return m_transitive; }
    QCheckBox *afterReleaseSwitch() const { return m_afterRelease; }
    platform::ui::TextField *passwordField() const { return m_password; }

    // What the dialog now holds.
    PathwayChoice choice() const;

private:
    QComboBox *m_from;
    QComboBox *m_to;
    platform::ui::TextField *m_outsideApp;
    platform::ui::TextField *m_kinds;
    QCheckBox *m_transitive;
    QCheckBox *m_afterRelease;
    platform::ui::TextField *m_password;
};

class ConsentMapScreen : public LoadingPage {
    Q_OBJECT
public:
    explicit ConsentMapScreen(QWidget *parent = nullptr);
    ~ConsentMapScreen() override;

    const std::optional<ConsentMap> &map() const { return m_map; }
    const std::optional<ConsentLog> &log() const { return m_log; }
    QPushButton *pathwayButton() const { return m_add; }
    RowList *pathwayRows() const { return m_pathways; }
    RowList *logRows() const { return m_logRows; }
    // The module's switch, or null.
    QCheckBox *moduleSwitch(const QString &id) const { return m_moduleViews.value(id).box; }
    QLabel *verdictLabel() const { return m_verdict; }
    platform::ui::IconLabel *verdictIcon() const { return m_verdictIcon; }

    // Loads the map, then the log (on opening, from "Try again", after every change).
    QCoro::Task<bool> load();
    // Turns a module on or off, then reloads.
    QCoro::Task<bool> setModule(QString id, bool enabled);
    // Revokes a pathway at once, then reloads.
    QCoro::Task<bool> revoke(QString id);
    // "Allow a pathway" and, when allowed, the grant.
    QCoro::Task<void> addPathway();

private:
    void refreshContent() override;
    void refreshModules();
    // A change, then the reload; a failure is shown and nothing is reloaded.
    template <typename Call>
    QCoro::Task<bool> change(Call call);

    std::optional<ConsentMap> m_map;
    std::optional<ConsentLog> m_log;
    QVBoxLayout *m_modules;
    QStringList m_moduleRows; // the ids the switch rows show, in order
    struct ModuleRow {
        QLabel *title;
        QLabel *subtitle;
        QCheckBox *box;
    };
    QHash<QString, ModuleRow> m_moduleViews;
    RowList *m_pathways;
    platform::ui::IconLabel *m_verdictIcon;
    QLabel *m_verdict;
    RowList *m_logRows;
    QPushButton *m_add;
};

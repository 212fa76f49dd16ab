#pragma once
// The first-run screen of the beta programme: the tester types the four characters that
// complete an assigned tester number ("JOZ-BTA-" + four letters or digits), the screen
// checks it with the study server and keeps it; or the tester skips. Either way it ends
// by calling `onDone` once: with the full tester number after "Continue to App" on the
// welcome page, with none after "Skip — I'm not a beta tester".
//
//     auto *screen = new BetaTesterIdScreen(baseUrl, QStringLiteral("bequora"),
//                                           [](std::optional<QString> id) { ... });
//
//  - The suffix is checked when "Verify & Register" is pressed: four letters or digits
//    once surrounding white space is removed ("Enter 4 alphanumeric characters"
//    otherwise, and nothing is sent). It is sent upper-cased: a1b2 asks for
//    user_id=JOZ-BTA-A1B2.
//  - A confirmation (status 200, is_beta_tester the boolean true) stores the tester
//    number, the agreement number (the reply's, else the tester number) and the
//    prompt-seen mark, in that order, then shows the welcome page. Another status or
//    answer: "Tester ID not found. Check your assigned number and try again."; no
//    connection, a body that is not the expected JSON, a store that fails: "Could not
//    reach the server. Check your connection." The tester may retry at once.
//  - Skip stores only the prompt-seen mark and sends nothing. It is open at every
//    moment, also while a check runs; a check that finishes after a skip is dropped and
//    stores nothing, and one whose writes were under way (a store waiting for the
//    keyring to be unlocked) removes the tester and agreement numbers again once they
//    are through, also after the screen is gone. When even the mark cannot be stored,
//    the product still runs (and the screen shows again on the next start).

#include "platform/ui/page.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace platform::ui {
class BusyButton;
}

class BetaTesterIdScreen : public platform::ui::Page {
    Q_OBJECT
public:
    using OnDone = std::function<void(std::optional<QString> testerId)>;

    static constexpr auto kPrefix = "JOZ-BTA-";

    BetaTesterIdScreen(QString apiBaseUrl, QString appId, OnDone onDone, QWidget *parent = nullptr);

    // "JOZ-BTA-" and the field's text, trimmed and upper-cased.
    QString fullId() const;
    bool isBusy() const { return m_busy; }
    bool isVerified() const { return m_verified; }

    // The three actions (the buttons run them; public for tests).
    QCoro::Task<void> verify();
    QCoro::Task<void> skip();
    void continueToApp();

protected:
    // The screen is for typing the number: the keyboard starts in its field.
    void showEvent(QShowEvent *event) override;

private:
    enum class Outcome { confirmed, notFound, unreachable };
    QWidget *buildForm();
    QWidget *buildSuccess();
    void refresh();
    void finish(std::optional<QString> testerId);

    QString m_apiBaseUrl;
    QString m_appId;
    OnDone m_onDone;
    bool m_busy = false;
    bool m_shownOnce = false;
    bool m_verified = false;
    // Shared with a running check, which outlives the screen that a skip replaces.
    std::shared_ptr<bool> m_skipped = std::make_shared<bool>(false);
    bool m_done = false;
    QString m_errorText;
    QString m_confirmedId;
    std::optional<QString> m_agreementNumber;

    QLineEdit *m_suffix = nullptr;
    QLabel *m_fieldError = nullptr;
    QLabel *m_error = nullptr;
    platform::ui::BusyButton *m_verifyButton = nullptr;
    QPushButton *m_skipButton = nullptr;
};

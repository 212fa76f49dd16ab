#include "signin/screens/auth_screen.h"

#include "core/failures.h"
#include "core/local_storage.h"
#include "core/product_config.h"
#include "platform/state/provider.h"
#include "platform/ui/buttons.h"
#include "platform/ui/column.h"
#include "platform/ui/icons.h"
#include "platform/ui/page.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "platform/ui/typed_work.h"
#include "signin/auth_state.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace platform::ui;

namespace {

QLabel *centredLabel(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    return label;
}

// An icon in the primary colour beside a text.
QWidget *featureLine(const QString &iconName, const QString &text, QWidget *parent) {
    auto *row = new QWidget(parent);
    auto *box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(12);
    box->addWidget(new IconLabel(iconName, 20, Theme::current().primary, row));
    auto *label = new QLabel(text, row);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    box->addWidget(label, 1);
    return row;
}

} // namespace

AuthScreen::AuthScreen(QWidget *parent) : QWidget(parent) {
    const ColorScheme &colors = Theme::current();
    // What is typed here is an address and a password, typed again in a moment: leaving
    // the page never asks for it.
    platform::ui::ignoreTypedWork(this);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The way back to the pages under it (returnTo), first in the Tab order as it is at
    // the top.
    m_appBar = new AppBar(this);
    m_appBar->hide();
    connectBackAction(this, m_appBar);
    outer->addWidget(m_appBar);
    QScrollArea *scroll = scrollingColumn(nullptr, this);
    // The page scrolls to the control that takes the focus; the area itself is no stop
    // of the Tab key (it would show nothing).
    scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll);

    auto *page = new QWidget;
    page->setAutoFillBackground(false);
    auto *centre = new QHBoxLayout(page);
    centre->setContentsMargins(24, 24, 24, 24);
    auto *column = new QWidget(page);
    column->setMaximumWidth(480);
    centre->addStretch(1);
    centre->addWidget(column, 100);
    centre->addStretch(1);
    auto *col = new QVBoxLayout(column);
    col->setContentsMargins(0, 16, 0, 16);
    col->setSpacing(0);

    // 1. The mark: an open book on a rounded square.
    auto *mark = new QFrame(column);
    mark->setFixedSize(88, 88);
    mark->setObjectName(QStringLiteral("authMark"));
    mark->setStyleSheet(
        QStringLiteral("QFrame#authMark { background: %1; border-radius: 24px; }").arg(colors.primaryContainer.name()));
    auto *markBox = new QVBoxLayout(mark);
    markBox->setContentsMargins(0, 0, 0, 0);
    markBox->addWidget(new IconLabel(QStringLiteral("menu_book"), 44, colors.primary, mark), 0, Qt::AlignCenter);
    col->addWidget(mark, 0, Qt::AlignHCenter);
    col->addSpacing(20);

    // 2. and 3. The product's name and tagline.
    auto *headline = centredLabel(ProductConfig::appName(), column);
    setTextStyle(headline, TextStyle::HeadlineMedium, true);
    setTextTone(headline, TextTone::Primary);
    col->addWidget(headline);
    col->addSpacing(8);
    auto *tagline = centredLabel(ProductConfig::tagline(), column);
    setTextStyle(tagline, TextStyle::BodyLarge);
    setTextTone(tagline, TextTone::Secondary);
    col->addWidget(tagline);
    col->addSpacing(28);

    // 4. The mode.
    m_mode = new SegmentedButton(column);
    m_mode->addSegment(QStringLiteral("Create account"));
    m_mode->addSegment(QStringLiteral("Sign in"));
    connect(m_mode, &SegmentedButton::selectedChanged, this, [this](int index) { setRegisterMode(index == 0); });
    col->addWidget(m_mode);
    col->addSpacing(20);

    // 5. to 8. The fields.
    m_name = new TextField(QStringLiteral("Your Name"), QStringLiteral("person"), column);
    m_name->setCapitalization(TextField::Capitalization::Words);
    m_name->setAutofillHints({QStringLiteral("name")});
    m_name->setKeyboardAction(TextField::KeyboardAction::Next);

    m_email = new TextField(QStringLiteral("Email"), QStringLiteral("email"), column);
    m_email->setInputKind(TextField::InputKind::Email);
    m_email->setAutofillHints({QStringLiteral("email")});
    m_email->setKeyboardAction(TextField::KeyboardAction::Next);

    m_password = new TextField(QStringLiteral("Password"), QStringLiteral("lock"), column);
    m_password->setInputKind(TextField::InputKind::Password);
    m_password->setKeyboardAction(TextField::KeyboardAction::Done);
    connect(m_password, &TextField::submitted, this, [this] { submit(); });

    m_inviteCode = new TextField(QStringLiteral("Invite code"), QStringLiteral("key"), column);
    m_inviteCode->setCapitalization(TextField::Capitalization::Characters);
    m_inviteCode->setHelperText(ProductConfig::appName() + QStringLiteral(" is invitation-only for now"));
    // The last field of the form: Enter submits, as in the password field.
    m_inviteCode->setKeyboardAction(TextField::KeyboardAction::Done);
    connect(m_inviteCode, &TextField::submitted, this, [this] { submit(); });

    for (TextField *field : {m_name, m_email, m_password, m_inviteCode}) {
        col->addWidget(field);
        col->addSpacing(14);
    }
    col->addSpacing(10);

    // 9. The button.
    m_submit = new BusyButton(QStringLiteral("Get Started"), ButtonKind::Filled, column);
    m_submit->setSpinnerColor(Qt::white);
    connect(m_submit, &QPushButton::clicked, this, [this] { submit(); });
    col->addWidget(m_submit);
    col->addSpacing(20);

    // 10. The privacy note.
    auto *note = centredLabel(
        QStringLiteral("Your memories are encrypted and private.\nOnly you control who sees them."), column);
    setTextStyle(note, TextStyle::BodySmall);
    setTextTone(note, TextTone::Secondary);
    col->addWidget(note);
    // Why the start left the person signed out, when it found a reason (shown once).
    if (const QStringList notices = LocalStorage::takeStartupNotices(); !notices.isEmpty()) {
        auto *reason = centredLabel(notices.join(QLatin1Char('\n')), column);
        reason->setObjectName(QStringLiteral("startupNotice"));
        col->addSpacing(12);
        col->addWidget(reason);
    }
    col->addSpacing(28);

    // 11. The feature lines.
    const QList<QPair<QString, QString>> features{
        {QStringLiteral("edit_note"), QStringLiteral("AI-guided journaling")},
        {QStringLiteral("family_restroom"), QStringLiteral("Family tree & vault")},
        {QStringLiteral("lock_clock"), QStringLiteral("Encrypted time capsules")},
        {QStringLiteral("auto_awesome"), QStringLiteral("Digital Self that remembers you")},
        {QStringLiteral("history_edu"), QStringLiteral("Bequora \u2014 your voice for generations")},
    };
    for (const auto &[iconName, text] : features) {
        col->addWidget(featureLine(iconName, text, column));
        col->addSpacing(10);
    }
    col->addStretch(1);

    scroll->setWidget(page);
    refresh();
}

void AuthScreen::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (m_focusPlaced) return;
    m_focusPlaced = true;
    // The keyboard starts in the first field (in the password when the e-mail is given,
    // as for a person signing in again), unless the person is already in the form.
    QWidget *focus = QApplication::focusWidget();
    if (focus && isAncestorOf(focus)) return;
    platform::ui::TextField *first = m_registerMode ? m_name : m_email;
    if (!m_registerMode && !m_email->text().isEmpty()) first = m_password;
    first->lineEdit()->setFocus(Qt::OtherFocusReason);
}

void AuthScreen::setRegisterMode(bool on) {
    if (m_registerMode == on) return;
    m_registerMode = on;
    refresh();
}

void AuthScreen::returnTo(const QString &email, std::function<QCoro::Task<bool>()> mayLeavePages) {
    m_returningEmail = email.trimmed();
    m_mayLeavePages = std::move(mayLeavePages);
    m_email->setText(m_returningEmail);
    setRegisterMode(false);
    m_appBar->setBackVisible(true);
    m_appBar->show();
}

void AuthScreen::setBusy(bool busy) {
    m_busy = busy;
    m_submit->setBusy(busy);
}

void AuthScreen::refresh() {
    m_mode->setSelected(m_registerMode ? 0 : 1);
    m_name->setVisible(m_registerMode);
    m_inviteCode->setVisible(m_registerMode);
    m_password->setHelperText(m_registerMode ? QStringLiteral("At least 8 characters") : QString());
    m_password->setAutofillHints({m_registerMode ? QStringLiteral("newPassword") : QStringLiteral("password")});
    m_submit->setText(m_registerMode ? QStringLiteral("Get Started") : QStringLiteral("Sign In"));
}

QCoro::Task<void> AuthScreen::submit() {
    if (m_busy) co_return;
    const bool registering = m_registerMode;
    const QString name = m_name->text().trimmed();
    const QString email = m_email->text().trimmed();
    const QString password = m_password->text();
    const QString inviteCode = m_inviteCode->text().trimmed(); // trimmed when sent

    if (email.isEmpty() || password.isEmpty() || (registering && name.isEmpty())) {
        showSnackBar(this, registering ? QStringLiteral("Please enter your name, email and a password")
                                       : QStringLiteral("Please enter your email and password"));
        co_return;
    }
    if (registering && password.size() < 8) {
        showSnackBar(this, QStringLiteral("Use at least 8 characters for your password"));
        co_return;
    }

    // Someone else signing in over the pages of the person whose session was refused:
    // their typed work goes only when they may (the pages' own questions).
    const bool someoneElse =
        registering || (!m_returningEmail.isEmpty() && email.compare(m_returningEmail, Qt::CaseInsensitive) != 0);
    if (someoneElse && m_mayLeavePages) {
        if (m_asking) co_return; // one question at a time
        m_asking = true;
        QCoro::Task<bool> asked = m_state.run(
            m_mayLeavePages(),
            [this, registering, name, email, password, inviteCode](bool mayLeave) {
                return mayLeave ? send(registering, name, email, password, inviteCode) : ScreenState::skipped();
            },
            [this] { m_asking = false; });
        co_await asked;
        co_return;
    }
    QCoro::Task<bool> sent = send(registering, name, email, password, inviteCode);
    co_await sent;
}

QCoro::Task<bool> AuthScreen::send(bool registering, QString name, QString email, QString password,
                                   QString inviteCode) {
    setBusy(true);
    // The holder is kept alive for the whole request, whatever happens to the screen.
    // Only its own failure (AuthException) is shown, as its detail.
    return m_state.run(
        authProvider,
        [registering, name, email, password, inviteCode](AuthNotifier &auth) -> QCoro::Task<void> {
            try {
                if (registering) co_await auth.registerUser(name, email, password, inviteCode);
                else co_await auth.signIn(email, password);
            } catch (const AuthException &) {
                throw;
            } catch (...) {
                // Any other failure only ends the busy state.
            }
        },
        [] {}, [this] { setBusy(false); });
}

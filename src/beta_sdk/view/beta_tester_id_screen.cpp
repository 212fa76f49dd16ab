/*
 * Registers a tester by an assigned number, or lets them skip, on one page whose body changes from
 * a form to a welcome page. The button or Enter runs a coroutine that checks the typed characters,
 * asks the server, stores the confirmation and then swaps the body, while refresh() carries the
 * busy flag and the error text into the form's widgets. A skip may overtake that coroutine while
 * it waits, so the two share a flag that outlives the screen and is read again between the steps.
 * Both endings go through finish(), which reports to the caller at most once.
 */
#include "beta_sdk/view/beta_tester_id_screen.h"

#include "beta_sdk/beta_api.h"
#include "beta_sdk/beta_storage.h"
#include "core/failures.h"
#include "kit/widgets.h"
#include "platform/log/log.h"
#include "platform/ui/buttons.h"
#include "platform/ui/column.h"
#include "platform/ui/icons.h"
#include "platform/ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

using platform::ui::Spacing;
using platform::ui::TextStyle;
using platform::ui::Theme;

namespace {

const QString kNotFound = QStringLiteral("Tester ID not found. Check your assigned number and try again.");
const QString kUnreachable = QStringLiteral("Could not reach the server. Check your connection.");
const QString kInvalidSuffix = QStringLiteral("Enter 4 alphanumeric characters");

// Compiled once, on first use. The class names ASCII letters and digits only: "a1b2" passes, while
// "a1b", "a_b2" and "é1b2" do not.
const QRegularExpression &suffixPattern() {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9]{4}$"));
    return pattern;
}

QLabel *centredText(const QString &text, TextStyle style, QWidget *parent, bool bold = false) {
    auto *label = new QLabel(text, parent);
    // Shown literally: the agreement number comes from the server's reply, and label text that
    // looks like markup would otherwise be rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    platform::ui::setTextStyle(label, style, bold);
    return label;
}

// Removes a confirmation that a skip overtook; a failure is only logged (the skip
// has ended the screen already).
QCoro::Task<void> forgetConfirmation() {
    try {
        co_await BetaStorage::forgetTester();
    } catch (...) {
        qCWarning(lcApp, "a skipped tester number could not be removed: %s",
                  qUtf8Printable(failureText(std::current_exception())));
    }
}

} // namespace

BetaTesterIdScreen::BetaTesterIdScreen(QString apiBaseUrl, QString appId, OnDone onDone, QWidget *parent)
    : Page(QStringLiteral("Beta Tester Registration"), parent), m_apiBaseUrl(std::move(apiBaseUrl)),
      m_appId(std::move(appId)), m_onDone(std::move(onDone)) {
    setObjectName(QStringLiteral("BetaTesterIdScreen"));
    appBar()->setBackVisible(false);
    // buildForm() creates the widgets that refresh() writes to, so it has to run first.
    setBody(platform::ui::scrollingColumn(buildForm()));
    refresh();
}

void BetaTesterIdScreen::showEvent(QShowEvent *event) {
    Page::showEvent(event);
    // Only the first showing moves the focus; when the page is shown again it stays where the
    // tester left it. The field is null once the welcome page has replaced the form.
    if (m_suffix && !m_shownOnce) m_suffix->setFocus(Qt::OtherFocusReason);
    m_shownOnce = true;
}

QString BetaTesterIdScreen::fullId() const {
    // The field is gone after a confirmation, so the number kept by verify() answers from then on.
    // Before that nothing is checked here: with only "a1" typed the result is JOZ-BTA-A1, which is
    // why verify() tests the suffix first.
    if (m_verified) return m_confirmedId;
    const QString suffix = m_suffix ? m_suffix->text().trimmed().toUpper() : QString();
    return QString::fromLatin1(kPrefix) + suffix;
}

// Also sets the member pointers to the form's widgets. They belong to the form, so they are valid
// only until verify() puts the welcome page in its place.
QWidget *BetaTesterIdScreen::buildForm() {
    const auto &scheme = Theme::current();
    auto *form = new QWidget;
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(Spacing::section, Spacing::section, Spacing::section, Spacing::section);
    column->setSpacing(Spacing::page);

    auto *badge = new platform::ui::IconLabel(QStringLiteral("badge"), 64, scheme.primary, form);
    column->addWidget(badge, 0, Qt::AlignHCenter);
    column->addWidget(centredText(QStringLiteral("Enter Your Beta Tester ID"), TextStyle::HeadlineSmall, form));
    column->addWidget(centredText(QStringLiteral("Enter the 4-character code from your assigned tester number "
                                                 "(e.g. if your number is JOZ-BTA-A1B2, enter A1B2)."),
                                  TextStyle::Body, form));

    // The fixed prefix joined to the suffix field: one rounded box of two halves.
    auto *row = new QWidget(form);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(0);
    auto *prefix = new QLabel(QString::fromLatin1(kPrefix), row);
    prefix->setObjectName(QStringLiteral("testerIdPrefix"));
    platform::ui::setTextStyle(prefix, TextStyle::TitleMedium, true);
    // No right border here: the suffix field's own left border is the single line between the two
    // halves, which the zero spacing of the row brings together.
    prefix->setStyleSheet(
        QStringLiteral("QLabel#testerIdPrefix { background: %1; color: %2; border: 1px solid %3;"
                       " border-right: none; border-top-left-radius: 8px;"
                       " border-bottom-left-radius: 8px; padding: 0 12px; font-weight: 600; }")
            .arg(scheme.surfaceContainerHighest.name(), scheme.onSurfaceVariant.name(), scheme.outline.name()));
    m_suffix = new QLineEdit(row);
    m_suffix->setObjectName(QStringLiteral("testerIdSuffix"));
    m_suffix->setPlaceholderText(QStringLiteral("A1B2"));
    m_suffix->setAccessibleName(QStringLiteral("Tester ID suffix"));
    m_suffix->setMaxLength(4);
    // Only hints for input methods such as an on-screen keyboard. Lower-case letters can still
    // arrive, and fullId() turns them into capitals.
    m_suffix->setInputMethodHints(Qt::ImhUppercaseOnly | Qt::ImhNoPredictiveText);
    // A style sheet of its own outweighs the theme's focused look: it says that too (the
    // ring of every focused field, 2 px in the primary colour, the padding 1 px less).
    m_suffix->setStyleSheet(QStringLiteral("QLineEdit#testerIdSuffix { border: 1px solid %1;"
                                           " border-top-right-radius: 8px; border-bottom-right-radius: 8px;"
                                           " padding: 10px 12px; }"
                                           " QLineEdit#testerIdSuffix:focus { border: 2px solid %2;"
                                           " padding: 9px 11px; }")
                                .arg(scheme.outline.name(), scheme.primary.name()));
    // Read after the field's style sheet is set, because its padding and border count in the size
    // hint; the two halves would otherwise differ in height.
    prefix->setMinimumHeight(m_suffix->sizeHint().height());
    rowLayout->addWidget(prefix);
    rowLayout->addWidget(m_suffix, 1);
    column->addWidget(row);
    connect(m_suffix, &QLineEdit::returnPressed, this, [this] {
        if (m_busy) return;
        QCoro::Task<void> run = verify(); // runs on by itself
    });

    // Its text never changes: verify() only shows or hides it. The label below it is for the
    // outcome of a check and gets its text from refresh().
    m_fieldError = new QLabel(kInvalidSuffix, form);
    platform::ui::setTextStyle(m_fieldError, TextStyle::BodySmall);
    platform::ui::setTextTone(m_fieldError, platform::ui::TextTone::Error);
    m_fieldError->hide();
    column->addWidget(m_fieldError);

    m_error = centredText(QString(), TextStyle::BodySmall, form);
    platform::ui::setTextTone(m_error, platform::ui::TextTone::Error);
    column->addWidget(m_error);

    m_verifyButton =
        new platform::ui::BusyButton(QStringLiteral("Verify & Register"), platform::ui::ButtonKind::Filled, form);
    connect(m_verifyButton, &QPushButton::clicked, this, [this] {
        QCoro::Task<void> run = verify(); // runs on by itself
    });
    column->addWidget(m_verifyButton);

    // refresh() does not disable this button during a check, so skip() can run while verify() is
    // waiting.
    m_skipButton = platform::ui::makeButton(QStringLiteral("Skip \u2014 I'm not a beta tester"),
                                            platform::ui::ButtonKind::Text, {}, form);
    connect(m_skipButton, &QPushButton::clicked, this, [this] {
        QCoro::Task<void> run = skip(); // runs on by itself
    });
    column->addWidget(m_skipButton);
    column->addStretch(1);
    return form;
}

// Call it only after verify() has set the verified flag, the confirmed number and the agreement
// number: the texts read them, and fullId() would otherwise go back to the input field.
QWidget *BetaTesterIdScreen::buildSuccess() {
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(Spacing::section, Spacing::section, Spacing::section, Spacing::section);
    column->setSpacing(Spacing::page);
    column->addStretch(1);
    auto *check = new platform::ui::IconLabel(QStringLiteral("check_circle"), 80, QColor(0x43, 0xa0, 0x47), page);
    column->addWidget(check, 0, Qt::AlignHCenter);
    column->addWidget(centredText(QStringLiteral("Welcome, Beta Tester!"), TextStyle::HeadlineSmall, page, true));
    column->addWidget(centredText(QStringLiteral("Your tester ID ") + fullId() + QStringLiteral(" has been verified."),
                                  TextStyle::BodyLarge, page));
    // When the reply named no agreement, verify() has put the tester number here, so the line then
    // reads "Agreement: JOZ-BTA-A1B2".
    if (m_agreementNumber) {
        QLabel *agreement = centredText(QStringLiteral("Agreement: ") + *m_agreementNumber, TextStyle::Body, page);
        platform::ui::setTextTone(agreement, platform::ui::TextTone::Secondary);
        column->addWidget(agreement);
    }
    column->addWidget(centredText(QStringLiteral("The engagement timer will now appear in the app.\n"
                                                 "Your daily testing sessions are tracked automatically."),
                                  TextStyle::Body, page));
    auto *next =
        new platform::ui::BusyButton(QStringLiteral("Continue to App"), platform::ui::ButtonKind::Filled, page);
    connect(next, &QPushButton::clicked, this, [this] { continueToApp(); });
    column->addWidget(next);
    // The one action left: Enter (or Space) continues, once the page is in place.
    QTimer::singleShot(0, next, [next] { next->setFocus(Qt::OtherFocusReason); });
    column->addStretch(1);
    return page;
}

void BetaTesterIdScreen::refresh() {
    // After a confirmation the pointers below are null, so this return has to come before their
    // use.
    if (m_verified) return;
    m_error->setText(m_errorText);
    m_error->setVisible(!m_errorText.isEmpty());
    m_verifyButton->setBusy(m_busy);
}

QCoro::Task<void> BetaTesterIdScreen::verify() {
    // Covers a second press during a check, and a call after a confirmation, when the suffix field
    // read on the next line no longer exists.
    if (m_busy || m_verified || *m_skipped) co_return;
    const bool valid = suffixPattern().match(m_suffix->text().trimmed()).hasMatch();
    m_fieldError->setVisible(!valid);
    if (!valid) co_return;

    // The screen may be deleted during any wait below. This pointer then reads null, and no member
    // may be touched before it has been tested.
    QPointer<BetaTesterIdScreen> self(this);
    // Outlives the screen, which a skip replaces: what this check stored is undone then.
    const std::shared_ptr<const bool> skipped = m_skipped;
    m_busy = true;
    m_errorText.clear();
    refresh();
    // A copy taken before the first wait. The field stays editable during the check, and the
    // number stored and shown must be the one that was sent.
    const QString testerId = fullId();
    Outcome outcome = Outcome::unreachable;
    std::optional<QString> agreement;
    try {
        BetaApi api{QUrl(m_apiBaseUrl)};
        QString userId = testerId;
        QString appId = m_appId;
        platform::http::Response reply = co_await api.checkTester(std::move(userId), std::move(appId));
        // Nothing has been stored at this point, so a reply that comes too late is simply dropped.
        if (!self || *skipped) co_return;
        // From here on the server has answered. A status such as 404, or an answer that does not
        // confirm the number, leaves this outcome as it is.
        outcome = Outcome::notFound;
        if (reply.status == 200) {
            const std::optional<QJsonObject> body = BetaApi::jsonObjectOf(reply);
            if (!body) throw platform::http::FormatFailure(QStringLiteral("The reply is not a JSON object."));
            const QJsonValue enrolled = body->value(QStringLiteral("is_beta_tester"));
            // Only the JSON boolean counts: the text "true" or the number 1 does not confirm a
            // tester.
            if (enrolled.isBool() && enrolled.toBool()) {
                const QJsonValue number = body->value(QStringLiteral("agreement_number"));
                // Decided before the first write: a number of another type, such as 17, throws
                // while the store is still untouched.
                if (number.isString()) agreement = number.toString();
                else if (number.isNull() || number.isUndefined()) agreement = testerId;
                else throw platform::http::FormatFailure(QStringLiteral("The agreement number is not text."));
                outcome = Outcome::unreachable; // until all three are stored
                std::exception_ptr failure;
                try {
                    QString id = testerId;
                    co_await BetaStorage::saveTesterId(std::move(id));
                    // Each write is a wait of its own, so the screen and the flag are tested again
                    // before the next one starts.
                    if (self && !*skipped) {
                        QString kept = *agreement;
                        co_await BetaStorage::saveAgreementNumber(std::move(kept));
                    }
                    if (self && !*skipped) co_await BetaStorage::markBetaPromptSeen();
                } catch (...) {
                    // Kept for later, because a coroutine cannot wait inside a handler and the
                    // skip below has to be dealt with before the failure.
                    failure = std::current_exception();
                }
                // A skip while a write waited (a keyring's unlock prompt, say) wins: the
                // study keeps nothing of this check, whichever writes went through.
                if (*skipped) {
                    co_await forgetConfirmation();
                    co_return;
                }
                // Continues in the handlers below, so a failed store ends in an error message and
                // the form stays open for another try.
                if (failure) std::rethrow_exception(failure);
                if (!self) co_return;
                outcome = Outcome::confirmed;
            }
        }
    } catch (const platform::http::HttpFailure &failure) {
        if (!self || *skipped) co_return;
        // The kind of failure picks the message: BadResponse asks the tester to check the number,
        // every other kind to check the connection.
        outcome = failure.kind() == platform::http::FailureKind::BadResponse ? Outcome::notFound : Outcome::unreachable;
        qCInfo(lcApp, "the tester check failed: %s", qUtf8Printable(failure.message()));
    } catch (...) {
        if (!self || *skipped) co_return;
        outcome = Outcome::unreachable;
        qCInfo(lcApp, "the tester check failed: %s", qUtf8Printable(failureText(std::current_exception())));
    }
    // Each path to this line has found the screen alive and not skipped, with no wait since, so
    // the members may be used again.
    m_busy = false;
    switch (outcome) {
    case Outcome::confirmed:
        m_verified = true;
        // The number and the agreement are set before buildSuccess() runs, because it reads both.
        m_confirmedId = testerId;
        m_agreementNumber = agreement;
        setBody(buildSuccess()); // the form and its controls go
        // The form's widgets go with it. showEvent() and fullId() test this pointer, and refresh()
        // stops at the verified flag.
        m_suffix = nullptr;
        m_fieldError = m_error = nullptr;
        m_verifyButton = nullptr;
        m_skipButton = nullptr;
        break;
    case Outcome::notFound:
        m_errorText = kNotFound;
        break;
    case Outcome::unreachable:
        m_errorText = kUnreachable;
        break;
    }
    refresh();
}

QCoro::Task<void> BetaTesterIdScreen::skip() {
    // The flag is raised before the first wait, so a running check sees the skip even while the
    // mark is still being written.
    if (*m_skipped || m_done) co_return;
    *m_skipped = true;
    QPointer<BetaTesterIdScreen> self(this);
    try {
        co_await BetaStorage::markBetaPromptSeen();
    } catch (...) {
        qCWarning(lcApp, "the beta prompt could not be marked as seen: %s",
                  qUtf8Printable(failureText(std::current_exception())));
    }
    // With the screen gone the callback is not called; the mark stays as it was stored.
    if (!self) co_return;
    finish(std::nullopt);
}

void BetaTesterIdScreen::continueToApp() {
    if (!m_verified) return;
    finish(fullId());
}

void BetaTesterIdScreen::finish(std::optional<QString> testerId) {
    if (m_done) return;
    // Set before the callback runs, so that a call coming back here from it does nothing. The
    // callback may also remove the screen, so no member is used after it.
    m_done = true;
    if (m_onDone) m_onDone(std::move(testerId));
}

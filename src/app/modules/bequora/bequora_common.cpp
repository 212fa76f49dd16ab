#include "modules/bequora/bequora_common.h"

#include "core/failures.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/spinner.h"
#include "platform/ui/theme.h"
#include "services/bequora_api/bequora_api.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QDateTime>
#include <QHash>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

using namespace platform::ui;

// ---- failure texts and snack bars

QString failureText(const std::exception &error) {
    if (const auto *api = dynamic_cast<const ApiError *>(&error)) return api->detail();
    if (const auto *auth = dynamic_cast<const AuthException *>(&error)) return auth->detail();
    if (const auto *state = dynamic_cast<const StateError *>(&error))
        return QStringLiteral("Bad state: ") + state->message();
    if (const auto *own = dynamic_cast<const AppFailure *>(&error)) return own->message();
    return QString::fromUtf8(error.what());
}

QString failureText(const std::exception_ptr &error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return failureText(e);
    } catch (const QString &text) {
        return text;
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

namespace {
void showText(const QWidget *context, const QString &text) {
    if (!context || !isMounted(context)) return;
    showSnackBar(context, text);
}
} // namespace

void showBequoraError(const QWidget *context, const std::exception_ptr &error) {
    if (!context || !isMounted(context)) return;
    showText(context, failureText(error));
}

void showBequoraError(const QWidget *context, const std::exception &error) { showText(context, failureText(error)); }

void showBequoraError(const QWidget *context, const QString &text) { showText(context, text); }

void showBequoraInfo(const QWidget *context, const QString &text) { showText(context, text); }

// ---- statuses

QString statusLabel(const QString &status) {
    static const QHash<QString, QString> labels{
        {QStringLiteral("active"), QStringLiteral("Protected")},
        {QStringLiteral("checkin_overdue"), QStringLiteral("Check-in overdue")},
        {QStringLiteral("verification"), QStringLiteral("Being verified")},
        {QStringLiteral("dispute_window"), QStringLiteral("Waiting period")},
        {QStringLiteral("disputed"), QStringLiteral("On hold \u2014 disputed")},
        {QStringLiteral("released"), QStringLiteral("Released")},
        {QStringLiteral("paused"), QStringLiteral("Paused")},
    };
    return labels.value(status, status);
}

// ---- dates

QString friendlyDate(const QString &iso) {
    // Date, optional time (with optional fraction) and optional zone, in the extended
    // or basic form: 2025-01-05, 20250105, 2025-01-05T10:00, 2025-01-05 10:00:00.5+02:00,
    // 2025-01-05T10:00:00Z, ...
    static const QRegularExpression pattern(QStringLiteral(
        "^([+-]?\\d{4,6})-?(\\d\\d)-?(\\d\\d)"
        "(?:[ T](\\d\\d)(?::?(\\d\\d)(?::?(\\d\\d)(?:[.,](\\d+))?)?)?"
        "( ?[zZ]| ?([-+])(\\d\\d)(?::?(\\d\\d))?)?)?$"));
    if (iso.isEmpty()) return {};
    const auto m = pattern.match(iso.trimmed());
    if (!m.hasMatch()) return {};

    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid()) return {};
    int ms = 0;
    if (m.hasCaptured(7)) ms = (m.captured(7) + QStringLiteral("00")).left(3).toInt();
    const QTime time(m.hasCaptured(4) ? m.captured(4).toInt() : 0, m.hasCaptured(5) ? m.captured(5).toInt() : 0,
                     m.hasCaptured(6) ? m.captured(6).toInt() : 0, ms);
    if (!time.isValid()) return {};

    QDateTime local;
    const QString zone = m.captured(8).trimmed();
    if (zone.isEmpty()) {
        local = QDateTime(date, time, Qt::LocalTime);
    } else {
        int offset = 0; // seconds ahead of UTC
        if (zone.compare(QStringLiteral("z"), Qt::CaseInsensitive) != 0) {
            const int hours = m.captured(10).toInt();
            const int minutes = m.hasCaptured(11) ? m.captured(11).toInt() : 0;
            if (minutes > 59) return {};
            offset = (hours * 3600 + minutes * 60) * (m.captured(9) == QStringLiteral("-") ? -1 : 1);
        }
        local = QDateTime(date, time, Qt::UTC).addSecs(-offset).toLocalTime();
    }
    if (!local.isValid()) return {};
    // Every date of the application is written in US English ("yMMMd": Jan 5, 2025).
    const QDate shown = local.date();
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(shown, QStringLiteral("MMM d, ")) +
           QString::number(shown.year());
}

QString friendlyDate(const QJsonValue &iso) { return iso.isString() ? friendlyDate(iso.toString()) : QString(); }

// ---- LoadingBody

LoadingBody::LoadingBody(bool loading, std::exception_ptr error, std::function<void()> onRetry, Builder builder,
                         QWidget *parent)
    : QWidget(parent), m_loading(loading), m_error(std::move(error)), m_onRetry(std::move(onRetry)),
      m_builder(std::move(builder)) {
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    rebuild();
}

void LoadingBody::setState(bool loading, std::exception_ptr error) {
    m_loading = loading;
    m_error = std::move(error);
    rebuild();
}

void LoadingBody::rebuild() {
    if (m_loading) {
        if (m_view == View::Spinner && m_shown) return;
        auto *holder = new QWidget;
        auto *box = new QVBoxLayout(holder);
        box->addWidget(new Spinner(36, holder), 0, Qt::AlignCenter);
        place(holder, View::Spinner);
        return;
    }
    if (m_error) {
        const ColorScheme &c = Theme::current();
        auto *holder = new QWidget;
        auto *outer = new QVBoxLayout(holder);
        outer->setContentsMargins(24, 24, 24, 24);
        outer->addStretch(1);
        auto *icon = new IconLabel(QStringLiteral("cloud_off"), 48, c.outline, holder);
        icon->setObjectName(QStringLiteral("loadingBodyFailureIcon"));
        outer->addWidget(icon, 0, Qt::AlignHCenter);
        outer->addSpacing(12);
        auto *text = new QLabel(failureText(m_error), holder);
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignCenter);
        outer->addWidget(text);
        outer->addSpacing(16);
        auto *retry = makeButton(QStringLiteral("Try again"), ButtonKind::Tonal, {}, holder);
        connect(retry, &QPushButton::clicked, this, [this] {
            auto onRetry = m_onRetry; // the view may be replaced while it runs
            if (onRetry) onRetry();
        });
        outer->addWidget(retry, 0, Qt::AlignHCenter);
        outer->addStretch(1);
        place(holder, View::Failure);
        m_failureLabel = text;
        m_retry = retry;
        return;
    }
    QWidget *content = m_builder ? m_builder() : nullptr;
    place(content ? content : new QWidget, View::Content);
}

void LoadingBody::place(QWidget *next, View view) {
    if (next != m_shown) {
        if (m_shown) {
            layout()->removeWidget(m_shown);
            m_shown->hide();
            m_shown->deleteLater(); // it may hold the button whose click is running
        }
        m_shown = next;
        layout()->addWidget(next);
        next->show();
    }
    m_view = view;
    if (view != View::Failure) {
        m_failureLabel = nullptr;
        m_retry = nullptr;
    }
}

// ---- BequoraEmpty

BequoraEmpty::BequoraEmpty(const QString &iconName, const QString &title, const QString &message, QWidget *parent)
    : QWidget(parent) {
    const ColorScheme &c = Theme::current();
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(32, 32, 32, 32);
    box->addStretch(1);
    QColor iconColor = c.primary;
    iconColor.setAlpha(120);
    m_icon = new IconLabel(iconName, 64, iconColor, this);
    box->addWidget(m_icon, 0, Qt::AlignHCenter);
    box->addSpacing(16);
    m_title = new QLabel(title, this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_title->setAlignment(Qt::AlignCenter);
    setTextStyle(m_title, TextStyle::TitleLarge);
    box->addWidget(m_title);
    box->addSpacing(8);
    m_message = new QLabel(message, this);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignCenter);
    setTextTone(m_message, TextTone::Secondary);
    box->addWidget(m_message);
    box->addStretch(1);
}

QString textOf(const QJsonObject &map, const QString &key) {
    const QJsonValue v = map.value(key);
    return v.isString() ? v.toString() : QString();
}

QString asSent(const QJsonValue &value) {
    if (value.isString()) return value.toString();
    if (value.isUndefined() || value.isNull()) return {};
    const QByteArray json = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.mid(1, json.size() - 2));
}

/*
 * Drains the recorder's undelivered events to the study server. A timer tick or a connection
 * change starts sync, which reads a batch, has uploadBatch send and mark it, and repeats until
 * nothing is left or an upload fails. m_syncing stays set for the whole run, including the
 * back-off, while m_failureCount carries over between runs so that waits grow. The callbacks drop
 * the task they start, so failures are caught and logged inside the run.
 */
#include "beta_sdk/sync_service.h"

#include "beta_sdk/beta_api.h"
#include "core/failures.h"
#include "platform/log/log.h"

#include <QCoroTimer>
#include <QNetworkInformation>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace {

QCoro::Task<void> timerSleep(std::chrono::seconds wait) { co_await QCoro::sleepFor(wait); }

// The platform's account of the connection, as kinds of connection.
QStringList kindsOf(QNetworkInformation *info) {
    // Only an explicit Disconnected gives "none". An unknown reachability goes on to the medium,
    // and an unknown medium gives "other", which still counts as connected, so a platform that
    // cannot tell does not hold uploads back.
    if (info->reachability() == QNetworkInformation::Reachability::Disconnected) return {QStringLiteral("none")};
    switch (info->transportMedium()) {
    case QNetworkInformation::TransportMedium::Ethernet:
        return {QStringLiteral("ethernet")};
    case QNetworkInformation::TransportMedium::WiFi:
        return {QStringLiteral("wifi")};
    case QNetworkInformation::TransportMedium::Cellular:
        return {QStringLiteral("mobile")};
    case QNetworkInformation::TransportMedium::Bluetooth:
        return {QStringLiteral("bluetooth")};
    default:
        return {QStringLiteral("other")};
    }
}

} // namespace

SyncService::SyncService(QUrl apiBaseUrl, EventRecorder &recorder, Sleeper sleeper)
    : m_apiBaseUrl(std::move(apiBaseUrl)), m_recorder(recorder),
      m_sleeper(sleeper ? std::move(sleeper) : Sleeper(&timerSleep)) {}

SyncService::~SyncService() = default;

void SyncService::start() {
    m_timer = std::make_unique<QTimer>();
    m_timer->setInterval(kInterval);
    QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), [this] {
        QCoro::Task<void> run = sync(); // runs on by itself
    });
    m_timer->start();

    // The network information object is shared by the process and is not owned here. Destroying
    // this context object cuts the subscription, so the lambda is not called with a service that
    // is gone.
    m_connectivity = std::make_unique<QObject>();
    if (QNetworkInformation::loadDefaultBackend() && QNetworkInformation::instance()) {
        QNetworkInformation *info = QNetworkInformation::instance();
        QObject::connect(info, &QNetworkInformation::reachabilityChanged, m_connectivity.get(),
                         [this, info] { connectivityChanged(kindsOf(info)); });
    } else {
        qCInfo(lcApp, "no connectivity reports: events are uploaded on the timer only");
    }
}

void SyncService::connectivityChanged(const QStringList &kinds) {
    // An empty list counts as not connected, since any_of finds nothing in it.
    const bool connected =
        std::any_of(kinds.begin(), kinds.end(), [](const QString &kind) { return kind != QStringLiteral("none"); });
    if (!connected) return;
    QCoro::Task<void> run = sync(); // runs on by itself
}

QCoro::Task<void> SyncService::sync() {
    if (m_syncing) co_return;
    // Nothing suspends between the check and this line, so two triggers on one thread cannot both
    // get past it.
    m_syncing = true;
    try {
        for (;;) {
            QList<EngagementEvent> batch = co_await m_recorder.readUnsynced();
            if (batch.isEmpty()) break;
            const bool delivered = co_await uploadBatch(std::move(batch));
            if (!delivered) break;
        }
    } catch (...) {
        qCWarning(lcApp, "an event upload run ended: %s", qUtf8Printable(failureText(std::current_exception())));
    }
    // Reached after a caught exception too; if the flag stayed set, later triggers would all
    // return at once.
    m_syncing = false;
}

QCoro::Task<bool> SyncService::uploadBatch(QList<EngagementEvent> batch) {
    QStringList ids;
    ids.reserve(batch.size());
    // The ids are collected first because the batch is moved into the upload, and marking needs
    // them afterwards.
    for (const EngagementEvent &e : batch) ids.append(e.id);
    bool delivered = false;
    try {
        BetaApi api(m_apiBaseUrl);
        co_await api.uploadEvents(std::move(batch));
        co_await m_recorder.markSynced(std::move(ids));
        delivered = true;
    } catch (...) {
        qCInfo(lcApp, "an event batch was not delivered: %s", qUtf8Printable(failureText(std::current_exception())));
    }
    // The wait stands outside the handler because co_await is not allowed inside a catch block.
    if (!delivered) {
        co_await backoff();
        co_return false;
    }
    m_failureCount = 0;
    co_return true;
}

QCoro::Task<void> SyncService::backoff() {
    ++m_failureCount;
    // 2^count seconds, capped; the count is bounded before it can overflow the shift.
    const int exponent = std::min(m_failureCount, 16);
    // The eighth failure in a row waits 256 seconds; the ninth gives 512, cut to 300. The bound of
    // 16 lies far above the cap, so it changes no wait.
    const std::chrono::seconds wait = std::min(std::chrono::seconds(qint64(1) << exponent), kMaxBackoff);
    co_await m_sleeper(wait);
}

/*
 * Turns the family operations into requests on one WebClient and publishes the user's share code
 * as state. The providers form a chain: a change of the signed-in state gives a new TrackCApi,
 * which gives a new ShareCodeNotifier, which loads the code once through that client. Because an
 * old notifier can still be waiting for its reply then, load() checks that it is the current one
 * before it publishes.
 */
#include "modules/bequora/track_c/track_c_api.h"

#include "core/failures.h"
#include "platform/log/log.h"
#include "services/auth/auth_state.h"

#include <QTimer>

using platform::http::Request;

// Every operation builds its request as a named local and moves it into the awaited
// call (GCC 12 can destroy a temporary inside a co_await expression twice).

ClientPolicy familyClientPolicy(const TrackCApi::Timeouts &timeouts) {
    ClientPolicy policy;
    policy.connectTimeout = timeouts.connect;
    policy.receiveTimeout = timeouts.receive;
    policy.sendTimeout = timeouts.send;
    const QString unreachable = QStringLiteral("Could not reach Kestrune. Check your connection and try again.");
    policy.texts.receiveTimeout = QStringLiteral("This is taking longer than expected. Please try again.");
    policy.texts.noConnection = unreachable;
    policy.texts.other = unreachable;
    policy.failure = &failureOf<ApiError>;
    return policy;
}

TrackCApi::TrackCApi(std::optional<QString> token, QUrl baseUrl)
    : TrackCApi(std::move(token), std::move(baseUrl), Timeouts{}) {}

TrackCApi::TrackCApi(std::optional<QString> token, QUrl baseUrl, Timeouts timeouts)
    : m_web(familyClientPolicy(timeouts), baseUrl.isEmpty() ? apiBaseUrl() : std::move(baseUrl), std::move(token)) {}

TrackCApi::~TrackCApi() = default;

QCoro::Task<JsonList> TrackCApi::connections() {
    Request r = webRequest("GET", QStringLiteral("/connections"));
    co_return co_await m_web.list(std::move(r));
}

QCoro::Task<JsonMap> TrackCApi::connect(QString code, QString kind, QString label) {
    // The label key is sent in both cases: "Mum" goes as "Mum", an empty label as null.
    const QJsonObject body{
        {"code", code}, {"kind", kind}, {"label", label.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(label)}};
    Request r = jsonRequest("POST", QStringLiteral("/connections"), body);
    co_return co_await m_web.map(std::move(r));
}

QCoro::Task<JsonMap> TrackCApi::myCode() {
    Request r = webRequest("GET", QStringLiteral("/connections/me"));
    co_return co_await m_web.map(std::move(r));
}

QCoro::Task<QJsonValue> TrackCApi::removeConnection(QString id) {
    // The id is encoded as one segment, so a "/" inside it cannot change the path.
    Request r = webRequest("DELETE", QStringLiteral("/connections/") + pathSegment(id));
    co_return co_await m_web.send(std::move(r));
}

const platform::Provider<std::shared_ptr<TrackCApi>>
    trackCApiProvider(QStringLiteral("trackCApiProvider"), [](platform::Ref &ref) {
        // Watched, not just read, so that a sign-in or sign-out replaces the client and its token.
        const std::shared_ptr<AuthNotifier> auth = ref.watch(authProvider);
        const QString token = auth->state().token;
        return std::make_shared<TrackCApi>(token.isEmpty() ? std::nullopt : std::optional<QString>(token));
    });

void ShareCodeNotifier::start(platform::ProviderScope &scope, std::shared_ptr<TrackCApi> api) {
    m_home = &scope;
    // The timer holds only a weak reference, so waiting for it does not keep a dropped notifier
    // alive. With the scope as its context object, the timer does not fire once the scope is
    // destroyed.
    std::weak_ptr<ShareCodeNotifier> weak = weak_from_this();
    QTimer::singleShot(0, &scope, [weak, api] {
        if (std::shared_ptr<ShareCodeNotifier> self = weak.lock()) self->load(api);
    });
}

QCoro::Task<void> ShareCodeNotifier::load(std::shared_ptr<TrackCApi> api) {
    // A holder dropped mid-request (the sign-in changed, or the scope is gone) keeps
    // quiet: its answer belongs to a client nobody uses any more.
    const std::shared_ptr<ShareCodeNotifier> keep = shared_from_this();
    ShareCodeState next;
    try {
        const JsonMap reply = co_await api->myCode();
        const QJsonValue code = reply.value(QStringLiteral("share_code"));
        // Ends in the handler below like a failed request, so the state becomes failed and does
        // not stay at loading.
        if (!code.isString()) throw TypeFailure(QStringLiteral("The reply holds no share code."));
        next.phase = ShareCodeState::Phase::value;
        next.code = code.toString();
    } catch (const std::exception &e) {
        qCWarning(lcApp, "The share code could not be loaded: %s", e.what());
        next.phase = ShareCodeState::Phase::failed;
        next.error = QString::fromUtf8(e.what());
    }
    // Publishes only if the scope still exists and this object is still the provider's notifier.
    // isCreated() is asked before read(), so a provider that is not created is left alone.
    if (!m_home || !m_home->isCreated(shareCodeProvider) || m_home->read(shareCodeProvider).get() != this) co_return;
    setState(std::move(next));
}

const platform::NotifierProvider<ShareCodeNotifier>
    shareCodeProvider(QStringLiteral("shareCodeProvider"), [](platform::Ref &ref) {
        auto notifier = std::make_shared<ShareCodeNotifier>();
        // Watching the client ties the code to the account: a new client brings a new notifier,
        // which starts again at loading.
        notifier->start(ref.scope(), ref.watch(trackCApiProvider));
        return notifier;
    });

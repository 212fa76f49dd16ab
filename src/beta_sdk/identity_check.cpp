/*
 * Runs an identity check as one coroutine and turns each way it can end into a result. verify()
 * goes through the prompt, the picture and the server's comparison in that order, and the first
 * step that does not succeed ends the check. An exit that counts against the tester calls
 * recordFailure() first; the count lives in the gate, so it carries over from one check to the
 * next until a check succeeds. The prompt and the camera come from replaceable service slots,
 * whose desktop implementations offer neither.
 */
#include "beta_sdk/identity_check.h"

#include "beta_sdk/beta_api.h"
#include "core/failures.h"
#include "platform/log/log.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

class DesktopLocalAuthentication final : public LocalAuthentication {
public:
    QCoro::Task<bool> canCheckBiometrics() override { co_return false; }
    QCoro::Task<bool> isDeviceSupported() override { co_return false; }
    QCoro::Task<bool> authenticate(BiometricPromptOptions) override {
        throw AppFailure(QStringLiteral("Local authentication is not available on this device."));
        // Never reached, but its co_return makes this function a coroutine: the exception is then
        // kept in the task and comes out at the caller's co_await, not at the call itself.
        co_return false;
    }
};

class DesktopSelfieCamera final : public SelfieCamera {
public:
    QCoro::Task<QList<CameraDescription>> availableCameras() override { co_return QList<CameraDescription>{}; }
    QCoro::Task<std::optional<QByteArray>> takePicture(CameraDescription) override {
        throw AppFailure(QStringLiteral("No camera is available on this device."));
        // Unreachable like the one in authenticate(), and there for the same reason.
        co_return std::nullopt;
    }
};

using AuthSlot = platform::ServiceSlot<LocalAuthentication, DesktopLocalAuthentication>;
using CameraSlot = platform::ServiceSlot<SelfieCamera, DesktopSelfieCamera>;

// The lock notice, on its own: it outlives the gate that sent it, and every failure
// and the reply are dropped.
QCoro::Task<void> notifyAccountLock(QUrl apiBaseUrl, QString testerId) {
    // Nobody awaits this task, so a failure has no caller to reach and the log line is its only
    // trace. The parameters are taken by value because the coroutine may still be running when the
    // gate's members are gone.
    try {
        BetaApi api(std::move(apiBaseUrl));
        co_await api.notifyAccountLock(std::move(testerId));
    } catch (...) {
        qCInfo(lcApp, "the study server was not told of the identity check's lock: %s",
               qUtf8Printable(failureText(std::current_exception())));
    }
}

// The verification reply's members: `verified` (absent or null counts as false) and
// `confidence` (a number, optional). Throws FormatError for a reply of another form.
struct FacialReply {
    bool verified = false;
    std::optional<double> confidence;
};

// Keeps "not verified" apart from "not understood": a missing or null member leaves the default,
// while one of the wrong type, such as "verified": 1, throws. verify() counts that throw as a
// failed attempt.
FacialReply facialReplyOf(const QByteArray &body) {
    QJsonParseError error{};
    // The round trip through QString replaces invalid UTF-8 sequences with the replacement
    // character, so a bad byte inside a string does not make the parser refuse the whole reply.
    const QJsonDocument doc = QJsonDocument::fromJson(QString::fromUtf8(body).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) throw FormatError(error.errorString());
    if (!doc.isObject()) throw FormatError(QStringLiteral("The verification reply is not an object."));
    const QJsonObject reply = doc.object();
    FacialReply out;
    const QJsonValue verified = reply.value(QStringLiteral("verified"));
    if (verified.isBool()) out.verified = verified.toBool();
    else if (!verified.isUndefined() && !verified.isNull())
        throw FormatError(QStringLiteral("The verification reply's verified is not true or false."));
    const QJsonValue confidence = reply.value(QStringLiteral("confidence"));
    if (confidence.isDouble()) out.confidence = confidence.toDouble();
    else if (!confidence.isUndefined() && !confidence.isNull())
        throw FormatError(QStringLiteral("The verification reply's confidence is not a number."));
    return out;
}

} // namespace

std::shared_ptr<LocalAuthentication> LocalAuthentication::instance() { return AuthSlot::instance(); }
void LocalAuthentication::setInstance(std::shared_ptr<LocalAuthentication> auth) {
    AuthSlot::setInstance(std::move(auth));
}
std::shared_ptr<SelfieCamera> SelfieCamera::instance() { return CameraSlot::instance(); }
void SelfieCamera::setInstance(std::shared_ptr<SelfieCamera> camera) { CameraSlot::setInstance(std::move(camera)); }

FacialIdGate::FacialIdGate(QUrl apiBaseUrl, QString testerId)
    : m_apiBaseUrl(std::move(apiBaseUrl)), m_testerId(std::move(testerId)) {}

// Only builds the result. It does not count the attempt, so a caller that wants it counted must
// call recordFailure() as well.
FacialIdResult FacialIdGate::failed(QString error, std::optional<double> confidence) {
    return FacialIdResult{false, confidence, std::move(error)};
}

// A plain function, not a coroutine, so that verify() can call it from its catch blocks, where
// co_await is not allowed. The lock notice therefore starts here and is not awaited. The m_locked
// test keeps it to one notice per gate, and nothing sets m_locked back.
void FacialIdGate::recordFailure() {
    ++m_failureCount;
    if (m_failureCount >= kMaxFailures && !m_locked) {
        m_locked = true;
        QCoro::Task<void> notice = notifyAccountLock(m_apiBaseUrl, m_testerId); // runs on by itself
    }
}

QCoro::Task<FacialIdResult> FacialIdGate::verify() {
    // A locked gate answers before any prompt or camera is used, and the refusal does not raise
    // the count.
    if (m_locked) co_return failed(QStringLiteral("Account locked after 3 failed facial ID attempts."));

    // The local biometric prompt.
    try {
        // The local shared pointer keeps this service alive across the suspensions below, even if
        // setInstance() puts another in its place meanwhile.
        auto auth = LocalAuthentication::instance();
        bool usable = co_await auth->canCheckBiometrics();
        // Either answer is enough to go on; the second question is asked only when the first says
        // no.
        if (!usable) usable = co_await auth->isDeviceSupported();
        if (!usable) co_return failed(QStringLiteral("Biometric authentication not available on this device."));
        BiometricPromptOptions options;
        options.localizedReason = QStringLiteral("Verify your identity to start beta testing session");
        const bool authenticated = co_await auth->authenticate(std::move(options));
        if (!authenticated) {
            recordFailure();
            co_return failed(QStringLiteral("Biometric authentication failed."));
        }
    } catch (...) {
        // An exception from any of the three calls above counts as a failed attempt, even one
        // thrown while only asking what the device supports.
        recordFailure();
        co_return failed(QStringLiteral("Biometric error: ") + failureText(std::current_exception()));
    }

    // The picture.
    std::optional<QByteArray> selfie;
    try {
        selfie = co_await captureSelfie();
    } catch (...) {
        recordFailure();
        co_return failed(QStringLiteral("Camera capture failed: ") + failureText(std::current_exception()));
    }
    // An empty optional means that no picture was taken without the camera failing, for example
    // because the person declined. It still counts.
    if (!selfie) {
        recordFailure();
        co_return failed(QStringLiteral("No selfie captured."));
    }

    // The server's comparison.
    int status = 0;
    FacialReply reply;
    try {
        BetaApi api(m_apiBaseUrl);
        // The id is copied, not moved, because later checks and the lock notice need the member.
        // The picture is not used again and can be moved.
        QString testerId = m_testerId;
        QByteArray bytes = std::move(*selfie);
        const platform::http::Response response = co_await api.facialVerify(std::move(testerId), std::move(bytes));
        status = response.status;
        // Only a 200 body is parsed; another status is reported below by its number. A malformed
        // 200 body throws into the last catch and is reported with the network error text.
        if (status == 200) reply = facialReplyOf(response.body);
    } catch (const platform::http::HttpFailure &failure) {
        // A failure that carries the server's response is treated as an answer: its status goes on
        // to the check below, so a 500 reads "Server error: 500" and not as a network error.
        if (failure.kind() == platform::http::FailureKind::BadResponse && failure.response())
            status = failure.response()->status;
        else {
            recordFailure();
            co_return failed(QStringLiteral("Network error during facial verify: ") + failure.message());
        }
    } catch (...) {
        recordFailure();
        co_return failed(QStringLiteral("Network error during facial verify: ") +
                         failureText(std::current_exception()));
    }
    if (status != 200) {
        recordFailure();
        co_return failed(QStringLiteral("Server error: ") + QString::number(status));
    }
    if (!reply.verified) {
        recordFailure();
        co_return failed(QStringLiteral("Facial template mismatch."), reply.confidence);
    }
    // Only a full success clears the count, so the failures need not be consecutive checks of one
    // session but must have no success between them: two failures, a success and two more leave
    // the count at 2 and the gate open.
    m_failureCount = 0;
    co_return FacialIdResult{true, reply.confidence, std::nullopt};
}

// Prefers the first camera that faces front and falls back to the first one listed: back, front A,
// front B gives front A. Exceptions pass through to verify(), which adds its own prefix and counts
// them.
QCoro::Task<std::optional<QByteArray>> FacialIdGate::captureSelfie() {
    auto camera = SelfieCamera::instance();
    const QList<CameraDescription> cameras = co_await camera->availableCameras();
    // Must come before first(), which requires a list that is not empty.
    if (cameras.isEmpty()) throw AppFailure(QStringLiteral("No camera is available on this device."));
    CameraDescription chosen = cameras.first();
    for (const CameraDescription &c : cameras)
        if (c.facesFront) {
            chosen = c;
            break;
        }
    std::optional<QByteArray> picture = co_await camera->takePicture(std::move(chosen));
    co_return picture;
}

#pragma once
// The identity check before a study session opens (FacialIdGate): a local biometric
// prompt, then a picture from the front camera that the study server compares with the
// tester's enrolment. Every failure becomes a result with its text; nothing is thrown
// to the caller. The third counted failure locks the gate for its life and tells the
// server (not awaited, its failure dropped).
//
// The two device facilities are services that tests replace
// (platform::ScopedService<LocalAuthentication>, <SelfieCamera>). On this desktop both
// report themselves unavailable: the biometric step then ends the check with
// "Biometric authentication not available on this device." (not counted), so a run
// opens no session there.

#include "platform/service_slot.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

// What the biometric prompt is asked to do.
struct BiometricPromptOptions {
    QString localizedReason;
    bool biometricOnly = true;        // no device password in place of a biometric
    bool stickyAuth = true;           // kept across a switch to the background and back
    bool sensitiveTransaction = true; // the platform asks for an explicit confirmation
    bool useErrorDialogs = true;      // the platform's own error dialogs may show
};

// The device's local authentication. Any method may throw; the gate reports the text.
class LocalAuthentication {
public:
    virtual ~LocalAuthentication() = default;
    virtual QCoro::Task<bool> canCheckBiometrics() = 0;
    virtual QCoro::Task<bool> isDeviceSupported() = 0;
    // True when the person authenticated.
    virtual QCoro::Task<bool> authenticate(BiometricPromptOptions options) = 0;

    // The desktop's: neither biometrics nor local authentication.
    static std::shared_ptr<LocalAuthentication> instance();
    static void setInstance(std::shared_ptr<LocalAuthentication> auth);
};

// A camera as the device lists it.
struct CameraDescription {
    QString name;
    bool facesFront = false;
};

// The device's cameras, for one still picture. A backend tells the person that a
// photo is about to be taken and shows the live preview before it takes the picture:
// a picture is never taken silently. No sound is recorded with it.
class SelfieCamera {
public:
    virtual ~SelfieCamera() = default;
    virtual QCoro::Task<QList<CameraDescription>> availableCameras() = 0;
    // Opens `camera` at a medium resolution, takes one still picture and gives its bytes
    // (or none when the person declined); releases the camera in every case. Throws when
    // the camera fails.
    virtual QCoro::Task<std::optional<QByteArray>> takePicture(CameraDescription camera) = 0;

    // The desktop's: no camera.
    static std::shared_ptr<SelfieCamera> instance();
    static void setInstance(std::shared_ptr<SelfieCamera> camera);
};

// The outcome of one check.
struct FacialIdResult {
    bool verified = false;
    std::optional<double> confidence;
    std::optional<QString> error;
};

class FacialIdGate {
public:
    static constexpr int kMaxFailures = 3;

    FacialIdGate(QUrl apiBaseUrl, QString testerId);
    FacialIdGate(const FacialIdGate &) = delete;
    FacialIdGate &operator=(const FacialIdGate &) = delete;

    // One check. The gate must outlive the call.
    QCoro::Task<FacialIdResult> verify();

    int failureCount() const { return m_failureCount; }
    bool locked() const { return m_locked; }

private:
    QCoro::Task<std::optional<QByteArray>> captureSelfie();
    FacialIdResult failed(QString error, std::optional<double> confidence = std::nullopt);
    void recordFailure();

    QUrl m_apiBaseUrl;
    QString m_testerId;
    int m_failureCount = 0;
    bool m_locked = false;
};

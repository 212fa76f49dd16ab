#pragma once
// The identity check's two device facilities as tests script them: a biometric prompt
// that passes, declines or throws, and a camera list with a picture (or none, or a
// failure). Inline, so that tests without widgets use them without the rest of the
// test support.
//
//     platform::ScopedService<LocalAuthentication, TestLocalAuthentication> auth;
//     platform::ScopedService<SelfieCamera, TestSelfieCamera> camera;
//     auth->authenticated = false;       // the person declines the prompt

#include "beta_sdk/identity_check.h"
#include "core/failures.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class TestLocalAuthentication final : public LocalAuthentication {
public:
    bool biometrics = true;
    bool deviceSupported = true;
    bool authenticated = true;
    QString throws; // non-empty: the prompt throws this
    QList<BiometricPromptOptions> prompts;

    QCoro::Task<bool> canCheckBiometrics() override { co_return biometrics; }
    QCoro::Task<bool> isDeviceSupported() override { co_return deviceSupported; }
    QCoro::Task<bool> authenticate(BiometricPromptOptions options) override {
        prompts.append(options);
        if (!throws.isEmpty()) throw AppFailure(throws);
        co_return authenticated;
    }
};

class TestSelfieCamera final : public SelfieCamera {
public:
    QList<CameraDescription> cameras{{QStringLiteral("back"), false}, {QStringLiteral("front"), true}};
    std::optional<QByteArray> picture = QByteArray("jpeg-bytes");
    QString throws;
    QStringList taken; // cameras used

    QCoro::Task<QList<CameraDescription>> availableCameras() override { co_return cameras; }
    QCoro::Task<std::optional<QByteArray>> takePicture(CameraDescription camera) override {
        taken.append(camera.name);
        if (!throws.isEmpty()) throw AppFailure(throws);
        co_return picture;
    }
};

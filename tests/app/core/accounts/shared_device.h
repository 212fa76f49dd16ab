#pragma once
// One device that two people use: the application's state against a fake service
// whose sign-in knows Ada ("ada-1", the person the store kept before accounts was
// written for, tests/data/accounts) and Grace ("grace-1"). People sign in and out
// through the auth holder, as the sign-in page and "Sign Out" do; each sign-in gets a
// token of its own.

#include "fake_service.h"
#include "signin/auth_state.h"
#include "support/app_fixture.h"
#include "support/run_task.h"

#include <QJsonObject>
#include <QString>

#include <memory>

namespace accountstest {

inline const QString kPassword = QStringLiteral("pw-12345678");

struct Person {
    QString userId;
    QString name;
    QString email;
};
inline const Person kAda{QStringLiteral("ada-1"), QStringLiteral("Ada"), QStringLiteral("ada@example.com")};
inline const Person kGrace{QStringLiteral("grace-1"), QStringLiteral("Grace"), QStringLiteral("grace@example.com")};

// Scripts the service's sign-in of Ada and Grace.
inline void scriptSignIns(standin::FakeService &fake) {
    auto issued = std::make_shared<int>(0);
    fake.respond("POST", QStringLiteral("/v1/auth/login"), [issued](const standin::ReceivedRequest &request) {
        const QString email = request.json().toObject().value(QStringLiteral("email")).toString();
        const Person &who = email == kAda.email ? kAda : kGrace;
        return standin::Reply::json(200,
                                    QJsonObject{{"user_id", who.userId},
                                                {"name", who.name},
                                                {"email", who.email},
                                                {"token", QStringLiteral("tok-%1-%2").arg(who.name).arg(++*issued)}});
    });
}

struct SharedDevice {
    standin::FakeService fake{standin::FakeService::Fallback::NotFound};
    testsupport::AppFixture app{[this] {
                                    scriptSignIns(fake);
                                    return fake.baseUrl();
                                }(),
                                Product::kestrune};

    void signInAs(const Person &who) { testsupport::runTask(app.auth()->signIn(who.email, kPassword)); }
    void signOut() { testsupport::runTask(app.auth()->signOut()); }
    QString token() { return app.auth()->state().token; }
};

} // namespace accountstest

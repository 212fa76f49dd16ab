#pragma once
// A service's TLS identity for the launcher's tests: a key and a self-signed
// certificate for one host name (made at each run, valid for a day), so that the built
// launcher reaches the test's fake service by the service's own host name over https,
// once its process trusts the certificate (the probe adds it, see module_probe.cpp).

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>

struct TlsIdentity {
    QByteArray certificatePem;
    QSslConfiguration server; // local certificate and private key, for the fake service
};

// Throws std::runtime_error when OpenSSL cannot make it.
TlsIdentity makeTlsIdentity(const QString &host);

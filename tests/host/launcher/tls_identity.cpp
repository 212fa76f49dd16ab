/*
 * Builds a throwaway key and self-signed certificate for one host with OpenSSL, then hands them to
 * Qt as PEM text. The certificate is filled in field by field, signed last, and written through an
 * in-memory BIO. Each OpenSSL object sits in a smart pointer, so a failed step, which throws
 * through the shared check, releases what was made before it.
 */
#include "tls_identity.h"

#include <QSslCertificate>
#include <QSslKey>

#include <functional>
#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace {

// The free function must return void to fit this parameter, hence BIO_free_all for Bio: BIO_free
// returns int.
template <typename T, void (*Free)(T *)>
struct Freer {
    void operator()(T *p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using Extension = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>>;

void check(bool ok, const char *what) {
    if (!ok) throw std::runtime_error(std::string("cannot make the test's TLS identity: ") + what);
}

QByteArray pemOf(const std::function<int(BIO *)> &write) {
    Bio bio(BIO_new(BIO_s_mem()));
    check(bio && write(bio.get()) == 1, "PEM");
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // Copies the bytes, which belong to the BIO and go with it on return.
    return QByteArray(data, int(size));
}

} // namespace

TlsIdentity makeTlsIdentity(const QString &host) {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key");
    Cert cert(X509_new());
    check(cert != nullptr, "certificate");
    check(X509_set_version(cert.get(), 2) == 1, "version");
    // X509 versions count from zero, so the 2 set above means v3, which extensions need.
    check(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) == 1, "serial");
    // Starts an hour back, so a slightly slow clock still accepts it.
    check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "start");
    check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600) != nullptr, "end");
    // Points into the certificate, which keeps ownership: not to be freed here.
    X509_NAME *name = X509_get_subject_name(cert.get());
    const QByteArray cn = host.toUtf8();
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(cn.constData()),
                                     -1, -1, 0) == 1,
          "name");
    check(X509_set_issuer_name(cert.get(), name) == 1, "issuer");
    check(X509_set_pubkey(cert.get(), key.get()) == 1, "public key");
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    // Clients match the host against this name, not the CN: "localhost" gives "DNS:localhost".
    const QByteArray san = "DNS:" + cn;
    for (const auto &[nid, value] : {std::pair<int, QByteArray>{NID_subject_alt_name, san},
                                     std::pair<int, QByteArray>{NID_basic_constraints, "critical,CA:TRUE"}}) {
        Extension ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.constData()));
        // The certificate takes its own copy, so ext may be freed at each turn.
        check(ext && X509_add_ext(cert.get(), ext.get(), -1) == 1, "extension");
    }
    // Comes after every field and extension, as the signature covers them; success returns its
    // length, not 1.
    check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signature");

    TlsIdentity identity;
    identity.certificatePem = pemOf([&](BIO *b) { return PEM_write_bio_X509(b, cert.get()); });
    const QByteArray keyPem =
        pemOf([&](BIO *b) { return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    identity.server = QSslConfiguration::defaultConfiguration();
    identity.server.setLocalCertificate(QSslCertificate(identity.certificatePem, QSsl::Pem));
    identity.server.setPrivateKey(QSslKey(keyPem, QSsl::Ec, QSsl::Pem));
    // Qt reports unreadable PEM by a null object, not an exception.
    check(!identity.server.localCertificate().isNull() && !identity.server.privateKey().isNull(), "Qt's reading");
    return identity;
}

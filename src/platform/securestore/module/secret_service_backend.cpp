// The Secret Service module's backend and entry point (see secret_service_module.h):
// the desktop's Secret Service (org.freedesktop.Secret) spoken over Qt's D-Bus, which
// Qt's GUI already maps on Linux, so that asking for a secret maps no further library.
//
// Every value crosses the bus encrypted: each call opens a session of the algorithm
// "dh-ietf1024-sha256-aes128-cbc-pkcs7" (a Diffie-Hellman exchange in the second
// Oakley group, HKDF-SHA256 without salt or info giving a 128-bit AES key, values in
// AES-CBC with PKCS#7 padding and a fresh IV each), closes it afterwards and wipes its
// key. A service that refuses that algorithm is refused in turn: secrets are never
// sent in the clear.
//
// The session uses OpenSSL's primitives directly (big numbers, SHA-256, the AES block
// cipher) and the kernel's random source, never its EVP layer or its generator: their
// first use loads OpenSSL's algorithm providers, about 2 MB of code and heap, and the
// start of a desktop user's session reads the auth box's key through here before the
// first screen. HMAC and HKDF are the few lines of RFC 2104 and RFC 5869 over SHA-256.
//
// Items are those libsecret writes for the schema "org.freedesktop.Secret.Generic" with
// the attributes "application" and "key": the attribute "xdg:schema" names the schema,
// the value is the secret's UTF-8 text of type "text/plain", the item lives in the
// default collection (made on first use when the desktop has none). So items written by
// earlier versions of this application are read, and the other way round.
//
// Locked items and collections are unlocked through the service's prompt (the desktop
// asks for the keyring's password); a dismissed prompt fails the call.

#include "platform/securestore/secret_service_module.h"
#include "platform/securestore/secure_store.h"

#include <QCoroDBusPendingCall>
#include <QCoroDBusPendingReply>
#include <QCoroSignal>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QMap>
#include <QObject>

#include <cerrno>
#include <memory>
#include <sys/random.h>
// The low-level SHA-256 and AES calls are marked deprecated in favour of EVP, which
// is what this file avoids (see above); they stay part of OpenSSL 3's interface.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/aes.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>

namespace platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kCollectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString kItemInterface = QStringLiteral("org.freedesktop.Secret.Item");
const QString kPromptInterface = QStringLiteral("org.freedesktop.Secret.Prompt");
const QString kSessionInterface = QStringLiteral("org.freedesktop.Secret.Session");
const QString kAlgorithm = QStringLiteral("dh-ietf1024-sha256-aes128-cbc-pkcs7");
const QString kSchema = QStringLiteral("org.freedesktop.Secret.Generic");
const QString kNoObject = QStringLiteral("/");

using Attributes = QMap<QString, QString>;

// The service's secret: (session, parameters (the IV), value, content type).
struct Secret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

QDBusArgument &operator<<(QDBusArgument &argument, const Secret &secret) {
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Secret &secret) {
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

} // namespace
} // namespace platform

Q_DECLARE_METATYPE(platform::Secret)

namespace platform {

namespace {

void registerTypes() {
    static const bool once = [] {
        qDBusRegisterMetaType<Secret>();
        qDBusRegisterMetaType<Attributes>();
        return true;
    }();
    (void)once;
}

void wipe(QByteArray &bytes) {
    if (!bytes.isEmpty()) OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

[[noreturn]] void fail(const QString &what, const QDBusError &error = {}) {
    QString message = what;
    if (error.isValid()) message += QStringLiteral(": ") + error.message();
    throw SecureStoreFailure(message);
}

QDBusMessage call(const QString &path, const QString &interface, const QString &method, const QVariantList &args = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
    message.setArguments(args);
    return message;
}

// Awaits one method call; its reply, or a SecureStoreFailure naming `what`.
template <typename... T>
QCoro::Task<QDBusPendingReply<T...>> send(QDBusMessage message, QString what) {
    QDBusPendingReply<T...> reply = QDBusConnection::sessionBus().asyncCall(message);
    co_await reply;
    if (reply.isError()) fail(what, reply.error());
    co_return reply;
}

// ---- the encrypted session ----

struct BnDeleter {
    void operator()(BIGNUM *n) const { BN_clear_free(n); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;
struct CtxDeleter {
    void operator()(BN_CTX *c) const { BN_CTX_free(c); }
};

QByteArray bytesOf(const BIGNUM *n, int width = 0) {
    QByteArray out(width ? width : BN_num_bytes(n), '\0');
    if (width) BN_bn2binpad(n, reinterpret_cast<unsigned char *>(out.data()), width);
    else BN_bn2bin(n, reinterpret_cast<unsigned char *>(out.data()));
    return out;
}

// `n` bytes from the kernel's random source.
QByteArray randomBytes(int n, const QString &what) {
    QByteArray out(n, '\0');
    auto *to = reinterpret_cast<unsigned char *>(out.data());
    size_t left = size_t(n);
    while (left > 0) {
        const ssize_t got = ::getrandom(to, left, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) fail(what);
        to += got;
        left -= size_t(got);
    }
    return out;
}

QByteArray sha256(std::initializer_list<QByteArrayView> parts) {
    SHA256_CTX ctx;
    QByteArray digest(SHA256_DIGEST_LENGTH, '\0');
    SHA256_Init(&ctx);
    for (const QByteArrayView part : parts) SHA256_Update(&ctx, part.data(), size_t(part.size()));
    SHA256_Final(reinterpret_cast<unsigned char *>(digest.data()), &ctx);
    OPENSSL_cleanse(&ctx, sizeof ctx);
    return digest;
}

// HMAC-SHA256 (RFC 2104) of `message` under `key`.
QByteArray hmacSha256(QByteArrayView key, QByteArrayView message) {
    constexpr int kBlock = SHA256_CBLOCK;
    QByteArray padded = key.size() > kBlock ? sha256({key}) : key.toByteArray();
    padded.resize(kBlock, '\0');
    QByteArray inner(kBlock, '\0');
    QByteArray outer(kBlock, '\0');
    for (int i = 0; i < kBlock; ++i) {
        inner[i] = char(padded[i] ^ 0x36);
        outer[i] = char(padded[i] ^ 0x5c);
    }
    QByteArray innerHash = sha256({inner, message});
    QByteArray mac = sha256({outer, innerHash});
    wipe(padded);
    wipe(inner);
    wipe(outer);
    wipe(innerHash);
    return mac;
}

// HKDF-SHA256 (RFC 5869) without salt or info: the session's 16-byte AES key.
QByteArray sessionKey(const QByteArray &input) {
    // Extract: no salt is a salt of 32 zero bytes. Expand: T(1) = HMAC(PRK, info | 0x01).
    QByteArray prk = hmacSha256(QByteArray(SHA256_DIGEST_LENGTH, '\0'), input);
    QByteArray okm = hmacSha256(prk, QByteArrayView("\x01", 1));
    wipe(prk);
    QByteArray key = okm.left(16);
    wipe(okm);
    return key;
}

// AES-128-CBC with PKCS#7 padding under `key` (16 bytes) and `iv` (16 bytes).
QByteArray aes(bool encrypt, const QByteArray &key, const QByteArray &iv, const QByteArray &input) {
    const QString failure = encrypt ? QStringLiteral("The Secret Service session could not encrypt a value")
                                    : QStringLiteral("The Secret Service gave a value this session cannot decrypt");
    if (key.size() != 16 || iv.size() != 16) fail(failure);
    AES_KEY schedule;
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    if ((encrypt ? AES_set_encrypt_key(k, 128, &schedule) : AES_set_decrypt_key(k, 128, &schedule)) != 0) fail(failure);
    QByteArray chain = iv; // AES_cbc_encrypt advances the IV it is given
    QByteArray in = input;
    if (encrypt) {
        const int pad = AES_BLOCK_SIZE - int(in.size() % AES_BLOCK_SIZE);
        in.append(pad, char(pad));
    } else if (in.isEmpty() || in.size() % AES_BLOCK_SIZE != 0) {
        OPENSSL_cleanse(&schedule, sizeof schedule);
        fail(failure);
    }
    QByteArray out(in.size(), '\0');
    AES_cbc_encrypt(reinterpret_cast<const unsigned char *>(in.constData()),
                    reinterpret_cast<unsigned char *>(out.data()), size_t(in.size()), &schedule,
                    reinterpret_cast<unsigned char *>(chain.data()), encrypt ? AES_ENCRYPT : AES_DECRYPT);
    OPENSSL_cleanse(&schedule, sizeof schedule);
    wipe(in);
    if (!encrypt) {
        const int pad = quint8(out.back());
        bool ok = pad >= 1 && pad <= AES_BLOCK_SIZE;
        for (int i = 0; ok && i < pad; ++i) ok = quint8(out[out.size() - 1 - i]) == pad;
        if (!ok) {
            wipe(out);
            fail(failure);
        }
        out.truncate(out.size() - pad);
    }
    return out;
}

// One encrypted session with the service; closed and its key wiped when it ends.
class Session {
public:
    static QCoro::Task<std::unique_ptr<Session>> open() {
        std::unique_ptr<BN_CTX, CtxDeleter> ctx(BN_CTX_new());
        Bn prime(BN_get_rfc2409_prime_1024(nullptr));
        Bn generator(BN_new());
        Bn secret(BN_secure_new());
        Bn mine(BN_new());
        const QString unprepared = QStringLiteral("The Secret Service session could not be prepared");
        if (!ctx || !prime || !generator || !secret || !mine || !BN_set_word(generator.get(), 2)) fail(unprepared);
        // The private exponent: uniform in [2, p - 1), drawn again in the rare case it
        // falls outside.
        for (;;) {
            QByteArray bytes = randomBytes(BN_num_bytes(prime.get()), unprepared);
            const bool read = BN_bin2bn(reinterpret_cast<const unsigned char *>(bytes.constData()), int(bytes.size()),
                                        secret.get()) != nullptr;
            wipe(bytes);
            if (!read) fail(unprepared);
            if (BN_cmp(secret.get(), BN_value_one()) > 0 && BN_cmp(secret.get(), prime.get()) < 0) {
                Bn top(BN_dup(prime.get()));
                if (!top || !BN_sub_word(top.get(), 1)) fail(unprepared);
                if (BN_cmp(secret.get(), top.get()) < 0) break;
            }
        }
        BN_set_flags(secret.get(), BN_FLG_CONSTTIME);
        if (!BN_mod_exp(mine.get(), generator.get(), secret.get(), prime.get(), ctx.get())) fail(unprepared);

        const QDBusMessage request = call(kServicePath, kServiceInterface, QStringLiteral("OpenSession"),
                                          {kAlgorithm, QVariant::fromValue(QDBusVariant(bytesOf(mine.get())))});
        auto reply = co_await send<QDBusVariant, QDBusObjectPath>(
            request, QStringLiteral("The Secret Service refused an encrypted session"));
        auto session = std::unique_ptr<Session>(new Session(reply.argumentAt<1>()));

        // The service's half must lie strictly between 1 and p - 1.
        const QByteArray theirs = reply.argumentAt<0>().variant().toByteArray();
        Bn peer(BN_bin2bn(reinterpret_cast<const unsigned char *>(theirs.constData()), int(theirs.size()), nullptr));
        Bn bound(BN_dup(prime.get()));
        Bn shared(BN_secure_new());
        if (!peer || !bound || !shared || !BN_sub_word(bound.get(), 1) || BN_cmp(peer.get(), BN_value_one()) <= 0 ||
            BN_cmp(peer.get(), bound.get()) >= 0 ||
            !BN_mod_exp(shared.get(), peer.get(), secret.get(), prime.get(), ctx.get()))
            fail(QStringLiteral("The Secret Service answered the session with an unusable key"));
        QByteArray input = bytesOf(shared.get(), BN_num_bytes(prime.get()));
        session->m_key = sessionKey(input);
        wipe(input);
        co_return session;
    }

    ~Session() {
        wipe(m_key);
        // Closing needs no answer; the service also drops the session when this
        // connection goes.
        QDBusConnection::sessionBus().call(call(m_path.path(), kSessionInterface, QStringLiteral("Close")),
                                           QDBus::NoBlock);
    }

    const QDBusObjectPath &path() const { return m_path; }

    Secret encrypt(const QByteArray &plain) const {
        const QByteArray iv = randomBytes(16, QStringLiteral("The Secret Service session could not encrypt a value"));
        return Secret{m_path, iv, aes(true, m_key, iv, plain), QStringLiteral("text/plain")};
    }

    QByteArray decrypt(const Secret &secret) const { return aes(false, m_key, secret.parameters, secret.value); }

private:
    explicit Session(QDBusObjectPath path) : m_path(std::move(path)) {}
    QDBusObjectPath m_path;
    QByteArray m_key;
};

// ---- prompts and unlocking ----

// Receives a prompt's Completed signal.
class PromptWatch : public QObject {
    Q_OBJECT
public:
    bool finished = false;
    bool dismissed = true;
public Q_SLOTS:
    void completed(bool wasDismissed, const QDBusVariant &) {
        finished = true;
        dismissed = wasDismissed;
        Q_EMIT done();
    }
Q_SIGNALS:
    void done();
};

// Shows the service's prompt (for an unlock, a new collection or a deletion) and waits
// until the person answers it; fails when it is dismissed. "/" means no prompt is needed.
QCoro::Task<void> runPrompt(QDBusObjectPath prompt) {
    if (prompt.path() == kNoObject || prompt.path().isEmpty()) co_return;
    PromptWatch watch;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(kService, prompt.path(), kPromptInterface, QStringLiteral("Completed"), &watch,
                SLOT(completed(bool, QDBusVariant)));
    const QDBusMessage request = call(prompt.path(), kPromptInterface, QStringLiteral("Prompt"), {QString()});
    co_await send<>(request, QStringLiteral("The Secret Service could not show its prompt"));
    if (!watch.finished) co_await qCoro(&watch, &PromptWatch::done);
    bus.disconnect(kService, prompt.path(), kPromptInterface, QStringLiteral("Completed"), &watch,
                   SLOT(completed(bool, QDBusVariant)));
    if (watch.dismissed) fail(QStringLiteral("The keyring was not unlocked"));
}

QCoro::Task<void> unlock(QList<QDBusObjectPath> objects) {
    if (objects.isEmpty()) co_return;
    const QDBusMessage request =
        call(kServicePath, kServiceInterface, QStringLiteral("Unlock"), {QVariant::fromValue(objects)});
    auto reply = co_await send<QList<QDBusObjectPath>, QDBusObjectPath>(
        request, QStringLiteral("The Secret Service could not unlock the keyring"));
    co_await runPrompt(reply.argumentAt<1>());
}

// ---- the application's items ----

class DBusBackend final : public SecretServiceBackend {
public:
    explicit DBusBackend(QByteArray application) : m_application(QString::fromUtf8(application)) { registerTypes(); }
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

private:
    Attributes attributes(const QString &key) const {
        return {{QStringLiteral("application"), m_application},
                {QStringLiteral("key"), key},
                {QStringLiteral("xdg:schema"), kSchema}};
    }
    // Every item of `key`, unlocked (through the prompt where needed).
    QCoro::Task<QList<QDBusObjectPath>> items(QString key);
    QCoro::Task<QDBusObjectPath> defaultCollection();

    QString m_application;
};

QCoro::Task<QList<QDBusObjectPath>> DBusBackend::items(QString key) {
    const QDBusMessage request =
        call(kServicePath, kServiceInterface, QStringLiteral("SearchItems"), {QVariant::fromValue(attributes(key))});
    auto reply = co_await send<QList<QDBusObjectPath>, QList<QDBusObjectPath>>(
        request, QStringLiteral("The Secret Service could not look for a value"));
    QList<QDBusObjectPath> found = reply.argumentAt<0>();
    const QList<QDBusObjectPath> locked = reply.argumentAt<1>();
    if (!locked.isEmpty()) {
        co_await unlock(locked);
        found += locked;
    }
    co_return found;
}

QCoro::Task<QDBusObjectPath> DBusBackend::defaultCollection() {
    const QDBusMessage readAlias =
        call(kServicePath, kServiceInterface, QStringLiteral("ReadAlias"), {QStringLiteral("default")});
    auto alias = co_await send<QDBusObjectPath>(
        readAlias, QStringLiteral("The Secret Service could not find its default keyring"));
    QDBusObjectPath collection = alias.argumentAt<0>();
    if (collection.path() == kNoObject) {
        // A desktop without a default keyring: made as libsecret makes it, after the
        // person chose its password in the service's prompt.
        QVariantMap properties;
        properties.insert(kCollectionInterface + QStringLiteral(".Label"), QStringLiteral("Default keyring"));
        const QDBusMessage create = call(kServicePath, kServiceInterface, QStringLiteral("CreateCollection"),
                                         {properties, QStringLiteral("default")});
        auto made = co_await send<QDBusObjectPath, QDBusObjectPath>(
            create, QStringLiteral("The Secret Service could not make a keyring"));
        collection = made.argumentAt<0>();
        co_await runPrompt(made.argumentAt<1>());
        if (collection.path() == kNoObject) {
            auto again = co_await send<QDBusObjectPath>(
                readAlias, QStringLiteral("The Secret Service could not find its default keyring"));
            collection = again.argumentAt<0>();
        }
        if (collection.path() == kNoObject) fail(QStringLiteral("The Secret Service has no default keyring"));
    }
    const QDBusMessage property = call(collection.path(), QStringLiteral("org.freedesktop.DBus.Properties"),
                                       QStringLiteral("Get"), {kCollectionInterface, QStringLiteral("Locked")});
    auto locked =
        co_await send<QDBusVariant>(property, QStringLiteral("The Secret Service could not open its default keyring"));
    if (locked.argumentAt<0>().variant().toBool()) {
        QList<QDBusObjectPath> objects;
        objects.append(collection);
        co_await unlock(objects);
    }
    co_return collection;
}

QCoro::Task<std::optional<QString>> DBusBackend::read(QString key) {
    const QList<QDBusObjectPath> found = co_await items(key);
    if (found.isEmpty()) co_return std::nullopt;
    std::unique_ptr<Session> session = co_await Session::open();
    const QDBusMessage request =
        call(found.first().path(), kItemInterface, QStringLiteral("GetSecret"), {QVariant::fromValue(session->path())});
    auto reply = co_await send<Secret>(request, QStringLiteral("The Secret Service could not read a value"));
    QByteArray plain = session->decrypt(reply.argumentAt<0>());
    QString value = QString::fromUtf8(plain);
    wipe(plain);
    co_return value;
}

QCoro::Task<void> DBusBackend::write(QString key, QString value) {
    const QDBusObjectPath collection = co_await defaultCollection();
    std::unique_ptr<Session> session = co_await Session::open();
    QByteArray plain = value.toUtf8();
    const Secret secret = session->encrypt(plain);
    wipe(plain);
    QVariantMap properties;
    properties.insert(kItemInterface + QStringLiteral(".Label"), QStringLiteral("%1: %2").arg(m_application, key));
    properties.insert(kItemInterface + QStringLiteral(".Attributes"), QVariant::fromValue(attributes(key)));
    const QDBusMessage request = call(collection.path(), kCollectionInterface, QStringLiteral("CreateItem"),
                                      {properties, QVariant::fromValue(secret), true});
    auto reply = co_await send<QDBusObjectPath, QDBusObjectPath>(
        request, QStringLiteral("The Secret Service could not store a value"));
    co_await runPrompt(reply.argumentAt<1>());
}

QCoro::Task<void> DBusBackend::remove(QString key) {
    const QList<QDBusObjectPath> found = co_await items(key);
    for (const QDBusObjectPath &item : found) {
        const QDBusMessage request = call(item.path(), kItemInterface, QStringLiteral("Delete"));
        auto reply =
            co_await send<QDBusObjectPath>(request, QStringLiteral("The Secret Service could not remove a value"));
        co_await runPrompt(reply.argumentAt<0>());
    }
}

// The session bus asks: is the service running, or can the bus start it?
QCoro::Task<bool> isAvailable() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) co_return false;
    const auto ask = [&](const QString &method, const QVariantList &args) {
        QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                              QStringLiteral("/org/freedesktop/DBus"),
                                                              QStringLiteral("org.freedesktop.DBus"), method);
        message.setArguments(args);
        return bus.asyncCall(message, 5000);
    };
    QVariantList name;
    name.append(kService);
    QDBusPendingReply<bool> owned = ask(QStringLiteral("NameHasOwner"), name);
    co_await owned;
    if (owned.isValid() && owned.value()) co_return true;
    QDBusPendingReply<QStringList> activatable = ask(QStringLiteral("ListActivatableNames"), QVariantList());
    co_await activatable;
    co_return activatable.isValid() && activatable.value().contains(kService);
}

std::unique_ptr<SecretServiceBackend> makeBackend(QByteArray application) {
    return std::make_unique<DBusBackend>(std::move(application));
}

const SecretServiceModule kModule{
    kSecretServiceModuleAbi,
    &isAvailable,
    &makeBackend,
};

} // namespace

} // namespace platform

extern "C" __attribute__((visibility("default"))) const platform::SecretServiceModule *bequora_secret_service_module() {
    return &platform::kModule;
}

#include "secret_service_backend.moc"

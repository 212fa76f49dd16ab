// This device's keys: seeds made once and kept, a store holding one seed left alone,
// malformed entries refused without quoting them, the safety code, registration with
// the web service (scripted and against the stand-in), remembered secrets and
// ephemeral keys (also under overlapping calls), the recovery secret and its phrase.

#include "fake_service.h"
#include "keys/crypto/bytes.h"
#include "keys/crypto/constants.h"
#include "keys/crypto/curve.h"
#include "keys/crypto/errors.h"
#include "keys/device/device_identity.h"
#include "keys/device/device_store.h"
#include "keys/device/request_binding.h"
#include "keys/track_b_api.h"
#include "support/doubles/test_secure_store.h"
#include "support/run_task.h"

#include <QJsonDocument>
#include <QTest>
#include <qcoro/qcorotimer.h>

#include <memory>

using standin::FakeService;
using testsupport::runTask;
using namespace std::chrono_literals;
using namespace devicekeys;

namespace {

// A store whose every operation waits a little before it is carried out, as a real
// backend does, so that overlapping calls interleave; it names itself as `kind`.
class SlowSecureStore final : public platform::SecureStore {
public:
    // The kind defaults to "file", which is the value registrationSendsTheKeysAndTheStoreInUse
    // expects as the "keystore" member of the registration request.
    explicit SlowSecureStore(QString kind = QStringLiteral("file")) : m_kind(std::move(kind)) {}

    // The key is taken by value because a coroutine keeps its by-value parameters in its own
    // frame. A reference to a caller's temporary could dangle once the sleep below has suspended
    // the call.
    QCoro::Task<std::optional<QString>> read(QString key) override {
        // The wait comes before the inner read, so a second caller gets to run between a first
        // caller's request and its result. Without it two loads would hardly ever interleave.
        co_await QCoro::sleepFor(3ms);
        co_return co_await m_inner.read(key);
    }
    QCoro::Task<void> write(QString key, QString value) override {
        co_await QCoro::sleepFor(3ms);
        // Counted after the wait, when the write is really carried out. Two calls that both
        // decided to write therefore show up as two, even if they store the same entry.
        ++writes;
        co_await m_inner.write(key, value);
    }
    // Removals are not counted in writes, so a test that compares writes learns nothing about
    // removed entries; it has to look with value().
    QCoro::Task<void> remove(QString key) override {
        co_await QCoro::sleepFor(3ms);
        co_await m_inner.remove(key);
    }
    QString kind() const override { return m_kind; }

    // Synchronous helpers for the test's own checks.
    std::optional<QString> value(const QString &key) { return runTask(m_inner.read(key)); }
    // Goes straight to the inner store, without the delay and without raising writes. A test can
    // put entries in place first and still expect writes to be 0 afterwards.
    void set(const QString &key, const QString &v) { runTask(m_inner.write(key, v)); }

    // Counts calls of write() alone. It starts at 0 in every test because init() makes a new store
    // each time.
    int writes = 0;

private:
    QString m_kind;
    // Holds the actual entries. The delayed operations and the direct helpers work on this same
    // store, so value() sees what the code under test wrote.
    platform::TestSecureStore m_inner;
};

// Lets the key names, which are C strings, be passed where the store takes a QString.
QString key(const char *k) { return QString::fromLatin1(k); }

// Awaits every task, in order; they were all started before (and so overlap).
QCoro::Task<void> all(std::vector<QCoro::Task<void>> tasks) {
    // Awaiting a task that already runs just collects its result or its exception, so this loop
    // sets no order among the calls themselves. The vector is a by-value parameter, which keeps
    // the tasks alive in this coroutine's frame.
    for (auto &t : tasks) co_await std::move(t);
}

// The safety code computed here from its definition, independently of tss: the first
// 10 bytes of SHA-256(prefix || bytes) as a big-endian number in decimal (by hand),
// its last 18 digits taken three at a time from the least significant end.
QString safetyCodeByHand(const QByteArray &bytes) {
    const QByteArray h =
        QCryptographicHash::hash(QByteArray(tss::safetyCodePrefix) + bytes, QCryptographicHash::Sha256);
    // Starts with one zero digit, so the first byte already has a digit to be worked into.
    QList<int> digits{0}; // least significant first
    // Each round computes number = number * 256 + byte on decimal digits. For the bytes 1 and 2:
    // the first round leaves the digit 1; in the second 1 * 256 + 2 = 258 leaves 8 and carries 25,
    // which is appended as 5 and 2, so the list reads 8, 5, 2 for 258. Ten bytes can give up to 25
    // digits, and those above the 18th are not used.
    for (int i = 0; i < 10; ++i) {
        // char may be signed, and a byte such as 0xff would then enter the sum as -1.
        int carry = static_cast<unsigned char>(h[i]);
        for (int &d : digits) {
            // Stays small: with a digit of 9 and a carry of 255, v is 2559 and the next carry is
            // 255 again.
            const int v = d * 256 + carry;
            d = v % 10;
            carry = v / 10;
        }
        // The carry left over can have up to three digits; each becomes a new most significant
        // digit.
        while (carry) {
            digits.append(carry % 10);
            carry /= 10;
        }
    }
    while (digits.size() < 18) digits.append(0);
    QStringList groups;
    // Group 0 holds the three least significant digits, written in their usual order. For a number
    // ending in 654321 the code begins "321 654".
    for (int g = 0; g < 6; ++g)
        groups.append(QString::number(digits[3 * g + 2]) + QString::number(digits[3 * g + 1]) +
                      QString::number(digits[3 * g]));
    // Six groups of three digits and five spaces make 23 characters, the length checked in
    // safetyCodeKeepsLeadingZeros.
    return groups.join(QLatin1Char(' '));
}

} // namespace

// Runs each test on an empty SlowSecureStore installed as the process-wide secure store.
// DeviceIdentity::load() and the devicekeys functions take no store argument, so this is how a
// test prepares and observes what they keep.
class KeysDeviceTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and every data row, so no row sees entries or
    // a write count left by another.
    void init() {
        store = std::make_shared<SlowSecureStore>();
        platform::SecureStore::setInstance(store);
    }
    // Uninstalls the store after each test. The member still holds its own reference until the
    // next init() replaces it.
    void cleanup() { platform::SecureStore::setInstance(nullptr); }

    void freshStoreMakesItsSeedsOnce();
    void overlappingFirstLoadsMakeOneIdentity();
    // Qt Test pairs a test with its rows by the name plus "_data". Renaming one without the other
    // leaves QFETCH with no data to fetch.
    void storeWithOneSeedIsLeftAlone_data();
    void storeWithOneSeedIsLeftAlone();
    void malformedSeedFailsWithoutQuotingIt_data();
    void malformedSeedFailsWithoutQuotingIt();

    void safetyCodeFollowsItsDefinition();
    void safetyCodeKeepsLeadingZeros();

    void registrationSendsTheKeysAndTheStoreInUse();
    void registrationAnswer_data();
    void registrationAnswer();
    void refusedRegistrationKeepsTheStoredId();
    void standInComputesTheSameSafetyCode();

    void rememberedSecretsComeBackExactly();
    void overlappingRememberCallsKeepEveryEntry();
    void rememberedSecretOutOfRangeFails();
    void ephemeralKeys();

    void recoverySecretIsMadeOnceAndKept();
    void recoveryPhrase_data();
    void recoveryPhrase();
    void recoveryPhraseShape();

    void requestBindingNamesThisDevice();
    void alteredRequestBindingIsRefused_data();
    void alteredRequestBindingIsRefused();

private:
    // Kept under its concrete type, so that tests can use writes, value() and set() on the very
    // object the code under test writes to.
    std::shared_ptr<SlowSecureStore> store;
};

// ---------------------------------------------------------------------------
// Identity

void KeysDeviceTest::freshStoreMakesItsSeedsOnce() {
    const DeviceIdentity first = runTask(DeviceIdentity::load());
    // One write for each seed. A new device has no id yet, so nothing is written for it.
    QCOMPARE(store->writes, 2);
    QCOMPARE(first.x.seed.size(), 32);
    QCOMPARE(first.ed.seed.size(), 32);
    QVERIFY(!first.id);
    QCOMPARE(store->value(key(kX25519Key)), std::optional<QString>(tss::b64e(first.x.seed)));
    QCOMPARE(store->value(key(kEd25519Key)), std::optional<QString>(tss::b64e(first.ed.seed)));
    // The two key pairs must come from separate seeds, not from one seed used twice.
    QVERIFY(first.x.seed != first.ed.seed);

    const DeviceIdentity again = runTask(DeviceIdentity::load());
    QCOMPARE(store->writes, 2); // nothing written any more
    QCOMPARE(again.x.pub, first.x.pub);
    QCOMPARE(again.ed.pub, first.ed.pub);
    // The public key follows from the seed alone, which is why the store needs to hold no public
    // key.
    QCOMPARE(again.x.pub, tss::XKeys::fromSeed(first.x.seed).pub);

    // The device id is an entry of its own: putting it in beside the existing seeds is enough for
    // the next load to report it.
    store->set(key(kDeviceIdKey), QStringLiteral("dev-7"));
    QCOMPARE(runTask(DeviceIdentity::load()).id, std::optional<QString>(QStringLiteral("dev-7")));
}

void KeysDeviceTest::overlappingFirstLoadsMakeOneIdentity() {
    // Both loads start before either is awaited, and the store's delay lets both look for the
    // seeds while the store is still empty. Unless the second waits for the first, each would make
    // its own seeds, giving four writes and two identities.
    auto a = DeviceIdentity::load();
    auto b = DeviceIdentity::load();
    // The later call is awaited first, so its result cannot depend on somebody having collected
    // the earlier one.
    const DeviceIdentity second = runTask(std::move(b));
    const DeviceIdentity first = runTask(std::move(a));
    QCOMPARE(first.x.pub, second.x.pub);
    QCOMPARE(first.ed.pub, second.ed.pub);
    QCOMPARE(store->writes, 2);
}

void KeysDeviceTest::storeWithOneSeedIsLeftAlone_data() {
    QTest::addColumn<QString>("present");
    QTest::newRow("only X25519") << key(kX25519Key);
    QTest::newRow("only Ed25519") << key(kEd25519Key);
}

void KeysDeviceTest::storeWithOneSeedIsLeftAlone() {
    QFETCH(QString, present);
    // A well-formed seed of 32 bytes, so the refusal must come from the missing partner and not
    // from the entry's format.
    const QString seed = tss::b64e(QByteArray(32, '\x11'));
    store->set(present, seed);
    try {
        // The missing seed must not be made up: the safety code covers both public keys, so a new
        // partner would change the code this device is known by.
        runTask(DeviceIdentity::load());
        QFAIL("a store with one seed was loaded");
    } catch (const StateError &e) {
        QVERIFY2(e.message().contains(QLatin1String("only one")), qPrintable(e.message()));
    }
    QCOMPARE(store->writes, 0);
    QCOMPARE(store->value(present), std::optional<QString>(seed));
    // The absent entry must still be absent after the failure.
    QVERIFY(!store->value(present == key(kX25519Key) ? key(kEd25519Key) : key(kX25519Key)));
}

void KeysDeviceTest::malformedSeedFailsWithoutQuotingIt_data() {
    QTest::addColumn<QString>("stored");
    // The asterisks lie outside the base64 alphabet, so decoding itself has to fail.
    QTest::newRow("not base64") << QStringLiteral("secret*seed*text");
    // This text decodes without trouble but to 16 bytes instead of 32, so the length check has to
    // refuse it.
    QTest::newRow("16 bytes") << tss::b64e(QByteArray("0123456789abcdef"));
}

void KeysDeviceTest::malformedSeedFailsWithoutQuotingIt() {
    QFETCH(QString, stored);
    store->set(key(kX25519Key), stored);
    // The other seed is valid; without it the load would fail with the "only one" StateError
    // before telling anything about malformed entries.
    store->set(key(kEd25519Key), tss::b64e(QByteArray(32, '\x22')));
    try {
        runTask(DeviceIdentity::load());
        QFAIL("a malformed seed was loaded");
    } catch (const FormatError &e) {
        // Error messages can end up on a screen or in a log, so the stored text, which may be most
        // of a real seed, must not be part of one.
        QVERIFY(!e.message().contains(stored));
    }
    QCOMPARE(store->value(key(kX25519Key)), std::optional<QString>(stored)); // not replaced
}

// ---------------------------------------------------------------------------
// Safety code

void KeysDeviceTest::safetyCodeFollowsItsDefinition() {
    const DeviceIdentity me = runTask(DeviceIdentity::load());
    // The order matters: the X25519 key comes first, then the Ed25519 key. Swapped, the same
    // device would have another code.
    QCOMPARE(me.safety(), safetyCodeByHand(me.x.pub + me.ed.pub));
    // A fixed input of 64 bytes, the size of the two public keys together, gives the same
    // comparison on every run.
    QCOMPARE(tss::safetyCode(QByteArray(64, '\0')), safetyCodeByHand(QByteArray(64, '\0')));
}

void KeysDeviceTest::safetyCodeKeepsLeadingZeros() {
    // Fixed inputs (a counter in the first two bytes), each checked against the code
    // computed by hand, until one gives a first group below 10: it keeps its zeros.
    bool sawSmall = false;
    // A first group from 000 to 009 is ten cases in a thousand, about one input in a hundred, so
    // 5000 tries are ample and the loop normally stops much earlier.
    for (int i = 0; i < 5000 && !sawSmall; ++i) {
        QByteArray input(64, '\0');
        // The counter is spread over two bytes: 300 gives 300 & 0xff = 44 here and 300 >> 8 = 1 in
        // the next byte.
        input[0] = char(i & 0xff);
        input[1] = char(i >> 8);
        const QString code = tss::safetyCode(input);
        QCOMPARE(code, safetyCodeByHand(input));
        QCOMPARE(code.size(), 23);
        if (code.startsWith(QLatin1String("00"))) sawSmall = true;
    }
    // Without this check the loop could end without having met a small group, and the test would
    // have shown nothing about leading zeros.
    QVERIFY(sawSmall);
}

// ---------------------------------------------------------------------------
// Registration

void KeysDeviceTest::registrationSendsTheKeysAndTheStoreInUse() {
    FakeService fake(FakeService::Fallback::NotFound);
    // The scripted code is not computed from the keys, so getting it back below shows that
    // registerDevice returns the service's answer.
    fake.replyJson("POST", "/v1/bequora/keys/devices", 201,
                   QJsonObject{{"id", "dev-1"}, {"safety_code", "001 002 003 004 005 006"}});
    TrackBApi api(QStringLiteral("tok"), QUrl(fake.baseUrl()));
    // Not const: registerDevice stores the id it is given in this object as well as in the secure
    // store.
    DeviceIdentity me = runTask(DeviceIdentity::load());

    QCOMPARE(runTask(me.registerDevice(api, QStringLiteral("My device"))), QStringLiteral("001 002 003 004 005 006"));
    const auto r = fake.lastRequest();
    // The whole object is compared, so an extra member in the request fails the test just as a
    // missing one does.
    QCOMPARE(r.json().toObject(), (QJsonObject{{"x25519_pub", tss::b64e(me.x.pub)},
                                               {"ed25519_pub", tss::b64e(me.ed.pub)},
                                               {"label", "My device"},
                                               {"platform", "linux"},
                                               {"keystore", "file"}}));
    QCOMPARE(me.id, std::optional<QString>(QStringLiteral("dev-1")));
    QCOMPARE(store->value(key(kDeviceIdKey)), std::optional<QString>(QStringLiteral("dev-1")));
    // Nothing secret travels.
    QVERIFY(!r.body.contains(tss::b64e(me.x.seed).toUtf8()));
    QVERIFY(!r.body.contains(tss::b64e(me.ed.seed).toUtf8()));
}

void KeysDeviceTest::registrationAnswer_data() {
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<std::optional<QString>>("storedId");
    QTest::addColumn<bool>("fails");
    QTest::newRow("id and code") << QJsonObject{{"id", "dev-2"}, {"safety_code", "1"}}
                                 << std::optional<QString>(QStringLiteral("dev-2")) << false;
    // The id is stored before the safety code is read, so a bad code makes the call fail while the
    // new id stays.
    QTest::newRow("no safety code: fails after the id was stored")
        << QJsonObject{{"id", "dev-2"}} << std::optional<QString>(QStringLiteral("dev-2")) << true;
    // A JSON number is not converted to text; it counts as a failure like a missing code.
    QTest::newRow("safety code not text") << QJsonObject{{"id", "dev-2"}, {"safety_code", 123}}
                                          << std::optional<QString>(QStringLiteral("dev-2")) << true;
    // An answer without an id clears the old one, both in the object and in the store, and is no
    // failure.
    QTest::newRow("no id: the stored id goes")
        << QJsonObject{{"safety_code", "1"}} << std::optional<QString>() << false;
}

void KeysDeviceTest::registrationAnswer() {
    QFETCH(QJsonObject, answer);
    QFETCH(std::optional<QString>, storedId);
    QFETCH(bool, fails);
    // An old id is in place first, so each row shows whether it was replaced or removed.
    store->set(key(kDeviceIdKey), QStringLiteral("dev-old"));
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson("POST", "/v1/bequora/keys/devices", 200, answer);
    TrackBApi api(QStringLiteral("tok"), QUrl(fake.baseUrl()));
    DeviceIdentity me = runTask(DeviceIdentity::load());
    QCOMPARE(me.id, std::optional<QString>(QStringLiteral("dev-old")));

    bool failed = false;
    try {
        runTask(me.registerDevice(api, QStringLiteral("Steward device")));
    } catch (const TypeFailure &) {
        failed = true;
    }
    QCOMPARE(failed, fails);
    // The object and the store must agree after a failure too; otherwise the next load would bring
    // back another id than the one in use.
    QCOMPARE(me.id, storedId);
    QCOMPARE(store->value(key(kDeviceIdKey)), storedId);
}

void KeysDeviceTest::refusedRegistrationKeepsTheStoredId() {
    store->set(key(kDeviceIdKey), QStringLiteral("dev-old"));
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyDetail("POST", "/v1/bequora/keys/devices", 400, "Too many devices.");
    TrackBApi api(QStringLiteral("tok"), QUrl(fake.baseUrl()));
    DeviceIdentity me = runTask(DeviceIdentity::load());
    try {
        runTask(me.registerDevice(api, QStringLiteral("My device")));
        QFAIL("a refused registration succeeded");
    } catch (const ApiError &e) {
        // The service's own text has to reach the caller through detail(), and the checks below
        // show that a refusal leaves the old id in both places.
        QCOMPARE(e.detail(), QStringLiteral("Too many devices."));
    }
    QCOMPARE(me.id, std::optional<QString>(QStringLiteral("dev-old")));
    QCOMPARE(store->value(key(kDeviceIdKey)), std::optional<QString>(QStringLiteral("dev-old")));
}

void KeysDeviceTest::standInComputesTheSameSafetyCode() {
    FakeService fake;
    const auto &account = fake.standIn().createAccount(QStringLiteral("Ada"), QStringLiteral("ada@example.org"),
                                                       QStringLiteral("secret-pass"));
    TrackBApi api(fake.standIn().issueToken(account.userId), QUrl(fake.baseUrl()));
    DeviceIdentity me = runTask(DeviceIdentity::load());

    const QString code = runTask(me.registerDevice(api, QStringLiteral("My device")));
    QCOMPARE(code, me.safety());
    QVERIFY(me.id && !me.id->isEmpty());
    // Registering again keeps the id.
    const std::optional<QString> firstId = me.id;
    QCOMPARE(runTask(me.registerDevice(api, QStringLiteral("My device"))), code);
    QCOMPARE(me.id, firstId);
}

// ---------------------------------------------------------------------------
// Remembered secrets and ephemeral keys

void KeysDeviceTest::rememberedSecretsComeBackExactly() {
    const tss::BigInt small(5);
    // The group order minus 1 is the largest scalar in range; together with 5 it covers a value
    // that fills the encoding and one that leaves it nearly empty.
    const tss::BigInt large = tss::groupOrder() - tss::BigInt(1);
    runTask(rememberSecret(QStringLiteral("ks-1"), 1, small));
    runTask(rememberSecret(QStringLiteral("ks-1"), 2, large));

    QCOMPARE(runTask(recallSecret(QStringLiteral("ks-1"), 1)), std::optional<tss::BigInt>(small));
    QCOMPARE(runTask(recallSecret(QStringLiteral("ks-1"), 2)), std::optional<tss::BigInt>(large));
    // An unknown version or key set gives an empty result, not an error.
    QVERIFY(!runTask(recallSecret(QStringLiteral("ks-1"), 3)));
    QVERIFY(!runTask(recallSecret(QStringLiteral("ks-2"), 1)));

    // The secrets share one entry, a JSON object with "keyset:version" as the member name. A
    // changed name or encoding would make secrets already stored unreadable.
    const QJsonObject stored = QJsonDocument::fromJson(store->value(key(kSecretsKey))->toUtf8()).object();
    QCOMPARE(stored.value("ks-1:2").toString(), tss::b64e(tss::scalarEncode(large)));
}

void KeysDeviceTest::overlappingRememberCallsKeepEveryEntry() {
    std::vector<QCoro::Task<void>> tasks;
    // Each call has to read the shared JSON entry, add its member and write it back. If two
    // interleaved, the later write would drop the member the earlier one had just added.
    for (int v = 1; v <= 6; ++v) tasks.push_back(rememberSecret(QStringLiteral("ks"), v, tss::BigInt(100 + v)));
    tasks.push_back(saveEphemeral(QStringLiteral("req-a"), tss::XKeys::fromSeed(QByteArray(32, 'a'))));
    tasks.push_back(saveEphemeral(QStringLiteral("req-b"), tss::XKeys::fromSeed(QByteArray(32, 'b'))));
    runTask(all(std::move(tasks)));

    for (int v = 1; v <= 6; ++v)
        QCOMPARE(runTask(recallSecret(QStringLiteral("ks"), v)), std::optional<tss::BigInt>(tss::BigInt(100 + v)));
    QVERIFY(runTask(loadEphemeral(QStringLiteral("req-a"))));
    QVERIFY(runTask(loadEphemeral(QStringLiteral("req-b"))));
}

void KeysDeviceTest::rememberedSecretOutOfRangeFails() {
    // The group order itself is the first value past the range, one more than the largest secret
    // accepted in rememberedSecretsComeBackExactly.
    const QString outOfRange = tss::b64e(tss::intLe(tss::groupOrder()));
    store->set(key(kSecretsKey), QString::fromUtf8(QJsonDocument(QJsonObject{{"ks:1", outOfRange}}).toJson()));
    try {
        runTask(recallSecret(QStringLiteral("ks"), 1));
        QFAIL("an out-of-range secret was recalled");
    } catch (const FormatError &e) {
        QCOMPARE(e.message(), QStringLiteral("scalar out of range"));
    }
    // The closing bracket is missing, so the entry is not valid JSON. The text inside it must not
    // turn up in the error.
    const QString malformed = QStringLiteral("[\"c2VjcmV0LXZhbHVl\"");
    store->set(key(kSecretsKey), malformed);
    try {
        runTask(recallSecret(QStringLiteral("ks"), 1));
        QFAIL("a malformed entry was read");
    } catch (const FormatError &e) {
        QVERIFY(!e.message().contains(QLatin1String("c2VjcmV0LXZhbHVl")));
    }
    QCOMPARE(store->value(key(kSecretsKey)), std::optional<QString>(malformed)); // left as it was
}

void KeysDeviceTest::ephemeralKeys() {
    const tss::XKeys keys = tss::XKeys::generate();
    runTask(saveEphemeral(QStringLiteral("req-1"), keys));
    const std::optional<tss::XKeys> back = runTask(loadEphemeral(QStringLiteral("req-1")));
    QVERIFY(back);
    QCOMPARE(back->seed, keys.seed);
    QCOMPARE(back->pub, keys.pub);
    QVERIFY(!runTask(loadEphemeral(QStringLiteral("req-unknown"))));
}

// ---------------------------------------------------------------------------
// Recovery secret and phrase

void KeysDeviceTest::recoverySecretIsMadeOnceAndKept() {
    // As with the identity, both calls overlap on an empty store; a single write shows that one
    // secret was made and both callers got it.
    auto a = recoverySecret();
    auto b = recoverySecret();
    const QByteArray second = runTask(std::move(b));
    const QByteArray first = runTask(std::move(a));
    QCOMPARE(first.size(), 32);
    QCOMPARE(second, first);
    QCOMPARE(store->writes, 1);
    QCOMPARE(store->value(key(kRecoveryKey)), std::optional<QString>(tss::b64e(first)));
    QCOMPARE(runTask(recoverySecret()), first);
}

void KeysDeviceTest::recoveryPhrase_data() {
    QTest::addColumn<QByteArray>("secret");
    QTest::addColumn<QString>("phrase");
    // Thirteen groups of four symbols and twelve hyphens make 64 characters. At five bits a
    // symbol, 52 symbols hold 260 bits: the 256 of the secret and four zero bits at the end.
    const QString allA = QStringLiteral("AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA");
    QTest::newRow("zeros") << QByteArray(32, '\0') << allA;
    QByteArray lowBit(32, '\0');
    lowBit[0] = 1;
    QTest::newRow("bit 0: first symbol") << lowBit << QString(allA).replace(0, 1, QLatin1Char('B'));
    QByteArray bit5(32, '\0');
    bit5[0] = 0x20;
    QTest::newRow("bit 5: second symbol") << bit5 << QString(allA).replace(1, 1, QLatin1Char('B'));
    QByteArray top(32, '\0');
    // The top bit of byte 31 is bit 31 * 8 + 7 = 255 = 51 * 5, the lowest bit of symbol 51 counted
    // from 0. Twelve hyphens stand before it, so it is at text position 63.
    top[31] = char(0x80);
    QTest::newRow("bit 255: last symbol") << top << QString(allA).replace(63, 1, QLatin1Char('B'));
    // Every full symbol has the value 31, written "9"; the last one holds bit 255 alone, so its
    // value is 1, written "B".
    QTest::newRow("all ones") << QByteArray(32, '\xff')
                              << QStringLiteral("9999-9999-9999-9999-9999-9999-9999-9999-9999-9999-9999-9999-999B");
}

void KeysDeviceTest::recoveryPhrase() {
    QFETCH(QByteArray, secret);
    QFETCH(QString, phrase);
    // The namespace is needed because this test method has the same name and would hide the
    // function.
    QCOMPARE(devicekeys::recoveryPhrase(secret), phrase);
}

void KeysDeviceTest::recoveryPhraseShape() {
    for (int i = 0; i < 50; ++i) {
        const QString phrase = devicekeys::recoveryPhrase(tss::randomBytes(32));
        QCOMPARE(phrase.size(), 64);
        QCOMPARE(phrase.count(QLatin1Char('-')), 12);
        QVERIFY(!phrase.endsWith(QLatin1Char('-')));
        // The last symbol carries one bit of the secret, so it can be just one of two letters.
        QVERIFY(phrase.endsWith(QLatin1Char('A')) || phrase.endsWith(QLatin1Char('B')));
    }
    bool refused = false;
    try {
        devicekeys::recoveryPhrase(QByteArray(31, '\0'));
    } catch (const tss::ArgumentError &) {
        refused = true;
    }
    QVERIFY(refused);
}

// ---------------------------------------------------------------------------
// Binding of a release request to its device

void KeysDeviceTest::requestBindingNamesThisDevice() {
    const DeviceIdentity me = runTask(DeviceIdentity::load());
    const tss::XKeys ephemeral = tss::XKeys::generate();
    const QJsonObject binding = requestBinding(me, QStringLiteral("ks-1"), ephemeral.pub);
    // Verification returns the keys and the safety code taken from the binding, so a caller can
    // compare them with what it knows about the requester.
    const BoundRequester who = verifyRequestBinding(binding, QStringLiteral("ks-1"));
    QCOMPARE(who.ephemeralPub, ephemeral.pub);
    QCOMPARE(who.x25519Pub, me.x.pub);
    QCOMPARE(who.ed25519Pub, me.ed.pub);
    QCOMPARE(who.safetyCode, me.safety());
    // Every request gets its own nonce.
    QVERIFY(requestBinding(me, QStringLiteral("ks-1"), ephemeral.pub).value(QStringLiteral("nonce")) !=
            binding.value(QStringLiteral("nonce")));
}

void KeysDeviceTest::alteredRequestBindingIsRefused_data() {
    QTest::addColumn<QString>("member");
    QTest::addColumn<QJsonValue>("value"); // undefined: the member is removed
    QTest::addColumn<QString>("expectedKeyset");
    // A key of the right length, so rows using it are refused because the signature no longer
    // fits, not because of the key's size.
    const QString otherKey = tss::b64e(tss::XKeys::generate().pub);
    const QString ks = QStringLiteral("ks-1");
    QTest::newRow("ephemeral key swapped") << "ephemeral_pub" << QJsonValue(otherKey) << ks;
    QTest::newRow("device key swapped") << "x25519_pub" << QJsonValue(otherKey) << ks;
    QTest::newRow("nonce changed") << "nonce" << QJsonValue(QStringLiteral("AAAA")) << ks;
    QTest::newRow("other key set named") << "keyset" << QJsonValue(QStringLiteral("ks-2")) << ks;
    // Here the binding is untouched and properly signed; it is refused because it names ks-1 while
    // the caller expects ks-2.
    QTest::newRow("for another key set") << "" << QJsonValue() << QStringLiteral("ks-2");
    QTest::newRow("signature missing") << "sig" << QJsonValue(QJsonValue::Undefined) << ks;
    // Four base64 characters decode to three bytes, far short of a key.
    QTest::newRow("short ephemeral key") << "ephemeral_pub" << QJsonValue(QStringLiteral("AAAA")) << ks;
    QTest::newRow("signing key not a text") << "ed25519_pub" << QJsonValue(7) << ks;
}

void KeysDeviceTest::alteredRequestBindingIsRefused() {
    QFETCH(QString, member);
    QFETCH(QJsonValue, value);
    QFETCH(QString, expectedKeyset);
    const DeviceIdentity me = runTask(DeviceIdentity::load());
    QJsonObject binding = requestBinding(me, QStringLiteral("ks-1"), tss::XKeys::generate().pub);
    if (!member.isEmpty()) {
        if (value.isUndefined()) binding.remove(member);
        else binding.insert(member, value);
    }
    // Rows with a wrong type or length must end in the same StateError as a bad signature, so
    // callers have one type to catch.
    QVERIFY_THROWS_EXCEPTION(StateError, verifyRequestBinding(binding, expectedKeyset));
}

// Uses a QCoreApplication, so these tests run without a display.
QTEST_GUILESS_MAIN(KeysDeviceTest)
#include "tst_keys_device.moc"

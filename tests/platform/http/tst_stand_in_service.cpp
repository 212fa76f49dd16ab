// The stand-in service: sign-in and register as the application reads them, the
// route table and its guard, the fake-service fixture's scripting, the saved state,
// and the stand-in-service program.

#include "account_state.h"
#include "fake_service.h"
#include "http_test_util.h"
#include "routes/route_registrar.h"
#include "saved_form.h"
#include "stand_in_service.h"
#include "state_lock.h"
#include "support/file_bytes.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace httptest;
using namespace std::chrono_literals;
using standin::FakeService;
using standin::Reply;
using standin::StandInService;
using standin::StateLock;
using testsupport::fileBytes;
using testsupport::writeFile;

namespace {

// Builds the body that most register requests here send. Values go in as given, so the refusal
// rows can pass a blank name or an address with a trailing space, and a caller can insert further
// members, such as invite_code, into the returned object.
QJsonObject registration(const QString &name, const QString &email, const QString &password) {
    return QJsonObject{{"name", name}, {"email", email}, {"password", password}};
}

// The stand-in-service program, started with `arguments` (in `folder` when given, and
// after `inChild` ran in the child process when given); killed (SIGKILL) when it goes,
// with no chance to save on the way out, as scripts/run kills a service that does not
// stop.
class Program {
public:
    // Starts the program and returns without waiting for it. A start that fails shows up later, as
    // an empty string from waitForListening() or in the state of process().
    explicit Program(const QStringList &arguments, const QString &folder = {},
                     const std::function<void()> &inChild = {}) {
        m_process.setProgram(QStringLiteral(STAND_IN_SERVICE_PROGRAM));
        m_process.setArguments(arguments);
        // Without a folder the program inherits the test's own working directory. The run without
        // --state is given an empty one, so that any file it dropped there would be seen.
        if (!folder.isEmpty()) m_process.setWorkingDirectory(folder);
        // The modifier runs in the child between fork and exec, so it has to be set before
        // start(). What it changes must survive exec to matter: an ignored signal does, an
        // installed handler does not.
        if (inChild) m_process.setChildProcessModifier(inChild);
        m_process.start();
    }
    ~Program() {
        // SIGKILL cannot be caught, so whatever the next run finds on disk was written while this
        // one was still serving. On a program that has already ended, as in the refused starts,
        // this does nothing.
        m_process.kill();
        // Waits until the process is gone before the destructor returns. Tests that start a second
        // Program on the same files put the first in a block of its own and rely on this: at the
        // closing brace the earlier run no longer holds the state.
        m_process.waitForFinished(5000);
    }
    // The base URL ("http://127.0.0.1:PORT") once the program listens; empty when it
    // does not come up.
    QString waitForListening() {
        // Covers a program that cannot be executed at all. The empty string it returns is what
        // callers check first, with the error output as the failure message.
        if (!m_process.waitForStarted(10000)) return {};
        // The line may arrive in several pieces, so they are gathered until a line feed is in. The
        // loop also ends when the program finishes or when sixty seconds pass without new output;
        // the limit is for one wait, not for the whole start. What is read here is gone from the
        // process's buffer, so a later read of its output gives only what came after.
        QByteArray line;
        while (!line.contains('\n') && m_process.waitForReadyRead(60000)) line += m_process.readAllStandardOutput();
        const auto match = QRegularExpression(QStringLiteral("^listening on (http://127\\.0\\.0\\.1:\\d+)\n$"))
                               .match(QString::fromUtf8(line));
        return match.hasMatch() ? match.captured(1) : QString();
    }
    // Gives the tests the exit code, the running state and the raw output. Standard error read
    // directly through it is taken away from errors(), which then cannot return those bytes.
    QProcess &process() { return m_process; }
    // All it wrote to its standard error so far.
    QByteArray errors() {
        // QProcess hands over every byte once, so the text is gathered in m_errors and each call
        // returns the whole of it from the start. That lets a test poll for one message and search
        // the same log for another later. The call does not wait: it sees what QProcess has
        // received by then.
        m_errors += m_process.readAllStandardError();
        return m_errors;
    }

private:
    QProcess m_process;
    QByteArray m_errors;
};

// The custodian keys the service at `origin` publishes, as {key_id: ed25519_pub}.
QJsonObject publishedCustodianKeys(const QString &origin) {
    // The trust route is asked with a token, so an account is registered first. Its e-mail is
    // fixed, so a second call on a service that still knows Kit would be refused and the exception
    // would leave this function. The callers start their programs without --state, so each run
    // begins without that account.
    HttpClient client(optionsFor(origin + "/v1"));
    const Response registered = testsupport::runTask(
        client.send(jsonRequest("POST", "/auth/register", registration("Kit", "kit@example.com", "password1"))));
    Request trust;
    trust.path = QStringLiteral("/bequora/trust/custodian");
    trust.headers.insert("Authorization", "Bearer " + registered.json().toObject().value("token").toString().toUtf8());
    // Keyed by id, so that comparing two runs compares ids and keys together, whatever order the
    // service lists them in.
    QJsonObject keys;
    // The range is the array that toArray() returns by value, so it stays alive for the loop
    // although the reply it was read from is already gone.
    for (const QJsonValue &key : testsupport::runTask(client.send(trust)).json().toObject().value("keys").toArray())
        keys.insert(key.toObject().value("key_id").toString(), key.toObject().value("ed25519_pub"));
    return keys;
}

// A request with the bearer token to the service at `origin`: its status and JSON body
// (for a refusal, the status and the body's "detail" as {"detail": ...}).
QPair<int, QJsonObject> signedIn(const QString &origin, const QByteArray &method, const QString &path,
                                 const QString &token, const QJsonValue &body = {}) {
    // The base already holds "/v1", so paths given here start after it ("/bequora/profile").
    // sendTo() below differs: its paths start at the origin and carry "/v1" themselves.
    HttpClient client(optionsFor(origin + "/v1"));
    Request r = jsonRequest(method, path, body);
    // The default argument is a null QJsonValue, which jsonRequest would otherwise be left to
    // carry as a JSON body. Setting the body to monostate sends none at all, as a GET should.
    if (body.isNull()) r.body = std::monostate{};
    r.headers.insert("Authorization", "Bearer " + token.toUtf8());
    // The client reports a refusal by throwing HttpFailure, while the tests want to compare
    // statuses. Both ways out therefore end in the same pair, for example 200 with the profile or
    // 401 with {"detail": ...}.
    try {
        const Response response = testsupport::runTask(client.send(r));
        return {response.status, response.json().toObject()};
    } catch (const HttpFailure &failure) {
        // No reply at all, for instance a refused connection. -1 is no HTTP status, so a
        // comparison with an expected one fails plainly.
        if (!failure.response()) return {-1, {}};
        return {failure.response()->status, failure.response()->json().toObject()};
    }
}

// The status of a request without a token to the service at `origin`.
int statusOf(const QString &origin, const QByteArray &method, const QString &path, const QJsonObject &body) {
    // Used for register and sign-in, which are called before there is a token. The body is
    // dropped, so a test that needs the token from the reply goes through registeredToken() or its
    // own client.
    HttpClient client(optionsFor(origin + "/v1"));
    try {
        return testsupport::runTask(client.send(jsonRequest(method, path, body))).status;
    } catch (const HttpFailure &failure) {
        // As in signedIn(), a refusal gives its own status and a missing reply gives -1, so an
        // expected 401 cannot be mistaken for a service that is not there.
        return failure.response() ? failure.response()->status : -1;
    }
}

// A saved state of one account ("bo@example.com", "password1") with one token and one
// story; `token` gets the token.
QJsonObject savedStateOfOneAccount(QString *token) {
    // A service inside the test process makes the state, so the text has the form saveState()
    // really gives. The damage rows then alter one thing in a state that is otherwise valid, and
    // the refusal can be put down to that one thing.
    StandInService service;
    const auto &account = service.createAccount("Bo", "bo@example.com", "password1");
    *token = service.issueToken(account.userId);
    // Written straight into the owner's data and not through a route. The damage rows edit the
    // first entry of the saved owners and its stories, so there must be an owner with data here.
    service.accountState().owner(account).stories.append(QJsonObject{{"id", "sto_1"}, {"title", "The farm"}});
    return service.saveState();
}

// Every permission bit beyond the user's own. A file's permissions masked with this are empty when
// the file is the user's alone: mode 0600 leaves nothing, mode 0640 leaves ReadGroup and fails the
// comparison.
constexpr auto kGroupOrOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

// A request to the service at `origin` (its path from the origin on), with the bearer
// token when one is given: the reply's status and body (-1 and nothing when there was
// no reply).
QPair<int, QByteArray> sendTo(const QString &origin, Request request, const QString &token = {}) {
    // The base is the bare origin because some addresses lie outside "/v1", such as
    // "/media/files/<id>" and "/api/v1/beta/sessions".
    HttpClient client(optionsFor(origin));
    // jsonRequest(method, path, {}): no body at all.
    if (const auto *json = std::get_if<QJsonValue>(&request.body); json && json->isNull())
        request.body = std::monostate{};
    // With an empty token no Authorization header is sent at all. The upload test fetches the
    // stored photo this way.
    if (!token.isEmpty()) request.headers.insert("Authorization", "Bearer " + token.toUtf8());
    try {
        // The body is returned as raw bytes, since the photo has to be compared byte for byte.
        // Callers that expect JSON parse it themselves.
        const Response response = testsupport::runTask(client.send(request));
        return {response.status, response.body};
    } catch (const HttpFailure &failure) {
        if (!failure.response()) return {-1, {}};
        return {failure.response()->status, failure.response()->body};
    }
}

// The token of a new account on the service at `origin`.
QString registeredToken(const QString &origin, const QString &name, const QString &email) {
    // A refused registration has no "token" in its body, so the result is then an empty string and
    // no exception. The password is "password1" for every account made here.
    const auto reply = sendTo(origin, jsonRequest("POST", "/v1/auth/register", registration(name, email, "password1")));
    return QJsonDocument::fromJson(reply.second).object().value("token").toString();
}

// A reply's JSON as compact text (members in Qt's order), for looking for a member.
QByteArray compact(const QByteArray &json) { return QJsonDocument::fromJson(json).toJson(QJsonDocument::Compact); }

// The file's inode: a file replaced (written anew and renamed over) has another one.
ino_t inodeOf(const QString &path) {
    // Gives 0 when the file cannot be examined. Two failures would therefore compare equal, which
    // is why the upload test first checks that both inodes are not 0.
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// A record of every kind of member the saved form knows.
struct SavedSample {
    QString text;
    bool flag = false;
    int whole = 0;
    double real = 0;
    QDateTime time;
    QByteArray bytes;
    QJsonValue any;
    QJsonObject object;
    // Left unset, it is written as null; the refusal rows show that a text such as "7" is not
    // accepted in its place.
    std::optional<int> maybe;
    QList<int> numbers;
    QSet<QString> tags;
    // The keys are numbers in memory and texts in JSON, but the order written is that of the
    // numbers: 2 comes before 10, although "10" sorts before "2" as text.
    QMap<int, QString> byNumber;
    // A hash has no order of its own, so the writer has to sort the keys for the same data to give
    // the same text.
    QHash<QString, QList<QByteArray>> nested;
    // Records inside a record, so describe() is reached again for each child. The list keeps its
    // elements outside the struct, which is what allows the type to hold a list of itself.
    QList<SavedSample> children;
};

// The one list of member names, used for writing as well as for reading, so the two cannot drift
// apart. The order of these lines is the order in the text. A member added to SavedSample needs a
// line here, a term in operator== and its name in the keys that savedFormReadsBackWhatItWrote()
// expects.
template <typename Fields>
void describe(Fields &f, SavedSample &s) {
    f("text", s.text);
    f("flag", s.flag);
    f("whole", s.whole);
    f("real", s.real);
    f("time", s.time);
    f("bytes", s.bytes);
    f("any", s.any);
    f("object", s.object);
    f("maybe", s.maybe);
    f("numbers", s.numbers);
    f("tags", s.tags);
    // The name in the text is independent of the C++ name, and the refusal rows use the name in
    // the text.
    f("by_number", s.byNumber);
    f("nested", s.nested);
    f("children", s.children);
}

// Compares children by comparing their members in turn, down to records without children. Doubles
// are compared exactly, so 0.7 must come back as the very same value. A member missing from this
// list could be lost in the round trip without any test failing.
bool operator==(const SavedSample &a, const SavedSample &b) {
    return a.text == b.text && a.flag == b.flag && a.whole == b.whole && a.real == b.real && a.time == b.time &&
           a.bytes == b.bytes && a.any == b.any && a.object == b.object && a.maybe == b.maybe &&
           a.numbers == b.numbers && a.tags == b.tags && a.byNumber == b.byNumber && a.nested == b.nested &&
           a.children == b.children;
}

// The signals the process `pid` catches and those it ignores, as bit masks (bit n-1
// for signal n), from /proc; nothing when they cannot be read.
std::optional<QPair<quint64, quint64>> caughtAndIgnoredSignals(qint64 pid) {
    // Linux only. The process must still exist: once it has ended and been reaped, its folder
    // under /proc is gone and the result is empty.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return std::nullopt;
    std::optional<quint64> caught;
    std::optional<quint64> ignored;
    // Read in one go, because files under /proc report a size of zero and cannot be read by their
    // length.
    for (const QByteArray &line : status.readAll().split('\n')) {
        bool ok = false;
        // Both labels are seven characters long, so mid(7) leaves the white space and the
        // hexadecimal mask. For example "SigIgn:" followed by 0000000000000002 gives 2, which is
        // signalBit(2), SIGINT.
        if (line.startsWith("SigCgt:")) caught = line.mid(7).trimmed().toULongLong(&ok, 16);
        else if (line.startsWith("SigIgn:")) ignored = line.mid(7).trimmed().toULongLong(&ok, 16);
        else continue;
        if (!ok) return std::nullopt;
    }
    // A mask of 0 is a valid answer (no such signal), so it is the optional that tells "line not
    // found" from "none".
    if (!caught || !ignored) return std::nullopt;
    return qMakePair(*caught, *ignored);
}

// Signals count from 1 and bits from 0: SIGTERM, 15, gives 1 << 14, or 0x4000. The 1 is widened to
// 64 bits first, so that signals above 32 fit as well. A signal of 0 would shift by -1 and must
// not be passed.
constexpr quint64 signalBit(int signal) { return quint64(1) << (signal - 1); }

// A descriptor of the process `pid` itself, through which a signal never reaches another
// process that took its id once it has ended and been reaped; -1 on failure.
int processDescriptor(qint64 pid) { return int(::syscall(SYS_pidfd_open, pid_t(pid), 0)); }
// Sends `signal` to the process of `descriptor`: 0, or -1 with errno.
int sendSignal(int descriptor, int signal) {
    // The null pointer asks for the same signal information that kill() would give, and the last
    // argument holds flags, of which none are set.
    return int(::syscall(SYS_pidfd_send_signal, descriptor, signal, nullptr, 0));
}

// The HTTP status and "detail" of a failed request.
QPair<int, QString> refusal(const std::optional<HttpFailure> &failure) {
    // A request that succeeded and one without a reply both give -1 and an empty text, so a test
    // that expected a refusal fails in its comparison and does not read through an empty optional.
    if (!failure || !failure->response()) return {-1, QString()};
    return {failure->response()->status, failure->response()->json().toObject().value("detail").toString()};
}

} // namespace

// Qt Test runs the private slots in the order they are declared, takes the rows of a test from the
// slot of the same name with "_data", and calls init() and cleanup() around every test and every
// row. Each row therefore starts with a new service that knows no accounts, and no test can lean
// on what an earlier one left.
class StandInServiceTest : public QObject {
    Q_OBJECT

private slots:
    void registerThenSignIn();
    void signInRefusals_data();
    void signInRefusals();
    void registerRefusals_data();
    void registerRefusals();
    void inviteCodeIsOptional_data();
    void inviteCodeIsOptional();

    void signedInRoutesNeedAKnownToken_data();
    void signedInRoutesNeedAKnownToken();
    void unknownPathAndWrongMethod();
    void literalSegmentsWinOverParameters();
    void registrarGivesHandlersTheirCall();

    void scriptsAnswerInTurnThenRepeat();
    void scriptOverridesStandInRoute();
    void fallbackNotFound();
    void responderSeesPathParameters();
    void anElementOfATemporaryListOutlivesTheList();

    void savedStateKeepsEveryMember();
    void restoringDamagedStateChangesNothing();
    void savedFormReadsBackWhatItWrote();
    void savedFormRefusesAnotherForm_data();
    void savedFormRefusesAnotherForm();

    void stateLockHasOneHolderAtATime();
    void stateLockSaysWhereItsHolderListens();

    void programServesSignIn();
    void programKeepsItsCustodianKeyAcrossRuns();
    void programKeepsItsStateOnlyWhenAsked();
    void programSetsADamagedStateFileAside_data();
    void programSetsADamagedStateFileAside();
    void programKeepsAMemoryAcrossRuns();
    void programKeepsAnAreasDataAcrossRuns_data();
    void programKeepsAnAreasDataAcrossRuns();
    void programKeepsAnUploadAsAFileOfItsOwn();
    void programSetsADamagedAreaFileAside_data();
    void programSetsADamagedAreaFileAside();
    void programRefusesAStateAnotherServes();
    void programRefusesALockFileThatIsALink_data();
    void programRefusesALockFileThatIsALink();
    void programKeepsAtItsStopWhatItCouldNotWrite_data();
    void programKeepsAtItsStopWhatItCouldNotWrite();
    void programLeavesAnIgnoredStopSignalIgnored_data();
    void programLeavesAnIgnoredStopSignalIgnored();

private:
    // Made by init() and deleted by cleanup(), so it is valid for the length of one test or row.
    FakeService *m_fake = nullptr;
    std::unique_ptr<HttpClient> m_client;

private slots:
    // Qt Test knows these two by name and does not run them as tests of their own, wherever in the
    // slots they are declared.
    void init();
    void cleanup();
};

// The service comes first because the client needs its address. That base URL ends in "/v1": a
// test sends "/auth/login", while scripts, routes and counts name the full "/v1/auth/login". The
// tests of the program also pass through here and leave this service unused.
void StandInServiceTest::init() {
    m_fake = new FakeService;
    m_client = std::make_unique<HttpClient>(optionsFor(m_fake->baseUrl()));
}

// Runs after a failed test too. The client is dropped before the service it talks to, and the
// pointer is cleared so that nothing is left pointing at a deleted service.
void StandInServiceTest::cleanup() {
    m_client.reset();
    delete m_fake;
    m_fake = nullptr;
}

// ---------------------------------------------------------------------------
// Sign-in and register

void StandInServiceTest::registerThenSignIn() {
    const Response registered = testsupport::runTask(m_client->send(
        jsonRequest("POST", "/auth/register", registration("Ada Lovelace", "Ada@Example.com", "correct horse"))));
    QVERIFY(registered.status >= 200 && registered.status <= 299);
    QVERIFY(registered.isJson());
    const QJsonObject r = registered.json().toObject();
    QVERIFY(r.value("user_id").isString() && !r.value("user_id").toString().isEmpty());
    QCOMPARE(r.value("name").toString(), QStringLiteral("Ada Lovelace"));
    // The address comes back in the spelling it was registered with. Only the matching ignores
    // case, as the sign-in below shows.
    QCOMPARE(r.value("email").toString(), QStringLiteral("Ada@Example.com"));
    QVERIFY(!r.value("token").toString().isEmpty());

    // The e-mail is matched without regard to letter case.
    const Response signedIn = testsupport::runTask(m_client->send(
        jsonRequest("POST", "/auth/login", QJsonObject{{"email", "ada@example.com"}, {"password", "correct horse"}})));
    QCOMPARE(signedIn.status, 200);
    const QJsonObject s = signedIn.json().toObject();
    QCOMPARE(s.value("user_id"), r.value("user_id"));
    QCOMPARE(s.value("name"), r.value("name"));
    QVERIFY(!s.value("token").toString().isEmpty());
    // Each sign-in issues a token of its own and leaves the earlier ones working, so one account
    // can be signed in on two devices.
    QVERIFY(s.value("token") != r.value("token"));

    // Both tokens name the account.
    const auto *account = m_fake->standIn().accountForToken(r.value("token").toString());
    // Checked before the comparison, because two unknown tokens would both give null and so
    // compare equal. The comparison itself is of addresses: both tokens must lead to the one
    // account the service holds.
    QVERIFY(account);
    QCOMPARE(account, m_fake->standIn().accountForToken(s.value("token").toString()));
}

// The rows fall into two groups. A well-formed body with a wrong pair is a 401, and a body that
// lacks something usable is a 400.
void StandInServiceTest::signInRefusals_data() {
    QTest::addColumn<QJsonValue>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("detail");
    QTest::newRow("wrong password") << QJsonValue(QJsonObject{{"email", "bo@example.com"}, {"password", "wrong-one"}})
                                    << 401 << "Incorrect email or password.";
    // The same status and words as for a wrong password, so the reply does not tell whether the
    // address has an account.
    QTest::newRow("unknown e-mail") << QJsonValue(
                                           QJsonObject{{"email", "nobody@example.com"}, {"password", "password1"}})
                                    << 401 << "Incorrect email or password.";
    QTest::newRow("no password") << QJsonValue(QJsonObject{{"email", "bo@example.com"}}) << 400
                                 << "Email and password are required.";
    QTest::newRow("empty e-mail") << QJsonValue(QJsonObject{{"email", ""}, {"password", "password1"}}) << 400
                                  << "Email and password are required.";
    // A number is not turned into text: a member of the wrong type counts as missing.
    QTest::newRow("password not text") << QJsonValue(QJsonObject{{"email", "bo@example.com"}, {"password", 12345678}})
                                       << 400 << "Email and password are required.";
    QTest::newRow("not an object") << QJsonValue(QJsonArray{"bo@example.com"}) << 400
                                   << "The request body must be a JSON object.";
}

void StandInServiceTest::signInRefusals() {
    QFETCH(QJsonValue, body);
    QFETCH(int, status);
    QFETCH(QString, detail);
    // Made anew for every row, since init() gives every row a new service. Without Bo the "wrong
    // password" row would turn into a second "unknown e-mail" row and prove nothing more.
    m_fake->standIn().createAccount("Bo", "bo@example.com", "password1");
    const auto failure = failureOf(m_client->send(jsonRequest("POST", "/auth/login", body)));
    QVERIFY(failure);
    // The service did answer, with a status outside 2xx, and the client files 400 and 401 alike
    // under BadResponse. The status and detail then tell the rows apart.
    QCOMPARE(failure->kind(), FailureKind::BadResponse);
    QCOMPARE(refusal(failure), qMakePair(status, detail));
}

void StandInServiceTest::registerRefusals_data() {
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("detail");
    QTest::newRow("e-mail taken, other case") << registration("Bo Two", "BO@example.com ", "password2") << 409
                                              << "An account with this email already exists.";
    QTest::newRow("no name") << QJsonObject{{"email", "c@example.com"}, {"password", "password1"}} << 400
                             << "Name, email and password are required.";
    // Two spaces count as no name, so the name is trimmed before it is tested for being empty.
    QTest::newRow("blank name") << registration("  ", "c@example.com", "password1") << 400
                                << "Name, email and password are required.";
    QTest::newRow("no e-mail") << QJsonObject{{"name", "C"}, {"password", "password1"}} << 400
                               << "Name, email and password are required.";
    QTest::newRow("no password") << QJsonObject{{"name", "C"}, {"email", "c@example.com"}} << 400
                                 << "Name, email and password are required.";
    QTest::newRow("not an e-mail") << registration("C", "c.example.com", "password1") << 400
                                   << "Enter a valid email address.";
    // Seven characters, one below the limit of eight.
    QTest::newRow("short password") << registration("C", "c@example.com", "1234567") << 400
                                    << "Password must be at least 8 characters.";
}

void StandInServiceTest::registerRefusals() {
    QFETCH(QJsonObject, body);
    QFETCH(int, status);
    QFETCH(QString, detail);
    m_fake->standIn().createAccount("Bo", "bo@example.com", "password1");
    const auto failure = failureOf(m_client->send(jsonRequest("POST", "/auth/register", body)));
    QVERIFY(failure);
    QCOMPARE(refusal(failure), qMakePair(status, detail));
    // A refused registration must leave no account behind. The 409 row is left out because its
    // body names Bo's address and not this one.
    if (status != 409) QVERIFY(!m_fake->standIn().accountForEmail("c@example.com"));
}

void StandInServiceTest::inviteCodeIsOptional_data() {
    QTest::addColumn<QJsonValue>("inviteCode");
    // Undefined stands for "leave the member out". Null would not do for that, as it is a JSON
    // value that could itself be sent.
    QTest::newRow("none") << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("any code") << QJsonValue("FAMILY-2024");
}

void StandInServiceTest::inviteCodeIsOptional() {
    QFETCH(QJsonValue, inviteCode);
    QJsonObject body = registration("Dee", "dee@example.com", "password1");
    if (!inviteCode.isUndefined()) body.insert("invite_code", inviteCode);
    // Sent in both rows: registration must also go through with this further member in the body.
    body.insert("bequora_device_id", "usr_local");
    // There is no status check because a refusal would throw out of runTask and fail the test.
    const Response response = testsupport::runTask(m_client->send(jsonRequest("POST", "/auth/register", body)));
    QVERIFY(!response.json().toObject().value("token").toString().isEmpty());
}

// ---------------------------------------------------------------------------
// Routes

void StandInServiceTest::signedInRoutesNeedAKnownToken_data() {
    QTest::addColumn<QString>("authorization"); // "<token>" stands for a valid token
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("detail");
    // The refusals come in two kinds. Without a usable bearer token the detail is "Not signed
    // in."; a token that is there but unknown is treated as an expired session, which asks the
    // person to sign in again.
    QTest::newRow("valid") << "Bearer <token>" << 200 << "";
    // The scheme's name is matched without regard to case; the token after it is the same valid
    // one.
    QTest::newRow("scheme in lower case") << "bearer <token>" << 200 << "";
    QTest::newRow("none") << "" << 401 << "Not signed in.";
    // A scheme with nothing after it counts as no token, and so gets the first kind of refusal and
    // not the second.
    QTest::newRow("empty token") << "Bearer " << 401 << "Not signed in.";
    // The token itself is valid here, so this row shows that the scheme is looked at and not just
    // the last word of the header.
    QTest::newRow("other scheme") << "Basic <token>" << 401 << "Not signed in.";
    QTest::newRow("unknown token") << "Bearer not-a-token" << 401 << "Your session has expired. Please sign in again.";
}

void StandInServiceTest::signedInRoutesNeedAKnownToken() {
    QFETCH(QString, authorization);
    QFETCH(int, status);
    QFETCH(QString, detail);

    auto &service = m_fake->standIn();
    service.addRoute("GET", "/v1/test/whoami", StandInService::Access::SignedIn,
                     [](const standin::ReceivedRequest &, const standin::Account *account) {
                         // The handler reads the account without a null check. It may, because a
                         // SignedIn route refuses the request before the handler runs unless the
                         // token leads to an account; a handler on a Public route has no such
                         // promise.
                         return Reply::json(200, QJsonObject{{"email", account->email}});
                     });
    const auto &account = service.createAccount("Eve", "eve@example.com", "password1");
    const QString token = service.issueToken(account.userId);

    Request r{"GET", "/test/whoami", {}, {}, {}};
    // The real token exists only now, so the row's placeholder is filled in here. For the row
    // "none" no header is set at all, which is a different case from an empty one.
    if (!authorization.isEmpty()) r.headers.insert("Authorization", authorization.replace("<token>", token).toUtf8());
    if (status == 200) {
        const Response response = testsupport::runTask(m_client->send(r));
        QCOMPARE(response.json().toObject().value("email").toString(), QStringLiteral("eve@example.com"));
    } else {
        const auto failure = failureOf(m_client->send(r));
        QCOMPARE(refusal(failure), qMakePair(status, detail));
    }
}

void StandInServiceTest::unknownPathAndWrongMethod() {
    // Two kinds of miss: a path that no route has is 404, while a path that exists for another
    // method is 405. "/auth/login" is served for POST, so a GET on it is the second kind.
    auto failure = failureOf(m_client->send(Request{"GET", "/nothing/here", {}, {}, {}}));
    QCOMPARE(refusal(failure), qMakePair(404, QStringLiteral("Not Found")));
    failure = failureOf(m_client->send(Request{"GET", "/auth/login", {}, {}, {}}));
    QCOMPARE(refusal(failure), qMakePair(405, QStringLiteral("Method Not Allowed")));
}

void StandInServiceTest::literalSegmentsWinOverParameters() {
    auto &service = m_fake->standIn();
    // Returns a handler that holds its own copy of `which`, since it is called long after answer()
    // has returned. The literal route has no parameter, so its "id" is simply empty.
    auto answer = [](const QString &which) {
        return [which](const standin::ReceivedRequest &r, const standin::Account *) {
            return Reply::json(200, QJsonObject{{"route", which}, {"id", r.params.value("id")}});
        };
    };
    // The route with the parameter is added first on purpose. If the first match in order of
    // adding won, "/things/inbox" would be answered "by id" and the test would fail.
    service.addRoute("GET", "/v1/things/{id}", StandInService::Access::Public, answer("by id"));
    service.addRoute("GET", "/v1/things/inbox", StandInService::Access::Public, answer("inbox"));

    auto get = [&](const QString &path) {
        return testsupport::runTask(m_client->send(Request{"GET", path, {}, {}, {}})).json().toObject();
    };
    QCOMPARE(get("/things/inbox").value("route").toString(), QStringLiteral("inbox"));
    // The path is cut into segments before it is decoded. "a%2Fb" is therefore one segment and
    // arrives as "a/b"; decoded first, it would be two segments and match no route here.
    const QJsonObject byId = get("/things/a%2Fb");
    QCOMPARE(byId.value("route").toString(), QStringLiteral("by id"));
    QCOMPARE(byId.value("id").toString(), QStringLiteral("a/b"));
}

void StandInServiceTest::registrarGivesHandlersTheirCall() {
    auto &service = m_fake->standIn();
    // A state made for this test and shared with the registrar, so the test can look into it
    // directly after the handlers have changed it.
    auto state = std::make_shared<standin::AccountState>();
    standin::RouteRegistrar routes(service, state);
    routes.get("/v1/test/things/{id}", [](const standin::SignedInCall &call) {
        // call.owner refers to the data kept in the state and is not a copy, so what is appended
        // here is still there for the next request.
        call.owner.stories.append(QJsonObject{{"id", call.param("id")}});
        return Reply::json(200, QJsonObject{{"id", call.param("id")},
                                            {"email", call.account.email},
                                            {"owner", call.owner.userId},
                                            {"stories", int(call.owner.stories.size())}});
    });
    // A public route: its handler gets the path's parameters, and the request at the end of the
    // test reaches it without a token.
    routes.publicGet("/v1/test/open/{code}", [](const standin::PublicCall &call) {
        return Reply::json(200, QJsonObject{{"code", call.param("code")}});
    });
    const auto &account = service.createAccount("Fay", "fay@example.com", "password1");
    const QString token = service.issueToken(account.userId);

    Request signedIn{"GET", "/test/things/a%2Fb%20c", {}, {}, {}};
    signedIn.headers.insert("Authorization", ("Bearer " + token).toUtf8());
    QJsonObject got = testsupport::runTask(m_client->send(signedIn)).json().toObject();
    QCOMPARE(got.value("id").toString(), QStringLiteral("a/b c"));
    QCOMPARE(got.value("email").toString(), QStringLiteral("fay@example.com"));
    QCOMPARE(got.value("owner").toString(), account.userId);
    // The owner's data is kept between requests, in the registrar's state.
    got = testsupport::runTask(m_client->send(signedIn)).json().toObject();
    // The same request sent twice appends two stories, so the second reply counts 2. A 1 would
    // mean that the owner's data had been made anew for the request. The next line finds the same
    // 2 in the state itself.
    QCOMPARE(got.value("stories"), QJsonValue(2));
    QCOMPARE(state->owner(account).stories.size(), 2);

    // The same route without the header: routes added with get() are guarded by the registrar,
    // without a check in the handler.
    const auto failure = failureOf(m_client->send(Request{"GET", "/test/things/x", {}, {}, {}}));
    QCOMPARE(refusal(failure), qMakePair(401, QStringLiteral("Not signed in.")));

    // "%3F" is a question mark inside the segment and does not begin a query, so the handler gets
    // the whole "c?1".
    got = testsupport::runTask(m_client->send(Request{"GET", "/test/open/c%3F1", {}, {}, {}})).json().toObject();
    QCOMPARE(got.value("code").toString(), QStringLiteral("c?1"));
}

// ---------------------------------------------------------------------------
// The fixture

void StandInServiceTest::scriptsAnswerInTurnThenRepeat() {
    // Replies for one method and path form a queue, and its last entry stays. With two scripts,
    // three requests get 503, then n = 2, then n = 2 again.
    m_fake->replyDetail("GET", "/v1/test/thing", 503, "Try later");
    m_fake->replyJson("GET", "/v1/test/thing", 200, QJsonObject{{"n", 2}});
    const Request r{"GET", "/test/thing", {}, {}, {}};

    QCOMPARE(refusal(failureOf(m_client->send(r))), qMakePair(503, QStringLiteral("Try later")));
    QCOMPARE(testsupport::runTask(m_client->send(r)).json().toObject().value("n"), QJsonValue(2));
    QCOMPARE(testsupport::runTask(m_client->send(r)).json().toObject().value("n"), QJsonValue(2));
    // Requests are counted whatever they were answered with, the 503 included.
    QCOMPARE(m_fake->count("GET", "/v1/test/thing"), 3);

    // A script added after the last one repeated answers the very next request.
    m_fake->replyJson("GET", "/v1/test/thing", 200, QJsonObject{{"n", 3}});
    QCOMPARE(testsupport::runTask(m_client->send(r)).json().toObject().value("n"), QJsonValue(3));

    m_fake->clearScripts();
    QCOMPARE(refusal(failureOf(m_client->send(r))).first, 404);
}

void StandInServiceTest::scriptOverridesStandInRoute() {
    m_fake->replyJson("POST", "/v1/auth/login", 200, QJsonObject{{"user_id", "u1"}, {"token", "t1"}});
    const Response response = testsupport::runTask(
        m_client->send(jsonRequest("POST", "/auth/login", QJsonObject{{"email", "x@example.com"}, {"password", "p"}})));
    QCOMPARE(response.json().toObject().value("token").toString(), QStringLiteral("t1"));
    // Another method on the same path still reaches the stand-in.
    QCOMPARE(refusal(failureOf(m_client->send(Request{"GET", "/auth/login", {}, {}, {}}))).first, 405);
    // Scripted requests are recorded like any others. The GET in between is left out because
    // requests() filters by method as well as by path.
    const auto received = m_fake->requests("POST", "/v1/auth/login");
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.first().json().toObject().value("email").toString(), QStringLiteral("x@example.com"));
}

void StandInServiceTest::fallbackNotFound() {
    m_fake->setFallback(FakeService::Fallback::NotFound);
    const auto failure = failureOf(
        m_client->send(jsonRequest("POST", "/auth/register", registration("F", "f@example.com", "password1"))));
    QCOMPARE(refusal(failure), qMakePair(404, QStringLiteral("Not Found")));
    QCOMPARE(m_fake->count("POST", "/v1/auth/register"), 1);
    QVERIFY(!m_fake->standIn().accountForEmail("f@example.com"));
}

void StandInServiceTest::responderSeesPathParameters() {
    // respond() takes a pattern with parameters as addRoute() does, and the handler finds the
    // decoded values in params.
    m_fake->respond("DELETE", "/v1/bequora/messages/{id}", [](const standin::ReceivedRequest &r) {
        return Reply::json(200, QJsonObject{{"deleted", r.params.value("id")}});
    });
    const Response response =
        testsupport::runTask(m_client->send(Request{"DELETE", "/bequora/messages/m%20%2F1", {}, {}, {}}));
    QCOMPARE(response.json().toObject().value("deleted").toString(), QStringLiteral("m /1"));
    QCOMPARE(m_fake->lastRequest().params.value("id"), QStringLiteral("m /1"));
    // The recorded request keeps both forms: params holds the decoded "m /1", and rawPath keeps
    // "m%20%2F1" as it was sent, for tests that care about the encoding itself.
    QCOMPARE(m_fake->lastRequest().rawPath, QStringLiteral("/v1/bequora/messages/m%20%2F1"));
}

// A member of a request taken straight from the list that requests() returns, as the
// range of a loop: the list is gone before the loop reads, so the element must not be.
void StandInServiceTest::anElementOfATemporaryListOutlivesTheList() {
    // One script serves both requests, because the last reply repeats.
    m_fake->replyJson("POST", "/v1/test/echo", 200, QJsonObject{});
    for (const QByteArray &body : {QByteArray("first body"), QByteArray("second body")}) {
        Request r{"POST", "/test/echo", {}, {}, {}};
        r.body = std::pair(body, QByteArray("text/plain"));
        testsupport::runTask(m_client->send(r));
    }
    // Before C++23 a range-for keeps alive only the object its range expression ends in, and the
    // list in the middle is destroyed before the first pass. The bytes are copied one at a time so
    // that the loop truly reads them then. first(), at() and last() each get a lambda because each
    // has to keep the promise on its own.
    const auto readFirst = [this] {
        QByteArray out;
        for (const char c : m_fake->requests("POST", "/v1/test/echo").first().body) out += c;
        return out;
    };
    const auto readAt = [this](qsizetype i) {
        QByteArray out;
        for (const char c : m_fake->requests("POST", "/v1/test/echo").at(i).body) out += c;
        return out;
    };
    const auto readLast = [this] {
        QByteArray out;
        for (const char c : m_fake->requests("POST", "/v1/test/echo").last().body) out += c;
        return out;
    };
    QCOMPARE(readFirst(), QByteArray("first body"));
    QCOMPARE(readAt(1), QByteArray("second body"));
    QCOMPARE(readLast(), QByteArray("second body"));
}

// ---------------------------------------------------------------------------
// The saved state

// Saved and restored into another service, the state keeps the accounts (a password
// still signs in), every token and each member of every account's data; the restored
// service saves the very same state again.
void StandInServiceTest::savedStateKeepsEveryMember() {
    StandInService first;
    const auto &ada = first.createAccount("Ada", "Ada@Example.com", "correct horse");
    const auto &bo = first.createAccount("Bo", "bo@example.com", "password1");
    // Ada gets two tokens, so that a form which kept a single token for an account would be
    // noticed after the restore.
    const QString adaToken = first.issueToken(ada.userId);
    const QString adaSecond = first.issueToken(ada.userId);
    const QString boToken = first.issueToken(bo.userId);

    // Both made before either is held: making one may move the other.
    first.accountState().owner(bo).messages = {QJsonObject{{"id", "msg_2"}, {"status", "sealed"}}};
    // This reference is used until the end of the test, so no owner may be added to this state
    // after it. Members set below are compared one by one further down; a new member of Owner
    // should be set here and compared there.
    standin::Owner &o = first.accountState().owner(ada);
    o.settings.insert("checkin_interval_days", 90);
    o.status = QStringLiteral("dispute_window");
    // The 89 milliseconds are there to show that a saved time is not cut to whole seconds.
    o.lastCheckin = QDateTime(QDate(2031, 3, 4), QTime(5, 6, 7, 89), Qt::UTC);
    // Counted from now, so that the end of the dispute still lies ahead whenever the test runs.
    o.disputeEndsAt = QDateTime::currentDateTimeUtc().addDays(3);
    o.reporters = {"stw_1", "stw_2"};
    o.objectors = {"stw_3"};
    o.stewards = {QJsonObject{{"id", "stw_1"}, {"accepted", true}}};
    o.messages = {QJsonObject{{"id", "msg_1"}, {"status", "draft"}}};
    o.interviews = {QJsonObject{{"id", "int_1"}}};
    o.stories = {QJsonObject{{"id", "sto_1"}, {"title", "The farm"}}, QJsonObject{{"id", "sto_2"}}};
    o.journal = {QJsonObject{{"id", "jrn_1"}}};
    o.reflections = {QJsonObject{{"id", "ref_1"}}};
    o.imports = {QJsonObject{{"id", "imp_1"}}};
    o.importRecords.insert("imp_1", {QJsonObject{{"id", "evt_1"}}});
    o.mediaWhenWhere.insert("med_1", QJsonObject{{"year", 1968}, {"place", "Leeds"}});
    o.supersededEvents = {"evt_2"};
    o.log("Ada", "checked_in");
    // A lookup of the owner made above, which adds none, so the reference `o` stays valid.
    standin::Owner &boData = *first.accountState().ownerById(bo.userId);
    // Delivering is what gives the message its "_open_code". The code is read afterwards and must
    // not be empty, or the lookup by code in the restored service would prove nothing.
    first.accountState().deliver(boData, boData.messages.first());
    const QString openCode = boData.messages.first().value("_open_code").toString();
    QVERIFY(!openCode.isEmpty());

    // Taken after the last change. It is used twice: to fill the second service, and at the end as
    // the text that service must give back.
    const QJsonObject saved = first.saveState();
    StandInService second;
    QString error;
    QVERIFY2(second.restoreState(saved, &error), qPrintable(error));

    for (const QString &token : {adaToken, adaSecond}) {
        QVERIFY(second.accountForToken(token));
        QCOMPARE(second.accountForToken(token)->userId, ada.userId);
    }
    QCOMPARE(second.accountForToken(boToken)->userId, bo.userId);
    const standin::Account *restoredAda = second.accountForEmail("ada@example.com");
    QVERIFY(restoredAda);
    QCOMPARE(restoredAda->name, QStringLiteral("Ada"));
    QCOMPARE(restoredAda->email, QStringLiteral("Ada@Example.com"));
    QVERIFY(second.checkPassword(*restoredAda, "correct horse"));
    // A wrong password must still be refused, or a check that accepts anything after a restore
    // would pass the line above.
    QVERIFY(!second.checkPassword(*restoredAda, "password1"));

    const standin::Owner *r = second.accountState().ownerById(ada.userId);
    QVERIFY(r);
    QCOMPARE(r->name, o.name);
    QCOMPARE(r->email, o.email);
    QCOMPARE(r->createdAt, o.createdAt);
    QCOMPARE(r->settings, o.settings);
    QCOMPARE(r->status, o.status);
    QCOMPARE(r->lastCheckin, o.lastCheckin);
    QCOMPARE(r->disputeEndsAt, o.disputeEndsAt);
    QCOMPARE(r->reporters, o.reporters);
    QCOMPARE(r->objectors, o.objectors);
    QCOMPARE(r->stewards, o.stewards);
    QCOMPARE(r->messages, o.messages);
    QCOMPARE(r->interviews, o.interviews);
    QCOMPARE(r->stories, o.stories);
    QCOMPARE(r->journal, o.journal);
    QCOMPARE(r->reflections, o.reflections);
    QCOMPARE(r->audit, o.audit);
    QCOMPARE(r->imports, o.imports);
    QCOMPARE(r->importRecords, o.importRecords);
    QCOMPARE(r->mediaWhenWhere, o.mediaWhenWhere);
    QCOMPARE(r->supersededEvents, o.supersededEvents);
    QString from;
    // The code alone finds the message, without naming its owner, and `from` is filled with the
    // name of the person who wrote it.
    const QJsonObject *opened = second.accountState().openedMessage(openCode, &from);
    QVERIFY(opened);
    QCOMPARE(opened->value("id").toString(), QStringLiteral("msg_2"));
    QCOMPARE(from, QStringLiteral("Bo"));

    // Shows that restoring loses nothing that saving writes. It cannot show that saving writes
    // everything, since a member left out would be missing on both sides; the comparisons above
    // are there for that.
    QCOMPARE(second.saveState(), saved);
}

// A state that is not whole is refused without taking any of it: the service keeps
// its own accounts and tokens.
void StandInServiceTest::restoringDamagedStateChangesNothing() {
    QString savedToken;
    QJsonObject saved = savedStateOfOneAccount(&savedToken);
    QJsonObject tokens = saved.value("tokens").toObject();
    // The damage is one token that leads to no account, beside an account and a token that are
    // whole. A restore that took the good parts as it went would already have let Bo in before it
    // found the bad one.
    tokens.insert("stray-token", "usr_nobody");
    saved.insert("tokens", tokens);

    StandInService service;
    const auto &own = service.createAccount("Cy", "cy@example.com", "password1");
    const QString ownToken = service.issueToken(own.userId);
    // Taken after the account and the token are made, so that the comparison below covers both.
    const QJsonObject before = service.saveState();
    QString error;
    QVERIFY(!service.restoreState(saved, &error));
    QVERIFY(!error.isEmpty());
    // A token signs its holder in, so the error must not quote it, although the token is what is
    // wrong here.
    QVERIFY(!error.contains("stray-token"));
    QCOMPARE(service.saveState(), before);
    QVERIFY(service.accountForToken(ownToken));
    QVERIFY(!service.accountForToken(savedToken));
    QVERIFY(!service.accountForEmail("bo@example.com"));
}

// The saved form (the areas' files) writes a record's members in the order its
// describe() lists them, maps and sets in the order of their keys, and reads back
// exactly what it wrote; a member the text lacks keeps the value it had.
void StandInServiceTest::savedFormReadsBackWhatItWrote() {
    namespace saved = standin::saved;
    // Left at its defaults apart from the text, so the written form also shows what each kind of
    // member looks like when empty.
    SavedSample child;
    child.text = QStringLiteral("child");
    SavedSample sample;
    sample.text = QStringLiteral("Ünïcode \"quoted\"");
    sample.flag = true;
    sample.whole = -42;
    // 0.7 has no exact binary form, so the text must carry enough digits to give back the same
    // double.
    sample.real = 0.7;
    sample.time = QDateTime(QDate(2031, 3, 4), QTime(5, 6, 7, 89), Qt::UTC);
    // The length is given because the first byte is zero and would end a plain C string at once:
    // two raw bytes and the seven of " secret" make 9.
    sample.bytes = QByteArray("\x00\xff secret", 9);
    sample.any = QJsonArray{1, "two"};
    sample.object = QJsonObject{{"b", 1}, {"a", 2}};
    sample.maybe = 7;
    sample.numbers = {3, 1, 2};
    sample.tags = {"b", "a", "c"};
    // 10 and 2 are chosen because their order differs between numbers and text.
    sample.byNumber = {{10, "ten"}, {2, "two"}};
    sample.nested = {{"z", {QByteArray("1")}}, {"a", {}}};
    sample.children = {child};

    const saved::JsonBodyValue written = saved::toSaved(sample);
    QVERIFY(written.body());
    // The written value keeps its members in the order they were added. A QJsonObject would sort
    // them by name, so the order is checked before the text goes through Qt's JSON.
    QCOMPARE(written.body()->keys(), (QStringList{"text", "flag", "whole", "real", "time", "bytes", "any", "object",
                                                  "maybe", "numbers", "tags", "by_number", "nested", "children"}));
    const QByteArray text = written.toJson();
    // Three orders in one line: the tags sorted although inserted as b, a, c; the key 2 before 10;
    // and "a" with its empty list before "z". "MQ==" is base64 for the single byte "1".
    QVERIFY2(text.contains(R"("tags":["a","b","c"],"by_number":{"2":"two","10":"ten"},"nested":{"a":[],"z":["MQ=="]})"),
             text.constData());
    // Milliseconds are written with three digits, so 89 becomes .089, and the Z marks UTC.
    QVERIFY2(text.contains(R"("time":"2031-03-04T05:06:07.089Z")"), text.constData());
    // The child's: nothing set.
    QVERIFY2(text.contains(R"("time":null,"bytes":"","any":null,"object":{},"maybe":null,"numbers":[])"),
             text.constData());
    // The same data in another order of insertion is the same text.
    SavedSample again = sample;
    // Sets and hashes iterate in an order that says nothing about their contents. Equal data must
    // still give equal text, so the writer cannot simply follow that order.
    again.tags = {"c", "a", "b"};
    again.nested = {{"a", {}}, {"z", {QByteArray("1")}}};
    QCOMPARE(saved::toSaved(again).toJson(), text);

    SavedSample read;
    // Reading goes through a QJsonObject, which sorts its members by name, so this also shows that
    // the reader does not depend on the order they were written in.
    QVERIFY(saved::fromSaved(QJsonDocument::fromJson(text).object(), read));
    QVERIFY(read == sample);

    // Both members start with values other than their defaults, so that "kept" can be told from
    // "reset".
    SavedSample partial;
    partial.whole = 5;
    partial.maybe = 3;
    QVERIFY(saved::fromSaved(QJsonObject{{"text", "only this"}}, partial));
    QCOMPARE(partial.text, QStringLiteral("only this"));
    QCOMPARE(partial.whole, 5);
    QCOMPARE(partial.maybe, std::optional<int>(3));
}

void StandInServiceTest::savedFormRefusesAnotherForm_data() {
    QTest::addColumn<QString>("member");
    QTest::addColumn<QJsonValue>("value");
    QTest::newRow("text as a number") << "text" << QJsonValue(1);
    QTest::newRow("flag as text") << "flag" << QJsonValue("yes");
    // Neither this nor the next row may be rounded or cut: 1.5 has no whole value, and 1e12 lies
    // far beyond 2147483647, the largest 32-bit int.
    QTest::newRow("whole with a fraction") << "whole" << QJsonValue(1.5);
    QTest::newRow("whole beyond an int") << "whole" << QJsonValue(1e12);
    QTest::newRow("time not a time") << "time" << QJsonValue("yesterday");
    // "*" and the space are outside the base64 alphabet. Qt's decoder skips such characters unless
    // told otherwise, so the reader has to ask for strict decoding or would accept this as other
    // bytes.
    QTest::newRow("bytes not base64") << "bytes" << QJsonValue("not base64 *");
    QTest::newRow("object as a list") << "object" << QJsonValue(QJsonArray{});
    QTest::newRow("optional as text") << "maybe" << QJsonValue("7");
    QTest::newRow("list as an object") << "numbers" << QJsonValue(QJsonObject{});
    // One wrong element makes the whole list unreadable; the 1 before it is not kept.
    QTest::newRow("list with text") << "numbers" << QJsonValue(QJsonArray{1, "2"});
    QTest::newRow("set with a number") << "tags" << QJsonValue(QJsonArray{"a", 2});
    QTest::newRow("map key not a number") << "by_number" << QJsonValue(QJsonObject{{"ten", "x"}});
    QTest::newRow("map of lists with a list of text")
        << "nested" << QJsonValue(QJsonObject{{"a", QJsonArray{"not base64 *"}}});
    // The wrong member sits in a child record, so a failure there has to be passed up through the
    // list to the outer record.
    QTest::newRow("a record's member deep down") << "children" << QJsonValue(QJsonArray{QJsonObject{{"whole", "x"}}});
    QTest::newRow("a record as a list") << "children" << QJsonValue(QJsonArray{QJsonArray{}});
}

// A member of another form makes the record unreadable (no part of a damaged area file
// is taken).
void StandInServiceTest::savedFormRefusesAnotherForm() {
    QFETCH(QString, member);
    QFETCH(QJsonValue, value);
    SavedSample sample;
    sample.text = QStringLiteral("whole");
    QJsonObject saved = standin::saved::toSaved(sample).toJsonValue().toObject();
    SavedSample read;
    // The unaltered form must be readable first. Only then does the refusal below say something
    // about the one member that was replaced.
    QVERIFY(standin::saved::fromSaved(saved, read));
    saved.insert(member, value);
    QVERIFY(!standin::saved::fromSaved(saved, read));
    QVERIFY(!standin::saved::fromSaved(QJsonValue(QJsonArray{saved}), read));
}

// ---------------------------------------------------------------------------
// The state's lock

// One holder at a time, also within one process (a second open of the file is a second
// holder); the next one takes it as soon as the first lets it go. Each state has a lock
// of its own, and the file is the user's alone.
void StandInServiceTest::stateLockHasOneHolderAtATime() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString state = dir.filePath(QStringLiteral("state.json"));
    // The lock lies in the state's own folder, with the last suffix replaced: "state.json" gives
    // "state.lock". Two states in one folder thus get different locks, as "other.json" shows
    // below.
    QCOMPARE(StateLock::lockPathFor(state), dir.filePath(QStringLiteral("state.lock")));

    StateLock::Refusal refusal{};
    QString error;
    auto first = StateLock::take(state, &refusal, &error);
    QVERIFY2(first, qPrintable(error));
    QCOMPARE(first->path(), dir.filePath(QStringLiteral("state.lock")));
    QCOMPARE(QFileInfo(first->path()).permissions() & kGroupOrOthers, QFileDevice::Permissions());

    // Refused although the same process asks, because `first` is still alive. The reason comes
    // back in `refusal`, so that a caller can tell a busy state from a lock file it cannot use.
    QVERIFY(!StateLock::take(state, &refusal, &error));
    QCOMPARE(refusal, StateLock::Refusal::HeldByAnother);
    QVERIFY2(error.contains(first->path()), qPrintable(error));
    QVERIFY2(StateLock::take(dir.filePath(QStringLiteral("other.json")), &refusal, &error), qPrintable(error));

    // Destroying the object is how the lock is let go; there is no separate call for it in use
    // here.
    first.reset();
    QVERIFY2(StateLock::take(state, &refusal, &error), qPrintable(error));
}

// The lock file says where its holder listens once the holder says so, and only then: a
// new holder first empties what an earlier one left, and a start refused the lock
// changes nothing of it.
void StandInServiceTest::stateLockSaysWhereItsHolderListens() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString state = dir.filePath(QStringLiteral("state.json"));
    const QString lockFile = StateLock::lockPathFor(state);
    // Stands for what an earlier holder left behind. An address that is no longer served would
    // mislead whoever reads the file, hence the check below that taking the lock empties it.
    QVERIFY(writeFile(lockFile, "listening on http://127.0.0.1:1\n"));

    StateLock::Refusal refusal{};
    QString error;
    auto holder = StateLock::take(state, &refusal, &error);
    QVERIFY2(holder, qPrintable(error));
    QCOMPARE(fileBytes(lockFile), QByteArray());
    QVERIFY2(holder->announce(QStringLiteral("http://127.0.0.1:4321"), &error), qPrintable(error));
    QCOMPARE(fileBytes(lockFile), QByteArray("listening on http://127.0.0.1:4321\n"));
    // The second address is shorter on purpose: its line has 29 characters, the first one 35.
    // Written over the old text without cutting the file, it would leave the last six characters
    // of the old line behind.
    QVERIFY2(holder->announce(QStringLiteral("http://[::1]:80"), &error), qPrintable(error));
    QCOMPARE(fileBytes(lockFile), QByteArray("listening on http://[::1]:80\n"));

    // The refused start must leave the text alone, so the file may be emptied only after the lock
    // has been won and not when it is opened.
    QVERIFY(!StateLock::take(state, &refusal, &error));
    QCOMPARE(fileBytes(lockFile), QByteArray("listening on http://[::1]:80\n"));
}

// ---------------------------------------------------------------------------
// The program

void StandInServiceTest::programServesSignIn() {
    QProcess program;
    program.setProgram(QStringLiteral(STAND_IN_SERVICE_PROGRAM));
    // Port 0 lets the system pick a free port, so that runs side by side do not collide. The real
    // port is then known only from the line the program prints.
    program.setArguments({"--port", "0", "--host", "127.0.0.1"});
    program.start();
    QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));
    // A failing QVERIFY returns from the function on the spot, so the kill has to be tied to the
    // scope; otherwise the program would be left to the code that follows.
    auto stop = qScopeGuard([&] {
        program.kill();
        program.waitForFinished(5000);
    });

    QByteArray line;
    while (!line.contains('\n') && program.waitForReadyRead(60000)) line += program.readAllStandardOutput();
    const auto match = QRegularExpression(QStringLiteral("^listening on (http://127\\.0\\.0\\.1:(\\d+))\n$"))
                           .match(QString::fromUtf8(line));
    QVERIFY2(match.hasMatch(), line.constData());
    // The port announced must be the one really bound, not the 0 that was asked for.
    QVERIFY(match.captured(2).toInt() > 0);

    HttpClient client(optionsFor(match.captured(1) + "/v1"));
    const Response registered = testsupport::runTask(
        client.send(jsonRequest("POST", "/auth/register", registration("Gil", "gil@example.com", "password1"))));
    QVERIFY(!registered.json().toObject().value("token").toString().isEmpty());
    const auto failure = failureOf(client.send(
        jsonRequest("POST", "/auth/login", QJsonObject{{"email", "gil@example.com"}, {"password", "password2"}})));
    QCOMPARE(refusal(failure), qMakePair(401, QStringLiteral("Incorrect email or password.")));
}

// Started again with the same key file (as scripts/run does), the stand-in publishes
// the same custodian key under the same id, so that what a device pinned on the first
// run still holds; without the file every run has a key of its own.
void StandInServiceTest::programKeepsItsCustodianKeyAcrossRuns() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString keyFile = dir.filePath(QStringLiteral("custodian-key"));
    // No --state here: the key alone is kept, so publishedCustodianKeys() can register Kit again
    // on every run.
    const QStringList withKey{"--port", "0", "--custodian-key", keyFile};

    QJsonObject first;
    {
        // The block ends this run before the next begins, while `first` outlives it for the
        // comparison.
        Program program(withKey);
        const QString origin = program.waitForListening();
        QVERIFY2(!origin.isEmpty(), program.process().readAllStandardError().constData());
        first = publishedCustodianKeys(origin);
    }
    QCOMPARE(first.size(), 1);
    // The file did not exist before, so the first run must have made the key and stored it.
    QVERIFY(QFileInfo::exists(keyFile));
    QCOMPARE(QFileInfo(keyFile).permissions() &
                 (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
             QFileDevice::Permissions());
    {
        Program program(withKey);
        const QString origin = program.waitForListening();
        QVERIFY(!origin.isEmpty());
        // Compares ids and keys together: the same key under a new id would fail as well.
        QCOMPARE(publishedCustodianKeys(origin), first);
    }
    {
        Program program({"--port", "0"});
        const QString origin = program.waitForListening();
        QVERIFY(!origin.isEmpty());
        const QJsonObject own = publishedCustodianKeys(origin);
        QCOMPARE(own.size(), 1);
        QVERIFY(own != first);
    }

    // A key file that does not hold a key stops the start instead of signing with a new one.
    QFile broken(dir.filePath(QStringLiteral("broken-key")));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("not a key\n");
    broken.close();
    Program program({"--port", "0", "--custodian-key", broken.fileName()});
    // The program has to end by itself here. Signing with a new key would break what devices
    // pinned, so a key file it cannot read is a reason to stop, and exit code 2 says so.
    QVERIFY(program.process().waitForFinished(60000));
    QCOMPARE(program.process().exitCode(), 2);
}

// With --state (as scripts/run starts it), a second run knows the first run's account:
// its token still works, its password signs in and its data is there, although the
// first run was killed. The file is the owner's alone and the log never shows the
// token. Without --state nothing is written and the next run knows nothing.
void StandInServiceTest::programKeepsItsStateOnlyWhenAsked() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString stateFile = dir.filePath(QStringLiteral("state.json"));
    const QStringList withState{"--port", "0", "--state", stateFile};

    QString token;
    {
        Program program(withState);
        const QString origin = program.waitForListening();
        QVERIFY2(!origin.isEmpty(), program.errors().constData());
        HttpClient client(optionsFor(origin + "/v1"));
        token = testsupport::runTask(client.send(jsonRequest("POST", "/auth/register",
                                                             registration("Ada", "ada@example.com", "correct horse"))))
                    .json()
                    .toObject()
                    .value("token")
                    .toString();
        QVERIFY(!token.isEmpty());
        // A second change after the registration, sent through another route. The run is killed
        // shortly after the reply, so the next run can know the statement only if it was written
        // in time.
        QCOMPARE(
            signedIn(origin, "PUT", "/bequora/profile", token, QJsonObject{{"intent_statement", "Keep the letters"}})
                .first,
            200);
        // Both channels are searched, because a token in either would let whoever reads the log
        // sign in as Ada.
        const QByteArray log = program.process().readAllStandardOutput() + program.errors();
        QVERIFY(!log.contains(token.toUtf8()));
    }
    QVERIFY(QFileInfo(stateFile).isFile());
    QCOMPARE(QFileInfo(stateFile).permissions() & kGroupOrOthers, QFileDevice::Permissions());
    // The file must not hold the password in the clear; signing in works from the hash that is
    // saved.
    QVERIFY(!fileBytes(stateFile).contains("correct horse"));
    // Only the state file and its lock: no temporary file is left beside them.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             (QStringList{"state.json", "state.lock"}));

    {
        Program program(withState);
        const QString origin = program.waitForListening();
        QVERIFY2(!origin.isEmpty(), program.errors().constData());
        const auto profile = signedIn(origin, "GET", "/bequora/profile", token);
        QCOMPARE(profile.first, 200);
        QCOMPARE(profile.second.value("owner_name").toString(), QStringLiteral("Ada"));
        QCOMPARE(profile.second.value("intent_statement").toString(), QStringLiteral("Keep the letters"));
        QCOMPARE(statusOf(origin, "POST", "/auth/login", {{"email", "ada@example.com"}, {"password", "correct horse"}}),
                 200);
        // Shows that the restored address counts as taken, and not merely that its token and
        // password work.
        QCOMPARE(statusOf(origin, "POST", "/auth/register", registration("Ada", "ada@example.com", "password2")), 409);
        const QByteArray log = program.process().readAllStandardOutput() + program.errors();
        // The program's complaints begin with this prefix, so its absence means that the state was
        // loaded without one.
        QVERIFY2(!log.contains("stand-in-service:"), log.constData());
    }

    const QByteArray kept = fileBytes(stateFile);
    QTemporaryDir bare;
    QVERIFY(bare.isValid());
    {
        // Started in an empty folder, so that a file written under a relative name would show up
        // in the check after the block.
        Program program({"--port", "0"}, bare.path());
        const QString origin = program.waitForListening();
        QVERIFY(!origin.isEmpty());
        const auto profile = signedIn(origin, "GET", "/bequora/profile", token);
        QCOMPARE(profile.first, 401);
        QCOMPARE(profile.second.value("detail").toString(),
                 QStringLiteral("Your session has expired. Please sign in again."));
        // The address refused with 409 by the run with the state is free here, so this run really
        // started from nothing.
        QCOMPARE(statusOf(origin, "POST", "/auth/register", registration("Ada", "ada@example.com", "correct horse")),
                 201);
    }
    QVERIFY(QDir(bare.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    // The run without --state must not have touched the file of the earlier run either.
    QCOMPARE(fileBytes(stateFile), kept);
}

// Builds each row from the same valid state with one thing altered, so that every check of the
// reader is met on its own. The token goes along where the damaged text still contains a usable
// one, to show that it neither signs in nor appears on the log.
void StandInServiceTest::programSetsADamagedStateFileAside_data() {
    QString token;
    const QJsonObject valid = savedStateOfOneAccount(&token);
    const auto text = [](const QJsonObject &o) { return QJsonDocument(o).toJson(); };

    QJsonObject otherFormat = valid;
    // The contents stay valid and only the format number changes, so the file must be refused on
    // the number alone.
    otherFormat.insert("format", 2);
    QJsonObject strayToken = valid;
    QJsonObject tokens = strayToken.value("tokens").toObject();
    // insert() replaces the entry of the real token, which now leads to an account that does not
    // exist.
    tokens.insert(token, "usr_nobody");
    strayToken.insert("tokens", tokens);
    QJsonObject badStories = valid;
    // Qt's JSON values are copies, so a change deep inside has to be carried back out level by
    // level: the owner into the list, the list into account_state, and that into the state.
    QJsonObject accountState = badStories.value("account_state").toObject();
    QJsonArray owners = accountState.value("owners").toArray();
    QJsonObject owner = owners.first().toObject();
    owner.insert("stories", "The farm");
    owners.replace(0, owner);
    accountState.insert("owners", owners);
    badStories.insert("account_state", accountState);
    QJsonObject noHash = valid;
    QJsonArray accounts = noHash.value("accounts").toArray();
    QJsonObject account = accounts.first().toObject();
    account.insert("password_hash", "not base64 *");
    accounts.replace(0, account);
    noHash.insert("accounts", accounts);

    QTest::addColumn<QByteArray>("contents"); // empty for a folder in its place
    QTest::addColumn<QString>("token");
    // Half of the text ends in the middle of the JSON, as a file would whose writing was cut off.
    QTest::newRow("cut short") << text(valid).left(text(valid).size() / 2) << token;
    // A lone line feed and not zero bytes, because empty contents are this table's sign for the
    // folder row.
    QTest::newRow("empty") << QByteArray("\n") << QString();
    QTest::newRow("not an object") << QByteArray("[1, 2]") << QString();
    QTest::newRow("another format") << text(otherFormat) << token;
    QTest::newRow("a token of no account") << text(strayToken) << token;
    QTest::newRow("stories not a list") << text(badStories) << token;
    QTest::newRow("a password hash not base64") << text(noHash) << token;
    QTest::newRow("unreadable: a folder") << QByteArray() << QString();
}

// A state file that cannot be read or restored is renamed "<file>.damaged-<time>"
// with its contents as they were; the service starts empty, says so on its log (without
// a word of the file's contents), and writes a new state file after that.
void StandInServiceTest::programSetsADamagedStateFileAside() {
    QFETCH(QByteArray, contents);
    QFETCH(QString, token);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString stateFile = dir.filePath(QStringLiteral("state.json"));
    // A folder in place of the file is the case where reading fails outright, whatever permissions
    // the test runs with.
    const bool folder = contents.isEmpty();
    if (folder) QVERIFY(QDir().mkdir(stateFile));
    else QVERIFY(writeFile(stateFile, contents));

    Program program({"--port", "0", "--state", stateFile});
    const QString origin = program.waitForListening();
    QVERIFY2(!origin.isEmpty(), program.errors().constData());

    const QStringList aside = QDir(dir.path()).entryList({"state.json.damaged-*"}, QDir::AllEntries | QDir::Hidden);
    QCOMPARE(aside.size(), 1);
    const QString asidePath = dir.filePath(aside.first());
    if (folder) QVERIFY(QFileInfo(asidePath).isDir());
    else QCOMPARE(fileBytes(asidePath), contents);
    // The start itself writes no new state file. It appears with the first change, which the
    // registration below makes.
    QVERIFY(!QFileInfo::exists(stateFile));

    // Started empty: the old account and token are unknown.
    if (!token.isEmpty()) QCOMPARE(signedIn(origin, "GET", "/bequora/profile", token).first, 401);
    // Bo's account is in most of the damaged texts, so a refused sign-in shows that no part of the
    // file was taken.
    QCOMPARE(statusOf(origin, "POST", "/auth/login", {{"email", "bo@example.com"}, {"password", "password1"}}), 401);
    QCOMPARE(statusOf(origin, "POST", "/auth/register", registration("Di", "di@example.com", "password1")), 201);
    // Checked right after the reply and without waiting, so the test relies on the change being on
    // disk by the time it is answered.
    QVERIFY(QFileInfo(stateFile).isFile());
    QVERIFY(fileBytes(stateFile).contains("di@example.com"));
    if (!folder) QCOMPARE(fileBytes(asidePath), contents);

    const QByteArray log = program.errors();
    // The log has to name the new file, so that the person can find what was set aside.
    QVERIFY2(log.contains("is not used") && log.contains(aside.first().toUtf8()), log.constData());
    if (!token.isEmpty()) QVERIFY(!log.contains(token.toUtf8()));
}

// The first run keeps the memory that Ada saved; the next run, started on the same
// state file, lists it to her (and to no one else), although the first was killed.
void StandInServiceTest::programKeepsAMemoryAcrossRuns() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList withState{"--port", "0", "--state", dir.filePath(QStringLiteral("state.json"))};

    QString token;
    QJsonObject memory;
    {
        Program program(withState);
        const QString origin = program.waitForListening();
        QVERIFY2(!origin.isEmpty(), program.errors().constData());
        token = registeredToken(origin, "Ada", "ada@example.com");
        QVERIFY(!token.isEmpty());
        const auto saved = sendTo(
            origin,
            jsonRequest("POST", "/v1/memories/", QJsonObject{{"type", "text"}, {"content_text", "The day we moved"}}),
            token);
        QCOMPARE(saved.first, 201);
        // The record as the service answered it, with whatever it added itself. The next run must
        // list exactly this one, so a lost or altered member fails the comparison.
        memory = QJsonDocument::fromJson(saved.second).object();
    }

    Program program(withState);
    const QString origin = program.waitForListening();
    QVERIFY2(!origin.isEmpty(), program.errors().constData());
    const auto listed = sendTo(origin, jsonRequest("GET", "/v1/memories/", {}), token);
    QCOMPARE(listed.first, 200);
    QCOMPARE(QJsonDocument::fromJson(listed.second).array(), QJsonArray{memory});
    // Memories are an area with a file of its own, named after the state file: "state.json" gives
    // "state.memories.json".
    const QString memories = dir.filePath(QStringLiteral("state.memories.json"));
    QVERIFY(QFileInfo(memories).isFile());
    QCOMPARE(QFileInfo(memories).permissions() & kGroupOrOthers, QFileDevice::Permissions());
    // A second account on the same run gets an empty list, so restored memories are still tied to
    // the person who saved them.
    const QString other = registeredToken(origin, "Grace", "grace@example.com");
    QCOMPARE(QJsonDocument::fromJson(sendTo(origin, jsonRequest("GET", "/v1/memories/", {}), other).second).array(),
             QJsonArray());
    const QByteArray log = program.errors();
    QVERIFY2(!log.contains("stand-in-service:"), log.constData());
}

void StandInServiceTest::programKeepsAnAreasDataAcrossRuns_data() {
    QTest::addColumn<QString>("area"); // its file: "state.<area>.json"
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<QString>("listPath");
    // Searched for in compact JSON, so a row may name a member with its value, as in
    // "phase":"supported", without minding the spacing.
    QTest::addColumn<QByteArray>("listed"); // in the list's compact JSON

    QTest::newRow("keys: a key set") << "keys" << QByteArray("POST") << "/v1/bequora/keys/keysets"
                                     << QJsonObject{{"purpose", "vault"}, {"label", "The letters key"}}
                                     << "/v1/bequora/keys/keysets" << QByteArray(R"("label":"The letters key")");
    QTest::newRow("family: a family") << "family-graph" << QByteArray("POST") << "/v1/bequora/family-graph/groups"
                                      << QJsonObject{{"name", "The Hopkins family"}}
                                      << "/v1/bequora/family-graph/groups" << QByteArray("The Hopkins family");
    QTest::newRow("family: a quest") << "family-quests" << QByteArray("POST") << "/v1/bequora/groups"
                                     << QJsonObject{{"theme", "Summers at the lake"},
                                                    {"participants",
                                                     QJsonArray{QJsonObject{{"email", "rae@example.com"}}}}}
                                     << "/v1/bequora/groups" << QByteArray("Summers at the lake");
    QTest::newRow("family: a health policy")
        << "family-health" << QByteArray("POST") << "/v1/bequora/health/policies"
        << QJsonObject{{"name", "For the children"},
                       {"recipients", QJsonArray{QJsonObject{{"email", "kid@example.com"}}}},
                       {"trigger", "now"}}
        << "/v1/bequora/health/policies" << QByteArray("For the children");
    QTest::newRow("family: memory settings")
        << "family-memory" << QByteArray("PUT") << "/v1/bequora/memory/settings" << QJsonObject{{"phase", "supported"}}
        << "/v1/bequora/memory/settings" << QByteArray(R"("phase":"supported")");
    QTest::newRow("family: an invitation to ask")
        << "family-prompts" << QByteArray("POST") << "/v1/bequora/family-prompts/invites"
        << QJsonObject{{"email", "cousin.rae@example.com"}} << "/v1/bequora/family-prompts/invites"
        << QByteArray("cousin.rae@example.com");
    QTest::newRow("tools: a document") << "tools-documents" << QByteArray("POST") << "/v1/bequora/documents"
                                       << QJsonObject{{"kind", "eulogy"},
                                                      {"title", "For Grandma June"},
                                                      {"min_own_ratio", 0.7}}
                                       << "/v1/bequora/documents" << QByteArray("For Grandma June");
    // Written at one address and read at another: the cap set through "settings" must show in
    // "state".
    QTest::newRow("tools: question settings") << "tools-prompts" << QByteArray("PUT") << "/v1/bequora/elicit/settings"
                                              << QJsonObject{{"weekly_cap", 13},
                                                             {"quiet_start", 22},
                                                             {"quiet_end", 7},
                                                             {"trust_override", -1},
                                                             {"open_topics", QJsonArray{}}}
                                              << "/v1/bequora/elicit/state" << QByteArray(R"("weekly_cap":13)");
    // The decision is not looked for in the setting itself but in the log, which must have kept
    // its entry.
    QTest::newRow("tools: a consent decision")
        << "tools-consent" << QByteArray("PUT") << "/v1/bequora/consent/modules/journal"
        << QJsonObject{{"enabled", false}} << "/v1/bequora/consent/log" << QByteArray("Turned off by you");
    // This area lies outside "/v1", which is why the table gives full paths from the origin on.
    QTest::newRow("study: a session") << "study" << QByteArray("POST") << "/api/v1/beta/sessions"
                                      << QJsonObject{{"id", "ses_kept"}, {"total_active_seconds", 61}}
                                      << "/api/v1/beta/stand-in/received" << QByteArray(R"("id":"ses_kept")");
    QTest::newRow("custody: a successor")
        << "custody" << QByteArray("POST") << "/v1/bequora/custody/successors"
        << QJsonObject{{"name", "Cousin Rae"}, {"kind", "person"}, {"conditions", QJsonArray{}}}
        << "/v1/bequora/custody" << QByteArray("Cousin Rae");
    QTest::newRow("safeguards: the pace") << "safeguards" << QByteArray("PUT") << "/v1/bequora/safeguards/pace"
                                          << QJsonObject{{"mode", "birthday"}, {"grief_aware", false}}
                                          << "/v1/bequora/safeguards" << QByteArray(R"("mode":"birthday")");
    QTest::newRow("phone: the line") << "phone-voice" << QByteArray("PUT") << "/v1/bequora/phone/line"
                                     << QJsonObject{{"phone_numbers", QJsonArray{"+1 555 0100"}},
                                                    {"passcode", "2468"},
                                                    {"schedule", QJsonArray{}}}
                                     << "/v1/bequora/phone/line" << QByteArray("+1 555 0100");
}

// What a person made in an area on one run is there on the next, kept in the area's own
// file (owner-only) beside the state file.
void StandInServiceTest::programKeepsAnAreasDataAcrossRuns() {
    QFETCH(QString, area);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QJsonObject, body);
    QFETCH(QString, listPath);
    QFETCH(QByteArray, listed);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList withState{"--port", "0", "--state", dir.filePath(QStringLiteral("state.json"))};

    QString token;
    {
        Program program(withState);
        const QString origin = program.waitForListening();
        QVERIFY2(!origin.isEmpty(), program.errors().constData());
        token = registeredToken(origin, "Ada", "ada@example.com");
        const auto made = sendTo(origin, jsonRequest(method, path, body), token);
        // Some rows make something and others change a setting, so any 2xx will do here.
        QVERIFY2(made.first >= 200 && made.first <= 299, made.second.constData());
        // Looked for on the first run already. If the text is missing here, the row or the route
        // is wrong; if it is missing only later, the keeping is.
        QVERIFY2(compact(sendTo(origin, jsonRequest("GET", listPath, {}), token).second).contains(listed),
                 "not listed on the run that made it");
    }

    Program program(withState);
    const QString origin = program.waitForListening();
    QVERIFY2(!origin.isEmpty(), program.errors().constData());
    const auto list = sendTo(origin, jsonRequest("GET", listPath, {}), token);
    QCOMPARE(list.first, 200);
    QVERIFY2(compact(list.second).contains(listed), list.second.constData());
    // The row's area is part of the file name, so the row "keys" must have produced
    // "state.keys.json". Data that ended up in another file would fail here even though it was
    // listed.
    const QString file = dir.filePath(QStringLiteral("state.%1.json").arg(area));
    QVERIFY2(QFileInfo(file).isFile(), qPrintable(file));
    QCOMPARE(QFileInfo(file).permissions() & kGroupOrOthers, QFileDevice::Permissions());
    const QByteArray log = program.errors();
    QVERIFY2(!log.contains("stand-in-service:"), log.constData());
}

// An upload is kept as a file of its own (owner-only, in an owner-only folder), its
// bytes in no JSON file, written once: the other files are not written again for it.
// The next run serves it at the same address; a file whose bytes are no longer those
// uploaded is set aside and named on the log, and the run goes on without it.
void StandInServiceTest::programKeepsAnUploadAsAFileOfItsOwn() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString stateFile = dir.filePath(QStringLiteral("state.json"));
    const QStringList withState{"--port", "0", "--state", stateFile};
    QByteArray photo(256 * 1024, Qt::Uninitialized);
    // A pattern that can be made again and has no long runs: it starts 0, 138, 25 and repeats
    // after 251 bytes. It contains zero bytes and bytes above 127, which a detour through text
    // would spoil.
    for (qsizetype i = 0; i < photo.size(); ++i) photo[i] = char((i * 7919) % 251);

    QString token;
    QString mediaId;
    {
        Program program(withState);
        const QString origin = program.waitForListening();
        QVERIFY2(!origin.isEmpty(), program.errors().constData());
        token = registeredToken(origin, "Ada", "ada@example.com");
        // A memory is saved first, so that both JSON files exist and have inodes to compare.
        QCOMPARE(sendTo(origin, jsonRequest("POST", "/v1/memories/", QJsonObject{{"content_text", "The day we moved"}}),
                        token)
                     .first,
                 201);
        // Files are replaced by renaming a new one over them, so an unchanged inode after the
        // upload means that the file was not written again.
        const ino_t stateBefore = inodeOf(stateFile);
        const ino_t memoriesBefore = inodeOf(dir.filePath(QStringLiteral("state.memories.json")));
        QVERIFY(stateBefore != 0 && memoriesBefore != 0);

        Request upload;
        upload.method = "POST";
        upload.path = QStringLiteral("/v1/media/upload");
        // One file part called "file" and no other fields.
        upload.body = Multipart{{}, {MultipartFile{"file", photo, "farm.jpg", "image/jpeg"}}};
        const auto uploaded = sendTo(origin, upload, token);
        QCOMPARE(uploaded.first, 201);
        mediaId = QJsonDocument::fromJson(uploaded.second).object().value("id").toString();
        QVERIFY(!mediaId.isEmpty());
        QCOMPARE(inodeOf(stateFile), stateBefore);
        QCOMPARE(inodeOf(dir.filePath(QStringLiteral("state.memories.json"))), memoriesBefore);
    }
    // The file has the media id as its name, without the "farm.jpg" that was sent, and lies in a
    // folder named after the state file.
    const QString kept = dir.filePath(QStringLiteral("state.media/") + mediaId);
    QCOMPARE(fileBytes(kept), photo);
    QCOMPARE(QFileInfo(kept).permissions() & kGroupOrOthers, QFileDevice::Permissions());
    QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("state.media"))).permissions() & kGroupOrOthers,
             QFileDevice::Permissions());
    // 3000 bytes are a multiple of three, so they encode to exactly 4000 characters without
    // padding. The base64 of the whole photo would begin with these same characters, so finding
    // them in a JSON file would give the photo away.
    const QByteArray inBase64 = photo.left(3000).toBase64().left(4000);
    for (const QString &json : QDir(dir.path()).entryList({"*.json"}, QDir::Files))
        QVERIFY2(!fileBytes(dir.filePath(json)).contains(inBase64), qPrintable(json));

    {
        Program program(withState);
        const QString origin = program.waitForListening();
        QVERIFY2(!origin.isEmpty(), program.errors().constData());
        // Asked without a token, and at the same address that the first run would have served.
        const auto served = sendTo(origin, jsonRequest("GET", "/media/files/" + mediaId, {}));
        QCOMPARE(served.first, 200);
        QCOMPARE(served.second, photo);
        const QByteArray log = program.errors();
        QVERIFY2(!log.contains("stand-in-service:"), log.constData());
    }

    QByteArray damaged = photo;
    // One bit is flipped and the length stays the same, so nothing but a check of the contents can
    // notice it.
    damaged[1000] = char(damaged[1000] ^ 1);
    QVERIFY(writeFile(kept, damaged));
    Program program(withState);
    const QString origin = program.waitForListening();
    QVERIFY2(!origin.isEmpty(), program.errors().constData());
    // The damaged photo must not be served in place of the real one; the address answers as if
    // nothing were there.
    QCOMPARE(sendTo(origin, jsonRequest("GET", "/media/files/" + mediaId, {})).first, 404);
    const QStringList aside =
        QDir(dir.filePath(QStringLiteral("state.media"))).entryList({mediaId + ".damaged-*"}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QCOMPARE(fileBytes(dir.filePath(QStringLiteral("state.media/") + aside.first())), damaged);
    const QByteArray log = program.errors();
    // The log names both the path the file had and the name it has now.
    QVERIFY2(log.contains(kept.toUtf8()) && log.contains(aside.first().toUtf8()), log.constData());
    // The rest of the state is there.
    QCOMPARE(
        QJsonDocument::fromJson(sendTo(origin, jsonRequest("GET", "/v1/memories/", {}), token).second).array().size(),
        1);
}

void StandInServiceTest::programSetsADamagedAreaFileAside_data() {
    QTest::addColumn<QByteArray>("contents");
    // Cut off in the middle of a member's name, so it is not JSON at all. The rows after it are
    // valid JSON and fail at later and later steps of the reading.
    QTest::newRow("not JSON") << QByteArray("{\"format\": 1, \"data\": {\"accou");
    QTest::newRow("another format") << QByteArray(R"({"format": 2, "data": {}})");
    QTest::newRow("data of another form") << QByteArray(R"({"format": 1, "data": {"accounts": []}})");
    // The outer levels have the form that account data has, so the reader must go all the way down
    // into the versions before it can refuse, and must then drop everything it read on the way.
    QTest::newRow("a member deep down of another form")
        << QByteArray(R"({"format": 1, "data": {"accounts": {"usr_1": {"keysets": [{"versions": {"one": {}}}]}}}})");
}

// A damaged area file is renamed "<file>.damaged-<time>" as it was; that area starts
// empty, the log says so, every other area and the accounts load, and the area's file
// is written again once the area changes.
void StandInServiceTest::programSetsADamagedAreaFileAside() {
    QFETCH(QByteArray, contents);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList withState{"--port", "0", "--state", dir.filePath(QStringLiteral("state.json"))};
    const QString keysFile = dir.filePath(QStringLiteral("state.keys.json"));

    QString token;
    {
        // This run fills two areas, keys and memories, so that the second run can show one of them
        // starting empty while the other loads.
        Program program(withState);
        const QString origin = program.waitForListening();
        QVERIFY2(!origin.isEmpty(), program.errors().constData());
        token = registeredToken(origin, "Ada", "ada@example.com");
        QCOMPARE(
            sendTo(origin, jsonRequest("POST", "/v1/bequora/keys/keysets", QJsonObject{{"purpose", "vault"}}), token)
                .first,
            201);
        QCOMPARE(sendTo(origin, jsonRequest("POST", "/v1/memories/", QJsonObject{{"content_text", "The day we moved"}}),
                        token)
                     .first,
                 201);
    }
    QVERIFY(QFileInfo(keysFile).isFile());
    // Done after the block, when the first run is gone and cannot write the file again.
    QVERIFY(writeFile(keysFile, contents));

    Program program(withState);
    const QString origin = program.waitForListening();
    QVERIFY2(!origin.isEmpty(), program.errors().constData());
    const QStringList aside = QDir(dir.path()).entryList({"state.keys.json.damaged-*"}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QCOMPARE(fileBytes(dir.filePath(aside.first())), contents);
    // As with the state file, the start alone does not write a new area file.
    QVERIFY(!QFileInfo::exists(keysFile));
    const QByteArray log = program.errors();
    QVERIFY2(log.contains("is not used") && log.contains(aside.first().toUtf8()) &&
                 log.contains("the keys area starts empty"),
             log.constData());

    // The token still works, so the accounts were loaded although the area's file was not.
    const auto keysets = sendTo(origin, jsonRequest("GET", "/v1/bequora/keys/keysets", {}), token);
    QCOMPARE(keysets.first, 200);
    QCOMPARE(QJsonDocument::fromJson(keysets.second).array(), QJsonArray());
    QCOMPARE(
        QJsonDocument::fromJson(sendTo(origin, jsonRequest("GET", "/v1/memories/", {}), token).second).array().size(),
        1);
    // A change to the area brings its file back, and the file set aside must stay as it was.
    QCOMPARE(
        sendTo(origin, jsonRequest("POST", "/v1/bequora/keys/keysets", QJsonObject{{"purpose", "vault"}}), token).first,
        201);
    QVERIFY(QFileInfo(keysFile).isFile());
    QCOMPARE(fileBytes(dir.filePath(aside.first())), contents);
}

// Started on a state that another holder serves, the program ends at once with status
// 3, says which folder another stand-in serves, and touches nothing: not even the key
// file it was asked to make. Once the holder lets go, the next start serves the state
// and says in the lock file where it listens, as it says on its output.
void StandInServiceTest::programRefusesAStateAnotherServes() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString state = dir.filePath(QStringLiteral("state.json"));
    const QString lockFile = StateLock::lockPathFor(state);
    // The key file is asked for but does not exist yet. If it is still missing after the refused
    // start, the program had looked at the lock before making anything.
    const QStringList arguments{"--port",  "0",  "--custodian-key", dir.filePath(QStringLiteral("custodian-key")),
                                "--state", state};
    StateLock::Refusal refusal{};
    QString error;
    auto holder = StateLock::take(state, &refusal, &error);
    QVERIFY2(holder, qPrintable(error));
    QVERIFY2(holder->announce(QStringLiteral("http://127.0.0.1:1"), &error), qPrintable(error));
    {
        Program refused(arguments);
        QVERIFY(refused.process().waitForFinished(60000));
        QCOMPARE(refused.process().exitStatus(), QProcess::NormalExit);
        // 3 stands for a state that is in use. The other tests here see 2 for a file that cannot
        // be used and 4 for a stop that could not keep the changes.
        QCOMPARE(refused.process().exitCode(), 3);
        const QByteArray said = refused.errors();
        QVERIFY2(said.contains("another stand-in serves the state in \"" + dir.path().toUtf8() + "\""),
                 said.constData());
        // Nothing on the output, so a script waiting for the "listening on" line cannot take this
        // start for a running service.
        QCOMPARE(refused.process().readAllStandardOutput(), QByteArray());
    }
    // One entry in the folder: neither the key nor a state file was made.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"state.lock"});
    QCOMPARE(fileBytes(lockFile), QByteArray("listening on http://127.0.0.1:1\n"));

    // The lock goes first and the same arguments are tried again, so the lock was the one thing
    // that stood in the way.
    holder.reset();
    Program program(arguments);
    const QString origin = program.waitForListening();
    QVERIFY2(!origin.isEmpty(), program.errors().constData());
    QCOMPARE(fileBytes(lockFile), ("listening on " + origin + "\n").toUtf8());
}

void StandInServiceTest::programRefusesALockFileThatIsALink_data() {
    QTest::addColumn<QString>("target"); // what state.lock links to, in the folder
    QTest::addColumn<bool>("hard");      // a hard link (another name of the file) or a symbolic one
    QTest::addColumn<QByteArray>("why");
    QTest::newRow("to the state file") << QStringLiteral("state.json") << false << QByteArray("is a symbolic link");
    QTest::newRow("to the key file") << QStringLiteral("custodian-key") << false << QByteArray("is a symbolic link");
    // The link points at nothing. Opening it to write would create the file it names, which the
    // comparison of the folder would show as a new entry.
    QTest::newRow("to a file that is not there")
        << QStringLiteral("elsewhere.lock") << false << QByteArray("is a symbolic link");
    // A hard link cannot be told from a plain file by its type; it is known by the file having
    // more than one name.
    QTest::newRow("a hard link of the state file")
        << QStringLiteral("state.json") << true << QByteArray("is a hard link (it has another name)");
    QTest::newRow("a hard link of the key file")
        << QStringLiteral("custodian-key") << true << QByteArray("is a hard link (it has another name)");
}

// A lock file that is a link is not used: the holder empties and writes its lock file,
// and through a symbolic link to the state file, or as another name of it (a hard
// link), it would empty the state. The program ends with status 2, naming the lock file
// and saying why, and every file of the folder is as it was, byte for byte (the link
// too, and the file a symbolic link names is not made).
void StandInServiceTest::programRefusesALockFileThatIsALink() {
    QFETCH(QString, target);
    QFETCH(bool, hard);
    QFETCH(QByteArray, why);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString state = dir.filePath(QStringLiteral("state.json"));
    const QStringList arguments{"--port",  "0",  "--custodian-key", dir.filePath(QStringLiteral("custodian-key")),
                                "--state", state};
    {
        // A state with an account in it, its key and its lock, as a run leaves them.
        Program first(arguments);
        const QString origin = first.waitForListening();
        QVERIFY2(!origin.isEmpty(), first.errors().constData());
        QVERIFY(!registeredToken(origin, "Ada", "ada@example.com").isEmpty());
    }
    const QString lockFile = StateLock::lockPathFor(state);
    // The first run left a lock file, and a link cannot be made under a name that is taken.
    QVERIFY(QFile::remove(lockFile));
    // The hard link needs the full path of an existing file. The symbolic link below holds the
    // bare name, which is resolved from the folder the link lies in, and its target need not
    // exist.
    if (hard)
        QVERIFY(::link(QFile::encodeName(dir.filePath(target)).constData(), QFile::encodeName(lockFile).constData()) ==
                0);
    else QVERIFY(QFile::link(target, lockFile));
    // Each entry with its bytes; a link with what it names.
    const auto folder = [&] {
        QMap<QString, QByteArray> files;
        // QDir::System is needed for the row whose target is not there: without it Qt leaves
        // broken links out of the list.
        for (const QFileInfo &entry :
             QDir(dir.path()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
            files.insert(entry.fileName(), entry.isSymLink() ? "-> " + QFile::encodeName(entry.symLinkTarget())
                                                             : fileBytes(entry.filePath()));
        return files;
    };
    const QMap<QString, QByteArray> before = folder();
    // Makes sure that there is something to lose. With an empty state or no key, finding the
    // folder unchanged would prove little.
    QVERIFY2(before.value("state.json").contains("ada@example.com") && before.contains("custodian-key"),
             qPrintable(QStringList(before.keys()).join(' ')));

    Program program(arguments);
    // Ended, or (were the link followed) listening.
    QByteArray out;
    // Waits for either outcome, so that a program which started after all fails in the checks
    // below and not by running out of time. The output is gathered in `out` while polling, because
    // each read takes it away.
    QTRY_VERIFY_WITH_TIMEOUT((out += program.process().readAllStandardOutput()).contains('\n') ||
                                 program.process().state() == QProcess::NotRunning,
                             60000);
    // Compared first, since damage to the state matters more than the status, and a failing check
    // ends the test.
    QCOMPARE(folder(), before);
    QCOMPARE(out + program.process().readAllStandardOutput(), QByteArray());
    const QByteArray said = program.errors();
    QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.process().exitCode() == 2, said.constData());
    QVERIFY2(said.contains("the lock file \"" + lockFile.toUtf8() + "\" " + why), said.constData());
}

void StandInServiceTest::programKeepsAtItsStopWhatItCouldNotWrite_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("folderBack"); // the state folder back in its place by the stop
    QTest::addColumn<bool>("again");      // the signal sent again and again until the program ends
    QTest::newRow("SIGTERM, the folder back") << int(SIGTERM) << true << false;
    QTest::newRow("SIGTERM, the folder still away") << int(SIGTERM) << false << false;
    QTest::newRow("SIGINT, the folder back") << int(SIGINT) << true << false;
    QTest::newRow("SIGINT, the folder still away") << int(SIGINT) << false << false;
    QTest::newRow("SIGHUP, the folder back") << int(SIGHUP) << true << false;
    QTest::newRow("SIGHUP, the folder still away") << int(SIGHUP) << false << false;
    // In these two rows the later signals arrive while the last write is under way or has just
    // failed.
    QTest::newRow("SIGTERM again and again, the folder back") << int(SIGTERM) << true << true;
    QTest::newRow("SIGTERM again and again, the folder still away") << int(SIGTERM) << false << true;
}

// A change the program answered while its state folder could not be written (moved
// away) is written when it is stopped by a signal, as scripts/run stops it: once the
// folder is back, the program ends with status 0 and the next run knows the change.
// With the folder still away, it ends with status 4 and says which file is not kept
// and why; the next run indeed does not know the change. A signal sent again while it
// writes neither cuts the write short nor changes its status.
void StandInServiceTest::programKeepsAtItsStopWhatItCouldNotWrite() {
    QFETCH(int, signal);
    QFETCH(bool, folderBack);
    QFETCH(bool, again);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The state gets a folder inside the temporary one, so that it can be renamed away and back
    // while the program runs.
    const QString folder = dir.filePath(QStringLiteral("state"));
    const QString away = dir.filePath(QStringLiteral("away"));
    QVERIFY(QDir().mkdir(folder));
    const QString stateFile = folder + QStringLiteral("/state.json");
    const QStringList withState{"--port", "0", "--state", stateFile};
    const auto login = [](const QString &origin, const QString &email) {
        return statusOf(origin, "POST", "/auth/login", {{"email", email}, {"password", "password1"}});
    };

    {
        Program program(withState);
        const QString origin = program.waitForListening();
        QVERIFY2(!origin.isEmpty(), program.errors().constData());
        QCOMPARE(statusOf(origin, "POST", "/auth/register", registration("Ada", "ada@example.com", "password1")), 201);
        // The program knows its state by path, so after the rename that path leads nowhere and new
        // files cannot be made there.
        QVERIFY(QDir().rename(folder, away));
        // The change is answered with 201 although it cannot be written: it lives in the program's
        // memory until a write succeeds.
        QCOMPARE(statusOf(origin, "POST", "/auth/register", registration("Bo", "bo@example.com", "password1")), 201);
        // Waits until a write has failed for certain. Moving the folder back earlier could let the
        // normal write succeed, and the last write at the stop would then not be tested.
        QTRY_VERIFY2_WITH_TIMEOUT(program.errors().contains("state: the state is not kept: "),
                                  program.errors().constData(), 60000);
        if (folderBack) QVERIFY(QDir().rename(away, folder));

        // Opened while the program is surely running. In the rows that repeat the signal, sending
        // goes on until after its end, when a plain process id could already belong to another
        // process.
        const int process = processDescriptor(program.process().processId());
        QVERIFY2(process >= 0, std::strerror(errno));
        const auto closeProcess = qScopeGuard([process] { ::close(process); });
        QCOMPARE(sendSignal(process, signal), 0);
        // One limit of sixty seconds for the repeated signals and the final wait together.
        QDeadlineTimer deadline(60s);
        if (again) {
            while (program.process().state() != QProcess::NotRunning && !deadline.hasExpired()) {
                // The result is ignored, because the program may end between the check of its
                // state and this call. Waiting one millisecond then lets QProcess notice the end
                // and paces the signals.
                sendSignal(process, signal);
                program.process().waitForFinished(1);
            }
        }
        // waitForFinished() returns false for a program whose end was already noticed in the loop
        // above, so the state is asked as well.
        QVERIFY(program.process().waitForFinished(int(deadline.remainingTime())) ||
                program.process().state() == QProcess::NotRunning);
        const QByteArray said = program.errors();
        // A normal exit means that the signal was caught: a signal left to its default would have
        // ended the program as a crash, without the last write.
        QVERIFY2(program.process().exitStatus() == QProcess::NormalExit, said.constData());
        if (folderBack) {
            // With the folder back the last write succeeds, so the stop counts as a clean one and
            // the log says that the files are written again.
            QVERIFY2(program.process().exitCode() == 0, said.constData());
            QVERIFY2(said.contains("state: the state files of \"" + stateFile.toUtf8() + "\" are written again"),
                     said.constData());
            QVERIFY2(!said.contains("stand-in-service:"), said.constData());
        } else {
            // A status of its own tells the caller that changes were lost. The message gives the
            // system's reason, ENOENT, since the folder in the path does not exist.
            QVERIFY2(program.process().exitCode() == 4, said.constData());
            QVERIFY2(said.contains("stand-in-service: stopped without keeping what this run changed: cannot make a "
                                   "new file beside \"" +
                                   stateFile.toUtf8() + "\": " + QByteArray(std::strerror(ENOENT))),
                     said.constData());
        }
        QCOMPARE(program.process().readAllStandardOutput(), QByteArray());
    }

    // Where it was still away, the folder goes back now, holding the state as it was before Bo
    // registered.
    if (!folderBack) QVERIFY(QDir().rename(away, folder));
    Program next(withState);
    const QString origin = next.waitForListening();
    QVERIFY2(!origin.isEmpty(), next.errors().constData());
    QCOMPARE(login(origin, "ada@example.com"), 200);
    // Ada was written before the folder went away and is known in every row. Bo is known exactly
    // when the last write could be made, which agrees with the exit status seen above.
    QCOMPARE(login(origin, "bo@example.com"), folderBack ? 200 : 401);
    // Each file written whole: no temporary file is left beside them.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             (QStringList{"state.json", "state.lock"}));
}

void StandInServiceTest::programLeavesAnIgnoredStopSignalIgnored_data() {
    QTest::addColumn<int>("ignored"); // ignored when the program starts
    QTest::addColumn<int>("stop");    // what stops it then
    // The signal that stops the program differs from the ignored one in every row, since the
    // ignored one cannot do it.
    QTest::newRow("SIGINT, as in a shell's background job") << int(SIGINT) << int(SIGTERM);
    QTest::newRow("SIGHUP, as under nohup") << int(SIGHUP) << int(SIGTERM);
    QTest::newRow("SIGTERM") << int(SIGTERM) << int(SIGINT);
}

// A stop signal ignored when the program starts stays ignored: sent, it stops nothing,
// and the program goes on serving. The other stop signals are caught, and stop it with
// a last write.
void StandInServiceTest::programLeavesAnIgnoredStopSignalIgnored() {
    QFETCH(int, ignored);
    QFETCH(int, stop);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString stateFile = dir.filePath(QStringLiteral("state.json"));
    // Set in the child before exec, because an ignored signal stays ignored in the program that
    // exec starts. That is how a shell or nohup passes it on.
    Program program({"--port", "0", "--state", stateFile}, {}, [ignored] { ::signal(ignored, SIG_IGN); });
    const QString origin = program.waitForListening();
    QVERIFY2(!origin.isEmpty(), program.errors().constData());

    // Asked after the program listens. The masks are then compared with what the program was
    // started with.
    const auto handling = caughtAndIgnoredSignals(program.process().processId());
    QVERIFY(handling);
    const auto [caught, ignoredSignals] = *handling;
    QVERIFY(ignoredSignals & signalBit(ignored));
    // Not caught, on top of being ignored: a program that installed its handler without looking
    // first would have replaced the inherited setting.
    QCOMPARE(caught & signalBit(ignored), quint64(0));
    for (const int other : {SIGTERM, SIGINT, SIGHUP}) {
        // The two other stop signals must have a handler, or the program would end on them without
        // its last write.
        if (other != ignored) QVERIFY2(caught & signalBit(other), qPrintable(QString::number(other)));
    }

    // It cannot have ended yet: the signal reaches it and no other process.
    QCOMPARE(::kill(pid_t(program.process().processId()), ignored), 0);
    // A request answered after the signal shows that the program still serves, and gives it a
    // change that the file must hold at the end.
    QCOMPARE(statusOf(origin, "POST", "/auth/register", registration("Ada", "ada@example.com", "password1")), 201);
    QCOMPARE(program.process().state(), QProcess::Running);

    QCOMPARE(::kill(pid_t(program.process().processId()), stop), 0);
    QVERIFY(program.process().waitForFinished(60000));
    QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.process().exitCode() == 0, program.errors().constData());
    // Read after the program has ended by the other signal, so the account is on disk once the
    // stop is complete.
    QVERIFY(fileBytes(stateFile).contains("ada@example.com"));
}

// Gives the tests an event loop without a display. The moc output is included after it because the
// test class, with its Q_OBJECT, is defined in this source and not in a header.
QTEST_GUILESS_MAIN(StandInServiceTest)
#include "tst_stand_in_service.moc"

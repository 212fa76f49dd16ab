/*
 * Answers HTTP requests from accounts, sign-in tokens and route state held in memory, and keeps
 * that state in a folder when one is set. A request is matched to a route, its bearer token is
 * resolved to an account if the route asks for one, and the handler's reply is sent after the
 * state has been saved. Accounts are held by user id; the e-mail and token tables lead only to a
 * user id, so the three tables must change together. Restoring checks a complete new state before
 * it replaces the current one.
 */
#include "stand_in_service.h"

#include "account_state.h"
#include "routes/routes.h"
#include "state_folder.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace standin {

namespace {

// The count is not saved with an account, so changing it makes the password hashes in existing
// state files stop matching.
constexpr int kPasswordIterations = 10000;

// Fills whole 32-bit words, so n must be a multiple of 4: with 10, only 8 bytes would be set and
// the last two left uninitialised.
QByteArray randomBytes(int n) {
    QByteArray bytes(n, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), n / 4);
    return bytes;
}

QByteArray hashPassword(const QString &password, const QByteArray &salt) {
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt, kPasswordIterations,
                                              32);
}

bool equalInConstantTime(const QByteArray &a, const QByteArray &b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Differences are gathered without leaving the loop early, so the time does not tell where the
    // first differing byte is. One pair such as 0x41 and 0x43 leaves bit 0x02 set in diff, and no
    // later byte can clear it.
    for (qsizetype i = 0; i < a.size(); ++i) diff |= uchar(a[i]) ^ uchar(b[i]);
    return diff == 0;
}

QString normalisedEmail(const QString &email) { return email.trimmed().toLower(); }

// The saved state's layout; a file of another one is not read.
constexpr int kStateFormat = 1;

QString bytesText(const QByteArray &bytes) { return QString::fromLatin1(bytes.toBase64()); }

// Base64 text as bytes; nothing when it is not text or not base64.
std::optional<QByteArray> textBytes(const QJsonValue &value) {
    if (!value.isString()) return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return *decoded;
}

} // namespace

// The state object is made before the routes are added, because they share it; restoreState later
// refills the same object.
StandInService::StandInService() : m_state(std::make_shared<AccountState>()) { addAllRoutes(*this); }

StandInService::~StandInService() = default;

void StandInService::addRoute(const QByteArray &method, const QString &pattern, Access access, Handler handler) {
    m_routes.add(method, pattern, Route{access, std::move(handler)});
}

Reply StandInService::handle(ReceivedRequest &request) {
    RouteTable<Route>::Match match;
    switch (m_routes.find(request.method, request.rawPath, &match)) {
    case RouteTable<Route>::Outcome::NotFound:
        return Reply::detail(404, QStringLiteral("Not Found"));
    case RouteTable<Route>::Outcome::MethodNotAllowed:
        return Reply::detail(405, QStringLiteral("Method Not Allowed"));
    case RouteTable<Route>::Outcome::Found:
        break;
    }
    // The path parameters must be in the request before the handler runs.
    request.params = match.params;
    const Route &route = *match.value;
    // Stays null on a route that does not require sign-in, even when the request carries a token,
    // so only handlers of signed-in routes may count on an account.
    const Account *account = nullptr;
    if (route.access == Access::SignedIn) {
        const QString token = request.bearerToken();
        if (token.isEmpty())
            return Reply::detail(401, QStringLiteral("Not signed in.")).withHeader("WWW-Authenticate", "Bearer");
        account = accountForToken(token);
        if (!account)
            return Reply::detail(401, QStringLiteral("Your session has expired. Please sign in again."))
                .withHeader("WWW-Authenticate", "Bearer");
    }
    return route.handler(request, account);
}

// Throws std::invalid_argument when the e-mail, compared in its key form, is taken. The returned
// account belongs to m_accounts; restoreState replaces that table, so the reference must not be
// held across it.
const Account &StandInService::createAccount(const QString &name, const QString &email, const QString &password) {
    const QString key = normalisedEmail(email);
    if (m_userByEmail.contains(key)) throw std::invalid_argument("e-mail already registered");
    auto account = std::make_shared<Account>();
    // Eight random bytes give 16 hex digits after "usr_"; an id already in use is drawn again,
    // since inserting it would replace the other account.
    do {
        account->userId = QStringLiteral("usr_") + QString::fromLatin1(randomBytes(8).toHex());
    } while (m_accounts.contains(account->userId));
    account->name = name;
    // Keeps the letter case as entered; only the lookup key is lower-cased.
    account->email = email.trimmed();
    account->salt = randomBytes(16);
    account->passwordHash = hashPassword(password, account->salt);
    m_accounts.insert(account->userId, account);
    m_userByEmail.insert(key, account->userId);
    return *account;
}

// Adds a token without ending earlier ones, so a user can hold several. The 32 random bytes become
// 43 characters that need no escaping in a URL. The user id is not checked here; a token for an
// unknown id resolves to null in accountForToken.
QString StandInService::issueToken(const QString &userId) {
    QString token;
    do {
        token = QString::fromLatin1(
            randomBytes(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    } while (m_userByToken.contains(token));
    m_userByToken.insert(token, userId);
    return token;
}

const Account *StandInService::accountForToken(const QString &token) const {
    const auto it = m_userByToken.constFind(token);
    if (it == m_userByToken.cend()) return nullptr;
    const auto account = m_accounts.value(*it);
    // The raw pointer outlives this local shared pointer because m_accounts still holds the
    // account; it is valid only as long as that entry is.
    return account.get();
}

const Account *StandInService::accountForEmail(const QString &email) const {
    const auto it = m_userByEmail.constFind(normalisedEmail(email));
    if (it == m_userByEmail.cend()) return nullptr;
    return m_accounts.value(*it).get();
}

// Hashes the given password with the account's own salt, since the stored hash cannot be turned
// back into a password.
bool StandInService::checkPassword(const Account &account, const QString &password) const {
    return equalInConstantTime(hashPassword(password, account.salt), account.passwordHash);
}

QJsonObject StandInService::saveState() const {
    // In the order of the user ids, so that the same state is always the same text.
    QList<std::shared_ptr<Account>> sorted(m_accounts.begin(), m_accounts.end());
    std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a->userId < b->userId; });
    QJsonArray accounts;
    for (const auto &account : sorted)
        accounts.append(QJsonObject{{"user_id", account->userId},
                                    {"name", account->name},
                                    {"email", account->email},
                                    {"salt", bytesText(account->salt)},
                                    {"password_hash", bytesText(account->passwordHash)}});
    // QJsonObject keeps its keys sorted, so the tokens need no sorting of their own although the
    // hash yields them in no fixed order.
    QJsonObject tokens;
    for (auto it = m_userByToken.begin(); it != m_userByToken.end(); ++it) tokens.insert(it.key(), *it);
    return QJsonObject{
        {"format", kStateFormat}, {"accounts", accounts}, {"tokens", tokens}, {"account_state", m_state->toJson()}};
}

// Builds everything in local tables and assigns the members only after the last check, so a false
// result leaves the running state untouched. error must not be null, as a refusal writes its
// reason there.
bool StandInService::restoreState(const QJsonObject &state, QString *error) {
    const auto refuse = [error](const QString &why) {
        *error = why;
        return false;
    };
    if (state.value("format") != QJsonValue(kStateFormat)) return refuse(QStringLiteral("its format is not known"));
    if (!state.value("accounts").isArray() || !state.value("tokens").isObject() ||
        !state.value("account_state").isObject())
        return refuse(QStringLiteral("it lacks its accounts, tokens or account state"));

    QHash<QString, std::shared_ptr<Account>> accounts;
    QHash<QString, QString> userByEmail;
    for (const QJsonValue &saved : state.value("accounts").toArray()) {
        // An element that is no object gives an empty one here and is refused by the check below.
        const QJsonObject o = saved.toObject();
        auto account = std::make_shared<Account>();
        account->userId = o.value("user_id").toString();
        account->name = o.value("name").toString();
        account->email = o.value("email").toString();
        const auto salt = textBytes(o.value("salt"));
        const auto hash = textBytes(o.value("password_hash"));
        // An empty name is accepted as long as it is text; the id, e-mail, salt and hash must not
        // be empty.
        if (!saved.isObject() || account->userId.isEmpty() || !o.value("name").isString() || account->email.isEmpty() ||
            !salt || salt->isEmpty() || !hash || hash->isEmpty())
            return refuse(QStringLiteral("an account is not whole"));
        account->salt = *salt;
        account->passwordHash = *hash;
        const QString key = normalisedEmail(account->email);
        if (accounts.contains(account->userId) || userByEmail.contains(key))
            return refuse(QStringLiteral("two accounts have the same user id or e-mail"));
        userByEmail.insert(key, account->userId);
        accounts.insert(account->userId, std::move(account));
    }
    QHash<QString, QString> userByToken;
    const QJsonObject tokens = state.value("tokens").toObject();
    for (auto it = tokens.begin(); it != tokens.end(); ++it) {
        // A value that is not text reads as an empty string, which is never an account's id here,
        // so this one lookup refuses it too.
        if (it.key().isEmpty() || !accounts.contains(it.value().toString()))
            return refuse(QStringLiteral("a token names no account"));
        userByToken.insert(it.key(), it.value().toString());
    }
    std::optional<AccountState> accountState = AccountState::fromJson(state.value("account_state").toObject(), error);
    if (!accountState) return false;

    // Nothing from here on can refuse, so the tables and the account state are replaced together.
    // Account pointers handed out earlier must not be used after this.
    m_accounts = std::move(accounts);
    m_userByEmail = std::move(userByEmail);
    m_userByToken = std::move(userByToken);
    // The routes share this very object: it is filled in place.
    *m_state = std::move(*accountState);
    return true;
}

// Accepts lower-case words joined by single hyphens: "two-words" passes, while "two--words",
// "-two" and "Two" throw std::logic_error, as does a name already registered.
void StandInService::keepArea(KeptArea area) {
    static const QRegularExpression name(QStringLiteral("^[a-z]+(-[a-z]+)*$"));
    // "media" names the uploads' records (state_folder.h).
    if (!name.match(area.name).hasMatch() || area.name == QLatin1String("media"))
        throw std::logic_error("a kept area's name is a-z and \"-\", and not \"media\"");
    for (const KeptArea &kept : std::as_const(m_keptAreas))
        if (kept.name == area.name) throw std::logic_error("two kept areas have the same name");
    m_keptAreas.append(std::move(area));
}

StandInServer::StandInServer(QObject *parent)
    : QObject(parent), m_endpoint(new HttpEndpoint(
                           [this](ReceivedRequest request, ReplyChannel channel) {
                               const Reply reply = m_service.handle(request);
                               // Kept before the client hears of it: a token handed out
                               // is in the file by then.
                               keepState();
                               // The reply goes out even when saving failed; the failure shows
                               // only in the log.
                               channel.send(reply);
                           },
                           this)) {}

StandInServer::~StandInServer() = default;

// Until this is called keepState does nothing and the state lives in memory only. The folder stays
// set whatever load() reports, so later requests save to it.
QStringList StandInServer::keepStateIn(const QString &path) {
    m_stateFolder = std::make_unique<StateFolder>(path);
    return m_stateFolder->load(m_service);
}

QStringList StandInServer::keepState() {
    if (!m_stateFolder) return {};
    QStringList errors;
    // A failed save must leave at least one text in errors, because the warning below takes the
    // first.
    const bool saved = m_stateFolder->save(m_service, &errors);
    // Said once when writing starts failing and once when it works again (at the stop
    // too), not on every request in between.
    if (!saved && !m_saveFailing) qWarning("state: the state is not kept: %s", qUtf8Printable(errors.first()));
    else if (saved && m_saveFailing)
        qWarning("state: the state files of \"%s\" are written again", qUtf8Printable(m_stateFolder->statePath()));
    // Remembers the last outcome so that only a change is logged: for saves that go well, fail,
    // fail and go well, the second and the fourth each log a line.
    m_saveFailing = !saved;
    return errors;
}

quint16 StandInServer::listen(const QHostAddress &address, quint16 port) { return m_endpoint->listenOn(address, port); }

} // namespace standin

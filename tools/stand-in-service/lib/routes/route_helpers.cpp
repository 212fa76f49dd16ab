/*
 * Small building blocks for the route handlers: error replies, checked access to JSON, times and
 * ids, and short texts derived from longer ones. The functions that read a request or a JSON
 * member return an empty optional when the type is wrong, which the handler then turns into a
 * reply such as bad(kNeedObject). No state is kept between calls apart from constant patterns and
 * tables.
 */
#include "routes/route_helpers.h"

#include <QCryptographicHash>
#include <QLocale>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>

namespace standin {

Reply bad(const QString &text) { return Reply::detail(400, text); }

Reply notFound(const QString &text) { return Reply::detail(404, text); }

Reply conflict(const QString &text) { return Reply::detail(409, text); }

std::optional<QJsonObject> objectBody(const ReceivedRequest &request) {
    const QJsonValue v = request.json();
    if (!v.isObject()) return std::nullopt;
    return v.toObject();
}

// Built during static initialisation, so use it inside functions and not to initialise another
// file's globals.
const QString kNeedObject = QStringLiteral("The request body must be a JSON object.");

std::optional<QString> textMember(const QJsonObject &object, const QString &key) {
    const QJsonValue v = object.value(key);
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

bool isWholeNumber(const QJsonValue &value) {
    // JSON numbers are doubles, so 3.0 passes while 3.5 is cut to 3 and differs. The text "3"
    // fails the first test.
    return value.isDouble() && value.toDouble() == double(qint64(value.toDouble()));
}

QDateTime now() { return QDateTime::currentDateTimeUtc(); }

QString iso(const QDateTime &time) { return time.toUTC().toString(Qt::ISODate); }

QString randomHex(int bytes) {
    // The bytes start uninitialised; the loop writes each one before toHex reads them.
    QByteArray raw(bytes, Qt::Uninitialized);
    for (char &c : raw) c = char(QRandomGenerator::global()->bounded(256));
    return QString::fromLatin1(raw.toHex());
}

// Six random bytes make twelve hex digits after the prefix and "_".
QString newId(const QString &prefix) { return prefix + QLatin1Char('_') + randomHex(6); }

QString longDate(const QDate &date) {
    // The locale is fixed so that the machine's language does not change the wording.
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(date, QStringLiteral("MMMM d, yyyy"));
}

std::optional<int> yearIn(const QString &text) {
    // The word boundaries reject years inside longer runs: "1980s" and "19875" give nothing. With
    // several years the first one wins.
    static const QRegularExpression re(QStringLiteral("\\b(19|20)\\d\\d\\b"));
    const auto m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    return m.captured(0).toInt();
}

QString shortened(const QString &text, int max) {
    const QString t = text.simplified();
    if (t.size() <= max) return t;
    // One place is kept for the ellipsis, so the result never exceeds max.
    return t.left(max - 1).trimmed() + QStringLiteral("…");
}

QString mediaKindFor(const QByteArray &contentType, const QString &fileName) {
    // Parameters are cut off first, so "audio/webm;codecs=opus" is audio. The file name decides
    // only when the type names none of the three kinds.
    const QByteArray type = contentType.split(';').first().trimmed().toLower();
    if (type.startsWith("image/")) return QStringLiteral("image");
    if (type.startsWith("video/")) return QStringLiteral("video");
    if (type.startsWith("audio/")) return QStringLiteral("audio");
    const QString ext = fileName.section(QLatin1Char('.'), -1).toLower();
    if (QStringList{"jpg", "jpeg", "png", "gif", "webp", "heic", "bmp"}.contains(ext)) return QStringLiteral("image");
    if (QStringList{"mp4", "mov", "webm", "mkv", "avi"}.contains(ext)) return QStringLiteral("video");
    if (QStringList{"m4a", "aac", "mp3", "wav", "ogg", "opus", "flac"}.contains(ext)) return QStringLiteral("audio");
    return {};
}

QString shareCodeOf(const QString &userId) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ23456789"; // 34 signs
    const QByteArray hash = QCryptographicHash::hash(userId.toUtf8(), QCryptographicHash::Sha256);
    QString code = QStringLiteral("KSTR-");
    for (int i = 0; i < 8; ++i) {
        if (i == 4) code += QLatin1Char('-');
        // The cast keeps the index from going negative where char is signed. A hash byte of 200
        // gives 200 % 34 = 30, the sign "6".
        code += QLatin1Char(alphabet[quint8(hash.at(i)) % 34]);
    }
    return code;
}

QString hostOf(const ReceivedRequest &request) {
    const QByteArray host = request.header("Host").trimmed();
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9.\\-\\[\\]:]+$"));
    const QString text = QString::fromLatin1(host);
    // A missing or empty header fails the pattern too and gets the loopback address.
    return safe.match(text).hasMatch() ? text : QStringLiteral("127.0.0.1");
}

// The result points into the list, so adding or removing elements can leave it dangling.
QJsonObject *byId(QList<QJsonObject> &list, const QString &id) {
    return findIn(list, [&](const QJsonObject &o) { return o.value("id").toString() == id; });
}

} // namespace standin

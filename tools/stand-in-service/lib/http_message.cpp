/*
 * Reads raw header and body bytes into the values that handlers ask for, and writes the head of a
 * reply. One case-insensitive lookup serves requests, multipart parts and replies alike. Multipart
 * parsing takes the boundary from the Content-Type value, cuts the body at the delimiters, then
 * uses the same parameter reader on each part's Content-Disposition. JSON passes through
 * QJsonDocument in both directions, with scalars wrapped in a one-element array. Nothing is kept
 * between calls.
 */
#include "http_message.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QUrl>

#include <optional>

namespace standin {

namespace {

QByteArray findHeader(const HeaderList &headers, const QByteArray &name) {
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    // A header present with an empty value gives the same result, so use hasHeader where the
    // difference matters.
    return {};
}

// The value of parameter `name` in a header value such as
// `form-data; name="file"; filename="a.txt"`; quoted strings are unquoted.
std::optional<QByteArray> headerParameter(const QByteArray &value, const QByteArray &name) {
    // Without a ';' this is -1 and the loop is skipped. In the example above it is 9, and the
    // first key is read from index 11.
    qsizetype i = value.indexOf(';');
    const qsizetype n = value.size();
    while (i >= 0 && i < n) {
        ++i; // past ';'
        while (i < n && (value[i] == ' ' || value[i] == '\t')) ++i;
        const qsizetype keyStart = i;
        while (i < n && value[i] != '=' && value[i] != ';') ++i;
        const QByteArray key = value.mid(keyStart, i - keyStart).trimmed();
        QByteArray parsed;
        // A key without '=' still counts as present, with an empty value.
        if (i < n && value[i] == '=') {
            ++i;
            while (i < n && (value[i] == ' ' || value[i] == '\t')) ++i;
            if (i < n && value[i] == '"') {
                ++i;
                while (i < n && value[i] != '"') {
                    // A backslash makes the next character literal, so an escaped quote does not
                    // end the string: "a\"b" gives a"b.
                    if (value[i] == '\\' && i + 1 < n) ++i;
                    parsed += value[i];
                    ++i;
                }
                // At the end of the input there is no closing quote, and the text read so far is
                // kept.
                if (i < n) ++i; // closing quote
                while (i < n && value[i] != ';') ++i;
            } else {
                const qsizetype start = i;
                while (i < n && value[i] != ';') ++i;
                parsed = value.mid(start, i - start).trimmed();
            }
        }
        // The whole key is compared, so looking for "name" does not stop at "filename".
        if (key.compare(name, Qt::CaseInsensitive) == 0) return parsed;
        if (i >= n || value[i] != ';') break;
    }
    return std::nullopt;
}

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 413:
        return "Content Too Large";
    case 415:
        return "Unsupported Media Type";
    case 422:
        return "Unprocessable Content";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        // Other codes still get a complete status line: 418 gives "HTTP/1.1 418 Status".
        return "Status";
    }
}

} // namespace

QByteArray MultipartPart::header(const QByteArray &name) const { return findHeader(headers, name); }

QList<MultipartPart> parseMultipart(const QByteArray &contentType, const QByteArray &body) {
    QList<MultipartPart> parts;
    // Only a lower-cased copy is tested here. The boundary is read from the original value,
    // because its letter case must match the body.
    if (!contentType.trimmed().toLower().startsWith("multipart/")) return parts;
    const auto boundary = headerParameter(contentType, "boundary");
    if (!boundary || boundary->isEmpty()) return parts;

    const QByteArray delimiter = "--" + *boundary;
    // Anything before the first delimiter is skipped as a preamble.
    qsizetype pos = body.indexOf(delimiter);
    if (pos < 0) return parts;
    pos += delimiter.size();
    while (true) {
        if (body.mid(pos, 2) == "--") break; // closing delimiter
        // The rest of the delimiter line.
        const qsizetype lineEnd = body.indexOf("\r\n", pos);
        // A body cut off here ends the parsing, and the parts already read are still returned.
        if (lineEnd < 0) break;
        const qsizetype headStart = lineEnd + 2;
        const qsizetype headEnd = body.indexOf("\r\n\r\n", headStart);
        // The line break before a delimiter belongs to the delimiter, so it is searched for as one
        // with it and an uploaded file gains no extra CRLF at its end.
        const qsizetype next = body.indexOf("\r\n" + delimiter, headStart);
        // A last part with no delimiter after it is dropped, not returned half read.
        if (next < 0) break;

        MultipartPart part;
        qsizetype contentStart;
        // A blank line found beyond the next delimiter belongs to a later part, so it must not be
        // taken as the end of this part's headers.
        if (headEnd >= 0 && headEnd < next) {
            const QList<QByteArray> lines = body.mid(headStart, headEnd - headStart).split('\n');
            for (QByteArray line : lines) {
                // Splitting on '\n' leaves a '\r' at the end of the line, which trimming removes.
                line = line.trimmed();
                const qsizetype colon = line.indexOf(':');
                // Lines with no colon, or with nothing before it, are ignored without giving up
                // the part.
                if (colon <= 0) continue;
                part.headers.append(qMakePair(line.left(colon).trimmed(), line.mid(colon + 1).trimmed()));
            }
            contentStart = headEnd + 4;
        } else if (body.mid(headStart, 2) == "\r\n") {
            contentStart = headStart + 2; // a part without headers
        } else {
            contentStart = headStart;
        }
        part.body = body.mid(contentStart, next - contentStart);
        part.contentType = part.header("Content-Type");
        const QByteArray disposition = part.header("Content-Disposition");
        part.name = QString::fromUtf8(headerParameter(disposition, "name").value_or(QByteArray()));
        // Presence is kept apart from the name itself: filename="" sets hasFileName and leaves
        // fileName empty.
        if (const auto file = headerParameter(disposition, "filename")) {
            part.hasFileName = true;
            part.fileName = QString::fromUtf8(*file);
        }
        parts.append(part);
        // Moves past the CRLF and the delimiter, to the same place the first round started from,
        // where "--" would mark the end.
        pos = next + 2 + delimiter.size();
    }
    return parts;
}

QByteArray ReceivedRequest::header(const QByteArray &name) const { return findHeader(headers, name); }

bool ReceivedRequest::hasHeader(const QByteArray &name) const {
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// FullyDecoded leaves no percent-encoding in the result. A "+" stays a plus, since QUrlQuery does
// not read it as a space.
QString ReceivedRequest::queryValue(const QString &key) const { return query.queryItemValue(key, QUrl::FullyDecoded); }

QJsonValue ReceivedRequest::json() const {
    const QByteArray text = body.trimmed();
    // Undefined, not null, so a caller can tell a missing body from the JSON text null.
    if (text.isEmpty()) return QJsonValue(QJsonValue::Undefined);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error == QJsonParseError::NoError) {
        if (doc.isObject()) return doc.object();
        if (doc.isArray()) return doc.array();
    }
    // Lets a bare scalar through: 42 is parsed as [42] and its only element returned. The size
    // check refuses a body such as 1,2, which would parse as two elements.
    const QJsonDocument wrapped = QJsonDocument::fromJson("[" + text + "]", &error);
    if (error.error == QJsonParseError::NoError && wrapped.array().size() == 1) return wrapped.array().first();
    return QJsonValue(QJsonValue::Undefined);
}

// The pointer leads into this request's own list, so it must not outlive the request or a change
// to its parts.
const MultipartPart *ReceivedRequest::part(const QString &name) const {
    for (const MultipartPart &p : parts)
        if (p.name == name) return &p;
    return nullptr;
}

QString ReceivedRequest::bearerToken() const {
    const QByteArray value = header("Authorization").trimmed();
    // The value was trimmed first, so "Bearer" with no token is only 6 characters long and gives
    // an empty result.
    if (value.size() < 7 || value.left(7).compare("Bearer ", Qt::CaseInsensitive) != 0) return {};
    return QString::fromUtf8(value.mid(7).trimmed());
}

QByteArray jsonBytes(const QJsonValue &value) {
    if (value.isObject()) return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray()) return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // The reverse of the wrapping in ReceivedRequest::json: true is written as [true], then the
    // two brackets are cut off.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

Reply Reply::json(int status, const QJsonValue &value) {
    Reply r;
    r.status = status;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    r.body = jsonBytes(value);
    return r;
}

Reply Reply::detail(int status, const QString &text) {
    return json(status, QJsonObject{{QStringLiteral("detail"), text}});
}

Reply Reply::text(int status, const QByteArray &body, const QByteArray &contentType) {
    Reply r;
    r.status = status;
    // Passing an empty content type leaves the header out altogether.
    if (!contentType.isEmpty()) r.headers.append(qMakePair(QByteArray("Content-Type"), contentType));
    r.body = body;
    return r;
}

Reply Reply::empty(int status) {
    Reply r;
    r.status = status;
    return r;
}

// Appends without replacing. A second Content-Type added to a JSON reply is written as well, while
// header() still gives the first.
Reply &Reply::withHeader(const QByteArray &name, const QByteArray &value) {
    headers.append(qMakePair(name, value));
    return *this;
}

QByteArray Reply::header(const QByteArray &name) const { return findHeader(headers, name); }

QByteArray replyHead(const Reply &reply) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    for (const auto &[name, value] : reply.headers) {
        // A length set by a caller is skipped in favour of the one counted below, since two
        // differing lengths would leave the client unsure where the body ends.
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) continue;
        head += name + ": " + value + "\r\n";
    }
    head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n";
    return head;
}

} // namespace standin

#pragma once
// What the stand-in service receives and answers: one HTTP request as received
// (with its multipart parts parsed) and one reply to write.

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QUrlQuery>

namespace standin {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One part of a multipart/form-data body.
struct MultipartPart {
    QString name;             // the form field's name
    QString fileName;         // the part's file name; empty for a plain field
    bool hasFileName = false; // a "filename" parameter was present
    QByteArray contentType;   // the part's Content-Type, empty when absent
    HeaderList headers;
    QByteArray body;

    QByteArray header(const QByteArray &name) const;
};

// Splits a multipart/form-data body. `contentType` is the request's Content-Type
// header, which names the boundary. Gives no parts for a body it cannot read.
QList<MultipartPart> parseMultipart(const QByteArray &contentType, const QByteArray &body);

struct ReceivedRequest {
    QByteArray method; // upper case, e.g. "POST"
    QString path;      // decoded, e.g. "/v1/auth/login"
    QString rawPath;   // as sent, percent-encoded
    QString rawQuery;  // as sent, percent-encoded, without "?"
    QUrlQuery query;
    HeaderList headers; // in the order received
    QByteArray body;
    QList<MultipartPart> parts;    // the parsed parts when the body is multipart/form-data
    QMap<QString, QString> params; // path parameters of the route that answered it

    // First header of that name (any letter case); empty when absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    // A query item's value, decoded.
    QString queryValue(const QString &key) const;
    // The body parsed as JSON; an undefined value when it is not JSON.
    QJsonValue json() const;
    // The first part with that field name, or nullptr.
    const MultipartPart *part(const QString &name) const;
    // The token of an "Authorization: Bearer <token>" header; empty when absent.
    QString bearerToken() const;
};

struct Reply {
    int status = 200;
    HeaderList headers;
    QByteArray body;

    // A JSON body (object, array or scalar) with Content-Type application/json.
    static Reply json(int status, const QJsonValue &value);
    // {"detail": text}: how the service words a refusal.
    static Reply detail(int status, const QString &text);
    static Reply text(int status, const QByteArray &body, const QByteArray &contentType = "text/plain; charset=utf-8");
    // No body (204 unless told otherwise).
    static Reply empty(int status = 204);

    Reply &withHeader(const QByteArray &name, const QByteArray &value);
    QByteArray header(const QByteArray &name) const;
};

// The status line and headers of a reply (Content-Length included), ending with the
// blank line.
QByteArray replyHead(const Reply &reply);

// Compact JSON text of any JSON value.
QByteArray jsonBytes(const QJsonValue &value);

} // namespace standin

#pragma once
// One file to upload, held whole in memory: the unit of every file upload.

#include "platform/http/http_client.h"

#include <QByteArray>
#include <QString>

#include <optional>

class UploadBlob {
public:
    UploadBlob(QByteArray bytes, QString filename, QString contentType)
        : m_bytes(std::move(bytes)), m_filename(std::move(filename)), m_contentType(std::move(contentType)) {}

    const QByteArray &bytes() const { return m_bytes; }
    const QString &filename() const { return m_filename; }
    const QString &contentType() const { return m_contentType; }

    // The multipart file part under `field` (the operation that adds it names it).
    // Throws FormatError when the content type is not a valid MIME type; parts are
    // built before a request is sent, so nothing is sent then.
    platform::http::MultipartFile toMultipart(const QString &field) const;

    bool operator==(const UploadBlob &) const = default;

private:
    QByteArray m_bytes;
    QString m_filename;
    QString m_contentType;
};

// `text` parsed as a MIME type ("type/subtype" with optional "; name=value"
// parameters, surrounding blanks allowed) in its normal form: type and subtype in
// lower case, parameters as given (values quoted where they must be). Nothing when
// it does not parse.
std::optional<QString> normalizedMediaType(const QString &text);

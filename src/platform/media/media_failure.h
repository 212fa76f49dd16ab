#pragma once
// Failures of the media layer: a recorder, player or picker that cannot do what was
// asked. The message is written for the user.

#include <QString>

#include <exception>
#include <string>

namespace platform::media {

class MediaFailure : public std::exception {
public:
    explicit MediaFailure(QString message) : m_message(std::move(message)), m_utf8(m_message.toStdString()) {}
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

// The device offers no such service at all (no camera, no microphone).
class MediaUnavailable : public MediaFailure {
public:
    using MediaFailure::MediaFailure;
};

} // namespace platform::media

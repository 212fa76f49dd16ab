/*
 * Turns a blob into a multipart part, with its content type parsed and rebuilt first.
 * normalizedMediaType() walks the text once with a Scanner, whose methods move the position past
 * what they accept, and writes each parameter value back through parameterValue(). A type that
 * does not parse becomes a FormatError in toMultipart().
 */
#include "core/upload_blob.h"

#include "core/failures.h"

namespace {

// RFC 9110 token characters.
bool isTokenChar(QChar c) { return platform::http::isTokenChar(c.unicode()); }

// Holds a reference to the text, which must outlive the scanner.
class Scanner {
public:
    explicit Scanner(const QString &t) : m_text(t) {}
    bool done() const { return m_pos >= m_text.size(); }
    void skipBlanks() {
        while (!done() && (m_text[m_pos] == u' ' || m_text[m_pos] == u'\t')) ++m_pos;
    }
    bool take(QChar c) {
        if (done() || m_text[m_pos] != c) return false;
        ++m_pos;
        return true;
    }
    std::optional<QString> token() {
        const qsizetype start = m_pos;
        while (!done() && isTokenChar(m_text[m_pos])) ++m_pos;
        if (m_pos == start) return std::nullopt;
        return m_text.mid(start, m_pos - start);
    }
    // A quoted string's content, escapes resolved.
    std::optional<QString> quoted() {
        if (!take(u'"')) return std::nullopt;
        QString out;
        while (!done()) {
            const QChar c = m_text[m_pos++];
            if (c == u'"') return out;
            if (c == u'\\') {
                if (done()) return std::nullopt;
                out += m_text[m_pos++];
            } else if (c.unicode() < 0x20 && c != u'\t') {
                return std::nullopt;
            } else if (c.unicode() == 0x7f || c.unicode() >= 0x80) {
                // Only ASCII is accepted unescaped; a backslash lets the next character through
                // unchecked.
                return std::nullopt;
            } else {
                out += c;
            }
        }
        return std::nullopt;
    }

private:
    const QString &m_text;
    qsizetype m_pos = 0;
};

QString parameterValue(const QString &value) {
    // An empty value starts as false and so comes out as a pair of quotes, since a token needs at
    // least one character.
    bool token = !value.isEmpty();
    for (QChar c : value) token = token && isTokenChar(c);
    if (token) return value;
    QString q = QStringLiteral("\"");
    for (QChar c : value) {
        if (c == u'"' || c == u'\\') q += u'\\';
        q += c;
    }
    return q + u'"';
}

} // namespace

// For example, `Audio/MP4 ;Codecs="mp4a"` gives `audio/mp4; Codecs=mp4a`: the quotes go because
// the value is a plain token, and the parameter name keeps its case.
std::optional<QString> normalizedMediaType(const QString &text) {
    Scanner s(text);
    s.skipBlanks();
    const auto type = s.token();
    if (!type || !s.take(u'/')) return std::nullopt;
    const auto subtype = s.token();
    if (!subtype) return std::nullopt;
    QString out = type->toLower() + u'/' + subtype->toLower();
    s.skipBlanks();
    while (s.take(u';')) {
        s.skipBlanks();
        const auto name = s.token();
        if (!name || !s.take(u'=')) return std::nullopt;
        auto value = s.token();
        // A failed token() has not moved the position, so quoted() starts at the same character.
        if (!value) value = s.quoted();
        if (!value) return std::nullopt;
        out += QStringLiteral("; ") + *name + u'=' + parameterValue(*value);
        s.skipBlanks();
    }
    // Leftover text fails the whole parse, as in "text/plain x".
    if (!s.done()) return std::nullopt;
    return out;
}

platform::http::MultipartFile UploadBlob::toMultipart(const QString &field) const {
    const auto type = normalizedMediaType(m_contentType);
    if (!type) throw FormatError(QStringLiteral("Invalid media type \"%1\".").arg(m_contentType));
    return platform::http::MultipartFile{field, m_bytes, m_filename, *type};
}

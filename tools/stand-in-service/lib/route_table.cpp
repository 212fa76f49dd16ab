/*
 * Breaks path patterns into literal and parameter segments and tests request paths against them.
 * Only the request's segments are percent-decoded, so patterns are written in plain text.
 * RouteTable::find calls match first, then moreSpecificThan to choose among the patterns that
 * matched.
 */
#include "route_table.h"

#include <QUrl>

namespace standin {

QStringList decodedSegments(const QString &encodedPath) {
    QStringList segments = encodedPath.split(QLatin1Char('/'));
    if (!segments.isEmpty() && segments.first().isEmpty()) segments.removeFirst();
    for (QString &s : segments) s = QUrl::fromPercentEncoding(s.toUtf8());
    return segments;
}

PathPattern::PathPattern(const QString &pattern) : m_text(pattern) {
    QStringList parts = pattern.split(QLatin1Char('/'));
    if (!parts.isEmpty() && parts.first().isEmpty()) parts.removeFirst();
    for (const QString &p : parts) {
        if (p.size() >= 2 && p.startsWith(QLatin1Char('{')) && p.endsWith(QLatin1Char('}')))
            m_segments.append(Segment{p.mid(1, p.size() - 2), true});
        else m_segments.append(Segment{p, false});
    }
}

bool PathPattern::match(const QString &encodedPath, QMap<QString, QString> *params) const {
    const QStringList segments = decodedSegments(encodedPath);
    // A trailing slash adds an empty segment, so "/a/" does not match "/a".
    if (segments.size() != m_segments.size()) return false;
    QMap<QString, QString> found;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const Segment &s = m_segments[i];
        if (s.parameter) {
            if (segments[i].isEmpty()) return false;
            found.insert(s.text, segments[i]);
        } else if (s.text != segments[i]) {
            return false;
        }
    }
    // Written only on success, so a failed match leaves the caller's map untouched.
    if (params) *params = found;
    return true;
}

bool PathPattern::moreSpecificThan(const PathPattern &other) const {
    const qsizetype n = qMin(m_segments.size(), other.m_segments.size());
    for (qsizetype i = 0; i < n; ++i) {
        const bool mine = !m_segments[i].parameter;
        const bool theirs = !other.m_segments[i].parameter;
        if (mine != theirs) return mine;
    }
    // Patterns of equal shape give false both ways, so find keeps the route added first.
    return false;
}

} // namespace standin

#pragma once
// A route table: method + path pattern → value. A pattern is a path whose segments
// are literal text or a named parameter in braces, e.g. "/v1/bequora/messages/{id}".
// A request path is split on "/" as sent and each segment is percent-decoded before it
// is compared, so an identifier holding an encoded "/" stays one segment. Where
// several patterns match, the one with literal segments earliest wins
// ("/messages/inbox" before "/messages/{id}").

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace standin {

class PathPattern {
public:
    explicit PathPattern(const QString &pattern);

    const QString &text() const { return m_text; }
    // Matches a percent-encoded request path; fills `params` with decoded values.
    bool match(const QString &encodedPath, QMap<QString, QString> *params) const;
    // Compares how specific two matching patterns are (literal segments first).
    bool moreSpecificThan(const PathPattern &other) const;

private:
    struct Segment {
        QString text;
        bool parameter = false;
    };
    QString m_text;
    QList<Segment> m_segments;
};

// Splits a percent-encoded path into decoded segments (the leading empty one dropped).
QStringList decodedSegments(const QString &encodedPath);

template <typename T>
class RouteTable {
public:
    enum class Outcome { Found, MethodNotAllowed, NotFound };

    struct Match {
        T *value = nullptr;
        QMap<QString, QString> params;
        QString pattern;
    };

    // Adds a route; a route with the same method and pattern is replaced.
    void add(const QByteArray &method, const QString &pattern, T value) {
        const QByteArray m = method.toUpper();
        for (Entry &e : m_entries) {
            if (e.method == m && e.pattern.text() == pattern) {
                e.value = std::move(value);
                return;
            }
        }
        m_entries.append(Entry{m, PathPattern(pattern), std::move(value)});
    }

    // The value stored for exactly this method and pattern, or nullptr.
    T *exact(const QByteArray &method, const QString &pattern) {
        const QByteArray m = method.toUpper();
        for (Entry &e : m_entries)
            if (e.method == m && e.pattern.text() == pattern) return &e.value;
        return nullptr;
    }

    void remove(const QByteArray &method, const QString &pattern) {
        const QByteArray m = method.toUpper();
        m_entries.removeIf([&](const Entry &e) { return e.method == m && e.pattern.text() == pattern; });
    }

    void clear() { m_entries.clear(); }
    bool isEmpty() const { return m_entries.isEmpty(); }

    Outcome find(const QByteArray &method, const QString &encodedPath, Match *out) {
        const QByteArray m = method.toUpper();
        Entry *best = nullptr;
        QMap<QString, QString> bestParams;
        bool pathKnown = false;
        for (Entry &e : m_entries) {
            QMap<QString, QString> params;
            if (!e.pattern.match(encodedPath, &params)) continue;
            pathKnown = true;
            if (e.method != m) continue;
            if (!best || e.pattern.moreSpecificThan(best->pattern)) {
                best = &e;
                bestParams = params;
            }
        }
        if (!best) return pathKnown ? Outcome::MethodNotAllowed : Outcome::NotFound;
        if (out) {
            out->value = &best->value;
            out->params = bestParams;
            out->pattern = best->pattern.text();
        }
        return Outcome::Found;
    }

private:
    struct Entry {
        QByteArray method;
        PathPattern pattern;
        T value;
    };
    QList<Entry> m_entries;
};

} // namespace standin

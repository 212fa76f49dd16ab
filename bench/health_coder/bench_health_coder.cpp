// Prints the on-device health coder's throughput over 300 stories of about 4 KiB each
// (the size of a long told story), made of sentences with and without health mentions,
// as the family health history codes a person's whole story list in one pass on the UI
// thread: the first pass (which compiles the patterns) and the mean of later passes.

#include "family/on_device_health.h"

#include <QElapsedTimer>
#include <QStringList>

#include <cstdio>

namespace {

QStringList stories(int count, int bytes) {
    static const QStringList sentences{
        QStringLiteral("We lived by the river in a small house with a blue door."),
        QStringLiteral("I think my father's side had heart trouble, or so my aunt said."),
        QStringLiteral("Mum had asthma and a heart attack at 62!"),
        QStringLiteral("Every summer we took the train to the coast and stayed for a week."),
        QStringLiteral("Grandpa smoked like a chimney and died of lung cancer aged 70."),
        QStringLiteral("My sister never had diabetes, though people worried she might."),
        QStringLiteral("The school had one classroom and a stove that smoked in winter?"),
        QStringLiteral("Nobody talked about it, but my uncle took to drink after the war.\n"),
    };
    QStringList out;
    for (int s = 0; s < count; ++s) {
        QString text;
        for (int i = s; text.size() < bytes; ++i) text += sentences.at(i % sentences.size()) + QLatin1Char(' ');
        out.append(text);
    }
    return out;
}

qsizetype codeAll(const QStringList &texts) {
    qsizetype found = 0;
    for (qsizetype i = 0; i < texts.size(); ++i)
        found += health_coder::extractCoded(QString::number(i), texts.at(i)).size();
    return found;
}

} // namespace

int main() {
    const QStringList texts = stories(300, 4096);
    qsizetype characters = 0;
    for (const QString &t : texts) characters += t.size();

    QElapsedTimer t;
    t.start();
    const qsizetype found = codeAll(texts);
    const double firstMs = double(t.nsecsElapsed()) / 1e6;

    const int runs = 5;
    t.restart();
    for (int i = 0; i < runs; ++i) codeAll(texts);
    const double ms = double(t.nsecsElapsed()) / 1e6 / runs;

    std::printf("stories %lld, characters %lld, mentions %lld\n", qlonglong(texts.size()), qlonglong(characters),
                qlonglong(found));
    std::printf("%-40s %9.2f ms\n", "first pass (patterns compiled)", firstMs);
    std::printf("%-40s %9.2f ms  (mean of %d)\n", "one pass over every story", ms, runs);
    std::printf("%-40s %9.2f MB/s  %9.0f stories/s\n", "throughput", double(characters) * 2 / 1e6 / (ms / 1e3),
                texts.size() / (ms / 1e3));
    return 0;
}

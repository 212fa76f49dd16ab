// The on-device health coder against a table of story texts and the JSON they code to
// (member order and left-out members included), and the confidence rounding.
#include "coder_cases.h"
#include "family/on_device_health.h"

#include <QTest>

using platform::http::JsonBodyList;

class TestHealthCoder : public QObject {
    Q_OBJECT

private slots:
    void codesStories_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expected");

        for (const CoderCase &c : coderCases()) QTest::newRow(c.name) << c.text << c.expected;
    }
    void codesStories() {
        QFETCH(QString, text);
        QFETCH(QByteArray, expected);
        JsonBodyList coded;
        for (const CodedObservation &o : health_coder::extractCoded(QStringLiteral("s1"), text)) {
            QVERIFY(o.charStart >= 0 && o.charStart < o.charEnd && o.charEnd <= text.size());
            coded.append(o.toJson());
        }
        QCOMPARE(coded.toJson(), expected);
    }

    // Every specificity of the table, plain and hedged, and values on either side of a
    // half.
    void roundsConfidence_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("rounded");
        QTest::newRow("1.0") << 1.0 * 0.85 << 0.85;
        QTest::newRow("1.0 hedged") << 1.0 * 0.85 * 0.6 << 0.51;
        QTest::newRow("0.8") << 0.8 * 0.85 << 0.68;
        QTest::newRow("0.8 hedged") << 0.8 * 0.85 * 0.6 << 0.408;
        QTest::newRow("0.75: just below the half") << 0.75 * 0.85 << 0.637;
        QTest::newRow("0.75 hedged") << 0.75 * 0.85 * 0.6 << 0.382;
        QTest::newRow("0.7") << 0.7 * 0.85 << 0.595;
        QTest::newRow("0.7 hedged") << 0.7 * 0.85 * 0.6 << 0.357;
        QTest::newRow("0.6") << 0.6 * 0.85 << 0.51;
        QTest::newRow("0.6 hedged") << 0.6 * 0.85 * 0.6 << 0.306;
        QTest::newRow("an exact half rounds to even") << 0.0625 << 0.062;
        QTest::newRow("just below a half written as one") << 0.1235 << 0.123;
        QTest::newRow("just above a half") << 0.0015 << 0.002;
    }
    void roundsConfidence() {
        QFETCH(double, value);
        QFETCH(double, rounded);
        QCOMPARE(health_coder::roundTo3(value), rounded);
    }

    // The patterns are compiled once and read only: calls on several threads agree.
    void sameResultOnOtherThreads() {
        const QString text = QStringLiteral("Mum's side had heart trouble. I think Dad died of a heart attack at 62");
        const QList<CodedObservation> here = health_coder::extractCoded(QStringLiteral("s"), text);
        QList<CodedObservation> there[4];
        QList<QThread *> threads;
        for (auto &out : there)
            threads.append(
                QThread::create([&out, text] { out = health_coder::extractCoded(QStringLiteral("s"), text); }));
        for (QThread *t : threads) t->start();
        for (QThread *t : threads) {
            QVERIFY(t->wait(QDeadlineTimer(60000)));
            delete t;
        }
        for (const auto &out : there) QCOMPARE(out, here);
    }
};

QTEST_GUILESS_MAIN(TestHealthCoder)
#include "tst_health_coder.moc"

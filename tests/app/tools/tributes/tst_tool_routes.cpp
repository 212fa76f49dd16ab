// The stand-in's tools routes driven through the tools client: answers quoting the
// owner's stories sentence by sentence, tellings over one set of passages, and a
// tribute written through the versioned edits (a stale version refused with 409, a
// quote that is not word for word in its source refused, a suggestion held back while
// it would outweigh the own words) and exported as a web page with every piece marked.

#include "core/json_read.h"
#include "fake_service.h"
#include "support/run_task.h"
#include "support/web_outcome.h"
#include "tools/intel_api.h"

#include <QJsonArray>
#include <QTest>

using standin::FakeService;
using testsupport::outcomeOf;
using testsupport::runTask;

namespace {

struct Owner {
    FakeService fake;
    QString token;
    std::unique_ptr<IntelApi> api;
    Owner() {
        auto &s = fake.standIn();
        token = s.issueToken(s.createAccount("Ada", "ada@example.org", QStringLiteral("pw-12345678")).userId);
        api = std::make_unique<IntelApi>(token, QUrl(fake.baseUrl()));
    }
    // A story of the owner's, made from a journal entry.
    void tell(const QString &title, const QString &text) {
        WebClient web(intelClientPolicy(IntelApi::kTimeouts), QUrl(fake.baseUrl()), token);
        const JsonMap entry = runTask(web.sendJson("POST", QStringLiteral("/journal"), JsonBody{{"body_text", text}}));
        runTask(web.sendJson("POST", QStringLiteral("/journal/") + entry.value("id").toString() + "/to-story",
                             JsonBody{{"title", title}}));
    }
    QString create() {
        JsonBody body{{"kind", "eulogy"}, {"title", "For Mum"}, {"min_own_ratio", 0.7}};
        return runTask(api->createDocument(std::move(body))).value("id").toString();
    }
};

} // namespace

class ToolRoutesTest : public QObject {
    Q_OBJECT

private slots:
    void answersQuoteTheStories() {
        Owner o;
        o.tell(QStringLiteral("The mill"),
               QStringLiteral("I sang at the mill every morning. The rain never stopped us."));
        const JsonMap answer = runTask(o.api->ask(QStringLiteral("Did she sing at the mill?")));
        const QJsonArray sentences = answer.value("sentences").toArray();
        QCOMPARE(sentences.size(), 1);
        QCOMPARE(sentences.at(0)["quote"].toString(), QStringLiteral("I sang at the mill every morning."));
        QCOMPARE(sentences.at(0)["title"].toString(), QStringLiteral("The mill"));
        QCOMPARE(sentences.at(0)["support_tier"].toInt(), 1);

        const JsonMap none = runTask(o.api->ask(QStringLiteral("Zebras?")));
        QVERIFY(none.value("sentences").toArray().isEmpty());
        QVERIFY(!none.value("answer").toString().isEmpty());

        const JsonBody tellings = runTask(o.api->stance(QStringLiteral("What about the rain?")));
        // Listed in an order of the service's own, not by key.
        QCOMPARE(orderedObjectOf(tellings, QStringLiteral("modes")).keys(), (QStringList{"plain", "family", "child"}));
        QCOMPARE(tellings.value("evidence").toArray().size(), 1);
        QCOMPARE(tellings.value("evidence_hash").toString().size(), 64);
    }

    void aTributeIsWrittenThroughVersionedEdits() {
        Owner o;
        o.tell(QStringLiteral("The mill"), QStringLiteral("I sang at the mill every morning."));
        const QString id = o.create();
        QCOMPARE(runTask(o.api->documents()).size(), 1);

        JsonMap d = runTask(o.api->typeText(id, 0, 0, QStringLiteral("She was kind."), 1));
        QCOMPARE(d.value("text").toString(), QStringLiteral("She was kind."));
        QCOMPARE(d.value("version").toInt(), 2);
        QCOMPARE(d.value("own_ratio").toDouble(), 1.0);

        // An edit against an old version is refused; the document is unchanged.
        QCOMPARE(outcomeOf([](IntelApi &a, QString id) -> QCoro::Task<void> {
                     co_await a.typeText(id, 0, 0, "x", 1);
                 }(*o.api, id)),
                 QStringLiteral("ApiError: This document changed since you opened it. Here it is as it stands now."));

        d = runTask(o.api->chooseEvidence(id, QStringLiteral("Passages for a eulogy titled \"For Mum\"")));
        const QJsonArray evidence = d.value("evidence").toArray();
        QCOMPARE(evidence.size(), 1);
        d = runTask(o.api->insertEvidence(id, evidence.at(0)["eid"].toString(), 13, 2));
        QCOMPARE(d.value("text").toString(), QStringLiteral("She was kind. I sang at the mill every morning."));
        const QJsonArray spans = d.value("spans").toArray();
        QCOMPARE(spans.size(), 2);
        QCOMPARE(spans.at(1)["cls"].toString(), QStringLiteral("quoted"));
        QCOMPARE(spans.at(1)["start"].toInt(), 13);

        // A quote must be word for word in its source.
        JsonBody source{{"type", "external"}, {"title", "A letter"}, {"source_text", "Be kind, always."}};
        QCOMPARE(outcomeOf([](IntelApi &a, QString id, JsonBody s) -> QCoro::Task<void> {
                     co_await a.pasteQuote(id, 47, " Be gentle.", std::move(s), 3);
                 }(*o.api, id, source)),
                 QStringLiteral("ApiError: The passage must appear word for word in the source."));

        // Removing the own words leaves the quote alone.
        d = runTask(o.api->typeText(id, 0, 13, QString(), 3));
        QCOMPARE(d.value("text").toString(), QStringLiteral(" I sang at the mill every morning."));
        QCOMPARE(d.value("own_ratio").toDouble(), 0.0);

        // A suggestion that would outweigh the own words is held back.
        d = runTask(o.api->suggest(id, QStringLiteral("the mill"), 34));
        const QString sid = d.value("pending").toArray().at(0)["id"].toString();
        const JsonMap held = runTask(o.api->acceptSuggestion(id, sid, 4));
        QVERIFY(held.value("withheld").toBool());
        QVERIFY(!held.value("reason").toString().isEmpty());
        QCOMPARE(held.value("document").toObject().value("version").toInt(), 4);

        const QString page = runTask(o.api->exportHtml(id));
        QVERIFY(page.startsWith(QStringLiteral("<!DOCTYPE html>")));
        QVERIFY(page.contains(QStringLiteral("class=\"quoted\"")));
    }

    void openingQuestionsAreAnsweredInOwnWords() {
        Owner o;
        const QString id = o.create();
        JsonMap d = runTask(o.api->openingQuestions(id));
        const QJsonArray pending = d.value("pending").toArray();
        QCOMPARE(pending.size(), 3);
        d = runTask(o.api->answerQuestion(id, pending.at(0)["id"].toString(), QStringLiteral("Her laugh."), 0, 1));
        QCOMPARE(d.value("text").toString(), QStringLiteral("Her laugh."));
        QCOMPARE(d.value("pending").toArray().size(), 2);
        QCOMPARE(outcomeOf([](IntelApi &a) -> QCoro::Task<void> { co_await a.document("missing"); }(*o.api)),
                 QStringLiteral("ApiError: Document not found."));
    }
};

QTEST_MAIN(ToolRoutesTest)
#include "tst_tool_routes.moc"

// The keys web client against the fake service: what each operation sends, the
// headers (no product header, the token only with one), the one failure text, wrong-
// shaped replies, identifiers in paths, raw bytes with credentials only on the API's
// origin, and the provider.

#include "fake_service.h"
#include "keys/track_b_api.h"
#include "support/app_fixture.h"
#include "support/client_contract.h"
#include "support/run_task.h"
#include "support/web_outcome.h"

#include <QJsonArray>
#include <QTcpServer>
#include <QTest>

#include <functional>

using standin::FakeService;
using standin::Reply;
using testsupport::runTask;
using namespace std::chrono_literals;

namespace {

using testsupport::closedPort;

// The exact text is compared, both in the policy and after the "ApiError: " prefix, so rewording
// it in the client means changing it here too.
const QString kFallback = QStringLiteral("Could not reach Kestrune. Check your connection and try again.");

using Call = std::function<QCoro::Task<void>(TrackBApi &)>;
using Contract = testsupport::ClientContract<TrackBApi>;
// Declared ahead because the slots inside the class body call it, while its definition needs the
// long table further down. Both unnamed namespaces in this translation unit are the same one, so
// this names that same function.
const Contract &contract();

using testsupport::outcomeOf;

// Passed unchanged to the two calls that wrap it under "proof", ackShare and answerPossession.
const QJsonObject kProof{{"R", "cg"}, {"z", "eg"}};
// QJsonObject keeps its keys sorted, so iterating this gives ct, ctx, epk whatever the order
// written here. The releaseShare row expects epk, ct, ctx, so the client has to place the members
// itself rather than copy the object through.
const QJsonObject kSealed{{"epk", "e"}, {"ct", "c"}, {"ctx", "release|r-1|2"}};
// A signed binding as the caller hands it (its members in its own order).
const QJsonObject kBinding{{"keyset", "ks-1"}, {"sig", "c2ln"}};

} // namespace

// Lets a Call travel through QVariant, which is how addColumn and QFETCH carry the callable in the
// wrong-shape table. The macro specialises a Qt template, so it has to stand at global scope,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Call)

class KeysApiTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs each private slot as a test. A slot ending in _data is no test of its own: it
    // fills the table first, and the slot of the same name then runs once for each row.
    void policyOfTheClient();
    // The row and check slots use the same contract object, so a row added in contract() is picked
    // up here with no further change to the class.
    void operations_data() { contract().addOperationRows(); }
    void operations() { contract().checkOperation(); }
    void repliesComeBackAsSent();
    void noTokenNoAuthorization();
    void postWithoutBodySendsAnEmptyObject();

    void failureTexts_data() { contract().addFailureRows(); }
    void failureTexts() { contract().checkFailure(); }
    void silentServiceGivesTheOneText();
    void unreachableServiceGivesTheOneText();

    void wrongShapedReplies_data();
    void wrongShapedReplies();
    void identifiersAreOnePathSegment();
    void unusableIdentifiersAreRefused();

    void bytesOfAPathCarryTheToken();
    void bytesOfAUrl_data();
    void bytesOfAUrl();
    void bytesFailuresAreApiErrors();
    void exportPackageAsksForMediaOrNot_data();
    void exportPackageAsksForMediaOrNot();

    void providerFollowsTheSignedInState();
};

// ---------------------------------------------------------------------------
// Every operation: method, path, query and body

void KeysApiTest::policyOfTheClient() {
    // Reads the policy straight from the function, without a client or a service, so a changed
    // limit or text shows up here rather than as a slow or puzzling network test.
    const ClientPolicy p = keysClientPolicy(TrackBApi::kTimeouts);
    QCOMPARE(p.timeouts.connect, std::chrono::milliseconds(15s));
    QCOMPARE(p.timeouts.receive, std::chrono::milliseconds(120s));
    QCOMPARE(p.timeouts.send, std::chrono::milliseconds(0)); // no limit
    QVERIFY(p.headers.isEmpty());                            // no product header
    // A receive time-out, a missing connection and everything else share one text. The three
    // fields are compared one by one because a policy could give each its own wording.
    QCOMPARE(p.texts.receiveTimeout, kFallback);
    QCOMPARE(p.texts.noConnection, kFallback);
    QCOMPARE(p.texts.other, kFallback);
}

namespace {

// Every operation: method, path, query and body (as built: members in insertion
// order, sealed items as epk, ct, ctx), the token and no product header; the one text
// of every failure without a detail.
const Contract &contract() {
    // Built once, on the first call, and kept for the rest of the run. The stored calls therefore
    // outlive this builder, which is why the lambdas below capture body, report, statement and
    // care by value: a reference to a local would dangle by the time the row runs.
    static const Contract c = [] {
        Contract c;
        c.always = {{"Authorization", "Bearer tok-1"}};
        c.never = {"X-App"};
        // An absent body, as opposed to the empty one below. The GET rows name it only to reach
        // the reply parameter that follows it, since it is already the default.
        const std::optional<JsonBody> none;
        // Shortens a table row: with the trailing arguments left out, a row expects no body and no
        // query and is answered with an object. It holds the inner c by reference, so it can be
        // used only while this builder runs.
        auto row = [&c](const char *name, Call call, QByteArray method, QString path,
                        std::optional<JsonBody> json = std::nullopt, Reply reply = testsupport::objectReply(),
                        QString query = {}) {
            c.operation(name, std::move(call), std::move(method), std::move(path),
                        {.query = std::move(query), .json = std::move(json), .reply = reply});
        };
        // The reply has to suit what the call reads. Rows for calls that return a list need List,
        // because an object would end in a TypeFailure; Empty goes to calls that must succeed
        // without any JSON in the reply.
        struct {
            Reply List = testsupport::listReply();
            Reply Empty = testsupport::emptyReply();
        } R;
        using A = TrackBApi;
        // A caller's body goes out in its own order, not sorted.
        const JsonBody body{{"b", JsonBodyList{"x"}}, {"a", 1}};
        // A body that is present but has no members: the action calls that take no data still have
        // to send {} rather than nothing at all.
        const JsonBody empty;

        row(
            "features", [](A &a) -> QCoro::Task<void> { co_await a.features(); }, "GET", "/v1/bequora/trust/features");
        row(
            "custodian", [](A &a) -> QCoro::Task<void> { co_await a.custodian(); }, "GET",
            "/v1/bequora/trust/custodian");
        row(
            "receipts", [](A &a) -> QCoro::Task<void> { co_await a.receipts(); }, "GET", "/v1/bequora/receipts", none,
            R.List);
        row(
            "custody", [](A &a) -> QCoro::Task<void> { co_await a.custody(); }, "GET", "/v1/bequora/custody");
        row(
            "syncRecord", [](A &a) -> QCoro::Task<void> { co_await a.syncRecord(); }, "POST", "/v1/bequora/record/sync",
            empty);
        row(
            "storyProof", [](A &a) -> QCoro::Task<void> { co_await a.storyProof("st-1"); }, "GET",
            "/v1/bequora/record/proof/story/st-1");
        row(
            "mediaProof", [](A &a) -> QCoro::Task<void> { co_await a.mediaProof("md-1"); }, "GET",
            "/v1/bequora/record/proof/media/md-1");
        row(
            "addSuccessor", [body](A &a) -> QCoro::Task<void> { co_await a.addSuccessor(body); }, "POST",
            "/v1/bequora/custody/successors", body, R.Empty);
        row(
            "prepareTransfer", [body](A &a) -> QCoro::Task<void> { co_await a.prepareTransfer(body); }, "POST",
            "/v1/bequora/custody/transfers", body, R.Empty);

        row(
            "keySetup", [](A &a) -> QCoro::Task<void> { co_await a.keySetup(); }, "GET", "/v1/bequora/keys/setup");
        row(
            "registerDevice", [body](A &a) -> QCoro::Task<void> { co_await a.registerDevice(body); }, "POST",
            "/v1/bequora/keys/devices", body);
        row(
            "keysets", [](A &a) -> QCoro::Task<void> { co_await a.keysets(); }, "GET", "/v1/bequora/keys/keysets", none,
            R.List);
        row(
            "createKeyset", [body](A &a) -> QCoro::Task<void> { co_await a.createKeyset(body); }, "POST",
            "/v1/bequora/keys/keysets", body);
        row(
            "publishVersion", [body](A &a) -> QCoro::Task<void> { co_await a.publishVersion("ks-1", body); }, "POST",
            "/v1/bequora/keys/keysets/ks-1/versions", body, R.Empty);
        row(
            "items", [](A &a) -> QCoro::Task<void> { co_await a.items("ks-1"); }, "GET",
            "/v1/bequora/keys/keysets/ks-1/items", none, R.List);
        row(
            "addItem", [body](A &a) -> QCoro::Task<void> { co_await a.addItem("ks-1", body); }, "POST",
            "/v1/bequora/keys/keysets/ks-1/items", body, R.Empty);
        row(
            "recoveryWrap", [](A &a) -> QCoro::Task<void> { co_await a.recoveryWrap("ks-1"); }, "GET",
            "/v1/bequora/keys/keysets/ks-1/recovery");

        // The first argument goes into the path and only the other two into the body. The
        // requester binding is nested as a whole object, not flattened into the body's own
        // members.
        row(
            "startRehearsal", [](A &a) -> QCoro::Task<void> { co_await a.startRehearsal("ks-1", "EPK", kBinding); },
            "POST", "/v1/bequora/keys/keysets/ks-1/rehearsal",
            JsonBody{{"ephemeral_pub", "EPK"}, {"requester", kBinding}});
        row(
            "rehearsals", [](A &a) -> QCoro::Task<void> { co_await a.rehearsals(); }, "GET",
            "/v1/bequora/keys/rehearsals", none, R.List);
        const QJsonArray report{QJsonObject{{"index", 1}, {"valid", true}},
                                QJsonObject{{"index", 2}, {"valid", false}}};
        // The caller hands over a bare array and the client wraps it under "report". The entry
        // with valid false has to go out like the other, so failed checks are not filtered away.
        row(
            "rehearsalReport", [report](A &a) -> QCoro::Task<void> { co_await a.rehearsalReport("r-1", report); },
            "POST", "/v1/bequora/keys/rehearsals/r-1/report", JsonBody{{"report", report}}, R.Empty);
        row(
            "request", [](A &a) -> QCoro::Task<void> { co_await a.request("r-1"); }, "GET",
            "/v1/bequora/keys/requests/r-1");

        row(
            "stewardShares", [](A &a) -> QCoro::Task<void> { co_await a.stewardShares(); }, "GET",
            "/v1/bequora/keys/steward/shares", none, R.List);
        row(
            "stewardPending", [](A &a) -> QCoro::Task<void> { co_await a.stewardPending(); }, "GET",
            "/v1/bequora/keys/steward/pending");
        row(
            "protocols", [](A &a) -> QCoro::Task<void> { co_await a.protocols(); }, "GET",
            "/v1/bequora/keys/steward/protocols", none, R.List);
        row(
            "possessionChecks", [](A &a) -> QCoro::Task<void> { co_await a.possessionChecks(); }, "GET",
            "/v1/bequora/keys/steward/possession", none, R.List);
        // Here no identifier is in the path: the request, share and nonce all travel in the body.
        // The client adds confirmed_code true itself, as no argument supplies it, so calling
        // releaseShare already states that the code was confirmed.
        row(
            "releaseShare", [](A &a) -> QCoro::Task<void> { co_await a.releaseShare("r-1", "sh-1", "n-1", kSealed); },
            "POST", "/v1/bequora/keys/steward/release",
            JsonBody{{"request_id", "r-1"},
                     {"share_id", "sh-1"},
                     {"token_nonce", "n-1"},
                     {"sealed_for_requester", JsonBody{{"epk", "e"}, {"ct", "c"}, {"ctx", "release|r-1|2"}}},
                     {"confirmed_code", true}},
            R.Empty);
        // The share identifier goes into the path, so the body holds the proof alone.
        row(
            "ackShare", [](A &a) -> QCoro::Task<void> { co_await a.ackShare("sh-1", kProof); }, "POST",
            "/v1/bequora/keys/steward/shares/sh-1/ack", JsonBody{{"proof", kProof}}, R.Empty);
        row(
            "shareDeleted", [](A &a) -> QCoro::Task<void> { co_await a.shareDeleted("sh-1"); }, "POST",
            "/v1/bequora/keys/steward/shares/sh-1/deleted", empty, R.Empty);
        row(
            "answerPossession", [](A &a) -> QCoro::Task<void> { co_await a.answerPossession("pc-1", kProof); }, "POST",
            "/v1/bequora/keys/steward/possession/pc-1", JsonBody{{"proof", kProof}}, R.Empty);
        row(
            "refreshRound1", [body](A &a) -> QCoro::Task<void> { co_await a.refreshRound1("p-1", body); }, "POST",
            "/v1/bequora/keys/protocols/p-1/round1", body, R.Empty);
        row(
            "refreshRound2", [body](A &a) -> QCoro::Task<void> { co_await a.refreshRound2("p-1", body); }, "POST",
            "/v1/bequora/keys/protocols/p-1/round2", body, R.Empty);
        // The statement in its documented order, not sorted.
        const QJsonObject statement{{"typ", "bequora-enrolment"}, {"record", "rec"}, {"keyset", "ks-1"}, {"version", 2},
                                    {"protocol", "p-1"},          {"new_index", 4},  {"new_pub", "NP"},  {"sig", "S"}};
        // The statement is a QJsonObject, which iterates with sorted keys: keyset, new_index,
        // new_pub, protocol, record, sig, typ, version. The expected body starts with typ, record,
        // keyset, so the client must lay the members out by name. A member added to the statement
        // needs its place in that order as well.
        row(
            "sendEnrolment", [statement](A &a) -> QCoro::Task<void> { co_await a.sendEnrolment("p-1", statement); },
            "POST", "/v1/bequora/keys/protocols/p-1/enrolment",
            JsonBody{{"typ", "bequora-enrolment"},
                     {"record", "rec"},
                     {"keyset", "ks-1"},
                     {"version", 2},
                     {"protocol", "p-1"},
                     {"new_index", 4},
                     {"new_pub", "NP"},
                     {"sig", "S"}},
            R.Empty);

        row(
            "care", [](A &a) -> QCoro::Task<void> { co_await a.care("m-1"); }, "GET", "/v1/bequora/messages/m-1/care");
        // Another body whose order differs from the sorted one: gentle_note comes last here but
        // would move ahead of require_opt_in if the keys were sorted.
        const JsonBody care{{"cooling_days", 7}, {"require_opt_in", true}, {"gentle_note", "Take your time."}};
        row(
            "setCare", [care](A &a) -> QCoro::Task<void> { co_await a.setCare("m-1", care); }, "PUT",
            "/v1/bequora/messages/m-1/care", care, R.Empty);
        row(
            "coolingAction", [](A &a) -> QCoro::Task<void> { co_await a.coolingAction("m-1", "pause"); }, "POST",
            "/v1/bequora/messages/m-1/cooling", JsonBody{{"action", "pause"}}, R.Empty);

        row(
            "policies", [](A &a) -> QCoro::Task<void> { co_await a.policies(); }, "GET", "/v1/bequora/policies", none,
            R.List);
        row(
            "createPolicy", [body](A &a) -> QCoro::Task<void> { co_await a.createPolicy(body); }, "POST",
            "/v1/bequora/policies", body);
        row(
            "updatePolicy", [body](A &a) -> QCoro::Task<void> { co_await a.updatePolicy("pol-1", body); }, "PUT",
            "/v1/bequora/policies/pol-1", body);
        row(
            "preview", [body](A &a) -> QCoro::Task<void> { co_await a.preview(body); }, "POST",
            "/v1/bequora/policies/preview", body);
        row(
            "lockPolicy", [](A &a) -> QCoro::Task<void> { co_await a.lockPolicy("pol-1"); }, "POST",
            "/v1/bequora/policies/pol-1/lock", empty, R.Empty);
        row(
            "shareNow", [](A &a) -> QCoro::Task<void> { co_await a.shareNow("pol-1"); }, "POST",
            "/v1/bequora/policies/pol-1/share-now", empty, R.Empty);
        row(
            "policyReleases", [](A &a) -> QCoro::Task<void> { co_await a.policyReleases("pol-1"); }, "GET",
            "/v1/bequora/policies/pol-1/releases", none, R.List);

        row(
            "safeguards", [](A &a) -> QCoro::Task<void> { co_await a.safeguards(); }, "GET", "/v1/bequora/safeguards");
        row(
            "setRules", [body](A &a) -> QCoro::Task<void> { co_await a.setRules(body); }, "PUT",
            "/v1/bequora/safeguards/rules", body, R.Empty);
        row(
            "setPace", [body](A &a) -> QCoro::Task<void> { co_await a.setPace(body); }, "PUT",
            "/v1/bequora/safeguards/pace", body, R.Empty);
        row(
            "setCodes both", [](A &a) -> QCoro::Task<void> { co_await a.setCodes("1234", "9876"); }, "PUT",
            "/v1/bequora/safeguards/codes", JsonBody{{"checkin_code", "1234"}, {"duress_code", "9876"}}, R.Empty);
        // An empty check-in code leaves its key out altogether instead of sending
        // "checkin_code":"". The service can then tell a code that was not given from one set to
        // an empty text.
        row(
            "setCodes duress only", [](A &a) -> QCoro::Task<void> { co_await a.setCodes("", "9876"); }, "PUT",
            "/v1/bequora/safeguards/codes", JsonBody{{"duress_code", "9876"}}, R.Empty);
        row(
            "succession", [](A &a) -> QCoro::Task<void> { co_await a.succession(); }, "GET", "/v1/bequora/succession");
        // The identifiers keep the caller's order in steward_ids. Unlike the other PUT rows, this
        // one is answered with a list, so the reply has to be an array.
        row(
            "setAlternates",
            [](A &a) -> QCoro::Task<void> {
                QStringList ids{QStringLiteral("stw-1"), QStringLiteral("stw-2")};
                co_await a.setAlternates(std::move(ids));
            },
            "PUT", "/v1/bequora/succession/alternates", JsonBody{{"steward_ids", QJsonArray{"stw-1", "stw-2"}}},
            R.List);
        row(
            "startSuccession", [](A &a) -> QCoro::Task<void> { co_await a.startSuccession("stw-1", "unreachable"); },
            "POST", "/v1/bequora/succession/start", JsonBody{{"steward_id", "stw-1"}, {"reason", "unreachable"}},
            R.Empty);

        // The general calls take a path without the version prefix. The base address already ends
        // in /v1, so "/bequora/custody" becomes "/v1/bequora/custody"; a caller that wrote /v1
        // itself would have it twice.
        row(
            "get", [](A &a) -> QCoro::Task<void> { co_await a.get("/bequora/custody"); }, "GET", "/v1/bequora/custody");
        row(
            "getList", [](A &a) -> QCoro::Task<void> { co_await a.getList("/bequora/receipts"); }, "GET",
            "/v1/bequora/receipts", none, R.List);
        row(
            "post", [body](A &a) -> QCoro::Task<void> { co_await a.post("/bequora/keys/x", body); }, "POST",
            "/v1/bequora/keys/x", body);
        row(
            "put", [body](A &a) -> QCoro::Task<void> { co_await a.put("/bequora/keys/x", body); }, "PUT",
            "/v1/bequora/keys/x", body);

        // Failures: one text for everything without a detail, a receive time-out included,
        // for every kind of call (an object, a list, a reply nobody reads, raw bytes).
        const QString api = QStringLiteral("ApiError: ");
        // The same failures are run against four calls because they treat a good reply
        // differently: one reads an object, one a list, one nothing and one raw bytes. All four
        // still have to report a failure in the same way.
        const FailureTexts texts = FailureTexts::single(kFallback);
        c.standardFailures(
            "object", [](A &a) -> QCoro::Task<void> { co_await a.keySetup(); }, "GET", "/v1/bequora/keys/setup", api,
            texts);
        c.standardFailures(
            "list", [](A &a) -> QCoro::Task<void> { co_await a.keysets(); }, "GET", "/v1/bequora/keys/keysets", api,
            texts);
        // The reply of this call is not read on success, yet a failure must still reach the
        // caller; dropping the reply without looking at its status would hide a refused version.
        c.standardFailures(
            "not read", [](A &a) -> QCoro::Task<void> { co_await a.publishVersion("ks-1", {}); }, "POST",
            "/v1/bequora/keys/keysets/ks-1/versions", api, texts);
        c.standardFailures(
            "bytes", [](A &a) -> QCoro::Task<void> { co_await a.exportPackage(true); }, "GET",
            "/v1/bequora/custody/export", api, texts);
        // All refusal rows go through keySetup, so only the status, body and content type vary.
        // The text given is what the user should see; the "ApiError: " prefix is added here.
        const auto refused = [&](const char *name, int status, const QByteArray &body, const QByteArray &type,
                                 const QString &text) {
            c.failure(
                name, [](A &a) -> QCoro::Task<void> { co_await a.keySetup(); }, "GET", "/v1/bequora/keys/setup",
                testsupport::Failing::refusal(status, body, type), api + text);
        };
        const QByteArray json("application/json");
        // A detail that is a JSON string is shown word for word in place of the fallback text.
        refused("400 text detail", 400, R"({"detail":"Version 2 is expected."})", json,
                QStringLiteral("Version 2 is expected."));
        refused("404 text detail", 404, R"({"detail":"Key set not found."})", json,
                QStringLiteral("Key set not found."));
        // Here detail is present but is a list of field errors, not a string. It must not be
        // turned into text for the user, so the fallback is shown; the number in the next row is
        // treated alike.
        refused("422 detail is a list", 422, R"({"detail":[{"loc":["body","k"],"msg":"field required"}]})", json,
                kFallback);
        refused("400 detail is a number", 400, R"({"detail":7})", json, kFallback);
        // The body is valid JSON but not an object. The word "detail" is only an element of the
        // list, so there is no member to look up and the fallback applies.
        refused("500 list body", 500, R"(["detail"])", json, kFallback);
        // A body that is not JSON must neither leak its markup into the message nor replace the
        // ApiError with a parsing error. The empty 503 below asks the same of a reply with nothing
        // to parse.
        refused("500 HTML", 500, "<html>Internal Server Error</html>", "text/html", kFallback);
        refused("503 empty", 503, {}, "text/plain", kFallback);
        return c;
    }();
    return c;
}

} // namespace

void KeysApiTest::repliesComeBackAsSent() {
    FakeService fake(FakeService::Fallback::NotFound);
    const QJsonObject setup{
        {"record", "rec-1"}, {"threshold", 2}, {"stewards", QJsonArray{QJsonObject{{"name", "Ruth"}}}}};
    // The second set has no current_version on purpose: the comparison below fails if the client
    // drops unknown members or fills in missing ones.
    const QJsonArray sets{QJsonObject{{"id", "ks-1"}, {"current_version", 2}}, QJsonObject{{"id", "ks-2"}}};
    fake.replyJson("GET", "/v1/bequora/keys/setup", 200, setup);
    fake.replyJson("GET", "/v1/bequora/keys/keysets", 200, sets);
    TrackBApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));
    QCOMPARE(runTask(api.keySetup()), setup);
    const JsonList got = runTask(api.keysets());
    // The size is checked first because a failed QCOMPARE leaves the test function, so at(0) and
    // at(1) are reached only when both elements exist.
    QCOMPARE(got.size(), 2);
    QCOMPARE(got.at(0), sets.at(0).toObject());
    QCOMPARE(got.at(1), sets.at(1).toObject());
}

void KeysApiTest::noTokenNoAuthorization() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson("GET", "/v1/bequora/trust/features", 200, QJsonObject{});
    // Two ways of having no token: an empty optional, and an optional holding an empty string.
    // Testing only has_value() in the client would let the second through and send a "Bearer "
    // header with nothing after it.
    for (const std::optional<QString> &token : {std::optional<QString>(), std::optional<QString>(QString())}) {
        TrackBApi api(token, QUrl(fake.baseUrl()));
        runTask(api.features());
        QVERIFY(!fake.lastRequest().hasHeader("Authorization"));
    }
}

void KeysApiTest::postWithoutBodySendsAnEmptyObject() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson("POST", "/v1/bequora/keys/anything", 200, QJsonObject{{"ok", true}});
    TrackBApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));
    // The body argument is left out here, unlike the contract's "post" row. The default must still
    // produce the two characters {} and the JSON content type, not a request without a body.
    runTask(api.post(QStringLiteral("/bequora/keys/anything")));
    QCOMPARE(fake.lastRequest().header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(fake.lastRequest().body, QByteArray("{}"));
}

// ---------------------------------------------------------------------------
// Failures

void KeysApiTest::silentServiceGivesTheOneText() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.hang("GET", "/v1/bequora/keys/setup");
    // Starts from the real limits and shortens only the receive one. With the usual 120 s the
    // unanswered request would hold this test for two minutes; 300 ms takes the same path through
    // the time-out handling.
    ClientTimeouts timeouts = TrackBApi::kTimeouts;
    timeouts.receive = 300ms;
    TrackBApi api(QStringLiteral("t"), QUrl(fake.baseUrl()), timeouts);
    QCOMPARE(outcomeOf([](TrackBApi &a) -> QCoro::Task<void> { co_await a.keySetup(); }(api)),
             QStringLiteral("ApiError: ") + kFallback);
}

void KeysApiTest::unreachableServiceGivesTheOneText() {
    // The port has no listener, so the connection is refused at once and the connect limit of 15 s
    // is not waited out.
    TrackBApi api(QStringLiteral("t"), QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(closedPort())));
    QCOMPARE(outcomeOf([](TrackBApi &a) -> QCoro::Task<void> { co_await a.keySetup(); }(api)),
             QStringLiteral("ApiError: ") + kFallback);
    // Raw bytes do not pass through the JSON reading, so the missing connection is checked for
    // them separately.
    QCOMPARE(outcomeOf([](TrackBApi &a) -> QCoro::Task<void> { co_await a.bytes("/bequora/custody/export"); }(api)),
             QStringLiteral("ApiError: ") + kFallback);
}

// All these replies have status 200 and valid JSON, only of the wrong type. They must surface as a
// TypeFailure and not as an ApiError, which is kept for refusals and transport failures.
void KeysApiTest::wrongShapedReplies_data() {
    QTest::addColumn<Call>("call");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonValue>("reply");
    QTest::newRow("getList on an object")
        << Call([](TrackBApi &a) -> QCoro::Task<void> { co_await a.keysets(); }) << QByteArray("GET")
        << QStringLiteral("/v1/bequora/keys/keysets") << QJsonValue(QJsonObject{{"id", "ks-1"}});
    // The outer array is right and only its element is wrong: "r-1" is a text where an object is
    // expected. The client therefore has to check each element, not just that the reply is a list.
    QTest::newRow("list of texts") << Call([](TrackBApi &a) -> QCoro::Task<void> { co_await a.rehearsals(); })
                                   << QByteArray("GET") << QStringLiteral("/v1/bequora/keys/rehearsals")
                                   << QJsonValue(QJsonArray{"r-1"});
    // The array is empty, so nothing inside it can give the mismatch away; the client must not
    // take it for an empty object.
    QTest::newRow("get on a list") << Call([](TrackBApi &a) -> QCoro::Task<void> { co_await a.keySetup(); })
                                   << QByteArray("GET") << QStringLiteral("/v1/bequora/keys/setup")
                                   << QJsonValue(QJsonArray{});
    QTest::newRow("registration answered with text")
        << Call([](TrackBApi &a) -> QCoro::Task<void> { co_await a.registerDevice({}); }) << QByteArray("POST")
        << QStringLiteral("/v1/bequora/keys/devices") << QJsonValue(QStringLiteral("ok"));
}

void KeysApiTest::wrongShapedReplies() {
    QFETCH(Call, call);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QJsonValue, reply);
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson(method, path, 200, reply);
    TrackBApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));
    QCOMPARE(outcomeOf(call(api)), QStringLiteral("TypeFailure"));
}

void KeysApiTest::identifiersAreOnePathSegment() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.reply("POST", "/v1/bequora/keys/keysets/{id}/items", Reply::empty(204));
    fake.reply("POST", "/v1/bequora/keys/steward/shares/{id}/ack", Reply::empty(204));
    TrackBApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));
    // The slash and the question mark are the characters that would change the address: unescaped,
    // "a/b?c" would add a segment and turn the rest into a query. Encoded as %2F and %3F it stays
    // one segment, and the empty raw query confirms that nothing spilled over.
    runTask(api.addItem(QStringLiteral("a/b?c"), {}));
    QCOMPARE(fake.lastRequest().rawPath, QStringLiteral("/v1/bequora/keys/keysets/a%2Fb%3Fc/items"));
    QCOMPARE(fake.lastRequest().rawQuery, QString());
    // The dots stay as they are, since only the slash needs encoding. "..%2Fx" is an ordinary
    // segment, whereas "../x" would climb out of shares and reach another endpoint.
    runTask(api.ackShare(QStringLiteral("../x"), kProof));
    QCOMPARE(fake.lastRequest().rawPath, QStringLiteral("/v1/bequora/keys/steward/shares/..%2Fx/ack"));
}

void KeysApiTest::unusableIdentifiersAreRefused() {
    FakeService fake(FakeService::Fallback::NotFound);
    TrackBApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));
    // Escaping cannot rescue these three. Dots are unreserved characters, so "." and ".." remain
    // dot segments that address normalisation removes, and an empty identifier leaves no segment
    // at all. A bare ".." after requests/ would resolve to /v1/bequora/keys/.
    for (const QString &id : {QString(), QStringLiteral("."), QStringLiteral("..")})
        QCOMPARE(outcomeOf([id](TrackBApi &a) -> QCoro::Task<void> { co_await a.request(id); }(api)),
                 QStringLiteral("StateError"));
    // The refusal has to come before any traffic: a StateError raised after sending would pass the
    // comparison above but not this count.
    QCOMPARE(fake.count(), 0);
}

// ---------------------------------------------------------------------------
// Raw bytes

void KeysApiTest::bytesOfAPathCarryTheToken() {
    FakeService fake(FakeService::Fallback::NotFound);
    // The length is given because the data contains zero bytes; without it QByteArray would stop
    // at the first one and keep four bytes. 0xFF and 0xFE never occur in UTF-8, so a client that
    // passed the reply through text would alter them.
    const QByteArray zip("PK\x03\x04\x00\x00\xff\xfe binary", 16);
    fake.reply("GET", "/v1/bequora/files/f-1", Reply::text(200, zip, "application/octet-stream"));
    TrackBApi api(QStringLiteral("tok-1"), QUrl(fake.baseUrl()));
    QCOMPARE(runTask(api.bytes(QStringLiteral("/bequora/files/f-1"))), zip);
    QCOMPARE(fake.lastRequest().header("Authorization"), QByteArray("Bearer tok-1"));
}

void KeysApiTest::bytesOfAUrl_data() {
    QTest::addColumn<bool>("sameOrigin");
    QTest::newRow("the API's origin, outside /v1") << true;
    QTest::newRow("another origin") << false;
}

void KeysApiTest::bytesOfAUrl() {
    QFETCH(bool, sameOrigin);
    FakeService api(FakeService::Fallback::NotFound);
    // Two services on the same host differ in port, which is enough to make them different
    // origins. The client knows only the first one's address.
    FakeService media(FakeService::Fallback::NotFound);
    FakeService &target = sameOrigin ? api : media;
    target.reply("GET", "/media/files/m-1", Reply::text(200, QByteArray("\x89PNG", 4), "image/png"));
    TrackBApi client(QStringLiteral("tok-1"), QUrl(api.baseUrl()));

    // A full address is used as it stands, without the /v1 prefix that a bare path receives. The
    // download must succeed from both origins; only the credentials differ.
    QCOMPARE(runTask(client.bytes(target.origin() + QStringLiteral("/media/files/m-1"))), QByteArray("\x89PNG", 4));
    QCOMPARE(target.count(), 1);
    // One comparison covers both rows: the header must be there for the API's origin and absent
    // for the other. Sending it everywhere would hand the user's token to whichever host a media
    // address names.
    QCOMPARE(target.lastRequest().hasHeader("Authorization"), sameOrigin);
    if (sameOrigin) QCOMPARE(target.lastRequest().header("Authorization"), QByteArray("Bearer tok-1"));
}

void KeysApiTest::bytesFailuresAreApiErrors() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyDetail("GET", "/media/files/gone", 404, "File not found.");
    TrackBApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));
    // The lambda captures fake by reference and the running task reads it through the lambda. Both
    // last until the end of the whole comparison, so the call has to finish inside outcomeOf.
    QCOMPARE(outcomeOf([&](TrackBApi &a) -> QCoro::Task<void> {
                 co_await a.bytes(fake.origin() + QStringLiteral("/media/files/gone"));
             }(api)),
             QStringLiteral("ApiError: File not found."));
    // Not http(s), and plain http away from loopback: refused before anything is sent.
    QCOMPARE(outcomeOf([](TrackBApi &a) -> QCoro::Task<void> { co_await a.bytes("file:///etc/hostname"); }(api)),
             QStringLiteral("ApiError: ") + kFallback);
    QCOMPARE(outcomeOf([](TrackBApi &a) -> QCoro::Task<void> { co_await a.bytes("http://example.org/x"); }(api)),
             QStringLiteral("ApiError: ") + kFallback);
    // Only the 404 request was received; the two refused addresses added nothing.
    QCOMPARE(fake.count(), 1);
}

void KeysApiTest::exportPackageAsksForMediaOrNot_data() {
    QTest::addColumn<bool>("includeMedia");
    QTest::addColumn<QString>("query");
    QTest::newRow("with media") << true << QStringLiteral("include_media=true");
    // The choice is sent explicitly in both cases. Leaving the parameter out for false would rely
    // on the service's default instead.
    QTest::newRow("without media") << false << QStringLiteral("include_media=false");
}

void KeysApiTest::exportPackageAsksForMediaOrNot() {
    QFETCH(bool, includeMedia);
    QFETCH(QString, query);
    FakeService fake(FakeService::Fallback::NotFound);
    fake.reply("GET", "/v1/bequora/custody/export", Reply::text(200, QByteArray("PK\x05\x06", 4), "application/zip"));
    TrackBApi api(QStringLiteral("tok-1"), QUrl(fake.baseUrl()));
    // The package comes back as raw bytes, zero bytes and all if there are any, and is fetched by
    // a path on the API, so the token goes with it.
    QCOMPARE(runTask(api.exportPackage(includeMedia)), QByteArray("PK\x05\x06", 4));
    QCOMPARE(fake.lastRequest().rawQuery, query);
    QCOMPARE(fake.lastRequest().header("Authorization"), QByteArray("Bearer tok-1"));
}

// ---------------------------------------------------------------------------
// Provider

void KeysApiTest::providerFollowsTheSignedInState() {
    FakeService fake(FakeService::Fallback::NotFound);
    fake.replyJson("POST", "/v1/auth/login", 200,
                   QJsonObject{{"user_id", "u-1"}, {"name", "Ada"}, {"email", "ada@example.org"}, {"token", "tok-1"}});
    fake.replyJson("GET", "/v1/bequora/trust/features", 200, QJsonObject{{"threshold_keys", true}});
    testsupport::AppFixture app(fake.baseUrl());
    auto &scope = *app.scope;

    const auto signedOut = scope.read(trackBApiProvider);
    QVERIFY(!signedOut->token());
    // Reading twice without a change of state must give the same client, so that screens share one
    // instead of building a new one at each read.
    QCOMPARE(scope.read(trackBApiProvider), signedOut);

    // runTask returns only when the sign-in has finished, so the next read already sees the new
    // state.
    runTask(app.auth()->signIn(QStringLiteral("ada@example.org"), QStringLiteral("secret-pass")));
    const auto signedIn = scope.read(trackBApiProvider);
    // A client keeps the token it was built with, so signing in has to produce a new one. Code
    // that holds on to the earlier client would go on sending requests without a token; it should
    // read the provider again.
    QVERIFY(signedIn != signedOut);
    QCOMPARE(signedIn->token(), std::optional<QString>(QStringLiteral("tok-1")));
    // Checks the token on the wire as well as in the getter: the value from the login reply must
    // be the one this client really sends.
    runTask(signedIn->features());
    QCOMPARE(fake.lastRequest().header("Authorization"), QByteArray("Bearer tok-1"));
    QCOMPARE(fake.lastRequest().rawPath, QStringLiteral("/v1/bequora/trust/features"));

    runTask(app.auth()->signOut());
    // Signing out must replace the client too, or the old token would stay in use for whoever
    // comes next.
    const auto afterSignOut = scope.read(trackBApiProvider);
    QVERIFY(afterSignOut != signedIn);
    QVERIFY(!afterSignOut->token());
}

// Creates a QCoreApplication only: the tests need an event loop for the network but no display.
// The moc file is included after it because the class with Q_OBJECT is defined in this source file
// and not in a header.
QTEST_GUILESS_MAIN(KeysApiTest)
#include "tst_keys_api.moc"

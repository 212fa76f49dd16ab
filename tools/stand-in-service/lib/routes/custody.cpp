// Custody of the verified record: the record's signed state (its Merkle log over the
// account's story passages, RFC 9162 hashing as the devices check it), who keeps the
// record (the service as current custodian, then the named successors), hand-overs,
// receipts and the export package.
//
// The package is a zip archive of the record and its proofs: "record.json" holds the
// signed root and every leaf with its inclusion path, "passages/<story id>.txt" each
// passage's text, and "README.txt" says what the files are. It carries no program: it
// is checked with the application (and any independent implementation of the
// published hashing), against the custodian key the checker already trusts, never a
// key found in the package.

#include "keys/crypto/bytes.h"
#include "keys/crypto/merkle.h"
#include "routes/keys_custodian.h"
#include "routes/route_helpers.h"
#include "routes/route_registrar.h"
#include "routes/routes.h"
#include "zip_writer.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <memory>

namespace standin {

namespace {

// Custody state of one account, made empty by the wrapper in addCustodyRoutes() the first time the
// account calls a custody route. The record itself is not kept here: recordLog() builds it from
// the owner's stories.
struct CustodyAccount {
    // In the order they were added; custody() numbers them 1, 2, 3 from that order.
    QList<QJsonObject> successors;
    // Must only grow at the end, because prepareTransfer() takes the next "seq" from the list's
    // size.
    QList<QJsonObject> transfers;
    // Empty until the first syncRecord(), which custody() reports as a null "last_heartbeat".
    QString lastSync;
};

struct CustodyData {
    QHash<QString, CustodyAccount> accounts; // by user id
};

// The fields are passed as non-const references, so a visitor can fill them as well as read them.
template <typename Fields>
void describe(Fields &f, CustodyAccount &a) {
    f("successors", a.successors);
    f("transfers", a.transfers);
    f("last_sync", a.lastSync);
}

template <typename Fields>
void describe(Fields &f, CustodyData &d) {
    f("accounts", d.accounts);
}

using CustodyHandler = std::function<Reply(const SignedInCall &, CustodyAccount &)>;

// The record's log: one leaf per story passage, in the order the stories were kept.
struct RecordLog {
    // The three lists run in parallel: index i is the same story in payloads, hashes and texts,
    // and also the leaf's index in the tree.
    QList<QJsonObject> payloads;
    QList<QByteArray> hashes;
    QStringList texts;
};

// Built afresh on each call, so an edited text or a changed story order gives another root. A
// story without "body_text" still makes a leaf, over the empty text.
RecordLog recordLog(const Owner &owner) {
    RecordLog log;
    for (const QJsonObject &story : owner.stories) {
        const QString text = story.value("body_text").toString();
        // The leaf carries the text's digest, not the text. exportPackage() writes the same UTF-8
        // bytes to the passage file, so a checker can hash that file and compare it with
        // "text_sha256".
        const QJsonObject payload{
            {"t", "passage"}, {"story", story.value("id")}, {"text_sha256", tss::sha256Hex(text.toUtf8())}};
        log.payloads.append(payload);
        log.hashes.append(tss::leafHash(payload));
        log.texts.append(text);
    }
    return log;
}

// Finds the largest power of two below n by doubling. For n = 5, k goes 1, 2, 4 and stops because
// 8 is not below 5; for n = 4 it stops at 2. Callers handle n = 1 first, since the right part
// would then be empty.
qsizetype splitPoint(qsizetype n) {
    qsizetype k = 1;
    while (k * 2 < n) k *= 2;
    return k;
}

// The tree hash of hashes[from, from + n) (RFC 9162 MTH; n >= 1).
QByteArray treeHash(const QList<QByteArray> &hashes, qsizetype from, qsizetype n) {
    if (n == 1) return hashes.at(from);
    // With three leaves k is 2, so the result is nodeHash(nodeHash(h0, h1), h2). The left part
    // must come first, as swapped arguments give a different root.
    const qsizetype k = splitPoint(n);
    return tss::nodeHash(treeHash(hashes, from, k), treeHash(hashes, from + k, n - k));
}

// The inclusion path of leaf m within hashes[from, from + n) (RFC 9162 PATH).
QJsonArray inclusionPath(const QList<QByteArray> &hashes, qsizetype m, qsizetype from, qsizetype n) {
    // A lone leaf is its own root and needs no siblings. m counts from `from`, not from the start
    // of the list, which is why the right-hand branch passes m - k.
    if (n == 1) return {};
    const qsizetype k = splitPoint(n);
    QJsonArray path;
    // The sibling is appended after the recursive call, so the path runs from the leaf up to the
    // root. With three leaves, leaf 0 gets h1 then h2, while leaf 2 gets just the hash over h0 and
    // h1.
    if (m < k) {
        path = inclusionPath(hashes, m, from, k);
        path.append(tss::hexOf(treeHash(hashes, from + k, n - k)));
    } else {
        path = inclusionPath(hashes, m - k, from + k, n - k);
        path.append(tss::hexOf(treeHash(hashes, from, k)));
    }
    return path;
}

// The signed state of the log, or an empty object when nothing is recorded.
QJsonObject signedRoot(const RecordLog &log, const QString &at) {
    // treeHash() needs at least one leaf, so an empty log has to stop here. Callers test for the
    // empty object.
    if (log.hashes.isEmpty()) return {};
    const QJsonObject payload{{"custodian", custodianKeyId()},
                              {"tree_size", log.hashes.size()},
                              {"root", tss::hexOf(treeHash(log.hashes, 0, log.hashes.size()))},
                              {"at", at}};
    return custodianSigned(payload);
}

Reply syncRecord(const SignedInCall &call, CustodyAccount &a) {
    // Set before signing, so the signed "at" and the later "last_heartbeat" are the same moment.
    // It is set for an empty record too.
    a.lastSync = iso(now());
    const QJsonObject root = signedRoot(recordLog(call.owner), a.lastSync);
    // With no stories there is no root to sign, and the reply holds just the sync time.
    return Reply::json(200, root.isEmpty() ? QJsonObject{{"synced_at", a.lastSync}} : root);
}

Reply custody(const SignedInCall &, CustodyAccount &a) {
    // The service comes first and has no "order"; the successors after it are counted from 1.
    QJsonArray custodians{QJsonObject{
        {"id", "service"}, {"role", "current"}, {"name", "Bequora"}, {"ed25519_pub", tss::b64e(custodianKeys().pub)}}};
    int order = 0;
    for (const QJsonObject &s : a.successors) {
        QJsonObject entry{{"id", s.value("id")},
                          {"role", "successor"},
                          {"name", s.value("name")},
                          {"order", ++order},
                          {"conditions", s.value("conditions")}};
        // The key is optional for a successor, and the member is left out instead of being sent as
        // null.
        if (s.value("ed25519_pub").isString()) entry.insert("ed25519_pub", s.value("ed25519_pub"));
        custodians.append(entry);
    }
    QJsonArray transfers;
    for (const QJsonObject &t : a.transfers) transfers.append(t);
    return Reply::json(
        200, QJsonObject{{"custodians", custodians},
                         {"transfers", transfers},
                         {"last_heartbeat", a.lastSync.isEmpty() ? QJsonValue::Null : QJsonValue(a.lastSync)}});
}

Reply receipts(const SignedInCall &, CustodyAccount &) { return Reply::json(200, QJsonArray{}); }

Reply exportPackage(const SignedInCall &call, CustodyAccount &) {
    const QString media = call.request.queryValue(QStringLiteral("include_media"));
    // The comparison is exact, so "TRUE", "1" or an empty value is refused.
    if (media != QLatin1String("true") && media != QLatin1String("false"))
        return bad(QStringLiteral("\"include_media\" must be true or false."));
    // One log serves the leaves, the paths and the root, which keeps them consistent with each
    // other within the package.
    const RecordLog log = recordLog(call.owner);
    QJsonArray leaves;
    QList<ZipEntry> entries;
    for (qsizetype i = 0; i < log.hashes.size(); ++i) {
        leaves.append(QJsonObject{{"payload", log.payloads.at(i)},
                                  {"leaf_hash", tss::hexOf(log.hashes.at(i))},
                                  {"index", i},
                                  {"path", inclusionPath(log.hashes, i, 0, log.hashes.size())}});
        entries.append(ZipEntry{QStringLiteral("passages/") + log.payloads.at(i).value("story").toString() +
                                    QStringLiteral(".txt"),
                                log.texts.at(i).toUtf8()});
    }
    const QJsonObject root = signedRoot(log, iso(now()));
    // An empty record is exported with a null root and an empty leaf list.
    const QJsonObject recordFile{{"root", root.isEmpty() ? QJsonValue::Null : QJsonValue(root)},
                                 {"leaves", leaves},
                                 {"include_media", media == QLatin1String("true")}};
    // Put in front once the loop has collected the leaves, so record.json is the first entry of
    // the archive.
    entries.prepend(ZipEntry{QStringLiteral("record.json"), QJsonDocument(recordFile).toJson()});
    entries.append(ZipEntry{
        QStringLiteral("README.txt"),
        QByteArrayLiteral("Bequora custody package\n\n"
                          "record.json: the record's signed root and every entry with its inclusion path.\n"
                          "passages/: the text of each story passage.\n\n"
                          "Check it with the Bequora application: the record fingerprint here must match the one\n"
                          "it shows under \"Verified record & custody\", and the root's signature must verify\n"
                          "under the custodian key your application already trusts, never a key from this\n"
                          "package. This package holds no program; do not run one that comes with it.\n")});
    return Reply::text(200, zipArchive(entries, now()), "application/zip")
        .withHeader("Content-Disposition", "attachment; filename=\"custody.zip\"");
}

Reply addSuccessor(const SignedInCall &call, CustodyAccount &a) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    const auto name = textMember(*body, "name");
    if (!name || name->trimmed().isEmpty()) return bad(QStringLiteral("Give the successor's name."));
    if (!textMember(*body, "kind")) return bad(QStringLiteral("\"kind\" must be text."));
    if (!body->value("conditions").isArray()) return bad(QStringLiteral("\"conditions\" must be a list."));
    // The whole body is kept, including optional members such as "ed25519_pub", which custody()
    // reads back. "id" and "created_at" are inserted afterwards, so values sent under those names
    // are replaced.
    QJsonObject successor = *body;
    successor.insert("id", newId("suc"));
    successor.insert("created_at", iso(now()));
    a.successors.append(successor);
    return Reply::json(201, successor);
}

Reply prepareTransfer(const SignedInCall &call, CustodyAccount &a) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    // Checked before anything is signed, so no transfer is made out for a successor this account
    // does not have.
    if (!byId(a.successors, body->value("successor_id").toString()))
        return notFound(QStringLiteral("Successor not found."));
    const RecordLog log = recordLog(call.owner);
    // The first transfer gets seq 1, the next 2. Only members placed in this payload are handed to
    // the signer.
    QJsonObject payload{{"seq", a.transfers.size() + 1},
                        {"successor_id", body->value("successor_id")},
                        {"condition", body->value("condition")}};
    // The same tree hash that signedRoot() gives for these stories. It is left out when there are
    // none, as there is no root to name.
    if (!log.hashes.isEmpty()) payload.insert("package_root", tss::hexOf(treeHash(log.hashes, 0, log.hashes.size())));
    QJsonObject transfer = custodianSigned(payload);
    // From here on the members are added beside the signed payload, so changing "status" later
    // does not touch what was signed.
    transfer.insert("id", newId("trf"));
    transfer.insert("status", QStringLiteral("prepared"));
    // A missing or non-boolean "presigned" counts as false.
    transfer.insert("presigned", body->value("presigned").toBool());
    transfer.insert("created_at", iso(now()));
    a.transfers.append(transfer);
    return Reply::json(201, transfer);
}

} // namespace

void addCustodyRoutes(RouteRegistrar &r) {
    // Shared by the route lambdas, which each hold a copy of the pointer and so keep the data
    // alive after this function returns.
    auto data = std::make_shared<CustodyData>();
    r.keep("custody", data);
    auto on = [data](CustodyHandler handler) {
        return [data, handler = std::move(handler)](const SignedInCall &call) {
            // operator[] makes an empty entry for an account seen for the first time. The
            // reference is looked up for each call and must not be stored, as a later insertion
            // into the hash can move the entries.
            return handler(call, data->accounts[call.account.userId]);
        };
    };
    r.post("/v1/bequora/record/sync", on(syncRecord));
    r.get("/v1/bequora/custody", on(custody));
    r.get("/v1/bequora/receipts", on(receipts));
    r.get("/v1/bequora/custody/export", on(exportPackage));
    r.post("/v1/bequora/custody/successors", on(addSuccessor));
    r.post("/v1/bequora/custody/transfers", on(prepareTransfer));
}

} // namespace standin

// The record's proofs: the account's record as a Merkle log (leaf and node hashes as
// every device computes them, crypto/merkle.h), roots signed by the stand-in's
// custodian key (keys_custodian.h), and the inclusion proofs of a story's passages and
// of a medium's recording.
//
// The log only grows. A story enters it the first time the stand-in looks at the
// account's record for a proof: each paragraph of its text as it is then (paragraphs
// are separated by a blank line) becomes one passage leaf, and a recording of the story
// one recording leaf. Later edits of the story's text are not recorded, so an edited
// passage no longer matches its leaf. A medium the account uploaded enters the log
// when a proof of it, or of a story that shows it, is first asked for. Every proof is
// given against the log's current size.

#include "keys/crypto/bytes.h"
#include "keys/crypto/merkle.h"
#include "routes/keys_custodian.h"
#include "routes/route_helpers.h"
#include "routes/route_registrar.h"
#include "routes/routes.h"

#include <QHash>
#include <QJsonArray>
#include <QList>

#include <memory>

namespace standin {

namespace {

struct RecordLog {
    QList<QJsonObject> payloads;
    QList<QByteArray> hashes;                 // leaf hashes, in order
    QHash<QString, QList<int>> storyPassages; // story id -> leaf indexes
    QHash<QString, int> recordings;           // media id -> leaf index

    int add(const QJsonObject &payload) {
        payloads.append(payload);
        hashes.append(tss::leafHash(payload));
        return int(payloads.size()) - 1;
    }

    // RFC 9162 section 2.1.1: the hash of the leaves [begin, end).
    QByteArray treeHash(int begin, int end) const {
        if (end - begin == 1) return hashes.at(begin);
        const int k = split(end - begin);
        return tss::nodeHash(treeHash(begin, begin + k), treeHash(begin + k, end));
    }
    // RFC 9162 section 2.1.3.1: the inclusion path of leaf m within [begin, end).
    QList<QByteArray> path(int m, int begin, int end) const {
        if (end - begin <= 1) return {};
        const int k = split(end - begin);
        if (m < k) return path(m, begin, begin + k) << treeHash(begin + k, end);
        return path(m - k, begin + k, end) << treeHash(begin, begin + k);
    }
    // The largest power of two smaller than n (n > 1).
    static int split(int n) {
        int k = 1;
        while (k * 2 < n) k *= 2;
        return k;
    }

    QJsonObject leaf(int index) const {
        QJsonArray hexPath;
        for (const QByteArray &h : path(index, 0, int(payloads.size()))) hexPath.append(tss::hexOf(h));
        return QJsonObject{{"payload", payloads.at(index)},
                           {"leaf_hash", tss::hexOf(hashes.at(index))},
                           {"index", index},
                           {"path", hexPath}};
    }

    QJsonObject signedRoot() const {
        const QJsonObject payload{{"custodian", custodianKeyId()},
                                  {"tree_size", int(payloads.size())},
                                  {"root", tss::hexOf(treeHash(0, int(payloads.size())))},
                                  {"signed_at", iso(now())}};
        return QJsonObject{{"payload", payload}, {"sig", custodianKeys().sign(payload)}};
    }
};

using Logs = QHash<QString, RecordLog>; // by user id

template <typename Fields>
void describe(Fields &f, RecordLog &log) {
    f("payloads", log.payloads);
    f("hashes", log.hashes);
    f("story_passages", log.storyPassages);
    f("recordings", log.recordings);
}

void recordMedia(RecordLog &log, const Media &m) {
    if (log.recordings.contains(m.id)) return;
    log.recordings.insert(m.id, log.add(QJsonObject{{"t", "recording"},
                                                    {"media_id", m.id},
                                                    {"kind", m.kind},
                                                    {"sha256", tss::sha256Hex(m.bytes)},
                                                    {"recorded_at", iso(now())}}));
}

// Each paragraph of the text, with its offset, as the passages of a story.
void recordStory(RecordLog &log, const QJsonObject &story) {
    const QString id = story.value("id").toString();
    const QString text = story.value("body_text").toString();
    QList<int> leaves;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf(QStringLiteral("\n\n"), start);
        if (end < 0) end = text.size();
        if (end > start) {
            const QString passage = text.mid(start, end - start);
            leaves.append(log.add(QJsonObject{{"t", "passage"},
                                              {"story", id},
                                              {"text_sha256", tss::sha256Hex(passage.toUtf8())},
                                              {"body_offset", qint64(start)},
                                              {"char_start", qint64(start)},
                                              {"char_end", qint64(end)},
                                              {"recorded_at", iso(now())}}));
        }
        start = end + 2;
    }
    log.storyPassages.insert(id, leaves);
}

// Brings the log up to the account's stories: stories not seen before, and the
// recordings they show.
void catchUp(RecordLog &log, const SignedInCall &call) {
    for (const QJsonObject &story : call.owner.stories) {
        for (const char *key : {"media", "commentary"}) {
            const QString mediaId = story.value(QLatin1String(key)).toObject().value("id").toString();
            if (const Media *m = call.state.ownMedia(call.owner, mediaId)) recordMedia(log, *m);
        }
        if (!log.storyPassages.contains(story.value("id").toString())) recordStory(log, story);
    }
}

Reply storyProof(const SignedInCall &call, Logs &logs) {
    RecordLog &log = logs[call.account.userId];
    catchUp(log, call);
    const QList<int> leaves = log.storyPassages.value(call.param("storyId"));
    if (leaves.isEmpty()) return notFound(QStringLiteral("This story is not in the verified record yet."));
    QJsonArray out;
    for (int index : leaves) out.append(log.leaf(index));
    return Reply::json(200, QJsonObject{{"root", log.signedRoot()}, {"leaves", out}});
}

Reply mediaProof(const SignedInCall &call, Logs &logs) {
    RecordLog &log = logs[call.account.userId];
    catchUp(log, call);
    if (const Media *m = call.state.ownMedia(call.owner, call.param("mediaId"))) recordMedia(log, *m);
    const auto it = log.recordings.constFind(call.param("mediaId"));
    if (it == log.recordings.cend()) return notFound(QStringLiteral("This file is not in the verified record yet."));
    return Reply::json(200, QJsonObject{{"root", log.signedRoot()},
                                        {"leaves", QJsonArray{log.leaf(it.value())}},
                                        {"migrations", QJsonArray{}}});
}

} // namespace

void addRecordProofRoutes(RouteRegistrar &r) {
    auto logs = std::make_shared<Logs>();
    r.keep("record-proofs", logs);
    r.get("/v1/bequora/record/proof/story/{storyId}",
          [logs](const SignedInCall &call) { return storyProof(call, *logs); });
    r.get("/v1/bequora/record/proof/media/{mediaId}",
          [logs](const SignedInCall &call) { return mediaProof(call, *logs); });
}

} // namespace standin

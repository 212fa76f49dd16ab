/*
 * Checks a shown medium or story text against a signed proof and displays the outcome as an icon,
 * a label and a tooltip. The constructor derives a cache key and either shows the cached result or
 * starts a coroutine, which fetches the proof, verifies it against the pinned keys, stores the
 * result and only then updates the badge if it still exists. Pure helpers judge the proof;
 * malformed data leaves them as a FormatError, which the verifying coroutine turns into a result.
 * An empty optional means that no result was reached, and it is kept apart from "unverified" all
 * the way to the display.
 */
#include "keys/screens/verified_original_badge.h"

#include "core/failures.h"
#include "keys/device/custodian_trust.h"
#include "keys/track_b_api.h"
#include "kit/screen_state.h"
#include "platform/log/log.h"
#include "platform/state/provider.h"
#include "platform/ui/icons.h"
#include "platform/ui/spinner.h"
#include "platform/ui/theme.h"

#include <QHBoxLayout>
#include <QHash>
#include <QJsonArray>
#include <QLabel>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <utility>

using tss::Verification;

namespace {

// The results of every check of this run, by key. Owned by the process, never stored
// and never cleared; it grows with the media and texts shown.
QHash<QString, std::pair<Verification, QString>> &resultCache() {
    // Created on first use and shared by reference, so an insert by one badge is seen by the next
    // one constructed.
    static QHash<QString, std::pair<Verification, QString>> cache;
    return cache;
}

QString keyOf(const std::optional<QString> &mediaId, const std::optional<QString> &storyId,
              const std::optional<QString> &bodyText) {
    // A media id decides the key alone; the address and any story values are left out. A story "7"
    // without text gives "s:7:null".
    if (mediaId) return QStringLiteral("m:") + *mediaId;
    const QString story = storyId ? *storyId : QStringLiteral("null");
    // The fixed seed makes equal texts give the same number, so a later badge finds the stored
    // entry.
    const QString hash = bodyText ? QString::number(qHash(*bodyText, 0)) : QStringLiteral("null");
    // Both values go into one arg() call, which replaces them in a single pass; chained calls
    // would also expand a "%2" that happened to be inside the story id.
    return QStringLiteral("s:%1:%2").arg(story, hash);
}

// A whole number of a leaf payload; FormatError for anything else.
qint64 wholeOf(const QJsonValue &value, const char *name) {
    // The checks run before the cast, because converting an out-of-range double to qint64 is
    // undefined. 12.0 gives 12, while 12.5 and the text "12" both throw. The limit is 2^53, up to
    // which a double holds every whole number exactly.
    const double d = value.toDouble(std::nan(""));
    if (!value.isDouble() || std::floor(d) != d || std::fabs(d) > 9007199254740992.0)
        throw FormatError(QStringLiteral("A recorded passage has no whole number \"%1\".").arg(QLatin1String(name)));
    return qint64(d);
}

// The proof's signed root and its leaves, when it has both; nothing otherwise.
std::optional<std::pair<QJsonObject, QJsonArray>> rootAndLeaves(const QJsonObject &proof) {
    // Absence and bad form are kept apart: a missing or null root, or an empty leaf list, returns
    // nothing, while a root or leaves of the wrong type throw. A present root with no "leaves" key
    // therefore throws too.
    const QJsonValue root = proof.value(QStringLiteral("root"));
    const QJsonValue leaves = proof.value(QStringLiteral("leaves"));
    if (root.isUndefined() || root.isNull()) return std::nullopt;
    if (!root.isObject()) throw FormatError(QStringLiteral("The proof's root is not a signed document."));
    if (!leaves.isArray()) throw FormatError(QStringLiteral("The proof's leaves are not a list."));
    if (leaves.toArray().isEmpty()) return std::nullopt;
    return std::make_pair(root.toObject(), leaves.toArray());
}

QJsonObject leafOf(const QJsonValue &value) {
    if (!value.isObject()) throw FormatError(QStringLiteral("A proof leaf is not an object."));
    return value.toObject();
}

// Every recorded passage of the shown text must verify, and the text must hold nothing
// but them: words outside every passage (added after the last one, say) were never
// recorded, so the text is not the original. White space between passages does not
// count. An out-of-range passage does not verify.
Verification storyResult(const QJsonObject &proof, const QMap<QString, QByteArray> &trusted, const QString &text) {
    const auto parts = rootAndLeaves(proof);
    if (!parts) return Verification::unverified;
    Verification result = Verification::verified;
    // One flag for each QChar of the shown text, set by the passages below and read by the final
    // scan.
    QList<bool> covered(text.size(), false);
    for (const QJsonValue &value : parts->second) {
        const QJsonObject leaf = leafOf(value);
        // A payload that is not an object becomes an empty one, so the missing "char_end" then
        // throws.
        const QJsonObject payload = leaf.value(QStringLiteral("payload")).toObject();
        const QJsonValue offsetValue = payload.value(QStringLiteral("body_offset"));
        // Only an absent offset means the start of the text; a null one goes to wholeOf() and
        // throws.
        const qint64 offset = offsetValue.isUndefined() ? 0 : wholeOf(offsetValue, "body_offset");
        // The two positions supply just the length, and body_offset says where the passage sits in
        // the shown text. With char_start 120, char_end 150 and body_offset 40, the passage is
        // text.mid(40, 30).
        const qint64 length = wholeOf(payload.value(QStringLiteral("char_end")), "char_end") -
                              wholeOf(payload.value(QStringLiteral("char_start")), "char_start");
        // This must come before the fill below, which would otherwise write outside the list. The
        // loop goes on after a bad range, so a malformed later leaf still throws; the result never
        // returns to verified.
        if (offset < 0 || length < 0 || offset + length > text.size()) {
            result = Verification::unverified;
            continue;
        }
        const QString passage = text.mid(offset, length);
        if (tss::verifyLeaf(parts->first, leaf, trusted, std::nullopt, passage) != Verification::verified)
            result = Verification::unverified;
        // A passage that failed is marked as well, which changes nothing because the result is
        // already unverified. Overlapping passages simply set the same flags again.
        std::fill(covered.begin() + offset, covered.begin() + offset + length, true);
    }
    // For "Hello world" with one passage of length 5 at offset 0, index 5 is a space and is
    // skipped, but the "w" at index 6 is uncovered and ends the check as unverified.
    for (qsizetype i = 0; i < text.size(); ++i)
        if (!covered.at(i) && !text.at(i).isSpace()) return Verification::unverified;
    return result;
}

// The first leaf, or else any migration, must verify the bytes.
Verification mediaResult(const QJsonObject &root, const QJsonObject &firstLeaf, const QJsonValue &migrations,
                         const QMap<QString, QByteArray> &trusted, const QByteArray &bytes) {
    // The migrations are tried only if the first leaf fails, and the first match ends the search.
    // A missing or non-array value turns into an empty array, leaving the first leaf to decide.
    if (tss::verifyLeaf(root, firstLeaf, trusted, bytes) == Verification::verified) return Verification::verified;
    for (const QJsonValue &value : migrations.toArray())
        if (tss::verifyLeaf(root, leafOf(value), trusted, bytes) == Verification::verified)
            return Verification::verified;
    return Verification::unverified;
}

// Only what the media view would show is fetched: an absolute http(s) address.
bool isWebAddress(const QString &address) {
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.isRelative() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

} // namespace

// The key is computed in the initialiser list, before the body moves the same parameters into the
// subject. All three child widgets must exist before setStatus(), which touches each of them. A
// status set in here is signalled before a caller can connect, so callers read status() after
// construction.
VerifiedOriginalBadge::VerifiedOriginalBadge(std::optional<QString> mediaId, std::optional<QString> mediaUrl,
                                             std::optional<QString> storyId, std::optional<QString> bodyText,
                                             QWidget *parent)
    : QWidget(parent), m_key(keyOf(mediaId, storyId, bodyText)) {
    setObjectName(QStringLiteral("verifiedOriginalBadge"));
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 0);
    row->setSpacing(6);
    m_spinner = new platform::ui::Spinner(12, this);
    m_spinner->setStrokeWidth(2);
    m_icon = new platform::ui::IconLabel(QString(), 16, QColor(), this);
    m_label = new QLabel(this);
    row->addWidget(m_spinner, 0, Qt::AlignVCenter);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    row->addWidget(m_label, 0, Qt::AlignVCenter);

    // A cached result shows at once, before the badge is first drawn, and asks nothing.
    const auto hit = resultCache().constFind(m_key);
    if (hit != resultCache().cend()) {
        setStatus(hit.value().first == Verification::verified ? Status::Verified : Status::NotVerified,
                  hit.value().second);
        return;
    }
    // Set before check() starts, since the coroutine can finish without suspending and its final
    // status would then be overwritten by this one.
    setStatus(Status::Checking);
    check(QPointer<VerifiedOriginalBadge>(this),
          Subject{std::move(mediaId), std::move(mediaUrl), std::move(storyId), std::move(bodyText)}, m_key);
}

// The story values stay empty, so the key and the subject both take the media path. The parent,
// when given, owns the badge.
VerifiedOriginalBadge *VerifiedOriginalBadge::forMedia(const QString &mediaId, const QString &mediaUrl,
                                                       QWidget *parent) {
    return new VerifiedOriginalBadge(mediaId, mediaUrl, std::nullopt, std::nullopt, parent);
}

VerifiedOriginalBadge *VerifiedOriginalBadge::forStory(const QString &storyId, const QString &bodyText,
                                                       QWidget *parent) {
    return new VerifiedOriginalBadge(std::nullopt, std::nullopt, storyId, bodyText, parent);
}

// Looks only and starts no check. The reason stored beside the verification is not returned.
std::optional<Verification> VerifiedOriginalBadge::cached(const QString &key) {
    const auto hit = resultCache().constFind(key);
    if (hit == resultCache().cend()) return std::nullopt;
    return hit.value().first;
}

QString VerifiedOriginalBadge::text() const { return m_label->text(); }

QString VerifiedOriginalBadge::toolTipText() const { return toolTip(); }

// Static, with its arguments held by value in the coroutine frame, so it can outlive the badge
// that started it.
QCoro::Task<void> VerifiedOriginalBadge::check(QPointer<VerifiedOriginalBadge> badge, Subject subject, QString key) {
    std::optional<Outcome> result;
    if (!platform::ProviderScope::hasRoot()) {
        qCWarning(lcApp) << "A verified-original badge was shown without the application's state; not checked";
    } else {
        // This shared pointer keeps the client alive across the wait, because verify() holds just
        // a reference.
        const std::shared_ptr<TrackBApi> api = readClient(trackBApiProvider);
        result = co_await verify(*api, std::move(subject));
    }
    // Stored whether or not the badge is still shown; a check that could not be made
    // is not a result.
    if (result) resultCache().insert(key, {result->verification, result->why});
    // The badge may have been deleted during the wait, which makes the QPointer null. The result
    // is already cached by then.
    if (!badge) co_return;
    if (!result) badge->setStatus(Status::NotChecked);
    else
        badge->setStatus(result->verification == Verification::verified ? Status::Verified : Status::NotVerified,
                         result->why);
}

// Judges one subject and maps failures by type. Handlers are tried in order, so the std::exception
// one stays last as the catch-all.
QCoro::Task<std::optional<VerifiedOriginalBadge::Outcome>> VerifiedOriginalBadge::verify(TrackBApi &api,
                                                                                         Subject subject) {
    try {
        const CustodianTrust trust = co_await custodianTrust(api);
        // Not verified; and when the root names a key id whose key changed since it was
        // pinned, that is why.
        const auto unverified = [&trust](const std::optional<QJsonObject> &root) {
            // Each step tolerates a missing part and ends in an empty key id. A key id with no
            // entry in the untrusted list gives an empty reason, and setStatus() then falls back
            // to the general tooltip.
            const QString keyId =
                root ? root->value(QStringLiteral("payload")).toObject().value(QStringLiteral("custodian")).toString()
                     : QString();
            return Outcome{Verification::unverified, trust.untrusted.value(keyId)};
        };
        const auto outcome = [&](Verification v, const QJsonObject &root) {
            return v == Verification::verified ? Outcome{v, QString()} : unverified(root);
        };
        // A subject lacking either the media id or its address lands here too, and without a story
        // id there is no proof to ask for.
        if (!subject.isMedia()) {
            if (!subject.storyId) co_return Outcome{};
            QString storyId = *subject.storyId;
            const JsonMap proof = co_await api.storyProof(storyId);
            const Verification v = storyResult(proof, trust.trusted, subject.bodyText.value_or(QString()));
            co_return outcome(v, proof.value(QStringLiteral("root")).toObject());
        }
        QString mediaId = *subject.mediaId;
        const JsonMap proof = co_await api.mediaProof(mediaId);
        const auto parts = rootAndLeaves(proof);
        // Tested before the download, so a proof without a root or leaves costs no transfer of the
        // medium. It also guarantees that first() below has an element.
        if (!parts) co_return Outcome{};
        if (!isWebAddress(*subject.mediaUrl)) {
            qCWarning(lcApp) << "A medium to verify has no http(s) address; not verified";
            co_return Outcome{};
        }
        QString address = *subject.mediaUrl;
        const QByteArray bytes = co_await api.bytes(address);
        const Verification v = mediaResult(parts->first, leafOf(parts->second.first()),
                                           proof.value(QStringLiteral("migrations")), trust.trusted, bytes);
        co_return outcome(v, parts->first);
    } catch (const FormatError &failure) {
        // This handler and the next two return a default Outcome, unverified with no reason, which
        // check() caches for the rest of the run.
        qCWarning(lcApp) << "A proof of the signed record is malformed; not verified:" << failure.message();
        co_return Outcome{};
    } catch (const TypeFailure &failure) {
        qCWarning(lcApp) << "A proof of the signed record has the wrong form; not verified:" << failure.message();
        co_return Outcome{};
    } catch (const StateError &failure) {
        qCWarning(lcApp) << "An original could not be checked; not verified:" << failure.message();
        co_return Outcome{};
    } catch (const ApiError &failure) {
        // The empty optional keeps this failure out of the cache and makes check() show "Not
        // checked".
        qCWarning(lcApp) << "The signed record could not be reached; not checked:" << failure.detail();
        co_return std::nullopt;
    } catch (const std::exception &failure) {
        qCWarning(lcApp) << "An original could not be checked; not checked:" << failure.what();
        co_return std::nullopt;
    }
}

void VerifiedOriginalBadge::setStatus(Status status, const QString &why) {
    m_status = status;
    const bool checking = status == Status::Checking;
    m_spinner->setVisible(checking);
    m_icon->setVisible(!checking);
    // The outline colour and the heavier weight stay in force for "Not verified" and "Not
    // checked"; the other two cases replace the colour.
    QColor color = platform::ui::Theme::current().outline;
    QString weight = QStringLiteral("600");
    switch (status) {
    case Status::Checking:
        m_label->setText(QString::fromUtf8(kCheckingText));
        setToolTip(QString());
        color = platform::ui::Theme::current().onSurfaceVariant;
        weight = QStringLiteral("normal");
        break;
    case Status::Verified:
        m_icon->setIconName(QStringLiteral("verified"));
        m_label->setText(QString::fromUtf8(kVerifiedText));
        setToolTip(QString::fromUtf8(kVerifiedTip));
        color = platform::ui::Theme::current().success; // a dark green on light, a light one on dark
        break;
    case Status::NotVerified:
        m_icon->setIconName(QStringLiteral("help_outline"));
        m_label->setText(QString::fromUtf8(kNotVerifiedText));
        // A specific reason, such as a changed custodian key, takes the place of the general
        // tooltip.
        setToolTip(why.isEmpty() ? QString::fromUtf8(kNotVerifiedTip) : why);
        break;
    case Status::NotChecked:
        m_icon->setIconName(QStringLiteral("cloud_off"));
        m_label->setText(QString::fromUtf8(kNotCheckedText));
        setToolTip(QString::fromUtf8(kNotCheckedTip));
        break;
    }
    m_icon->setColor(color);
    m_label->setStyleSheet(
        QStringLiteral("color: %1; font-size: 12px; font-weight: %2;").arg(color.name(QColor::HexArgb), weight));
    // Emitted last, so a listener that reads the text, tooltip or status sees the new values.
    emit statusChanged(status);
}

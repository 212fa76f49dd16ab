#pragma once
// The small mark under a recorded medium and under a story's text that says whether
// what is shown is the person's own recorded original. The check runs on this device:
// a medium's downloaded bytes, or each recorded passage of the story text as shown,
// must be a leaf of the service's Merkle log under a tree root signed by a custodian
// key that this device pinned (custodian_trust.h). A key that the service lists beside
// the root, but that the device did not pin, is never taken.
//
//     column->addWidget(VerifiedOriginalBadge::forStory(storyId, bodyText, parent));
//     slot->layout()->addWidget(VerifiedOriginalBadge::forMedia(mediaId, mediaUrl, slot));
//
// The badge shows "Checking…" while the check runs, then one of:
//  - "Verified original": every passage (or the medium, or one of its migrations)
//    verifies against the signed root;
//  - "Not verified": the service's answer does not prove it (a changed text, a root
//    signed by an unpinned key, an empty proof, a malformed document); when the root
//    is signed under a key id whose key changed since this device pinned it, the
//    tooltip says so (kCustodianKeyChangedText, custodian_trust.h);
//  - "Not checked": the check could not be made (the service could not be reached or
//    gave no proof, the device's pins could not be read). This says nothing about the
//    item, so it is never cached: the next badge for the same item checks again.
// Results "Verified original" and "Not verified" are kept for the rest of the run in
// one process-wide cache shared by every badge (never stored, never cleared), keyed by
// the medium's id, or by the story's id and a hash of the text shown, so each medium
// and each text is fetched and verified at most once per run. Two badges for the same
// key that appear before either has finished both check; the later writes the cache.
//
// A media badge fetches the medium only from an absolute http(s) address, through
// TrackBApi::bytes, which sends credentials only to the API's own origin. The check
// runs once, from the constructor; a badge closed meanwhile still caches the result
// and touches nothing else.

#include "keys/crypto/merkle.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class TrackBApi;

namespace platform::ui {
class IconLabel;
class Spinner;
} // namespace platform::ui

class VerifiedOriginalBadge : public QWidget {
    Q_OBJECT
public:
    enum class Status { Checking, Verified, NotVerified, NotChecked };
    Q_ENUM(Status)

    static constexpr auto kCheckingText = "Checking\u2026";
    static constexpr auto kVerifiedText = "Verified original";
    static constexpr auto kVerifiedTip = "Matches the signed record of their own recorded words";
    static constexpr auto kNotVerifiedText = "Not verified";
    static constexpr auto kNotVerifiedTip =
        "Could not be matched to the signed record \u2014 it may have been changed, or not yet recorded";
    static constexpr auto kNotCheckedText = "Not checked";
    static constexpr auto kNotCheckedTip =
        "Could not be checked against the signed record just now \u2014 it is checked again the next time it is "
        "shown";

    // A media badge when both `mediaId` and `mediaUrl` are given, a story badge
    // otherwise. The check starts at once (no request when the cache holds the key).
    VerifiedOriginalBadge(std::optional<QString> mediaId, std::optional<QString> mediaUrl,
                          std::optional<QString> storyId, std::optional<QString> bodyText, QWidget *parent = nullptr);
    static VerifiedOriginalBadge *forMedia(const QString &mediaId, const QString &mediaUrl, QWidget *parent = nullptr);
    static VerifiedOriginalBadge *forStory(const QString &storyId, const QString &bodyText, QWidget *parent = nullptr);

    Status status() const { return m_status; }
    // The cache key: "m:<mediaId>" when a media id is given, else
    // "s:<storyId>:<decimal hash of bodyText>" ("null" for a missing part).
    QString key() const { return m_key; }
    QString text() const;
    QString toolTipText() const;

    // The cached result of a key, if a check stored one this run.
    static std::optional<tss::Verification> cached(const QString &key);

signals:
    void statusChanged(VerifiedOriginalBadge::Status status);

private:
    // What a badge with these parameters proves against the service: nothing when the
    // check could not be made. Never throws.
    struct Subject {
        std::optional<QString> mediaId, mediaUrl, storyId, bodyText;
        bool isMedia() const { return mediaId && mediaUrl; }
    };
    // A check's result: the verification and, for "Not verified", why, when the device
    // can say more than the general tooltip (empty otherwise).
    struct Outcome {
        tss::Verification verification = tss::Verification::unverified;
        QString why;
    };
    static QCoro::Task<void> check(QPointer<VerifiedOriginalBadge> badge, Subject subject, QString key);
    static QCoro::Task<std::optional<Outcome>> verify(TrackBApi &api, Subject subject);
    void setStatus(Status status, const QString &why = {});

    Status m_status = Status::Checking;
    QString m_key;
    platform::ui::Spinner *m_spinner;
    platform::ui::IconLabel *m_icon;
    QLabel *m_label;
};

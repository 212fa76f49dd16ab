#pragma once
// "Where this fits": what the service found out about one photo or video of the
// person's and how it fits the told story: a description, the people in it (whom the
// person can name) and the links to the story (fits, does not quite fit, not in the
// story yet). The service analyses and matches; the screen asks for an analysis when
// none has been made yet, offers "Look again" for a new one and sends the names given
// to faces.
//
//     co_await platform::ui::push(this, new MediaLinksScreen(id, url, kind)); // kind "image" when unknown
//
// Loading fetches the associations; when they hold no `features` (never analysed, or
// the last analysis came out empty) an analysis follows at once, so that on the first
// opening the spinner stays until it has ended. A failed analysis is shown in a snack
// bar and keeps what was held. Naming a face reloads; a blank name clears it. "Look
// again" is disabled while an analysis runs; the face chips stay enabled. There is no
// pull-to-refresh. Nothing is shown once the screen has closed.

#include "kit/screen_state.h"
#include "platform/ui/page.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

class LoadingBody;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

class MediaLinksScreen : public platform::ui::Page {
    Q_OBJECT
public:
    MediaLinksScreen(QString mediaId, QString url, QString kind, QWidget *parent = nullptr);
    ~MediaLinksScreen() override;

    // The label of an association's `method` and of its `kind`; a value outside the
    // tables is shown as it comes.
    static QString methodLabel(const QString &method);
    static QString kindLabel(const QString &kind);
    // The icon of an association's kind: "check_circle" for "overlap",
    // "compare_arrows" for "conflict", "hourglass_empty" for "gap", else "help_outline".
    static QString kindIcon(const QString &kind);
    // A card's title: the method's label, ": " and the kind's label.
    static QString associationTitle(const QJsonObject &association);
    // A card's text: a line per shown event (the first two), "Maybe from <year>" and
    // "Was: <label>", joined by line breaks.
    static QString associationText(const QJsonObject &association);
    // A face chip's label: "Who is this?" without a name, the name when confirmed, else
    // the name and "?".
    static QString faceLabel(const QJsonObject &face);

    const QString &mediaId() const { return m_mediaId; }
    const QString &url() const { return m_url; }
    const QString &kind() const { return m_kind; }
    bool isLoading() const { return m_state.isLoading(); }
    bool isAnalysing() const { return m_analysing; }
    const std::optional<QJsonObject> &analysis() const { return m_analysis; }
    LoadingBody *loadingBody() const { return m_body; }
    QPushButton *lookAgainButton() const { return m_lookAgain; }
    QProgressBar *progressBar() const { return m_progress; }

    // The associations, then an analysis when they hold no features; never throws.
    QCoro::Task<bool> load();
    // "Look again": a new analysis.
    QCoro::Task<bool> analyze();
    // The naming dialog for one face, then the naming call.
    QCoro::Task<bool> nameFace(QJsonObject face);

private:
    void rebuild();
    QWidget *createContent();
    void refreshContent();

    QString m_mediaId;
    QString m_url;
    QString m_kind;
    std::optional<QJsonObject> m_analysis;
    bool m_analysing = false;
    ScreenState m_state{this, [this] { rebuild(); }};

    LoadingBody *m_body;
    QProgressBar *m_progress;
    QVBoxLayout *m_details;
    QPushButton *m_lookAgain;
};

/*
 * Shows one photo or video with what an analysis found in it and lets the person name the faces.
 * Construction builds the widgets once and starts loading; whatever arrives goes into m_analysis,
 * and refreshContent draws the description, face chips and association cards again from that one
 * object. The flag m_analysing drives the progress bar and the "Look again" button, and is set
 * both by a load that has to analyse first and by analyze(). Naming a face changes nothing
 * locally: it sends the name and then loads again. The static helpers turn the service's keys into
 * the texts and icons shown.
 */
#include "life/screens/media_links_screen.h"

#include "kit/widgets.h"
#include "life/track_a_api.h"
#include "platform/log/log.h"
#include "platform/ui/column.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/icons.h"
#include "platform/ui/layouts.h"
#include "platform/ui/navigator.h"
#include "platform/ui/theme.h"
#include "story/screens/bequora_common.h"
#include "story/screens/bequora_media_view.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

using namespace platform::ui;

namespace {

// Only a missing key and a JSON null count as absent; false, 0 and an empty string are present and
// would be shown.
bool present(const QJsonValue &v) { return !v.isUndefined() && !v.isNull(); }

// Decides whether load() asks for an analysis. A null `features` counts as none, while an empty
// object counts as held and starts no new analysis.
bool hasFeatures(const QJsonObject &analysis) { return present(analysis.value(QStringLiteral("features"))); }

// What load() fetched: the associations or, when they held no features, the analysis
// that followed (or the associations again when that analysis failed, with its failure).
struct Fetched {
    QJsonObject analysis;
    // Stays null unless the analysis failed; the callback in load() tests it to decide whether to
    // show an error.
    std::exception_ptr analysisFailure;
};

} // namespace

MediaLinksScreen::MediaLinksScreen(QString mediaId, QString url, QString kind, QWidget *parent)
    : LoadingPage(QStringLiteral("Where this fits"), parent), m_mediaId(std::move(mediaId)), m_url(std::move(url)),
      m_kind(std::move(kind)) {
    // createContent() assigns m_progress, m_details and m_lookAgain, which refreshContent() uses
    // without a null check, so it has to run before load() can cause a rebuild.
    setContent(createContent(), [this] { return load(); });
    load();
}

MediaLinksScreen::~MediaLinksScreen() = default;

QString MediaLinksScreen::methodLabel(const QString &method) {
    if (method == QStringLiteral("time_place")) return QStringLiteral("Date and place");
    if (method == QStringLiteral("person")) return QStringLiteral("People in it");
    if (method == QStringLiteral("visual")) return QStringLiteral("Looks like");
    if (method == QStringLiteral("semantic")) return QStringLiteral("What it shows");
    if (method == QStringLiteral("album")) return QStringLiteral("Album");
    return method;
}

QString MediaLinksScreen::kindLabel(const QString &kind) {
    if (kind == QStringLiteral("overlap")) return QStringLiteral("Fits your story");
    if (kind == QStringLiteral("conflict")) return QStringLiteral("Doesn't quite fit");
    if (kind == QStringLiteral("gap")) return QStringLiteral("Not in your story yet");
    if (kind == QStringLiteral("no_metadata")) return QStringLiteral("No date or place");
    return kind;
}

// "no_metadata" has no line of its own and shares the question mark with kinds outside the table.
QString MediaLinksScreen::kindIcon(const QString &kind) {
    if (kind == QStringLiteral("overlap")) return QStringLiteral("check_circle");
    if (kind == QStringLiteral("conflict")) return QStringLiteral("compare_arrows");
    if (kind == QStringLiteral("gap")) return QStringLiteral("hourglass_empty");
    return QStringLiteral("help_outline");
}

QString MediaLinksScreen::associationTitle(const QJsonObject &association) {
    return methodLabel(asSent(association.value(QStringLiteral("method")))) + QStringLiteral(": ") +
           kindLabel(asSent(association.value(QStringLiteral("kind"))));
}

// An event titled "Wedding" with year_start "1974" and why "same place" gives "Wedding (1974) —
// same place"; the year and the reason are each left out when absent. With no events, no inferred
// year and no previous kind the result is an empty string.
QString MediaLinksScreen::associationText(const QJsonObject &association) {
    QStringList lines;
    const QList<QJsonObject> events = objectsOf(association.value(QStringLiteral("events")));
    for (qsizetype i = 0; i < events.size() && i < 2; ++i) {
        const QJsonObject &event = events[i];
        QString line = asSent(event.value(QStringLiteral("title")));
        const QJsonValue year = event.value(QStringLiteral("year_start"));
        if (present(year)) line += QStringLiteral(" (") + asSent(year) + QLatin1Char(')');
        const QJsonValue why = event.value(QStringLiteral("why"));
        if (present(why)) line += QStringLiteral(" \u2014 ") + asSent(why);
        lines << line;
    }
    // toObject() gives an empty object when `inferred` is missing or is not an object, so the year
    // then reads as undefined and the line is skipped.
    const QJsonValue inferredYear =
        association.value(QStringLiteral("inferred")).toObject().value(QStringLiteral("year"));
    if (present(inferredYear)) lines << QStringLiteral("Maybe from ") + asSent(inferredYear);
    const QJsonValue previous = association.value(QStringLiteral("previous_kind"));
    if (present(previous)) lines << QStringLiteral("Was: ") + kindLabel(asSent(previous));
    return lines.join(QLatin1Char('\n'));
}

QString MediaLinksScreen::faceLabel(const QJsonObject &face) {
    const QJsonValue person = face.value(QStringLiteral("person"));
    if (!present(person)) return QStringLiteral("Who is this?");
    // Only a JSON true confirms a name. A missing `confirmed`, or the text "true", leaves the
    // question mark.
    if (face.value(QStringLiteral("confirmed")) == QJsonValue(true)) return asSent(person);
    return asSent(person) + QLatin1Char('?');
}

// Runs in two stages inside one guarded load. The fetching coroutine captures a copy of the id and
// the guarded setter instead of the screen, because the screen can close while a reply is awaited;
// only the final callback touches m_analysis.
QCoro::Task<bool> MediaLinksScreen::load() {
    const QString id = m_mediaId;
    // Sets the flag and redraws, so the bar and button follow while the load is still running. The
    // wrapper's result tells the coroutine whether the screen still exists.
    auto analysing = m_state.guarded([this](bool on) {
        m_analysing = on;
        m_state.setState();
    });
    return m_state.load(
        trackAApiProvider,
        [id, analysing](TrackAApi &api) mutable -> QCoro::Task<Fetched> {
            Fetched out;
            // A failure here is not caught, so it ends the coroutine and is left to m_state.load;
            // only a failed analysis is turned into a result that keeps the associations.
            out.analysis = co_await api.mediaAssociations(id);
            if (hasFeatures(out.analysis)) co_return out;
            if (!analysing(true)) co_return out; // the screen is gone
            try {
                out.analysis = co_await api.analyzeMedia(id);
            } catch (...) {
                out.analysisFailure = std::current_exception(); // the associations stay
            }
            // Reached after success and after failure, since the catch above does not rethrow.
            // Without it the button would stay disabled after a failed analysis.
            analysing(false);
            co_return out;
        },
        [this](Fetched fetched) {
            m_analysis = std::move(fetched.analysis);
            // Shown after m_analysis has been set, so the associations that were fetched are kept
            // together with the message.
            if (fetched.analysisFailure) showBequoraError(this, fetched.analysisFailure);
        });
}

// The flag is raised and drawn before the call starts, which disables the button against a second
// tap. It is lowered in the separate last callback, not in the one that takes the reply, because a
// failed call has no reply.
QCoro::Task<bool> MediaLinksScreen::analyze() {
    m_analysing = true;
    m_state.setState();
    // After a failure the analysis held before stays.
    return m_state.run(
        trackAApiProvider, [id = m_mediaId](TrackAApi &api) { return api.analyzeMedia(id); },
        [this](const JsonMap &reply) { m_analysis = reply; },
        [this] {
            m_analysing = false;
            m_state.setState();
        });
}

// Chains the dialog and the service call. Cancelling gives no value and sends nothing, whereas an
// emptied field is an answer: "  Ana " is sent as "Ana", and "   " is sent as no person, which
// clears the name.
QCoro::Task<bool> MediaLinksScreen::nameFace(QJsonObject face) {
    const QJsonValue index = face.value(QStringLiteral("index"));
    // The index is what tells the service which face is meant, so without a number the dialog is
    // not even opened.
    if (!index.isDouble()) {
        qCWarning(lcApp, "media links: a face without a numeric index cannot be named; the tap is ignored");
        return ScreenState::skipped();
    }
    TextInputOptions options;
    options.title = QStringLiteral("Who is this?");
    options.hint = QStringLiteral("Name as you would say it");
    options.initial = textOf(face, QStringLiteral("person"));
    return m_state.run(
        showTextInputDialog(this, options), [this, faceIndex = index.toInt()](const std::optional<QString> &typed) {
            if (!typed) return ScreenState::skipped();
            const QString name = typed->trimmed();
            std::optional<QString> person;
            if (!name.isEmpty()) person = name;
            // After a failure nothing is reloaded.
            return m_state.run(
                trackAApiProvider,
                [id = m_mediaId, faceIndex, person](TrackAApi &api) { return api.nameFace(id, faceIndex, person); },
                [this](const JsonMap &) {
                    if (isMounted(this)) load(); // not awaited; nothing to reload for once closed
                });
        });
}

// Runs on each state change. It updates only the loading body and the parts below the picture; the
// media view made in createContent() is left alone.
void MediaLinksScreen::rebuild() {
    m_state.showIn(loadingBody());
    refreshContent();
}

QWidget *MediaLinksScreen::createContent() {
    auto *column = new QWidget;
    auto *box = new QVBoxLayout(column);
    box->setContentsMargins(pageMargins());
    box->setSpacing(12);
    // Made once: a rebuild never reloads the picture.
    auto *media = new BequoraMediaView(m_url, m_kind, 220, std::nullopt, column);
    media->setObjectName(QStringLiteral("mediaView"));
    box->addWidget(media);
    m_progress = new QProgressBar(column);
    m_progress->setObjectName(QStringLiteral("analysingBar"));
    // Equal minimum and maximum make Qt show a moving bar without a percentage, as the length of
    // an analysis is unknown.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    m_progress->hide();
    box->addWidget(m_progress);
    // This inner layout holds everything that depends on the analysis. refreshContent() empties
    // it, so widgets that must survive a redraw belong in the outer column.
    auto *details = new QWidget(column);
    m_details = new QVBoxLayout(details);
    m_details->setContentsMargins(0, 0, 0, 0);
    m_details->setSpacing(12);
    box->addWidget(details);
    m_lookAgain = makeButton(QStringLiteral("Look again"), ButtonKind::Outlined, QStringLiteral("refresh"), column);
    m_lookAgain->setObjectName(QStringLiteral("lookAgainButton"));
    connect(m_lookAgain, &QPushButton::clicked, this, [this] { analyze(); });
    box->addWidget(m_lookAgain, 0, Qt::AlignLeft);
    box->addStretch(1);
    return scrollingColumn(column);
}

// Rebuilds the details from scratch, so it can be called at any time and in any state. Before the
// first result m_analysis is empty, and the empty objects used instead leave just the story
// heading.
void MediaLinksScreen::refreshContent() {
    m_progress->setVisible(m_analysing);
    m_lookAgain->setEnabled(!m_analysing);
    clearLayout(m_details);
    const QJsonObject analysis = m_analysis.value_or(QJsonObject());
    const QJsonObject features = analysis.value(QStringLiteral("features")).toObject();
    const QColor muted = Theme::current().onSurfaceVariant;

    const QJsonValue description = features.value(QStringLiteral("description"));
    if (present(description)) {
        auto *text = plainLabel(asSent(description));
        text->setObjectName(QStringLiteral("mediaDescription"));
        setTextTone(text, TextTone::Secondary);
        m_details->addWidget(text);
    }

    const QList<QJsonObject> faces = objectsOf(features.value(QStringLiteral("faces")));
    if (!faces.isEmpty()) {
        m_details->addWidget(sectionHeading(QStringLiteral("People in it"), {.style = TextStyle::TitleSmall}));
        auto *chips = new QWidget;
        auto *wrap = new WrapLayout(chips);
        wrap->setContentsMargins(0, 0, 0, 0);
        for (const QJsonObject &face : faces) {
            const bool confirmed = face.value(QStringLiteral("confirmed")) == QJsonValue(true);
            auto *chip = new QPushButton(buttonText(faceLabel(face)), chips);
            chip->setObjectName(QStringLiteral("faceChip"));
            chip->setProperty("chip", true);
            chip->setIcon(icon(confirmed ? QStringLiteral("person") : QStringLiteral("person_search"), muted, 18));
            chip->setProperty("iconName", confirmed ? QStringLiteral("person") : QStringLiteral("person_search"));
            // The face is captured by value because the loop variable is gone by the time of the
            // click. The chip therefore names the face it was drawn for.
            connect(chip, &QPushButton::clicked, this, [this, face] { nameFace(face); });
            wrap->addWidget(chip);
        }
        m_details->addWidget(chips);
    }

    m_details->addWidget(sectionHeading(QStringLiteral("How it fits your story"), {.style = TextStyle::TitleSmall}));
    const ColorScheme &c = Theme::current();
    for (const QJsonObject &association : objectsOf(analysis.value(QStringLiteral("associations")))) {
        const QString kind = asSent(association.value(QStringLiteral("kind")));
        auto *card = new Card(CardKind::Outlined);
        card->setObjectName(QStringLiteral("associationCard"));
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(16, 12, 16, 12);
        row->setSpacing(16);
        // Only "overlap" gets the primary colour; the other kinds, including unknown ones, use the
        // outline colour.
        auto *mark = new IconLabel(kindIcon(kind), 24, kind == QStringLiteral("overlap") ? c.primary : c.outline, card);
        mark->setObjectName(QStringLiteral("associationIcon"));
        row->addWidget(mark, 0, Qt::AlignTop);
        row->addLayout(titleAndSubtitle(associationTitle(association), associationText(association), card), 1);
        m_details->addWidget(card);
    }
}

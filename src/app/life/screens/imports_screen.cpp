/*
 * Lists the imports the service holds, adds new ones from picked files, and opens one import to
 * view, exclude or delete it. An import goes from add() through chooseKind() and pickFiles() to
 * upload(); leaving the chooser or picking nothing ends the chain quietly. The service's data is
 * the only source for both screens: an action sends a request, then reloads or stores the reply,
 * and the rows are built again from the held data. Closing an ImportDetail makes ImportsScreen
 * reload, which is how changes made there reach the list.
 */
#include "life/screens/imports_screen.h"

#include "core/upload_blob.h"
#include "kit/widgets.h"
#include "life/track_a_api.h"
#include "platform/log/log.h"
#include "platform/media/media_picker.h"
#include "platform/ui/column.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/floating_button.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/refresh_area.h"
#include "platform/ui/spinner.h"
#include "platform/ui/theme.h"
#include "story/screens/bequora_common.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

using namespace platform::ui;
using platform::media::MediaPicker;
using platform::media::PickedFile;

namespace {

// An unknown class gives an empty string, which recordSubtitle() then drops together with its
// separator.
QString provenanceLabel(const QString &provenance) {
    if (provenance == QStringLiteral("testimony")) return QStringLiteral("Your words");
    if (provenance == QStringLiteral("subject_authored")) return QStringLiteral("Your writing");
    if (provenance == QStringLiteral("external")) return QStringLiteral("Imported record");
    return {};
}

// The bytes of a picked file: those the picker holds, else read from its file. None
// when they cannot be read: the import then goes on without that file, silently.
std::optional<QByteArray> contentsOf(const PickedFile &file) {
    if (file.content) return file.content;
    try {
        return file.readAll();
    } catch (const std::exception &e) {
        qCWarning(lcApp, "imports: a picked file could not be read and is left out: %s", e.what());
        return std::nullopt;
    }
}

// The chooser of a kind: a first row that only asks, then one row per kind; a tap on a
// kind closes the sheet with its key.
QWidget *kindChooser() {
    auto *sheet = new QWidget;
    sheet->setObjectName(QStringLiteral("importKindChooser"));
    auto *column = new QVBoxLayout(sheet);
    column->setContentsMargins(0, 8, 0, 16);
    column->setSpacing(0);
    // The heading is a list tile as well, so it lines up with the choices; it is made untappable
    // because it stands for no key.
    auto *ask = new ListTile(QString(), QStringLiteral("What would you like to bring in?"), QString(), sheet);
    ask->setTappable(false);
    setTextStyle(ask->titleLabel(), TextStyle::TitleMedium);
    column->addWidget(ask);
    for (const ImportsScreen::Kind &kind : ImportsScreen::kinds()) {
        auto *row = new ListTile(QString(), kind.label, QString(), sheet);
        row->setObjectName(QStringLiteral("importKind"));
        row->setProperty("kindKey", kind.key);
        const QString key = kind.key;
        // The key given to pop() is the result that chooseKind() awaits from the bottom sheet.
        QObject::connect(row, &QAbstractButton::clicked, sheet, [sheet, key] { platform::ui::pop(sheet, key); });
        column->addWidget(row);
    }
    auto *outer = new QWidget;
    auto *outerBox = new QVBoxLayout(outer);
    outerBox->setContentsMargins(0, 0, 0, 0);
    outerBox->addWidget(scrollingColumn(sheet));
    outer->setObjectName(QStringLiteral("importKindSheet"));
    return outer;
}

// The files of an import of `kind`, each under its base name: several images, or one
// file with one of the kind's extensions. Empty when nothing was picked or nothing
// picked could be read.
QCoro::Task<QList<UploadBlob>> pickFiles(ImportsScreen::Kind kind) {
    // `kind` is taken by value because this coroutine suspends while the picker is open. A
    // reference to the caller's local variable would no longer be valid when it resumes.
    QList<UploadBlob> files;
    if (kind.images) {
        const QList<PickedFile> picked = co_await MediaPicker::instance().pickImages();
        for (const PickedFile &image : picked) {
            const std::optional<QByteArray> bytes = contentsOf(image);
            // Only this image is left out; the others still go into the same import. With five
            // picked and one unreadable, four are uploaded.
            if (!bytes) continue;
            // Images are named from their path first and from the picker's name only when there is
            // no path; the single file below does the reverse.
            const QString name = baseFileName(image.path.isEmpty() ? image.name : image.path);
            // A stated type wins; JPEG is assumed only when the picker gives none.
            const QString type = image.mimeType.isEmpty() ? QStringLiteral("image/jpeg") : image.mimeType;
            files.append(UploadBlob(*bytes, name, type));
        }
    } else {
        QStringList extensions = kind.extensions;
        const std::optional<PickedFile> picked = co_await MediaPicker::instance().pickFile(std::move(extensions));
        if (picked) {
            const std::optional<QByteArray> bytes = contentsOf(*picked);
            const QString name = baseFileName(picked->name.isEmpty() ? picked->path : picked->name);
            // An unreadable file leaves the list empty, so add() treats it just like a cancelled
            // picker.
            if (bytes) files.append(UploadBlob(*bytes, name, QStringLiteral("application/octet-stream")));
        }
    }
    co_return files;
}

} // namespace

// ---------------------------------------------------------------------------
// The list

const QList<ImportsScreen::Kind> &ImportsScreen::kinds() {
    // Built on the first call and kept for the whole run, so references into it stay valid. The
    // key is what createImport() receives as the kind, and kindLabel() looks up the kind of a
    // batch by the same key, so changing one here would break that match. The photo entry has no
    // extensions because pickFiles() does not read them for images.
    static const QList<Kind> table{
        {QStringLiteral("google_takeout"),
         QStringLiteral("Google Takeout (Location History, Photos, Calendar)"),
         false,
         {QStringLiteral("zip")}},
        {QStringLiteral("facebook"),
         QStringLiteral("Facebook export"),
         false,
         {QStringLiteral("zip"), QStringLiteral("json")}},
        {QStringLiteral("instagram"),
         QStringLiteral("Instagram export"),
         false,
         {QStringLiteral("zip"), QStringLiteral("json")}},
        {QStringLiteral("photo_library"), QStringLiteral("Photos from this device"), true, {}},
        {QStringLiteral("journal"),
         QStringLiteral("Journal or diary (Day One, text files)"),
         false,
         {QStringLiteral("zip"), QStringLiteral("json"), QStringLiteral("txt"), QStringLiteral("md")}},
        {QStringLiteral("gedcom"), QStringLiteral("Family tree (GEDCOM)"), false, {QStringLiteral("ged")}},
        {QStringLiteral("calendar"), QStringLiteral("Calendar (.ics)"), false, {QStringLiteral("ics")}},
    };
    return table;
}

// "gedcom" gives "Family tree (GEDCOM)". A key outside the table comes back unchanged, so an
// import of a kind this screen cannot create still has a title.
QString ImportsScreen::kindLabel(const QString &key) {
    for (const Kind &kind : kinds())
        if (kind.key == key) return kind.label;
    return key;
}

QString ImportsScreen::batchSubtitle(const QJsonObject &batch) {
    // The second placeholder is the separator. A batch "tree.ged" with 120 items and 45 events
    // that is excluded reads "tree.ged" on the first line and "120 items · 45 on the timeline ·
    // excluded" on the second.
    QString counts =
        QStringLiteral("%1 items%2%3 on the timeline")
            .arg(asSent(batch.value(QStringLiteral("items"))), kSep, asSent(batch.value(QStringLiteral("events"))));
    if (isTrue(batch, QStringLiteral("excluded"))) counts += kSep + QStringLiteral("excluded");
    return textOf(batch, QStringLiteral("filename")) + QLatin1Char('\n') + counts;
}

ImportsScreen::ImportsScreen(QWidget *parent) : LoadingPage(QStringLiteral("Bring in your records"), parent) {
    m_state.showsHeldFromStart(); // after the first load: the imports held, or "Nothing imported yet"
    m_refresh = setRefreshingContent(createContent(), [this] { return load(); });

    // The button belongs to the page and not to the list, so clearing the list does not remove it
    // and it stays in place while the cards scroll.
    m_import = new FloatingButton(QStringLiteral("Import"), QStringLiteral("add"), this);
    m_import->setObjectName(QStringLiteral("importButton"));
    m_importSpinner = new Spinner(18, m_import);
    m_importSpinner->setStrokeWidth(2);
    m_importSpinner->setColor(Theme::current().onPrimaryContainer);
    m_importSpinner->hide();
    connect(m_import, &QPushButton::clicked, this, [this] { add(); });

    // Last, because a rebuild ends in refreshImportButton(), which uses the button and the spinner
    // made above.
    load();
}

ImportsScreen::~ImportsScreen() = default;

// The reply replaces the whole list; batches are not merged, so a deleted import disappears with
// the next load.
QCoro::Task<bool> ImportsScreen::load() {
    return m_state.load(
        trackAApiProvider, [](TrackAApi &api) { return api.imports(); },
        [this](JsonList batches) { m_batches = std::move(batches); });
}

QCoro::Task<std::optional<QString>> ImportsScreen::chooseKind() {
    const QVariant chosen = co_await showBottomSheet(this, kindChooser());
    // A sheet closed without a choice gives an invalid QVariant. It is turned into no value here,
    // since toString() would make an empty key of it.
    if (!chosen.isValid()) co_return std::nullopt;
    co_return chosen.toString();
}

QCoro::Task<bool> ImportsScreen::add() {
    // Each step runs inside the one before it, so the task returned here covers the whole chain
    // from the chooser to the end of the upload.
    return m_state.run(chooseKind(), [this](const std::optional<QString> &chosen) {
        if (!chosen) return ScreenState::skipped();
        const QString key = *chosen;
        // A stand-by entry for a key the table lacks: one file, no extensions, the key as label.
        // The loop replaces it when the key is found.
        Kind kind{key, key, false, {}};
        for (const Kind &k : kinds())
            if (k.key == key) kind = k;
        // A failure of the picker itself is shown.
        return m_state.run(pickFiles(kind), [this, key](const QList<UploadBlob> &files) {
            if (files.isEmpty()) return ScreenState::skipped(); // nothing picked, or nothing readable
            return upload(key, files);
        });
    });
}

QCoro::Task<bool> ImportsScreen::upload(QString kind, QList<UploadBlob> files) {
    // Set before the request starts, which disables the button for the length of the upload. The
    // chooser and the picker come earlier and are not covered by this flag.
    m_importing = true;
    refreshImportButton();
    return m_state.run(
        trackAApiProvider, [kind, files](TrackAApi &api) { return api.createImport(kind, files); },
        [this](const JsonMap &reply) {
            // The counts are the service's, not the number of files sent: one archive may give
            // "Imported 120 items, 45 on your timeline."
            showBequoraInfo(this, QStringLiteral("Imported %1 items, %2 on your timeline.")
                                      .arg(asSent(reply.value(QStringLiteral("items"))),
                                           asSent(reply.value(QStringLiteral("events")))));
            if (isMounted(this)) load(); // not awaited; nothing to reload for once closed
        },
        [this] {
            // Kept apart from the success step so that a failed upload also gives the button back.
            m_importing = false;
            refreshImportButton();
        });
}

void ImportsScreen::open(const QJsonObject &batch) {
    // The reload follows any closing of the detail. What it returns is ignored, because an
    // exclusion changes the card as much as a deletion does and leaves no result.
    m_state.after(push(this, new ImportDetail(batch)), [this](const QVariant &) {
        // Closed together with the detail (a sign-out): nothing to reload for.
        if (isMounted(this)) load();
    });
}

void ImportsScreen::rebuild() {
    m_state.showIn(loadingBody());
    refreshContent();
}

QWidget *ImportsScreen::createContent() {
    auto *list = new QWidget;
    m_list = new QVBoxLayout(list);
    // Room at the end so that the floating button never hides the last card.
    m_list->setContentsMargins(16, 16, 16, 88);
    m_list->setSpacing(Spacing::group);
    return list;
}

void ImportsScreen::refreshContent() {
    m_refresh->holdScrollPosition();
    // Everything in the list goes, the introduction included, so that is made anew each time as
    // well.
    clearLayout(m_list);
    auto *intro = plainLabel(QStringLiteral("Check-ins, photo dates and family-tree records help us ask better "
                                            "questions and spot what is missing. They never change or replace what "
                                            "you told us. You can exclude or delete any import at any time."));
    intro->setObjectName(QStringLiteral("importsIntro"));
    setTextTone(intro, TextTone::Secondary);
    m_list->addWidget(intro);
    if (m_batches.isEmpty()) {
        m_list->addWidget(new BequoraEmpty(QStringLiteral("inbox"), QStringLiteral("Nothing imported yet"),
                                           QStringLiteral("Download an export from Google, Facebook or Instagram, or a "
                                                          "family tree file, and add it here.")));
    }
    for (const QJsonObject &batch : m_batches) {
        auto *card = new Card(CardKind::Filled);
        card->setObjectName(QStringLiteral("importCard"));
        auto *box = new QVBoxLayout(card);
        box->setContentsMargins(0, 0, 0, 0);
        const bool excluded = isTrue(batch, QStringLiteral("excluded"));
        auto *row = new ListTile(excluded ? QStringLiteral("visibility_off") : QStringLiteral("inventory_2"),
                                 kindLabel(textOf(batch, QStringLiteral("kind"))), batchSubtitle(batch), card);
        row->setObjectName(QStringLiteral("importRow"));
        row->setChevron(true);
        // The lambda keeps its own copy of the batch. The loop variable refers into m_batches,
        // which the next load replaces.
        connect(row, &QAbstractButton::clicked, this, [this, batch] { open(batch); });
        box->addWidget(row);
        m_list->addWidget(card);
    }
    m_list->addStretch(1);
    // A rebuild can happen in the middle of an upload; this brings the button back in line with
    // m_importing.
    refreshImportButton();
}

// Derives the whole look of the button from m_importing, so it can be called at any time and as
// often as needed.
void ImportsScreen::refreshImportButton() {
    m_import->setEnabled(!m_importing);
    m_import->setText(m_importing ? QStringLiteral("Importing\u2026") : QStringLiteral("Import"));
    m_import->setIcon(m_importing ? QIcon() : icon(QStringLiteral("add"), Theme::current().onPrimaryContainer, 24));
    // Comes after the text and icon are set, since both can change the button's size, and before
    // the spinner is positioned from its height.
    m_import->place();
    // The spinner sits where the icon was.
    m_importSpinner->setVisible(m_importing);
    // Centres the spinner vertically: in a button 56 high, a spinner 18 high starts at (56 - 18) /
    // 2 = 19.
    if (m_importing) m_importSpinner->move(16, (m_import->height() - m_importSpinner->height()) / 2);
}

// ---------------------------------------------------------------------------
// One import

ImportDetail::ImportDetail(QJsonObject batch, QWidget *parent)
    : LoadingPage(ImportsScreen::kindLabel(textOf(batch, QStringLiteral("kind"))), parent), m_batch(std::move(batch)) {
    // The base class is initialised before m_batch, so the title is read from `batch` while it
    // still has its contents; the move happens afterwards.
    appBar()->addIconAction(QStringLiteral("delete_outline"), QStringLiteral("Delete"), [this] { remove(); });
    m_state.showsHeldFromStart(); // after the first load: the records held (at first none)
    setContent(createContent(), [this] { return load(); });
    // Started after createContent() has made the switch and the row layout, which a rebuild fills.
    load();
}

ImportDetail::~ImportDetail() = default;

QString ImportDetail::recordSubtitle(const QJsonObject &record) {
    QStringList parts{friendlyDate(record.value(QStringLiteral("occurred_at"))),
                      textOf(record, QStringLiteral("place")),
                      provenanceLabel(textOf(record, QStringLiteral("provenance_class")))};
    // A null string compares equal to an empty one, so this removes both kinds. A dated record
    // with an empty place and the class "testimony" reads as its date, the separator and "Your
    // words", with no doubled separator.
    parts.removeAll(QString());
    return parts.join(kSep);
}

QCoro::Task<bool> ImportDetail::load() {
    // The id is copied into the request, which therefore does not depend on m_batch while it runs.
    const QString id = textOf(m_batch, QStringLiteral("id"));
    return m_state.load(
        trackAApiProvider, [id](TrackAApi &api) { return api.importRecords(id); },
        [this](JsonList records) { m_records = std::move(records); });
}

// The direction comes from the record as it was last loaded. Neither request changes m_records;
// the button's text changes only when the reload brings the new value.
QCoro::Task<bool> ImportDetail::toggleInclude(QJsonObject record) {
    const QString id = textOf(record, QStringLiteral("id"));
    const auto reload = [this] {
        if (isMounted(this)) load(); // not awaited; nothing to reload for once closed
    };
    // An included record is taken out again without a message; only adding one is confirmed to the
    // user.
    if (isTrue(record, QStringLiteral("included")))
        return m_state.run(
            trackAApiProvider, [id](TrackAApi &api) { return api.unincludeRecord(id); }, reload);
    return m_state.run(
        trackAApiProvider, [id](TrackAApi &api) { return api.includeRecord(id); },
        [this, reload](const JsonMap &) {
            showBequoraInfo(this, QStringLiteral("Added to your stories, exactly as you wrote it."));
            reload();
        });
}

// The reply becomes the held batch as a whole. It has to carry at least `id`, `kind` and
// `excluded`, because later requests, the title and the switch are read from it.
QCoro::Task<bool> ImportDetail::exclude(bool excluded) {
    return m_state.run(
        trackAApiProvider,
        [id = textOf(m_batch, QStringLiteral("id")), excluded](TrackAApi &api) {
            return api.excludeImport(id, excluded);
        },
        [this](const JsonMap &updated) { m_batch = updated; },
        [this] { m_state.setState(); }); // after a failure the switch goes back to the held batch
}

QCoro::Task<bool> ImportDetail::remove() {
    const QList<AlertButton> buttons{{QStringLiteral("Cancel"), false},
                                     {QStringLiteral("Delete"), true, ButtonKind::Filled}};
    const QString title = QStringLiteral("Delete this import?");
    const QString text = QStringLiteral("Everything taken from it is removed too, including any of your writing you "
                                        "added to your stories.");
    return m_state.run(showAlert(this, title, text, buttons), [this](const QVariant &answer) {
        // Cancel answers false and a dialog closed without a button gives no true either, so only
        // an explicit Delete goes on to the request.
        if (answer != QVariant(true)) return ScreenState::skipped();
        // A failure leaves the detail open.
        return m_state.run(
            trackAApiProvider,
            [id = textOf(m_batch, QStringLiteral("id"))](TrackAApi &api) { return api.deleteImport(id); },
            [this] { platform::ui::pop(this, QVariant(true)); });
    });
}

void ImportDetail::rebuild() {
    m_state.showIn(loadingBody());
    refreshContent();
}

QWidget *ImportDetail::createContent() {
    auto *column = new QWidget;
    auto *box = new QVBoxLayout(column);
    box->setContentsMargins(0, 8, 0, 24);
    box->setSpacing(0);

    auto *switchRow = new QWidget(column);
    auto *line = new QHBoxLayout(switchRow);
    line->setContentsMargins(16, 8, 16, 8);
    line->setSpacing(12);
    line->addLayout(titleAndSubtitle(QStringLiteral("Exclude from my timeline"),
                                     QStringLiteral("Keeps the import but stops using it for questions and checks"),
                                     switchRow),
                    1);
    m_exclude = new QCheckBox(switchRow);
    m_exclude->setObjectName(QStringLiteral("excludeSwitch"));
    m_exclude->setProperty("switch", true); // drawn as a switch by the theme
    m_exclude->setAccessibleName(QStringLiteral("Exclude from my timeline"));
    // Connected to clicked, which only the user's action emits. refreshContent() sets the switch
    // from code, and with toggled that would send another request.
    connect(m_exclude, &QCheckBox::clicked, this, [this](bool on) { exclude(on); });
    line->addWidget(m_exclude, 0, Qt::AlignVCenter);
    box->addWidget(switchRow);
    box->addWidget(makeDivider(column));

    auto *rows = new QWidget(column);
    // The records have a layout of their own, so refreshContent() can clear them without touching
    // the switch above.
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    box->addWidget(rows);
    box->addStretch(1);
    return scrollingColumn(column);
}

void ImportDetail::refreshContent() {
    // Set again on each rebuild because exclude() may have replaced the batch.
    setTitle(ImportsScreen::kindLabel(textOf(m_batch, QStringLiteral("kind"))));
    // The switch has already moved when the user taps it; this puts it back to what the service
    // last confirmed.
    m_exclude->setChecked(isTrue(m_batch, QStringLiteral("excluded")));
    clearLayout(m_rows);
    for (const QJsonObject &record : m_records) {
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("recordRow"));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(16, 10, 16, 10);
        line->setSpacing(12);
        line->addLayout(titleAndSubtitle(textOf(record, QStringLiteral("title")), recordSubtitle(record), row), 1);
        // Only the person's own writing can be added to the stories. Other records, such as
        // "external" ones, are shown without a button.
        if (textOf(record, QStringLiteral("provenance_class")) == QStringLiteral("subject_authored")) {
            const bool included = isTrue(record, QStringLiteral("included"));
            auto *include = makeButton(included ? QStringLiteral("Included") : QStringLiteral("Add to stories"),
                                       ButtonKind::Text, {}, row);
            include->setObjectName(QStringLiteral("includeButton"));
            if (included) setTextTone(include, TextTone::Primary);
            // The record is copied into the lambda, because `record` refers into m_records and a
            // reload replaces that list.
            connect(include, &QPushButton::clicked, this, [this, record] { toggleInclude(record); });
            line->addWidget(include, 0, Qt::AlignVCenter);
        }
        m_rows->addWidget(row);
    }
}

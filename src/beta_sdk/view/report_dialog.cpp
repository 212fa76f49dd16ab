/*
 * Collects a beta report (category, severity, description, screenshots) on one scrolling page and
 * hands it to the submitter. Pictures come from the screen as it was when the page was made or
 * from the gallery, and both end in one list of paths, from which the thumbnails are rebuilt after
 * a change. A second list names the files the page wrote itself, which are the ones it may delete.
 * Sending is a coroutine that checks the input, copies what it needs and waits; acceptance closes
 * the page with the result true, while a refusal leaves the input in place for another try.
 */
#include "beta_sdk/view/report_dialog.h"

#include "beta_sdk/view/screenshot_controller.h"
#include "platform/clock/clock.h"
#include "platform/media/media_picker.h"
#include "platform/ui/column.h"
#include "platform/ui/growing_text_edit.h"
#include "platform/ui/icons.h"
#include "platform/ui/layouts.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/spinner.h"
#include "platform/ui/theme.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>

using namespace platform::ui;

namespace {

// Side of a square tile in pixels. thumbnailOf() scales and crops to it, and the remove button's
// place is derived from it.
constexpr int kThumbnail = 88;
const QColor kLightOrange(0xFF, 0xF3, 0xE0); // orange 50
const QColor kWarnOrange(0xFF, 0x98, 0x00);
const QColor kReportGreen(0x4C, 0xAF, 0x50);
const QColor kErrorRed(0xF4, 0x43, 0x36);

constexpr auto kFailedCapture = "Failed to capture screenshot";
constexpr auto kNeedScreenshot = "At least one screenshot is required";
constexpr auto kSubmissionFailed = "Submission failed. Please try again.";
constexpr auto kShortDescription = "Please enter at least 20 characters";

// The order of the entries in the drop-down list. The constructor finds the preselected one by
// value, so a new order here changes only the display.
const ReportCategory kReportCategories[] = {
    ReportCategory::bug,         ReportCategory::uxFeedback,    ReportCategory::featureRequest,
    ReportCategory::performance, ReportCategory::accessibility, ReportCategory::general};
const ReportSeverity kSeverities[] = {ReportSeverity::critical, ReportSeverity::high, ReportSeverity::medium,
                                      ReportSeverity::low, ReportSeverity::informational};

// A screenshot's thumbnail read from its file, with rounded corners; an empty tile when
// the file cannot be read.
// The folder of captured screenshots: in the application's own cache, open to the
// user alone (0700); empty when it cannot be made so.
QString captureFolder() {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (cache.isEmpty()) return {};
    const QString folder = cache + QStringLiteral("/screenshots");
    if (!QDir().mkpath(folder)) return {};
    // Looked up after mkpath(), which also succeeds for a folder that was already there.
    const QFileInfo info(folder);
    // isDir() follows a link, so a link to a folder would pass it; the link test keeps the
    // captures from being written to another place, and the permissions from being set there.
    if (info.isSymLink() || !info.isDir()) return {};
    if (!QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return {};
    return folder;
}

QPixmap thumbnailOf(const QString &path) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // Scaled while decoding, so that the shorter side becomes 88 and the longer one overhangs: a
    // 1920 x 1080 picture is read as 156 x 88. Without a known size the picture is read in full,
    // and only its middle is shown.
    if (size.isValid()) reader.setScaledSize(size.scaled(kThumbnail, kThumbnail, Qt::KeepAspectRatioByExpanding));
    const QImage image = reader.read();
    QPixmap tile(kThumbnail, kThumbnail);
    // A new pixmap has undefined content, and the clip below leaves the corners unpainted, so they
    // have to be cleared first.
    tile.fill(Qt::transparent);
    QPainter p(&tile);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, kThumbnail, kThumbnail), 8, 8);
    p.setClipPath(clip);
    p.fillRect(tile.rect(), Theme::current().surfaceContainerHighest);
    if (!image.isNull()) {
        // Centres the crop: for 156 x 88 the left edge is (156 - 88) / 2 = 34 and the top is 0.
        // The sizes are taken from the decoded image, since the automatic transform may have
        // swapped width and height.
        const QRect source((image.width() - kThumbnail) / 2, (image.height() - kThumbnail) / 2, kThumbnail, kThumbnail);
        p.drawImage(QRect(0, 0, kThumbnail, kThumbnail), image, source);
    }
    return tile;
}

// One of the two counters at the top: a mark (done or not), a label and a value.
QWidget *statChip(const QString &label, QLabel *&mark, QLabel *&value, QWidget *parent) {
    auto *chip = new QWidget(parent);
    auto *row = new QHBoxLayout(chip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Spacing::item);
    // The caller gets the icon as a plain QLabel pointer; markDone() relies on it being an
    // IconLabel.
    mark = new IconLabel(QStringLiteral("radio_button_unchecked"), 20, kWarnOrange, chip);
    row->addWidget(mark);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *title = new QLabel(label, chip);
    QFont font = title->font();
    font.setPixelSize(11);
    font.setWeight(QFont::Medium);
    title->setFont(font);
    texts->addWidget(title);
    value = new QLabel(chip);
    // The title keeps its own copy of the font, so changing this one affects the value only.
    font.setPixelSize(13);
    font.setWeight(QFont::Normal);
    value->setFont(font);
    texts->addWidget(value);
    row->addLayout(texts, 1);
    return chip;
}

void markDone(QLabel *mark, bool done) {
    // Unchecked cast: pass only marks made by statChip().
    auto *icon = static_cast<IconLabel *>(mark);
    icon->setIconName(done ? QStringLiteral("check_circle") : QStringLiteral("radio_button_unchecked"));
    icon->setColor(done ? kReportGreen : kWarnOrange);
    // Makes the state readable from outside, without comparing icon names or colours.
    icon->setProperty("done", done);
}

} // namespace

ReportDialog::ReportDialog(ReportSubmitter &submitter, const ScreenshotController &screenshots, QWidget *parent)
    : Page(QStringLiteral("Submit Beta Report"), parent), m_submitter(submitter), m_screenUnder(screenshots.picture()) {
    setObjectName(QStringLiteral("reportDialog"));
    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(pageMargins());
    column->setSpacing(Spacing::page);

    column->addWidget(buildStats(inner));

    auto *categoryLabel = new QLabel(QStringLiteral("Category"), inner);
    m_category = new QComboBox(inner);
    m_category->setObjectName(QStringLiteral("reportCategory"));
    m_category->setAccessibleName(QStringLiteral("Category"));
    // The enum value travels as the item's data. category() reads it back from there, so neither
    // the label nor the position matters; the severities below work the same way.
    for (const ReportCategory category : kReportCategories)
        m_category->addItem(betareports::categoryLabel(category), int(category));
    m_category->setCurrentIndex(m_category->findData(int(ReportCategory::general)));
    categoryLabel->setBuddy(m_category);
    column->addWidget(categoryLabel);
    column->addWidget(m_category);

    auto *severityLabel = new QLabel(QStringLiteral("Severity"), inner);
    m_severity = new QComboBox(inner);
    m_severity->setObjectName(QStringLiteral("reportSeverity"));
    m_severity->setAccessibleName(QStringLiteral("Severity"));
    for (const ReportSeverity severity : kSeverities)
        m_severity->addItem(betareports::severityName(severity), int(severity));
    m_severity->setCurrentIndex(m_severity->findData(int(ReportSeverity::medium)));
    severityLabel->setBuddy(m_severity);
    column->addWidget(severityLabel);
    column->addWidget(m_severity);

    auto *descriptionLabel = new QLabel(QStringLiteral("Describe the issue or feedback"), inner);
    m_description = new GrowingTextEdit(5, 5, inner);
    m_description->setObjectName(QStringLiteral("reportDescription"));
    m_description->setPlaceholderText(QStringLiteral("Minimum 20 characters"));
    m_description->setAccessibleName(QStringLiteral("Describe the issue or feedback"));
    // Tab moves to the next control instead of typing a tab character, so the keyboard can leave
    // the field.
    m_description->setTabChangesFocus(true);
    descriptionLabel->setBuddy(m_description);
    m_descriptionError = new QLabel(QString::fromLatin1(kShortDescription), inner);
    setTextStyle(m_descriptionError, TextStyle::BodySmall);
    setTextTone(m_descriptionError, TextTone::Error);
    m_descriptionError->hide();
    column->addWidget(descriptionLabel);
    auto *field = new QVBoxLayout;
    field->setSpacing(Spacing::tight);
    field->addWidget(m_description);
    field->addWidget(m_descriptionError);
    column->addLayout(field);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(Spacing::group);
    auto *capture =
        makeButton(QStringLiteral("Capture Screen"), ButtonKind::Outlined, QStringLiteral("screenshot"), inner);
    connect(capture, &QPushButton::clicked, this, [this] { captureScreen(); });
    auto *gallery = makeButton(QStringLiteral("Gallery"), ButtonKind::Outlined, QStringLiteral("photo_library"), inner);
    connect(gallery, &QPushButton::clicked, this, [this] { pickFromGallery(); });
    buttons->addWidget(capture, 1);
    buttons->addWidget(gallery, 1);
    column->addLayout(buttons);

    // Visible from the start, because the list of screenshots begins empty; rebuildThumbnails()
    // then shows either this line or the tiles.
    m_needScreenshot = new QLabel(QStringLiteral("At least 1 screenshot required"), inner);
    setTextStyle(m_needScreenshot, TextStyle::BodySmall);
    setTextTone(m_needScreenshot, TextTone::Error);
    column->addWidget(m_needScreenshot);

    m_thumbnails = new QWidget(inner);
    m_thumbnails->setObjectName(QStringLiteral("reportScreenshots"));
    m_thumbnailLayout = new WrapLayout(m_thumbnails, Spacing::item, Spacing::item);
    m_thumbnailLayout->setContentsMargins(0, 0, 0, 0);
    m_thumbnails->hide();
    column->addWidget(m_thumbnails);

    m_submit = makeButton(QStringLiteral("Submit Report"), ButtonKind::Filled, {}, inner);
    m_submit->setObjectName(QStringLiteral("submitReport"));
    // A fixed height keeps the button's shape while setSubmitting() takes its text away.
    m_submit->setFixedHeight(48);
    // A child of the button in no layout, so setSubmitting() has to place it by hand.
    m_spinner = new Spinner(20, m_submit);
    m_spinner->setColor(Theme::current().onPrimary);
    m_spinner->hide();
    connect(m_submit, &QPushButton::clicked, this, [this] { submit(); });
    connect(m_description, &GrowingTextEdit::submitted, this, [this] { submit(); }); // Ctrl+Enter
    column->addWidget(m_submit);
    column->addStretch(1);
    setBody(scrollingColumn(inner));
    // Fills the labels that buildStats() created, so it cannot run earlier.
    refreshStats();
}

ReportDialog::~ReportDialog() {
    // The captures were made for this page's report only: they go with it, whether it
    // was sent, refused or left. (A report on its way has read them already.)
    for (const QString &path : std::as_const(m_captured)) QFile::remove(path);
}

QWidget *ReportDialog::buildStats(QWidget *parent) {
    auto *card = new QFrame(parent);
    card->setObjectName(QStringLiteral("reportStats"));
    // The card is light orange in every theme, so its text colour is fixed as well; the light text
    // of a dark theme would hardly show on it.
    card->setStyleSheet(QStringLiteral("QFrame#reportStats { background: %1; border-radius: 12px; }"
                                       "QFrame#reportStats QLabel { color: #212121; }")
                            .arg(kLightOrange.name()));
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(Spacing::page, Spacing::group, Spacing::page, Spacing::group);
    row->setSpacing(Spacing::page);
    QLabel *timeMark = nullptr;
    row->addWidget(statChip(QStringLiteral("Time"), timeMark, m_timeValue, card), 1);
    markDone(timeMark, false);
    // statChip() writes the new labels straight into these members, which refreshStats() uses
    // later.
    row->addWidget(statChip(QStringLiteral("Reports"), m_reportsMark, m_reportsValue, card), 1);
    return card;
}

void ReportDialog::refreshStats() {
    // Comes first, so that a page opened or still open after midnight shows the new day's figures
    // and not yesterday's.
    m_submitter.resetDayIfNeeded();
    const DailyCompliance &today = m_submitter.today();
    m_timeValue->setText(QString::number(today.activeMinutes) + QStringLiteral("/60 min"));
    // Five is the programme's fixed daily goal, shown whatever the session calls for.
    m_reportsValue->setText(QString::number(today.reportsSubmitted) + QStringLiteral("/5"));
    // The mark follows what the session requires, not the 5 in the text: with 2 reports required
    // and 2 sent it reads "2/5" and is marked done. Nothing required also counts as done.
    markDone(m_reportsMark, today.reportsRequired == 0 || today.reportsSubmitted >= today.reportsRequired);
}

ReportCategory ReportDialog::category() const { return ReportCategory(m_category->currentData().toInt()); }

ReportSeverity ReportDialog::severity() const { return ReportSeverity(m_severity->currentData().toInt()); }

QCoro::Task<void> ReportDialog::captureScreen() {
    // The picture was taken in the constructor, so pressing the button again saves the same view
    // and not this page. Without a picture nothing happens.
    if (m_screenUnder.isNull()) co_return;
    const std::optional<QByteArray> png = ScreenshotController::toPng(m_screenUnder);
    // An unusable folder reads as an empty path: never a file at the root.
    const QString folder = captureFolder();
    const QString path = folder + QStringLiteral("/beta_screenshot_") +
                         QString::number(platform::Clock::instance().now().toMSecsSinceEpoch()) +
                         QStringLiteral(".png");
    bool written = false;
    if (png && !folder.isEmpty()) {
        QFile file(path);
        // NewOnly: never overwrite, nor write through, something already at that name.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            // A short write or a failed flush, as on a full disk, counts as a failure, and the
            // partial file is removed again.
            written = file.write(*png) == png->size() && file.flush();
            file.close();
            if (!written) file.remove();
        }
    }
    if (!written) {
        showSnackBar(this, QString::fromLatin1(kFailedCapture));
        co_return;
    }
    // Only files written here enter this list. It is what the destructor deletes, also when the
    // tester has taken the picture out of the report.
    m_captured.append(path);
    addScreenshot(path);
}

QCoro::Task<void> ReportDialog::pickFromGallery() {
    QPointer<ReportDialog> self(this);
    std::optional<platform::media::PickedFile> picked;
    try {
        auto &picker = platform::media::MediaPicker::instance();
        picked = co_await picker.pickImage(platform::media::PickSource::gallery);
    } catch (...) {
        co_return; // a failing picker shows nothing
    }
    // The page may have gone while the picker was open, so it is tested before anything else. A
    // choice with no file or an empty path adds nothing.
    if (!self || !picked || picked->path.isEmpty()) co_return;
    // Not entered in the list of captures: the file belongs to the user and must not be deleted
    // with the page.
    addScreenshot(picked->path);
}

void ReportDialog::addScreenshot(const QString &path) {
    m_paths.append(path);
    rebuildThumbnails();
}

void ReportDialog::removeScreenshot(int index) {
    // Also catches the -1 of a path that is no longer in the list.
    if (index < 0 || index >= m_paths.size()) return;
    m_paths.removeAt(index);
    rebuildThumbnails();
}

void ReportDialog::rebuildThumbnails() {
    // takeAt() hands the layout item over to the caller, and the item does not own its widget, so
    // the two are disposed of separately.
    while (QLayoutItem *item = m_thumbnailLayout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            // The click on a tile's own remove button leads here, so the tile must not be deleted
            // before that signal has returned. It is hidden at once so that it does not linger
            // until then.
            w->deleteLater();
        }
        delete item;
    }
    for (int i = 0; i < m_paths.size(); ++i) {
        auto *tile = new QLabel(m_thumbnails);
        tile->setObjectName(QStringLiteral("screenshotThumbnail"));
        tile->setFixedSize(kThumbnail, kThumbnail);
        tile->setPixmap(thumbnailOf(m_paths.at(i)));
        tile->setToolTip(plainToolTip(QFileInfo(m_paths.at(i)).fileName()));
        auto *remove = new QToolButton(tile);
        remove->setObjectName(QStringLiteral("removeScreenshot"));
        remove->setToolTip(QStringLiteral("Remove screenshot"));
        remove->setAccessibleName(QStringLiteral("Remove screenshot"));
        remove->setIcon(icon(QStringLiteral("close"), Qt::white, 14));
        remove->setIconSize(QSize(14, 14));
        remove->setFixedSize(22, 22);
        remove->setCursor(Qt::PointingHandCursor);
        remove->setStyleSheet(
            QStringLiteral("QToolButton { background: %1; border: none; border-radius: 11px; }").arg(kErrorRed.name()));
        // Top right corner: at x = 88 - 24 = 64 the 22 pixel wide button ends at 86, which leaves
        // a margin of 2 like the one above it.
        remove->move(kThumbnail - 24, 2);
        const QString path = m_paths.at(i);
        // The place is looked up at the moment of the click. If the same file was picked twice the
        // first entry goes, which looks the same because both tiles show one picture.
        connect(remove, &QToolButton::clicked, this, [this, path] { removeScreenshot(int(m_paths.indexOf(path))); });
        m_thumbnailLayout->addWidget(tile);
    }
    m_thumbnails->setVisible(!m_paths.isEmpty());
    m_needScreenshot->setVisible(m_paths.isEmpty());
}

void ReportDialog::setSubmitting(bool submitting) {
    m_submitting = submitting;
    m_submit->setEnabled(!submitting);
    m_submit->setText(submitting ? QString() : QStringLiteral("Submit Report"));
    m_submit->setIcon(QIcon());
    // Worked out on each call, because the button's width follows the page's.
    m_spinner->move((m_submit->width() - m_spinner->width()) / 2, (m_submit->height() - m_spinner->height()) / 2);
    m_spinner->setVisible(submitting);
}

QCoro::Task<void> ReportDialog::submit() {
    // Disabling the button is not enough: Ctrl+Enter in the description comes here too.
    if (m_submitting) co_return;
    const QString description = m_description->toPlainText();
    const bool valid = betareports::commentLongEnough(description);
    // Set on each try, so a message from an earlier one disappears once the text is long enough.
    m_descriptionError->setVisible(!valid);
    if (!valid) co_return;
    if (m_paths.isEmpty()) {
        showSnackBar(this, QString::fromLatin1(kNeedScreenshot));
        co_return;
    }
    setSubmitting(true);
    QPointer<ReportDialog> self(this);
    // This and the values below are copied before the wait, because the page may be deleted during
    // it. The captures are needed even then, to remove their files after an accepted report.
    const QStringList captured = m_captured;
    ReportSubmitter &submitter = m_submitter;
    const ReportCategory chosenCategory = category();
    const ReportSeverity chosenSeverity = severity();
    QStringList paths = m_paths;
    QCoro::Task<bool> sending = submitter.submit(chosenCategory, description, std::move(paths), chosenSeverity);
    const bool accepted = co_await std::move(sending);
    if (accepted) {
        // The captures were made for this report only; the server has them now.
        for (const QString &path : captured) QFile::remove(path);
    }
    // Nothing is left to update when the page has been destroyed or is no longer mounted; the
    // captures of an accepted report have been removed by then.
    if (!self || !isMounted(this)) co_return;
    setSubmitting(false);
    if (accepted) {
        m_captured.clear();
        pop(this, QVariant(true));
        co_return;
    }
    // The day may have changed while the report was under way, so the counters are read again
    // before the tester retries.
    refreshStats();
    showSnackBar(this, QString::fromLatin1(kSubmissionFailed));
}

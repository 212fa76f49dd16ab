/*
 * Shows a person's sealed record, who keeps it, the hand-overs, the package export and the
 * receipts, and lets them name a successor or sign a hand-over. load() fetches record, custody and
 * receipts in turn into m_record, m_custody and m_receipts, and refreshContent() redraws the whole
 * column from those three. Naming a successor or signing a hand-over sends a body to the service
 * and then loads again, so the page shows what the service holds, not a local guess. Exporting
 * changes none of the loaded data; it shares m_exporting with the redraw, which sets both export
 * buttons from it.
 */
#include "keys/screens/custody_screen.h"

#include "core/json_read.h"
#include "keys/track_b_api.h"
#include "kit/widgets.h"
#include "platform/device/share_sheet.h"
#include "platform/ui/buttons.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/navigator.h"
#include "platform/ui/refresh_area.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "platform/ui/wrapping_label.h"
#include "story/screens/bequora_common.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>
#include <utility>

using namespace platform::ui;

const QString CustodyScreen::kShareText =
    QStringLiteral("My Bequora custody package. To check it, open Bequora’s “Verified record & custody”: the record "
                   "fingerprint in the package must match the one shown there. Don’t run a program taken from the "
                   "package to check it.");

const QString CustodyScreen::kNameMissing = QStringLiteral("Enter their name.");

namespace {

// The kind values sent to the service, indexed by the row of the drop-down in successorForm(): row
// 2, "An archive", sends "archive". A kind added or moved here needs the same change in the
// addItem() calls there, and in the upper bound 3 used when Save reads the row.
const QString kKinds[] = {QStringLiteral("family"), QStringLiteral("fiduciary"), QStringLiteral("archive"),
                          QStringLiteral("operator")};

// What one load keeps, each part handed back to the screen as it arrives (the calls are
// guarded: they do nothing once the screen is gone).
using Keep = std::function<bool(QJsonObject)>;

// Makes the three calls one after the other. A keeper that returns false ends the load with an
// empty list, so no further request is made for a screen that is gone. The keepers are taken by
// value because the coroutine still needs them after it has been suspended. Since each part is
// handed over on arrival, a failure in a later call leaves the earlier parts already replaced.
QCoro::Task<JsonList> loadCustody(TrackBApi &api, Keep keepRecord, Keep keepCustody) {
    JsonMap record = co_await api.syncRecord();
    if (!keepRecord(std::move(record))) co_return JsonList{};
    JsonMap custody = co_await api.custody();
    if (!keepCustody(std::move(custody))) co_return JsonList{};
    co_return co_await api.receipts();
}

// Goes through a whole number so that large counts are written out in digits: 1500000 gives
// "1500000", where the default formatting of a double would give "1.5e+06". A value with a
// fraction has no integer form and comes out as 0. Anything that is not a number is left to
// asSent().
QString numberText(const QJsonValue &v) { return v.isDouble() ? QString::number(v.toInteger()) : asSent(v); }

HeadingLook headingLook(TextStyle style) { return {.style = style, .above = Spacing::page, .below = Spacing::item}; }

// A row that is for reading, so it does not react to taps. The title and subtitle are fixed when
// it is made; new data reaches the page through new tiles.
ListTile *denseTile(const QString &icon, const QString &title, const QString &subtitle = {}) {
    auto *tile = new ListTile(icon, title, subtitle);
    tile->setTappable(false);
    return tile;
}

// The new-successor dialog's fields; Save closes it with the body. Every field follows
// the dialog's width (a drop-down for the kind, the switch's text wrapping beside it),
// so the form fits a narrow window and the dialog's own body does the scrolling.
QWidget *successorForm(AlertDialog *dialog) {
    auto *form = new QWidget;
    auto *box = new QVBoxLayout(form);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(12);
    auto *name = new TextField(QStringLiteral("Name"));
    name->setObjectName(QStringLiteral("successorName"));
    auto *kind = new QComboBox;
    kind->setObjectName(QStringLiteral("successorKind"));
    kind->setAccessibleName(QStringLiteral("Kind of successor"));
    kind->addItem(QStringLiteral("A family member"));
    kind->addItem(QStringLiteral("A lawyer or fiduciary"));
    kind->addItem(QStringLiteral("An archive"));
    kind->addItem(QStringLiteral("Another service"));
    kind->setCurrentIndex(0);
    // Sizes the drop-down from the minimum of 8 characters set below instead of from its longest
    // entry, so "A lawyer or fiduciary" cannot force the form wider than a narrow window. The
    // expanding policy then lets it fill whatever width there is.
    kind->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    kind->setMinimumContentsLength(8);
    kind->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *contact = new TextField(QStringLiteral("Contact"));
    contact->setObjectName(QStringLiteral("successorContact"));
    auto *key = new TextField(QStringLiteral("Their signing key (optional, they can add it later)"));
    key->setObjectName(QStringLiteral("successorKey"));
    // Used twice: as the visible label and as the accessible name of the switch, which has no text
    // of its own. The 90 days promised here must agree with the heartbeat_lapse_days value in
    // successorBody().
    const QString automaticText = QStringLiteral("Take over automatically if Kestrune goes silent for 90 days");
    auto *automaticRow = new QWidget;
    auto *line = new QHBoxLayout(automaticRow);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    line->addWidget(new WrappingLabel(automaticText, automaticRow), 1);
    auto *automatic = new QCheckBox(automaticRow);
    automatic->setObjectName(QStringLiteral("successorAutomatic"));
    automatic->setProperty("switch", true); // drawn as a switch by the theme
    automatic->setAccessibleName(automaticText);
    automatic->setChecked(true);
    line->addWidget(automatic, 0, Qt::AlignVCenter);
    box->addWidget(name);
    box->addWidget(kind);
    box->addWidget(contact);
    box->addWidget(key);
    box->addWidget(automaticRow);
    // Typing clears the line that said the name is missing.
    QObject::connect(name, &TextField::textChanged, name, [name] { name->setErrorText(QString()); });
    // The fields live inside the dialog's content, so the plain pointers captured here stay valid
    // as long as the button can be clicked.
    dialog->addButton(QStringLiteral("Save"), ButtonKind::Filled, [dialog, name, kind, contact, key, automatic] {
        // Tests the trimmed name, because successorBody() trims it too: a name of spaces would
        // otherwise be sent as an empty one, which addSuccessor() treats as a cancelled dialog.
        if (name->text().trimmed().isEmpty()) {
            // Says what is missing and stays open, with what was typed.
            name->setErrorText(CustodyScreen::kNameMissing);
            name->setFocus(Qt::OtherFocusReason);
            return;
        }
        // A drop-down with no row selected reports -1; the bound turns that into row 0, "family",
        // so the array is never read outside its four entries.
        const JsonBody body = CustodyScreen::successorBody(name->text(), kKinds[qBound(0, kind->currentIndex(), 3)],
                                                           contact->text(), key->text(), automatic->isChecked());
        // The body travels as the dialog's result and is unpacked by addSuccessor(); nothing is
        // sent from inside the form.
        pop(dialog, QVariant::fromValue(body));
    });
    return form;
}

} // namespace

CustodyScreen::CustodyScreen(QWidget *parent) : LoadingPage(QStringLiteral("Verified record & custody"), parent) {
    // The list, its layout and m_refresh have to exist before load() is called, because
    // refreshContent() uses all three when the data is drawn. The layout must stay a QVBoxLayout,
    // since refreshContent() casts to that type without a check.
    m_list = new QWidget;
    auto *column = new QVBoxLayout(m_list);
    column->setContentsMargins(Spacing::page, Spacing::page, Spacing::page, Spacing::page);
    column->setSpacing(0);
    m_refresh = setRefreshingContent(m_list, [this] { return load(); });
    load();
}

CustodyScreen::~CustodyScreen() = default;

// Serves the first load, pull-to-refresh and the reload after a change. Record and custody are
// stored through the guarded keepers while the load is still running; the receipts, the last
// call's result, are stored by the final callback.
QCoro::Task<bool> CustodyScreen::load() {
    Keep keepRecord = m_state.guarded([this](QJsonObject record) { m_record = std::move(record); });
    Keep keepCustody = m_state.guarded([this](QJsonObject custody) { m_custody = std::move(custody); });
    return m_state.load(
        trackBApiProvider,
        [keepRecord, keepCustody](TrackBApi &api) { return loadCustody(api, keepRecord, keepCustody); },
        [this](JsonList receipts) { m_receipts = std::move(receipts); });
}

// Fetches the package and hands it to the system's share sheet. Both export buttons share one
// flag, so while either export runs, a second request of either sort is skipped.
QCoro::Task<bool> CustodyScreen::exportRecord(bool includeMedia) {
    if (m_exporting) return ScreenState::skipped();
    // Set before setState(), so that a redraw it causes already finds the flag and disables the
    // buttons. The last callback clears the flag and asks for another redraw in the same order.
    m_exporting = true;
    m_state.setState();
    return m_state.run(
        trackBApiProvider,
        [includeMedia](TrackBApi &api) -> QCoro::Task<void> {
            QByteArray package = co_await api.exportPackage(includeMedia);
            // Built after the download has finished, so the date in the file name is the local day
            // on which the package arrived: an export begun just before midnight may carry the
            // next day's date.
            QList<platform::device::SharedFile> files{
                platform::device::SharedFile{std::move(package), QStringLiteral("application/zip"),
                                             CustodyScreen::packageFileName(includeMedia, QDate::currentDate())}};
            // A copy that can be moved from; kShareText is const and is needed again for the next
            // export.
            QString text = kShareText;
            co_await platform::device::shareFiles(std::move(files), std::move(text));
        },
        [] {},
        [this] {
            m_exporting = false;
            m_state.setState();
        });
}

// Opens the form, waits for its answer, then sends the body and reloads the page.
QCoro::Task<void> CustodyScreen::addSuccessor() {
    auto *dialog = new AlertDialog(QStringLiteral("Who keeps your record if Kestrune cannot?"));
    dialog->setObjectName(QStringLiteral("successorDialog"));
    dialog->setContent(successorForm(dialog));
    return m_state.after(showDialog(this, dialog), [this](const QVariant &answer) -> QCoro::Task<bool> {
        // A dialog closed without Save carries no body, and the conversion then gives an empty
        // one. Its missing name is what marks the cancellation, which works because Save refuses a
        // blank name.
        const JsonBody body = answer.value<JsonBody>();
        if (body.value(QStringLiteral("name")).toString().isEmpty()) return ScreenState::skipped();
        return m_state.act(
            trackBApiProvider, [body](TrackBApi &api) { return api.addSuccessor(body); }, [this] { return load(); });
    });
}

// Signs a hand-over to one successor. In advance means condition "heartbeat_lapse" with presigned
// true; at once means "subject_instruction" with presigned false. The two members must change
// together, and both names are spelled as in the conditions that successorBody() sends.
QCoro::Task<bool> CustodyScreen::transfer(QJsonObject successor, bool inAdvance) {
    const JsonBody body{
        {"successor_id", successor.value(QStringLiteral("id"))},
        {"condition", inAdvance ? QStringLiteral("heartbeat_lapse") : QStringLiteral("subject_instruction")},
        {"presigned", inAdvance}};
    // Read now and captured by value: this function returns before the service answers, and its
    // own copy of the successor is gone by the time the message is shown.
    const QString name = textOf(successor, QStringLiteral("name"));
    return m_state.act(
        trackBApiProvider, [body](TrackBApi &api) { return api.prepareTransfer(body); },
        [this, inAdvance, name] {
            showBequoraInfo(this, inAdvance ? QStringLiteral("Signed in advance. It takes effect only if Kestrune "
                                                             "stops sending its heartbeat.")
                                            : QStringLiteral("Signed. ") + name +
                                                  QStringLiteral(" countersigns with their key to take over."));
            return load();
        });
}

// For 28 February 2031 this gives "bequora-custody-record-2031-02-28.zip", or
// "bequora-custody-record-with-recordings-2031-02-28.zip" with the media. The "with-recordings-"
// part carries its own trailing hyphen, so leaving it out does not leave a double one.
QString CustodyScreen::packageFileName(bool includeMedia, const QDate &day) {
    return QStringLiteral("bequora-custody-record-%1%2.zip")
        .arg(includeMedia ? QStringLiteral("with-recordings-") : QString(), day.toString(Qt::ISODate));
}

// Builds the request from the form's raw text. The name is trimmed but not checked here; the form
// has already refused a blank one.
JsonBody CustodyScreen::successorBody(const QString &name, const QString &kind, const QString &contact,
                                      const QString &key, bool automatic) {
    // Contact and key are optional. Blank text becomes a default JsonBodyValue instead of an empty
    // string, which matters for the key: buildCustodianRow() takes any string in "ed25519_pub" as
    // a key that is present.
    const auto orNull = [](const QString &text) {
        const QString trimmed = text.trimmed();
        return trimmed.isEmpty() ? JsonBodyValue() : JsonBodyValue(trimmed);
    };
    // Two conditions apply to every successor; the switch adds the third. With it on, the list is
    // service_ceases, subject_instruction, heartbeat_lapse and the body also has
    // heartbeat_lapse_days 90; with it off, both the third condition and the day count are left
    // out.
    QJsonArray conditions{QStringLiteral("service_ceases"), QStringLiteral("subject_instruction")};
    if (automatic) conditions.append(QStringLiteral("heartbeat_lapse"));
    JsonBody body{{"name", name.trimmed()},
                  {"kind", kind},
                  {"contact", orNull(contact)},
                  {"ed25519_pub", orNull(key)},
                  {"conditions", conditions}};
    if (automatic) body.insert(QStringLiteral("heartbeat_lapse_days"), 90);
    return body;
}

// Puts the sealed state into one sentence, for example "42 recordings, answers and passages,
// sealed under fingerprint 0123456789abcdef… signed (date) · public log entry 7 · time-stamped."
// The fingerprint is cut to its first 16 characters. A record without a payload object, including
// the empty one passed before any record is kept, gives "Nothing recorded yet."
QString CustodyScreen::recordText(const QJsonObject &record) {
    const QJsonValue payloadValue = record.value(QStringLiteral("payload"));
    if (!payloadValue.isObject()) return QStringLiteral("Nothing recorded yet.");
    const QJsonObject payload = payloadValue.toObject();
    QString text = numberText(payload.value(QStringLiteral("tree_size"))) +
                   QStringLiteral(" recordings, answers and passages, sealed under fingerprint ") +
                   textOf(payload, QStringLiteral("root")).left(16) + QStringLiteral("… signed ") +
                   friendlyDate(payload.value(QStringLiteral("at")));
    // Tests for missing and null rather than for a truthy number, so that log entry 0 is still
    // mentioned.
    if (record.contains(QStringLiteral("log_seq")) && !record.value(QStringLiteral("log_seq")).isNull())
        text += QStringLiteral(" · public log entry ") + numberText(record.value(QStringLiteral("log_seq")));
    if (record.contains(QStringLiteral("tsa")) && !record.value(QStringLiteral("tsa")).isNull())
        text += QStringLiteral(" · time-stamped");
    return text + QStringLiteral(".");
}

// Redraws everything once data has loaded. Otherwise it just brings the export buttons, if they
// have been made, in line with m_exporting; the two are created together, so testing m_export
// covers both.
void CustodyScreen::rebuild() {
    m_state.showIn(loadingBody());
    if (m_state.hasLoaded()) refreshContent();
    else if (m_export) {
        m_export->setEnabled(!m_exporting);
        m_exportMedia->setEnabled(!m_exporting);
    }
}

void CustodyScreen::refreshContent() {
    // Must come before the column is emptied: without its rows the content is shorter, and the
    // position to return to would be lost.
    m_refresh->holdScrollPosition();
    auto *column = static_cast<QVBoxLayout *>(m_list->layout());
    clearLayout(column);

    // 1. The fingerprint.
    auto *card = new Card(CardKind::Filled);
    auto *cardBox = new QVBoxLayout(card);
    cardBox->setContentsMargins(0, 4, 0, 4);
    auto *fingerprint = denseTile(QStringLiteral("verified"), QStringLiteral("Your record is fingerprinted"),
                                  recordText(m_record.value_or(QJsonObject())));
    fingerprint->setObjectName(QStringLiteral("recordCard"));
    cardBox->addWidget(fingerprint);
    column->addWidget(card);

    // 2.-4. Who keeps it.
    column->addSpacing(8);
    column->addWidget(sectionHeading(QStringLiteral("Who keeps it"), headingLook(TextStyle::TitleMedium)));
    const QJsonObject custody = m_custody.value_or(QJsonObject());
    // The heartbeat belongs to the custody as a whole: the current custodian's last one.
    const QJsonValue heartbeat = custody.value(QStringLiteral("last_heartbeat"));
    // Each row gets the same heartbeat value, but buildCustodianRow() uses it just for the entry
    // whose role is "current".
    for (const QJsonObject &entry : objectsOf(custody.value(QStringLiteral("custodians"))))
        column->addWidget(buildCustodianRow(entry, heartbeat));
    auto *add = makeButton(QStringLiteral("Name a successor"), ButtonKind::Text, QStringLiteral("add"));
    connect(add, &QPushButton::clicked, this, [this] { addSuccessor(); });
    column->addWidget(add, 0, Qt::AlignLeft);

    // 5. Hand-overs.
    const QList<QJsonObject> transfers = objectsOf(custody.value(QStringLiteral("transfers")));
    if (!transfers.isEmpty()) {
        column->addWidget(sectionHeading(QStringLiteral("Hand-overs"), headingLook(TextStyle::TitleSmall)));
        for (const QJsonObject &transfer : transfers) {
            const QJsonObject payload = transfer.value(QStringLiteral("payload")).toObject();
            QString title = QStringLiteral("#") + numberText(payload.value(QStringLiteral("seq"))) +
                            QStringLiteral(" · ") + textOf(transfer, QStringLiteral("status"));
            if (boolOr(transfer, QStringLiteral("presigned"), false)) title += QStringLiteral(" (signed in advance)");
            // Brings the fingerprint to exactly 12 characters: "0123456789abcdef" is cut to
            // "0123456789ab", and a shorter one is padded with spaces on the right.
            const QString root =
                textOf(payload, QStringLiteral("package_root")).leftJustified(12, QLatin1Char(' '), true);
            column->addWidget(denseTile(QStringLiteral("swap_horiz"), title,
                                        QStringLiteral("Package fingerprint ") + root + QStringLiteral("…")));
        }
    }

    // 6. Export.
    column->addSpacing(8);
    column->addWidget(makeDivider());
    column->addWidget(sectionHeading(QStringLiteral("Take it with you"), headingLook(TextStyle::TitleMedium)));
    auto *about = plainLabel(QStringLiteral(
        "A package in an open format that anyone can check without Kestrune, with a small checker included."));
    setTextStyle(about, TextStyle::BodySmall);
    column->addWidget(about);
    column->addSpacing(8);
    auto *buttons = new QWidget;
    auto *wrap = new WrapLayout(buttons, 8, 8);
    wrap->setContentsMargins(0, 0, 0, 0);
    m_export = makeButton(QStringLiteral("Export record"), ButtonKind::Tonal);
    m_exportMedia = makeButton(QStringLiteral("Include recordings"), ButtonKind::Outlined);
    // The buttons are new on each redraw and start out enabled, so a reload that finishes during
    // an export has to apply the flag again.
    m_export->setEnabled(!m_exporting);
    m_exportMedia->setEnabled(!m_exporting);
    connect(m_export, &QPushButton::clicked, this, [this] { exportRecord(false); });
    connect(m_exportMedia, &QPushButton::clicked, this, [this] { exportRecord(true); });
    wrap->addWidget(m_export);
    wrap->addWidget(m_exportMedia);
    column->addWidget(buttons);

    // 7. Receipts.
    column->addSpacing(8);
    column->addWidget(makeDivider());
    column->addWidget(sectionHeading(QStringLiteral("Who opened what"), headingLook(TextStyle::TitleMedium)));
    if (m_receipts.isEmpty()) column->addWidget(denseTile(QString(), QStringLiteral("Nothing has been opened yet.")));
    // Shows at most kReceiptsShown receipts from the front of the list, in the order received; the
    // loop does no sorting.
    for (qsizetype i = 0; i < m_receipts.size() && i < kReceiptsShown; ++i) {
        const QJsonObject payload = m_receipts.at(i).value(QStringLiteral("payload")).toObject();
        auto *row = denseTile(QStringLiteral("receipt"),
                              textOf(payload, QStringLiteral("recipient")) + QStringLiteral(" ") +
                                  textOf(payload, QStringLiteral("action")),
                              friendlyDate(payload.value(QStringLiteral("at"))) + QStringLiteral(" · signed receipt"));
        row->setObjectName(QStringLiteral("receiptRow"));
        column->addWidget(row);
    }
    // Takes up the spare height, so a short page keeps its rows at the top instead of spreading
    // them out.
    column->addStretch(1);
}

// One person or service that keeps the record or may take it over. Any role other than "current"
// is described as a successor, but the hand-over menu needs the role to be exactly "successor" and
// a signing key to be present.
QWidget *CustodyScreen::buildCustodianRow(const QJsonObject &entry, const QJsonValue &lastHeartbeat) {
    const QString role = textOf(entry, QStringLiteral("role"));
    const bool current = role == QLatin1String("current");
    QString subtitle;
    if (current) {
        subtitle = QStringLiteral("Current custodian · heartbeat ") + friendlyDate(lastHeartbeat);
    } else {
        QStringList conditions;
        for (const QJsonValue &c : entry.value(QStringLiteral("conditions")).toArray()) conditions << c.toString();
        // Turns the condition names into words: order 1 with service_ceases and heartbeat_lapse
        // reads "Successor #1 · service ceases, heartbeat lapse". The underscores are replaced in
        // the joined conditions alone, before the key note is added.
        subtitle = QStringLiteral("Successor #") + numberText(entry.value(QStringLiteral("order"))) +
                   QStringLiteral(" · ") +
                   conditions.join(QStringLiteral(", ")).replace(QLatin1Char('_'), QLatin1Char(' '));
        if (!entry.value(QStringLiteral("ed25519_pub")).isString())
            subtitle += QStringLiteral(" · needs their signing key");
    }
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("custodianRow"));
    auto *box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    auto *tile = new ListTile(current ? QStringLiteral("home_work") : QStringLiteral("location_history"),
                              textOf(entry, QStringLiteral("name")), subtitle, row);
    tile->setTappable(false);
    box->addWidget(tile, 1);
    // A hand-over is countersigned with the successor's key, so without one there is no menu and
    // the subtitle names the missing key instead.
    if (role == QLatin1String("successor") && entry.value(QStringLiteral("ed25519_pub")).isString()) {
        auto *more = makeIconButton(QStringLiteral("more_vert"), QStringLiteral("Hand over"));
        more->setObjectName(QStringLiteral("successorMenu"));
        // Parented to the button because setMenu() does not take ownership; the menu is then
        // deleted together with its row at the next redraw.
        auto *menu = new QMenu(more);
        menu->setContentsMargins(8, 8, 8, 8);
        // The entry is captured by value, since the caller's list of custodians is gone by the
        // time the menu is used.
        connect(menu->addAction(QStringLiteral("Sign a hand-over in advance")), &QAction::triggered, this,
                [this, entry] { transfer(entry, true); });
        connect(menu->addAction(QStringLiteral("Hand over now")), &QAction::triggered, this,
                [this, entry] { transfer(entry, false); });
        more->setMenu(menu);
        // Opens the menu on a plain press, as the button has no action of its own. The style sheet
        // below hides the arrow Qt would draw beside the icon.
        more->setPopupMode(QToolButton::InstantPopup);
        more->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
        box->addWidget(more, 0, Qt::AlignVCenter);
    }
    return row;
}

/*
 * Shows the person's documents as cards, or an empty view when there are none, and takes a new
 * document from dialog to request to editor. load() fills m_documents, and refreshContent() turns
 * that list into rows in the same order, so a row number is also an index into m_documents.
 * create() reads the dialog's answer by its keys, sends it and hands the new id to openEditor(),
 * which a tapped card reaches as well. Once the editor closes, openEditor() calls load() again.
 */
#include "tools/screens/compose_list_screen.h"

#include "kit/row_list.h"
#include "kit/widgets.h"
#include "platform/ui/floating_button.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "story/screens/bequora_common.h"
#include "story/screens/bequora_screens.h"
#include "tools/intel_api.h"

#include <QComboBox>
#include <QSlider>
#include <QVBoxLayout>
#include <QVariantMap>

using namespace platform::ui;

namespace {

const QString kComposeEmptyTitle = QStringLiteral("Write it in your own words");
const QString kNoTributesText =
    QStringLiteral("Start a eulogy or tribute. Quotes come word for word from the record, and "
                   "AI suggestions never outweigh your own words.");
// The slider counts in steps of 5 %: 6 (30 %) to 20 (100 %), 14 divisions.
constexpr int kMinStep = 6;
constexpr int kMaxStep = 20;
constexpr int kFirstStep = 14; // 70 %

} // namespace

// ---- NewDocumentDialog

NewDocumentDialog::NewDocumentDialog(QWidget *parent) : AlertDialog(QStringLiteral("New document"), parent) {
    auto *form = new QWidget;
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Spacing::item);
    m_kind = new QComboBox(form);
    m_kind->setObjectName(QStringLiteral("kind"));
    // The box shows the label and carries the key as item data; "Start" answers with the key,
    // through currentData().
    for (const auto &[key, label] : tributes::kinds()) m_kind->addItem(label, key);
    m_kind->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(m_kind);
    m_title = new TextField(QStringLiteral("Title"), {}, form);
    m_title->setObjectName(QStringLiteral("title"));
    column->addWidget(m_title);
    column->addSpacing(Spacing::tight);
    m_ratioText = plainLabel(QString(), form);
    m_ratioText->setObjectName(QStringLiteral("ratioText"));
    column->addWidget(m_ratioText);
    m_ratio = new QSlider(Qt::Horizontal, form);
    m_ratio->setObjectName(QStringLiteral("ratio"));
    m_ratio->setRange(kMinStep, kMaxStep);
    m_ratio->setSingleStep(1);
    // Qt's default page step of 10 would jump 50 % at once on a slider with 15 positions; here
    // Page Up moves one step of 5 %.
    m_ratio->setPageStep(1);
    m_ratio->setValue(kFirstStep);
    // Connected after setRange() and setValue(), so neither reaches showRatio(), and the first
    // text needs the direct call at the end of the form.
    connect(m_ratio, &QSlider::valueChanged, this, [this] { showRatio(); });
    column->addWidget(m_ratio);
    setContent(form);
    showRatio();

    addButton(QStringLiteral("Cancel"), ButtonKind::Text, [this] { platform::ui::pop(this); });
    addButton(QStringLiteral("Start"), ButtonKind::Filled, [this] {
        // create() looks these three keys up by the same names; a key spelled differently on one
        // side would read there as an empty string or 0.
        platform::ui::pop(this, QVariantMap{{QStringLiteral("kind"), m_kind->currentData().toString()},
                                            {QStringLiteral("title"), m_title->text()},
                                            {QStringLiteral("min_own_ratio"), ratio()}});
    });
}

// The product is an integer and the divisor a double: 14 * 5 = 70, then 70 / 100.0 = 0.7. Dividing
// by an integer 100 would give 0 for every step below 20.
double NewDocumentDialog::ratio() const { return m_ratio->value() * 5 / 100.0; }

void NewDocumentDialog::showRatio() {
    m_ratioText->setText(QStringLiteral("Keep at least ") + QString::number(tributes::percent(ratio())) +
                         QStringLiteral("% in your own words"));
}

// ---- ComposeListScreen

ComposeListScreen::ComposeListScreen(QWidget *parent)
    : LoadingPage(QStringLiteral("Eulogy & tribute builder"), parent) {
    setObjectName(QStringLiteral("composeList"));
    auto *content = new QWidget;
    auto *box = new QVBoxLayout(content);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    m_empty = new BequoraEmpty(QStringLiteral("note"), kComposeEmptyTitle, kNoTributesText, content);
    box->addWidget(m_empty);

    auto *column = new QWidget;
    auto *list = new QVBoxLayout(column);
    list->setContentsMargins(16, 16, 16, Spacing::underFloatingButton);
    m_rows = new RowList(column);
    connect(m_rows, &RowList::rowActivated, this, [this](int row) {
        // The row number comes from the widget, so it is checked against the list as it is now
        // before it is used as an index.
        if (row >= 0 && row < m_documents.size()) openEditor(m_documents.at(row).id);
    });
    list->addWidget(m_rows);
    list->addStretch(1);
    m_listView = scrollingColumn(column);
    box->addWidget(m_listView);
    setContent(content, [this] { return load(); });

    m_new = new FloatingButton(QStringLiteral("New"), QStringLiteral("add"), this);
    m_new->setObjectName(QStringLiteral("newDocumentButton"));
    connect(m_new, &QPushButton::clicked, this, [this] { create(); });

    // Comes last because refreshContent() uses m_empty, m_listView and m_rows, which have no value
    // until the lines above set them. The task is not awaited; a QCoro task runs without that.
    load();
}

ComposeListScreen::~ComposeListScreen() = default;

QCoro::Task<bool> ComposeListScreen::load() {
    // The request step is a coroutine that captures nothing, so it does not touch the screen while
    // it waits; only the last callback writes m_documents, and it replaces the whole list.
    return m_state.load(
        intelApiProvider,
        [](IntelApi &api) -> QCoro::Task<QList<DocumentSummary>> {
            const JsonList list = co_await api.documents();
            QList<DocumentSummary> out;
            for (const QJsonObject &record : list) out << DocumentSummary::fromJson(record);
            co_return out;
        },
        [this](QList<DocumentSummary> documents) { m_documents = std::move(documents); });
}

QCoro::Task<void> ComposeListScreen::create() {
    return m_state.after(showDialog(this, new NewDocumentDialog), [this](const QVariant &answer) -> QCoro::Task<void> {
        // An answer that holds no map gives an empty one here, hence an empty title, so the one
        // check below ends both a cancelled dialog and a blank title such as "   ". All that is
        // needed from `answer`, a reference, is copied out before the first co_await.
        const QVariantMap chosen = answer.toMap();
        const QString title = chosen.value(QStringLiteral("title")).toString().trimmed();
        if (title.isEmpty()) co_return;
        JsonBody body{{"kind", chosen.value(QStringLiteral("kind")).toString()},
                      {"title", title},
                      {"min_own_ratio", chosen.value(QStringLiteral("min_own_ratio")).toDouble()}};
        // Not one of the screen's busy actions: the editor it opens stays open for as
        // long as the person writes.
        QCoro::Task<bool> creating = m_state.run(
            intelApiProvider,
            [body = std::move(body)](IntelApi &api) mutable { return api.createDocument(std::move(body)); },
            [this](const QJsonObject &created) { return openEditor(idText(created.value(QStringLiteral("id")))); });
        co_await creating;
    });
}

// The editor's answer is ignored: the list is loaded again whether or not anything was changed.
// That reload is started but not awaited, so the returned task can end before the new list is
// there.
QCoro::Task<void> ComposeListScreen::openEditor(QString id) {
    return m_state.after(push(this, bequora_screens::composeEditor(id)), [this](const QVariant &) { load(); });
}

void ComposeListScreen::refreshContent() {
    // The two views share one condition, so exactly one of them is set visible.
    m_empty->setVisible(m_documents.isEmpty());
    m_listView->setVisible(!m_documents.isEmpty());
    QList<ListRow> rows;
    rows.reserve(m_documents.size());
    // std::as_const keeps the loop from detaching the implicitly shared list, which would copy it
    // if another copy were held.
    for (const DocumentSummary &d : std::as_const(m_documents))
        rows << ListRow{.title = d.title,
                        .padding = {Spacing::page, Spacing::group, Spacing::group, Spacing::group},
                        .subtitle = d.subtitle(),
                        .name = QStringLiteral("documentCard"),
                        .key = d.id};
    m_rows->setRows(std::move(rows));
}

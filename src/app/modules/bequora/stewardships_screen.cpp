/*
 * Lets a user redeem an invite code and browse the bequoras they steward. load() fetches the list,
 * keeps either the entries or the failure, and asks for a redraw through setState(); the scheduled
 * rebuild() then passes the loading flag and the failure to the LoadingBody, which gets its
 * content from buildContent(). A successful accept() and a closed detail page both start load()
 * again. The code field is one long-lived widget that moves between the page and the content view,
 * so typed text outlasts a replaced view.
 */
#include "modules/bequora/stewardships_screen.h"

#include "modules/bequora/bequora_common.h"
#include "modules/bequora/bequora_widgets.h"
#include "modules/bequora/stewardship_detail_screen.h"
#include "platform/state/provider.h"
#include "platform/ui/navigator.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "services/bequora_api/bequora_api.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace platform::ui;

namespace {

std::shared_ptr<BequoraApi> api() { return platform::ProviderScope::root().read(bequoraApiProvider); }

} // namespace

StewardshipsScreen::StewardshipsScreen(QWidget *parent) : Page(QStringLiteral("I'm a steward"), parent) {
    m_code = new TextField({}, {}, this);
    m_code->setObjectName(QStringLiteral("inviteCodeField"));
    m_code->setHint(QStringLiteral("ABCD2345"));
    // Capital letters on an on-screen keyboard; the code is sent as typed, only trimmed.
    m_code->setCapitalization(TextField::Capitalization::Characters);
    m_code->setKeyboardAction(TextField::KeyboardAction::Done);
    connect(m_code, &TextField::submitted, this, [this] {
        if (!m_busy) accept();
    });
    m_code->hide();

    m_body = new LoadingBody(
        m_loading, m_failure, [this] { load(); }, [this]() -> QWidget * { return buildContent(); });
    setBody(m_body);

    load();
}

StewardshipsScreen::~StewardshipsScreen() = default;

// m_loading starts true and is never set back to true, so a reload from shown content leaves the
// old list up until the reply arrives.
QCoro::Task<void> StewardshipsScreen::load() {
    QPointer<StewardshipsScreen> self(this);
    m_failure = nullptr;
    setState();
    try {
        const std::shared_ptr<BequoraApi> client = api();
        const JsonList entries = co_await client->stewardships();
        // The page may have been destroyed during the wait. The reply goes into a local first so
        // that this check comes before any member is written.
        if (!self) co_return;
        m_entries = entries;
    } catch (...) {
        if (!self) co_return;
        m_failure = std::current_exception();
    }
    m_loading = false;
    setState();
}

QCoro::Task<void> StewardshipsScreen::accept() {
    QPointer<StewardshipsScreen> self(this);
    QString code = m_code->text().trimmed();
    if (code.isEmpty() || m_busy) co_return;
    // Set before the first co_await, so a second tap or Enter during the request stops at the
    // check above.
    m_busy = true;
    setState();
    try {
        const std::shared_ptr<BequoraApi> client = api();
        co_await client->acceptStewardship(std::move(code));
        if (!self) co_return;
        m_code->setText(QString());
        showBequoraInfo(self, QStringLiteral("Thank you. You are now a steward."));
        // Starts the reload and goes on, so the button is freed without waiting for the new list.
        load(); // not awaited
    } catch (...) {
        if (!self) co_return;
        showBequoraError(self, std::current_exception()); // the field keeps its text
    }
    m_busy = false;
    setState();
}

QCoro::Task<void> StewardshipsScreen::openDetail(QString profileId) {
    QPointer<StewardshipsScreen> self(this);
    auto *detail = new StewardshipDetailScreen(profileId);
    // Resumes when the detail closes; actions confirmed there may have changed a status, hence the
    // reload.
    co_await platform::ui::push(this, detail);
    if (!self) co_return;
    load(); // not awaited
}

void StewardshipsScreen::setState() { m_rebuild.request(); }

void StewardshipsScreen::rebuild() {
    // The content view goes when the spinner or the failure replaces it; the code
    // field does not go with it.
    if ((m_loading || m_failure) && m_code->parentWidget() != this) {
        m_code->hide();
        m_code->setParent(this);
    }
    // Has to follow the move above: deleting the old content would also delete a field still
    // parented inside it.
    m_body->setState(m_loading, m_failure);
}

QWidget *StewardshipsScreen::buildContent() {
    // m_scroll turns null by itself once the old view is deleted, and the second test covers a
    // body that currently shows something else. Otherwise the view is kept and only its changing
    // parts are refreshed.
    if (!m_scroll || m_body->content() != m_scroll) createContent();
    refreshContent();
    return m_scroll;
}

void StewardshipsScreen::createContent() {
    m_scroll = new QScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 24);
    column->setSpacing(0);

    auto *heading = plainLabel(QStringLiteral("Have an invite code?"), content);
    setTextStyle(heading, TextStyle::TitleMedium);
    column->addWidget(heading);
    column->addSpacing(8);

    m_codeRow = new QWidget(content);
    auto *row = new QHBoxLayout(m_codeRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // Adding the field to this layout makes m_codeRow its parent. It was hidden explicitly, so
    // showing the row alone would not bring it back; hence the show() below.
    row->addWidget(m_code, 1);
    m_code->show();
    m_accept = makeButton(QStringLiteral("Accept"), ButtonKind::Filled, {}, m_codeRow);
    connect(m_accept, &QPushButton::clicked, this, [this] { accept(); });
    row->addWidget(m_accept, 0, Qt::AlignBottom);
    column->addWidget(m_codeRow);
    column->addSpacing(24);

    m_list = new QWidget(content);
    auto *list = new QVBoxLayout(m_list);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(8);
    column->addWidget(m_list);
    column->addStretch(1);

    m_scroll->setWidget(content);
}

void StewardshipsScreen::refreshContent() {
    m_accept->setEnabled(!m_busy);

    auto *box = static_cast<QVBoxLayout *>(m_list->layout());
    clearLayout(box);
    if (m_entries.isEmpty()) {
        auto *none = plainLabel(QStringLiteral("You are not a steward for anyone yet."));
        setTextTone(none, TextTone::Secondary);
        box->addWidget(none);
    }
    for (const QJsonObject &entry : m_entries) box->addWidget(buildEntry(entry));
}

QWidget *StewardshipsScreen::buildEntry(const QJsonObject &entry) {
    // A role that is missing or is anything other than exactly "tiebreaker" is shown as a steward.
    const bool tiebreaker = entry.value(QStringLiteral("role")) == QJsonValue(QStringLiteral("tiebreaker"));
    auto *card = new Card(CardKind::Elevated);
    card->setObjectName(QStringLiteral("stewardshipCard"));
    auto *box = new QVBoxLayout(card);
    box->setContentsMargins(0, 4, 0, 4);
    const QString subtitle = statusLabel(textOf(entry, QStringLiteral("status"))) + QStringLiteral(" \u00b7 ") +
                             (tiebreaker ? QStringLiteral("Tiebreaker") : QStringLiteral("Steward"));
    auto *tile = new ListTile(tiebreaker ? QStringLiteral("balance") : QStringLiteral("shield"),
                              textOf(entry, QStringLiteral("owner_name")), subtitle, card);
    tile->setIconColor(Theme::current().primary);
    tile->setChevron(true);
    // Copied into the click handler, because entry refers into m_entries, which a reload replaces.
    const QString profileId = textOf(entry, QStringLiteral("profile_id"));
    connect(tile, &ListTile::clicked, this, [this, profileId] { openDetail(profileId); });
    box->addWidget(tile);
    return card;
}

/*
 * Lets a user accept an invite code and lists the bequoras they steward. The constructor builds
 * the code field, the duties tile and an empty list area once, then starts load(), which replaces
 * m_entries; refreshContent() refills the list area from it. Accepting a code and returning from a
 * detail or duties page all end in another load(), so the list is never patched locally.
 */
#include "messages/screens/stewardships_screen.h"

#include "kit/widgets.h"
#include "messages/screens/stewardship_detail_screen.h"
#include "platform/ui/navigator.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "story/bequora_api.h"
#include "story/screens/bequora_common.h"
#include "story/screens/bequora_screens.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace platform::ui;

// createContent() has to run first: it assigns m_accept and m_list, which refreshContent() uses
// without a check.
StewardshipsScreen::StewardshipsScreen(QWidget *parent) : LoadingPage(QStringLiteral("I'm a steward"), parent) {
    setContent(createContent(), [this] { return load(); });
    load();
}

StewardshipsScreen::~StewardshipsScreen() = default;

QCoro::Task<bool> StewardshipsScreen::load() {
    // The new list replaces the old one as a whole, and only once it has been received.
    return m_state.load(
        bequoraApiProvider, [](BequoraApi &api) { return api.stewardships(); },
        [this](JsonList entries) { m_entries = std::move(entries); });
}

void StewardshipsScreen::accept() {
    const QString code = m_code->text().trimmed();
    // Stops before m_state.act(), so a blank field causes neither a request nor a busy state. The
    // code is captured by value below, and typing on does not change what is sent.
    if (code.isEmpty()) return;
    // A failure leaves the field's text for another try.
    m_state.act(
        bequoraApiProvider, [code](BequoraApi &api) { return api.acceptStewardship(code); },
        [this](const QJsonObject &) {
            m_code->setText(QString());
            showBequoraInfo(this, QStringLiteral("Thank you. You are now a steward."));
            // The reply to the acceptance is not used; the new bequora enters the list through
            // this reload.
            load(); // not awaited
        });
}

QCoro::Task<void> StewardshipsScreen::openDetail(QString profileId) {
    // The page's result is ignored and the list reloads however the page was closed, because a
    // decision sent from the detail may have changed the status shown on its card.
    return m_state.after(platform::ui::push(this, new StewardshipDetailScreen(profileId)),
                         [this](const QVariant &) { load(); }); // not awaited
}

QCoro::Task<void> StewardshipsScreen::openDuties() {
    return m_state.after(platform::ui::push(this, bequora_screens::stewardDuties()),
                         [this](const QVariant &) { load(); }); // not awaited
}

QWidget *StewardshipsScreen::createContent() {
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(pageMargins());
    column->setSpacing(0);

    auto *heading = sectionHeading(QStringLiteral("Have an invite code?"), {}, content);
    column->addWidget(heading);
    column->addSpacing(8);

    auto *codeRow = new QWidget(content);
    auto *row = new QHBoxLayout(codeRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_code = new TextField({}, {}, codeRow);
    m_code->setObjectName(QStringLiteral("inviteCodeField"));
    m_code->setHint(QStringLiteral("ABCD2345"));
    // Capital letters on an on-screen keyboard; the code is sent as typed, only trimmed.
    m_code->setCapitalization(TextField::Capitalization::Characters);
    m_code->setKeyboardAction(TextField::KeyboardAction::Done);
    connect(m_code, &TextField::submitted, this, [this] { accept(); }); // ignored while one runs
    row->addWidget(m_code, 1);
    m_accept = makeButton(QStringLiteral("Accept"), ButtonKind::Filled, {}, codeRow);
    connect(m_accept, &QPushButton::clicked, this, [this] { accept(); });
    row->addWidget(m_accept, 0, Qt::AlignBottom);
    column->addWidget(codeRow);
    column->addSpacing(16);

    // The key parts this device holds for the people it stewards, and what they ask of it.
    auto *duties = new ListTile(QStringLiteral("key"), QStringLiteral("My steward duties"),
                                QStringLiteral("Key parts on this device and requests that wait for you"), content);
    duties->setObjectName(QStringLiteral("stewardDutiesTile"));
    duties->setChevron(true);
    connect(duties, &ListTile::clicked, this, [this] { openDuties(); });
    column->addWidget(duties);
    column->addSpacing(16);

    m_list = new QWidget(content);
    auto *list = new QVBoxLayout(m_list);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(8);
    // Only this inner widget is refilled later; the code field and the duties tile are its
    // siblings and stay untouched.
    column->addWidget(m_list);
    column->addStretch(1);

    return scrollingColumn(content);
}

// Redraws the Accept button and the list area only, so a code being typed survives a reload. The
// cast below relies on createContent() having given m_list a QVBoxLayout.
void StewardshipsScreen::refreshContent() {
    m_accept->setEnabled(!m_state.isBusy());

    auto *box = static_cast<QVBoxLayout *>(m_list->layout());
    clearLayout(box);
    if (m_entries.isEmpty()) {
        auto *none = plainLabel(QStringLiteral("You are not a steward for anyone yet."));
        setTextTone(none, TextTone::Secondary);
        box->addWidget(none);
    }
    // Needs no else: with no entries the loop adds nothing and the hint above stands alone.
    for (const QJsonObject &entry : m_entries) box->addWidget(buildEntry(entry));
}

QWidget *StewardshipsScreen::buildEntry(const QJsonObject &entry) {
    // Any role other than "tiebreaker", a missing one included, is shown as "Steward". An entry
    // with the role "tiebreaker" and the status "disputed" gets the balance icon and the subtitle
    // "On hold — disputed · Tiebreaker".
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
    const QString profileId = textOf(entry, QStringLiteral("profile_id"));
    // The id is copied into the handler, since entry refers to an element of m_entries, which the
    // next load() replaces.
    connect(tile, &ListTile::clicked, this, [this, profileId] { openDetail(profileId); });
    box->addWidget(tile);
    return card;
}

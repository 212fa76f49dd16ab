/*
 * Builds two settings pages from tables of apps and modules, and keeps what they show in step with
 * a map of on/off states that each page owns. A press changes the map first, and one drawing
 * function (showApp or refresh) then sets the widgets from it, so the map decides and the widgets
 * follow. On the first page the new state also goes to the local store, and a failed write reads
 * the store back into the map. The second page writes nothing. The constructors must register the
 * widgets before the drawing function runs, because it looks them up by app id or module.
 */
#include "memories/screens/module_settings_screens.h"

#include "core/local_storage.h"
#include "kit/widgets.h"
#include "memories/module_settings.h"
#include "platform/ui/icons.h"
#include "platform/ui/theme.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <functional>

using namespace platform::ui;

namespace {

// `alpha` runs from 0 (clear) to 255 (opaque). fromRgb makes the colour opaque whatever the top
// byte of `rgb` holds, so the alpha set afterwards is the one that counts.
QColor withAlpha(QRgb rgb, int alpha) {
    QColor color = QColor::fromRgb(rgb);
    color.setAlpha(alpha);
    return color;
}

// The colour as style sheet text with its alpha as a number up to 255: alpha 20 is about 8%
// opacity. QColor::name() would drop the alpha and paint the tints at full strength.
QString rgba(const QColor &color) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

// The text is shown as plain text, so a "<" in it is not read as markup. Long text wraps to the
// width the layout gives; the caller places the label.
QLabel *styledLabel(const QString &text, TextStyle style, QWidget *parent, bool bold = false) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    setTextStyle(label, style, bold);
    return label;
}

// A module's card: tapped by the pointer, or by Space or Enter while focused.
class TappableFrame : public QFrame {
public:
    // An empty `onTap` makes a plain frame: it takes no focus, keeps the normal cursor, and the
    // handlers below pass their events to QFrame. The core module's card is built this way.
    explicit TappableFrame(std::function<void()> onTap, QWidget *parent = nullptr)
        : QFrame(parent), m_onTap(std::move(onTap)) {
        if (m_onTap) {
            setFocusPolicy(Qt::StrongFocus);
            setCursor(Qt::PointingHandCursor);
        }
    }

protected:
    // A tappable card takes the press, so that the release comes back to it.
    void mousePressEvent(QMouseEvent *event) override {
        if (m_onTap && event->button() == Qt::LeftButton) event->accept();
        else QFrame::mousePressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent *event) override {
        // The tap counts on release and inside the card, so a user can cancel it by dragging off
        // before letting go.
        if (m_onTap && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) m_onTap();
        QFrame::mouseReleaseEvent(event);
    }
    void keyPressEvent(QKeyEvent *event) override {
        const int key = event->key();
        if (m_onTap && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
            m_onTap();
            // A key that was used stops here; passing it on to QFrame would offer it to the parent
            // widgets too.
            return;
        }
        QFrame::keyPressEvent(event);
    }

private:
    std::function<void()> m_onTap;
};

} // namespace

// ---- EcosystemScreen

EcosystemScreen::EcosystemScreen(QWidget *parent) : Page(QStringLiteral("Connected Apps"), parent) {
    const ColorScheme &c = Theme::current();
    auto *column = new QWidget;
    auto *box = new QVBoxLayout(column);
    box->setContentsMargins(pageMargins());
    box->setSpacing(Spacing::group);

    auto *intro = new Card(CardKind::Filled, column);
    intro->setObjectName(QStringLiteral("ecosystemIntro"));
    // A declaration without a selector also reaches the child widgets, so the icon and the text
    // get the same background as the card.
    intro->setStyleSheet(QStringLiteral("background: %1;").arg(c.primaryContainer.name()));
    auto *introRow = new QHBoxLayout(intro);
    introRow->setContentsMargins(Spacing::page, Spacing::page, Spacing::page, Spacing::page);
    introRow->setSpacing(Spacing::group);
    introRow->addWidget(new IconLabel(QStringLiteral("hub"), 24, c.onPrimaryContainer, intro), 0, Qt::AlignTop);
    introRow->addWidget(styledLabel(QStringLiteral("Connect Kestrune to other Orbelline apps to enrich your "
                                                   "experience. All data sharing requires your explicit consent."),
                                    TextStyle::Body, intro),
                        1);
    box->addWidget(intro);

    for (const module_settings::CompanionApp &app : module_settings::companionApps()) {
        // The saved choice is read before any widget of the app exists, and showApp at the end of
        // this pass draws from the map. A missing setting falls back to false, which is off.
        m_connections.insert(app.id, module_settings::isConnected(LocalStorage::getSetting(app.settingKey, false)));
        const QColor accent = QColor::fromRgb(app.accent);
        auto *card = new Card(CardKind::Elevated, column);
        card->setObjectName(QStringLiteral("app_") + app.id);
        auto *cardBox = new QVBoxLayout(card);
        cardBox->setContentsMargins(Spacing::page, Spacing::page, Spacing::page, Spacing::page);
        cardBox->setSpacing(Spacing::item);
        auto *row = new QHBoxLayout;
        row->setSpacing(Spacing::group);
        auto *avatar = new IconLabel(app.icon, 24, accent, card);
        avatar->setFixedSize(44, 44);
        avatar->setAlignment(Qt::AlignCenter);
        // The radius is half of the fixed 44 pixel side, so the tile is drawn as a circle; change
        // the two together.
        avatar->setStyleSheet(
            QStringLiteral("border-radius: 22px; background: %1;").arg(rgba(withAlpha(app.accent, 20))));
        row->addWidget(avatar);
        auto *titles = new QVBoxLayout;
        titles->setSpacing(Spacing::line);
        auto *title = styledLabel(app.title, TextStyle::BodyLarge, card, true);
        titles->addWidget(title);
        Parts parts;
        parts.connected = new QLabel(QStringLiteral("Connected"), card);
        parts.connected->setObjectName(QStringLiteral("connected"));
        parts.connected->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(c.success.name()));
        titles->addWidget(parts.connected);
        row->addLayout(titles, 1);
        parts.toggle = new QCheckBox(card);
        parts.toggle->setObjectName(QStringLiteral("appSwitch"));
        parts.toggle->setAccessibleName(app.title);
        // The handler outlives this loop pass, so it holds its own copy of the id instead of a
        // reference to `app`.
        const QString id = app.id;
        // `clicked` comes from the user's presses, while setChecked in showApp emits `toggled` at
        // most. Connecting `toggled` here would make a switch set back after a failed write start
        // a write of its own.
        connect(parts.toggle, &QCheckBox::clicked, this, [this, id](bool on) { toggle(id, on); });
        row->addWidget(parts.toggle);
        cardBox->addLayout(row);
        auto *description = styledLabel(app.description, TextStyle::BodySmall, card);
        setTextTone(description, TextTone::Secondary);
        cardBox->addWidget(description);
        parts.features = new QWidget(card);
        parts.features->setObjectName(QStringLiteral("features"));
        auto *features = new QVBoxLayout(parts.features);
        features->setContentsMargins(0, 0, 0, 0);
        features->setSpacing(Spacing::tight);
        for (const QString &line : app.features) {
            auto *featureRow = new QHBoxLayout;
            featureRow->setSpacing(Spacing::item);
            featureRow->addWidget(new IconLabel(QStringLiteral("check_circle"), 16, c.success, parts.features));
            featureRow->addWidget(styledLabel(line, TextStyle::BodySmall, parts.features), 1);
            features->addLayout(featureRow);
        }
        cardBox->addWidget(parts.features);
        // The parts go into the map before showApp, which uses their pointers without a null
        // check.
        m_parts.insert(app.id, parts);
        box->addWidget(card);
        showApp(app.id);
    }
    box->addStretch(1);
    setBody(scrollingColumn(column));
}

// Draws one app from m_connections: the switch, the "Connected" line and the feature lines change
// together. Precondition: `id` is in m_parts. operator[] would otherwise insert an entry of null
// pointers and the next line would use one; the constructor inserts first and toggle checks first.
void EcosystemScreen::showApp(const QString &id) {
    const bool on = m_connections.value(id);
    const Parts &parts = m_parts[id];
    parts.toggle->setChecked(on);
    parts.connected->setVisible(on);
    parts.features->setVisible(on);
}

void EcosystemScreen::toggle(const QString &id, bool on) {
    // An unknown id ends here, before it could add a connection or write a setting for an app that
    // has no card.
    if (!m_parts.contains(id)) return;
    m_connections[id] = on;
    showApp(id);
    // The choice shows at once; a write that fails is said, and the switch goes back to
    // what the store holds. The writes run in the order of the presses.
    const QString key = QStringLiteral("eco_") + id;
    // The write holds copies of the key and the value, so a later press cannot change what this
    // one stores. The key must match the settingKey the constructor reads, or the choice would be
    // lost at the next opening.
    m_state.act([key, on] { return LocalStorage::setSetting(key, QJsonValue(on)); }, [] {},
                [this, id, key](bool done) {
                    // After a successful write the page already shows the choice, so nothing is
                    // redrawn.
                    if (done) return;
                    // Stays false when the read below throws, so the switch then goes to off. For
                    // example, with false stored, a press to on sets the map to true; the write
                    // fails, the read gives false, and showApp clears the switch and hides the
                    // feature lines.
                    bool stored = false;
                    try {
                        stored = module_settings::isConnected(LocalStorage::getSetting(key, false));
                    } catch (const std::exception &) {
                        // An unreadable store holds no connection.
                    }
                    m_connections[id] = stored;
                    showApp(id);
                });
}

// ---- ModuleMosaicScreen

ModuleMosaicScreen::ModuleMosaicScreen(QWidget *parent)
    : Page(QStringLiteral("Module Settings"), parent), m_on(module_settings::startingModules()) {
    auto *column = new QWidget;
    auto *box = new QVBoxLayout(column);
    box->setContentsMargins(pageMargins());
    box->setSpacing(Spacing::group);
    // The cards stand in the order of allModules(); refresh walks the same list, so each module it
    // draws has a card.
    for (ModuleConfig module : allModules()) {
        const module_settings::ModuleInfo info = module_settings::moduleInfo(module);
        const bool core = module_settings::isCoreModule(module);
        const QColor color = QColor::fromRgb(info.color);
        // Left empty for the core module, which turns its card into a plain frame; the lock icon
        // further down takes the place of the switch.
        std::function<void()> onTap;
        if (!core) onTap = [this, module] { toggle(module); };
        auto *card = new TappableFrame(onTap, column);
        card->setObjectName(QStringLiteral("module_") + moduleId(module));
        card->setAccessibleName(moduleDisplayName(module));
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(Spacing::page, Spacing::page, Spacing::page, Spacing::page);
        row->setSpacing(Spacing::group);
        auto *tile = new IconLabel(info.icon, 28, color, card);
        tile->setObjectName(QStringLiteral("moduleTile"));
        tile->setFixedSize(56, 56);
        tile->setAlignment(Qt::AlignCenter);
        row->addWidget(tile, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(Spacing::line);
        auto *nameRow = new QHBoxLayout;
        nameRow->setSpacing(Spacing::item);
        nameRow->addWidget(styledLabel(moduleDisplayName(module), TextStyle::TitleSmall, card, true), 1);
        if (core) {
            auto *chip = new QLabel(QStringLiteral("Core"), card);
            chip->setObjectName(QStringLiteral("coreChip"));
            setTextStyle(chip, TextStyle::LabelSmall);
            chip->setStyleSheet(QStringLiteral("border: 1px solid %1; border-radius: 8px; padding: 1px 6px;")
                                    .arg(Theme::current().outline.name()));
            nameRow->addWidget(chip);
        }
        texts->addLayout(nameRow);
        auto *tagline = styledLabel(info.tagline, TextStyle::BodySmall, card);
        tagline->setStyleSheet(QStringLiteral("color: %1; font-weight: 500;").arg(color.name()));
        texts->addWidget(tagline);
        auto *description = new ClampedLabel(info.description, 2, card);
        setTextStyle(description, TextStyle::BodySmall);
        setTextTone(description, TextTone::Secondary);
        texts->addWidget(description);
        row->addLayout(texts, 1);
        if (core) {
            row->addWidget(new IconLabel(QStringLiteral("lock"), 20, Theme::current().onSurfaceVariant, card));
        } else {
            auto *toggleBox = new QCheckBox(card);
            toggleBox->setObjectName(QStringLiteral("moduleSwitch"));
            toggleBox->setAccessibleName(moduleDisplayName(module));
            // The checked state sent with the signal is not used: toggle flips the map's value.
            // Both agree because refresh keeps box and map equal. From off, the click checks the
            // box, the map goes from false to true, and setChecked(true) then changes nothing.
            connect(toggleBox, &QCheckBox::clicked, this, [this, module] { toggle(module); });
            row->addWidget(toggleBox);
            // The core module gets no entry, so a lookup for it gives null; refresh and the
            // callers of moduleSwitch rely on that.
            m_switches.insert(module, toggleBox);
        }
        m_cards.insert(module, card);
        box->addWidget(card);
    }
    box->addSpacing(Spacing::item);
    box->addWidget(sectionHeading(QStringLiteral("Data Flows")));
    auto *flowsText =
        styledLabel(QStringLiteral("Active connections between your modules:"), TextStyle::BodySmall, column);
    setTextTone(flowsText, TextTone::Secondary);
    box->addWidget(flowsText);
    m_flows = new QVBoxLayout;
    m_flows->setSpacing(Spacing::tight);
    box->addLayout(m_flows);
    box->addStretch(1);
    setBody(scrollingColumn(column));
    // Must come after the loop and after m_flows is set: refresh uses each card and the flow
    // layout without a null check.
    refresh();
}

void ModuleMosaicScreen::toggle(ModuleConfig module) {
    // The core card has no tap handler, but this method is public, so the rule that the core
    // module stays on is kept here as well.
    if (module_settings::isCoreModule(module)) return;
    // A module missing from the map reads as false, so its first toggle turns it on.
    m_on[module] = !m_on.value(module);
    refresh();
}

// Reads the labels back from the rows in the layout, not from m_on, so the result is what the page
// lists. Testing isHidden instead of isVisible lets rows count while the page itself is not on
// screen.
QStringList ModuleMosaicScreen::listedFlows() const {
    QStringList labels;
    for (int i = 0; i < m_flows->count(); ++i)
        if (QWidget *w = m_flows->itemAt(i)->widget(); w && !w->isHidden())
            if (auto *label = w->findChild<QLabel *>(QStringLiteral("flowLabel"))) labels << label->text();
    return labels;
}

// Redraws the whole page from m_on: card tints, switches and flow rows. One toggle can add or
// remove flows that involve other modules, so the list is built anew instead of patched.
void ModuleMosaicScreen::refresh() {
    const ColorScheme &c = Theme::current();
    for (ModuleConfig module : allModules()) {
        const bool on = m_on.value(module);
        const QRgb rgb = module_settings::moduleInfo(module).color;
        QWidget *card = m_cards.value(module);
        const QString tint = on ? rgba(withAlpha(rgb, 15)) : QStringLiteral("transparent");
        // The border of an off card is transparent but still 2 pixels wide, so turning a module on
        // does not shift the card's content.
        const QString border = on ? rgba(withAlpha(rgb, 100)) : QStringLiteral("transparent");
        // The id selectors limit the frame to this card and the darker background to its tile; a
        // bare declaration would put a border around the child labels too. The tile's alpha is 30
        // when on and 15 when off, so an off module still shows its colour.
        card->setStyleSheet(QStringLiteral("#%1 { background: %2; border: 2px solid %3; border-radius: 16px; }"
                                           "#%1 #moduleTile { background: %4; border-radius: 14px; }")
                                .arg(card->objectName(), tint, border, rgba(withAlpha(rgb, on ? 30 : 15))));
        // Null for the core module, which is skipped. setChecked does not emit `clicked`, so this
        // cannot lead back into toggle.
        if (QCheckBox *box = m_switches.value(module)) box->setChecked(on);
    }
    clearLayout(m_flows);
    for (const QString &label : module_settings::activeFlowLabels(m_on)) {
        // Created without a parent; adding it to m_flows at the end of the pass hands it to the
        // page's column, which then owns it.
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("flow"));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(Spacing::item);
        line->addWidget(new IconLabel(QStringLiteral("arrow_forward"), 16, c.primary, row));
        auto *text = new QLabel(label, row);
        text->setObjectName(QStringLiteral("flowLabel"));
        line->addWidget(text, 1);
        m_flows->addWidget(row);
    }
}

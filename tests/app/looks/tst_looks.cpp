// How screens look on the desktop, in both colour schemes, measured rather than
// eyeballed: the green of "Verified original" against its background (4.5:1), the
// microphone on the filled "Start with this question" (3:1 against the button), the
// focus ring of every button kind and of the switch on every surface (3:1 against the
// fill and against what lies behind, both products), every Tab stop of each main page
// of both products, with data in it, showing its focus at 3:1, Tab and Shift+Tab going
// round each such page through its tab bar, Tab going through it in the order its
// controls are read, the mood faces drawn by one font, the date picker in the theme's
// colours and icons, drop-down lists whose items all show whole, the tab
// bars of New Memory, Time Capsules and Questions from family in the theme, the
// new-successor dialog inside its window at 600 and 1280 pixels (also while tabbing
// through it), the file chooser's Open or Save and Cancel whole in its panel, and the
// custody export saved from a chooser inside the window, under a name made from the
// record and the day, saying where it went.

#include "core/product_config.h"
#include "fake_service.h"
#include "family/screens/family_prompts_screen.h"
#include "keys/screens/custody_screen.h"
#include "keys/screens/verified_original_badge.h"
#include "kit/widgets.h"
#include "life/screens/coverage_screen.h"
#include "memories/capsule_seal.h"
#include "memories/family_tree.h"
#include "memories/screens/capsules_screen.h"
#include "memories/screens/kestrune_shell.h"
#include "memories/screens/mood_selector.h"
#include "memories/screens/new_memory_screen.h"
#include "platform/device/share_sheet.h"
#include "platform/media/media_picker.h"
#include "platform/service_slot.h"
#include "platform/ui/buttons.h"
#include "platform/ui/date_picker.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/file_chooser.h"
#include "platform/ui/floating_button.h"
#include "platform/ui/icons.h"
#include "platform/ui/pan_zoom_area.h"
#include "platform/ui/spinner.h"
#include "platform/ui/tab_shell.h"
#include "platform/ui/theme.h"
#include "story/bequora_api.h"
#include "story/screens/bequora_shell.h"
#include "story/screens/journal_screen.h"
#include "story/screens/story_detail_screen.h"
#include "support/replies_in_flight.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGlyphRun>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRawFont>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

using namespace testsupport::ui;
using platform::ui::Brightness;
using platform::ui::ColorScheme;
using platform::ui::Theme;
using testsupport::ScreenFixture;

Q_DECLARE_METATYPE(Brightness)
Q_DECLARE_METATYPE(Product)

namespace {

void applyScheme(Brightness brightness) { Theme::apply(ProductConfig::seedColor(), brightness); }

void addSchemeRows() {
    QTest::addColumn<Brightness>("brightness");
    QTest::newRow("light") << Brightness::Light;
    QTest::newRow("dark") << Brightness::Dark;
}

// The colour of an icon's solid strokes (its fully opaque pixels), invalid when none.
QColor strokeColour(const QIcon &icon, int size) {
    const QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) == 255) return QColor::fromRgb(image.pixel(x, y));
    return {};
}

// The families of the fonts that draw `text` in `font`.
QSet<QString> drawingFamilies(const QString &text, const QFont &font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QSet<QString> out;
    for (const QGlyphRun &run : layout.glyphRuns()) out.insert(run.rawFont().familyName());
    return out;
}

// A story recorded through the stand-in's interviewer: its signed record holds it, so
// its badge ends as "Verified original".
QJsonObject recordedStory(ScreenFixture &f) {
    const auto api = f.app->scope->read(bequoraApiProvider);
    const QString id = testsupport::runTask(api->startInterview(QStringLiteral("childhood"), false))
                           .value(QStringLiteral("id"))
                           .toString();
    const UploadBlob voice(QByteArray(2048, '\x5a'), QStringLiteral("answer.m4a"), QStringLiteral("audio/mp4"));
    testsupport::runTask(api->answerInterview(id, voice, QStringLiteral("We swam before breakfast.")));
    testsupport::runTask(api->finishInterview(id));
    return testsupport::runTask(api->stories()).value(0);
}

const QString kSync = QStringLiteral("/v1/bequora/record/sync");
const QString kCustody = QStringLiteral("/v1/bequora/custody");
const QString kReceipts = QStringLiteral("/v1/bequora/receipts");
const QString kExport = QStringLiteral("/v1/bequora/custody/export");

// The custody screen loaded from scripted replies.
CustodyScreen *openCustody(ScreenFixture &f) {
    f.signIn();
    f.fake.replyJson("POST", kSync, 200, QJsonObject{});
    f.fake.replyJson("GET", kCustody, 200, QJsonObject{{"custodians", QJsonArray{}}, {"transfers", QJsonArray{}}});
    f.fake.replyJson("GET", kReceipts, 200, QJsonArray{});
    auto *screen = f.open(new CustodyScreen);
    if (!f.waitUntil([screen] { return screen->hasLoaded() && !screen->isLoading(); })) return nullptr;
    return screen;
}

// Every shown widget under `root` lies inside `root` (nothing cut off at its edges).
QStringList outside(QWidget *root) {
    QStringList out;
    for (QWidget *w : shownWidgets<QWidget>(root)) {
        if (w == root || w->isWindow()) continue;
        const QRect r(w->mapTo(root, QPoint(0, 0)), w->size());
        if (r.left() < 0 || r.right() >= root->width())
            out << QStringLiteral("%1 %2 at %3..%4 of %5")
                       .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName())
                       .arg(r.left())
                       .arg(r.right())
                       .arg(root->width());
    }
    return out;
}

// Labels whose text does not fit them: a single line wider than the label, or wrapped
// text taller than it.
QStringList clippedLabels(QWidget *root) {
    QStringList out;
    for (QLabel *label : shownWidgets<QLabel>(root)) {
        if (label->text().isEmpty() || !label->pixmap().isNull()) continue;
        const bool fits = label->wordWrap() || label->hasHeightForWidth()
                              ? label->heightForWidth(label->width()) <= label->height()
                              : label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width();
        if (!fits) out << label->text();
    }
    return out;
}

// ---- the keyboard focus, seen

// The surfaces the screens put buttons on, made as the screens make them.
QStringList focusSurfaces() {
    return {QStringLiteral("page"),          QStringLiteral("elevated card"), QStringLiteral("filled card"),
            QStringLiteral("outlined card"), QStringLiteral("dialog"),        QStringLiteral("sheet"),
            QStringLiteral("status card"),   QStringLiteral("warning card"),  QStringLiteral("snack bar")};
}

QWidget *makeSurface(const QString &name) {
    const ColorScheme &c = Theme::current();
    if (name == QStringLiteral("page")) return new QWidget;
    if (name.endsWith(QStringLiteral("card")) && !name.startsWith(QStringLiteral("status")) &&
        !name.startsWith(QStringLiteral("warning"))) {
        const auto kind = name.startsWith(QStringLiteral("elevated")) ? platform::ui::CardKind::Elevated
                          : name.startsWith(QStringLiteral("filled")) ? platform::ui::CardKind::Filled
                                                                      : platform::ui::CardKind::Outlined;
        return new platform::ui::Card(kind);
    }
    auto *frame = new QFrame;
    if (name == QStringLiteral("dialog") || name == QStringLiteral("sheet")) {
        frame->setProperty("overlay", name);
    } else if (name == QStringLiteral("snack bar")) {
        frame->setProperty("snackBar", true);
    } else {
        // The hub's status card: the primary container when all is calm, the error
        // container when something needs the person.
        const bool calm = name == QStringLiteral("status card");
        frame->setObjectName(QStringLiteral("statusCard"));
        frame->setStyleSheet(QStringLiteral("QFrame#statusCard { background: %1; border: none; border-radius: 12px; }")
                                 .arg((calm ? c.primaryContainer : c.errorContainer).name(QColor::HexArgb)));
    }
    return frame;
}

// The button kinds, and the switch (a check box drawn as one, off and on), made as the
// screens make them (the snack bar's action is the one kind its bar holds).
QStringList focusKinds() {
    return {QStringLiteral("elevated"),        QStringLiteral("filled"),         QStringLiteral("tonal"),
            QStringLiteral("outlined"),        QStringLiteral("text"),           QStringLiteral("busy filled"),
            QStringLiteral("floating"),        QStringLiteral("chip"),           QStringLiteral("chosen chip"),
            QStringLiteral("segment"),         QStringLiteral("chosen segment"), QStringLiteral("icon"),
            QStringLiteral("filled icon"),     QStringLiteral("switch"),         QStringLiteral("switch on"),
            QStringLiteral("snack bar action")};
}

QAbstractButton *makeFocusButton(const QString &kind, QWidget *surface) {
    using platform::ui::ButtonKind;
    using platform::ui::makeButton;
    const QString text = QStringLiteral("Sign in");
    if (kind == QStringLiteral("elevated")) return makeButton(text, ButtonKind::Elevated, {}, surface);
    if (kind == QStringLiteral("filled"))
        return makeButton(text, ButtonKind::Filled, QStringLiteral("favorite"), surface);
    if (kind == QStringLiteral("tonal")) return makeButton(text, ButtonKind::Tonal, {}, surface);
    if (kind == QStringLiteral("outlined")) return makeButton(text, ButtonKind::Outlined, {}, surface);
    if (kind == QStringLiteral("text")) return makeButton(text, ButtonKind::Text, {}, surface);
    if (kind == QStringLiteral("busy filled")) return new platform::ui::BusyButton(text, ButtonKind::Filled, surface);
    if (kind == QStringLiteral("floating"))
        return new platform::ui::FloatingButton(QStringLiteral("Add Member"), QStringLiteral("person_add"), surface);
    if (kind.endsWith(QStringLiteral("chip"))) {
        auto *chip = new QPushButton(text, surface);
        chip->setProperty("chip", true);
        chip->setCheckable(true);
        chip->setChecked(kind.startsWith(QStringLiteral("chosen")));
        return chip;
    }
    if (kind.endsWith(QStringLiteral("segment"))) {
        auto *segments = new platform::ui::SegmentedButton(surface);
        segments->addSegment(QStringLiteral("Create account"));
        segments->addSegment(text);
        segments->setSelected(kind.startsWith(QStringLiteral("chosen")) ? 1 : 0);
        return segments->segment(1);
    }
    if (kind == QStringLiteral("icon"))
        return platform::ui::makeIconButton(QStringLiteral("add"), text, false, surface);
    if (kind == QStringLiteral("filled icon"))
        return platform::ui::makeIconButton(QStringLiteral("add"), text, true, surface);
    if (kind.startsWith(QStringLiteral("switch"))) {
        auto *box = new QCheckBox(surface);
        box->setProperty("switch", true);
        box->setChecked(kind.endsWith(QStringLiteral("on")));
        return box;
    }
    // The snack bar's action, in the bar's own colour or the tips' amber.
    return new QPushButton(text, surface);
}

// What a focused button shows at the middle of one of its sides: the ring (the pixels
// that changed visibly there when the button took the focus, from its outermost to its
// innermost), what lies behind the button (6 pixels out, past the edge of a segment
// beside it) and the button's fill just inside the ring.
struct FocusLook {
    QString side;
    int ringWidth = 0;
    QColor outer, inner, behind, fill;
};

// The four sides of `button` in `window`, each looked at on a line from 6 pixels outside
// the button towards its centre, in a picture without and one with the focus.
QList<FocusLook> focusLooks(QWidget *window, QAbstractButton *button) {
    if (QWidget *focus = QApplication::focusWidget()) focus->clearFocus();
    const QImage plain = window->grab().toImage();
    button->setFocus(Qt::TabFocusReason);
    const QImage focused = window->grab().toImage();
    const QRect r(button->mapTo(window, QPoint(0, 0)), button->size());
    const QPoint c = r.center();
    const struct {
        const char *side;
        QPoint start, step;
        int length;
    } lines[] = {{"top", {c.x(), r.top() - 6}, {0, 1}, r.height() / 2 + 6},
                 {"bottom", {c.x(), r.bottom() + 6}, {0, -1}, r.height() / 2 + 6},
                 {"left", {r.left() - 6, c.y()}, {1, 0}, r.width() / 2 + 6},
                 {"right", {r.right() + 6, c.y()}, {-1, 0}, r.width() / 2 + 6}};
    QList<FocusLook> looks;
    for (const auto &line : lines) {
        FocusLook look;
        look.side = QString::fromLatin1(line.side);
        int first = -1, last = -1;
        for (int i = 0; i < line.length; ++i) {
            const QPoint p = line.start + line.step * i;
            // A pixel that a stroke's smoothed edge barely touches is no part of it (as at
            // the middle of a switch's round end, where the ring curves away).
            if (platform::ui::contrastRatio(plain.pixelColor(p), focused.pixelColor(p)) < 1.2) {
                if (first >= 0) break;
                continue;
            }
            if (first < 0) first = i;
            last = i;
        }
        if (first > 0) {
            look.ringWidth = last - first + 1;
            look.outer = focused.pixelColor(line.start + line.step * first);
            look.inner = focused.pixelColor(line.start + line.step * last);
            look.behind = focused.pixelColor(line.start);
            look.fill = focused.pixelColor(line.start + line.step * std::max(last + 1, 6));
        }
        looks << look;
    }
    return looks;
}

// ---- what the keyboard's focus shows, page by page

// Where `w` is drawn in `window`: its rectangle, cut by every widget it lies in.
QRect drawnArea(const QWidget *w, QWidget *window) {
    QRect area(w->mapTo(window, QPoint(0, 0)), w->size());
    for (const QWidget *up = w->parentWidget(); up && up != window; up = up->parentWidget())
        area &= QRect(up->mapTo(window, QPoint(0, 0)), up->size());
    return area & window->rect();
}

// How many pixels of `area` differ between two pictures of the same window by `ratio`
// or more (1.5:1: visibly), leaving out `except`.
int visiblyChanged(const QImage &a, const QImage &b, const QRect &area, const QRect &except, double ratio = 1.5) {
    int changed = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            if (except.contains(x, y) || a.pixel(x, y) == b.pixel(x, y)) continue;
            if (platform::ui::contrastRatio(a.pixelColor(x, y), b.pixelColor(x, y)) >= ratio) ++changed;
        }
    return changed;
}

// Where `focus` shows that it holds the keyboard, in `window`: a list of rows on its
// current row, a pan-and-zoom area on what holds the keyboard in its content (such a
// list's current row), any other control on itself.
QRect focusedPart(QWidget *focus, QWidget *window) {
    const QRect drawn = drawnArea(focus, window);
    const auto currentRow = [](QWidget *w) -> QRect {
        auto *list = qobject_cast<RowList *>(w);
        return list && list->currentRow() >= 0 ? list->rowRect(list->currentRow()) : w->rect();
    };
    if (auto *area = qobject_cast<platform::ui::PanZoomArea *>(focus); area && area->content()) {
        QWidget *inside = area->content()->focusWidget();
        if (!inside || !area->content()->graphicsProxyWidget()) return drawn;
        const QRect inContent(inside->mapTo(area->content(), currentRow(inside).topLeft()), currentRow(inside).size());
        const QRectF inScene = area->content()->graphicsProxyWidget()->mapRectToScene(QRectF(inContent));
        const QRect inView = area->mapFromScene(inScene).boundingRect();
        return QRect(area->viewport()->mapTo(window, inView.topLeft()), inView.size()) & drawn;
    }
    return QRect(focus->mapTo(window, currentRow(focus).topLeft()), currentRow(focus).size()) & drawn;
}

// Every scroll bar's position in `window`: a Tab that scrolls a page to show what it
// focuses changes it.
QList<int> scrollPositions(QWidget *window) {
    QList<int> out;
    for (const QScrollBar *bar : window->findChildren<QScrollBar *>()) out << bar->value();
    return out;
}

// The main pages of both products as a person who has used them sees them: two journal
// entries, and in the memories product also three memories, two quests, two
// connections (none with `connections` false), two sealed capsules and a family tree of
// three. Before the shell is made.
void fillMainPages(ScreenFixture &f, Product product, bool connections = true) {
    const auto api = f.app->scope->read(bequoraApiProvider);
    testsupport::runTask(api->updateProfile(QJsonObject{{QStringLiteral("journal_feeds_bequora"), true}}));
    testsupport::runTask(api->createJournal(QStringLiteral("A quiet morning. Coffee on the porch."), false, 4));
    testsupport::runTask(api->createJournal(QStringLiteral("I remember my father's workshop."), true));
    if (product != Product::kestrune) return;
    const QString now = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
    QJsonArray memories;
    for (const char *text : {"The lake house in summer.", "Mum's lullaby.", "First day at school."})
        memories << QJsonObject{{"id", QString::fromLatin1(text).left(8)},
                                {"type", "text"},
                                {"content_text", QString::fromLatin1(text)},
                                {"mood_score", 4},
                                {"tags", QJsonArray{"family"}},
                                {"created_at", now}};
    f.fake.replyJson("GET", QStringLiteral("/v1/memories/"), 200, memories);
    QJsonArray quests;
    for (const char *theme : {"Grandma's kitchen", "Lake weekend"})
        quests << QJsonObject{{"id", QString::fromLatin1(theme).left(4)},
                              {"theme", QString::fromLatin1(theme)},
                              {"kind", "activity"},
                              {"status", "open"},
                              {"my_state", "accepted"},
                              {"modality", "any"},
                              {"unlocked", false},
                              {"participants", QJsonArray{QJsonObject{{"name", "Ann"}, {"state", "contributed"}}}}};
    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/groups"), 200, quests);
    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/groups/invitations"), 200, QJsonArray{});
    f.fake.replyJson("GET", QStringLiteral("/v1/connections"), 200,
                     connections
                         ? QJsonArray{QJsonObject{{"id", "c1"}, {"name", "Ann"}, {"share_code", "KSTR-AAAA-2222"}},
                                      QJsonObject{{"id", "c2"}, {"name", "Bo"}, {"share_code", "KSTR-BBBB-3333"}}}
                         : QJsonArray{});
    for (const char *name : {"Ada Byrne", "Rosa Byrne", "Liam Byrne"}) {
        FamilyMember member;
        member.id = QString::fromLatin1(name).left(4);
        member.name = QString::fromLatin1(name);
        member.relationship = QStringLiteral("parent");
        testsupport::runTask(family_tree::addMember(member));
    }
    for (const char *title : {"Letter to 2030 Me", "For the grandchildren"}) {
        capsules::Draft draft;
        draft.title = QString::fromLatin1(title);
        draft.releaseDate = QDate::currentDate().addYears(4);
        testsupport::runTask(capsules::seal(draft));
    }
}

// A main page of either product, filled (fillMainPages), past the memories product's
// walkthrough and tips, loaded, with no snack bar over it.
struct MainPage {
    Product product;
    bool connections; // the memories product's connections: two, or none yet
    ScreenFixture f;
    platform::ui::TabShell *tabs = nullptr;
    QWidget *window = nullptr;
    testsupport::RepliesInFlight replies;

    explicit MainPage(Product p, bool withConnections = true)
        : product(p), connections(withConnections),
          f(ScreenFixture::Options{
              .windowSize = QSize(1280, 720), .fallback = standin::FakeService::Fallback::StandIn, .product = p}) {}
    // Shows the page of `tab`; false when it never finished loading.
    bool show(int tab) {
        f.signInToStandIn(QStringLiteral("Ada"), QStringLiteral("ada@example.org"));
        fillMainPages(f, product, connections);
        testsupport::runTask(LocalStorage::setSetting(QStringLiteral("app_open_count"), 5));
        for (int i = 0; i < 7; ++i)
            testsupport::runTask(LocalStorage::setSetting(QStringLiteral("tab_visit_") + QString::number(i), 3));
        tabs = product == Product::kestrune ? f.setRoot(new KestruneShell)->tabs()
                                            : f.setRoot(new BequoraShell)->findChild<platform::ui::TabShell *>();
        if (!tabs) return false;
        tabs->selectTab(tab);
        window = f.navigator()->window();
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window)) return false;
        const bool loaded = f.waitUntil([this] {
            const auto spinners = shownWidgets<platform::ui::Spinner>(window);
            return std::none_of(spinners.begin(), spinners.end(),
                                [](platform::ui::Spinner *s) { return s->isSpinning(); });
        });
        // Every request the page started has been answered and handled: what a reply
        // shows (a snack bar among it) is on screen, and goes with the others.
        const bool answered = f.waitUntil([this] { return replies.none(); });
        f.window->snackBars()->clearSnackBars();
        settle();
        return loaded && answered;
    }
    QWidget *page() const { return tabs->page(tabs->selectedTab()); }
    QWidget *chosenTab() const { return tabs->destinations().at(tabs->selectedTab()); }
};

// The main pages of both products, by product and tab.
void addMainPageColumns() {
    QTest::addColumn<Product>("product");
    QTest::addColumn<int>("tab");
}
const QStringList &storyTabs() {
    static const QStringList tabs{"Bequora", "Journal", "Account"};
    return tabs;
}
const QStringList &memoriesTabs() {
    static const QStringList tabs{"Memories", "Journal", "Bequora", "Family", "Quests", "Capsules", "Me"};
    return tabs;
}

// A focused widget as a person would look for it: its class, name and text, and the
// classes of the widgets it lies in.
QString describe(const QWidget *w) {
    QString out = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty()) out += QLatin1Char('#') + w->objectName();
    if (auto *button = qobject_cast<const QAbstractButton *>(w)) out += QStringLiteral(" \"%1\"").arg(button->text());
    if (!w->accessibleName().isEmpty()) out += QStringLiteral(" [%1]").arg(w->accessibleName());
    if (!w->toolTip().isEmpty()) out += QStringLiteral(" (%1)").arg(w->toolTip());
    out += QStringLiteral(" in");
    for (const QWidget *up = w->parentWidget(); up && !up->isWindow(); up = up->parentWidget())
        out += QLatin1Char(' ') + QString::fromLatin1(up->metaObject()->className());
    return out;
}

// Where a reader of `page` finds `w`: its rectangle in each part of the page that
// scrolls on its way up to the page (a scroll area's content, a pan-and-zoom area's
// content), outermost first. The first holds the outermost such part (or `w`) in the
// page's coordinates, each next one the part inside it (or `w`) in the content of the
// one before, unscrolled: so `w` keeps its place however far the page has scrolled.
struct ReadingPlace {
    const QWidget *part; // what the rectangle is in (the page, a scroll area, a content)
    QRect rect;
};
QList<ReadingPlace> readingPlaces(const QWidget *w, const QWidget *page) {
    QList<ReadingPlace> places;
    const QWidget *item = w; // the thing placed in the part found next
    for (const QWidget *x = w; x && x != page;) {
        const QWidget *up = x->parentWidget();
        if (!up) { // the content of a pan-and-zoom area, a window of its own in the area's scene
            const QGraphicsProxyWidget *proxy = x->graphicsProxyWidget();
            if (!proxy || !proxy->scene() || proxy->scene()->views().isEmpty()) break;
            places.prepend({x, QRect(item->mapTo(x, QPoint(0, 0)), item->size())});
            item = x = proxy->scene()->views().first();
            continue;
        }
        if (auto *area = qobject_cast<const QAbstractScrollArea *>(up->parentWidget());
            area && area->viewport() == up) {
            const QPoint scrolled(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value());
            places.prepend({area, QRect(item->mapTo(up, QPoint(0, 0)) + scrolled, item->size())});
            item = x = area;
            continue;
        }
        x = up;
    }
    places.prepend({page, QRect(item->mapTo(page, QPoint(0, 0)), item->size())});
    return places;
}

// True when a reader reads `b` before `a`: side by side (in one row: they share half the
// height of the lower one or more), when `b` starts left of `a`; else when `b` starts
// above `a`.
bool readBefore(const QRect &b, const QRect &a) {
    const int shared = std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top()) + 1;
    if (2 * shared >= std::min(a.height(), b.height())) return b.left() < a.left();
    return b.top() < a.top();
}

// True when a reader of the page reads the stop placed at `b` before the one at `a`
// (readingPlaces): by the places of the first part they do not share.
bool readBefore(const QList<ReadingPlace> &b, const QList<ReadingPlace> &a) {
    for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i) {
        const bool samePart = i + 1 < a.size() && i + 1 < b.size() && a.at(i + 1).part == b.at(i + 1).part;
        if (!samePart) return readBefore(b.at(i).rect, a.at(i).rect);
    }
    return b.size() < a.size(); // a part before what it holds
}

QString placeText(const QList<ReadingPlace> &places) {
    QStringList out;
    for (const ReadingPlace &p : places)
        out << QStringLiteral("%1,%2 %3x%4").arg(p.rect.x()).arg(p.rect.y()).arg(p.rect.width()).arg(p.rect.height());
    return out.join(QStringLiteral(" / "));
}
} // namespace

class LooksTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        ProductConfig::setCurrent(Product::bequora);
        applyScheme(Brightness::Light);
    }
    void cleanup() {
        ProductConfig::setCurrent(Product::bequora);
        applyScheme(Brightness::Light);
    }

    // ---- contrast, from the theme's colours

    void verifiedGreenReads_data() { addSchemeRows(); }
    void verifiedGreenReads() {
        QFETCH(Brightness, brightness);
        const ColorScheme scheme = ColorScheme::fromSeed(ProductConfig::seedColor(), brightness);
        for (const QColor &background :
             {scheme.surface, scheme.surfaceContainerLowest, scheme.surfaceContainerLow, scheme.surfaceContainer,
              scheme.surfaceContainerHigh, scheme.surfaceContainerHighest})
            QVERIFY2(platform::ui::contrastRatio(scheme.success, background) >= 4.5,
                     qPrintable(scheme.success.name() + QStringLiteral(" on ") + background.name()));

        // The badge under a recorded story uses it.
        ScreenFixture f(ScreenFixture::Options{.windowSize = QSize(1280, 720),
                                               .fallback = standin::FakeService::Fallback::StandIn});
        applyScheme(brightness);
        f.signInToStandIn(QStringLiteral("Ada"), QStringLiteral("ada@example.org"));
        auto *screen = f.open(new StoryDetailScreen(recordedStory(f)));
        QVERIFY(f.waitUntil([screen] {
            const auto badges = screen->findChildren<VerifiedOriginalBadge *>();
            return !badges.isEmpty() && std::all_of(badges.begin(), badges.end(), [](VerifiedOriginalBadge *b) {
                return b->status() == VerifiedOriginalBadge::Status::Verified;
            });
        }));
        for (auto *badge : screen->findChildren<VerifiedOriginalBadge *>()) {
            auto *mark = badge->findChild<platform::ui::IconLabel *>();
            QVERIFY(mark);
            QCOMPARE(mark->color(), Theme::current().success);
            QVERIFY(platform::ui::contrastRatio(mark->color(), Theme::current().surface) >= 4.5);
        }
    }

    void microphoneShowsOnItsButton_data() { addSchemeRows(); }
    void microphoneShowsOnItsButton() {
        QFETCH(Brightness, brightness);
        ScreenFixture f;
        applyScheme(brightness);
        f.signIn();
        f.fake.replyJson("GET", QStringLiteral("/v1/bequora/coverage"), 200,
                         QJsonObject{{"percent_years", 0},
                                     {"covered_years", 0},
                                     {"total_years", 0},
                                     {"periods", QJsonArray{}},
                                     {"gaps", QJsonArray{}},
                                     {"chapters", QJsonArray{}},
                                     {"unexplained", QJsonArray{}}});
        f.fake.replyJson("GET", QStringLiteral("/v1/bequora/next-question"), 200,
                         QJsonObject{{"question", "Where did you grow up?"}});
        auto *screen = f.open(new CoverageScreen);
        QVERIFY(f.waitUntil([screen] { return screen->startButton() != nullptr; }));
        const QColor stroke = strokeColour(screen->startButton()->icon(), 18);
        QVERIFY(stroke.isValid());
        // A filled button: its icon against the primary colour, at least 3:1 (WCAG's
        // figure for graphics).
        QVERIFY2(platform::ui::contrastRatio(stroke, Theme::current().primary) >= 3.0,
                 qPrintable(stroke.name() + QStringLiteral(" on ") + Theme::current().primary.name()));
    }

    // ---- the keyboard focus, seen

    // A focused button shows a ring that stands out at least 3:1 (WCAG's figure for
    // graphics) from the button's fill where it meets the fill and from what lies behind
    // the button where it meets that: every button kind on every surface it is put on,
    // in the light and the dark scheme of both products. Measured on the drawn button.
    // A switch's ring, round its track, the same (its ring once lay on the track, lost
    // in one that is on).
    void focusRingStandsOut_data() {
        QTest::addColumn<QColor>("seed");
        QTest::addColumn<Brightness>("brightness");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("surface");
        for (const auto &[product, seed] : {std::pair{"bequora", 0x8A5A2B}, std::pair{"kestrune", 0x6B4EFF}})
            for (const auto &[scheme, brightness] :
                 {std::pair{"light", Brightness::Light}, std::pair{"dark", Brightness::Dark}})
                for (const QString &surface : focusSurfaces())
                    for (const QString &kind : focusKinds()) {
                        // The snack bar holds its action alone, and the action is found nowhere else.
                        if ((surface == QStringLiteral("snack bar")) != (kind == QStringLiteral("snack bar action")))
                            continue;
                        QTest::newRow(
                            qPrintable(QStringLiteral("%1 %2, %3 on %4")
                                           .arg(QLatin1String(product), QLatin1String(scheme), kind, surface)))
                            << QColor(seed) << brightness << kind << surface;
                    }
    }
    void focusRingStandsOut() {
        QFETCH(QColor, seed);
        QFETCH(Brightness, brightness);
        QFETCH(QString, kind);
        QFETCH(QString, surface);
        Theme::apply(seed, brightness);
        QWidget window;
        window.resize(360, 160);
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(16, 16, 16, 16);
        QWidget *ground = makeSurface(surface);
        column->addWidget(ground);
        auto *row = new QHBoxLayout(ground);
        row->setContentsMargins(24, 24, 24, 24);
        QAbstractButton *button = makeFocusButton(kind, ground);
        if (qobject_cast<platform::ui::FloatingButton *>(button) == nullptr) {
            QWidget *item = button;
            while (item->parentWidget() != ground) item = item->parentWidget();
            row->addWidget(item, 0, Qt::AlignCenter);
        }
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        for (const FocusLook &look : focusLooks(&window, button)) {
            QVERIFY2(look.ringWidth >= 2, qPrintable(look.side + QStringLiteral(": no ring drawn")));
            const double againstBehind = platform::ui::contrastRatio(look.outer, look.behind);
            const double againstFill = platform::ui::contrastRatio(look.inner, look.fill);
            QVERIFY2(againstBehind >= 3.0, qPrintable(QStringLiteral("%1: %2 against %3 behind: %4")
                                                          .arg(look.side, look.outer.name(), look.behind.name())
                                                          .arg(againstBehind, 0, 'f', 2)));
            QVERIFY2(againstFill >= 3.0, qPrintable(QStringLiteral("%1: %2 against the fill %3: %4")
                                                        .arg(look.side, look.inner.name(), look.fill.name())
                                                        .arg(againstFill, 0, 'f', 2)));
        }
    }

    // ---- every Tab stop shows its focus

    // Tabbing through a main page of either product, with data in it (fillMainPages),
    // every stop the keyboard reaches shows that it holds the focus as plainly as a
    // button's ring: the area of the focused control, in a picture of the window,
    // changes by 3:1 or more with the Tab that reached it (against a picture without
    // the focus, taken at the same place when the Tab scrolled the page), in as many
    // pixels as a stroke of 2 px across both ends of what shows the focus (a list's
    // current row), for every stop until the focus is back where it started. The
    // journal's feed switch, on, showed a ring lost in its track.
    void everyTabStopShowsItsFocus_data() {
        addMainPageColumns();
        QTest::addColumn<Brightness>("brightness");
        for (const auto &[scheme, brightness] :
             {std::pair{"light", Brightness::Light}, std::pair{"dark", Brightness::Dark}}) {
            for (int tab = 0; tab < storyTabs().size(); ++tab)
                QTest::newRow(
                    qPrintable(QStringLiteral("story, %1, %2").arg(storyTabs().at(tab), QLatin1String(scheme))))
                    << Product::bequora << tab << brightness;
            for (int tab = 0; tab < memoriesTabs().size(); ++tab)
                QTest::newRow(
                    qPrintable(QStringLiteral("memories, %1, %2").arg(memoriesTabs().at(tab), QLatin1String(scheme))))
                    << Product::kestrune << tab << brightness;
        }
    }
    void everyTabStopShowsItsFocus() {
        QFETCH(Product, product);
        QFETCH(int, tab);
        QFETCH(Brightness, brightness);
        MainPage main(product);
        applyScheme(brightness);
        QVERIFY(main.show(tab));
        QWidget *window = main.window;
        if (QWidget *focus = QApplication::focusWidget()) focus->clearFocus();
        settle();

        QStringList blind;
        QWidget *first = nullptr;
        QWidget *previous = nullptr;
        int stops = 0;
        for (;; ++stops) {
            QVERIFY2(stops < 200, "the focus never came back to where it started");
            const QImage before = window->grab().toImage();
            const QList<int> scrolled = scrollPositions(window);
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Tab);
            settle();
            QWidget *focus = QApplication::focusWidget();
            QVERIFY2(focus, "the Tab left the focus nowhere");
            QVERIFY2(focus != previous, qPrintable(QStringLiteral("the Tab stays on ") + describe(focus)));
            if (focus == first) break;
            if (!first) first = focus;
            QImage without = before;
            if (scrollPositions(window) != scrolled) {
                focus->clearFocus();
                without = window->grab().toImage();
                focus->setFocus(Qt::TabFocusReason);
                settle();
            }
            const QImage with = window->grab().toImage();
            const QRect area = drawnArea(focus, window);
            QRect except = previous ? drawnArea(previous, window) : QRect();
            if (except.contains(area)) except = QRect();
            // Counted in the pixels that differ 3:1 or more from the same pixels without
            // the focus (WCAG's figure for a focus indicator against what it replaces,
            // which a button's ring meets all round): at least as many as a stroke of
            // 2 px across both ends of what shows the focus.
            const QRect part = focusedPart(focus, window);
            const int changed = visiblyChanged(without, with, area, except, 3.0);
            if (changed < 4 * std::min(part.width(), part.height()))
                blind << QStringLiteral("%1 (%2 pixels changed 3:1 or more, on %3x%4)")
                             .arg(describe(focus))
                             .arg(changed)
                             .arg(part.width())
                             .arg(part.height());
            previous = focus;
        }
        QVERIFY2(stops > 1, "no Tab stop on the page");
        QVERIFY2(blind.isEmpty(),
                 qPrintable(QStringLiteral("stops that show no focus: ") + blind.join(QStringLiteral("; "))));
    }

    // Tab goes round every main page of both products, with data in it, through the tab
    // bar: from the page's first stop (the one after the chosen tab) through the page to
    // the chosen tab and back to that first stop, each stop once, never held anywhere
    // (the family tree once kept it); Shift+Tab goes the same round the other way.
    void tabGoesRoundEveryMainPage_data() {
        addMainPageColumns();
        for (int tab = 0; tab < storyTabs().size(); ++tab)
            QTest::newRow(qPrintable(QStringLiteral("story, %1").arg(storyTabs().at(tab)))) << Product::bequora << tab;
        for (int tab = 0; tab < memoriesTabs().size(); ++tab)
            QTest::newRow(qPrintable(QStringLiteral("memories, %1").arg(memoriesTabs().at(tab))))
                << Product::kestrune << tab;
    }
    void tabGoesRoundEveryMainPage() {
        QFETCH(Product, product);
        QFETCH(int, tab);
        MainPage main(product);
        QVERIFY(main.show(tab));
        QWidget *chosen = main.chosenTab();
        chosen->setFocus(Qt::TabFocusReason);
        QVERIFY(main.f.waitUntil([chosen] { return chosen->hasFocus(); }));
        QTest::keyClick(chosen, Qt::Key_Tab);
        settle();
        QWidget *first = QApplication::focusWidget();
        QVERIFY(first);
        QVERIFY2(main.page()->isAncestorOf(first), qPrintable(describe(first)));

        // One round each way, from the first stop back to it.
        const auto round = [&](bool forward) {
            QList<QWidget *> stops{first};
            for (int press = 0; press < 200; ++press) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, forward ? Qt::NoModifier : Qt::ShiftModifier);
                settle();
                QWidget *focus = QApplication::focusWidget();
                if (!focus || focus == first) break;
                if (stops.contains(focus)) return stops << nullptr << focus; // held, or round again early
                stops << focus;
            }
            return stops;
        };
        const QList<QWidget *> ahead = round(true);
        const QList<QWidget *> back = round(false);
        const auto names = [](const QList<QWidget *> &stops) {
            QStringList out;
            for (const QWidget *w : stops) out << (w ? describe(w) : QStringLiteral("... again:"));
            return out.join(QStringLiteral("\n  "));
        };
        QVERIFY2(QApplication::focusWidget() == first && !ahead.contains(nullptr) && !back.contains(nullptr),
                 qPrintable(QStringLiteral("Tab:\n  %1\nShift+Tab:\n  %2").arg(names(ahead), names(back))));
        QVERIFY2(ahead.size() >= 2, qPrintable(names(ahead)));
        // Forward: the page's stops, then the chosen tab last; back: the same reversed.
        QCOMPARE(ahead.last(), chosen);
        for (QWidget *stop : ahead.mid(0, ahead.size() - 1))
            QVERIFY2(main.page()->isAncestorOf(stop), qPrintable(describe(stop)));
        QList<QWidget *> reversed(ahead.rbegin(), ahead.rend());
        reversed.prepend(reversed.takeLast()); // the round back starts at the first stop too
        QCOMPARE(back, reversed);
    }

    // Tab goes through every main page of both products, with data in it, in the order
    // its controls are read: each stop of the page after the one before it, top to bottom
    // and, side by side, left to right. A stop inside a scrolling column or a
    // pan-and-zoom area (the family tree) is placed where it lies in what scrolls, and
    // that where it lies on the page. The Me tab, with no connections yet, once went from
    // "Sign Out" at its end up to the "Go" of its invitation near its top.
    void tabFollowsTheReadingOrder_data() {
        addMainPageColumns();
        QTest::addColumn<bool>("connections");
        for (int tab = 0; tab < storyTabs().size(); ++tab)
            QTest::newRow(qPrintable(QStringLiteral("story, %1").arg(storyTabs().at(tab))))
                << Product::bequora << tab << true;
        for (int tab = 0; tab < memoriesTabs().size(); ++tab)
            QTest::newRow(qPrintable(QStringLiteral("memories, %1").arg(memoriesTabs().at(tab))))
                << Product::kestrune << tab << true;
        QTest::newRow("memories, Me, no connections yet")
            << Product::kestrune << int(memoriesTabs().indexOf("Me")) << false;
    }
    void tabFollowsTheReadingOrder() {
        QFETCH(Product, product);
        QFETCH(int, tab);
        QFETCH(bool, connections);
        MainPage main(product, connections);
        QVERIFY(main.show(tab));
        QWidget *chosen = main.chosenTab();
        chosen->setFocus(Qt::TabFocusReason);
        QVERIFY(main.f.waitUntil([chosen] { return chosen->hasFocus(); }));

        // The page's stops in the Tab's order, each where it is read (inside a pan-and-zoom
        // area, the control that holds the keyboard in its content).
        QStringList stops;
        QList<QList<ReadingPlace>> places;
        for (int press = 0; press < 200; ++press) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            settle();
            QWidget *focus = QApplication::focusWidget();
            QVERIFY(focus);
            if (focus == chosen) break;
            if (!main.page()->isAncestorOf(focus)) continue; // outside the page (none here)
            QWidget *stop = focus;
            if (auto *area = qobject_cast<platform::ui::PanZoomArea *>(focus); area && area->content())
                if (QWidget *inside = area->content()->focusWidget()) stop = inside;
            places << readingPlaces(stop, main.page());
            stops << describe(stop) + QStringLiteral(" at ") + placeText(places.last());
        }
        QCOMPARE(QApplication::focusWidget(), chosen); // round the page and back
        QVERIFY2(!stops.isEmpty(), qPrintable(stops.join(QLatin1Char('\n'))));
        if (!connections) QVERIFY(stops.join(QLatin1Char('\n')).contains(QStringLiteral("\"Go\"")));
        QStringList outOfOrder;
        for (qsizetype i = 1; i < places.size(); ++i)
            if (readBefore(places.at(i), places.at(i - 1)))
                outOfOrder << stops.at(i - 1) + QStringLiteral("\n    then ") + stops.at(i);
        QVERIFY2(outOfOrder.isEmpty(),
                 qPrintable(QStringLiteral("read before the stop before it:\n  ") +
                            outOfOrder.join(QStringLiteral("\n  ")) + QStringLiteral("\nall stops:\n  ") +
                            stops.join(QStringLiteral("\n  "))));
    }

    // ---- one kind of face

    // A bar over each main page of both products, with data in it (fillMainPages), at
    // 1280x720 and 900x600: a snack bar, and on a tab of the memories product also its
    // tip (as on its first taps), covers no control of the page, neither as the page
    // shows nor with each of its scrolling areas at its end: it stands above the page's
    // floating button, and each list, grid, column or pan-and-zoom area of the page ends
    // its view and its scroll bars above the bar, so that its last row comes clear of it.
    void aBarCoversNoControlOfAMainPage_data() {
        addMainPageColumns();
        QTest::addColumn<bool>("tip");
        QTest::addColumn<QSize>("window");
        for (const QSize size : {QSize(1280, 720), QSize(900, 600)}) {
            const QString at = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
            for (int tab = 0; tab < storyTabs().size(); ++tab)
                QTest::newRow(qPrintable(QStringLiteral("story, %1, snack bar, %2").arg(storyTabs().at(tab), at)))
                    << Product::bequora << tab << false << size;
            for (int tab = 0; tab < memoriesTabs().size(); ++tab)
                for (const bool tip : {false, true})
                    QTest::newRow(qPrintable(QStringLiteral("memories, %1, %2, %3")
                                                 .arg(memoriesTabs().at(tab),
                                                      tip ? QStringLiteral("tip") : QStringLiteral("snack bar"), at)))
                        << Product::kestrune << tab << tip << size;
        }
    }
    void aBarCoversNoControlOfAMainPage() {
        QFETCH(Product, product);
        QFETCH(int, tab);
        QFETCH(bool, tip);
        QFETCH(QSize, window);
        MainPage main(product);
        QVERIFY(main.show(tab));
        main.f.resizeWindow(window);
        platform::ui::SnackBarHost *host = main.f.window->snackBars();
        host->setDefaultDuration(std::chrono::minutes(10)); // it stays while the test looks
        QString text = QStringLiteral("Saved.");
        if (tip) {
            // As on the tab's first tap: another tab chosen, then this one again.
            testsupport::runTask(LocalStorage::setSetting(QStringLiteral("tab_visit_") + QString::number(tab), 0));
            tap(main.tabs->destinations().at(tab == 0 ? 1 : 0));
            settle();
            tap(main.tabs->destinations().at(tab));
            text = KestruneShell::tabTips().at(tab).text;
        } else {
            platform::ui::showSnackBar(main.page(), QStringLiteral("Saved."));
        }
        QVERIFY(main.f.waitUntil([&] { return host->currentText() == text; }));
        // The page laid out around the bar (its scrolling areas ending above it).
        QStringList under;
        const auto clear = [&] {
            under = controlsUnderSnackBar(main.page());
            return under.isEmpty();
        };
        QVERIFY2(main.f.waitUntil(clear), qPrintable(under.join(QLatin1Char('\n'))));

        int scrolled = 0;
        for (QAbstractScrollArea *area : main.page()->findChildren<QAbstractScrollArea *>()) {
            QScrollBar *scroll = area->verticalScrollBar();
            if (!isShown(area) || scroll->maximum() <= 0) continue;
            scroll->setValue(scroll->maximum());
            ++scrolled;
        }
        QVERIFY2(main.f.waitUntil(clear), qPrintable(QStringLiteral("with %1 areas at their end:\n").arg(scrolled) +
                                                     under.join(QLatin1Char('\n'))));
        QCOMPARE(host->currentText(), text);
    }

    void moodFacesComeFromOneFont() {
        ScreenFixture f;
        f.signIn();
        f.fake.replyJson("GET", QStringLiteral("/v1/journal"), 200, QJsonArray{});
        f.fake.replyJson("GET", QStringLiteral("/v1/bequora/profile"), 200, QJsonObject{});
        auto *journal = f.open(new JournalScreen);
        QVERIFY(f.waitUntil([journal] { return findButton(QStringLiteral("Write"), journal) != nullptr; }));
        QSet<QString> journalFamilies;
        int faces = 0;
        for (QToolButton *button : shownWidgets<QToolButton>(journal)) {
            if (button->toolTip().isEmpty() || button->text().isEmpty() || !button->icon().isNull()) continue;
            journalFamilies += drawingFamilies(button->text(), button->font());
            ++faces;
        }
        QCOMPARE(faces, 5);
        QCOMPARE(journalFamilies.size(), 1);

        auto *selector = new MoodSelector(3);
        auto *page = new QWidget;
        (new QVBoxLayout(page))->addWidget(selector);
        f.open(page);
        QSet<QString> selectorFamilies;
        const auto emoji = selector->findChildren<QLabel *>(QStringLiteral("moodEmoji"));
        QCOMPARE(emoji.size(), 5);
        for (QLabel *label : emoji) selectorFamilies += drawingFamilies(label->text(), label->font());
        QCOMPARE(selectorFamilies.size(), 1);
    }

    // ---- the date picker in the theme

    void datePickerUsesTheTheme_data() { addSchemeRows(); }
    void datePickerUsesTheTheme() {
        QFETCH(Brightness, brightness);
        applyScheme(brightness);
        const ColorScheme &c = Theme::current();
        platform::ui::DatePickerDialog dialog(QDate(2026, 12, 14), QDate(1900, 1, 1), QDate(2126, 1, 1));
        // Week-ends in the same colour as other days.
        for (int day = Qt::Monday; day <= Qt::Sunday; ++day)
            QCOMPARE(dialog.calendar()->weekdayTextFormat(Qt::DayOfWeek(day)).foreground().color(), c.onSurface);
        // The theme's icons on the month arrows; words only on OK and Cancel.
        const std::pair<const char *, const char *> arrows[] = {{"qt_calendar_prevmonth", "chevron_left"},
                                                                {"qt_calendar_nextmonth", "chevron_right"}};
        for (const auto &[name, iconName] : arrows) {
            auto *button = dialog.calendar()->findChild<QToolButton *>(QString::fromLatin1(name));
            QVERIFY(button);
            QCOMPARE(
                button->icon().pixmap(24, 24).toImage(),
                platform::ui::icon(QString::fromLatin1(iconName), c.onSurfaceVariant, 24).pixmap(24, 24).toImage());
        }
        for (QAbstractButton *button : dialog.buttons()->buttons()) QVERIFY(button->icon().isNull());
        auto *year = dialog.calendar()->findChild<QSpinBox *>(QStringLiteral("qt_calendar_yearedit"));
        QVERIFY(year);
        QCOMPARE(year->buttonSymbols(), QAbstractSpinBox::NoButtons);
    }

    // ---- drop-down lists

    void dropDownShowsWholeItems() {
        testsupport::ui::TestWindow window(QSize(600, 500));
        auto *page = new QWidget;
        auto *column = new QVBoxLayout(page);
        auto *box = new QComboBox(page);
        for (const char *item : {"7 days", "14 days", "30 days", "60 days", "90 days", "If I can no longer decide"})
            box->addItem(QString::fromLatin1(item));
        box->setCurrentIndex(2);
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(4);
        box->setFixedWidth(110); // narrower than its longest item
        column->addWidget(box);
        column->addStretch(1);
        window.navigator()->push(page);
        settle();
        box->showPopup();
        QAbstractItemView *list = box->view();
        QVERIFY(waitFor([list] { return list->isVisible(); }));
        // Every item shows whole once the list is laid out (else `wrong` says what not).
        const int lineHeight = box->fontMetrics().height();
        QStringList wrong;
        const auto whole = [&] {
            wrong.clear();
            const QRect visible = list->viewport()->rect();
            for (int row = 0; row < box->count(); ++row) {
                const QRect item = list->visualRect(box->model()->index(row, 0));
                if (!visible.contains(item)) wrong << box->itemText(row) + QStringLiteral(": outside the list");
                if (item.height() < lineHeight + 8) wrong << box->itemText(row) + QStringLiteral(": too low");
                if (box->fontMetrics().horizontalAdvance(box->itemText(row)) > item.width())
                    wrong << box->itemText(row) + QStringLiteral(": too narrow");
            }
            return wrong.isEmpty();
        };
        QVERIFY2(waitFor(whole), qPrintable(wrong.join(QStringLiteral("; "))));
        box->hidePopup();
    }

    // ---- the new-successor dialog fits its window

    void successorDialogFits_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("600") << 600;
        QTest::newRow("1280") << 1280;
    }
    void successorDialogFits() {
        QFETCH(int, width);
        ScreenFixture f(ScreenFixture::Options{.windowSize = QSize(width, 720)});
        CustodyScreen *screen = openCustody(f);
        QVERIFY(screen);
        auto task = screen->addSuccessor();
        QVERIFY(f.waitUntil([&] { return f.overlay<platform::ui::AlertDialog>() != nullptr; }));
        auto *dialog = f.overlay<platform::ui::AlertDialog>();
        // Laid out in its window (the panel follows its content's layout a turn later).
        f.waitUntil(
            [&] { return dialog->width() <= width && outside(dialog).isEmpty() && clippedLabels(dialog).isEmpty(); });
        QVERIFY(dialog->width() <= width);
        QCOMPARE(outside(dialog).join(QStringLiteral("; ")), QString());
        QCOMPARE(clippedLabels(dialog), QStringList{});

        // Tabbing through every control never scrolls the content sideways.
        findField(QStringLiteral("Name"), dialog)->setFocus();
        const auto areas = dialog->findChildren<QScrollArea *>();
        for (int step = 0; step < 10; ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            settle();
            for (QScrollArea *area : areas) {
                QCOMPARE(area->horizontalScrollBar()->value(), 0);
                QVERIFY(!area->widget() || area->widget()->x() == 0);
                QVERIFY(!area->widget() || area->widget()->width() <= area->viewport()->width());
            }
            QWidget *focus = QApplication::focusWidget();
            QVERIFY(focus);
            if (dialog->isAncestorOf(focus)) {
                const QRect r(focus->mapTo(dialog, QPoint(0, 0)), focus->size());
                QVERIFY2(r.left() >= 0 && r.right() < dialog->width(), focus->metaObject()->className());
            }
        }
        tapOutsideOverlay(f.navigator());
    }

    // ---- tab bars in the theme

    // The tab bars of New Memory, Time Capsules and Questions from family are the
    // theme's: tabs on the page's own surface (no grey, framed tabs), the chosen one
    // marked by a bar in the primary colour under it.
    void tabBarsUseTheTheme_data() {
        QTest::addColumn<Brightness>("brightness");
        QTest::addColumn<QString>("screen");
        for (const auto &[scheme, brightness] :
             {std::pair{"light", Brightness::Light}, std::pair{"dark", Brightness::Dark}})
            for (const char *screen : {"new memory", "capsules", "questions from family"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(screen), QLatin1String(scheme))))
                    << brightness << QString::fromLatin1(screen);
    }
    void tabBarsUseTheTheme() {
        QFETCH(Brightness, brightness);
        QFETCH(QString, screen);
        ScreenFixture f(ScreenFixture::Options{.windowSize = QSize(1280, 720)});
        applyScheme(brightness);
        f.signIn();
        QTabBar *bar = nullptr;
        if (screen == QStringLiteral("new memory")) {
            f.fake.replyJson("GET", QStringLiteral("/v1/memories/"), 200, QJsonArray{});
            bar = f.open(new NewMemoryScreen)->tabBar();
        } else if (screen == QStringLiteral("capsules")) {
            bar = f.open(new CapsulesScreen)->tabBar();
        } else {
            for (const char *list : {"queue", "invites", "can-ask", "sent"})
                f.fake.replyJson("GET", QStringLiteral("/v1/bequora/family-prompts/") + QLatin1String(list), 200,
                                 QJsonArray{});
            auto *prompts = f.open(new FamilyPromptsScreen);
            QVERIFY(f.waitUntil([prompts] { return !prompts->isLoading() && isShown(prompts->tabs()); }));
            bar = prompts->tabs()->tabBar();
        }
        QVERIFY(bar);
        QVERIFY(f.waitUntil([bar] { return isShown(bar) && bar->count() > 1; }));
        QWidget *window = f.navigator()->window();
        const ColorScheme &c = Theme::current();
        const auto near = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
                   std::abs(a.blue() - b.blue()) <= 3;
        };
        // What a picture of the bar shows out of the theme; nothing once it is drawn.
        QStringList off;
        const auto inTheme = [&] {
            off.clear();
            const QImage picture = window->grab().toImage();
            const auto at = [&](QPoint p) { return picture.pixelColor(bar->mapTo(window, p)); };
            const QRect chosen = bar->tabRect(bar->currentIndex());
            const QColor mark = at(QPoint(chosen.center().x(), chosen.bottom() - 1));
            if (!near(mark, c.primary)) off << mark.name() + QStringLiteral(" under the chosen tab");
            for (int i = 0; i < bar->count(); ++i) {
                if (i == bar->currentIndex()) continue;
                const QRect tab = bar->tabRect(i);
                for (const QPoint p : {tab.topLeft() + QPoint(3, 3), QPoint(tab.center().x(), tab.bottom() - 1)}) {
                    const QColor ground = at(p);
                    if (!near(ground, c.surface))
                        off << bar->tabText(i) + QStringLiteral(": ") + ground.name() +
                                   QStringLiteral(" where the surface is ") + c.surface.name();
                }
            }
            return off.isEmpty();
        };
        QVERIFY2(f.waitUntil(inTheme), qPrintable(off.join(QStringLiteral("; "))));
    }

    // ---- the file chooser shows its own buttons

    // Its accept button ("Open" or "Save") and "Cancel" lie whole inside the chooser's
    // panel and the window, at a small and at usual windows, also with a long filter
    // (which once made the type list wider than the panel and pushed the buttons out).
    void fileChooserShowsItsButtons_data() {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<bool>("save");
        for (const QSize size : {QSize(600, 480), QSize(600, 720), QSize(1280, 720), QSize(1400, 900)}) {
            const QByteArray name = QByteArray::number(size.width()) + "x" + QByteArray::number(size.height());
            QTest::newRow(("open " + name).constData()) << size << false;
            QTest::newRow(("save " + name).constData()) << size << true;
        }
    }
    void fileChooserShowsItsButtons() {
        QFETCH(QSize, window);
        QFETCH(bool, save);
        ScreenFixture f(ScreenFixture::Options{.windowSize = window});
        platform::ui::FileChooserOptions options;
        options.mode =
            save ? platform::ui::FileChooserOptions::Mode::Save : platform::ui::FileChooserOptions::Mode::OpenOne;
        options.title = save ? QStringLiteral("Save") : QStringLiteral("Choose a photo");
        options.folder = QDir::tempPath();
        // The media picker's filter for photos: the longest the application offers.
        options.filters = platform::media::FileDialogMediaPicker::imageFilters();
        auto task = platform::ui::chooseFiles(f.navigator(), options);
        QVERIFY(f.waitUntil([&] { return f.overlay<platform::ui::FileChooser>() != nullptr; }));
        auto *chooser = f.overlay<platform::ui::FileChooser>();
        QWidget *top = f.navigator()->window();
        const QStringList texts{save ? QStringLiteral("Save") : QStringLiteral("Open"), QStringLiteral("Cancel")};
        // Laid out in its panel: each button found and drawn whole inside it.
        f.waitUntil([&] {
            return std::all_of(texts.begin(), texts.end(), [&](const QString &text) {
                QAbstractButton *button = findButton(text, chooser->dialog());
                const QRect drawn = button ? drawnArea(button, top) : QRect();
                return button && drawn.size() == button->size() &&
                       QRect(chooser->mapTo(top, QPoint(0, 0)), chooser->size()).contains(drawn);
            });
        });
        for (const QString &text : texts) {
            QAbstractButton *button = findButton(text, chooser->dialog());
            QVERIFY2(button, qPrintable(text));
            const QRect drawn = drawnArea(button, top);
            QCOMPARE(drawn.size(), button->size());
            QVERIFY2(QRect(chooser->mapTo(top, QPoint(0, 0)), chooser->size()).contains(drawn), qPrintable(text));
        }
        tapOutsideOverlay(f.navigator());
    }

    // ---- saving the custody export

    void unnamedFilesAreNamedByWhatTheyAre() {
        const QString name = platform::device::defaultFileName(QStringLiteral("application/zip"), QDate(2026, 12, 14));
        QVERIFY2(!name.startsWith(QStringLiteral("shared")), qPrintable(name));
        QVERIFY2(name.endsWith(QStringLiteral(" 2026-12-14.zip")), qPrintable(name));
    }

    void exportIsSavedFromTheWindow_data() {
        QTest::addColumn<bool>("replace");
        QTest::newRow("new file") << false;
        QTest::newRow("replacing the file of the day") << true;
    }
    void exportIsSavedFromTheWindow() {
        QFETCH(bool, replace);
        QTemporaryDir home;
        const QString documents = QDir(home.path()).filePath(QStringLiteral("Documents"));
        QVERIFY(QDir().mkpath(documents));
        const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", home.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", QDir(home.path()).filePath(QStringLiteral(".config")).toLocal8Bit());
        const auto restore = qScopeGuard([&] {
            qputenv("HOME", oldHome);
            if (oldConfig.isNull()) qunsetenv("XDG_CONFIG_HOME");
            else qputenv("XDG_CONFIG_HOME", oldConfig);
        });
        const QString name = CustodyScreen::packageFileName(false, QDate::currentDate());
        QCOMPARE(name, QStringLiteral("bequora-custody-record-%1.zip").arg(QDate::currentDate().toString(Qt::ISODate)));
        const QString path = QDir(documents).filePath(name);
        if (replace) {
            QFile earlier(path);
            QVERIFY(earlier.open(QIODevice::WriteOnly));
            earlier.write("earlier");
        }

        ScreenFixture f(ScreenFixture::Options{.windowSize = QSize(1280, 720)});
        platform::ScopedService<platform::device::ShareSheet> desktop(
            std::make_shared<platform::device::DesktopShareSheet>());
        CustodyScreen *screen = openCustody(f);
        QVERIFY(screen);
        const QByteArray package("PK\x05\x06" + QByteArray(18, '\0'));
        f.fake.reply("GET", kExport, standin::Reply::text(200, package, "application/zip"));
        QWidget *window = f.navigator()->window();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        tap(findButton(QStringLiteral("Export record"), screen));

        // The chooser opens inside the window, in the documents folder, with the name.
        QVERIFY(f.waitUntil([&] { return f.overlay<platform::ui::FileChooser>() != nullptr; }));
        auto *chooser = f.overlay<platform::ui::FileChooser>();
        auto *nameField = chooser->dialog()->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        // Shown in the documents folder, the name in its field.
        f.waitUntil([&] {
            return QFileInfo(chooser->dialog()->directory().absolutePath()).canonicalFilePath() ==
                       QFileInfo(documents).canonicalFilePath() &&
                   nameField && nameField->text() == name;
        });
        QVERIFY(!chooser->dialog()->isWindow());
        QCOMPARE(chooser->window(), window);
        for (QWidget *top : QApplication::topLevelWidgets())
            QVERIFY2(top == window || !top->isVisible(), top->metaObject()->className());
        QCOMPARE(chooser->dialog()->acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(QFileInfo(chooser->dialog()->directory().absolutePath()).canonicalFilePath(),
                 QFileInfo(documents).canonicalFilePath());
        QVERIFY(nameField);
        QCOMPARE(nameField->text(), name);
        pressEnter(nameField);

        if (replace) {
            // Asked in the window, not by a window of its own.
            QVERIFY(f.waitUntil([&] {
                return f.overlay<platform::ui::AlertDialog>() != nullptr &&
                       f.overlay<platform::ui::AlertDialog>()->title().startsWith(QStringLiteral("Replace"));
            }));
            tap(findButton(QStringLiteral("Replace"), f.overlay()));
        }
        QVERIFY(f.waitUntil([&] { return f.requestedSnackBars().size() == 2; }));
        QCOMPARE(f.requestedSnackBars(), (QStringList{QStringLiteral("Saved to ") + QDir::toNativeSeparators(path),
                                                      CustodyScreen::kShareText}));
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), package);
        QVERIFY(f.waitUntil([&] { return screen->exportButton()->isEnabled(); }));
    }
};

QTEST_MAIN(LooksTest)
#include "tst_looks.moc"

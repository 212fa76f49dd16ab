// The desktop's wheel and keyboard, as the application's window receives them (events
// marked as coming from the system, so that the application hands them on as it does
// for real input): a wheel tick over each kind of value control on a scrolled page
// scrolls the page and leaves the value; a focused control takes the wheel; Enter
// activates a focused button, card, tile or chip; Tab stops at controls only (not at a
// page's scroll area), each scrolled into view; a dialog opens on its first field,
// Enter submits it when its fields are valid and Ctrl+Enter does from a field of
// several lines; Escape and Alt+Left go back; a page, dialog or sheet with unsaved
// work asks first; the keyboard never lands on a control the person did not choose (a
// closed dialog gives it back to its opener, a control that goes away leaves it with
// its page, a new step of a page takes it).

#include "kit/row_list.h"
#include "kit/widgets.h"
#include "platform/ui/app_root.h"
#include "platform/ui/column.h"
#include "platform/ui/date_picker.h"
#include "platform/ui/desktop_behaviour.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/focus.h"
#include "platform/ui/growing_text_edit.h"
#include "platform/ui/navigator.h"
#include "platform/ui/page.h"
#include "platform/ui/pan_zoom_area.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "platform/ui/typed_work.h"
#include "support/run_task.h"
#include "support/ui_helpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

using namespace testsupport::ui;
using namespace platform::ui;
using testsupport::runTask;

namespace {

// The value a control shows, whatever its kind.
QVariant valueOf(QWidget *w) {
    if (auto *combo = qobject_cast<QComboBox *>(w)) return combo->currentIndex();
    if (auto *date = qobject_cast<QDateEdit *>(w)) return date->date();
    if (auto *time = qobject_cast<QTimeEdit *>(w)) return time->time();
    if (auto *spin = qobject_cast<QSpinBox *>(w)) return spin->value();
    if (auto *slider = qobject_cast<QSlider *>(w)) return slider->value();
    return {};
}

// The signal a control sends when its value changes.
const char *changeSignalOf(QWidget *w) {
    if (qobject_cast<QComboBox *>(w)) return SIGNAL(currentIndexChanged(int));
    if (qobject_cast<QDateEdit *>(w)) return SIGNAL(dateChanged(QDate));
    if (qobject_cast<QTimeEdit *>(w)) return SIGNAL(timeChanged(QTime));
    return SIGNAL(valueChanged(int)); // spin box, slider
}

QWidget *makeControl(const QString &kind) {
    if (kind == QLatin1String("drop-down")) {
        auto *combo = new QComboBox;
        combo->addItems({QStringLiteral("Default"), QStringLiteral("7"), QStringLiteral("14"), QStringLiteral("30")});
        combo->setCurrentIndex(1);
        return combo;
    }
    if (kind == QLatin1String("spin box")) {
        auto *spin = new QSpinBox;
        spin->setRange(0, 100);
        spin->setValue(5);
        return spin;
    }
    if (kind == QLatin1String("date field")) return new QDateEdit(QDate(2031, 6, 15));
    if (kind == QLatin1String("time field")) return new QTimeEdit(QTime(10, 30));
    auto *slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, 100);
    slider->setValue(50);
    return slider;
}

// A page whose column is much taller than the window, with `control` in its middle,
// scrolled so that the control is in view and the page can move either way.
struct ScrolledPage {
    TestWindow window;
    QScrollArea *scroll = nullptr;
    QWidget *control = nullptr;

    explicit ScrolledPage(QWidget *c) : control(c) {
        auto *column = new QWidget;
        auto *box = new QVBoxLayout(column);
        auto *above = new QLabel(QStringLiteral("Above"));
        above->setMinimumHeight(1200);
        box->addWidget(above);
        box->addWidget(control);
        auto *below = new QLabel(QStringLiteral("Below"));
        below->setMinimumHeight(1200);
        box->addWidget(below);
        scroll = scrollingColumn(column);
        auto *page = new Page(QStringLiteral("Settings"));
        page->setBody(scroll);
        window.navigator()->setRoot(page);
        settle();
        scrollToShow(scroll, control);
    }
    int position() const { return scroll->verticalScrollBar()->value(); }
};

// A page with a field, pushed above a home page.
Page *pushPage(Navigator *nav, const QString &title, QLineEdit **field = nullptr) {
    auto *page = new Page(title);
    auto *body = new QWidget;
    auto *box = new QVBoxLayout(body);
    auto *edit = new QLineEdit(body);
    edit->setObjectName(QStringLiteral("pageField"));
    box->addWidget(edit);
    box->addStretch(1);
    page->setBody(body);
    nav->push(page);
    settle();
    if (field) *field = edit;
    return page;
}

struct Home {
    TestWindow window;
    Home() {
        window.navigator()->setRoot(new Page(QStringLiteral("Home")));
        settle();
    }
    Navigator *nav() const { return window.navigator(); }
    QWidget *overlay() const { return nav()->topOverlay(); }
};

// A pushed page of a form: a field, then "Open" (which opens what a test gives it) and
// "Save", under the app bar's back arrow.
struct FormPage {
    Home home;
    QPointer<Page> page = new Page(QStringLiteral("Form"));
    QLineEdit *field = nullptr;
    QWidget *part = nullptr; // holds "Open" and "Save": a part of the page that may hide
    QPushButton *open = nullptr;
    QPushButton *save = nullptr;
    std::function<void()> onOpen;

    explicit FormPage(bool withField = true) {
        auto *body = new QWidget;
        auto *box = new QVBoxLayout(body);
        if (withField) {
            field = new QLineEdit(body);
            box->addWidget(field);
        }
        part = new QWidget(body);
        auto *row = new QHBoxLayout(part);
        open = makeButton(QStringLiteral("Open"), ButtonKind::Outlined, {}, part);
        QObject::connect(open, &QPushButton::clicked, [this] { onOpen(); });
        row->addWidget(open);
        save = makeButton(QStringLiteral("Save"), ButtonKind::Filled, {}, part);
        row->addWidget(save);
        box->addWidget(part);
        box->addStretch(1);
        page->setBody(body);
        home.nav()->push(page);
        settle();
    }
    QWidget *back() const { return page->appBar()->backButton(); }
    // A space typed at the focus pressed nothing that closes the page.
    bool spaceKeepsThePage() {
        typeAtFocus(page, QStringLiteral(" "));
        settle();
        return page && home.nav()->pageCount() == 2 && !back()->hasFocus();
    }
};

// A line edit that formats what is typed: the code puts it in capitals as the person
// types (as the person's edit goes on, textEdited).
void formatAsTyped(QLineEdit *line) {
    QObject::connect(line, &QLineEdit::textEdited, line, [line](const QString &text) {
        if (text != text.toUpper()) line->setText(text.toUpper());
    });
}

// The text of a line or text edit.
QString textIn(const QWidget *field) {
    if (const auto *line = qobject_cast<const QLineEdit *>(field)) return line->text();
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(field)) return plain->toPlainText();
    return {};
}

// A route above a home page that holds one field and sets no leave guard: a pushed page,
// a dialog or a sheet, with a line edit, a text edit, a labelled field (TextField) or a
// growing field. In its own window, or in a window a host made around the application's
// root, as the launcher does.
struct TypedRoute {
    std::unique_ptr<QWidget> host; // the host's window, or none
    AppRoot *root = nullptr;
    QPointer<QWidget> content;                                    // the page, or the dialog's or sheet's content
    QWidget *field = nullptr;                                     // what the person types into
    std::shared_ptr<bool> closed = std::make_shared<bool>(false); // outlives a test that fails early

    TypedRoute(const QString &route, const QString &kind, bool inHostWindow = false) {
        if (inHostWindow) {
            host = std::make_unique<QWidget>();
            auto *layout = new QVBoxLayout(host.get());
            layout->setContentsMargins(0, 0, 0, 0);
            root = new AppRoot(host.get());
            layout->addWidget(root);
            host->resize(480, 900);
        } else {
            m_own = std::make_unique<AppRoot>();
            root = m_own.get();
            root->resize(480, 900);
        }
        root->window()->show();
        root->navigator()->setRoot(new Page(QStringLiteral("Home")));

        auto *body = new QWidget;
        auto *box = new QVBoxLayout(body);
        if (kind == QLatin1String("labelled field")) {
            auto *labelled = new TextField(QStringLiteral("Title"), {}, body);
            box->addWidget(labelled);
            field = labelled->lineEdit();
        } else if (kind == QLatin1String("growing field")) {
            field = new GrowingTextEdit(2, 6, body);
            box->addWidget(field);
        } else if (kind == QLatin1String("text edit")) {
            field = new QPlainTextEdit(body);
            box->addWidget(field);
        } else if (kind == QLatin1String("formatting line edit")) {
            auto *line = new QLineEdit(body);
            formatAsTyped(line);
            box->addWidget(line);
            field = line;
        } else {
            field = new QLineEdit(body);
            box->addWidget(field);
        }
        box->addStretch(1);
        if (route == QLatin1String("page")) {
            auto *page = new Page(QStringLiteral("Answer"));
            page->setBody(body);
            content = page;
        } else {
            content = body;
        }
        open(root->navigator(), route, content, closed);
        settle();
    }
    ~TypedRoute() {
        m_own.reset();
        host.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    Navigator *nav() const { return root->navigator(); }
    QWidget *window() const { return root->window(); }
    bool isOnTop() const { return content && nav()->topRoute().widget == content; }

private:
    static QCoro::Task<void> open(Navigator *nav, QString route, QWidget *content, std::shared_ptr<bool> closed) {
        if (route == QLatin1String("page")) co_await nav->push(content);
        else if (route == QLatin1String("dialog")) co_await nav->showDialog(content);
        else co_await nav->showBottomSheet(content);
        *closed = true;
    }
    std::unique_ptr<AppRoot> m_own;
};

} // namespace

class TestDesktopBehaviour : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { Theme::apply(QColor(0x8A5A2B), Brightness::Light); }

    // ---- the wheel

    void wheelOverAValueControlScrollsThePage_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("notches");
        for (const char *kind : {"drop-down", "spin box", "date field", "time field", "slider"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, down").arg(QLatin1String(kind)))) << kind << -1;
            QTest::newRow(qPrintable(QStringLiteral("%1, up").arg(QLatin1String(kind)))) << kind << 1;
        }
    }
    void wheelOverAValueControlScrollsThePage() {
        QFETCH(QString, kind);
        QFETCH(int, notches);
        ScrolledPage p(makeControl(kind));
        QVERIFY(isShown(p.control));
        const QVariant before = valueOf(p.control);
        const int position = p.position();
        QVERIFY(position > 0 && position < p.scroll->verticalScrollBar()->maximum());
        QSignalSpy changed(p.control, changeSignalOf(p.control));
        std::optional<QSignalSpy> activated;
        if (auto *combo = qobject_cast<QComboBox *>(p.control)) activated.emplace(combo, &QComboBox::activated);

        wheelOver(p.control, notches);
        // The page took the tick: whatever it did to the control, it has done.
        QVERIFY(waitFor([&] { return p.position() != position; }));
        QVERIFY(notches < 0 ? p.position() > position : p.position() < position);
        QCOMPARE(valueOf(p.control), before);
        QCOMPARE(changed.count(), 0);
        if (activated) QCOMPARE(activated->count(), 0); // a drop-down that saves when chosen sends nothing
        QVERIFY(!p.control->hasFocus());                // nor does the wheel give it the focus
    }

    // A control the person is working with (it has the focus) takes the wheel.
    void aFocusedValueControlTakesTheWheel_data() {
        QTest::addColumn<QString>("kind");
        for (const char *kind : {"drop-down", "spin box", "date field", "slider"}) QTest::newRow(kind) << kind;
    }
    void aFocusedValueControlTakesTheWheel() {
        QFETCH(QString, kind);
        ScrolledPage p(makeControl(kind));
        p.control->setFocus(Qt::TabFocusReason);
        QVERIFY(waitFor([&] { return p.control->hasFocus(); }));
        const QVariant before = valueOf(p.control);
        const int position = p.position();
        wheelOver(p.control, -1);
        QVERIFY(waitFor([&] { return valueOf(p.control) != before; }));
        QCOMPARE(p.position(), position);
    }

    void valueControlsAreNotFocusedByTheWheel() {
        QComboBox combo;
        QSlider slider;
        QSpinBox spin;
        TestWindow window;
        for (QWidget *w :
             {static_cast<QWidget *>(&combo), static_cast<QWidget *>(&slider), static_cast<QWidget *>(&spin)}) {
            w->ensurePolished();
            QVERIFY2(!(w->focusPolicy() & 0x4), w->metaObject()->className()); // no Qt::WheelFocus
            QVERIFY(w->focusPolicy() & Qt::TabFocus);
            QVERIFY(isWheelValueControl(w));
        }
        QScrollBar bar;
        QVERIFY(!isWheelValueControl(&bar));
    }

    // ---- Enter on a focused button, card, tile or chip

    void enterActivatesTheFocusedControl_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("clicks");
        for (const char *kind : {"button", "tool button", "card", "tile", "chip"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, Return").arg(QLatin1String(kind))))
                << kind << int(Qt::Key_Return) << 1;
            QTest::newRow(qPrintable(QStringLiteral("%1, Enter").arg(QLatin1String(kind))))
                << kind << int(Qt::Key_Enter) << 1;
            QTest::newRow(qPrintable(QStringLiteral("%1, Space").arg(QLatin1String(kind))))
                << kind << int(Qt::Key_Space) << 1;
        }
        QTest::newRow("check box, Return") << "check box" << int(Qt::Key_Return) << 0;
    }
    void enterActivatesTheFocusedControl() {
        QFETCH(QString, kind);
        QFETCH(int, key);
        QFETCH(int, clicks);
        TestWindow window;
        auto *page = new Page(QStringLiteral("Home"));
        auto *body = new QWidget;
        auto *box = new QVBoxLayout(body);
        QAbstractButton *control = nullptr;
        if (kind == QLatin1String("button")) control = makeButton(QStringLiteral("Save"), ButtonKind::Tonal);
        else if (kind == QLatin1String("tool button"))
            control = makeIconButton(QStringLiteral("close"), QStringLiteral("Remove"));
        else if (kind == QLatin1String("card")) {
            auto *card = new CardButton(QStringLiteral("Summer"));
            auto *inside = new QVBoxLayout(card);
            inside->addWidget(plainLabel(QStringLiteral("Summer")));
            control = card;
        } else if (kind == QLatin1String("tile"))
            control = new ListTile(QStringLiteral("lock"), QStringLiteral("Plan"));
        else if (kind == QLatin1String("chip")) {
            auto *chip = new QPushButton(QStringLiteral("Add person"));
            chip->setProperty("chip", true);
            control = chip;
        } else control = new QCheckBox(QStringLiteral("Tiebreaker"));
        control->setFocusPolicy(Qt::StrongFocus);
        box->addWidget(control);
        box->addStretch(1);
        page->setBody(body);
        window.navigator()->setRoot(page);
        settle();
        int clicked = 0;
        connect(control, &QAbstractButton::clicked, control, [&clicked] { ++clicked; });
        control->setFocus(Qt::TabFocusReason);
        QVERIFY(waitFor([&] { return control->hasFocus(); }));
        pressKey(control, Qt::Key(key));
        settle();
        QCOMPARE(clicked, clicks);
        if (kind == QLatin1String("check box")) QVERIFY(!control->isChecked());
    }

    // Focus is drawn plainly on cards, tiles and chips in both schemes: the focused one
    // differs from the same one unfocused by a ring in the primary colour.
    void focusIsPlainlyVisible_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("dark");
        for (const char *kind : {"card", "tile", "chip", "outlined chip"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, light").arg(QLatin1String(kind)))) << kind << false;
            QTest::newRow(qPrintable(QStringLiteral("%1, dark").arg(QLatin1String(kind)))) << kind << true;
        }
    }
    void focusIsPlainlyVisible() {
        QFETCH(QString, kind);
        QFETCH(bool, dark);
        Theme::apply(QColor(0x8A5A2B), dark ? Brightness::Dark : Brightness::Light);
        const QColor primary = Theme::current().primary;
        TestWindow window;
        auto *page = new Page(QStringLiteral("Home"));
        auto *body = new QWidget;
        auto *box = new QVBoxLayout(body);
        QAbstractButton *control = nullptr;
        if (kind == QLatin1String("card")) {
            auto *card = new CardButton(QStringLiteral("Summer"));
            (new QVBoxLayout(card))->addWidget(plainLabel(QStringLiteral("Summer")));
            control = card;
        } else if (kind == QLatin1String("tile")) {
            control = new ListTile(QStringLiteral("lock"), QStringLiteral("Plan"));
        } else if (kind == QLatin1String("chip")) {
            auto *chip = new QPushButton(QStringLiteral("Add person"));
            chip->setProperty("chip", true);
            control = chip;
        } else { // the speakers' chips: outlined buttons
            control = makeButton(QStringLiteral("Speaker B"), ButtonKind::Outlined, QStringLiteral("person_outline"));
        }
        auto *other = makeButton(QStringLiteral("Elsewhere"), ButtonKind::Text);
        box->addWidget(control);
        box->addWidget(other);
        box->addStretch(1);
        page->setBody(body);
        window.navigator()->setRoot(page);
        settle();
        other->setFocus();
        QVERIFY(waitFor([&] { return other->hasFocus(); }));
        const QImage plain = control->grab().toImage();
        control->setFocus(Qt::TabFocusReason);
        QVERIFY(waitFor([&] { return control->hasFocus(); }));
        settle();
        const QImage focused = control->grab().toImage();
        QVERIFY2(!focused.isNull() && focused.height() > 4,
                 qPrintable(QStringLiteral("%1x%2").arg(control->width()).arg(control->height())));
        // The ring: the primary colour at the left edge's middle (inside 1 to 2 points).
        const int y = focused.height() / 2;
        const auto near = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 40;
        };
        bool ring = false;
        for (int x = 0; x < 3 * focused.devicePixelRatio(); ++x) ring = ring || near(focused.pixelColor(x, y), primary);
        QVERIFY2(ring, qPrintable(focused.pixelColor(1, y).name()));
        bool ringBefore = false;
        for (int x = 0; x < 3 * plain.devicePixelRatio(); ++x)
            ringBefore = ringBefore || near(plain.pixelColor(x, y), primary);
        QVERIFY(!ringBefore);
        Theme::apply(QColor(0x8A5A2B), Brightness::Light);
    }

    // Every kind of control that takes the keyboard's focus shows it as a ring in the
    // primary colour: the focused control has many more pixels of that colour than the
    // same control unfocused (the back arrow, which drew nothing, among them).
    void everyControlShowsAThemedFocusRing_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("dark");
        for (const char *kind : {"back arrow", "icon button", "elevated", "filled", "tonal", "text", "check box"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, light").arg(QLatin1String(kind)))) << kind << false;
            QTest::newRow(qPrintable(QStringLiteral("%1, dark").arg(QLatin1String(kind)))) << kind << true;
        }
    }
    void everyControlShowsAThemedFocusRing() {
        QFETCH(QString, kind);
        QFETCH(bool, dark);
        Theme::apply(QColor(0x8A5A2B), dark ? Brightness::Dark : Brightness::Light);
        const QColor primary = Theme::current().primary;
        Home home;
        auto *page = new Page(QStringLiteral("Details"));
        auto *body = new QWidget;
        auto *box = new QVBoxLayout(body);
        QWidget *control = nullptr;
        if (kind == QLatin1String("back arrow")) control = page->appBar()->backButton();
        else if (kind == QLatin1String("icon button"))
            control = makeIconButton(QStringLiteral("edit"), QStringLiteral("Edit"));
        else if (kind == QLatin1String("check box")) control = new QCheckBox(QStringLiteral("Remember me"));
        else {
            const ButtonKind look = kind == QLatin1String("filled")  ? ButtonKind::Filled
                                    : kind == QLatin1String("tonal") ? ButtonKind::Tonal
                                    : kind == QLatin1String("text")  ? ButtonKind::Text
                                                                     : ButtonKind::Elevated;
            control = makeButton(QStringLiteral("Continue"), look);
        }
        auto *other = makeButton(QStringLiteral("Elsewhere"), ButtonKind::Text);
        if (control->parentWidget() == nullptr) box->addWidget(control, 0, Qt::AlignLeft);
        box->addWidget(other, 0, Qt::AlignLeft);
        box->addStretch(1);
        page->setBody(body);
        home.nav()->push(page);
        settle();
        other->setFocus();
        QVERIFY(waitFor([&] { return other->hasFocus(); }));
        const auto distance = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
        };
        const QImage plain = control->grab().toImage();
        control->setFocus(Qt::TabFocusReason);
        QVERIFY(waitFor([&] { return control->hasFocus(); }));
        settle();
        const QImage focused = control->grab().toImage();
        QCOMPARE(focused.size(), plain.size());
        // A ring around the control's edge, at least its height's worth on each side,
        // plainly unlike the control unfocused; in the primary colour, but on a button
        // of that colour.
        int changed = 0;
        int inPrimary = 0;
        for (int y = 0; y < focused.height(); ++y)
            for (int x = 0; x < focused.width(); ++x) {
                if (distance(focused.pixelColor(x, y), plain.pixelColor(x, y)) < 90) continue;
                ++changed;
                if (distance(focused.pixelColor(x, y), primary) < 40) ++inPrimary;
            }
        const int ring = 2 * control->height() * int(focused.devicePixelRatio());
        QVERIFY2(changed >= ring, qPrintable(QStringLiteral("%1 pixels changed").arg(changed)));
        if (kind != QLatin1String("filled")) QVERIFY2(inPrimary >= ring, qPrintable(QString::number(inPrimary)));
        Theme::apply(QColor(0x8A5A2B), Brightness::Light);
    }

    // Tab goes from control to control: a page's scroll area, which would show nothing,
    // is no stop of its own, and a control reached from outside the scroll area (Shift+Tab
    // from the app bar to the last of a long column, Tab round to the first) comes into
    // view.
    void tabStopsAtControlsInView() {
        TestWindow window;
        auto *page = new Page(QStringLiteral("Long"));
        auto *column = new QWidget;
        auto *box = new QVBoxLayout(column);
        QList<QPushButton *> items;
        for (int i = 1; i <= 30; ++i) {
            items << makeButton(QStringLiteral("Item %1").arg(i), ButtonKind::Outlined);
            items.last()->setMinimumHeight(60);
            box->addWidget(items.last());
        }
        QScrollArea *scroll = scrollingColumn(column);
        page->setBody(scroll);
        window.navigator()->setRoot(page);
        QToolButton *settings =
            page->appBar()->addIconAction(QStringLiteral("tune"), QStringLiteral("Settings"), [] {});
        settle();
        const auto inView = [scroll](QWidget *w) {
            return scroll->viewport()->rect().contains(QRect(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size()));
        };
        QVERIFY(!inView(items.last()));

        settings->setFocus(Qt::OtherFocusReason);
        QVERIFY(waitFor([&] { return settings->hasFocus(); }));
        QTest::keyClick(settings, Qt::Key_Tab, Qt::ShiftModifier);
        settle();
        QCOMPARE(QApplication::focusWidget(), items.last());
        QVERIFY(inView(items.last()));

        settings->setFocus(Qt::OtherFocusReason);
        QVERIFY(waitFor([&] { return settings->hasFocus(); }));
        QTest::keyClick(settings, Qt::Key_Tab);
        settle();
        QCOMPARE(QApplication::focusWidget(), items.first());
        QVERIFY(inView(items.first()));
        // A click still gives the area the keyboard (for its scrolling keys).
        QVERIFY(scroll->focusPolicy() & Qt::ClickFocus);
    }

    // Tab goes through a pan-and-zoom area's content and out of it as through any part of
    // a page: after the content's last control to the control below the area, and
    // Shift+Tab before its first to the control above. The content: the kit's list of
    // three rows (one stop; its arrows move between the rows) or two buttons. Such an
    // area once took Tab round inside its content for good.
    void tabGoesThroughAPanZoomAreaAndOut_data() {
        QTest::addColumn<bool>("list");
        QTest::addColumn<bool>("forward");
        for (const bool list : {true, false})
            for (const bool forward : {true, false})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(list ? "a list of rows" : "two buttons",
                                                                      forward ? "Tab" : "Shift+Tab")))
                    << list << forward;
    }
    void tabGoesThroughAPanZoomAreaAndOut() {
        QFETCH(bool, list);
        QFETCH(bool, forward);
        TestWindow window;
        auto *page = new Page(QStringLiteral("Tree"));
        auto *body = new QWidget;
        auto *box = new QVBoxLayout(body);
        auto *above = makeButton(QStringLiteral("Above"), ButtonKind::Outlined, {}, body);
        box->addWidget(above);
        auto *area = new PanZoomArea(body);
        area->setMargin(40);
        QList<QWidget *> inside;
        if (list) {
            auto *rows = new RowList;
            QList<ListRow> items;
            for (const char *name : {"Ann", "Bob", "Cid"}) items << ListRow{.title = QString::fromLatin1(name)};
            rows->setRows(items);
            rows->setFixedSize(320, rows->heightForWidth(320));
            area->setContent(rows);
            inside << rows;
        } else {
            auto *content = new QWidget;
            auto *row = new QHBoxLayout(content);
            for (const char *text : {"Left", "Right"})
                inside << makeButton(QString::fromLatin1(text), ButtonKind::Text, {}, content);
            for (QWidget *button : inside) row->addWidget(button);
            content->setFixedSize(content->sizeHint());
            area->setContent(content);
        }
        box->addWidget(area, 1);
        auto *below = makeButton(QStringLiteral("Below"), ButtonKind::Outlined, {}, body);
        box->addWidget(below);
        page->setBody(body);
        window.navigator()->setRoot(page);
        settle();

        QList<QWidget *> stops = QList<QWidget *>{above} + inside + QList<QWidget *>{below};
        if (!forward) std::reverse(stops.begin(), stops.end());
        stops.first()->setFocus(Qt::TabFocusReason);
        QVERIFY(waitFor([&] { return stops.first()->hasFocus(); }));
        for (qsizetype step = 1; step < stops.size(); ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, forward ? Qt::NoModifier : Qt::ShiftModifier);
            settle();
            const QWidget *at = QApplication::focusWidget();
            QVERIFY2(stops.at(step)->hasFocus(),
                     qPrintable(QStringLiteral("press %1 left the keyboard on %2")
                                    .arg(step)
                                    .arg(at ? QString::fromLatin1(at->metaObject()->className()) : QString())));
        }
    }

    // A pushed page puts the keyboard where the typing goes: in its first text field, also
    // when the field comes only after a load; a page without one holds the focus itself,
    // so that a space typed at once presses no control (not the back arrow).
    void aPushedPageStartsInItsFirstField_data() {
        QTest::addColumn<bool>("loaded");
        QTest::newRow("field at once") << false;
        QTest::newRow("field after a load") << true;
    }
    void aPushedPageStartsInItsFirstField() {
        QFETCH(bool, loaded);
        Home home;
        auto *page = new Page(QStringLiteral("New Memory"));
        auto *mood = new QComboBox; // not a text field: typing would change its value
        mood->addItems({QStringLiteral("Happy"), QStringLiteral("Calm")});
        auto *title = new QLineEdit;
        const auto fill = [=](QWidget *body) {
            auto *box = new QVBoxLayout(body);
            box->addWidget(mood);
            box->addWidget(title);
            box->addStretch(1);
        };
        if (!loaded) {
            auto *body = new QWidget;
            fill(body);
            page->setBody(body);
        } else {
            page->setBody(new QLabel(QStringLiteral("Loading")));
        }
        home.nav()->push(page);
        settle();
        if (loaded) {
            QVERIFY(page->hasFocus());
            auto *body = new QWidget;
            fill(body);
            page->setBody(body);
        }
        QVERIFY(waitFor([&] { return title->hasFocus(); }));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("First day at the lake house"));
        QCOMPARE(title->text(), QStringLiteral("First day at the lake house"));
        QCOMPARE(home.nav()->pageCount(), 2);
    }
    void aPageWithoutFieldsPressesNothingOnAKey() {
        Home home;
        auto *page = new Page(QStringLiteral("Details"));
        auto *body = new QWidget;
        auto *box = new QVBoxLayout(body);
        auto *share = makeButton(QStringLiteral("Share"), ButtonKind::Filled);
        int shared = 0;
        connect(share, &QPushButton::clicked, [&] { ++shared; });
        box->addWidget(share);
        page->setBody(body);
        home.nav()->push(page);
        settle();
        QVERIFY(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        settle();
        QCOMPARE(home.nav()->pageCount(), 2);
        QCOMPARE(shared, 0);
        // A field the person then picks keeps the focus when the page lays itself out again.
        auto *note = new QLineEdit(body);
        box->addWidget(note);
        share->setFocus();
        settle();
        note->show();
        settle();
        QVERIFY(share->hasFocus());
    }

    // A page that holds the keyboard itself, no control chosen (a root page without
    // fields, as at a start): Tab chooses its first control in reading order, Shift+Tab
    // its last, also when the control on top was made after those below it (as a part
    // built once its data came), which the window's focus chain puts last.
    void tabFromAPageHoldingTheKeyboardChoosesItsFirstControl_data() {
        QTest::addColumn<bool>("forward");
        QTest::newRow("Tab") << true;
        QTest::newRow("Shift+Tab") << false;
    }
    void tabFromAPageHoldingTheKeyboardChoosesItsFirstControl() {
        QFETCH(bool, forward);
        TestWindow window;
        auto *page = new Page(QStringLiteral("Story"));
        auto *body = new QWidget;
        auto *box = new QVBoxLayout(body);
        auto *middle = makeButton(QStringLiteral("Middle"), ButtonKind::Outlined, {}, body);
        auto *bottom = makeButton(QStringLiteral("Bottom"), ButtonKind::Outlined, {}, body);
        box->addWidget(middle);
        box->addWidget(bottom);
        page->setBody(body);
        window.navigator()->setRoot(page);
        settle();
        auto *top = makeButton(QStringLiteral("Top"), ButtonKind::Filled, {}, body);
        box->insertWidget(0, top);
        settle();
        QVERIFY(page->hasFocus());
        QTest::keyClick(page, Qt::Key_Tab, forward ? Qt::NoModifier : Qt::ShiftModifier);
        settle();
        QCOMPARE(QApplication::focusWidget(), forward ? top : bottom);
    }

    // ---- dialogs

    // Tab goes round a dialog's or sheet's controls: Shift+Tab from its first field (a
    // text field of several lines) on to its last control, Tab from there back to the
    // field, which keeps what was typed. Out of the panel, the keyboard came back to the
    // field, and Shift+Tab stayed in it.
    void tabGoesRoundADialog_data() {
        QTest::addColumn<bool>("sheet");
        QTest::newRow("dialog") << false;
        QTest::newRow("sheet") << true;
    }
    void tabGoesRoundADialog() {
        QFETCH(bool, sheet);
        Home home;
        // A control of the page under the dialog, before the dialog in the window's chain.
        auto *under = new QWidget;
        (new QVBoxLayout(under))->addWidget(makeButton(QStringLiteral("Under"), ButtonKind::Filled, {}, under));
        auto *homePage = qobject_cast<Page *>(home.nav()->currentPage());
        QVERIFY(homePage);
        homePage->setBody(under);
        settle();
        auto *content = new QWidget;
        auto *box = new QVBoxLayout(content);
        auto *field = new QPlainTextEdit(content);
        box->addWidget(field);
        auto *row = new QHBoxLayout;
        auto *cancel = makeButton(QStringLiteral("Cancel"), ButtonKind::Text, {}, content);
        auto *save = makeButton(QStringLiteral("Save"), ButtonKind::Filled, {}, content);
        row->addWidget(cancel);
        row->addWidget(save);
        box->addLayout(row);
        QCoro::Task<QVariant> shown = sheet ? home.nav()->showBottomSheet(content) : home.nav()->showDialog(content);
        QVERIFY(waitFor([&] { return field->hasFocus(); }));
        QTest::keyClicks(field, QStringLiteral("Dear Ben"));
        QTest::keyClick(field, Qt::Key_Tab, Qt::ShiftModifier);
        settle();
        QCOMPARE(QApplication::focusWidget(), save);
        QTest::keyClick(save, Qt::Key_Tab);
        settle();
        QCOMPARE(QApplication::focusWidget(), field);
        QTest::keyClick(field, Qt::Key_Tab);
        settle();
        QCOMPARE(QApplication::focusWidget(), cancel);
        QCOMPARE(field->toPlainText(), QStringLiteral("Dear Ben"));
        home.nav()->popRoute(content);
        settle();
    }

    // The first field has the focus when a dialog opens, also inside a scrolling form;
    // Enter in a field presses the filled button, whose check keeps a dialog with an
    // empty name open; Enter on the focused "Cancel" cancels.
    void enterSubmitsADialogWhoseFieldsAreValid() {
        Home h;
        auto *dialog = new AlertDialog(QStringLiteral("Who keeps your record?"));
        auto *form = new QWidget;
        auto *box = new QVBoxLayout(form);
        auto *name = new TextField(QStringLiteral("Name"));
        auto *contact = new TextField(QStringLiteral("Contact"));
        auto *automatic = new QCheckBox(QStringLiteral("Take over automatically"));
        box->addWidget(name);
        box->addWidget(contact);
        box->addWidget(automatic);
        dialog->setContent(scrollingColumn(form));
        int refused = 0;
        dialog->addAction(QStringLiteral("Cancel"), QStringLiteral("cancelled"));
        dialog->addButton(QStringLiteral("Save"), ButtonKind::Filled, [&refused, dialog, name] {
            if (name->text().trimmed().isEmpty()) {
                ++refused;
                return;
            }
            pop(dialog, name->text());
        });
        std::optional<QVariant> answer;
        auto run = [&]() -> QCoro::Task<void> {
            // (Named arguments: GCC 12 may destroy temporaries of a co_await twice.)
            Navigator *nav = h.nav();
            DialogOptions options;
            const QVariant v = co_await showDialog(nav, dialog, options);
            answer = v;
        };
        auto task = run();
        QVERIFY(waitFor([&] { return QApplication::focusWidget() == name->lineEdit(); }));

        pressEnter(name->lineEdit());
        QCOMPARE(refused, 1);
        QVERIFY(h.overlay());
        automatic->setFocus();
        pressEnter(automatic); // on a check box: the dialog's button, not a toggle
        QCOMPARE(refused, 2);
        QVERIFY(!automatic->isChecked());

        typeInto(contact->lineEdit(), QStringLiteral("ann@example.com"));
        typeInto(name->lineEdit(), QStringLiteral("Ann"));
        pressKey(name->lineEdit(), Qt::Key_Enter); // the keypad's Enter too
        QVERIFY(waitFor([&] { return answer.has_value(); }));
        QCOMPARE(*answer, QVariant(QStringLiteral("Ann")));
        QCOMPARE(h.overlay(), nullptr);
    }

    void enterOnTheFocusedButtonPressesThatButton() {
        Home h;
        std::optional<QVariant> answer;
        const QList<AlertButton> buttons{{QStringLiteral("Cancel"), false},
                                         {QStringLiteral("Remove"), true, ButtonKind::Filled}};
        const QString title = QStringLiteral("Remove Ann?");
        const QString text;
        auto run = [&]() -> QCoro::Task<void> {
            Navigator *nav = h.nav();
            const QVariant v = co_await showAlert(nav, title, text, buttons);
            answer = v;
        };
        auto task = run();
        // No field: the first control, the safe answer, has the focus.
        QAbstractButton *cancel = nullptr;
        QVERIFY(waitFor([&] { return (cancel = findButton(QStringLiteral("Cancel"))) && cancel->hasFocus(); }));
        pressEnter(cancel);
        QVERIFY(waitFor([&] { return answer.has_value(); }));
        QCOMPARE(*answer, QVariant(false));
    }

    void textInputDialogsSubmitFromTheKeyboard_data() {
        QTest::addColumn<int>("lines");
        QTest::newRow("one line: Enter") << 1;
        QTest::newRow("several lines: Ctrl+Enter") << 3;
    }
    void textInputDialogsSubmitFromTheKeyboard() {
        QFETCH(int, lines);
        Home h;
        TextInputOptions options;
        options.title = QStringLiteral("Who is this?");
        options.hint = QStringLiteral("e.g. Sarah (daughter)");
        options.maxLines = lines;
        std::optional<std::optional<QString>> answer;
        auto run = [&]() -> QCoro::Task<void> {
            Navigator *nav = h.nav();
            std::optional<QString> v = co_await showTextInputDialog(nav, options);
            answer = v;
        };
        auto task = run();
        QWidget *field = nullptr;
        QVERIFY(waitFor([&] { return (field = QApplication::focusWidget()) && h.overlay()->isAncestorOf(field); }));
        QTest::keyClicks(field, QStringLiteral("Sarah"));
        if (lines > 1) {
            pressEnter(field); // a new line
            QTest::keyClicks(field, QStringLiteral("daughter"));
            QVERIFY(!answer);
            pressKey(field, Qt::Key_Return, Qt::ControlModifier);
        } else {
            pressEnter(field);
        }
        QVERIFY(waitFor([&] { return answer.has_value(); }));
        QCOMPARE(**answer, lines > 1 ? QStringLiteral("Sarah\ndaughter") : QStringLiteral("Sarah"));
    }

    void ctrlEnterInAGrowingFieldSubmits() {
        TestWindow window;
        auto *page = new Page(QStringLiteral("Interview"));
        auto *field = new GrowingTextEdit(1, 5);
        page->setBody(field);
        window.navigator()->setRoot(page);
        settle();
        int submitted = 0;
        connect(field, &GrowingTextEdit::submitted, field, [&submitted] { ++submitted; });
        typeInto(field, QStringLiteral("We swam"));
        pressEnter(field);
        QCOMPARE(submitted, 0);
        QTest::keyClicks(field, QStringLiteral("every day"));
        pressKey(field, Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(submitted, 1);
        QCOMPARE(field->toPlainText(), QStringLiteral("We swam\nevery day")); // no line added
    }

    // ---- going back

    void escapeAndAltLeftGoBack_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Escape") << "escape";
        QTest::newRow("Escape, nothing focused") << "escape unfocused";
        QTest::newRow("Alt+Left") << "alt left";
        QTest::newRow("back button") << "button";
    }
    void escapeAndAltLeftGoBack() {
        QFETCH(QString, how);
        Home h;
        QLineEdit *field = nullptr;
        QPointer<Page> page = pushPage(h.nav(), QStringLiteral("Stories"), &field);
        field->setFocus();
        QVERIFY(waitFor([&] { return field->hasFocus(); }));
        if (how == QLatin1String("escape")) pressKey(field, Qt::Key_Escape);
        else if (how == QLatin1String("escape unfocused")) {
            field->clearFocus();
            QTest::keyClick(h.window.root()->windowHandle(), Qt::Key_Escape);
        } else if (how == QLatin1String("alt left")) pressKey(field, Qt::Key_Left, Qt::AltModifier);
        else tap(page->appBar()->backButton());
        QVERIFY(waitFor([&] { return h.nav()->pageCount() == 1; }));
        QVERIFY(waitFor([&] { return page.isNull(); }));

        // The root page stays.
        QTest::keyClick(h.window.root()->windowHandle(), Qt::Key_Escape);
        settle();
        QCOMPARE(h.nav()->pageCount(), 1);
    }

    void escapeClosesTheDialogBeforeThePage() {
        Home h;
        QPointer<Page> page = pushPage(h.nav(), QStringLiteral("Stories"));
        auto task = showAlert(page, QStringLiteral("Remove?"), QString(), {{QStringLiteral("Cancel"), false}});
        QVERIFY(waitFor([&] { return h.overlay() != nullptr; }));
        QTest::keyClick(h.window.root()->windowHandle(), Qt::Key_Escape);
        QVERIFY(waitFor([&] { return h.overlay() == nullptr; }));
        QCOMPARE(h.nav()->pageCount(), 2);
        QVERIFY(page);
    }

    // A page with unsaved work asks before the back action closes it: "Keep editing" and
    // a dismissed question keep it with what was typed, "Discard" closes it. The page's
    // own closing (after a save) does not ask; with nothing unsaved nothing is asked.
    void leavingWithUnsavedWorkAsks_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Escape") << "escape";
        QTest::newRow("Alt+Left") << "alt left";
        QTest::newRow("back button") << "button";
    }
    void leavingWithUnsavedWorkAsks() {
        QFETCH(QString, how);
        Home h;
        QLineEdit *field = nullptr;
        QPointer<Page> page = pushPage(h.nav(), QStringLiteral("Answer"), &field);
        int asked = 0;
        setLeaveGuard(page, {[&asked, field] {
                                 ++asked;
                                 return !field->text().isEmpty();
                             },
                             QStringLiteral("Discard your answer?"), QStringLiteral("It has not been sent.")});
        typeInto(field, QStringLiteral("We swam"));
        const auto back = [&] {
            if (how == QLatin1String("escape")) pressKey(QApplication::focusWidget(), Qt::Key_Escape);
            else if (how == QLatin1String("alt left")) pressKey(field, Qt::Key_Left, Qt::AltModifier);
            else tap(page->appBar()->backButton());
        };
        const auto question = [&] {
            return h.overlay() && hasText(QStringLiteral("Discard your answer?"), h.overlay()) &&
                   hasText(QStringLiteral("It has not been sent."), h.overlay());
        };

        field->setFocus();
        back();
        QVERIFY(waitFor(question));
        QCOMPARE(h.nav()->pageCount(), 2);
        tap(findButton(QStringLiteral("Keep editing"), h.overlay()));
        QVERIFY(waitFor([&] { return !h.overlay(); }));
        QVERIFY(page);
        QCOMPARE(field->text(), QStringLiteral("We swam"));

        field->setFocus();
        back();
        QVERIFY(waitFor(question));
        QTest::keyClick(h.window.root()->windowHandle(), Qt::Key_Escape); // dismissed: kept
        QVERIFY(waitFor([&] { return !h.overlay(); }));
        settle();
        QVERIFY(page);
        QCOMPARE(h.nav()->pageCount(), 2);

        field->setFocus();
        back();
        QVERIFY(waitFor(question));
        tap(findButton(QStringLiteral("Discard"), h.overlay()));
        QVERIFY(waitFor([&] { return page.isNull(); }));
        QCOMPARE(h.nav()->pageCount(), 1);
        QCOMPARE(h.overlay(), nullptr);
        QVERIFY(asked >= 3);
    }

    // A sheet (or dismissible dialog) with unsaved work asks before the back action or a
    // tap on the scrim closes it: "Keep editing" keeps it with what was typed, "Discard"
    // closes it without a value; with nothing typed it closes at once.
    void aSheetWithUnsavedWorkAsksBeforeItCloses_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Escape") << "escape";
        QTest::newRow("tap on the scrim") << "scrim";
    }
    void aSheetWithUnsavedWorkAsksBeforeItCloses() {
        QFETCH(QString, how);
        Home h;
        auto *sheet = new QWidget;
        auto *box = new QVBoxLayout(sheet);
        auto *name = new QLineEdit(sheet);
        box->addWidget(name);
        setLeaveGuard(sheet, {[name] { return !name->text().isEmpty(); }, QStringLiteral("Discard this person?"),
                              QStringLiteral("They have not been added.")});
        // (Shared: the sheet's task outlives a test that fails early.)
        auto closed = std::make_shared<std::optional<QVariant>>();
        const std::optional<QVariant> &closedWith = *closed;
        auto run = [](Navigator *nav, QWidget *sheet,
                      std::shared_ptr<std::optional<QVariant>> closed) -> QCoro::Task<void> {
            const QVariant v = co_await showBottomSheet(nav, sheet);
            *closed = v;
        };
        auto task = run(h.nav(), sheet, closed);
        QVERIFY(waitFor([&] { return name->hasFocus(); }));
        const auto back = [&] {
            if (how == QLatin1String("escape")) pressKey(QApplication::focusWidget(), Qt::Key_Escape);
            else tapOutsideOverlay(h.nav());
        };
        const auto asking = [&] { return h.overlay() && hasText(QStringLiteral("Discard this person?"), h.overlay()); };

        typeInto(name, QStringLiteral("Ann"));
        back();
        QVERIFY(waitFor(asking));
        QVERIFY(hasText(QStringLiteral("They have not been added."), h.overlay()));
        tap(findButton(QStringLiteral("Keep editing"), h.overlay()));
        QVERIFY(waitFor([&] { return h.overlay() == sheet; }));
        QCOMPARE(name->text(), QStringLiteral("Ann"));
        QVERIFY(name->hasFocus()); // the question gave the keyboard back
        QVERIFY(!closedWith);

        back();
        QVERIFY(waitFor(asking));
        tap(findButton(QStringLiteral("Discard"), h.overlay()));
        QVERIFY(waitFor([&] { return closedWith.has_value(); }));
        QVERIFY(!closedWith->isValid());
        QCOMPARE(h.overlay(), nullptr);

        // Nothing typed: it closes at once.
        auto *empty = new QWidget;
        auto *emptyName = new QLineEdit(empty);
        setLeaveGuard(empty, {[emptyName] { return !emptyName->text().isEmpty(); }, QStringLiteral("Discard?"), {}});
        auto again = showBottomSheet(h.nav(), empty);
        QVERIFY(waitFor([&] { return h.overlay() == empty; }));
        back();
        QVERIFY(waitFor([&] { return h.overlay() == nullptr; }));
    }

    void leavingWithoutUnsavedWorkOrBySavingDoesNotAsk() {
        Home h;
        QLineEdit *field = nullptr;
        QPointer<Page> page = pushPage(h.nav(), QStringLiteral("Answer"), &field);
        setLeaveGuard(page, {[field] { return !field->text().isEmpty(); }, QStringLiteral("Discard?"), {}});
        field->setFocus();
        pressKey(field, Qt::Key_Escape); // nothing typed
        QVERIFY(waitFor([&] { return page.isNull(); }));
        QCOMPARE(h.overlay(), nullptr);

        page = pushPage(h.nav(), QStringLiteral("Answer"), &field);
        setLeaveGuard(page, {[field] { return !field->text().isEmpty(); }, QStringLiteral("Discard?"), {}});
        typeInto(field, QStringLiteral("Saved at once"));
        pop(page); // the page's own closing, as after a save
        QVERIFY(waitFor([&] { return page.isNull(); }));
        QCOMPARE(h.overlay(), nullptr);

        // A guard removed asks nothing either.
        page = pushPage(h.nav(), QStringLiteral("Answer"), &field);
        setLeaveGuard(page, {[] { return true; }, QStringLiteral("Discard?"), {}});
        setLeaveGuard(page, {});
        QVERIFY(runTask(h.nav()->goBack(page)));
        QVERIFY(waitFor([&] { return page.isNull(); }));
    }

    // One rule for every page, dialog and sheet: a field the person typed into makes it
    // ask "Discard your changes?" before the back action, a click beside it or the
    // window's close throws the typing away. "Keep editing" keeps it, with what was typed
    // (and the window open); "Discard" lets it go.
    void typedWorkAsksBeforeItIsThrownAway_data() {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("inHostWindow");
        QTest::newRow("page, line edit, Escape") << "page"
                                                 << "line edit"
                                                 << "escape" << false;
        QTest::newRow("page, text edit, back arrow") << "page"
                                                     << "text edit"
                                                     << "back arrow" << false;
        QTest::newRow("page, labelled field, Alt+Left") << "page"
                                                        << "labelled field"
                                                        << "alt left" << false;
        QTest::newRow("page, growing field, the window's close") << "page"
                                                                 << "growing field"
                                                                 << "window" << false;
        QTest::newRow("page, text edit, the close of a host's window") << "page"
                                                                       << "text edit"
                                                                       << "window" << true;
        QTest::newRow("dialog, growing field, Escape") << "dialog"
                                                       << "growing field"
                                                       << "escape" << false;
        QTest::newRow("dialog, line edit, a click beside it") << "dialog"
                                                              << "line edit"
                                                              << "scrim" << false;
        QTest::newRow("dialog, text edit, the window's close") << "dialog"
                                                               << "text edit"
                                                               << "window" << false;
        QTest::newRow("sheet, labelled field, Escape") << "sheet"
                                                       << "labelled field"
                                                       << "escape" << false;
        QTest::newRow("sheet, text edit, a click beside it") << "sheet"
                                                             << "text edit"
                                                             << "scrim" << false;
        // What the code puts in a field while the person types in it is part of the typing.
        QTest::newRow("page, a line edit that formats what is typed, Escape") << "page"
                                                                              << "formatting line edit"
                                                                              << "escape" << false;
        QTest::newRow("page, a line edit that formats it once shown, Escape") << "page"
                                                                              << "line edit, formatting once shown"
                                                                              << "escape" << false;
    }
    void typedWorkAsksBeforeItIsThrownAway() {
        QFETCH(QString, route);
        QFETCH(QString, kind);
        QFETCH(QString, how);
        QFETCH(bool, inHostWindow);
        // A field that formats what is typed: set up as it is made, or once it showed.
        const bool formatsOnceShown = kind == QLatin1String("line edit, formatting once shown");
        TypedRoute r(route, formatsOnceShown ? QStringLiteral("line edit") : kind, inHostWindow);
        if (formatsOnceShown) formatAsTyped(static_cast<QLineEdit *>(r.field));
        const bool formatted = kind.contains(QLatin1String("format"));
        typeInto(r.field, formatted ? QStringLiteral("we swam") : QStringLiteral("We swam"));
        const QString typed = formatted ? QStringLiteral("WE SWAM") : QStringLiteral("We swam");
        QCOMPARE(textIn(r.field), typed);

        QVERIFY(leaveAndAnswer(how, r.nav(), QString::fromLatin1(kKeepEditing)));
        QVERIFY(waitFor([&] { return r.isOnTop(); }));
        settle();
        QVERIFY(!*r.closed);
        QCOMPARE(textIn(r.field), typed);
        QVERIFY(r.window()->isVisible()); // the application goes on

        QVERIFY(leaveAndAnswer(how, r.nav(), QString::fromLatin1(kDiscard)));
        if (how == QLatin1String("window")) {
            QVERIFY(waitFor([&] { return !r.window()->isVisible(); }));
        } else {
            QVERIFY(waitFor([&] { return *r.closed; }));
            QCOMPARE(r.nav()->routes().size(), 1);
            QVERIFY(r.window()->isVisible());
        }
    }

    // Nothing the person would miss closes at once, without a question: fields left as
    // the code filled them (also after the route opened), typing taken back, a text
    // marked saved or cleared once sent, a field or page that says its typing keeps
    // nothing, a password, a spin box's digits, a field whose route's own guard counts
    // it and says nothing is unsaved, and blanks typed at a text's ends (a space, a new
    // line: the text is the same).
    void aRouteWithNothingToLoseClosesAtOnce_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("how");
        QTest::newRow("untouched, Escape") << "untouched"
                                           << "escape";
        QTest::newRow("untouched, the window's close") << "untouched"
                                                       << "window";
        QTest::newRow("filled by the code after it opened") << "set by code"
                                                            << "escape";
        QTest::newRow("typed, then deleted again") << "typed and deleted"
                                                   << "escape";
        QTest::newRow("typed, then marked saved") << "marked saved"
                                                  << "escape";
        QTest::newRow("typed, sent, then cleared by the code") << "cleared"
                                                               << "escape";
        QTest::newRow("a field whose typing keeps nothing") << "ignored field"
                                                            << "escape";
        QTest::newRow("a page whose typing keeps nothing, the window's close") << "ignored page"
                                                                               << "window";
        QTest::newRow("a password") << "password"
                                    << "escape";
        QTest::newRow("a spin box's digits") << "spin box"
                                             << "escape";
        QTest::newRow("its own guard: nothing unsaved in the field it counts") << "own guard"
                                                                               << "escape";
        QTest::newRow("a space typed after the text, Escape") << "a space"
                                                              << "escape";
        QTest::newRow("a space typed after the text, the window's close") << "a space"
                                                                          << "window";
        QTest::newRow("blanks and a new line around the text") << "blanks around"
                                                               << "escape";
    }
    void aRouteWithNothingToLoseClosesAtOnce() {
        QFETCH(QString, what);
        QFETCH(QString, how);
        Home h;
        auto *page = new Page(QStringLiteral("Edit"));
        auto *body = new QWidget;
        auto *box = new QVBoxLayout(body);
        auto *name = new QLineEdit(body);
        name->setText(QStringLiteral("Ann")); // as stored
        box->addWidget(name);
        auto *notes = new QPlainTextEdit(body);
        notes->setPlainText(QStringLiteral("By the sea"));
        box->addWidget(notes);
        auto *password = new QLineEdit(body);
        password->setEchoMode(QLineEdit::Password);
        box->addWidget(password);
        auto *count = new QSpinBox(body);
        box->addWidget(count);
        page->setBody(body);
        QPointer<Page> pushed(page);
        h.nav()->push(page);
        settle();

        if (what == QLatin1String("set by code")) {
            name->setText(QStringLiteral("Ann Byrne"));
            notes->setPlainText(QStringLiteral("Loaded later"));
        } else if (what == QLatin1String("typed and deleted")) {
            typeInto(name, QStringLiteral("x"), false);
            pressKey(name, Qt::Key_Backspace);
            typeInto(notes, QStringLiteral("y"), false);
            pressKey(notes, Qt::Key_Backspace);
        } else if (what == QLatin1String("marked saved")) {
            typeInto(notes, QStringLiteral("Stored now"));
            markTypedWorkSaved(page);
        } else if (what == QLatin1String("cleared")) {
            notes->setPlainText(QString()); // a composer, empty
            settle();
            typeInto(notes, QStringLiteral("Sent"), false);
            notes->clear();
        } else if (what == QLatin1String("ignored field")) {
            ignoreTypedWork(notes);
            typeInto(notes, QStringLiteral("a search"));
        } else if (what == QLatin1String("ignored page")) {
            ignoreTypedWork(page);
            typeInto(name, QStringLiteral("someone@example.com"));
        } else if (what == QLatin1String("password")) {
            typeInto(password, QStringLiteral("secret"));
        } else if (what == QLatin1String("spin box")) {
            count->setFocus();
            QTest::keyClicks(count, QStringLiteral("42"));
        } else if (what == QLatin1String("own guard")) {
            setLeaveGuard(page, {[] { return false; }, QStringLiteral("Discard this?"), {}, {notes}});
            typeInto(notes, QStringLiteral("Being saved"));
        } else if (what == QLatin1String("a space")) {
            name->setFocus();
            name->end(false);
            QTest::keyClick(name, Qt::Key_Space);
            QCOMPARE(name->text(), QStringLiteral("Ann "));
        } else if (what == QLatin1String("blanks around")) {
            notes->setFocus();
            notes->moveCursor(QTextCursor::Start);
            QTest::keyClick(notes, Qt::Key_Space);
            notes->moveCursor(QTextCursor::End);
            QTest::keyClick(notes, Qt::Key_Return);
            QTest::keyClick(notes, Qt::Key_Space);
            QCOMPARE(notes->toPlainText(), QStringLiteral(" By the sea\n "));
        }

        leaveBy(how, h.nav());
        if (how == QLatin1String("window")) QVERIFY(!h.window.root()->isVisible());
        else QVERIFY(waitFor([&] { return pushed.isNull(); }));
        QCOMPARE(h.overlay(), nullptr);
    }

    // What the screen's own code puts in a field is where the field starts from, also
    // after the person typed in it: a field filled by the code, typed into, then emptied
    // by the code (a composer once its text was sent) holds no typed work, and Escape
    // closes its page at once. Typed into again, it holds typed work, and Escape asks.
    void aFieldTheCodeClearedStartsFromEmpty_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("typedAgain");
        for (const char *kind : {"line edit", "labelled field", "text edit", "growing field"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, cleared").arg(QLatin1String(kind)))) << kind << false;
            QTest::newRow(qPrintable(QStringLiteral("%1, cleared, typed again").arg(QLatin1String(kind))))
                << kind << true;
        }
    }
    void aFieldTheCodeClearedStartsFromEmpty() {
        QFETCH(QString, kind);
        QFETCH(bool, typedAgain);
        TypedRoute r(QStringLiteral("page"), kind);
        auto *line = qobject_cast<QLineEdit *>(r.field);
        auto *text = qobject_cast<QPlainTextEdit *>(r.field);
        QVERIFY(line || text);
        if (line) line->setText(QStringLiteral("Dear Ann,"));
        else text->setPlainText(QStringLiteral("Dear Ann,"));
        settle();
        typeInto(r.field, QStringLiteral(" the lake was cold."), false);
        settle();
        QVERIFY(holdsTypedWork(r.content)); // the typing counts
        if (line) line->clear();            // sent: the code empties the field
        else text->clear();
        settle();
        QCOMPARE(textIn(r.field), QString());
        QVERIFY(!holdsTypedWork(r.content));
        if (typedAgain) typeInto(r.field, QStringLiteral("Next"), false);

        leaveBy(QStringLiteral("escape"), r.nav());
        if (!typedAgain) {
            QVERIFY(waitFor([&] { return *r.closed; }));
            QCOMPARE(r.nav()->topOverlay(), nullptr);
            return;
        }
        QVERIFY(waitFor([&] { return asksToDiscardTyping(r.nav()); }));
        QVERIFY(answerOnTop(r.nav(), QString::fromLatin1(kKeepEditing)));
        QVERIFY(waitFor([&] { return r.isOnTop(); }));
        QCOMPARE(textIn(r.field), QStringLiteral("Next"));
    }

    // A route with a leave guard of its own loses no typing in the fields the guard does
    // not count: typed work there asks "Discard your changes?" when the guard says
    // nothing is unsaved (a field it counts may be being sent meanwhile), and the guard's
    // own question is the one asked when it says there is unsaved work. "Keep editing"
    // keeps both fields as typed; "Discard" lets the page go.
    void aGuardedRouteAsksForTheFieldsItsGuardDoesNotCount_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("guardSays");
        QTest::newRow("Escape, the guard says nothing") << "escape" << false;
        QTest::newRow("the back arrow, the guard says nothing") << "back arrow" << false;
        QTest::newRow("the window's close, the guard says nothing") << "window" << false;
        QTest::newRow("Escape, the guard says unsaved") << "escape" << true;
    }
    void aGuardedRouteAsksForTheFieldsItsGuardDoesNotCount() {
        QFETCH(QString, how);
        QFETCH(bool, guardSays);
        Home h;
        auto *page = new Page(QStringLiteral("Reflect"));
        auto *body = new QWidget;
        auto *box = new QVBoxLayout(body);
        auto *answers = new QWidget(body); // the part whose fields the guard counts
        auto *answer = new QPlainTextEdit(answers);
        (new QVBoxLayout(answers))->addWidget(answer);
        box->addWidget(answers);
        auto *title = new QLineEdit(body);
        box->addWidget(title);
        page->setBody(body);
        QPointer<Page> pushed(page);
        int asked = 0;
        // The guard counts the answer, and says nothing is unsaved while it is sent.
        setLeaveGuard(page, {[&asked, &guardSays] {
                                 ++asked;
                                 return guardSays;
                             },
                             QStringLiteral("Discard your reflection?"),
                             QStringLiteral("It has not been saved."),
                             {answers}});
        h.nav()->push(page);
        settle();
        typeInto(answer, QStringLiteral("Being sent"));
        typeInto(title, QStringLiteral("A summer by the lake"));

        const auto question = [&]() -> bool {
            if (!guardSays) return asksToDiscardTyping(h.nav());
            return h.overlay() && hasText(QStringLiteral("Discard your reflection?"), h.overlay()) &&
                   !asksToDiscardTyping(h.nav());
        };
        leaveBy(how, h.nav());
        QVERIFY(waitFor(question));
        QVERIFY(asked >= 1); // the guard was asked first
        QVERIFY(answerOnTop(h.nav(), QString::fromLatin1(kKeepEditing)));
        QVERIFY(waitFor([&] { return !h.overlay(); }));
        settle();
        QVERIFY(pushed);
        QVERIFY(h.window.root()->isVisible());
        QCOMPARE(title->text(), QStringLiteral("A summer by the lake"));
        QCOMPARE(answer->toPlainText(), QStringLiteral("Being sent"));

        leaveBy(how, h.nav());
        QVERIFY(waitFor(question));
        QVERIFY(answerOnTop(h.nav(), QString::fromLatin1(kDiscard)));
        if (how == QLatin1String("window")) QVERIFY(waitFor([&] { return !h.window.root()->isVisible(); }));
        else QVERIFY(waitFor([&] { return pushed.isNull(); }));
    }

    // The window's close asks every route that holds typed work, the top one first, the
    // page under the others (the root) last; "Keep editing" on any question keeps the
    // window and everything in it, and asks nothing further. A second close while a
    // question shows asks nothing more.
    void theWindowsCloseAsksEveryRouteInTurn() {
        Home h;
        auto *rootField = new QLineEdit(h.nav()->root());
        rootField->show();
        typeInto(rootField, QStringLiteral("On the home page"));
        QLineEdit *pageField = nullptr;
        QPointer<Page> page = pushPage(h.nav(), QStringLiteral("Answer"), &pageField);
        typeInto(pageField, QStringLiteral("On the page"));
        auto *dialog = new QWidget;
        auto *dialogField = new QLineEdit(dialog);
        (new QVBoxLayout(dialog))->addWidget(dialogField);
        auto shown = h.nav()->showDialog(dialog);
        QVERIFY(waitFor([&] { return h.overlay() == dialog; }));
        typeInto(dialogField, QStringLiteral("In the dialog"));
        const auto asking = [&] { return asksToDiscardTyping(h.nav()); };

        QVERIFY(!closeWindowAsTheSystemDoes(h.nav()));
        QVERIFY(waitFor(asking));
        QCOMPARE(h.nav()->routes().size(), 4); // home, page, dialog, the question
        QVERIFY(!closeWindowAsTheSystemDoes(h.nav()));
        settle();
        QCOMPARE(h.nav()->routes().size(), 4); // not asked twice
        QVERIFY(answerOnTop(h.nav(), QString::fromLatin1(kKeepEditing)));
        QVERIFY(waitFor([&] { return h.overlay() == dialog; }));
        settle();
        QVERIFY(h.window.root()->isVisible());
        QCOMPARE(h.nav()->routes().size(), 3);
        QCOMPARE(dialogField->text(), QStringLiteral("In the dialog"));

        QVERIFY(!closeWindowAsTheSystemDoes(h.nav()));
        for (int question = 0; question < 3; ++question) {
            QVERIFY2(waitFor(asking), qPrintable(QString::number(question)));
            QVERIFY(h.window.root()->isVisible());
            QPointer<QWidget> shownQuestion = h.overlay();
            QVERIFY(answerOnTop(h.nav(), QString::fromLatin1(kDiscard)));
            QVERIFY(waitFor([&] { return shownQuestion.isNull() || !h.window.root()->isVisible(); }));
        }
        QVERIFY(waitFor([&] { return !h.window.root()->isVisible(); }));
        QVERIFY(page); // nothing was closed but the window
    }

    // ---- where the keyboard goes

    // A closed dialog or sheet gives the keyboard back to the control that opened it;
    // when that control is gone, to the page's first field; without one the page holds
    // it. The date picker hides itself before it closes, and Qt handed its keyboard on
    // to the back arrow, where the next space closed the page.
    void aClosedDialogGivesTheKeyboardBackToItsOpener_data() {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("opener"); // after the route opened: "stays", "hidden"
        QTest::addColumn<bool>("withField");
        QTest::addColumn<QString>("expected"); // "open", "field", "page"
        QTest::newRow("date picker, OK") << "date ok"
                                         << "stays" << true << "open";
        QTest::newRow("date picker, Cancel") << "date cancel"
                                             << "stays" << true << "open";
        QTest::newRow("dialog, its button") << "dialog"
                                            << "stays" << true << "open";
        QTest::newRow("sheet, Escape") << "sheet"
                                       << "stays" << true << "open";
        QTest::newRow("pushed page, Escape") << "page"
                                             << "stays" << true << "open";
        QTest::newRow("opener gone: the first field") << "dialog"
                                                      << "hidden" << true << "field";
        QTest::newRow("opener gone, no field: the page") << "date ok"
                                                         << "hidden" << false << "page";
    }
    void aClosedDialogGivesTheKeyboardBackToItsOpener() {
        QFETCH(QString, route);
        QFETCH(QString, opener);
        QFETCH(bool, withField);
        QFETCH(QString, expected);
        FormPage f(withField);
        auto closedFlag = std::make_shared<bool>(false); // outlives the test when it fails early
        const bool &closed = *closedFlag;
        f.onOpen = [&f, route, closedFlag] {
            [](QWidget *from, QString route, std::shared_ptr<bool> closed) -> QCoro::Task<void> {
                if (route.startsWith(QLatin1String("date"))) {
                    const QDate day(2031, 3, 5);
                    const QDate first(2030, 1, 1);
                    const QDate last(2040, 1, 1);
                    co_await pickDate(from, day, first, last);
                } else if (route == QLatin1String("dialog")) {
                    const QList<AlertButton> buttons{{QStringLiteral("OK"), true}};
                    const QString title = QStringLiteral("Saved");
                    const QString text;
                    co_await showAlert(from, title, text, buttons);
                } else if (route == QLatin1String("sheet")) {
                    auto *sheet = new QWidget;
                    (new QVBoxLayout(sheet))->addWidget(makeButton(QStringLiteral("Take Photo"), ButtonKind::Text));
                    co_await showBottomSheet(from, sheet);
                } else {
                    auto *page = new Page(QStringLiteral("Details"));
                    co_await push(from, page);
                }
                *closed = true;
            }(f.open, route, closedFlag);
        };
        f.open->setFocus();
        typeAtFocus(f.page, QStringLiteral(" "));
        QVERIFY(waitFor([&] { return f.home.nav()->routes().size() == 3; }));
        settle();
        if (opener == QLatin1String("hidden")) f.open->hide();
        QWidget *top = f.home.nav()->topOverlay();
        if (route == QLatin1String("date ok")) {
            tap(top->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok));
        } else if (route == QLatin1String("date cancel")) {
            tap(top->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel));
        } else if (route == QLatin1String("dialog")) {
            tap(findButton(QStringLiteral("OK"), top));
        } else {
            QTest::keyClick(f.page->window()->windowHandle(), Qt::Key_Escape);
        }
        QVERIFY(waitFor([&] { return closed; }));
        settle();
        QWidget *wanted = expected == QLatin1String("open")    ? static_cast<QWidget *>(f.open)
                          : expected == QLatin1String("field") ? static_cast<QWidget *>(f.field)
                                                               : static_cast<QWidget *>(f.page);
        QVERIFY2(QApplication::focusWidget() == wanted,
                 qPrintable(QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                                        : QStringLiteral("nothing")));
        if (expected == QLatin1String("open")) {
            // A space presses the opener again, as on any desktop.
            typeAtFocus(f.page, QStringLiteral(" "));
            QVERIFY(waitFor([&] { return f.home.nav()->routes().size() == 3; }));
        } else {
            QVERIFY(f.spaceKeepsThePage());
            if (f.field) QCOMPARE(f.field->text(), QStringLiteral(" "));
        }
    }

    // A control that goes away while it holds the keyboard (disabled while a request
    // runs, hidden, or inside a part of the page that hides) leaves it with its page, not
    // with the back arrow that Qt picks next: a space typed meanwhile presses nothing.
    // The control takes it back when it returns, unless the person moved on meanwhile.
    void aControlThatGoesAwayLeavesTheKeyboardWithItsPage_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("movedOn");
        QTest::newRow("disabled") << "disabled" << false;
        QTest::newRow("hidden") << "hidden" << false;
        QTest::newRow("its part of the page hidden") << "part" << false;
        QTest::newRow("its part of the page disabled") << "part disabled" << false;
        QTest::newRow("disabled, the person moved on") << "disabled" << true;
        QTest::newRow("deleted") << "deleted" << false;
    }
    void aControlThatGoesAwayLeavesTheKeyboardWithItsPage() {
        QFETCH(QString, how);
        QFETCH(bool, movedOn);
        FormPage f;
        QPointer<QPushButton> save = f.save;
        save->setFocus();
        QVERIFY(save->hasFocus());
        if (how == QLatin1String("disabled")) save->setEnabled(false);
        else if (how == QLatin1String("hidden")) save->hide();
        else if (how == QLatin1String("part")) f.part->hide();
        else if (how == QLatin1String("part disabled")) f.part->setEnabled(false);
        else delete save.data();
        QVERIFY(!f.back()->hasFocus());
        QVERIFY(f.spaceKeepsThePage());
        if (!save) return; // deleted: nothing comes back
        if (movedOn) f.field->setFocus();
        if (how == QLatin1String("disabled")) save->setEnabled(true);
        else if (how == QLatin1String("hidden")) save->show();
        else if (how == QLatin1String("part disabled")) f.part->setEnabled(true);
        else f.part->show();
        settle();
        QCOMPARE(save->hasFocus(), !movedOn);
        QCOMPARE(f.field->hasFocus(), movedOn);
    }

    // A snack bar's action gives the keyboard back where it was before the person went
    // into the bar (with a click, or with Tab and a space): to the page's field, or to
    // the page that held it; also through a dialog the action opens, which gives it back
    // there when it closes. A bar whose time runs out does the same. When that control
    // went away meanwhile, the page's first field takes it, else the page. Qt handed it
    // to the back arrow, where the next space closed the page.
    void aSnackBarsActionGivesTheKeyboardBack_data() {
        QTest::addColumn<bool>("withField");
        QTest::addColumn<QString>("action"); // "alone", "dialog"; "time up": the bar goes by itself
        QTest::addColumn<bool>("byKeyboard");
        QTest::addColumn<bool>("beforeGone"); // "Save" held it, and hid while the keyboard was in the bar
        for (const bool withField : {true, false})
            for (const char *action : {"alone", "dialog"})
                for (const bool byKeyboard : {false, true})
                    QTest::newRow(
                        qPrintable(QStringLiteral("%1, action %2, %3")
                                       .arg(withField ? "page with a field" : "page without one", QLatin1String(action),
                                            byKeyboard ? "from the keyboard" : "clicked")))
                        << withField << QString::fromLatin1(action) << byKeyboard << false;
        QTest::newRow("its time up while the action holds the keyboard") << true << "time up" << true << false;
        QTest::newRow("the control before gone: the first field") << true << "alone" << true << true;
        QTest::newRow("the control before gone, no field: the page") << false << "dialog" << true << true;
    }
    void aSnackBarsActionGivesTheKeyboardBack() {
        QFETCH(bool, withField);
        QFETCH(QString, action);
        QFETCH(bool, byKeyboard);
        QFETCH(bool, beforeGone);
        FormPage f(withField);
        QWidget *before = beforeGone  ? static_cast<QWidget *>(f.save)
                          : withField ? static_cast<QWidget *>(f.field)
                                      : static_cast<QWidget *>(f.page); // a page without fields holds it
        before->setFocus();
        QVERIFY(before->hasFocus());
        auto acted = std::make_shared<int>(0); // outlives the test when it fails early
        auto dialogClosed = std::make_shared<bool>(false);
        SnackBar bar;
        bar.text = QStringLiteral("Draft removed.");
        bar.actionLabel = QStringLiteral("Undo");
        bar.duration =
            action == QLatin1String("time up") ? std::chrono::milliseconds(300) : std::chrono::milliseconds(0);
        QPointer<Page> page = f.page;
        bar.onAction = [page, action, acted, dialogClosed] {
            ++*acted;
            if (action != QLatin1String("dialog")) return;
            [](QWidget *from, std::shared_ptr<bool> closed) -> QCoro::Task<void> {
                const QList<AlertButton> buttons{{QStringLiteral("OK"), true}};
                const QString title = QStringLiteral("Draft restored");
                const QString text;
                co_await showAlert(from, title, text, buttons);
                *closed = true;
            }(page, dialogClosed);
        };
        showSnackBar(f.page, bar);
        QAbstractButton *undo = findButton(QStringLiteral("Undo"), f.home.window.snackBars()->currentBar());
        QVERIFY(undo);
        if (byKeyboard) {
            undo->setFocus(Qt::TabFocusReason);
            QVERIFY(undo->hasFocus());
            if (beforeGone) f.part->hide();
            if (action == QLatin1String("time up"))
                QVERIFY(waitFor([&] { return !f.home.window.snackBars()->isShowing(); }));
            else typeAtFocus(f.page, QStringLiteral(" "));
        } else {
            tap(undo);
        }
        settle();
        QVERIFY(!f.home.window.snackBars()->isShowing());
        QCOMPARE(*acted, action == QLatin1String("time up") ? 0 : 1);
        if (action == QLatin1String("dialog")) {
            QVERIFY(waitFor([&] { return f.home.overlay() != nullptr; }));
            tap(findButton(QStringLiteral("OK"), f.home.overlay()));
            QVERIFY(waitFor([&] { return *dialogClosed; }));
            settle();
        }
        QWidget *wanted = !beforeGone ? before
                          : withField ? static_cast<QWidget *>(f.field)
                                      : static_cast<QWidget *>(f.page);
        QVERIFY2(QApplication::focusWidget() == wanted,
                 qPrintable(QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                                        : QStringLiteral("nothing")));
        // A space goes where the person was: into the field, or to nothing on the page.
        QVERIFY(f.spaceKeepsThePage());
        if (withField) QCOMPARE(f.field->text(), QStringLiteral(" "));
    }

    // A page made of steps hands the keyboard to the step it shows: its first field,
    // else its main button.
    void aNewStepTakesTheKeyboard_data() {
        QTest::addColumn<bool>("withField");
        QTest::newRow("a step with a field") << true;
        QTest::newRow("a step without one") << false;
    }
    void aNewStepTakesTheKeyboard() {
        QFETCH(bool, withField);
        FormPage f;
        auto *step = new QWidget(f.page->body());
        f.page->body()->layout()->addWidget(step);
        auto *box = new QVBoxLayout(step);
        box->addWidget(new QCheckBox(QStringLiteral("Sealed"), step));
        QLineEdit *note = nullptr;
        if (withField) box->addWidget(note = new QLineEdit(step));
        QPushButton *next = makeButton(QStringLiteral("Continue"), ButtonKind::Filled, {}, step);
        box->addWidget(next);
        settle();
        f.save->setFocus();
        f.part->hide();
        focusStep(step, next);
        QCOMPARE(QApplication::focusWidget(), withField ? static_cast<QWidget *>(note) : next);
    }
};

QTEST_MAIN(TestDesktopBehaviour)
#include "tst_desktop_behaviour.moc"

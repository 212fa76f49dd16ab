// The kit's list for rows without a bound (RowList) in a pull-to-refresh area, as the
// screens put it: the keyboard (arrows, pages, ends, headings passed over, the area
// following the current row), what opens a row (click, Enter, Return, Space; never a
// heading or the gap between rows), a trailing button pressed apart from its row,
// texts drawn as written, subtitles cut to their
// lines, and a reload in place keeping the scroll position and the current row.

#include "kit/row_list.h"
#include "platform/ui/refresh_area.h"
#include "platform/ui/theme.h"
#include "support/ui_helpers.h"

#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace testsupport::ui;

namespace {

QList<ListRow> rows(int n, const QString &prefix = QStringLiteral("Row")) {
    QList<ListRow> out;
    out << ListRow{.kind = ListRow::Kind::Heading, .title = QStringLiteral("Heading"), .name = QStringLiteral("head")};
    for (int i = 0; i < n; ++i)
        out << ListRow{.icon = QStringLiteral("photo"),
                       .title = QStringLiteral("%1 %2").arg(prefix).arg(i),
                       .subtitle = QStringLiteral("Subtitle %1").arg(i),
                       .subtitleLines = 2,
                       .name = QStringLiteral("row"),
                       .key = i};
    return out;
}

// A list of rows in a pull-to-refresh area of a shown window, as a screen has it.
struct Shown {
    explicit Shown(QList<ListRow> content, QSize size = QSize(400, 600)) {
        window = std::make_unique<QWidget>();
        window->resize(size);
        auto *box = new QVBoxLayout(window.get());
        box->setContentsMargins(0, 0, 0, 0);
        area = new platform::ui::RefreshArea;
        box->addWidget(area);
        list = new RowList;
        list->setRows(std::move(content));
        area->setContent(list);
        connect();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(waitFor([this] { return list->height() >= list->heightForWidth(list->width()); }));
    }
    void connect() {
        QObject::connect(list, &RowList::rowActivated, list, [this](int row) { opened << row; });
    }
    QScrollBar *bar() const { return area->scrollArea()->verticalScrollBar(); }
    // Whether row i lies wholly inside the area's view.
    bool inView(int i) const {
        const QRect r = list->rowRect(i);
        const QPoint top = list->mapTo(area->scrollArea()->viewport(), r.topLeft());
        return top.y() >= 0 && top.y() + r.height() <= area->scrollArea()->viewport()->height();
    }

    std::unique_ptr<QWidget> window;
    platform::ui::RefreshArea *area = nullptr;
    RowList *list = nullptr;
    QList<int> opened;
};

} // namespace

class TestRowList : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { platform::ui::Theme::apply(QColor(0x6750a4), platform::ui::Brightness::Light); }

    void theListIsAsTallAsItsRowsAndScrollsInTheArea() {
        Shown s(rows(100));
        QCOMPARE(s.list->height(), s.list->heightForWidth(s.list->width()));
        const QRect last = s.list->rowRect(100);
        QCOMPARE(last.bottom() + 1, s.list->height()); // no gap after the last row
        QVERIFY(s.bar()->maximum() > 0);
        // Rows follow one another with the gap between them.
        QCOMPARE(s.list->rowRect(2).top(), s.list->rowRect(1).bottom() + 1 + platform::ui::Spacing::item);
        // The list never scrolls itself: a wheel over it scrolls the area.
        QCOMPARE(s.list->verticalScrollBar()->maximum(), 0);
        wheelOver(s.list->viewport(), -3);
        QVERIFY(waitFor([&] { return s.bar()->value() > 0; }));
        QCOMPARE(s.list->verticalScrollBar()->value(), 0);
    }

    void keyboardMovesTheCurrentRow_data() {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<int>("current");
        QTest::newRow("the focus picks the first row, past the heading") << QList<int>{} << 1;
        QTest::newRow("down") << QList<int>{Qt::Key_Down} << 2;
        QTest::newRow("up from the first stays") << QList<int>{Qt::Key_Up} << 1;
        QTest::newRow("down, down") << QList<int>{Qt::Key_Down, Qt::Key_Down} << 3;
        QTest::newRow("up never lands on the heading") << QList<int>{Qt::Key_Down, Qt::Key_Up, Qt::Key_Up} << 1;
        QTest::newRow("end") << QList<int>{Qt::Key_End} << 60;
        QTest::newRow("end, down stays") << QList<int>{Qt::Key_End, Qt::Key_Down} << 60;
        QTest::newRow("end, home") << QList<int>{Qt::Key_End, Qt::Key_Home} << 1;
    }
    void keyboardMovesTheCurrentRow() {
        QFETCH(QList<int>, keys);
        QFETCH(int, current);
        Shown s(rows(60));
        s.list->setFocus();
        QVERIFY(waitFor([&] { return s.list->hasFocus(); }));
        for (int key : keys) pressKey(s.list, Qt::Key(key));
        QCOMPARE(s.list->currentRow(), current);
        // The area follows the current row.
        QVERIFY(waitFor([&] { return s.inView(current); }));
        QVERIFY(s.opened.isEmpty());
    }

    void pageDownMovesAboutAViewAndTheAreaFollows() {
        Shown s(rows(60));
        s.list->setFocus();
        QVERIFY(waitFor([&] { return s.list->currentRow() == 1; }));
        pressKey(s.list, Qt::Key_PageDown);
        const int afterOnePage = s.list->currentRow();
        // A page of the area's height: more than one row further, far from the end.
        QVERIFY2(afterOnePage > 3 && afterOnePage < 20, qPrintable(QString::number(afterOnePage)));
        QVERIFY(waitFor([&] { return s.inView(afterOnePage); }));
        QVERIFY(s.bar()->value() > 0);
        pressKey(s.list, Qt::Key_PageUp);
        QCOMPARE(s.list->currentRow(), 1);
        QVERIFY(waitFor([&] { return s.inView(1); }));
    }

    void aListWithNothingToOpenTakesNoFocus() {
        QList<ListRow> content = rows(3);
        for (ListRow &r : content) r.tappable = false;
        Shown s(content);
        QCOMPARE(s.list->focusPolicy(), Qt::NoFocus);
        s.list->setRows(rows(3));
        QCOMPARE(s.list->focusPolicy(), Qt::StrongFocus);
    }

    void tabLeavesTheList() {
        Shown s(rows(5));
        auto *after = new QWidget(s.window.get());
        after->setFocusPolicy(Qt::StrongFocus);
        after->show();
        s.list->setFocus();
        QVERIFY(waitFor([&] { return s.list->hasFocus(); }));
        pressKey(s.list, Qt::Key_Tab);
        QVERIFY(!s.list->hasFocus());
    }

    void aRowOpens_data() {
        QTest::addColumn<int>("key"); // 0: a click
        QTest::newRow("click") << 0;
        QTest::newRow("enter") << int(Qt::Key_Enter);
        QTest::newRow("return") << int(Qt::Key_Return);
        QTest::newRow("space") << int(Qt::Key_Space);
    }
    void aRowOpens() {
        QFETCH(int, key);
        Shown s(rows(5));
        if (key == 0) {
            tapRow({s.list, 3});
        } else {
            s.list->setFocus();
            s.list->setCurrentRow(3);
            pressKey(s.list, Qt::Key(key));
        }
        QCOMPARE(s.opened, QList<int>{3});
        QCOMPARE(s.list->row(3).key, QVariant(2));
    }

    void aHeadingOrTheGapOpensNothing() {
        QList<ListRow> content = rows(5);
        content[4].tappable = false;
        Shown s(content);
        tapRow({s.list, 0});
        tapRow({s.list, 4});
        // The keyboard passes over a row that opens nothing.
        s.list->setFocus();
        s.list->setCurrentRow(3);
        pressKey(s.list, Qt::Key_Down);
        QCOMPARE(s.list->currentRow(), 5);
        const QRect row = s.list->rowRect(1);
        const QPoint gap(row.center().x(), row.bottom() + platform::ui::Spacing::item / 2 + 1);
        QTest::mouseClick(s.list->viewport(), Qt::LeftButton, {}, s.list->viewport()->mapFrom(s.list, gap));
        s.list->setFocus();
        s.list->setCurrentRow(0);
        pressKey(s.list, Qt::Key_Return);
        QVERIFY(s.opened.isEmpty());
    }

    // A row whose trailing icon (or text) is a button: a click on it presses the button
    // and never opens the row; a click elsewhere on a row that opens nothing does
    // nothing; the keyboard stops on the row, Enter on a row that opens nothing presses
    // the button, and so does Delete for an icon (a removal), not for a text button.
    void aTrailingButtonIsPressedApartFromItsRow_data() {
        QTest::addColumn<bool>("rowOpens");
        QTest::addColumn<QString>("text");
        QTest::newRow("a row that opens nothing") << false << QString();
        QTest::newRow("a row that opens") << true << QString();
        QTest::newRow("a text button, a row that opens nothing") << false << QStringLiteral("This is me");
        QTest::newRow("a text button, a row that opens") << true << QStringLiteral("This is me");
    }
    void aTrailingButtonIsPressedApartFromItsRow() {
        QFETCH(bool, rowOpens);
        QFETCH(QString, text);
        QList<ListRow> content = rows(3);
        for (ListRow &r : content) {
            if (r.kind == ListRow::Kind::Heading) continue;
            r.tappable = rowOpens;
            if (text.isEmpty()) {
                r.trailing = QStringLiteral("close");
                r.trailingTip = QStringLiteral("Revoke");
            } else {
                r.trailingText = text;
            }
            r.trailingButton = true;
        }
        Shown s(content);
        QList<int> pressed;
        QObject::connect(s.list, &RowList::trailingActivated, s.list, [&pressed](int row) { pressed << row; });
        QCOMPARE(s.list->focusPolicy(), Qt::StrongFocus);

        const QRect icon = s.list->trailingRect(2);
        QVERIFY(!icon.isNull());
        QVERIFY(s.list->rowRect(2).contains(icon));
        QTest::mouseClick(s.list->viewport(), Qt::LeftButton, {}, s.list->viewport()->mapFrom(s.list, icon.center()));
        QCOMPARE(pressed, QList<int>{2});
        QVERIFY(s.opened.isEmpty());

        // Elsewhere on the row: the row opens when it opens anything, the button is not pressed.
        const QRect row = s.list->rowRect(1);
        QTest::mouseClick(s.list->viewport(), Qt::LeftButton, {},
                          s.list->viewport()->mapFrom(s.list, QPoint(row.left() + 20, row.center().y())));
        QCOMPARE(pressed, QList<int>{2});
        QCOMPARE(s.opened, rowOpens ? QList<int>{1} : QList<int>{});

        s.list->setFocus();
        s.list->setCurrentRow(0);
        pressKey(s.list, Qt::Key_Down);
        QCOMPARE(s.list->currentRow(), 1); // the heading passed over, the row reached
        pressKey(s.list, Qt::Key_Delete);
        const QList<int> before = text.isEmpty() ? QList<int>{2, 1} : QList<int>{2};
        QCOMPARE(pressed, before);
        pressKey(s.list, Qt::Key_Return);
        QCOMPARE(pressed, rowOpens ? before : before + QList<int>{1});
        QCOMPARE(s.opened, rowOpens ? (QList<int>{1, 1}) : QList<int>{});
    }

    void aRowWithoutATrailingButtonIgnoresDelete() {
        Shown s(rows(3));
        QList<int> pressed;
        QObject::connect(s.list, &RowList::trailingActivated, s.list, [&pressed](int row) { pressed << row; });
        s.list->setFocus();
        s.list->setCurrentRow(1);
        pressKey(s.list, Qt::Key_Delete);
        QVERIFY(pressed.isEmpty());
        QVERIFY(s.opened.isEmpty());
    }

    // People's text is drawn as written: markup stays text, its size and tags shown.
    void textIsDrawnAsWritten() {
        const QString markup = testsupport::ui::kMarkup;
        Shown plain({ListRow{.title = QStringLiteral("x").repeated(markup.size()), .subtitle = QStringLiteral("s")}});
        Shown marked({ListRow{.title = markup, .subtitle = markup, .subtitleLines = 2}});
        QCOMPARE(marked.list->row(0).title, markup);
        QCOMPARE(marked.list->model()->data(marked.list->model()->index(0, 0)).toString(), markup);
        // The subtitle's lines hold the tags themselves.
        QVERIFY(marked.list->subtitleLines(0).join(QString()).startsWith(QStringLiteral("<span")));
        // A 200-pixel span would make the row far taller: as text it takes its lines.
        QVERIFY(marked.list->rowRect(0).height() < 200);
        QVERIFY(plain.list->rowRect(0).height() > 0);
        QVERIFY(richTextHolding(marked.window.get(), markup).isEmpty());
    }

    void aSubtitleIsCutToItsLines_data() {
        QTest::addColumn<int>("maxLines");
        QTest::addColumn<bool>("cut");
        QTest::newRow("two lines") << 2 << true;
        QTest::newRow("all of it") << 0 << false;
    }
    void aSubtitleIsCutToItsLines() {
        QFETCH(int, maxLines);
        QFETCH(bool, cut);
        const QString longText = QStringLiteral("We swam in the lake until the light went. ").repeated(20);
        Shown s({ListRow{.title = QStringLiteral("Summer"), .subtitle = longText, .subtitleLines = maxLines}});
        const QStringList lines = s.list->subtitleLines(0);
        if (cut) {
            QCOMPARE(lines.size(), 2);
            QVERIFY(lines.last().endsWith(QChar(0x2026)));
        } else {
            QVERIFY(lines.size() > 2);
            QVERIFY(!lines.last().endsWith(QChar(0x2026)));
        }
        // A long word without spaces never widens the list: it is broken.
        Shown wide({ListRow{.title = QStringLiteral("W").repeated(400)}}, QSize(300, 400));
        QVERIFY(wide.list->width() <= 300);
        QVERIFY(wide.list->rowRect(0).height() > 60);
    }

    // A reload in place (the screens' refresh) keeps the area where it was and the
    // current row on the same record.
    void aReloadKeepsTheScrollPositionAndTheCurrentRow() {
        Shown s(rows(120));
        s.list->setFocus();
        s.list->setCurrentRow(40);
        QVERIFY(waitFor([&] { return s.inView(40) && s.bar()->value() > 0; }));
        const int position = s.bar()->value();
        s.area->holdScrollPosition();
        QList<ListRow> again = rows(120, QStringLiteral("Renamed"));
        again.removeAt(3); // a record before it went: its row moves up by one
        s.list->setRows(again);
        QVERIFY(waitFor([&] { return s.list->height() == s.list->heightForWidth(s.list->width()); }));
        QCOMPARE(s.bar()->value(), position);
        QCOMPARE(s.list->currentRow(), 39);
        QCOMPARE(s.list->row(39).key, QVariant(39));
        QCOMPARE(s.list->row(39).title, QStringLiteral("Renamed 39"));

        // Fewer rows than the position needs: the area shows the end.
        s.area->holdScrollPosition();
        s.list->setRows(rows(3));
        QVERIFY(waitFor([&] { return s.bar()->value() == s.bar()->maximum(); }));
        QCOMPARE(s.list->currentRow(), -1);
    }

    // Both schemes: the card's surface is the scheme's, read when painted.
    void rowsPaintInTheSchemeShown_data() {
        QTest::addColumn<int>("brightness");
        QTest::newRow("light") << int(platform::ui::Brightness::Light);
        QTest::newRow("dark") << int(platform::ui::Brightness::Dark);
    }
    void rowsPaintInTheSchemeShown() {
        QFETCH(int, brightness);
        platform::ui::Theme::apply(QColor(0x6750a4), platform::ui::Brightness(brightness));
        Shown s({ListRow{.title = QStringLiteral("Summer")}});
        s.list->clearFocus(); // no focus shade
        const QPoint inside = s.list->rowRect(0).topLeft() + QPoint(30, 4);
        const platform::ui::ColorScheme &c = platform::ui::Theme::current();
        // At rest: the card's surface; under the pointer: shaded with the text colour.
        QTest::mouseMove(s.list->viewport(), s.list->viewport()->rect().bottomRight() - QPoint(2, 2));
        QVERIFY(
            waitFor([&] { return s.list->grab().toImage().pixelColor(inside).rgb() == c.surfaceContainerLow.rgb(); }));
        QTest::mouseMove(s.list->viewport(), s.list->viewport()->mapFrom(s.list, s.list->rowRect(0).center()));
        const QColor shaded = platform::ui::blend(c.surfaceContainerLow, c.onSurface, 0.08);
        QVERIFY(waitFor([&] {
            const QColor shown = s.list->grab().toImage().pixelColor(inside);
            return std::abs(shown.red() - shaded.red()) <= 2 && std::abs(shown.blue() - shaded.blue()) <= 2;
        }));
        platform::ui::Theme::apply(QColor(0x6750a4), platform::ui::Brightness::Light);
    }
};

QTEST_MAIN(TestRowList)
#include "tst_row_list.moc"

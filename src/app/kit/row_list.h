#pragma once
// The one list for rows without a bound (stories, moments, messages, inbox entries): a
// model of plain row descriptions and a view that paints them, so that a list of
// thousands costs a description per row and the painting of the rows on screen, never a
// tree of widgets per row.
//
//     auto *list = new RowList;
//     list->setRows({ListRow{.icon = "photo", .title = story.title, .subtitle = year, .key = id}});
//     connect(list, &RowList::rowActivated, this, [this, list](int row) { open(list->row(row).key); });
//     refreshArea->setContent(list);    // scrolls in the page's own scroll area
//
// The list is as tall as its rows (heightForWidth) and scrolls in the scroll area it is
// put in (a RefreshArea's, a column's), or pans in the graphics view that shows it (a
// pan-and-zoom area's content): that area keeps its pull-to-refresh, its held scroll
// position and its wheel; the keyboard moves the current row and the area or view
// follows it. The rows look as the kit's widgets do: a card (CardButton's outlined
// surface, hover, press and focus ring), a tile (ListTile's), a section heading. Their
// texts are drawn as plain text, never as markup: they are people's words.
//
// Keyboard: Up/Down, Page Up/Down, Home/End move the current row (headings and rows
// that open nothing are passed over; a list without a row to open takes no focus), Enter, Return and Space open it, Tab
// leaves the list; a click opens the row under it. The current row shows the focus ring while the list has the focus.

#include "platform/ui/theme.h"

#include <QAbstractListModel>
#include <QColor>
#include <QList>
#include <QListView>
#include <QMargins>
#include <QString>
#include <QVariant>

#include <vector>

// One row of a RowList: what it shows and what the screen knows it by.
struct ListRow {
    enum class Kind {
        Card,       // an outlined, tappable card (CardButton's look)
        FilledCard, // a tile on a filled card (a Card of CardKind::Filled around a ListTile)
        Tile,       // a list tile (ListTile's look)
        Heading,    // a section heading (sectionHeading's look), not tappable
    };
    Kind kind = Kind::Card;
    bool tappable = true; // a row that opens nothing shows no hover, focus or press
    QString icon;         // the leading icon by name; none when empty
    QColor iconColor;     // invalid: the primary colour on a card, onSurfaceVariant on a tile
    QString title;
    QColor titleColor; // invalid: the text colour (onSurface)
    // A heading's text style (its colour is titleColor).
    platform::ui::TextStyle headingStyle = platform::ui::TextStyle::TitleMedium;
    QColor surface;        // a filled card's colour; invalid: surfaceContainerHighest
    QMargins padding;      // around the row's content; none given: the kind's own
    QString subtitle;      // none when empty
    int subtitleLines = 0; // the subtitle cut to this many lines with an ellipsis; 0: all of it
    QString trailing;      // an icon at the end by name; none when empty
    QString trailingTip;   // the trailing icon's tooltip (plain text)
    QString chip;          // a small outlined label at the end in chipColor; none when empty
    QColor chipColor;
    // The trailing icon is a button of its own (see RowList::trailingActivated).
    bool trailingButton = false;
    // With trailingButton: the button is a text button with this text (drawn as the
    // kit's text buttons, as plain text) in place of the trailing icon.
    QString trailingText;
    QString name;                               // what kind of row it is to the screen ("storyCard")
    QVariant key;                               // what the screen finds the row's record by
    int gapAfter = platform::ui::Spacing::item; // room below the row, before the next one
};

// The rows as a list model: Qt::DisplayRole is the title (also for accessibility, with
// the subtitle as the description); RowRole the whole ListRow.
class RowListModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int RowRole = Qt::UserRole + 1;

    explicit RowListModel(QObject *parent = nullptr) : QAbstractListModel(parent) {}

    // Replaces every row (a model reset).
    void setRows(QList<ListRow> rows);
    const QList<ListRow> &rows() const { return m_rows; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    QList<ListRow> m_rows;
};

class RowList : public QListView {
    Q_OBJECT
public:
    explicit RowList(QWidget *parent = nullptr);
    ~RowList() override;

    // Replaces the rows. The current row stays on the row with the same name and key
    // when there is one; the enclosing scroll area keeps its position.
    void setRows(QList<ListRow> rows);
    const QList<ListRow> &rows() const { return m_model->rows(); }
    int count() const { return int(m_model->rows().size()); }
    const ListRow &row(int i) const { return m_model->rows().at(i); }
    // Room around the rows, inside the list (its height includes it).
    void setMargins(const QMargins &margins);

    // The rows named `name` (all rows when empty), top to bottom, by index.
    QList<int> rowsNamed(const QString &name) const;
    // The first row with this title, or -1.
    int rowTitled(const QString &title) const;

    // The row's painted area (its card or tile, without the gap below), in the list's
    // coordinates (those of the list widget, not of its viewport).
    QRect rowRect(int i) const;
    // The row's trailing icon or text button (its button when it has one), in the same
    // coordinates; null when the row has neither.
    QRect trailingRect(int i) const;
    // The lines the row's subtitle shows at the list's present width (the last one
    // elided when cut).
    QStringList subtitleLines(int i) const;
    // Makes row `i` current and scrolls the enclosing area to it.
    void setCurrentRow(int i);
    int currentRow() const;
    // Whether row `i` opens: a tappable row that is not a heading.
    bool isTappable(int i) const;
    // Opens row `i` as a click would (nothing for a row that is not tappable).
    void activate(int i);
    // Whether row `i` has a trailing button (ListRow::trailingButton with an icon or a
    // text).
    bool hasTrailingButton(int i) const;
    // Presses row `i`'s trailing button as a click on it would (nothing without one).
    void activateTrailing(int i);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    QModelIndex indexAt(const QPoint &point) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;

signals:
    // A row was opened: a click, or Enter, Return or Space on the current row.
    void rowActivated(int row);
    // A row's trailing button (a row's one action of its own, such as removing it) was
    // pressed: a click on it, or Delete on the current row for a trailing icon (Enter
    // and Space too on a row that opens nothing itself, the only keys of a text
    // button). Such a row is reached by the keyboard even when it opens nothing itself.
    void trailingActivated(int row);

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void updateGeometries() override;

private:
    class Delegate;
    friend class Delegate;
    int pressedRow() const { return m_pressed; }
    int pressedTrailingRow() const { return m_pressedTrailing; }
    int hoveredTrailingRow() const { return m_hoveredTrailing; }
    int stepFrom(int from, int step) const;
    // A row the keyboard stops on: one that opens, or one with a trailing button.
    bool isFocusable(int i) const { return isTappable(i) || hasTrailingButton(i); }
    // Whether `point` (in the viewport) is on the trailing button of the row under it.
    bool onTrailingButton(const QPoint &point, int *row = nullptr) const;
    int pageHeight() const;

    RowListModel *m_model;
    Delegate *m_delegate;
    int m_pressed = -1;
    int m_pressedTrailing = -1;   // the row whose trailing button the mouse went down on
    int m_hoveredTrailing = -1;   // the row whose trailing button the mouse is over
    bool m_trailingClick = false; // the click being delivered was on a trailing button
    QMargins m_margins;
};

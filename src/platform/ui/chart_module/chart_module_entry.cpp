// The chart module's entry point (see chart_module.h): the charts drawn with Qt Charts.
#include "platform/ui/chart_module.h"

#include <QAreaSeries>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QPen>
#include <QScatterSeries>
#include <QStackedBarSeries>
#include <QValueAxis>

#include <algorithm>

namespace {

using platform::ui::BarChartSpec;
using platform::ui::TrendChartSpec;

// Both makers finish here. The view's scene takes ownership of `chart`, so deleting the one widget
// the caller receives also frees the chart with its series and axes.
QChartView *bareChart(QChart *chart, int height) {
    chart->legend()->hide();
    chart->setBackgroundVisible(false);
    chart->setMargins(QMargins(0, 0, 0, 0));
    auto *view = new QChartView(chart);
    view->setRenderHint(QPainter::Antialiasing);
    view->setFixedHeight(height);
    view->setStyleSheet(QStringLiteral("background: transparent;"));
    return view;
}

// A point's x is its index in `values`, for the fill, the line, the dots and the bottom labels
// alike. Empty `values` still give a chart, with its axes but nothing plotted.
QWidget *makeTrendChart(const TrendChartSpec &spec) {
    const qsizetype n = spec.values.size();
    auto *chart = new QChart;
    // The area series only refers to its two edges; they belong to the chart.
    auto *line = new QLineSeries(chart);
    for (qsizetype i = 0; i < n; ++i) line->append(qreal(i), spec.values[i]);
    auto *lower = new QLineSeries(chart);
    for (qsizetype i = 0; i < n; ++i) lower->append(qreal(i), spec.low);
    auto *area = new QAreaSeries(line, lower);
    QColor fill = spec.color;
    fill.setAlpha(30);
    area->setBrush(fill);
    area->setPen(Qt::NoPen);
    chart->addSeries(area);
    // The line itself, over the fill, without the fill's lower edge.
    auto *stroke = new QLineSeries;
    for (qsizetype i = 0; i < n; ++i) stroke->append(qreal(i), spec.values[i]);
    stroke->setPen(QPen(spec.color, 3));
    chart->addSeries(stroke);
    // A single point stands in the middle, with room at either side.
    const bool single = n == 1;
    QAbstractAxis *x;
    if (spec.pointLabels.isEmpty()) {
        auto *values = new QValueAxis;
        values->setVisible(false);
        x = values;
    } else {
        auto *texts = new QCategoryAxis;
        texts->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
        // QCategoryAxis keeps a label only if its text is new and its value lies above the
        // previous one, so `pointLabels` must ascend: {"Mon", 0}, {"Sun", 6} both show, while a
        // second "Mon" at 7 would be dropped. The left axis below follows the same rule.
        for (const auto &[label, index] : spec.pointLabels) texts->append(label, qreal(index));
        texts->setGridLineVisible(false);
        texts->setLineVisible(false);
        texts->setLabelsFont(QFont());
        if (spec.textColor.isValid()) texts->setLabelsBrush(spec.textColor);
        x = texts;
    }
    // Seven points give 0..6, so the line touches both sides. One point at x = 0 is centred by
    // -1..1, and no points fall back to 0..1 because a range of 0..0 has no width.
    if (single) x->setRange(-1, 1);
    else x->setRange(0, qreal(std::max<qsizetype>(1, n - 1)));
    auto *y = new QCategoryAxis;
    y->setRange(spec.low, spec.high);
    y->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    for (const auto &[label, value] : spec.labels) y->append(label, value);
    y->setGridLineVisible(false);
    y->setLineVisible(false);
    y->setLabelsFont(spec.labelFont);
    // The axes must belong to the chart before a series can attach to them. Attaching every series
    // to the same pair keeps fill, line and dots on one scale.
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    area->attachAxis(x);
    area->attachAxis(y);
    stroke->attachAxis(x);
    stroke->attachAxis(y);
    // Added after the line, so the dots are drawn over it.
    if (spec.dots || single) {
        auto *dots = new QScatterSeries;
        dots->setMarkerSize(single ? 14 : 8);
        dots->setColor(spec.color);
        dots->setBorderColor(single && spec.ringColor.isValid() ? spec.ringColor : spec.color);
        // Reads back the border colour chosen just above and widens it into the 2 px ring; without
        // a valid `ringColor` the ring has the dot's own colour.
        if (single) dots->setPen(QPen(dots->borderColor(), 2));
        for (qsizetype i = 0; i < n; ++i) dots->append(qreal(i), spec.values[i]);
        chart->addSeries(dots);
        dots->attachAxis(x);
        dots->attachAxis(y);
    }
    return bareChart(chart, spec.height);
}

QWidget *makeBarChart(const BarChartSpec &spec) {
    auto *chart = new QChart;
    auto *series = new QStackedBarSeries;
    // One set per column, with a value in its own column only, so that each bar has a
    // colour of its own.
    const qsizetype n = spec.categories.size();
    for (qsizetype d = 0; d < n; ++d) {
        // value() gives 0 and an invalid colour when a list is shorter than `categories`, where
        // indexing would run past its end.
        const double value = spec.values.value(d);
        const QColor color = spec.colors.value(d);
        auto *set = new QBarSet(QString());
        // With three columns the sets are {a, 0, 0}, {0, b, 0} and {0, 0, c}. Stacking adds the
        // zeros without effect, so each bar keeps the full bar width instead of sharing its column
        // with the other sets.
        for (qsizetype k = 0; k < n; ++k) *set << (k == d ? value : 0);
        set->setColor(color);
        set->setBorderColor(color);
        series->append(set);
    }
    series->setBarWidth(spec.barWidth);
    chart->addSeries(series);
    auto *x = new QBarCategoryAxis;
    x->append(spec.categories);
    x->setGridLineVisible(false);
    x->setLineVisible(false);
    auto *y = new QValueAxis;
    // Bars are measured against `high`, not the tallest value: 30 with a `high` of 120 fills a
    // quarter of the height.
    y->setRange(0, spec.high);
    y->setVisible(false);
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(x);
    series->attachAxis(y);
    return bareChart(chart, spec.height);
}

// The initialisers follow the field order of ChartModule. The table is static, so the pointer
// handed out stays valid while the module is mapped.
const platform::ui::ChartModule kModule{platform::ui::kChartModuleAbi, &makeTrendChart, &makeBarChart};

} // namespace

// C linkage keeps the name unmangled, so it must match kChartModuleSymbol exactly.
extern "C" __attribute__((visibility("default"))) const platform::ui::ChartModule *bequora_chart_module() {
    return &kModule;
}

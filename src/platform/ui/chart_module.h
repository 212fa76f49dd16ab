#pragma once
// The chart module: Qt Charts (and the OpenGL libraries it links) is built into a
// separate shared file, libbequora_charts.so, loaded when the first chart is made, so
// that the launcher and the first screens never map it (about 1.1 MB of a start's
// memory).
//
// It is looked for next to the executable, then in the folder it was built in, and
// `BEQUORA_CHARTS_MODULE` names a file to use instead. When it cannot be loaded no
// chart is drawn: the makers give null and the page goes on without the chart.
//
// Across the boundary only plain descriptions travel; each maker gives a widget (a
// chart view on a transparent background, without legend or margins) that the caller
// owns.
//
//     if (const ChartModule *charts = chartModule()) layout->addWidget(charts->makeTrendChart(spec));

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

class QWidget;

namespace platform::ui {

// A line over a filled area: one value per point, left to right at equal steps.
//
// A single point has no line to draw: it stands in the middle as a 14 px dot ringed in
// `ringColor` (also without `dots`), so that it is seen at a glance.
struct TrendChartSpec {
    QList<double> values;
    double low = 0; // the vertical range; the area is filled down to `low`
    double high = 1;
    QColor color;                             // the line (3 px), the area (alpha 30) and the dots
    bool dots = false;                        // an 8 px dot on every point
    QList<std::pair<QString, double>> labels; // the left axis: a text at each value
    QFont labelFont;
    int height = 200;
    // The bottom axis: a text under the point of each index (none: no bottom axis), in
    // `textColor` and the application's font.
    QList<std::pair<QString, int>> pointLabels;
    QColor textColor;
    QColor ringColor; // around the single point's dot (the page's surface)
};

// Bars in columns, each of its own colour, on a value axis from 0 to `high` (hidden).
struct BarChartSpec {
    QStringList categories; // under the columns
    QList<double> values;   // one per category
    QList<QColor> colors;   // one per category
    double high = 1;
    double barWidth = 0.5; // of a column's width
    int height = 160;
};

struct ChartModule {
    int abiVersion;
    QWidget *(*makeTrendChart)(const TrendChartSpec &spec);
    QWidget *(*makeBarChart)(const BarChartSpec &spec);
};

inline constexpr int kChartModuleAbi = 2;
// The module's one exported symbol: `const ChartModule *bequora_chart_module()`.
inline constexpr const char *kChartModuleSymbol = "bequora_chart_module";

// Loads the module on the first call (later calls give the same answer); nullptr when
// it cannot be loaded (the reason is logged once).
const ChartModule *chartModule();
// Whether the module has been loaded into this process.
bool chartModuleLoaded();

} // namespace platform::ui

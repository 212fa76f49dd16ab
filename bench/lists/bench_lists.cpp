// The long lists against a plain QListView, side by side in one run. Each measurement is
// a process of its own (this program started again with `--one`), so that its resident
// memory is its own: the screen is pushed in a window of 1280x720 against the fake
// service answering N rows, and the clock stops once the screen's load ended, what it
// shows is laid out (the event loop has nothing left to do) and the window was painted.
// The floor fills a QStandardItemModel with the same rows' texts (title and subtitle)
// and shows it in a QListView of the same window, timed the same way.
//
//   bench_lists [rounds] [screen...]      (defaults 3 and stories timeline messages memories)
//
// For 1,000 and 5,000 rows of each screen: the medians of both sides (interleaved
// rounds), `RATIO list_<screen>_<n> <x>` (the screen's time over the floor's) and the
// memory per row of both (the growth of resident memory from before the push, in KB).

#include "../common/compare.h"
#include "../common/resident.h"
#include "fake_service.h"
#include "kit/loading_page.h"
#include "kit/row_list.h"
#include "kit/widgets.h"
#include "life/screens/timeline_screen.h"
#include "memories/memory.h"
#include "memories/screens/memory_feed_screen.h"
#include "messages/screens/messages_screen.h"
#include "platform/ui/theme.h"
#include "story/screens/stories_screen.h"
#include "support/screen_fixture.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QListView>
#include <QProcess>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

// Runs the event loop until it has nothing left to do.
void drain() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// Row i of a screen's list, as the service sends it: texts of a usual length.
QString sentence(int i) {
    return QStringLiteral("We drove to the lake every summer, number %1, and swam until the light went.").arg(i);
}

QJsonObject story(int i) {
    return QJsonObject{{"id", QStringLiteral("sto-%1").arg(i)},
                       {"title", QStringLiteral("Story %1").arg(i)},
                       {"source", "interview"},
                       {"include_in_bequora", i % 7 != 0},
                       {"year", 1950 + i % 60},
                       {"summary", sentence(i)}};
}
QJsonObject moment(int i) {
    return QJsonObject{{"title", QStringLiteral("Moment %1").arg(i)},
                       {"year_start", 1900 + (i * 7) % 120},
                       {"place", "Lakeside"},
                       {"people", QJsonArray{"Ann", "Joe"}},
                       {"description", sentence(i)}};
}
QJsonObject message(int i) {
    return QJsonObject{{"id", QStringLiteral("msg-%1").arg(i)},
                       {"title", QStringLiteral("For you, %1").arg(i)},
                       {"recipient_name", "Ann"},
                       {"trigger_summary", "After release"},
                       {"status", "sealed"}};
}

QJsonObject memory(int i) {
    static const char *const types[] = {"text", "voice", "photo", "video", "doc"};
    return QJsonObject{
        {"id", QStringLiteral("mem-%1").arg(i)},
        {"user_id", "user-1"},
        {"type", types[i % 5]},
        {"content_text", sentence(i)},
        {"location", i % 3 == 0 ? QJsonValue("Lakeside") : QJsonValue()},
        {"tags", QJsonArray{"family", "summer"}},
        {"mood_score", 1 + i % 5},
        {"created_at", QDateTime(QDate(2025, 1, 1), QTime(12, 0)).addSecs(-3600LL * i).toString(Qt::ISODate)},
        {"synced", true}};
}

struct Screen {
    const char *name;
    QString path;
    QJsonObject (*row)(int);
    QString (*subtitle)(const QJsonObject &);
};

const std::vector<Screen> &screens() {
    static const std::vector<Screen> all{
        {"stories", QStringLiteral("/v1/bequora/stories"), story,
         [](const QJsonObject &o) { return StoriesScreen::subtitleOf(o); }},
        {"timeline", QStringLiteral("/v1/bequora/timeline"), moment,
         [](const QJsonObject &o) { return TimelineScreen::subtitleOf(o); }},
        {"messages", QStringLiteral("/v1/bequora/messages"), message,
         [](const QJsonObject &o) {
             return QStringLiteral("For %1 \u00b7 %2")
                 .arg(o.value("recipient_name").toString(), o.value("trigger_summary").toString());
         }},
        {"memories", QStringLiteral("/v1/memories/"), memory,
         [](const QJsonObject &o) {
             const ListRow row = MemoryFeedScreen::rowOf(Memory::fromJson(o));
             return row.title + QLatin1Char(' ') + row.chip + QLatin1Char('\n') + row.subtitle;
         }},
    };
    return all;
}

const Screen *screenNamed(const QString &name) {
    for (const Screen &s : screens())
        if (name == QLatin1String(s.name)) return &s;
    return nullptr;
}

QJsonArray rows(const Screen &s, int n) {
    QJsonArray out;
    for (int i = 0; i < n; ++i) out.append(s.row(i));
    return out;
}

// The rows a screen shows: those of its laid-out lists and its shown row widgets.
int rowsShown(QWidget *screen) {
    int rows = 0;
    for (RowList *list : screen->findChildren<RowList *>())
        if (list->isVisible() && list->height() >= list->heightForWidth(list->width())) rows += list->count();
    for (QAbstractButton *b : screen->findChildren<QAbstractButton *>())
        if ((qobject_cast<CardButton *>(b) || qobject_cast<ListTile *>(b)) && b->isVisible()) ++rows;
    return rows;
}

struct Measured {
    double ms = 0;
    double kbPerRow = 0;
};

// One measurement in this process: prints "<ms> <KB per row>".
int measureOne(const Screen &s, int n, bool floor) {
    testsupport::ScreenFixture f(testsupport::ScreenFixture::Options{.windowSize = QSize(1280, 720)});
    f.signIn();
    const QJsonArray sent = rows(s, n);
    f.fake.replyJson("GET", s.path, 200, sent);
    for (const char *empty :
         {"/v1/bequora/interviews", "/v1/bequora/timeline/media-changes", "/v1/bequora/reconciliations"})
        f.fake.replyJson("GET", QString::fromLatin1(empty), 200, QJsonArray{});
    QWidget *window = f.navigator()->window();
    drain();
    window->repaint();
    const long before = bench::residentKiB();

    QElapsedTimer t;
    t.start();
    if (floor) {
        // The texts come from the same reply, parsed the same way.
        auto *page = new platform::ui::Page(QStringLiteral("Floor"));
        auto *view = new QListView(page);
        auto *model = new QStandardItemModel(view);
        f.navigator()->push(page);
        const QJsonArray parsed = QJsonDocument::fromJson(QJsonDocument(sent).toJson()).array();
        for (const QJsonValue &v : parsed) {
            const QJsonObject o = v.toObject();
            model->appendRow(new QStandardItem(o.value("title").toString() + QLatin1Char('\n') + s.subtitle(o)));
        }
        view->setModel(model);
        view->setGeometry(page->rect());
        view->show();
        drain();
    } else {
        QWidget *screen = nullptr;
        if (s.row == story) screen = new StoriesScreen;
        else if (s.row == moment) screen = new TimelineScreen;
        else if (s.row == memory) screen = new MemoryFeedScreen;
        else screen = new MessagesScreen;
        auto *page = static_cast<LoadingPage *>(screen);
        f.navigator()->push(screen);
        const bool loaded = f.waitUntil(
            [&] { return !page->isLoading() && page->loadingBody()->view() == LoadingBody::View::Content; }, 600000);
        if (!loaded) {
            std::fprintf(stderr, "%s: the list did not load\n", s.name);
            return 1;
        }
        drain();
        // Every row is there: in a laid-out list, or as a shown widget.
        if (!f.waitUntil([&] { return rowsShown(screen) >= n; }, 600000)) {
            std::fprintf(stderr, "%s: %d of %d rows shown\n", s.name, rowsShown(screen), n);
            return 1;
        }
    }
    window->repaint();
    const double ms = double(t.nsecsElapsed()) / 1e6;
    const long after = bench::residentKiB();
    std::printf("%.3f %.3f\n", ms, double(after - before) / n);
    std::fflush(stdout);
    return 0;
}

Measured runChild(const QString &screen, int n, bool floor) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--one"), screen, QString::number(n),
                                                      floor ? QStringLiteral("floor") : QStringLiteral("screen")});
    p.waitForFinished(-1);
    const QList<QByteArray> parts = p.readAllStandardOutput().trimmed().split(' ');
    if (p.exitCode() != 0 || parts.size() != 2) return {-1, -1};
    return {parts[0].toDouble(), parts[1].toDouble()};
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "qt.qpa.*=false");
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);

    if (args.value(0) == QLatin1String("--one")) {
        QTemporaryDir home; // never the real home
        qputenv("HOME", home.path().toLocal8Bit());
        qputenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
        qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toLocal8Bit());
        ProductConfig::setCurrent(Product::bequora);
        platform::ui::Theme::apply(ProductConfig::seedColor(), platform::ui::Brightness::Light);
        const Screen *s = screenNamed(args.value(1));
        if (!s) return 2;
        return measureOne(*s, args.value(2).toInt(), args.value(3) == QLatin1String("floor"));
    }

    bool ok = false;
    int rounds = args.value(0).toInt(&ok);
    if (ok) args.removeFirst();
    else rounds = 3;
    if (args.isEmpty())
        for (const Screen &s : screens()) args << QString::fromLatin1(s.name);

    for (const QString &name : args) {
        if (!screenNamed(name)) {
            std::fprintf(stderr, "unknown list %s\n", qPrintable(name));
            return 2;
        }
        for (int n : {1000, 5000}) {
            std::vector<double> ours, floor, oursKb, floorKb;
            for (int r = 0; r < rounds; ++r) {
                const bool floorFirst = r % 2 == 1;
                for (int side = 0; side < 2; ++side) {
                    const bool isFloor = (side == 0) == floorFirst;
                    const Measured m = runChild(name, n, isFloor);
                    if (m.ms < 0) {
                        std::fprintf(stderr, "%s %d: a measurement failed\n", qPrintable(name), n);
                        return 1;
                    }
                    (isFloor ? floor : ours).push_back(m.ms);
                    (isFloor ? floorKb : oursKb).push_back(m.kbPerRow);
                }
            }
            const QByteArray label = QStringLiteral("list_%1_%2").arg(name).arg(n).toUtf8();
            const double a = bench::median(ours), b = bench::median(floor);
            std::printf("%-24s screen %10.1f ms  floor %8.1f ms  (medians of %d rounds)\n", label.constData(), a, b,
                        rounds);
            std::printf("%-24s memory per row: screen %.2f KB  floor %.2f KB\n", label.constData(),
                        bench::median(oursKb), bench::median(floorKb));
            bench::printRatio(label.constData(), a, b);
        }
    }
    return 0;
}

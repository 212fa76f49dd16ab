// The screen gallery: every screen, dialog and sheet rendered offscreen with canned data
// from the stand-in service, in the light and the dark scheme, at 1280x720 and at 600 px
// wide, one PNG per picture:
//
//   gallery <folder>              writes <folder>/<scheme>-<width>-<name>.png
//   gallery <folder> NAME...      only the pictures whose name starts with a NAME
//
// A picture whose content scrolls gets a second one scrolled to the bottom,
// <scheme>-<width>-<name>-bottom.png, so that controls below the fold (switches, tick
// boxes, the last buttons of a form) are pictured too. The pictures are in shots.h.

#include "beta_sdk/view/beta_sdk_wrapper.h"
#include "core/product_config.h"
#include "platform/ui/navigator.h"
#include "platform/ui/theme.h"
#include "shots.h"
#include "support/screen_fixture.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>

namespace {

using testsupport::ScreenFixture;

// The scrolling area that holds what is shown on top (the top dialog's or sheet's, else
// the top page's): the tallest shown one that can scroll, or null when nothing scrolls.
QAbstractScrollArea *scrollingContent(ScreenFixture &f) {
    QWidget *top = f.navigator()->topOverlay();
    if (!top) top = f.navigator()->currentPage();
    if (!top) return nullptr;
    QAbstractScrollArea *best = nullptr;
    for (auto *area : top->findChildren<QAbstractScrollArea *>()) {
        if (!area->isVisible() || area->verticalScrollBar()->maximum() <= 0) continue;
        if (!best || area->height() > best->height()) best = area;
    }
    return best;
}

bool save(QWidget *window, const QString &file) {
    if (window->grab().save(file)) return true;
    QTextStream(stderr) << "gallery: cannot write " << file << "\n";
    return false;
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "qt.qpa.*=false");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        QTextStream(stderr) << "usage: gallery <folder> [NAME...]\n";
        return 2;
    }
    const QStringList only = args.mid(2);
    const auto wanted = [&only](const QString &name) {
        return only.isEmpty() ||
               std::any_of(only.begin(), only.end(), [&name](const QString &start) { return name.startsWith(start); });
    };
    const QDir folder(args.at(1));
    if (!folder.mkpath(QStringLiteral("."))) {
        QTextStream(stderr) << "gallery: cannot make " << folder.path() << "\n";
        return 1;
    }
    // A home of its own, so that file choosers picture a few canned files, never the
    // files of whoever runs the gallery.
    QTemporaryDir home;
    const QDir homeDir(home.path());
    homeDir.mkpath(QStringLiteral("Documents/Letters"));
    for (const char *name : {"Documents/family-tree.ged", "Documents/recipes.txt"}) {
        QFile file(homeDir.filePath(QString::fromLatin1(name)));
        if (file.open(QIODevice::WriteOnly)) file.write("canned\n");
    }
    qputenv("HOME", home.path().toLocal8Bit());
    qunsetenv("XDG_CONFIG_HOME");
    int written = 0;
    for (const auto brightness : {platform::ui::Brightness::Light, platform::ui::Brightness::Dark}) {
        platform::ui::Theme::apply(ProductConfig::seedColor(), brightness);
        const QString scheme =
            brightness == platform::ui::Brightness::Light ? QStringLiteral("light") : QStringLiteral("dark");
        for (const QSize size : {QSize(1280, 720), QSize(600, 720)}) {
            for (const gallery::Shot &shot : gallery::shots()) {
                if (!wanted(shot.name)) continue;
                ScreenFixture f(gallery::shotOptions(size));
                gallery::stage(shot, f);
                const QString stem = QStringLiteral("%1-%2-%3").arg(scheme).arg(size.width()).arg(shot.name);
                QWidget *window = f.navigator()->window();
                // An opted-in tester's status button stands in its own strip, never over
                // the application (and so over none of its controls).
                if (auto *wrapper = qobject_cast<BetaSdkWrapper *>(window);
                    wrapper && wrapper->overlay() &&
                    wrapper->overlay()->geometry().intersects(wrapper->app()->geometry()))
                    QTextStream(stderr) << "gallery: " << stem << ": the status button lies over the application\n";
                if (!save(window, folder.filePath(stem + QStringLiteral(".png")))) return 1;
                ++written;
                if (QAbstractScrollArea *area = scrollingContent(f)) {
                    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
                    f.waitUntil([] { return false; }, 150); // lazy parts lay out, scroll bars fade
                    if (!save(window, folder.filePath(stem + QStringLiteral("-bottom.png")))) return 1;
                    ++written;
                }
            }
        }
    }
    QTextStream(stdout) << written << " pictures in " << folder.absolutePath() << "\n";
    return 0;
}

// The screen gallery: every screen, dialog and sheet rendered offscreen with canned data
// from the stand-in service, in the light and the dark scheme, at 1280x720 and at 600 px
// wide, one PNG per picture:
//
//   gallery <folder>      writes <folder>/<scheme>-<width>-<name>.png
//
// A picture whose content scrolls gets a second one scrolled to the bottom,
// <scheme>-<width>-<name>-bottom.png, so that controls below the fold (switches, tick
// boxes, the last buttons of a form) are pictured too.
//
// Each picture starts from a fresh application state (a ScreenFixture against the
// stand-in's own routes and a signed-in account), so that pictures do not depend on
// one another. A screen that a later piece of work builds gets a line in shots().

#include "core/app_root.h"
#include "core/product_config.h"
#include "modules/auth/auth_screen.h"
#include "modules/bequora/bequora_hub_screen.h"
#include "modules/bequora/bequora_screens.h"
#include "modules/bequora/message_editor_screen.h"
#include "modules/bequora/messages_screen.h"
#include "modules/bequora/stewards_screen.h"
#include "modules/bequora/stewardships_screen.h"
#include "platform/device/share_sheet.h"
#include "platform/ui/date_picker.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/navigator.h"
#include "platform/ui/theme.h"
#include "support/screen_fixture.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QJsonObject>
#include <QScrollBar>
#include <QTextStream>

#include <functional>

namespace {

using testsupport::ScreenFixture;

struct Shot {
    QString name;
    // Opens what the picture shows; the fixture is signed in to the stand-in.
    std::function<void(ScreenFixture &)> show;
};

// Starts an awaited dialog or sheet and leaves it open for the picture.
void leaveOpen(QCoro::Task<QVariant> task) { Q_UNUSED(task); }

QList<Shot> shots() {
    QList<Shot> out;
    out << Shot{QStringLiteral("signin"), [](ScreenFixture &f) { f.setRoot(new AuthScreen); }};
    out << Shot{QStringLiteral("hub"), [](ScreenFixture &f) { f.setRoot(new BequoraHubScreen); }};
    out << Shot{QStringLiteral("messages"), [](ScreenFixture &f) { f.open(new MessagesScreen); }};
    out << Shot{QStringLiteral("message-editor"), [](ScreenFixture &f) { f.open(new MessageEditorScreen); }};
    out << Shot{QStringLiteral("stewards"), [](ScreenFixture &f) { f.open(new StewardsScreen); }};
    out << Shot{QStringLiteral("stewardships"), [](ScreenFixture &f) { f.open(new StewardshipsScreen); }};
    out << Shot{QStringLiteral("inbox"), [](ScreenFixture &f) { f.open(bequora_screens::inbox()); }};
    out << Shot{QStringLiteral("placeholder"), [](ScreenFixture &f) { f.open(bequora_screens::stories()); }};
    out << Shot{QStringLiteral("interview"), [](ScreenFixture &f) {
                    f.open(bequora_screens::interview(QStringLiteral("childhood"), QStringLiteral("Childhood"), false,
                                                      std::nullopt));
                }};
    out << Shot{QStringLiteral("dialog-confirm"), [](ScreenFixture &f) {
                    auto *hub = f.setRoot(new BequoraHubScreen);
                    auto *dialog = new platform::ui::AlertDialog(QStringLiteral("Remove this story?"));
                    dialog->setText(QStringLiteral("It will no longer be part of your bequora."));
                    dialog->addAction(QStringLiteral("Cancel"), false);
                    dialog->addAction(QStringLiteral("Remove"), true, platform::ui::ButtonKind::Filled);
                    leaveOpen(platform::ui::showDialog(hub, dialog));
                }};
    out << Shot{QStringLiteral("dialog-text-input"), [](ScreenFixture &f) {
                    auto *hub = f.setRoot(new BequoraHubScreen);
                    platform::ui::TextInputOptions options;
                    options.title = QStringLiteral("Name this chapter");
                    options.hint = QStringLiteral("A few words");
                    auto task = platform::ui::showTextInputDialog(hub, options);
                    Q_UNUSED(task);
                }};
    out << Shot{QStringLiteral("sheet-interview-setup"), [](ScreenFixture &f) {
                    auto *hub = f.setRoot(new BequoraHubScreen);
                    const QJsonObject chapter{{QStringLiteral("key"), QStringLiteral("childhood")},
                                              {QStringLiteral("label"), QStringLiteral("Childhood")}};
                    leaveOpen(platform::ui::showBottomSheet(hub, new InterviewSetupSheet(chapter)));
                }};
    out << Shot{QStringLiteral("sheet-date-picker"), [](ScreenFixture &f) {
                    auto *hub = f.setRoot(new BequoraHubScreen);
                    auto task = platform::ui::pickDate(hub, QDate(2026, 12, 14), QDate(1900, 1, 1), QDate(2126, 1, 1));
                    Q_UNUSED(task);
                }};
    out << Shot{QStringLiteral("sheet-share"), [](ScreenFixture &f) {
                    f.setRoot(new BequoraHubScreen);
                    f.navigator()->window()->activateWindow();
                    auto task = platform::device::shareText(
                        QStringLiteral("Ada asked you to be a steward of her bequora. Your invite code: 7K3-P9Q."),
                        QStringLiteral("An invitation"));
                    Q_UNUSED(task);
                }};
    out << Shot{QStringLiteral("long-name-hub"), [](ScreenFixture &f) {
                    f.signInToStandIn(QString(2000, QLatin1Char('W')), QStringLiteral("w@example.com"));
                    f.setRoot(new AuthGate);
                }};
    return out;
}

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
    if (args.size() != 2) {
        QTextStream(stderr) << "usage: gallery <folder>\n";
        return 2;
    }
    const QDir folder(args.at(1));
    if (!folder.mkpath(QStringLiteral("."))) {
        QTextStream(stderr) << "gallery: cannot make " << folder.path() << "\n";
        return 1;
    }
    int written = 0;
    for (const auto brightness : {platform::ui::Brightness::Light, platform::ui::Brightness::Dark}) {
        platform::ui::Theme::apply(ProductConfig::seedColor(), brightness);
        const QString scheme =
            brightness == platform::ui::Brightness::Light ? QStringLiteral("light") : QStringLiteral("dark");
        for (const QSize size : {QSize(1280, 720), QSize(600, 720)}) {
            for (const Shot &shot : shots()) {
                ScreenFixture::Options options;
                options.windowSize = size;
                options.fallback = standin::FakeService::Fallback::StandIn;
                ScreenFixture f(options);
                f.signInToStandIn(QStringLiteral("Ada Lovelace"), QStringLiteral("ada@example.com"));
                shot.show(f);
                f.waitUntil([] { return false; }, 700); // replies arrive, animations end
                const QString stem = QStringLiteral("%1-%2-%3").arg(scheme).arg(size.width()).arg(shot.name);
                QWidget *window = f.navigator()->window();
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

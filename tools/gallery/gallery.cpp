// The screen gallery: every screen, dialog and sheet rendered offscreen with canned data
// from the stand-in service, in the light and the dark scheme, at 1280x720 and at 600 px
// wide, one PNG per picture:
//
//   gallery <folder>      writes <folder>/<scheme>-<width>-<name>.png
//
// Each picture starts from a fresh application state (a ScreenFixture against the
// stand-in's own routes and a signed-in account), so that pictures do not depend on
// one another. A screen that a later piece of work builds gets a line in shots().

#include "core/app_root.h"
#include "core/product_config.h"
#include "modules/auth/auth_screen.h"
#include "modules/bequora/bequora_hub_screen.h"
#include "modules/bequora/bequora_screens.h"
#include "modules/bequora/media_reflection_screen.h"
#include "modules/bequora/message_editor_screen.h"
#include "modules/bequora/messages_screen.h"
#include "modules/bequora/stewards_screen.h"
#include "modules/bequora/stewardships_screen.h"
#include "modules/bequora/story_detail_screen.h"
#include "platform/device/share_sheet.h"
#include "platform/media/media_picker.h"
#include "platform/ui/date_picker.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/navigator.h"
#include "platform/ui/theme.h"
#include "support/screen_fixture.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>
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

// Canned stories: one from an interview with a year and people, one from a photo left
// out of the bequora, one from the journal with a long summary.
QJsonObject cannedStory() {
    return QJsonObject{
        {"id", "sto-lake"},
        {"title", "Summers at the lake"},
        {"year", 1962},
        {"summary", "Every July we drove north to my uncle's cabin."},
        {"source", "interview"},
        {"include_in_bequora", true},
        {"body_text", "Every July we drove north to my uncle's cabin. We swam before breakfast, and my father "
                      "taught me to row in the old green boat.\n\nI still remember the smell of the pines."},
        {"people", QJsonArray{"Uncle Rob", "Dad"}},
        {"places", QJsonArray{"Lake Tahoe"}},
    };
}

QJsonArray cannedStories() {
    return QJsonArray{
        cannedStory(),
        QJsonObject{{"id", "sto-photo"},
                    {"title", "The wedding photo"},
                    {"summary", "Who everyone was, and why Grandma is not smiling."},
                    {"source", "media"},
                    {"include_in_bequora", false}},
        QJsonObject{{"id", "sto-journal"},
                    {"title", "A letter I never sent"},
                    {"year", 1979},
                    {"summary", "I wrote it on the train home and kept it in a drawer for forty years, and I think "
                                "it is time my children read what I could not say then."},
                    {"source", "journal"},
                    {"include_in_bequora", true}},
    };
}

// A small picture to pick: a sky over a lake.
platform::media::PickedFile cannedPhoto() {
    QImage image(640, 400, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(QRect(0, 0, 640, 240), QColor(0x87, 0xB5, 0xE0));
    p.fillRect(QRect(0, 240, 640, 160), QColor(0x2F, 0x6D, 0x8C));
    p.setBrush(QColor(0x3A, 0x5F, 0x2A));
    p.drawEllipse(QRect(-80, 180, 420, 120));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    platform::media::PickedFile file;
    file.name = QStringLiteral("lake.png");
    file.mimeType = QStringLiteral("image/png");
    file.content = bytes;
    return file;
}

using ScopedPicker = platform::ScopedService<platform::media::MediaPicker, platform::media::TestMediaPicker>;

QList<Shot> shots() {
    QList<Shot> out;
    out << Shot{QStringLiteral("signin"), [](ScreenFixture &f) { f.setRoot(new AuthScreen); }};
    out << Shot{QStringLiteral("hub"), [](ScreenFixture &f) { f.setRoot(new BequoraHubScreen); }};
    out << Shot{QStringLiteral("messages"), [](ScreenFixture &f) { f.open(new MessagesScreen); }};
    out << Shot{QStringLiteral("message-editor"), [](ScreenFixture &f) { f.open(new MessageEditorScreen); }};
    out << Shot{QStringLiteral("stewards"), [](ScreenFixture &f) { f.open(new StewardsScreen); }};
    out << Shot{QStringLiteral("stewardships"), [](ScreenFixture &f) { f.open(new StewardshipsScreen); }};
    out << Shot{QStringLiteral("inbox"), [](ScreenFixture &f) { f.open(bequora_screens::inbox()); }};
    out << Shot{QStringLiteral("placeholder"), [](ScreenFixture &f) { f.open(bequora_screens::captureHub()); }};
    out << Shot{QStringLiteral("stories"), [](ScreenFixture &f) {
                    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/stories"), 200, cannedStories());
                    const QJsonObject interview{
                        {"id", "int-school"},
                        {"chapter", "school"},
                        {"chapter_label", "School days"},
                        {"status", "active"},
                        {"turns", QJsonArray{QJsonObject{{"role", "interviewer"}, {"text", "Q"}},
                                             QJsonObject{{"role", "owner"}, {"text", "A"}}}},
                        {"created_at", "2026-12-01T10:00:00"}};
                    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/interviews"), 200, QJsonArray{interview});
                    f.open(bequora_screens::stories());
                }};
    out << Shot{QStringLiteral("stories-empty"), [](ScreenFixture &f) { f.open(bequora_screens::stories()); }};
    out << Shot{QStringLiteral("story-detail"), [](ScreenFixture &f) { f.open(new StoryDetailScreen(cannedStory())); }};
    out << Shot{QStringLiteral("story-detail-editing"),
                [](ScreenFixture &f) { f.open(new StoryDetailScreen(cannedStory()))->startEditing(); }};
    out << Shot{QStringLiteral("media-reflection"),
                [](ScreenFixture &f) { f.open(bequora_screens::mediaReflection()); }};
    out << Shot{QStringLiteral("media-reflection-questions"), [](ScreenFixture &f) {
                    ScopedPicker &picker = f.hold<ScopedPicker>();
                    picker->enqueue(cannedPhoto());
                    auto *screen = f.open(new MediaReflectionScreen);
                    auto task = screen->pick(platform::media::PickSource::gallery, false);
                    Q_UNUSED(task);
                    f.waitUntil([screen] { return !screen->questions().isEmpty(); }, 5000);
                }};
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
                const QString file =
                    folder.filePath(QStringLiteral("%1-%2-%3.png").arg(scheme).arg(size.width()).arg(shot.name));
                QWidget *window = f.navigator()->window();
                if (!window->grab().save(file)) {
                    QTextStream(stderr) << "gallery: cannot write " << file << "\n";
                    return 1;
                }
                ++written;
            }
        }
    }
    QTextStream(stdout) << written << " pictures in " << folder.absolutePath() << "\n";
    return 0;
}

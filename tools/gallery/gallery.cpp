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
#include "modules/bequora/ask_screen.h"
#include "modules/bequora/bequora_hub_screen.h"
#include "modules/bequora/bequora_screens.h"
#include "modules/bequora/journal_screen.h"
#include "modules/bequora/media_reflection_screen.h"
#include "modules/bequora/message_editor_screen.h"
#include "modules/bequora/messages_screen.h"
#include "modules/bequora/settings_screen.h"
#include "modules/bequora/stewards_screen.h"
#include "modules/bequora/stewardships_screen.h"
#include "modules/bequora/story_detail_screen.h"
#include "modules/bequora/track_b/crypto/tss.h"
#include "modules/bequora/track_b/device/device_identity.h"
#include "modules/bequora/track_b/device/keysets.h"
#include "modules/bequora/track_b/device/request_binding.h"
#include "modules/bequora/track_b/keys_screen.h"
#include "modules/bequora/track_b/policy_builder_screen.h"
#include "modules/bequora/track_b/steward_duties_screen.h"
#include "modules/bequora/track_b/track_b_api.h"
#include "modules/bequora/track_b/track_b_hub_screen.h"
#include "modules/kestrune/widgets/app_walkthrough.h"
#include "modules/kestrune/widgets/memory_card.h"
#include "modules/kestrune/widgets/mood_selector.h"
#include "modules/kestrune/widgets/tag_input.h"
#include "platform/device/share_sheet.h"
#include "platform/media/media_picker.h"
#include "platform/ui/date_picker.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/navigator.h"
#include "platform/ui/theme.h"
#include "services/bequora_api/bequora_api.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>
#include <QTextStream>
#include <QVBoxLayout>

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

// The signed-in account's keys as a person who sealed one message under three
// stewards' keys sees them (the stand-in plays the stewards' devices), with a second
// message still to seal.
void sealedOneMessage() {
    const auto story = readClient(bequoraApiProvider);
    for (const char *name : {"Bea Lovelace", "Cyril Byron", "Dee King"})
        testsupport::runTask(story->addSteward(QJsonObject{{QStringLiteral("name"), QString::fromUtf8(name)}}));
    const QJsonObject first = testsupport::runTask(story->createMessage(
        QJsonObject{{QStringLiteral("title"), QStringLiteral("For Ben, on his wedding day")},
                    {QStringLiteral("recipient_name"), QStringLiteral("Ben")},
                    {QStringLiteral("body_text"), QStringLiteral("The garden key is under the stone.")}}));
    testsupport::runTask(
        story->createMessage(QJsonObject{{QStringLiteral("title"), QStringLiteral("To everyone, after I am gone")},
                                         {QStringLiteral("recipient_name"), QStringLiteral("Family")},
                                         {QStringLiteral("body_text"), QStringLiteral("Thank you.")}}));
    const auto keys = readClient(trackBApiProvider);
    DeviceIdentity me = testsupport::runTask(DeviceIdentity::load());
    testsupport::runTask(me.registerDevice(*keys, QStringLiteral("My device")));
    testsupport::runTask(
        keysets::protectMessage(*keys, me, first, first.value(QStringLiteral("body_text")).toString()));
}

// A release plan with a group condition and two stages; locked, it can be shared now.
QJsonObject cannedPlan(bool locked) {
    const QJsonObject second =
        locked
            ? QJsonObject{{"type", "instant"}}
            : QJsonObject{{"type", "recipient_age"}, {"recipient", "Maya"}, {"birth_date", "2012-06-01"}, {"age", 21}};
    const QJsonObject condition{{"op", locked ? "or" : "and"},
                                {"args", QJsonArray{QJsonObject{{"type", "death"}}, second}}};
    QJsonObject plan{{"id", "pol-1"},
                     {"name", "For my children"},
                     {"condition", condition},
                     {"stages", QJsonArray{QJsonObject{{"name", "First"},
                                                       {"offset_days", 0},
                                                       {"recipients", QJsonArray{QJsonObject{{"name", "Maya"}}}},
                                                       {"view", "full"}},
                                           QJsonObject{{"name", "Later"},
                                                       {"offset_days", 365},
                                                       {"recipients", QJsonArray{}},
                                                       {"view", "summaries_only"}}}},
                     {"locked_at", QJsonValue::Null}};
    if (locked) {
        plan.insert("locked_at", "2026-12-01T10:00:00Z");
        plan.insert("hash", "9f2c41d07a5be3c8e1f06b2d94a7c3e5");
        plan.insert("lock_log_seq", 1042);
    }
    return plan;
}

// The signed-in account's story client, for canned data made through the stand-in.
std::shared_ptr<BequoraApi> api(ScreenFixture &f) { return f.app->scope->read(bequoraApiProvider); }

// A profile with a few changes, so that the history has entries; a grace period the
// picker does not offer shows as its hint.
QJsonObject cannedProfile(ScreenFixture &f) {
    testsupport::runTask(api(f)->updateProfile(QJsonObject{{QStringLiteral("checkin_interval_days"), 90}}));
    testsupport::runTask(api(f)->updateProfile(QJsonObject{{QStringLiteral("pronouns"), QStringLiteral("she/her")}}));
    QJsonObject profile = testsupport::runTask(api(f)->profile());
    profile.insert(QStringLiteral("checkin_grace_days"), 45);
    return profile;
}

// Two journal entries, the newer one with a reply in its thread; gives the newer one.
QJsonObject cannedJournal(ScreenFixture &f) {
    testsupport::runTask(
        api(f)->createJournal(QStringLiteral("A quiet morning. Coffee on the porch, rain on the roof."), false, 4));
    const QJsonObject entry = testsupport::runTask(api(f)->createJournal(
        QStringLiteral("I remember my father's workshop: sawdust, the radio, and his hands always busy."), true));
    return testsupport::runTask(api(f)->replyJournal(entry.value(QStringLiteral("id")).toString(),
                                                     QStringLiteral("He built the kitchen table we still use.")));
}

// A practice release waiting for this device: a key part sealed to it by a made-up
// subject, an authorisation signed by a custodian key the screen will pin, and the
// requester's binding, so that "Review" opens the code comparison.
void scriptPracticeRelease(ScreenFixture &f) {
    const DeviceIdentity me = testsupport::runTask(DeviceIdentity::load());
    DeviceIdentity subject;
    subject.x = tss::XKeys::generate();
    subject.ed = tss::EdKeys::fromSeed(tss::randomBytes(32));
    DeviceIdentity requester = subject;
    const tss::XKeys ephemeral = tss::XKeys::generate();
    const tss::EdKeys custodian = tss::EdKeys::fromSeed(tss::randomBytes(32));
    const QJsonObject terms{{"purpose", "rehearsal"}};
    QJsonObject doc{{"typ", "bequora-share"},
                    {"record", "rec-g"},
                    {"keyset", "ks-g"},
                    {"version", 1},
                    {"index", 2},
                    {"y", tss::Share{2, 77}.encode()},
                    {"k", 2},
                    {"n", 3},
                    {"commitments_hash", QString(64, QLatin1Char('0'))},
                    {"terms", terms},
                    {"subject_pub", tss::b64e(subject.ed.pub)}};
    doc.insert("sig", subject.ed.sign(doc));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QJsonObject payload{
        {"typ", "bequora-release-auth"},
        {"custodian", "c-g"},
        {"record", "rec-g"},
        {"keyset", "ks-g"},
        {"key_version", 1},
        {"nonce", tss::b64e(tss::randomBytes(16))},
        {"expires_at", now.addDays(1).toString(Qt::ISODate)},
        {"not_before", now.addSecs(-60).toString(Qt::ISODate)},
        {"requester_pub", tss::b64e(ephemeral.pub)},
        {"kind", "rehearsal"},
        {"audit", QJsonObject{{"count", 0}, {"head", QString::fromLatin1(tss::auditChainStart)}}}};
    const QJsonObject request{
        {"request_id", "req-g"},
        {"share_id", "sh-g"},
        {"keyset", "ks-g"},
        {"share_index", 2},
        {"purpose", "rehearsal"},
        {"recipient_label", "Practice release"},
        {"profile_id", "rec-g"},
        {"sealed_share", tss::seal(me.x.pub, keysets::shareDocumentText(doc), QStringLiteral("share|ks-g|1|2"))},
        {"token", QJsonObject{{"payload", payload}, {"sig", custodian.sign(payload)}}},
        {"requester", requestBinding(requester, "ks-g", ephemeral.pub)},
        {"ephemeral_pub", tss::b64e(ephemeral.pub)}};
    f.fake.replyJson(
        "GET", QStringLiteral("/v1/bequora/trust/custodian"), 200,
        QJsonObject{{"keys", QJsonArray{QJsonObject{{"key_id", "c-g"}, {"ed25519_pub", tss::b64e(custodian.pub)}}}}});
    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/keys/steward/pending"), 200,
                     QJsonObject{{"requests", QJsonArray{request}}, {"audit", QJsonObject{}}});
}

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
    out << Shot{QStringLiteral("steward-duties"), [](ScreenFixture &f) {
                    const auto part = [](const char *id, const char *label, int version, bool acked) {
                        return QJsonObject{{"share_id", id},      {"keyset", "ks-1"}, {"version", version},
                                           {"index", 2},          {"n", 3},           {"k", 2},
                                           {"status", "active"},  {"acked", acked},   {"label", label},
                                           {"purpose", "release"}};
                    };
                    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/keys/steward/shares"), 200,
                                     QJsonArray{part("sh-1", "Letters for Ben", 2, true),
                                                part("sh-2", "For Clara on her wedding day", 1, false)});
                    f.fake.replyJson(
                        "GET", QStringLiteral("/v1/bequora/keys/steward/pending"), 200,
                        QJsonObject{{"requests", QJsonArray{QJsonObject{{"request_id", "req-1"},
                                                                        {"recipient_label", "Ben Lovelace"},
                                                                        {"purpose", "release"},
                                                                        {"share_index", 2}}}},
                                    {"audit", QJsonObject{}}});
                    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/keys/steward/protocols"), 200,
                                     QJsonArray{QJsonObject{{"id", "p-1"},
                                                            {"state", QJsonObject{{"participants", QJsonArray{1, 2}},
                                                                                  {"round1", QJsonObject{}}}}}});
                    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/keys/steward/possession"), 200, QJsonArray{});
                    f.open(new StewardDutiesScreen);
                }};
    out << Shot{QStringLiteral("dialog-release-code"), [](ScreenFixture &f) {
                    scriptPracticeRelease(f);
                    auto *screen = f.open(new StewardDutiesScreen);
                    f.waitUntil([&] { return testsupport::ui::findButton(QStringLiteral("Review"), screen); });
                    testsupport::ui::tap(testsupport::ui::findButton(QStringLiteral("Review"), screen));
                }};
    out << Shot{QStringLiteral("inbox"), [](ScreenFixture &f) { f.open(bequora_screens::inbox()); }};
    out << Shot{QStringLiteral("keys-hub"), [](ScreenFixture &f) { f.open(bequora_screens::trackBHub()); }};
    out << Shot{QStringLiteral("keys"), [](ScreenFixture &f) {
                    sealedOneMessage();
                    f.open(bequora_screens::keys());
                }};
    out << Shot{QStringLiteral("dialog-recovery-phrase"), [](ScreenFixture &f) {
                    auto *keys = f.open(new KeysScreen);
                    auto task = keys->showRecovery();
                    Q_UNUSED(task);
                }};
    out << Shot{QStringLiteral("settings"),
                [](ScreenFixture &f) { f.open(new BequoraSettingsScreen(cannedProfile(f))); }};
    out << Shot{QStringLiteral("history"), [](ScreenFixture &f) {
                    cannedProfile(f);
                    f.open(new AuditScreen);
                }};
    out << Shot{QStringLiteral("ask"), [](ScreenFixture &f) { f.open(new AskScreen); }};
    out << Shot{QStringLiteral("ask-answered"), [](ScreenFixture &f) {
                    auto *ask = f.open(new AskScreen);
                    ask->ask(QStringLiteral("What did they regret?"));
                }};
    out << Shot{QStringLiteral("journal"), [](ScreenFixture &f) {
                    cannedJournal(f);
                    f.setRoot(new JournalScreen);
                }};
    out << Shot{QStringLiteral("journal-entry"),
                [](ScreenFixture &f) { f.open(new JournalEntryScreen(cannedJournal(f))); }};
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
    out << Shot{QStringLiteral("release-plans"), [](ScreenFixture &f) { f.open(bequora_screens::policyBuilder()); }};
    out << Shot{QStringLiteral("release-plan-editor"), [](ScreenFixture &f) {
                    const QJsonObject plan = cannedPlan(false);
                    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/policies/pol-1/releases"), 200,
                                     QJsonArray{QJsonObject{
                                         {"stage", 0}, {"status", "held"}, {"hold_reason", "Stewards are reviewing"}}});
                    f.open(new PolicyEditor(plan));
                }};
    out << Shot{QStringLiteral("release-plan-locked"),
                [](ScreenFixture &f) { f.open(new PolicyEditor(cannedPlan(true))); }};
    out << Shot{QStringLiteral("sheet-message-care"), [](ScreenFixture &f) {
                    auto *hub = f.setRoot(new BequoraHubScreen);
                    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/messages/m-1/care"), 200,
                                     QJsonObject{{"cooling_days", 7},
                                                 {"require_opt_in", true},
                                                 {"gentle_note", "Read this somewhere quiet."},
                                                 {"cooling_state", "awaiting_confirmation"}});
                    platform::ui::SheetOptions options;
                    options.fullHeight = true;
                    const QJsonObject message{{"id", "m-1"}, {"title", "For Maya, on her wedding day"}};
                    leaveOpen(platform::ui::showBottomSheet(hub, bequora_screens::messageCare(message), options));
                }};
    out << Shot{QStringLiteral("long-name-hub"), [](ScreenFixture &f) {
                    f.signInToStandIn(QString(2000, QLatin1Char('W')), QStringLiteral("w@example.com"));
                    f.setRoot(new AuthGate);
                }};
    out << Shot{QStringLiteral("memory-widgets"), [](ScreenFixture &f) {
                    auto *page = new QWidget;
                    auto *column = new QVBoxLayout(page);
                    column->setContentsMargins(16, 16, 16, 16);
                    column->setSpacing(12);
                    column->addWidget(new MemoryCard(Memory::fromJson(
                        QJsonObject{{"id", "m-1"},
                                    {"type", "photo"},
                                    {"content_text", "The whole family at the lake house, the summer Grandpa taught "
                                                     "everyone to fish. Nobody caught anything, and nobody minded."},
                                    {"location", "Lake Tahoe"},
                                    {"tags", QJsonArray{"family", "travel", "nature"}},
                                    {"mood_score", 5},
                                    {"created_at", "2025-01-05T15:07:00"}})));
                    column->addWidget(new MemoryCard(Memory::fromJson(
                        QJsonObject{{"id", "m-2"}, {"type", "voice"}, {"created_at", "2025-02-11T09:30:00"}})));
                    column->addWidget(new MoodSelector(4));
                    column->addWidget(new TagInput(QStringList{"family", "summer trip"}));
                    column->addStretch(1);
                    f.open(page);
                }};
    out << Shot{QStringLiteral("dialog-walkthrough"), [](ScreenFixture &f) {
                    auto *hub = f.setRoot(new BequoraHubScreen);
                    platform::ui::DialogOptions options;
                    options.barrierDismissible = false;
                    options.fullScreen = true;
                    leaveOpen(platform::ui::showDialog(hub, new AppWalkthrough, options));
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

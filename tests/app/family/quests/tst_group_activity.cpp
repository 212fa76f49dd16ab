// One quest or event: the unlock token (kept in the secure store only, a settings-box
// copy moved there and removed, stored even when the check fails), the contribute
// panel per modality, contributing, recordings (an empty re-recording keeps the media
// held) and photos, everyone's memories and votes, the event check-ins (the geofence's
// coarsened position, the proximity codes, the permission refused), the combined view
// and the screen closed while a request runs.
#include "../caught_up.h"
#include "core/local_storage.h"
#include "fake_service.h"
#include "family/screens/group_activities_screen.h"
#include "platform/boxstore/box.h"
#include "platform/securestore/memory_secure_store.h"
#include "platform/service_slot.h"
#include "platform/ui/growing_text_edit.h"
#include "story/screens/bequora_common.h"
#include "support/doubles/test_audio_recorder.h"
#include "support/doubles/test_geolocation.h"
#include "support/doubles/test_media_picker.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <chrono>

using namespace testsupport::ui;
using namespace std::chrono_literals;
using platform::device::Geolocation;
using platform::device::LocationPermission;
using platform::device::TestGeolocation;
using platform::media::MediaPicker;
using platform::media::ScopedTestAudioRecorder;
using platform::media::TestMediaPicker;

// QTest::addColumn and QFETCH pass their values through QVariant, which needs the type declared as
// a metatype. The macro specialises a Qt template, so it has to stand outside any namespace.
Q_DECLARE_METATYPE(LocationPermission)
Q_DECLARE_METATYPE(std::optional<LocationPermission>)

namespace {

// The paths below belong to the one quest "q-1", the id that start() opens and record() carries;
// changing it in one place only would leave requests without a scripted reply.
const QString kQuest = QStringLiteral("/v1/bequora/groups/q-1");
const QString kOpen = QStringLiteral("/v1/bequora/groups/q-1/open");
const QString kContribute = QStringLiteral("/v1/bequora/groups/q-1/contribute");
const QString kPresence = QStringLiteral("/v1/bequora/groups/q-1/presence");
const QString kConsent = QStringLiteral("/v1/bequora/groups/q-1/consent");
const QString kComposite = QStringLiteral("/v1/bequora/groups/q-1/composite");
const QString kVote = QStringLiteral("/v1/bequora/groups/q-1/contributions/c-2/vote");
// The same key serves twice: as it stands in the settings box, and through
// LocalStorage::secretName in the secure store.
const QString kKey = QStringLiteral("group_unlock_q-1");

// A full record with `more` laid over it; a key given there replaces the default value whole,
// nested arrays included. By default the quest is accepted and still locked, so loading it sends
// no open request.
QJsonObject record(const QJsonObject &more = {}) {
    QJsonObject q{{"id", "q-1"},
                  {"theme", "Grandma's kitchen"},
                  {"kind", "activity"},
                  {"status", "open"},
                  {"my_state", "accepted"},
                  {"modality", "any"},
                  {"style", "a memory"},
                  {"unlocked", false},
                  {"contributions_total", 2},
                  {"participants", QJsonArray{QJsonObject{{"name", "Ann"}, {"state", "contributed"}},
                                              QJsonObject{{"name", "Bo"}, {"state", "declined"}}}}};
    for (auto it = more.begin(); it != more.end(); ++it) q.insert(it.key(), it.value());
    return q;
}

// An event whose co-location consent is already given, so the check-in buttons show. `more` goes
// on last and can turn even the kind back to "activity", which votesOnlyOnOthersEventMemories
// makes use of.
QJsonObject eventRecord(const QJsonObject &more = {}) {
    QJsonObject e = record({{"kind", "event"}, {"my_colocation_consent", true}});
    for (auto it = more.begin(); it != more.end(); ++it) e.insert(it.key(), it.value());
    return e;
}

// One memory of the person's own and one by Ann. The vote path above names c-2, Ann's, and her 4
// votes are the text expected on the vote button.
const QJsonArray kMemories{
    QJsonObject{{"id", "c-1"}, {"mine", true}, {"author", "Me"}, {"text", "The blue oven"}, {"votes", 1}},
    QJsonObject{{"id", "c-2"}, {"mine", false}, {"author", "Ann"}, {"text", "Pancakes on Sunday"}, {"votes", 4}}};

// Signs in and puts a scripted recorder in place for as long as the fixture lives, so no test
// touches a real microphone. start() opens quest q-1 and returns once its load is over.
class QuestApp : public testsupport::ScreenFixture {
public:
    QuestApp() : ScreenFixture(Options{.windowSize = QSize(480, 1600)}) { signIn(); }
    ScopedTestAudioRecorder recorder;

    // The signed-in person's secure-store entry `key`.
    std::optional<QString> secret(const QString &key = kKey) {
        // The entry's name is worked out anew at each call for whoever is signed in then. A test
        // that wants an earlier person's entry after another sign-in has to keep the name, as
        // `adasEntry` does.
        return testsupport::runTask(app->secureStore->read(LocalStorage::secretName(key)));
    }
    // Writes straight to the secure store, passing the screen by. To have an effect on the load it
    // must come before start().
    void storeToken(const QString &token) {
        testsupport::runTask(app->secureStore->write(LocalStorage::secretName(kKey), token));
    }

    // Opening an unlocked quest's memories is part of the load, so a test that expects it has to
    // script the POST to kOpen before calling this.
    GroupActivityScreen *start(const QJsonObject &quest = record()) {
        fake.replyJson("GET", kQuest, 200, quest);
        auto *s = open(new GroupActivityScreen(QStringLiteral("q-1")));
        // The lambda is there because QVERIFY returns without a value, which a function with a
        // pointer result can't do. After a timeout start() still goes on and returns the screen.
        [&] { QVERIFY(waitUntil([s] { return !s->isLoading(); })); }();
        settle();
        return s;
    }
    QStringList sentPaths() const {
        QStringList out;
        for (const auto &r : fake.requests()) out << QString::fromLatin1(r.method) + QLatin1Char(' ') + r.rawPath;
        return out;
    }
};

} // namespace

// Rows come from the slots ending in _data. shareLine and mayContribute are static and checked on
// bare records; the other tests each build a QuestApp, with its own scripted service and signed-in
// person.
class TestGroupActivity : public QObject {
    Q_OBJECT

private slots:
    // The line is built from the style "a memory". The modality "any" adds no bracket, and a
    // missing deadline leaves the blank after the full stop in place, which is why the first
    // expected text ends in a space.
    void shareLine_data() {
        QTest::addColumn<QJsonObject>("quest");
        QTest::addColumn<QString>("line");
        QTest::newRow("any") << record() << "Share a memory. ";
        QTest::newRow("modality and deadline") << record({{"modality", "photo"}, {"deadline_at", "2026-12-24"}})
                                               << "Share a memory (photo). Open until Dec 24, 2026.";
    }
    void shareLine() {
        QFETCH(QJsonObject, quest);
        QFETCH(QString, line);
        QCOMPARE(GroupActivityScreen::shareLine(quest), line);
    }

    // Contributing needs an open quest and a state of accepted. Having contributed ends it for a
    // quest, while an event takes further contributions until it is closed. Someone who is only
    // invited has to accept first.
    void whoMayContribute_data() {
        QTest::addColumn<QJsonObject>("quest");
        QTest::addColumn<bool>("may");
        QTest::newRow("accepted quest") << record() << true;
        QTest::newRow("contributed quest") << record({{"my_state", "contributed"}}) << false;
        QTest::newRow("contributed event") << eventRecord({{"my_state", "contributed"}}) << true;
        QTest::newRow("closed") << record({{"status", "closed"}}) << false;
        QTest::newRow("closed event") << eventRecord({{"status", "closed"}, {"my_state", "contributed"}}) << false;
        QTest::newRow("invited") << record({{"my_state", "invited"}}) << false;
        QTest::newRow("declined") << record({{"my_state", "declined"}}) << false;
    }
    void whoMayContribute() {
        QFETCH(QJsonObject, quest);
        QFETCH(bool, may);
        QCOMPARE(GroupActivityScreen::mayContribute(quest), may);
    }

    // "any" offers text, a photo and a recording but no video. For a photo the caption field takes
    // the place of the memory field, and voice and video show no text field at all.
    void panelPerModality_data() {
        QTest::addColumn<QString>("modality");
        QTest::addColumn<QStringList>("shown"); // the panel's controls that show
        QTest::newRow("any") << "any" << QStringList{"memory", "Photo", "Record"};
        QTest::newRow("text") << "text" << QStringList{"memory"};
        QTest::newRow("photo") << "photo" << QStringList{"caption", "Photo"};
        QTest::newRow("voice") << "voice" << QStringList{"Record"};
        QTest::newRow("video") << "video" << QStringList{"Video"};
    }
    void panelPerModality() {
        QFETCH(QString, modality);
        QFETCH(QStringList, shown);
        QuestApp a;
        auto *s = a.start(record({{"modality", modality}}));
        // The controls are gathered in a fixed order, memory, caption, Photo, Record, Video, and
        // the rows have to list them in that order since the lists are compared as they are.
        QStringList seen;
        if (isShown(s->memoryField())) seen << "memory";
        if (isShown(s->captionField())) seen << "caption";
        for (const char *b : {"Photo", "Record", "Video"})
            if (findButton(QString::fromLatin1(b), s)) seen << QString::fromLatin1(b);
        QCOMPARE(seen, shown);
        QVERIFY(isShown(s->shareButton()));
        QVERIFY(!isShown(s->placeField())); // a quest has no place field
    }

    void lockedCardAndNoOpenWithoutUnlocked() {
        QuestApp a;
        a.storeToken(QStringLiteral("tok-secret"));
        // `unlocked` is the text "true" here and not the JSON boolean, and that must not unlock
        // anything. The stored token makes the check sharper: the lack of an open request can't be
        // put down to a missing token.
        auto *s = a.start(record({{"unlocked", "true"}}));
        // The number comes from contributions_total, as the memories themselves have not been
        // fetched.
        QVERIFY(findLabel("2 memories shared so far", s));
        QVERIFY(findLabel("Share your own first \u2014 then you can see everyone else's.", s));
        QCOMPARE(a.fake.count("POST", kOpen), 0);
        QVERIFY(!findButton("Everyone's memories in order", s));
    }

    // The service calls the quest unlocked, but no token is stored for it. The load then goes
    // through without an open request or memories, and the button for the combined view shows but
    // sends nothing and raises no message.
    void unlockedWithoutTokenShowsNoMemories() {
        QuestApp a;
        auto *s = a.start(record({{"unlocked", true}}));
        QCOMPARE(a.fake.count("POST", kOpen), 0);
        QVERIFY(!s->memories());
        QAbstractButton *composite = findButton("Everyone's memories in order", s);
        QVERIFY(composite);
        tap(composite);
        QVERIFY(family_tests::clientCaughtUp(a)); // a request the tap started is answered by now
        QCOMPARE(a.fake.count("POST", kComposite), 0);
        QCOMPARE(a.requestedSnackBars(), QStringList{});
    }

    void settingsBoxTokenIsMovedAndRemoved() {
        QuestApp a;
        // Puts the token where it must not remain. The load has to find it there, write it to the
        // secure store, remove it from the box and still use it for the open request of the same
        // load.
        testsupport::runTask(LocalStorage::setSetting(kKey, QStringLiteral("tok-boxed")));
        a.fake.replyJson("POST", kOpen, 200, QJsonObject{{"contributions", kMemories}});
        auto *s = a.start(record({{"unlocked", true}}));
        QVERIFY(s->memories());
        QCOMPARE(a.fake.requests("POST", kOpen).first().header("X-Unlock-Token"), QByteArray("tok-boxed"));
        QCOMPARE(a.secret(), std::optional<QString>(QStringLiteral("tok-boxed")));
        // Undefined as the fallback tells a key that is gone from one that is still there with a
        // null value.
        QVERIFY(LocalStorage::getSetting(kKey, QJsonValue(QJsonValue::Undefined)).isUndefined());
        // No copy stays in the box's file either.
        QFile box(platform::boxstore::Box::dataFilePath(LocalStorage::accountFolder(), QStringLiteral("settings")));
        QVERIFY(box.open(QIODevice::ReadOnly));
        // The raw bytes are searched because reading the key back can't show whether an old value
        // is left behind in the file.
        QVERIFY(!box.readAll().contains("tok-boxed"));
        QVERIFY(findLabel("Pancakes on Sunday", s));
        // The person's own memory is headed "You", not with the author name "Me" that the service
        // sent.
        QVERIFY(findLabel("You", s));
    }

    // A contribution can fail its check and still bring an unlock token. The token must be stored
    // all the same, while the text stays in the field so that the person can add to it.
    void failedCheckStillStoresTheToken() {
        QuestApp a;
        auto *s = a.start();
        typeLines(s->memoryField(), QStringLiteral("  The blue oven  "));
        a.fake.replyJson("POST", kContribute, 200,
                         QJsonObject{{"check_passed", false},
                                     {"check", QJsonObject{{"reason", "Say a little more about the kitchen."}}},
                                     {"unlock_token", "tok-new"}});
        tap(s->shareButton());
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains("Say a little more about the kitchen."); }));
        QCOMPARE(a.secret(), std::optional<QString>(QStringLiteral("tok-new")));
        QVERIFY(LocalStorage::getSetting(kKey, QJsonValue(QJsonValue::Undefined))
                    .isUndefined());                                                    // never written to the box
        QCOMPARE(s->memoryField()->toPlainText(), QStringLiteral("  The blue oven  ")); // stays for another try
        // What is sent differs from what is typed: the text goes out trimmed, a quest has no place
        // part, and the time of capture ends in Z, that is, in UTC.
        const auto sent = a.fake.requests("POST", kContribute).first();
        QCOMPARE(sent.part("text")->body, QByteArray("The blue oven"));
        QVERIFY(!sent.part("place"));
        QVERIFY(sent.part("captured_at")->body.endsWith("Z"));
        // The quest is fetched again after a failed check too, once for the load and once now.
        QVERIFY(a.waitUntil([&] { return a.fake.count("GET", kQuest) == 2; }));
    }

    // Only the JSON boolean true counts as passed, so "yes" leads to the failure text. A pass
    // without a token gets the shorter "Added.", and a failure without a reason gets the general
    // hint.
    void checkOutcomes_data() {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("shown");
        QTest::newRow("passed with token") << QJsonObject{{"check_passed", true}, {"unlock_token", "tok-new"}}
                                           << "Shared! Everyone else's memories are now open to you.";
        QTest::newRow("passed without token") << QJsonObject{{"check_passed", true}} << "Added.";
        QTest::newRow("failed without check")
            << QJsonObject{{"check_passed", "yes"}} << "That didn't quite count \u2014 try adding a little more.";
        QTest::newRow("failed without reason") << QJsonObject{{"check_passed", false}, {"check", QJsonObject{}}}
                                               << "That didn't quite count \u2014 try adding a little more.";
    }
    void checkOutcomes() {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, shown);
        QuestApp a;
        auto *s = a.start(eventRecord());
        typeLines(s->memoryField(), QStringLiteral("Lake"));
        typeInto(s->placeField(), QStringLiteral(" Shore "));
        a.fake.replyJson("POST", kContribute, 200, reply);
        // Repeats the strict rule of the rows: a QJsonValue holding "yes" is not equal to one
        // holding true.
        const bool passed = reply.value("check_passed") == QJsonValue(true);
        // After a token the screen fetches the quest again and opens the memories with it, so the
        // unlocked record and the contributions have to be in place before the tap. Without a
        // token there is nothing to open.
        if (passed && reply.contains("unlock_token")) {
            a.fake.replyJson("GET", kQuest, 200, eventRecord({{"unlocked", true}}));
            a.fake.replyJson("POST", kOpen, 200, QJsonObject{{"contributions", kMemories}});
        }
        tap(s->shareButton());
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains(shown); }));
        // The place is trimmed in the request, " Shore " becoming "Shore", while the field keeps
        // what was typed.
        QCOMPARE(a.fake.requests("POST", kContribute).first().part("place")->body, QByteArray("Shore"));
        QVERIFY(a.waitUntil([&] { return !s->isBusy(); }));
        // One comparison covers both outcomes: the memory field is emptied after a pass and left
        // alone after a failure.
        QCOMPARE(s->memoryField()->toPlainText().isEmpty(), passed);
        QCOMPARE(s->placeField()->text(), QStringLiteral(" Shore ")); // the place stays
        if (passed && reply.contains("unlock_token")) {
            QVERIFY(a.waitUntil([&] { return findLabel("Pancakes on Sunday", s) != nullptr; }));
            // The token that came with the answer is the one used for the open request, without
            // the screen being opened again.
            QCOMPARE(a.fake.requests("POST", kOpen).first().header("X-Unlock-Token"), QByteArray("tok-new"));
        }
    }

    // Nothing is typed or recorded here and the request goes out all the same. Leaving it without
    // an answer keeps the screen busy for the checks that follow.
    void sharingIsBusy() {
        QuestApp a;
        auto *s = a.start();
        a.fake.hang("POST", kContribute);
        tap(s->shareButton());
        QVERIFY(a.waitUntil([&] { return s->shareButton()->text() == QStringLiteral("Sharing\u2026"); }));
        QVERIFY(!s->shareButton()->isEnabled());
        // Called directly because the button is disabled by now and a tap on it would not get
        // through to the method.
        s->contribute();                          // a second press while busy sends nothing
        QVERIFY(family_tests::clientCaughtUp(a)); // a request it started is in by now
        QCOMPARE(a.fake.count("POST", kContribute), 1);
    }

    // Records twice. The first take yields bytes, the second is stopped without any, and the first
    // must survive it: it is still held, and it is what gets sent.
    void emptyReRecordingKeepsTheMediaHeld() {
        QuestApp a;
        auto *s = a.start(record({{"modality", "voice"}}));
        tap(findButton("Record", s));
        QVERIFY(a.waitUntil([&] { return findButton("Stop", s) != nullptr; }));
        tap(findButton("Stop", s));
        QVERIFY(a.waitUntil([&] { return s->media().has_value(); }));
        const QByteArray first = s->media()->bytes();

        // The script is changed only after the first take is held, so it affects the redo alone.
        a.recorder.script().writeOnStop = false; // the redo comes out empty
        tap(findButton("Record", s));
        QVERIFY(a.waitUntil([&] { return findButton("Stop", s) != nullptr; }));
        tap(findButton("Stop", s));
        // The return of "Record" marks the end of the second take. Waiting for media() to have a
        // value would tell nothing, as the first take is still there.
        QVERIFY(a.waitUntil([&] { return findButton("Record", s) != nullptr; }));
        QVERIFY(s->media().has_value());
        QCOMPARE(s->media()->bytes(), first);

        a.fake.replyJson("POST", kContribute, 200, QJsonObject{{"check_passed", true}});
        tap(s->shareButton());
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kContribute) == 1; }));
        QCOMPARE(a.fake.requests("POST", kContribute).first().part("media")->body, first);
        QVERIFY(a.waitUntil([&] { return !s->media().has_value(); })); // dropped once it counted
    }

    // Refusing the permission leads to a message in place of a recording. The refusal is scripted
    // before the screen opens.
    void noMicrophonePermission() {
        QuestApp a;
        a.recorder.script().permission = false;
        auto *s = a.start();
        tap(findButton("Record", s));
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains("Microphone permission is needed to record"); }));
    }

    void photoIsHeldAndItsChipDropsIt() {
        QuestApp a;
        // The test picker stands in for the real service until the end of this scope, and hands
        // out the files queued with enqueue().
        platform::ScopedService<MediaPicker, TestMediaPicker> picker;
        platform::media::PickedFile file;
        file.name = QStringLiteral("kitchen.png");
        file.content = QByteArray("png-bytes");
        picker->enqueue(file);
        auto *s = a.start(record({{"modality", "photo"}}));
        tap(findButton("Photo", s));
        QVERIFY(a.waitUntil([&] { return s->media().has_value(); }));
        // The fallback type does not look at the name: kitchen.png becomes image/jpeg because the
        // picked file carries no type of its own.
        QCOMPARE(s->media()->contentType(), QStringLiteral("image/jpeg")); // the picker gave none
        QCOMPARE(s->media()->filename(), QStringLiteral("kitchen.png"));
        QAbstractButton *chip = findButton("kitchen.png", s);
        QVERIFY(chip);
        // The chip shows the file's name and a tap on it lets the file go. No wait is needed after
        // the tap, as the media is dropped within it.
        tap(chip);
        QVERIFY(!s->media().has_value());
    }

    void votesOnlyOnOthersEventMemories_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("votes");
        QTest::newRow("event") << "event" << 1;
        QTest::newRow("quest") << "activity" << 0;
    }
    // Both rows load the same two memories and differ only in the kind. For an event one vote
    // button shows, on Ann's memory and not on the person's own; for a quest there is none.
    void votesOnlyOnOthersEventMemories() {
        QFETCH(QString, kind);
        QFETCH(int, votes);
        QuestApp a;
        a.storeToken(QStringLiteral("tok-1"));
        a.fake.replyJson("POST", kOpen, 200, QJsonObject{{"contributions", kMemories}});
        auto *s = a.start(eventRecord({{"kind", kind}, {"unlocked", true}}));
        QVERIFY(findLabel("Pancakes on Sunday", s));
        QList<QPushButton *> buttons;
        for (auto *b : shownWidgets<QPushButton>(s))
            if (b->objectName() == QLatin1String("voteButton")) buttons << b;
        QCOMPARE(buttons.size(), votes);
        QCOMPARE(findButton("Add my part to my bequora", s) != nullptr, kind == QLatin1String("event"));
        // Without a vote button there is nothing left to press, so the quest row ends here.
        if (!votes) return;
        QCOMPARE(buttons.first()->text(), QStringLiteral("4"));
        a.fake.replyJson("POST", kVote, 200, QJsonObject{});
        tap(buttons.first());
        // A vote is followed by a fresh fetch of the quest, the second after that of the load.
        QVERIFY(a.waitUntil([&] { return a.fake.count("GET", kQuest) == 2; }));
        QCOMPARE(a.fake.count("POST", kVote), 1);
    }

    // The position is rounded to three decimals before it leaves the device: 51.50735 becomes
    // 51.507 and -0.12776 becomes -0.128. A thousandth of a degree of latitude is about 111
    // metres, less than the 150 sent as the radius.
    void geofenceSendsACoarsenedPosition() {
        QuestApp a;
        platform::ScopedService<Geolocation, TestGeolocation> geo;
        geo->position = platform::device::GeoPosition{51.50735, -0.12776};
        auto *s = a.start(eventRecord());
        a.fake.replyJson(
            "POST", kPresence, 200,
            QJsonObject{{"together", true},
                        {"with", QJsonArray{QJsonObject{{"name", "Ann"}}, QJsonObject{{"name", "Bo"}}}},
                        {"prompts", QJsonArray{QJsonObject{{"text", "Take a group photo"}, {"kind", "group_photo"}}}}});
        tap(findButton("Check in here", s));
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kPresence) == 1; }));
        // The whole body is compared, so an extra member carrying the exact position would fail
        // the test as well.
        QCOMPARE(a.fake.requests("POST", kPresence).first().json(),
                 QJsonValue(QJsonObject{{"method", "geofence"}, {"lat", 51.507}, {"lon", -0.128}, {"radius_m", 150}}));
        QVERIFY(a.waitUntil([&] { return findLabel("Together with Ann, Bo", s) != nullptr; }));
        // Each prompt in the answer becomes a button with the prompt's text.
        QVERIFY(findButton("Take a group photo", s));
    }

    // `before` is the permission found at the tap and `after` what the test double answers when
    // asked. A plain denial may still be asked about, so one request is made; a denial for ever is
    // not asked about again, so there are none, and `after` stays empty.
    void locationRefused_data() {
        QTest::addColumn<LocationPermission>("before");
        QTest::addColumn<std::optional<LocationPermission>>("after");
        QTest::addColumn<int>("requests");
        QTest::newRow("denied, then denied")
            << LocationPermission::denied << std::optional<LocationPermission>(LocationPermission::denied) << 1;
        QTest::newRow("denied, then for ever")
            << LocationPermission::denied << std::optional<LocationPermission>(LocationPermission::deniedForever) << 1;
        QTest::newRow("denied for ever") << LocationPermission::deniedForever << std::optional<LocationPermission>()
                                         << 0;
    }
    void locationRefused() {
        QFETCH(LocationPermission, before);
        QFETCH(std::optional<LocationPermission>, after);
        QFETCH(int, requests);
        QuestApp a;
        platform::ScopedService<Geolocation, TestGeolocation> geo;
        geo->permission = before;
        geo->afterRequest = after;
        auto *s = a.start(eventRecord());
        tap(findButton("Check in here", s));
        QVERIFY(a.waitUntil([&] {
            return a.snackBars().contains("Location permission is off \u2014 use \"We're together\" instead.");
        }));
        // The refusal must end the check-in at the permission: no position is read and nothing is
        // sent to the service. All three rows end in the same hint to use the manual check-in.
        QCOMPARE(geo->permissionRequests, requests);
        QCOMPARE(geo->positionRequests, 0);
        QCOMPARE(a.fake.count("POST", kPresence), 0);
    }

    // Here it is the reading of the position that fails. The reason is shown and no check-in is
    // sent, not even one without coordinates.
    void positionFailureIsShown() {
        QuestApp a;
        platform::ScopedService<Geolocation, TestGeolocation> geo;
        geo->unavailable = true;
        auto *s = a.start(eventRecord());
        tap(findButton("Check in here", s));
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains("Location is not available on this device."); }));
        QCOMPARE(a.fake.count("POST", kPresence), 0);
    }

    // The typed codes are split at commas and trimmed, and empty pieces are dropped, so ", abc,
    // def  ,,ghi ," gives abc, def and ghi. Cancelling does not call off the check-in: it is sent
    // with an empty list, which still makes the person's own code known.
    void proximitySendsTheScreensCode_data() {
        QTest::addColumn<QString>("typed"); // empty: cancelled
        QTest::addColumn<QStringList>("heard");
        QTest::newRow("mixed separators") << ", abc, def  ,,ghi ," << QStringList{"abc", "def", "ghi"};
        QTest::newRow("cancelled") << "" << QStringList{};
    }
    void proximitySendsTheScreensCode() {
        QFETCH(QString, typed);
        QFETCH(QStringList, heard);
        QuestApp a;
        auto *s = a.start(eventRecord());
        QLabel *shown = findLabel(QStringLiteral("My nearby code: ") + s->proximityToken(), s);
        QVERIFY(shown);
        // Copied before the check-in, so that the last line can tell whether the code stayed the
        // same. It must, because the others read it from this screen and type it into theirs.
        const QString code = s->proximityToken();
        QCOMPARE(code.size(), 12);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-z]{12}$")).match(code).hasMatch());
        a.fake.replyJson("POST", kPresence, 200, QJsonObject{{"together", false}});
        tap(findButton("Nearby code", s));
        QVERIFY(a.waitUntil([] { return findField("Codes shown on the others' screens, comma-separated"); }));
        if (typed.isEmpty()) {
            tap(findButton("Cancel"));
        } else {
            typeInto(findField("Codes shown on the others' screens, comma-separated"), typed);
            tap(findButton("Check"));
        }
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kPresence) == 1; }));
        QCOMPARE(a.fake.requests("POST", kPresence).first().json(),
                 QJsonValue(QJsonObject{{"method", "proximity"},
                                        {"my_token", code},
                                        {"heard_tokens", QJsonArray::fromStringList(heard)}}));
        // An answer with `together` false is put in words on the screen.
        QVERIFY(a.waitUntil([&] { return findLabel("No one else has checked in nearby yet.", s) != nullptr; }));
        QCOMPARE(s->proximityToken(), code);
    }

    // Without consent there are no check-in buttons. The scripted record goes on saying false, so
    // the buttons that appear after the tap follow the switch and the accepted request, not a
    // newly fetched record.
    void consentSwitchHidesCheckIns() {
        QuestApp a;
        auto *s = a.start(eventRecord({{"my_colocation_consent", false}}));
        QVERIFY(!findButton("We're together", s));
        a.fake.replyJson("POST", kConsent, 200, QJsonObject{});
        auto *box = qobject_cast<QCheckBox *>(findButton("Detect when we're together", s));
        QVERIFY(box);
        tap(box);
        QVERIFY(a.waitUntil([&] { return findButton("We're together", s) != nullptr; }));
        QCOMPARE(a.fake.requests("POST", kConsent).first().json(), QJsonValue(QJsonObject{{"colocation", true}}));
        a.fake.replyJson("POST", kPresence, 200, QJsonObject{{"together", false}});
        tap(findButton("We're together", s));
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kPresence) == 1; }));
        // The manual check-in carries nothing but its method: no position and no codes.
        QCOMPARE(a.fake.requests("POST", kPresence).first().json(), QJsonValue(QJsonObject{{"method", "manual"}}));
    }

    // The combined view needs the stored token, just as the open request does. The memories are an
    // empty list here, which doesn't keep the button from showing.
    void compositeOpensWithTheToken() {
        QuestApp a;
        a.storeToken(QStringLiteral("tok-1"));
        a.fake.replyJson("POST", kOpen, 200, QJsonObject{{"contributions", QJsonArray{}}});
        a.fake.replyJson(
            "POST", kComposite, 200,
            QJsonObject{{"moment_of_the_day", QJsonObject{{"author", "Ann"}, {"text", "The cake fell"}}},
                        {"clusters",
                         QJsonArray{QJsonObject{{"day", "2026-07-04"},
                                                {"place", "Lake"},
                                                {"items", QJsonArray{QJsonObject{{"text", "Swim"}, {"author", "Bo"}}}}},
                                    QJsonObject{{"place", "Hut"}, {"items", QJsonArray{}}}}}});
        auto *s = a.start(eventRecord({{"unlocked", true}}));
        tap(findButton("Everyone's memories in order", s));
        QVERIFY(a.waitUntil([&] { return a.top<CompositeScreen>() != nullptr; }));
        auto *c = a.top<CompositeScreen>();
        QCOMPARE(a.fake.requests("POST", kComposite).first().header("X-Unlock-Token"), QByteArray("tok-1"));
        QCOMPARE(c->title(), QStringLiteral("Together"));
        QVERIFY(findLabel("Moment of the day \u2014 Ann", c));
        QVERIFY(findLabel("Jul 4, 2026 \u00b7 Lake", c));
        // The second cluster has no day. Its heading keeps the separator with nothing before it,
        // so the expected text starts with a blank.
        QVERIFY(findLabel(" \u00b7 Hut", c));
        QVERIFY(findLabel("Swim", c));
    }

    // The load has two steps, the record and then the memories. When the second is refused the
    // screen shows the failure, yet the record from the first step is kept, as the title shows.
    void openFailureKeepsTheNewRecord() {
        QuestApp a;
        a.storeToken(QStringLiteral("tok-1"));
        a.fake.replyDetail("POST", kOpen, 403, QStringLiteral("That token is not valid."));
        a.fake.replyJson("GET", kQuest, 200, record({{"unlocked", true}, {"theme", "New theme"}}));
        auto *s = a.open(new GroupActivityScreen(QStringLiteral("q-1")));
        QVERIFY(a.waitUntil([&] { return s->loadingBody()->failureLabel(); }));
        QCOMPARE(s->loadingBody()->failureLabel()->text(), QStringLiteral("That token is not valid."));
        QVERIFY(s->activity());
        QCOMPARE(s->title(), QStringLiteral("New theme"));
    }

    // The token the service gives for Ada's contribution is kept as Ada's, also when
    // Grace signed in before the answer came; Grace's entries never hold it.
    void aTokenAnsweredAfterAnotherSignedInStaysWithTheContributor() {
        QuestApp a;
        auto *s = a.start();
        a.fake.replyJson("POST", kContribute, 200, QJsonObject{{"check_passed", true}, {"unlock_token", "tok-ada"}},
                         {.held = true});
        // The name has to be taken while Ada is still signed in; after the change secretName would
        // give that of Grace's entry.
        const QString adasEntry = LocalStorage::secretName(kKey);
        tap(s->shareButton());
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kContribute) == 1; }));
        AuthState grace;
        grace.isLoggedIn = true;
        grace.userId = QStringLiteral("user-2");
        grace.userName = QStringLiteral("Grace");
        grace.token = QStringLiteral("tok-2");
        // The sign-in changes while the contribution is still waiting for its answer, so the code
        // that stores the token can't go by who is signed in at that moment.
        a.signIn(grace);
        a.fake.releaseHeld();
        // The store is read again and again because the token is written some time after the reply
        // is let go.
        QVERIFY(a.waitUntil([&] {
            return testsupport::runTask(a.app->secureStore->read(adasEntry)) == std::optional<QString>("tok-ada");
        }));
        // secret() now looks under Grace's name, and the lookup below goes through unlockToken()
        // itself; neither may find Ada's token.
        QVERIFY(!a.secret());
        QVERIFY(!testsupport::runTask(group_activities::unlockToken(QStringLiteral("q-1"))));
    }

    void closingMidRequest_data() {
        QTest::addColumn<QString>("hung");
        QTest::newRow("loading") << kQuest;
        QTest::newRow("contributing") << kContribute;
    }
    // Closes the screen during its first load or during a contribution. The first request never
    // answers, while the second has a success waiting that arrives after the screen is gone.
    // Neither may leave a message behind.
    void closingMidRequest() {
        QFETCH(QString, hung);
        QuestApp a;
        QPointer<GroupActivityScreen> s;
        if (hung == kQuest) {
            a.fake.hang("GET", kQuest);
            s = a.open(new GroupActivityScreen(QStringLiteral("q-1")));
            QVERIFY(a.waitForRequests(1));
        } else {
            s = a.start();
            a.fake.replyJson("POST", kContribute, 200,
                             QJsonObject{{"check_passed", true}, {"unlock_token", "tok-late"}}, {.held = true});
            tap(s->shareButton());
            QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kContribute) == 1; }));
        }
        a.closeScreens();
        // The reply is let go only after the screen has been destroyed, so the token has to be
        // stored by code that no longer relies on the screen.
        QVERIFY(a.waitUntil([&] { return s.isNull(); }));
        a.fake.releaseHeld(); // a late reply comes once the screen is gone
        // A token that arrives after the close is still kept for the quest.
        if (hung == kContribute)
            QVERIFY(a.waitUntil([&] { return a.secret() == std::optional<QString>(QStringLiteral("tok-late")); }));
        QVERIFY(family_tests::clientCaughtUp(a)); // the late reply was handled
        QCOMPARE(a.requestedSnackBars(), QStringList{});
    }
};

// Provides main() and the application object; the generated code for the Q_OBJECT class above is
// pulled in right after it.
QTEST_MAIN(TestGroupActivity)
#include "tst_group_activity.moc"

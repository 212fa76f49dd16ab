// The gallery's pictures (shots.h): every screen, dialog and sheet of both products with
// canned data from the stand-in service. Each picture starts from a fresh application
// state (a ScreenFixture against the stand-in's own routes and a signed-in account), so
// that pictures do not depend on one another. A screen that a later piece of work builds
// gets a line in shots().

#include "beta_sdk/engagement_tracker.h"
#include "beta_sdk/view/beta_sdk_wrapper.h"
#include "beta_sdk/view/beta_status_fab.h"
#include "beta_sdk/view/beta_tester_id_screen.h"
#include "beta_sdk/view/report_dialog.h"
#include "beta_sdk/view/screenshot_controller.h"
#include "core/local_storage.h"
#include "core/product_config.h"
#include "core/screens/app_root.h"
#include "core/screens/startup_failure.h"
#include "core/session_refusal.h"
#include "family/connections.h"
#include "family/screens/answer_prompt_screen.h"
#include "family/screens/family_graph_screen.h"
#include "family/screens/family_prompts_screen.h"
#include "family/screens/group_activities_screen.h"
#include "family/screens/health_history_screen.h"
#include "family/screens/look_back_screens.h"
#include "family/screens/memory_screens.h"
#include "family/screens/story_matches.h"
#include "family/screens/track_c_hub_screen.h"
#include "family/screens/wellbeing_screens.h"
#include "keys/crypto/tss.h"
#include "keys/device/device_identity.h"
#include "keys/device/keysets.h"
#include "keys/device/request_binding.h"
#include "keys/screens/custody_screen.h"
#include "keys/screens/keys_screen.h"
#include "keys/screens/policy_builder_screen.h"
#include "keys/screens/steward_duties_screen.h"
#include "keys/screens/track_b_hub_screen.h"
#include "keys/track_b_api.h"
#include "life/screens/imports_screen.h"
#include "life/screens/media_links_screen.h"
#include "life/screens/reconcile_screen.h"
#include "memories/family_tree.h"
#include "memories/family_vault.h"
#include "memories/screens/activation_settings_screen.h"
#include "memories/screens/app_walkthrough.h"
#include "memories/screens/capsules_screen.h"
#include "memories/screens/challenges_screen.h"
#include "memories/screens/chat_with_self_screen.h"
#include "memories/screens/connections_screen.h"
#include "memories/screens/digital_self_dashboard.h"
#include "memories/screens/family_activity_feed.h"
#include "memories/screens/family_tree_screen.h"
#include "memories/screens/family_vault_screen.h"
#include "memories/screens/guided_interview_screen.h"
#include "memories/screens/kestrune_shell.h"
#include "memories/screens/memory_card.h"
#include "memories/screens/memory_detail_screen.h"
#include "memories/screens/memory_feed_screen.h"
#include "memories/screens/module_settings_screens.h"
#include "memories/screens/mood_analytics_screen.h"
#include "memories/screens/mood_selector.h"
#include "memories/screens/new_memory_screen.h"
#include "memories/screens/on_this_day_screen.h"
#include "memories/screens/person_profile_screen.h"
#include "memories/screens/personality_review_screen.h"
#include "memories/screens/prompt_response_screen.h"
#include "memories/screens/tag_input.h"
#include "messages/screens/message_editor_screen.h"
#include "messages/screens/messages_screen.h"
#include "messages/screens/stewards_screen.h"
#include "messages/screens/stewardships_screen.h"
#include "platform/device/share_sheet.h"
#include "platform/ui/date_picker.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/growing_text_edit.h"
#include "platform/ui/navigator.h"
#include "platform/ui/tab_shell.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "platform/ui/time_picker.h"
#include "shots.h"
#include "signin/screens/auth_screen.h"
#include "story/bequora_api.h"
#include "story/screens/ask_screen.h"
#include "story/screens/bequora_hub_screen.h"
#include "story/screens/bequora_screens.h"
#include "story/screens/journal_screen.h"
#include "story/screens/media_reflection_screen.h"
#include "story/screens/placeholder_screen.h"
#include "story/screens/settings_screen.h"
#include "story/screens/story_detail_screen.h"
#include "support/doubles/test_identity_devices.h"
#include "support/doubles/test_media_picker.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"
#include "tools/screens/answers_screen.h"
#include "tools/screens/compose_editor_screen.h"
#include "tools/screens/compose_list_screen.h"
#include "tools/screens/consent_map_screen.h"
#include "tools/screens/persona_screen.h"
#include "tools/screens/prompt_screen.h"
#include "tools/screens/story_links_screen.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace gallery {

using testsupport::ScreenFixture;

namespace {

// Memories of the last days, one of them made on today's date a year ago.
QJsonArray cannedMemories() {
    // One reading of the clock serves the whole list, so the gaps between the entries are exact:
    // one hour, two days and five days back from the same instant.
    const QDateTime now = QDateTime::currentDateTime();
    // The hour is fixed at 18:30 while the day comes from the clock. The entry therefore falls on
    // the same calendar day one year back whatever time the gallery runs, which is what the
    // "on-this-day" picture needs to have something to show.
    QDateTime yearAgo(now.date().addYears(-1), QTime(18, 30));
    // The times are local ones. For a local QDateTime this format writes milliseconds and no
    // offset from UTC, so whoever parses the text reads it as local time again and the day does
    // not shift.
    auto at = [](const QDateTime &t) { return t.toString(Qt::ISODateWithMs); };
    // The order is newest first, and callers count on it: storeCannedMemories and the
    // "memory-detail" picture take first() and expect the entry with text, place, tags and mood.
    // The others leave fields out on purpose (the photo has no text and no tags, the voice note no
    // place), so the same list also shows cards with gaps.
    return QJsonArray{
        QJsonObject{{"id", "m-1"},
                    {"type", "text"},
                    {"content_text", "The whole family at the lake house, the summer Grandpa taught everyone to fish."},
                    {"location", "Lake Tahoe"},
                    {"tags", QJsonArray{"family", "travel"}},
                    {"mood_score", 5},
                    {"life_stage_at_creation", "retirement"},
                    {"created_at", at(now.addSecs(-3600))}},
        QJsonObject{{"id", "m-2"},
                    {"type", "voice"},
                    {"content_text", "Mum's lullaby, sung from memory."},
                    {"mood_score", 4},
                    {"tags", QJsonArray{"family", "music"}},
                    {"created_at", at(now.addDays(-2))}},
        QJsonObject{{"id", "m-3"},
                    {"type", "photo"},
                    {"location", "Lake Tahoe"},
                    {"mood_score", 3},
                    {"created_at", at(now.addDays(-5))}},
        QJsonObject{{"id", "m-4"},
                    {"type", "text"},
                    {"content_text", "First day at the new school."},
                    {"location", "Reno"},
                    {"mood_score", 2},
                    {"tags", QJsonArray{"education"}},
                    {"created_at", at(yearAgo)}},
    };
}

// The canned memories in the local store, the newest added last so the counters run.
void storeCannedMemories() {
    // The list is saved as a whole first and the extra memory added afterwards through addMemory,
    // the path a newly written one takes. The other order would have the saved list written after
    // the addition. runTask waits for each call to finish, so the store is complete when this
    // function returns.
    testsupport::runTask(LocalStorage::saveMemories(cannedMemories()));
    // Made on this device while the service was unreachable: the feed marks it.
    QJsonObject today = cannedMemories().first().toObject();
    // The new id makes this a memory of its own beside "m-1", from which it was copied. What is
    // not replaced here stays as it was in the copy: the place, the tags, the mood and the time
    // one hour ago.
    today.insert("id", "m-0");
    today.insert("content_text", "Pancakes on the porch before the rain came.");
    // This mark sets the copy apart from the four canned entries, which carry no such field.
    // Pictures that want the unsynced look must go through storeCannedMemories, because
    // cannedMemories alone does not contain it.
    today.insert("synced", false);
    testsupport::runTask(LocalStorage::addMemory(today));
}

// Starts an awaited dialog or sheet and leaves it open for the picture.
void leaveOpen(QCoro::Task<QVariant> task) { Q_UNUSED(task); }

// The memories product (past its walkthrough) signed in with a token the service no
// longer takes, once the refusal is shown.
AuthGate *refusedMemoriesApp(ScreenFixture &f) {
    // The product has to be chosen before the gate is built below, because the gate decides from
    // it which application's pages to show.
    ProductConfig::setCurrent(Product::kestrune); // the next picture's fixture sets it back
    // The stored session is the starting point, so the account stays the one that stage signed in
    // and just the token differs. With nothing stored, value_or hands over an empty object and the
    // state is built from that.
    AuthState stale = AuthState::fromJson(LocalStorage::getAuth().value_or(QJsonObject()));
    stale.token = QStringLiteral("tok-expired");
    // The stale state is put in force before the gate exists, so the first calls its pages make
    // already carry the refused token. Those refusals are what brings up the bar awaited below.
    f.signIn(stale);
    // The count is written before any page is built, since a page that reads it while being set up
    // would otherwise still find the count of a fresh installation.
    testsupport::runTask(LocalStorage::setSetting(QStringLiteral("app_open_count"), 5));
    auto *gate = f.setRoot(new AuthGate);
    // The bar comes up only after a request has gone out and been refused, so it cannot be
    // expected right after setRoot. If it has not shown within 3000 ms the wait simply ends, and
    // the picture is taken of whatever is there.
    f.waitUntil([gate] { return gate->refusedBar()->isVisible(); }, 3000);
    return gate;
}

// The window as an opted-in tester sees it: the application inside the study's wrapper
// (its status button in the strip under the application), with a started tracker
// against the stand-in's study routes and an identity check that passes. The gallery
// pictures the wrapper's window.
void asTester(ScreenFixture &f) {
    // Both doubles are in place before the tracker starts, so an identity check made from then on
    // meets them and not a real device. hold keeps an object in the fixture beyond the end of this
    // function, which matters because the picture is taken after it has returned.
    f.hold<platform::ScopedService<LocalAuthentication, TestLocalAuthentication>>();
    f.hold<platform::ScopedService<SelfieCamera, TestSelfieCamera>>();
    // The tracker speaks to the fixture's own service under a fixed tester number. It is held in
    // the fixture and not made a local variable because the wrapper built below goes on using it
    // while the picture is taken.
    auto &tracker =
        f.hold<EngagementTracker>(QUrl(f.fake.origin()), QStringLiteral("bequora"), QStringLiteral("tester-AB12"));
    // The start is run to its end before the wrapper is built, so the status button meets a
    // tracker that is already going and does not show a state of starting up.
    testsupport::runTask(tracker.start());
    QWidget *app = f.window->root();
    // The size is read while the application is still a window of its own. Once the wrapper has
    // taken the widget in, its layout decides the size, and reading it then would give the smaller
    // area left above the strip.
    const QSize size = app->size();
    auto &wrapper = f.hold<BetaSdkWrapper>(tracker, app, betaWrapperParts());
    // The wrapper gets the outer size the application had. The strip therefore takes its height
    // from the application's area, and the picture keeps the size of the pictures without a
    // tester.
    wrapper.resize(size);
    wrapper.show();
    // One short turn of the event loop lets the new layout and the posted show events take effect,
    // so that a page the caller opens next is laid out in the reduced area from the start.
    testsupport::ui::settle();
}

// Gives the keyboard's focus to the button of `root` showing `text`, once it shows, as
// the Tab key would.
void focusButton(ScreenFixture &f, QWidget *root, const QString &text) {
    // The button may belong to a part that appears after a load, so its presence is awaited first.
    // Capturing by reference is fine here because the wait calls the predicate before this
    // function goes on.
    f.waitUntil([&] { return testsupport::ui::findButton(text, root) != nullptr; }, 5000);
    // The button is looked up afresh, because the wait may have run out without finding one and
    // because a rebuild may have replaced the widget. With none found the focus stays where it
    // was. The Tab reason matters: with it Qt treats the focus as coming from the keyboard, which
    // lets a style draw its ring.
    if (QAbstractButton *button = testsupport::ui::findButton(text, root)) button->setFocus(Qt::TabFocusReason);
}

// The capsule wizard on its review step, with a title and one message.
void toReview(CreateCapsuleScreen *wizard) {
    // The title is filled in while the wizard is still on its first step, step 0, where the field
    // belongs; the message field used further down belongs to step 1.
    wizard->titleField()->setText(QStringLiteral("Letter to 2030 Me"));
    wizard->goTo(1);
    wizard->messageField()->setPlainText(QStringLiteral("Remember the summer at the lake."));
    // Adding takes the text that stands in the message field, so the field has to be filled first.
    // The "checked-in-capsule-wizard" picture repeats this pair of calls once for each message it
    // wants.
    wizard->addMessage();
    // This jumps from step 1 to step 3. Step 2, the release settings shown by
    // "capsule-wizard-release", is left with its defaults, so the review shows what a person gets
    // who changes nothing there.
    wizard->goTo(3);
}

// Three people of a family tree: one without dates, one with a birth place, and a
// child of the second who died.
QList<FamilyMember> cannedFamily() {
    FamilyMember me;
    me.id = QStringLiteral("1700000000000");
    me.name = QStringLiteral("Ada Byrne");
    me.relationship = QStringLiteral("other");
    me.gender = QStringLiteral("female");
    // This member carries the fields that the first one lacks, a birth date and a place of birth.
    // That is why the "person-profile" and "dialog-edit-member" pictures take this entry, at index
    // 1.
    FamilyMember mother;
    mother.id = QStringLiteral("1700000001000");
    mother.name = QStringLiteral("Rosa Byrne");
    mother.relationship = QStringLiteral("parent");
    mother.gender = QStringLiteral("female");
    mother.birthDate = QDate(1938, 4, 12);
    mother.birthPlace = QStringLiteral("Galway");
    FamilyMember brother;
    brother.id = QStringLiteral("1700000002000");
    brother.name = QStringLiteral("Liam Byrne");
    brother.relationship = QStringLiteral("child");
    brother.birthDate = QDate(1960, 1, 3);
    brother.deathDate = QDate(1999, 9, 30);
    // The link between the generations is made by id alone, so the mother's id has to be set
    // before it is copied here. Without this line the three would appear as unrelated people.
    brother.parentId = mother.id;
    // The position in the list is part of what callers rely on: index 1 is the member with a birth
    // place, index 2 the child with both dates and a parent. Putting a new member in front would
    // change which person those pictures show.
    return {me, mother, brother};
}

// The signed-in account's keys as a person who sealed one message under three
// stewards' keys sees them (the stand-in plays the stewards' devices), with a second
// message still to seal.
void sealedOneMessage() {
    const auto story = readClient(bequoraApiProvider);
    // The three stewards have to exist before the message is sealed, since the key is divided
    // among the stewards the account has at that moment. One added later is the case
    // newStewardJoined sets up.
    for (const char *name : {"Bea Lovelace", "Cyril Byron", "Dee King"})
        testsupport::runTask(story->addSteward(QJsonObject{{QStringLiteral("name"), QString::fromUtf8(name)}}));
    // The reply is kept because protectMessage needs the message as the service stored it, with
    // the id it was given, and not the fields sent here.
    const QJsonObject first = testsupport::runTask(story->createMessage(
        QJsonObject{{QStringLiteral("title"), QStringLiteral("For Ben, on his wedding day")},
                    {QStringLiteral("recipient_name"), QStringLiteral("Ben")},
                    {QStringLiteral("body_text"), QStringLiteral("The garden key is under the stone.")}}));
    // The reply of this second call is dropped. The message is there so that the screen has one
    // that was never passed to protectMessage, beside the sealed one.
    testsupport::runTask(
        story->createMessage(QJsonObject{{QStringLiteral("title"), QStringLiteral("To everyone, after I am gone")},
                                         {QStringLiteral("recipient_name"), QStringLiteral("Family")},
                                         {QStringLiteral("body_text"), QStringLiteral("Thank you.")}}));
    const auto keys = readClient(trackBApiProvider);
    // The identity is the one this device has in its own store, so the keys screen opened later
    // finds the same device that did the sealing.
    DeviceIdentity me = testsupport::runTask(DeviceIdentity::load());
    // The device is made known to the service before it seals anything, because the service has to
    // tie the sealed parts to a device it has on record.
    testsupport::runTask(me.registerDevice(*keys, QStringLiteral("My device")));
    // The text to seal is read back from the service's reply and not repeated as a literal, so
    // changing the wording above cannot leave the sealed text different from the stored one.
    testsupport::runTask(
        keysets::protectMessage(*keys, me, first, first.value(QStringLiteral("body_text")).toString()));
}

// After sealedOneMessage: Eve, with a device of her own, becomes a steward; the service
// asks the person to vouch for her device before it gets a part of the key.
void newStewardJoined(ScreenFixture &f) {
    auto &standIn = f.fake.standIn();
    // Two steps are nested here: the account is created first, and its user id then gets a token.
    // The token is what makes the clients below act as the new steward.
    const QString token = standIn.issueToken(
        standIn
            .createAccount(QStringLiteral("Eve Ada"), QStringLiteral("eve@example.org"), QStringLiteral("pw-12345678"))
            .userId);
    const QUrl url(f.fake.baseUrl());
    // Both clients are built by hand with the new steward's token. The providers would hand out
    // clients of the signed-in person, and the invitation would then be accepted by the one who
    // sent it.
    TrackBApi eveKeys(token, url);
    BequoraApi eveStory(token, url);
    const auto story = readClient(bequoraApiProvider);
    // The person sends the invitation and the steward takes it up, so the code has to travel from
    // one client's reply to the other client's call. Accepting cannot come before this call, since
    // the code does not exist until then.
    const QJsonObject invite =
        testsupport::runTask(story->addSteward(QJsonObject{{QStringLiteral("name"), QStringLiteral("Eve Ada")}}));
    testsupport::runTask(eveStory.acceptStewardship(invite.value(QStringLiteral("invite_code")).toString()));
    // The device gets freshly generated keys, of which just the public halves are sent and the
    // private ones are dropped at once. That is enough for the picture: the device must be on
    // record for the service to ask about it, but it does not have to open anything.
    testsupport::runTask(eveKeys.registerDevice(
        QJsonObject{{QStringLiteral("x25519_pub"), tss::b64e(tss::XKeys::generate().pub)},
                    {QStringLiteral("ed25519_pub"), tss::b64e(tss::EdKeys::fromSeed(tss::randomBytes(32)).pub)},
                    {QStringLiteral("label"), QStringLiteral("Steward device")},
                    {QStringLiteral("platform"), QStringLiteral("windows")},
                    {QStringLiteral("keystore"), QStringLiteral("dpapi")}}));
}

// A release plan with a group condition and two stages; locked, it can be shared now.
QJsonObject cannedPlan(bool locked) {
    // The second half of the condition depends on the lock. An open plan waits for a recipient's
    // age of 21, while a locked one has a part that holds at once, so that there is something to
    // share.
    const QJsonObject second =
        locked
            ? QJsonObject{{"type", "instant"}}
            : QJsonObject{{"type", "recipient_age"}, {"recipient", "Maya"}, {"birth_date", "2012-06-01"}, {"age", 21}};
    // The operator changes along with the part above. With "or", the instant part alone satisfies
    // the condition and the death part need not hold; with "and", both the death and the age are
    // needed. Swapping the operators would leave the locked plan waiting.
    const QJsonObject condition{{"op", locked ? "or" : "and"},
                                {"args", QJsonArray{QJsonObject{{"type", "death"}}, second}}};
    // The two stages differ so that one picture shows both forms: the first starts with an offset
    // of 0 days and has a recipient, the second comes 365 days later, has no recipients and shows
    // summaries. The lock field is present but null, which stands for a plan still open to
    // editing.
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
        // insert replaces the value of a key that is already there, so this overwrites the null
        // given above and does not add a second entry. The hash and the log number exist for a
        // locked plan only and are therefore added here.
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
    // The two changes are sent as separate calls on purpose. Each one leaves its own entry in the
    // history, which a single call with both fields would not.
    testsupport::runTask(api(f)->updateProfile(QJsonObject{{QStringLiteral("checkin_interval_days"), 90}}));
    testsupport::runTask(api(f)->updateProfile(QJsonObject{{QStringLiteral("pronouns"), QStringLiteral("she/her")}}));
    // The profile is read after both changes, so the object handed back contains them.
    QJsonObject profile = testsupport::runTask(api(f)->profile());
    // This changes the local copy alone; the service is not told. The value reaches a picture just
    // when the returned object is passed to the settings screen, and a screen that reads the
    // profile itself would not see it.
    profile.insert(QStringLiteral("checkin_grace_days"), 45);
    return profile;
}

// Two journal entries, the newer one with a reply in its thread; gives the newer one.
QJsonObject cannedJournal(ScreenFixture &f) {
    // This entry is made first so that it is the older of the two. Its reply is not needed,
    // because the thread is attached to the entry that follows.
    testsupport::runTask(
        api(f)->createJournal(QStringLiteral("A quiet morning. Coffee on the porch, rain on the roof."), false, 4));
    // The reply is kept for its id, without which the thread's message below could not be attached
    // to this entry.
    const QJsonObject entry = testsupport::runTask(api(f)->createJournal(
        QStringLiteral("I remember my father's workshop: sawdust, the radio, and his hands always busy."), true));
    // What comes back is the answer to the reply call and not the entry as first created, so the
    // object that the "journal-entry" picture opens already has the message in its thread.
    return testsupport::runTask(api(f)->replyJournal(entry.value(QStringLiteral("id")).toString(),
                                                     QStringLiteral("He built the kitchen table we still use.")));
}

// A practice release waiting for this device: a key part sealed to it by a made-up
// subject, an authorisation signed by a custodian key the screen will pin, and the
// requester's binding, so that "Review" opens the code comparison.
void scriptPracticeRelease(ScreenFixture &f) {
    // The receiving device must be the one the screen will run as, so its identity is loaded from
    // this device's store. The key part is sealed to this identity's public key, and with any
    // other the screen could not open it.
    const DeviceIdentity me = testsupport::runTask(DeviceIdentity::load());
    // The subject exists only within this function. It gets a fresh pair for agreement and a fresh
    // pair for signing, since the document below is checked against the public key it carries
    // itself.
    DeviceIdentity subject;
    subject.x = tss::XKeys::generate();
    subject.ed = tss::EdKeys::fromSeed(tss::randomBytes(32));
    // The requester is a copy of the subject, so one made-up identity plays both. A practice
    // release is one a person asks for themselves, and the binding further down is therefore
    // signed with the subject's keys.
    DeviceIdentity requester = subject;
    // This pair belongs to the one request. Its public half appears in three places that must
    // agree: in the authorisation's payload, in the requester's binding and in the request itself.
    const tss::XKeys ephemeral = tss::XKeys::generate();
    const tss::EdKeys custodian = tss::EdKeys::fromSeed(tss::randomBytes(32));
    const QJsonObject terms{{"purpose", "rehearsal"}};
    // The names and numbers here are repeated throughout the function and must stay in step:
    // keyset "ks-g", version 1 and index 2 come back in the authorisation, in the request, in the
    // sealing context and in the list of held parts. Changing one of them alone leaves parts that
    // no longer belong together.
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
    // The signature is worked out over the document before it has a "sig" field and is added
    // afterwards. A field added or changed after this line would not be covered, and the check
    // would fail.
    doc.insert("sig", subject.ed.sign(doc));
    // UTC is used so that the validity times below carry a zone of their own and do not depend on
    // the machine's local time.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The authorisation is valid from one minute ago until one day ahead. The minute matters
    // because the format drops fractions of a second and the clock is read again when the screen
    // checks it; a start of exactly now would leave no margin.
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
    // The sealed part is bound to the context "share|ks-g|1|2", that is the keyset, the version
    // and the index with bars between them. The receiver has to build the same text from the
    // request in order to open it, so the context changes whenever one of those three does.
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
    // The custodian's public key is published under the key id "c-g", the name that the payload
    // gives as its custodian. Without this route the screen would have no key against which to
    // check the authorisation's signature.
    f.fake.replyJson(
        "GET", QStringLiteral("/v1/bequora/trust/custodian"), 200,
        QJsonObject{{"keys", QJsonArray{QJsonObject{{"key_id", "c-g"}, {"ed25519_pub", tss::b64e(custodian.pub)}}}}});
    // The request is offered through the pending route, where a duties screen looks when it loads.
    // The routes have to be in place before that screen is opened, as the "dialog-release-code"
    // picture does.
    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/keys/steward/pending"), 200,
                     QJsonObject{{"requests", QJsonArray{request}}, {"audit", QJsonObject{}}});
    // The key part the request names, among the parts this device holds: a release is
    // prepared only from a held part of that key set and version.
    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/keys/steward/shares"), 200,
                     QJsonArray{QJsonObject{{"share_id", "sh-g"},
                                            {"keyset", "ks-g"},
                                            {"version", 1},
                                            {"index", 2},
                                            {"n", 3},
                                            {"k", 2},
                                            {"status", "active"},
                                            {"acked", true},
                                            {"label", "Practice release"},
                                            {"purpose", "rehearsal"}}});
}

// Canned stories: one from an interview with a year and people, one from a photo left
// out of the bequora, one from the journal with a long summary.
QJsonObject cannedStory() {
    // This one object serves the list as well as the detail pictures. It has the full text that a
    // list row does not need, and the blank line in it gives the detail page two paragraphs to lay
    // out.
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

// A story recorded through the stand-in's interviewer, with its recording: the
// stand-in's signed record holds both, so their badges show "Verified original".
QJsonObject recordedStory(ScreenFixture &f) {
    const QJsonObject started = testsupport::runTask(api(f)->startInterview(QStringLiteral("childhood"), false));
    const QString id = started.value(QStringLiteral("id")).toString();
    const UploadBlob voice(QByteArray(4096, '\x5a'), QStringLiteral("answer.m4a"), QStringLiteral("audio/mp4"));
    testsupport::runTask(api(f)->answerInterview(
        id, voice,
        QStringLiteral("Every July we drove north to my uncle's cabin. We swam before breakfast.\n\n"
                       "I still remember the smell of the pines.")));
    // The story does not exist while the interview is still open. It has to be finished before the
    // list is read on the next line.
    testsupport::runTask(api(f)->finishInterview(id));
    // The fixture is fresh, so the story just made is the first in the list. value(0) gives an
    // empty object when the list is empty, where at(0) would be out of range.
    return testsupport::runTask(api(f)->stories()).value(0);
}

// The list the stories screen is served. Its first entry is cannedStory itself, so the row in
// "stories" and the page in "story-detail" tell of the same story. The second leaves the year out,
// which shows how a row without one lines up with its neighbours.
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
    // An image made this way starts with undefined pixels. The two rectangles below cover it
    // without a gap, 240 rows of sky and 160 of water making the 400 of its height, so no
    // undefined pixel reaches the file.
    QImage image(640, 400, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(QRect(0, 0, 640, 240), QColor(0x87, 0xB5, 0xE0));
    p.fillRect(QRect(0, 240, 640, 160), QColor(0x2F, 0x6D, 0x8C));
    p.setBrush(QColor(0x3A, 0x5F, 0x2A));
    // The hill starts 80 pixels left of the image and reaches from row 180 to row 300, across the
    // shoreline at 240. The painter clips what lies outside, so it looks cut off by the frame.
    p.drawEllipse(QRect(-80, 180, 420, 120));
    // The painter has to let go of the image before the image is written out below, so that the
    // drawing is complete when it is read.
    p.end();
    QByteArray bytes;
    // The buffer writes straight into the byte array, so the encoded picture never touches the
    // disk. It must be open for writing before the image is saved to it, as the device itself does
    // not open on demand.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // The name, the type and the content have to agree: the bytes are PNG, as the format given to
    // save says. The file travels by content and not by a path, which is what lets it be queued in
    // the picker's double.
    platform::media::PickedFile file;
    file.name = QStringLiteral("lake.png");
    file.mimeType = QStringLiteral("image/png");
    file.content = bytes;
    return file;
}

// A picture of the vault, written once into the gallery's own home: a sky in `sky`
// over a field in `ground`. Gives its path.
QString cannedVaultPicture(const QString &name, const QColor &sky, const QColor &ground) {
    const QString path = QDir::home().filePath(QStringLiteral("Pictures/") + name);
    // A picture that is already there is used again, which means the colours passed are ignored
    // the second time a name is used. Two pictures with different colours therefore need different
    // names; "wedding.jpg" is asked for by two shots, both with the same colours.
    if (QFileInfo::exists(path)) return path;
    // The folder may be missing on a first run, and saving an image does not create it. mkpath
    // does no harm when the folder exists.
    QDir::home().mkpath(QStringLiteral("Pictures"));
    // As in cannedPhoto, the two rectangles have to fill the image: 360 and 240 rows make up its
    // height of 600. Changing the size means changing them too.
    QImage image(800, 600, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(QRect(0, 0, 800, 360), sky);
    p.fillRect(QRect(0, 360, 800, 240), ground);
    // The hill's colour is derived from the ground, so a caller gives two colours and gets three
    // shades that fit together. A factor of 130 makes it darker; 100 would leave the colour as it
    // is and the hill would hardly be seen.
    p.setBrush(ground.darker(130));
    p.drawEllipse(QRect(-100, 300, 560, 160));
    p.end();
    // The format is named outright and not left to the file's ending, so a name without the usual
    // ending would still give a JPEG.
    image.save(path, "JPG");
    return path;
}

using ScopedPicker = platform::ScopedService<platform::media::MediaPicker, platform::media::TestMediaPicker>;

// The custody screen's canned record: a signed state in the public log and time-stamped,
// the service and two successors (one still without a signing key), a hand-over signed
// in advance and three receipts.
void cannedCustody(ScreenFixture &f) {
    // The screen brings its record up to date with a POST before it has a state to show, so this
    // route is scripted next to the ones that are read. The tree size, the log number and the
    // stamp together make the picture of a state that is both logged and time-stamped.
    f.fake.replyJson("POST", QStringLiteral("/v1/bequora/record/sync"), 200,
                     QJsonObject{{"payload", QJsonObject{{"tree_size", 128},
                                                         {"root", "9f2c4e7a1b3d5f60a8c2e4f6b1d3a5c7"},
                                                         {"at", "2026-12-10T09:30:00Z"}}},
                                 {"log_seq", 40211},
                                 {"tsa", "stamp"}});
    // The full set of conditions is named once and given to the first successor. The second gets a
    // single one, so the picture shows a row with several conditions above a row with one.
    const QJsonArray conditions{"service_ceases", "subject_instruction", "heartbeat_lapse"};
    // The missing "ed25519_pub" of the last successor is deliberate: it is what makes the screen
    // treat that successor as one without a signing key. The transfer is both "armed" and
    // "presigned", the state of a hand-over that is ready but has not taken place.
    f.fake.replyJson(
        "GET", QStringLiteral("/v1/bequora/custody"), 200,
        QJsonObject{{"custodians", QJsonArray{QJsonObject{{"id", "svc"}, {"role", "current"}, {"name", "Bequora"}},
                                              QJsonObject{{"id", "s1"},
                                                          {"role", "successor"},
                                                          {"name", "Maya Lovelace"},
                                                          {"order", 1},
                                                          {"conditions", conditions},
                                                          {"ed25519_pub", "a2V5"}},
                                              QJsonObject{{"id", "s2"},
                                                          {"role", "successor"},
                                                          {"name", "The County Archive"},
                                                          {"order", 2},
                                                          {"conditions", QJsonArray{"service_ceases"}}}}},
                    {"transfers",
                     QJsonArray{QJsonObject{{"payload", QJsonObject{{"seq", 1}, {"package_root", "9f2c4e7a1b3d5f60"}}},
                                            {"status", "armed"},
                                            {"presigned", true}}}},
                    {"last_heartbeat", "2026-12-14T06:00:00Z"}});
    // The three receipts differ in the recipient alone. They share their action and time, so the
    // picture shows how the rows look and not how they are ordered.
    QJsonArray receipts;
    for (const QString &who : {QStringLiteral("Maya"), QStringLiteral("Tom"), QStringLiteral("The County Archive")})
        receipts.append(QJsonObject{
            {"payload",
             QJsonObject{{"recipient", who}, {"action", "opened a message"}, {"at", "2026-12-01T12:00:00Z"}}}});
    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/receipts"), 200, receipts);
}

// Two questions waiting: a photo from Ann and a question from Tom, put off once.
QJsonArray cannedPromptQueue() {
    // The position matters to callers: "answer-prompt-aids-big" takes index 0, the photo, and
    // "answer-prompt" takes index 1, the question in words. The photo's address leads to a port on
    // this machine where no picture is served, so the drawing does not depend on a network.
    return QJsonArray{QJsonObject{{"id", "fp-1"},
                                  {"kind", "photo"},
                                  {"framing", "What do you remember about this photo?"},
                                  {"status", "with_subject"},
                                  {"contributor", QJsonObject{{"name", "Ann"}}},
                                  {"contributor_words", QJsonObject{{"text", "We found this at the lake house!"},
                                                                    {"label", "In Ann's words"}}},
                                  {"media", QJsonObject{{"url", "http://127.0.0.1:1/lake.jpg"}, {"kind", "image"}}}},
                      QJsonObject{{"id", "fp-2"},
                                  {"kind", "question"},
                                  {"framing", "What was your first job?"},
                                  {"status", "deferred"},
                                  {"contributor", QJsonObject{{"name", "Tom"}}},
                                  {"contributor_words",
                                   QJsonObject{{"text", "What was your first job?"}, {"label", "In Tom's words"}}}}};
}

// One quest in each of two stages. The first is open and still locked, with participants in three
// different states; the second is closed and unlocked, with both participants done. The "quest"
// picture builds on the first entry and "quest-event-unlocked" on the second, each with further
// fields added, so the order has to stay.
QJsonArray cannedQuests() {
    return QJsonArray{
        QJsonObject{{"id", "q-1"},
                    {"theme", "Grandma's kitchen"},
                    {"kind", "activity"},
                    {"status", "open"},
                    {"my_state", "accepted"},
                    {"modality", "any"},
                    {"unlocked", false},
                    {"participants", QJsonArray{QJsonObject{{"name", "Ann"}, {"state", "contributed"}},
                                                QJsonObject{{"name", "Bo"}, {"state", "invited"}},
                                                QJsonObject{{"name", "Ada"}, {"state", "accepted"}}}}},
        QJsonObject{{"id", "ev-1"},
                    {"theme", "Lake weekend 2025"},
                    {"kind", "event"},
                    {"status", "closed"},
                    {"my_state", "contributed"},
                    {"modality", "photo"},
                    {"unlocked", true},
                    {"participants", QJsonArray{QJsonObject{{"name", "Ann"}, {"state", "contributed"}},
                                                QJsonObject{{"name", "Ada"}, {"state", "contributed"}}}}}};
}

// Three imports of different kinds, the last one excluded.
QJsonArray cannedImports() {
    // The ids tie this list to cannedImportRecords, which answers for "imp-1" and "imp-2". The
    // "import-detail" picture opens index 0 and "dialog-import-delete" index 1; the third entry
    // has no scripted records and serves the list alone.
    return QJsonArray{
        QJsonObject{
            {"id", "imp-1"}, {"kind", "journal"}, {"filename", "diary-1979-1984.txt"}, {"items", 42}, {"events", 17}},
        QJsonObject{{"id", "imp-2"},
                    {"kind", "photo_library"},
                    {"filename", "beach.png and 11 more"},
                    {"items", 12},
                    {"events", 9}},
        QJsonObject{{"id", "imp-3"},
                    {"kind", "gedcom"},
                    {"filename", "family-tree.ged"},
                    {"items", 128},
                    {"events", 0},
                    {"excluded", true}}};
}

// The records of an import: imported ones and the person's own writing, one of it
// already in the stories.
void cannedImportRecords(ScreenFixture &f) {
    // The four records differ in what they leave out: the second has no place, the third has a
    // time of day in its date and the last has no date at all. The first has a title long enough
    // to need wrapping. Together they show the forms a record's row can take.
    const QJsonArray records{
        QJsonObject{{"id", "r-1"},
                    {"title", "First day at the new school, and the long walk there in the rain"},
                    {"occurred_at", "1979-09-03"},
                    {"place", "Leeds"},
                    {"provenance_class", "subject_authored"},
                    {"included", true}},
        QJsonObject{{"id", "r-2"},
                    {"title", "Dad's birthday"},
                    {"occurred_at", "1980-04-12"},
                    {"provenance_class", "subject_authored"}},
        QJsonObject{{"id", "r-3"},
                    {"title", "Dentist"},
                    {"occurred_at", "1981-02-02T10:00:00"},
                    {"provenance_class", "external"}},
        QJsonObject{
            {"id", "r-4"}, {"title", "Council tax record"}, {"place", "York"}, {"provenance_class", "external"}}};
    // The same records answer for two imports, so the detail page of either has something to list.
    // The import's own count, 42 items for the first, is canned separately and does not have to
    // match the four records here.
    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/imports/imp-1/records"), 200, records);
    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/imports/imp-2/records"), 200, records);
}

// A photo's analysis: a description, three faces (named, guessed, unknown) and links of
// each kind.
QJsonObject cannedMediaAnalysis() {
    // The faces go from sure to unknown: index 0 has a name and is confirmed, index 1 has a name
    // alone, index 2 has neither. The "dialog-name-face" picture passes on index 1 with the same
    // name, so the two have to be changed together. The last event of the conflict has a title
    // that gives it away wherever it is drawn.
    return QJsonObject{
        {"features",
         QJsonObject{{"description", "Two people on a pier at dusk, in summer clothes, with a dog at their feet."},
                     {"faces", QJsonArray{QJsonObject{{"index", 0}, {"person", "Mum"}, {"confirmed", true}},
                                          QJsonObject{{"index", 1}, {"person", "Tom"}}, QJsonObject{{"index", 2}}}}}},
        {"associations",
         QJsonArray{QJsonObject{{"kind", "overlap"},
                                {"method", "time_place"},
                                {"events", QJsonArray{QJsonObject{{"title", "Summers in Whitby"},
                                                                  {"year_start", 1987},
                                                                  {"why", "Taken the same week"}}}}},
                    QJsonObject{{"kind", "conflict"},
                                {"method", "person"},
                                {"events", QJsonArray{QJsonObject{{"title", "Tom's wedding"}, {"year_start", 1992}},
                                                      QJsonObject{{"title", "Moving to York"}},
                                                      QJsonObject{{"title", "Not shown"}}}},
                                {"previous_kind", "overlap"}},
                    QJsonObject{{"kind", "gap"},
                                {"method", "album"},
                                {"events", QJsonArray{}},
                                {"inferred", QJsonObject{{"year", 1968}}}}}}};
}

// The family health history's canned replies: settings that allow finding on the
// service, observations of two relatives, an open conflict and one sharing rule.
void cannedHealthHistory(ScreenFixture &f) {
    // This reply opens the page's main part, because the consent is given. The picture without
    // consent calls this function first and then scripts the same route anew.
    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/memory/settings"), 200,
                     QJsonObject{{"health_extraction_consent", true}, {"health_device_only", true}});
    // The source is shared by an observation and by one side of the conflict. QJsonValue() stands
    // for null, so the quotation is there while the recording is present as a field but empty, the
    // case of words without a voice to play.
    const QJsonObject source{{"quote", "Mum's side had heart trouble."}, {"recording", QJsonValue()}};
    // The two observations are opposites: the first is pending, with the person's own words and no
    // age; the second is confirmed, with an age at onset and a span of years but a null quote.
    // Between them they show a row with its optional parts and one without.
    f.fake.replyJson(
        "GET", QStringLiteral("/v1/bequora/health/observations"), 200,
        QJsonObject{{"observations", QJsonArray{QJsonObject{{"id", "o-1"},
                                                            {"relation", "maternal_relatives"},
                                                            {"concept", "Heart disease"},
                                                            {"status", "pending"},
                                                            {"confidence", 0.51},
                                                            {"lay_term", "heart trouble"},
                                                            {"source", source}},
                                                QJsonObject{{"id", "o-2"},
                                                            {"relation", "father"},
                                                            {"concept", "Myocardial infarction"},
                                                            {"age_at_onset", 62},
                                                            {"onset_years", QJsonArray{1988, 1990}},
                                                            {"status", "confirmed"},
                                                            {"confidence", 0.637},
                                                            {"source", QJsonObject{{"quote", QJsonValue()}}}}}}});
    // Both sides name the same concept, and the kind says that they contradict each other on
    // whether it applies. One side has a quotation and the other a null one, so the card has to
    // cope with a side that cannot be quoted.
    f.fake.replyJson(
        "GET", QStringLiteral("/v1/bequora/health/conflicts"), 200,
        QJsonObject{{"conflicts", QJsonArray{QJsonObject{
                                      {"id", "c-1"},
                                      {"status", "open"},
                                      {"kind", "negation_mismatch"},
                                      {"observations",
                                       QJsonArray{QJsonObject{{"concept", "Asthma"}, {"source", source}},
                                                  QJsonObject{{"concept", "Asthma"},
                                                              {"source", QJsonObject{{"quote", QJsonValue()}}}}}}}}}});
    // The rule is triggered by a recipient's age, so the age of 40 has to be present beside the
    // trigger for the screen to put the rule into words.
    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/health/policies"), 200,
                     QJsonArray{QJsonObject{{"id", "p-1"},
                                            {"name", "My heart history for my children"},
                                            {"recipients", QJsonArray{QJsonObject{{"email", "sam@example.org"}}}},
                                            {"trigger", "recipient_age"},
                                            {"recipient_age", 40},
                                            {"active", true}}});
}

// Memory support settings, with the advance choices locked or not.
QJsonObject cannedMemorySettings(bool attested) {
    // Just the nested "effective" entry depends on the argument; the choices themselves are the
    // same in both pictures. That way "memory-settings" and "memory-settings-locked" can be laid
    // side by side, and what differs between them comes from the lock.
    return QJsonObject{{"reminiscence_enabled", true},
                       {"phase", "active"},
                       {"caregiver_user_ids", QJsonArray{"u-1"}},
                       {"care_wishes", "Music in the mornings, and the window open."},
                       {"cognitive_consent", true},
                       {"designated_contacts", QJsonArray{QJsonObject{{"name", "Sam"}, {"email", "sam@example.org"}}}},
                       {"health_extraction_consent", true},
                       {"effective", QJsonObject{{"incapacity_attested", attested}}},
                       {"incapacity_permissions",
                        QJsonObject{{"lock_messages", true},
                                    {"care_wishes_recipients", QJsonArray{"sam@example.org", "kim@example.org"}}}}};
}

// The window of a start that failed on `failure`. It applies the desktop's scheme itself
// (it comes before any root view that would): the picture's scheme is given to it as the
// desktop's.
StartupFailureScreen *startupFailure(const std::exception_ptr &failure) {
    // The earlier value is kept because the environment belongs to the whole process. If it stayed
    // changed, pictures drawn later would take this one's scheme as the desktop's.
    const QByteArray before = qgetenv("BEQUORA_THEME");
    // The variable must be set before the screen is built, since the screen settles its scheme on
    // its own while it is being set up.
    qputenv("BEQUORA_THEME", platform::ui::Theme::current().isDark() ? "dark" : "light");
    // The action handed to the screen does nothing, so a button that would use it has no effect in
    // the gallery. The words come from startupFailureWords, the same way a real failed start gets
    // them.
    auto *screen = new StartupFailureScreen(startupFailureWords(failure), [] {});
    // A null array means that the variable was not set at all, which is different from being set
    // to nothing. Writing the value back in that case would leave an empty variable behind, so it
    // is removed instead.
    if (before.isNull()) qunsetenv("BEQUORA_THEME");
    else qputenv("BEQUORA_THEME", before);
    return screen;
}

} // namespace

// Builds the list of pictures without drawing one. An entry pairs the picture's name with a
// function that stage calls later with a fresh fixture. These functions run after this one has
// returned, so whatever they need from it (the helpers for tabs, notices and lists, the canned
// objects) has to be captured by value; a reference would be left dangling.
QList<Shot> shots() {
    QList<Shot> out;
    // stage signs an account in before it calls a shot, so the sign-in page is set as the root by
    // hand. Nothing has to be scripted, because the page does not depend on what the service
    // holds.
    out << Shot{QStringLiteral("signin"), [](ScreenFixture &f) { f.setRoot(new AuthScreen); }};
    // A start whose store another window still holds, and one whose data folder cannot
    // be written (a file in its place).
    out << Shot{QStringLiteral("startup-failure"),
                [](ScreenFixture &f) { f.setRoot(startupFailure(std::make_exception_ptr(StoreInUse()))); }};
    // The exception is never thrown here. make_exception_ptr wraps it as a caught one would be, so
    // the words are worked out from the same type that a failed start hands over. The folder and
    // the box name are sample text.
    out << Shot{QStringLiteral("startup-failure-data-folder"), [](ScreenFixture &f) {
                    f.setRoot(startupFailure(std::make_exception_ptr(
                        DataFolderUnusable(QStringLiteral("/home/ann/Documents"),
                                           QStringLiteral("Cannot create the folder of box \"adoption\"")))));
                }};
    out << Shot{QStringLiteral("hub"), [](ScreenFixture &f) { f.setRoot(new BequoraHubScreen); }};
    // The keyboard's focus in sight: a focused filled button ("I'm still here" on the
    // hub's status card) and a focused tonal one ("Try again" of a load that failed).
    out << Shot{QStringLiteral("focus-filled"), [](ScreenFixture &f) {
                    // The hub is built while the arguments are worked out, so it is already the
                    // root when focusButton starts to wait. The button sits on a card that appears
                    // after the profile has loaded, which is why the focus cannot be set at once.
                    focusButton(f, f.setRoot(new BequoraHubScreen), QStringLiteral("I'm still here"));
                }};
    out << Shot{QStringLiteral("focus-tonal"), [](ScreenFixture &f) {
                    // The failure has to be in place before the hub is built on the line that
                    // follows, because the hub asks for the profile as soon as it is shown.
                    // Scripted later, it would meet a load that has already succeeded.
                    f.fake.replyDetail("GET", QStringLiteral("/v1/bequora/profile"), 503,
                                       QStringLiteral("The service is resting. Try again in a minute."));
                    focusButton(f, f.setRoot(new BequoraHubScreen), QStringLiteral("Try again"));
                }};
    out << Shot{QStringLiteral("messages"), [](ScreenFixture &f) { f.open(new MessagesScreen); }};
    out << Shot{QStringLiteral("message-editor"), [](ScreenFixture &f) { f.open(new MessageEditorScreen); }};
    out << Shot{QStringLiteral("stewards"), [](ScreenFixture &f) { f.open(new StewardsScreen); }};
    out << Shot{QStringLiteral("stewardships"), [](ScreenFixture &f) { f.open(new StewardshipsScreen); }};
    out << Shot{QStringLiteral("steward-duties"), [](ScreenFixture &f) {
                    // A small maker for the held parts: callers give what differs, and the fields
                    // shared by both parts stand here once. The parts must keep index 2, since the
                    // pending request below names that share index.
                    const auto part = [](const char *id, const char *label, int version, bool acked) {
                        return QJsonObject{{"share_id", id},      {"keyset", "ks-1"}, {"version", version},
                                           {"index", 2},          {"n", 3},           {"k", 2},
                                           {"status", "active"},  {"acked", acked},   {"label", label},
                                           {"purpose", "release"}};
                    };
                    // One part has been acknowledged and the other has not, so the picture shows a
                    // row at rest beside one that still asks for something.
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
                    // The participants are 1 and 2 and the first round is still empty. As the
                    // parts above have index 2, this device is among those expected to contribute,
                    // which is what makes the protocol show up as a duty.
                    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/keys/steward/protocols"), 200,
                                     QJsonArray{QJsonObject{{"id", "p-1"},
                                                            {"state", QJsonObject{{"participants", QJsonArray{1, 2}},
                                                                                  {"round1", QJsonObject{}}}}}});
                    // An empty list is scripted so that this section has nothing open and the
                    // picture is given over to the other three.
                    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/keys/steward/possession"), 200, QJsonArray{});
                    f.open(new StewardDutiesScreen);
                }};
    out << Shot{QStringLiteral("dialog-release-code"), [](ScreenFixture &f) {
                    // The routes and the pinned key have to be ready before the screen loads, as
                    // the screen reads them once on opening.
                    scriptPracticeRelease(f);
                    auto *screen = f.open(new StewardDutiesScreen);
                    // The button belongs to a request that arrives with the load, so the tap has
                    // to wait for it. The search is limited to this screen, and so a button of the
                    // same name on a page beneath is not found.
                    f.waitUntil([&] { return testsupport::ui::findButton(QStringLiteral("Review"), screen); });
                    // The button is looked up a second time because the wait may have ended
                    // without one. tap does nothing for a null widget, so the picture then shows
                    // the screen without the dialog and the run goes on.
                    testsupport::ui::tap(testsupport::ui::findButton(QStringLiteral("Review"), screen));
                }};
    out << Shot{QStringLiteral("inbox"), [](ScreenFixture &f) { f.open(bequora_screens::inbox()); }};
    out << Shot{QStringLiteral("keys-hub"), [](ScreenFixture &f) { f.open(bequora_screens::trackBHub()); }};
    out << Shot{QStringLiteral("keys"), [](ScreenFixture &f) {
                    // The sealed message has to be on the service before the screen opens and
                    // reads its lists.
                    sealedOneMessage();
                    f.open(bequora_screens::keys());
                }};
    out << Shot{QStringLiteral("keys-new-steward"), [](ScreenFixture &f) {
                    sealedOneMessage();
                    // The order of the two calls carries the meaning. The message was sealed for
                    // the three stewards known at the time, and a fourth who joins afterwards has
                    // no part yet, which is the situation the screen is to show. Called the other
                    // way round, the newcomer would have been among those the key was divided for.
                    newStewardJoined(f);
                    f.open(bequora_screens::keys());
                }};
    out << Shot{QStringLiteral("dialog-confirm-steward-device"), [](ScreenFixture &f) {
                    sealedOneMessage();
                    newStewardJoined(f);
                    auto *screen = f.open(new KeysScreen);
                    // "Confirm" appears after the screen has learnt of the new steward's device.
                    // The wait therefore covers the load of the keys as well as the drawing of the
                    // card.
                    f.waitUntil([&] { return testsupport::ui::findButton(QStringLiteral("Confirm"), screen); });
                    testsupport::ui::tap(testsupport::ui::findButton(QStringLiteral("Confirm"), screen));
                }};
    out << Shot{QStringLiteral("dialog-recovery-phrase"), [](ScreenFixture &f) {
                    auto *keys = f.open(new KeysScreen);
                    // The call is not passed to runTask, which would wait for the dialog to be
                    // closed and so never get to the picture. A QCoro task starts running as soon
                    // as it is called and goes on when its handle is dropped, so the dialog opens
                    // and stays open. The same form returns in many pictures below.
                    auto task = keys->showRecovery();
                    Q_UNUSED(task);
                }};
    // The profile is handed to the screen and not read by it, so the grace period that
    // cannedProfile set in its copy alone does reach this picture.
    out << Shot{QStringLiteral("settings"),
                [](ScreenFixture &f) { f.open(new BequoraSettingsScreen(cannedProfile(f))); }};
    out << Shot{QStringLiteral("history"), [](ScreenFixture &f) {
                    // The returned profile is ignored. The call is made for its effect on the
                    // service, where the two updates it sends become the entries that this page
                    // lists.
                    cannedProfile(f);
                    f.open(new AuditScreen);
                }};
    out << Shot{QStringLiteral("ask"), [](ScreenFixture &f) { f.open(new AskScreen); }};
    out << Shot{QStringLiteral("ask-answered"), [](ScreenFixture &f) {
                    auto *ask = f.open(new AskScreen);
                    // The answer is not awaited here. It arrives while stage lets the settle time
                    // run, before the picture is taken.
                    ask->ask(QStringLiteral("What did they regret?"));
                }};
    out << Shot{QStringLiteral("journal"), [](ScreenFixture &f) {
                    // The entries are created before the page is set as the root, because the page
                    // reads them when it is shown. It is a root here and not a page opened on top,
                    // as it is a tab in the product.
                    cannedJournal(f);
                    f.setRoot(new JournalScreen);
                }};
    out << Shot{QStringLiteral("journal-entry"),
                [](ScreenFixture &f) { f.open(new JournalEntryScreen(cannedJournal(f))); }};
    out << Shot{QStringLiteral("placeholder"),
                [](ScreenFixture &f) { f.open(new PlaceholderScreen(QStringLiteral("Connections"))); }};
    out << Shot{QStringLiteral("intel-hub"), [](ScreenFixture &f) { f.open(bequora_screens::intelHub()); }};
    out << Shot{QStringLiteral("answers"), [](ScreenFixture &f) { f.open(new AnswersScreen); }};
    out << Shot{QStringLiteral("answers-answered"), [](ScreenFixture &f) {
                    // The three sentences go through the support tiers 1, 2 and 3, so the picture
                    // shows the marks of the three side by side with their quotations.
                    const QJsonArray sentences{QJsonObject{{"text", "She sang at the mill every morning."},
                                                           {"support_tier", 1},
                                                           {"title", "The mill"},
                                                           {"quote", "I sang every shift, even in the rain"}},
                                               QJsonObject{{"text", "She wrote to her sister each week."},
                                                           {"support_tier", 2},
                                                           {"title", "Letters"},
                                                           {"quote", "Dear Ruth, another Sunday"}},
                                               QJsonObject{{"text", "She was proud of her garden."},
                                                           {"support_tier", 3},
                                                           {"title", "Bo recalls"},
                                                           {"quote", "Her roses were the best on the street"}}};
                    // The reply is marked as cached and says that one sentence was removed, so the
                    // notes for both cases appear under the answer. The route has to be there
                    // before the question is asked below.
                    f.fake.replyJson(
                        "POST", QStringLiteral("/v1/bequora/answers/ask"), 200,
                        QJsonObject{{"sentences", sentences}, {"cached", true}, {"removed", QJsonArray{"x"}}});
                    auto *screen = f.open(new AnswersScreen);
                    // The question is taken from the field, so it has to be filled before ask is
                    // called.
                    screen->questionField()->setText(QStringLiteral("What was her work like?"));
                    screen->ask();
                }};
    out << Shot{QStringLiteral("prompt"), [](ScreenFixture &f) { f.open(new PromptScreen); }};
    out << Shot{QStringLiteral("prompt-follow-up"), [](ScreenFixture &f) {
                    auto *screen = f.open(new PromptScreen);
                    // Answering needs a question to answer, and that comes with the load. Both
                    // conditions are asked for, because a prompt may already be set while the
                    // screen is still busy, and the answer would then meet a screen that is not
                    // ready.
                    f.waitUntil([&] { return screen->prompt().has_value() && !screen->isLoading(); });
                    screen->answerField()->setPlainText(QStringLiteral("My first job was at the bakery on Mill Lane."));
                    auto task = screen->answer();
                    Q_UNUSED(task);
                }};
    out << Shot{QStringLiteral("prompt-resting"), [](ScreenFixture &f) {
                    // Instead of a question the service gives a status and a message, so the
                    // screen has no answer field to offer and shows the words alone. An unscripted
                    // route would bring a question, as in the "prompt" picture.
                    f.fake.replyJson(
                        "GET", QStringLiteral("/v1/bequora/elicit/next"), 200,
                        QJsonObject{{"status", "scheduled"},
                                    {"message", "That is all for now. Your next question comes on Monday."}});
                    f.open(new PromptScreen);
                }};
    out << Shot{QStringLiteral("sheet-pace"), [](ScreenFixture &f) {
                    auto *screen = f.open(new PromptScreen);
                    // The sheet is filled from the state the screen has loaded, so that state must
                    // be present before the sheet is opened.
                    f.waitUntil([&] { return screen->state().has_value() && !screen->isLoading(); });
                    auto task = screen->openSettings();
                    Q_UNUSED(task);
                }};
    out << Shot{QStringLiteral("story-links"), [](ScreenFixture &f) {
                    // A year of 0 stands for an unknown one and the field is then left out
                    // altogether. Written as 0 it would be a year like any other and could be
                    // shown as such.
                    const auto story = [](const char *title, int year) {
                        QJsonObject s{{"title", title}};
                        if (year) s.insert(QStringLiteral("year"), year);
                        return s;
                    };
                    // Two suggested links and a confirmed one, so that both sections of the screen
                    // have content. In the first link one story has a year and the other none,
                    // which shows how the pair looks when half of the dates are missing.
                    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/links"), 200,
                                     QJsonArray{QJsonObject{{"id", "l-1"},
                                                            {"status", "suggested"},
                                                            {"a", story("The bakery on Mill Lane", 1962)},
                                                            {"b", story("Sweeping the floor at dawn", 0)}},
                                                QJsonObject{{"id", "l-2"},
                                                            {"status", "suggested"},
                                                            {"a", story("Our wedding", 1968)},
                                                            {"b", story("The chapel by the river", 1968)}},
                                                QJsonObject{{"id", "l-3"},
                                                            {"status", "confirmed"},
                                                            {"a", story("Moving north", 1975)},
                                                            {"b", story("The first winter", 1976)}}});
                    // The namespace matters: kestrune has a ConnectionsScreen of its own, which
                    // shows people and not links between stories, and is pictured further below.
                    f.open(new story_links::ConnectionsScreen);
                }};
    out << Shot{QStringLiteral("story-links-empty"),
                [](ScreenFixture &f) { f.open(new story_links::ConnectionsScreen); }};
    out << Shot{QStringLiteral("persona-consent"), [](ScreenFixture &f) {
                    // The statement is what the service would word from the form. It is scripted
                    // so that its length and its line breaks are the same in every run.
                    f.fake.replyJson("POST", QStringLiteral("/v1/bequora/persona/consent/preview"), 200,
                                     QJsonObject{{"statement", "I, Ada Lovelace, allow an AI persona built only from "
                                                               "what I recorded, for a preview only I can use."}});
                    auto *screen = f.open(new PersonaScreen);
                    // The form is there once the screen has learnt that no consent is active yet,
                    // so it is null right after opening. It is fetched again below, since the wait
                    // may run out.
                    f.waitUntil([&] { return screen->form() != nullptr; });
                    if (persona::ConsentForm *form = screen->form()) {
                        // The form has to be complete before the preview is asked for: the box
                        // ticked and the name filled in, as a person would have to do it.
                        form->capacityBox()->setChecked(true);
                        form->nameField()->setText(QStringLiteral("Ada Lovelace"));
                        auto task = form->preview();
                        Q_UNUSED(task);
                    }
                }};
    out << Shot{
        QStringLiteral("persona-chat"), [](ScreenFixture &f) {
            // The consent has to be active for the screen to offer the conversation and not the
            // consent form. The status scripted next to it must agree, as the two come from
            // different services.
            f.fake.replyJson("GET", QStringLiteral("/v1/bequora/persona/consent"), 200, QJsonObject{{"active", true}});
            f.fake.replyJson("GET", QStringLiteral("/v1/digital-self/v2/status"), 200,
                             QJsonObject{{"state", "active"}});
            // The maker wraps a single supporting passage around a sentence. The audio position is
            // added just when it is asked for, so one sentence in the picture can be heard and the
            // other can only be read.
            const auto sentence = [](const char *text, int tier, double score, const char *passage, const char *title,
                                     bool audio) {
                QJsonObject support{{"passage", passage}, {"title", title}};
                if (audio) support.insert(QStringLiteral("audio_start"), 42);
                return QJsonObject{
                    {"text", text}, {"support_tier", tier}, {"score", score}, {"support", QJsonArray{support}}};
            };
            f.fake.replyJson(
                "POST", QStringLiteral("/v1/bequora/persona/{userId}/chat"), 200,
                QJsonObject{
                    {"persona", true},
                    {"sentences", QJsonArray{sentence("I loved the smell of bread at dawn.", 1, 0.92,
                                                      "The bakery smelled of bread before sunrise", "The bakery", true),
                                             sentence("I was proud of that work.", 2, 0.64,
                                                      "I never minded the early hours", "Letters home", false)}},
                    {"did_not_record", "I never talked about why the bakery closed."},
                    {"turn_id", "t-1"}});
            auto *screen = f.open(new PersonaScreen);
            // The send button is hidden while the screen still works out whether a consent is
            // active. Its being visible is what tells that the conversation can start.
            f.waitUntil([&] { return screen->sendButton()->isVisible() && !screen->isLoading(); });
            screen->questionField()->setText(QStringLiteral("What was the bakery like?"));
            auto task = screen->ask();
            Q_UNUSED(task);
        }};
    out << Shot{
        QStringLiteral("compose-list"), [](ScreenFixture &f) {
            // The two ratios, 0.82 and 0.64, lie on either side of 0.7, the minimum that the
            // document in the "compose-editor" picture is given. The second entry has no time of
            // its last change, so its row has to do without.
            f.fake.replyJson(
                "GET", QStringLiteral("/v1/bequora/documents"), 200,
                QJsonArray{
                    QJsonObject{{"id", "d-1"},
                                {"kind", "eulogy"},
                                {"title", "For Mum"},
                                {"own_ratio", 0.82},
                                {"updated_at", "2026-12-01T10:00:00Z"}},
                    QJsonObject{{"id", "d-2"}, {"kind", "chapter"}, {"title", "The mill years"}, {"own_ratio", 0.64}}});
            f.open(new ComposeListScreen);
        }};
    out << Shot{QStringLiteral("compose-list-empty"), [](ScreenFixture &f) { f.open(new ComposeListScreen); }};
    out << Shot{QStringLiteral("dialog-new-document"), [](ScreenFixture &f) {
                    // The screen is opened while the arguments are worked out and becomes the page
                    // the dialog lies over. The dialog is new, without a parent, and passes to the
                    // layer that shows it.
                    leaveOpen(platform::ui::showDialog(f.open(new ComposeListScreen), new NewDocumentDialog));
                }};
    out << Shot{QStringLiteral("consent-map"), [](ScreenFixture &f) { f.open(new ConsentMapScreen); }};
    out << Shot{QStringLiteral("consent-map-broken-chain"), [](ScreenFixture &f) {
                    // The check of the log fails at position 0, the one entry it has, so the
                    // picture shows the warning together with the entry it is about. "*" in the
                    // entry stands for a choice that is not limited to one destination or
                    // category.
                    f.fake.replyJson(
                        "GET", QStringLiteral("/v1/bequora/consent/log"), 200,
                        QJsonObject{{"entries", QJsonArray{QJsonObject{{"granted", false},
                                                                       {"kind", "module"},
                                                                       {"source", "journal"},
                                                                       {"destination", "*"},
                                                                       {"category", "*"},
                                                                       {"reason", "Turned off by you"},
                                                                       {"at", "2026-12-01T10:00:00Z"}}}},
                                    {"verify", QJsonObject{{"valid", false}, {"entries", 1}, {"broken_at", 0}}}});
                    f.open(new ConsentMapScreen);
                }};
    out << Shot{
        QStringLiteral("dialog-allow-pathway"), [](ScreenFixture &f) {
            auto *screen = f.open(new ConsentMapScreen);
            // The dialog below is built from the map itself, so the map has to be there first: it
            // is taken out of an optional that stays empty until the load is done.
            f.waitUntil([screen] { return screen->map().has_value() && !screen->isLoading(); }, 3000);
            leaveOpen(platform::ui::showDialog(screen, new PathwayDialog(screen->map()->moduleIds(), *screen->map())));
        }};
    out << Shot{
        QStringLiteral("compose-editor"), [](ScreenFixture &f) {
            // The spans below count characters in this text. The first covers 0 to 39, the opening
            // sentence with its full stop; the second 39 to 76, from the space before "I" to the
            // "n" of "rain"; the last begins with the full stop at 76. A change in the wording
            // shifts these positions, and they have to be counted again.
            const QString text = QStringLiteral("Mum was the first one up every morning. I sang every shift, "
                                                "even in the rain. She made the mill feel like home.");
            // The own share of 0.6 is below the minimum of 0.7, so the editor shows a document
            // that still needs more of the person's words. Both kinds of pending item, a question
            // and a suggestion, are there. The last span has no end and so runs on to the end of
            // the text.
            f.fake.replyJson(
                "GET", QStringLiteral("/v1/bequora/documents/d-1"), 200,
                QJsonObject{{"id", "d-1"},
                            {"kind", "eulogy"},
                            {"title", "For Mum"},
                            {"text", text},
                            {"version", 3},
                            {"spans", QJsonArray{QJsonObject{{"cls", "own"}, {"start", 0}, {"end", 39}},
                                                 QJsonObject{{"cls", "quoted"}, {"start", 39}, {"end", 76}},
                                                 QJsonObject{{"cls", "suggested"}, {"start", 76}}}},
                            {"own_ratio", 0.6},
                            {"min_own_ratio", 0.7},
                            {"pending", QJsonArray{QJsonObject{{"kind", "question"},
                                                               {"id", "q-1"},
                                                               {"question", "What will you miss most?"}},
                                                   QJsonObject{{"kind", "suggestion"},
                                                               {"id", "s-1"},
                                                               {"text", "There is more to tell about the mill."}}}}});
            // The editor is given the id alone and fetches the document itself, which is why the
            // id has to match the one in the scripted path.
            f.open(new ComposeEditorScreen(QStringLiteral("d-1")));
        }};
    out << Shot{QStringLiteral("stories"), [](ScreenFixture &f) {
                    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/stories"), 200, cannedStories());
                    // The interview is still active and has one question and one answer behind it,
                    // so the page offers it for continuing above the stories that are done.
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
    // Editing is begun on the screen that open returns, without waiting: the story was handed over
    // in full, so there is no load that has to finish first.
    out << Shot{QStringLiteral("story-detail-editing"),
                [](ScreenFixture &f) { f.open(new StoryDetailScreen(cannedStory()))->startEditing(); }};
    out << Shot{QStringLiteral("media-reflection"),
                [](ScreenFixture &f) { f.open(bequora_screens::mediaReflection()); }};
    out << Shot{QStringLiteral("media-reflection-questions"), [](ScreenFixture &f) {
                    // The double replaces the media picker for as long as the fixture holds it. It
                    // has to be in place before the screen asks for a file, or a real file dialog
                    // would open and wait for a person.
                    ScopedPicker &picker = f.hold<ScopedPicker>();
                    // The photo is queued before the pick is started. The double hands out what
                    // stands in its queue, so nothing has to be clicked.
                    picker->enqueue(cannedPhoto());
                    auto *screen = f.open(new MediaReflectionScreen);
                    auto task = screen->pick(platform::media::PickSource::gallery, false);
                    Q_UNUSED(task);
                    // Between the pick and the questions lie the upload and the service's reply.
                    // The wait is for the questions, the last to arrive, so the picture does not
                    // catch the screen halfway.
                    f.waitUntil([screen] { return !screen->questions().isEmpty(); }, 5000);
                }};
    out << Shot{QStringLiteral("interview"), [](ScreenFixture &f) {
                    f.open(bequora_screens::interview(QStringLiteral("childhood"), QStringLiteral("Childhood"), false,
                                                      std::nullopt));
                }};
    out << Shot{QStringLiteral("dialog-confirm"), [](ScreenFixture &f) {
                    // The hub serves as the page beneath, so that the dialog is seen over real
                    // content with the scrim across it.
                    auto *hub = f.setRoot(new BequoraHubScreen);
                    auto *dialog = new platform::ui::AlertDialog(QStringLiteral("Remove this story?"));
                    dialog->setText(QStringLiteral("It will no longer be part of your bequora."));
                    // The second argument is the value the dialog closes with: false for keeping
                    // the story and true for removing it. The filled style marks the second button
                    // as the main one.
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
                    // The day shown first is fixed and not today's, so the sheet looks the same in
                    // every run. It lies between the two limits given after it, which also bound
                    // the years on offer.
                    auto task = platform::ui::pickDate(hub, QDate(2026, 12, 14), QDate(1900, 1, 1), QDate(2126, 1, 1));
                    Q_UNUSED(task);
                }};
    out << Shot{QStringLiteral("sheet-share"), [](ScreenFixture &f) {
                    f.setRoot(new BequoraHubScreen);
                    // shareText is given no widget to open over, so the application's window is
                    // made the active one first and the sheet can find its place there. In a
                    // gallery run no person has clicked on the window to do that.
                    f.navigator()->window()->activateWindow();
                    auto task = platform::device::shareText(
                        QStringLiteral("Ada asked you to be a steward of her bequora. Your invite code: 7K3-P9Q."),
                        QStringLiteral("An invitation"));
                    Q_UNUSED(task);
                }};
    out << Shot{QStringLiteral("release-plans"), [](ScreenFixture &f) { f.open(bequora_screens::policyBuilder()); }};
    out << Shot{QStringLiteral("release-plan-editor"), [](ScreenFixture &f) {
                    const QJsonObject plan = cannedPlan(false);
                    // The path contains "pol-1", the id that cannedPlan gives its plan; the editor
                    // asks with the id of the plan it was handed. Stage 0 is held with a reason,
                    // so the picture shows a stage that is due but has not gone out.
                    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/policies/pol-1/releases"), 200,
                                     QJsonArray{QJsonObject{
                                         {"stage", 0}, {"status", "held"}, {"hold_reason", "Stewards are reviewing"}}});
                    f.open(new PolicyEditor(plan));
                }};
    // The locked plan goes through the same editor as the open one. What the picture shows of the
    // lock comes from the fields cannedPlan adds, and nothing here has to switch the editor over.
    out << Shot{QStringLiteral("release-plan-locked"),
                [](ScreenFixture &f) { f.open(new PolicyEditor(cannedPlan(true))); }};
    out << Shot{QStringLiteral("sheet-message-care"), [](ScreenFixture &f) {
                    auto *hub = f.setRoot(new BequoraHubScreen);
                    // The hub is already up, but the route just has to be there before the sheet
                    // is created below, since it is the sheet that asks for it. The id in the path
                    // is that of the message handed to the sheet.
                    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/messages/m-1/care"), 200,
                                     QJsonObject{{"cooling_days", 7},
                                                 {"require_opt_in", true},
                                                 {"gentle_note", "Read this somewhere quiet."},
                                                 {"cooling_state", "awaiting_confirmation"}});
                    platform::ui::SheetOptions options;
                    // The sheet holds more than a short choice, so it is given the full height.
                    // Without this it would be as high as its content asks for.
                    options.fullHeight = true;
                    const QJsonObject message{{"id", "m-1"}, {"title", "For Maya, on her wedding day"}};
                    leaveOpen(platform::ui::showBottomSheet(hub, bequora_screens::messageCare(message), options));
                }};
    out << Shot{QStringLiteral("long-name-hub"), [](ScreenFixture &f) {
                    // This signs in a second time and replaces the account that stage signed in.
                    // The name is 2000 wide letters without a space, so it can neither be broken
                    // at a word nor fit, and it shows that the greeting does not push the page
                    // wider than the window.
                    f.signInToStandIn(QString(2000, QLatin1Char('W')), QStringLiteral("w@example.com"));
                    // The gate is the root here and not the hub, so the name reaches the page by
                    // the same way as after a real sign-in.
                    f.setRoot(new AuthGate);
                }};
    out << Shot{
        QStringLiteral("safeguards"), [](ScreenFixture &f) {
            // The two rules differ in their window: 30 days for one and null for the other, which
            // means that no window is set. The page has to find words for both.
            const QJsonObject rules{{"incapacity", QJsonObject{{"evidence_min", 2}, {"window_days", 30}}},
                                    {"death", QJsonObject{{"evidence_min", 1}, {"window_days", QJsonValue::Null}}}};
            // One of the two codes is set and the other is not, so the picture shows the wording
            // for both cases. The suspension is on, which brings up the notice at the top.
            f.fake.replyJson("GET", QStringLiteral("/v1/bequora/safeguards"), 200,
                             QJsonObject{{"suspended", true},
                                         {"checkin_code_set", true},
                                         {"duress_code_set", false},
                                         {"rules", rules},
                                         {"policy_hold_days", 7},
                                         {"pace", QJsonObject{{"mode", "interval"}, {"grief_aware", true}}}});
            // The three stewards share these fields. What just one state has, the order of an
            // alternate or the reason of a departure, is added to the object afterwards, so the
            // active steward's entry has no empty fields.
            const auto entry = [](const char *id, const char *name, const char *status) {
                return QJsonObject{{"steward_id", id}, {"name", name}, {"status", status}};
            };
            QJsonObject alternate = entry("s-2", "Cyril Byron", "alternate");
            alternate.insert("alternate_order", 1);
            QJsonObject departed = entry("s-3", "Dee King", "departed");
            departed.insert("departed_reason", "unreachable");
            f.fake.replyJson(
                "GET", QStringLiteral("/v1/bequora/succession"), 200,
                QJsonObject{{"stewards", QJsonArray{entry("s-1", "Bea Lovelace", "active"), alternate, departed}}});
            f.open(bequora_screens::safeguards());
        }};
    out << Shot{QStringLiteral("story-detail-verified"),
                [](ScreenFixture &f) { f.open(new StoryDetailScreen(recordedStory(f))); }};
    out << Shot{QStringLiteral("custody"), [](ScreenFixture &f) {
                    cannedCustody(f);
                    f.open(bequora_screens::custody());
                }};
    out << Shot{QStringLiteral("custody-empty"), [](ScreenFixture &f) { f.open(bequora_screens::custody()); }};
    out << Shot{QStringLiteral("dialog-successor"), [](ScreenFixture &f) {
                    cannedCustody(f);
                    auto *screen = f.open(new CustodyScreen);
                    // Both conditions are needed. Before the first load starts the screen is not
                    // loading either, and a wait for that alone would end at once with nothing
                    // loaded.
                    f.waitUntil([screen] { return screen->hasLoaded() && !screen->isLoading(); }, 3000);
                    auto task = screen->addSuccessor();
                    Q_UNUSED(task);
                }};
    out << Shot{QStringLiteral("dialog-export-save"), [](ScreenFixture &f) {
                    cannedCustody(f);
                    // The reply needs the type of an archive and a body that is not empty, here 22
                    // bytes (4 and 18). The length of the first piece is given outright because
                    // the bytes are data and not a text with an end mark. What is pictured is the
                    // question where to save it.
                    f.fake.reply("GET", QStringLiteral("/v1/bequora/custody/export"),
                                 standin::Reply::text(200, QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'),
                                                      "application/zip"));
                    auto *screen = f.open(new CustodyScreen);
                    f.waitUntil([screen] { return screen->hasLoaded() && !screen->isLoading(); }, 3000);
                    // As with the share sheet, the dialog opens over the active window, so the
                    // application's window has to be that one.
                    f.navigator()->window()->activateWindow();
                    auto task = screen->exportRecord(false);
                    Q_UNUSED(task);
                }};
    out << Shot{QStringLiteral("life-in-order"), [](ScreenFixture &f) { f.open(bequora_screens::captureHub()); }};
    out << Shot{
        QStringLiteral("timeline"), [](ScreenFixture &f) {
            // The address points to this machine at a port that serves no picture, so the
            // thumbnail shows its fallback and the page does not depend on the network.
            const QJsonObject media{{"url", "http://127.0.0.1:1/none.jpg"}, {"kind", "image"}};
            // Each of the four entries stands for a form of its own: a single year with a place, a
            // span of years with people, a piece of writing without a year and a record from
            // outside. The undated one shows where the page puts what it cannot place in time.
            f.fake.replyJson(
                "GET", QStringLiteral("/v1/bequora/timeline"), 200,
                QJsonArray{QJsonObject{{"title", "Moved to Leeds"}, {"year_start", 1987}, {"place_label", "Leeds"}},
                           QJsonObject{{"title", "First job at the mill"},
                                       {"year_start", 1983},
                                       {"year_end", 1986},
                                       {"people", QJsonArray{"Ann", "Bo"}}},
                           QJsonObject{{"title", "A letter to Mum"}, {"provenance_class", "subject_authored"}},
                           QJsonObject{{"title", "Council tax record"},
                                       {"year_start", 2001},
                                       {"provenance_class", "external"}}});
            f.fake.replyJson("GET", QStringLiteral("/v1/bequora/timeline/media-changes"), 200,
                             QJsonArray{QJsonObject{{"kind", "overlap"},
                                                    {"media", media},
                                                    {"events", QJsonArray{QJsonObject{{"title", "Moved to Leeds"}}}}}});
            // The two questions carry nothing but their ids. The timeline needs to know how many
            // are open, not what they ask.
            f.fake.replyJson("GET", QStringLiteral("/v1/bequora/reconciliations"), 200,
                             QJsonArray{QJsonObject{{"id", "rq-1"}}, QJsonObject{{"id", "rq-2"}}});
            f.open(bequora_screens::timeline());
        }};
    out << Shot{QStringLiteral("coverage"), [](ScreenFixture &f) {
                    // The end is the last year that still belongs to the period, hence the minus
                    // one: a start of 1975 with 10 years ends in 1984, and the next period can
                    // begin in 1985 without overlap. The number of events is made up as twice the
                    // covered years, so 5 gives 10 and an uncovered period gives 0.
                    auto period = [](int start, int covered, int years) {
                        return QJsonObject{{"start", start},
                                           {"end", start + years - 1},
                                           {"covered_years", covered},
                                           {"years", years},
                                           {"events", covered * 2}};
                    };
                    // The percentage fits the totals, 19 of 50 years being 38 percent. The gap
                    // lies on the third period, the one with 0 covered years, and ends in 2004
                    // just as that period does. Whoever changes one of them should change the
                    // other, or the bars and the gap's text will disagree.
                    f.fake.replyJson(
                        "GET", QStringLiteral("/v1/bequora/coverage"), 200,
                        QJsonObject{{"percent_years", 38},
                                    {"covered_years", 19},
                                    {"total_years", 50},
                                    {"first_year", 1975},
                                    {"periods", QJsonArray{period(1975, 5, 10), period(1985, 10, 10),
                                                           period(1995, 0, 10), period(2005, 1, 3)}},
                                    {"gaps", QJsonArray{QJsonObject{{"start", 1995},
                                                                    {"end", 2004},
                                                                    {"years", 10},
                                                                    {"before", QJsonObject{{"title", "Leaving home"}}},
                                                                    {"external_hints", QJsonArray{QJsonObject{}}}}}},
                                    {"chapters",
                                     QJsonArray{QJsonObject{{"status", "told"}, {"label", "Childhood"}, {"stories", 3}},
                                                QJsonObject{{"status", "thin"}, {"label", "Work"}, {"stories", 1}},
                                                QJsonObject{{"status", "untold"}, {"label", "Later years"}}}},
                                    {"unexplained", QJsonArray{QJsonObject{{"kind", "person"},
                                                                           {"name", "Aunt May"},
                                                                           {"story_title", "Summers by the sea"}}}}});
                    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/next-question"), 200,
                                     QJsonObject{{"question", "What did you do in the years after you left home?"}});
                    f.open(bequora_screens::coverage());
                }};
    out << Shot{QStringLiteral("reconcile"), [](ScreenFixture &f) {
                    // The screen asks for a scan before it reads the list. The scan's reply holds
                    // nothing, so the question shown comes from the list scripted below and from
                    // nowhere else.
                    f.fake.replyJson("POST", QStringLiteral("/v1/bequora/reconciliations/scan"), 200, QJsonObject{});
                    // The first passage comes from one of the person's stories and the second from
                    // an outside record. They name the same year and different places, which is
                    // the contradiction the question asks about.
                    f.fake.replyJson(
                        "GET", QStringLiteral("/v1/bequora/reconciliations"), 200,
                        QJsonArray{QJsonObject{
                            {"id", "rq-1"},
                            {"question", "Were you in Leeds or in York in 1990?"},
                            {"involves_external", true},
                            {"passages", QJsonArray{QJsonObject{{"event_id", "ev-a"},
                                                                {"story_title", "Moving north"},
                                                                {"years", "1990"},
                                                                {"place", "Leeds"},
                                                                {"excerpt", "We moved to Leeds that spring"}},
                                                    QJsonObject{{"event_id", "ev-x"},
                                                                {"provenance_class", "external"},
                                                                {"source_label", "Council record"},
                                                                {"years", "1990"},
                                                                {"place", "York"}}}}}});
                    f.open(bequora_screens::reconcile());
                }};
    out << Shot{
        QStringLiteral("sheet-reconcile-answer"), [](ScreenFixture &f) {
            auto *screen = f.open(bequora_screens::reconcile());
            const QJsonObject question{
                {"id", "rq-1"},
                {"question", "Were you in Leeds or in York in 1990?"},
                {"passages", QJsonArray{QJsonObject{{"event_id", "ev-a"}, {"title", "Leeds"}, {"years", "1990"}},
                                        QJsonObject{{"event_id", "ev-b"}, {"title", "York"}, {"years", "1990"}}}}};
            platform::ui::SheetOptions options;
            options.fullHeight = true;
            leaveOpen(platform::ui::showBottomSheet(screen, new ReconcileAnswerSheet(question), options));
        }};
    out << Shot{QStringLiteral("memory-widgets"), [](ScreenFixture &f) {
                    // There is no screen for this picture. A bare page gathers the parts that
                    // other screens use, so that they can be looked at together and without any
                    // reply from the service. The layout makes the widgets children of the page,
                    // and the page goes to the navigator with open.
                    auto *page = new QWidget;
                    auto *column = new QVBoxLayout(page);
                    column->setContentsMargins(16, 16, 16, 16);
                    column->setSpacing(12);
                    // The first card has everything a card can show, with a text that runs over
                    // more than one line. The second, below, has a type and a time alone, which
                    // shows what is left when the optional parts are missing.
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
                    // The stretch takes up the height that is left over. Without it the layout
                    // would spread the spare room among the widgets and stretch them or the gaps
                    // between them.
                    column->addStretch(1);
                    f.open(page);
                }};
    out << Shot{QStringLiteral("memory-feed"), [](ScreenFixture &f) {
                    // The memories are put into the local store as well as into the service's
                    // reply. The stored list has one more, "m-0", which the service does not know,
                    // so the feed has a memory to mark as not yet sent.
                    storeCannedMemories();
                    f.fake.replyJson("GET", QStringLiteral("/v1/memories/"), 200, cannedMemories());
                    f.open(new MemoryFeedScreen);
                }};
    out << Shot{QStringLiteral("memory-feed-empty"), [](ScreenFixture &f) {
                    f.fake.replyJson("GET", QStringLiteral("/v1/memories/"), 200, QJsonArray{});
                    f.open(new MemoryFeedScreen);
                }};
    // A tab of the memories product tapped for the first time, once its tip shows: the
    // tab's page.
    const auto tabWithItsTip = [](ScreenFixture &f, int tab) {
        // The service's list is scripted before the shell is built, because building it starts the
        // loads of its pages.
        f.fake.replyJson("GET", QStringLiteral("/v1/memories/"), 200, cannedMemories());
        // The number of starts is stored before the shell looks at it. The pictures with tips use
        // 3 here, while those that want the shell without a tip in the way use 5.
        testsupport::runTask(LocalStorage::setSetting(QStringLiteral("app_open_count"), 3));
        auto *shell = f.setRoot(new KestruneShell);
        // The tab is tapped and not selected by a call, since a tip belongs to the first time a
        // person taps the tab. at needs an index that exists; the callers use 3, 5 and 6.
        testsupport::ui::tap(shell->tabs()->destinations().at(tab));
        // The text to wait for is taken from the shell's own list of tips. A tip that is reworded
        // there is still found here.
        const QString tip = KestruneShell::tabTips().at(tab).text;
        // The comparison is with the exact tip, not with any text at all, because the start-up
        // notice uses the same bar and may come first.
        f.waitUntil([&f, &tip] { return f.window->snackBarText() == tip; }, 3000);
        // The page comes back as a plain widget. Callers who need its own methods cast it and stop
        // when the cast gives null.
        return shell->tabs()->page(tab);
    };
    // The first tips of the Family and Capsules tabs, each above its tab's main button.
    for (const auto &[name, tab] : {std::pair{"tip-family", 3}, std::pair{"tip-capsules", 5}})
        out << Shot{QString::fromLatin1(name), [tab, tabWithItsTip](ScreenFixture &f) { tabWithItsTip(f, tab); }};
    // The Family tab with three people, tapped for the first time, as its tip first
    // shows: the tip above "Add Member", the tree's view ending above the tip.
    out << Shot{QStringLiteral("family-tab-tip"), [tabWithItsTip](ScreenFixture &f) {
                    // The members go into the store before the shell exists, so the page finds
                    // them when it is first built. The tip's place then fits a tree that is
                    // already full, and no later addition moves it.
                    for (const FamilyMember &member : cannedFamily())
                        testsupport::runTask(family_tree::addMember(member));
                    tabWithItsTip(f, 3);
                }};
    // What opens above a tab while its tip shows: the capsule wizard on its review step
    // and the Family tab's add-member sheet, each with no tip over it (the tip waits for
    // its tab's page).
    out << Shot{QStringLiteral("tip-capsules-wizard-review"), [tabWithItsTip](ScreenFixture &f) {
                    // The cast gives null if the tab at index 5 holds another kind of page, and
                    // the shot then ends with the tab as it is, without bringing the whole run
                    // down.
                    auto *capsules = qobject_cast<CapsulesScreen *>(tabWithItsTip(f, 5));
                    if (!capsules) return;
                    capsules->openWizard(); // left open
                    // The wizard has just been pushed, so it is looked up as the top page by its
                    // type. Nothing else hands out a pointer to it, because openWizard is left
                    // running.
                    if (auto *wizard = f.top<CreateCapsuleScreen>()) toReview(wizard);
                }};
    out << Shot{QStringLiteral("tip-family-add-member-sheet"), [tabWithItsTip](ScreenFixture &f) {
                    auto *tree = qobject_cast<FamilyTreeScreen *>(tabWithItsTip(f, 3));
                    if (!tree) return;
                    // Here the page is already there, so the members are added through it and it
                    // redraws itself. Writing to the store behind its back would leave its tree as
                    // it was.
                    for (const FamilyMember &member : cannedFamily()) tree->addMember(member);
                    tree->showAddMemberSheet();
                }};
    // The Me tab with its tip, once the keyboard reached "Sign Out", its last control:
    // the page scrolled it up above the tip, its ring whole.
    out << Shot{QStringLiteral("tip-me-sign-out-focused"),
                [tabWithItsTip](ScreenFixture &f) { focusButton(f, tabWithItsTip(f, 6), QStringLiteral("Sign Out")); }};
    // The start-up check-in's notice ("Checked in. ...", about the Bequora tab) while
    // the capsule wizard is pushed (the bar above the wizard's column, whose end scrolls
    // clear of it) and while the Family tab's add-member sheet is open (the bar over
    // none of its fields).
    const auto checkedIn = [](ScreenFixture &f) {
        f.fake.replyJson("GET", QStringLiteral("/v1/memories/"), 200, cannedMemories());
        // The count is the same as in the helper for the tips, so the shell is past its
        // walkthrough. No tab is tapped here, and the bar is therefore left to the check-in's
        // notice.
        testsupport::runTask(LocalStorage::setSetting(QStringLiteral("app_open_count"), 3));
        // The duration has to be set before the shell is built, since the notice comes from its
        // start. With the usual duration the bar could be gone by the time the wizard or the sheet
        // has been filled in.
        f.window->snackBars()->setDefaultDuration(std::chrono::minutes(1)); // it stays for the picture
        auto *shell = f.setRoot(new KestruneShell);
        // Just the beginning of the notice is compared, because what follows it is not needed to
        // recognise it.
        f.waitUntil([&f] { return f.window->snackBarText().startsWith(QStringLiteral("Checked in.")); }, 3000);
        return shell;
    };
    out << Shot{QStringLiteral("checked-in-capsule-wizard"), [checkedIn](ScreenFixture &f) {
                    // The page is taken by its index without its tab being selected, so the shell
                    // stays on its first tab and the wizard is pushed over that.
                    auto *capsules = qobject_cast<CapsulesScreen *>(checkedIn(f)->tabs()->page(5));
                    if (!capsules) return;
                    capsules->openWizard(); // left open
                    auto *wizard = f.top<CreateCapsuleScreen>();
                    if (!wizard) return;
                    // Lines enough that the step runs past the window's bottom.
                    wizard->titleField()->setText(QStringLiteral("Letter to 2030 Me"));
                    // The title above belongs to step 0 and the messages to step 1, so the wizard
                    // moves on between the two.
                    wizard->goTo(1);
                    for (const char *line : {"Remember the summer at the lake.", "Call your sister.",
                                             "Plant the apple tree.", "Keep the blue bicycle."}) {
                        // The field is filled again for each message, since addMessage takes over
                        // whatever stands in it at that moment. Four rounds give four entries in
                        // the list.
                        wizard->messageField()->setPlainText(QString::fromLatin1(line));
                        wizard->addMessage();
                    }
                }};
    out << Shot{QStringLiteral("checked-in-add-member-sheet"), [checkedIn](ScreenFixture &f) {
                    // Kept in a variable because checkedIn builds the whole shell: calling it a
                    // second time for the tab bar would start a second one.
                    platform::ui::TabShell *tabs = checkedIn(f)->tabs();
                    auto *tree = qobject_cast<FamilyTreeScreen *>(tabs->page(3));
                    if (!tree) return;
                    for (const FamilyMember &member : cannedFamily()) tree->addMember(member);
                    // The tab is selected by a call and not by a tap, so its tip is not set off
                    // and the bar keeps the check-in's notice.
                    tabs->selectTab(3);
                    tree->showAddMemberSheet();
                }};
    out << Shot{QStringLiteral("kestrune-shell"), [](ScreenFixture &f) {
                    f.fake.replyJson("GET", QStringLiteral("/v1/memories/"), 200, cannedMemories());
                    testsupport::runTask(LocalStorage::setSetting(QStringLiteral("app_open_count"), 3));
                    f.setRoot(new KestruneShell);
                }};
    // The memories product after the service refused the session's token: the shell's
    // bar with "Sign in" above each tab, and the sign-in page its "Sign in" shows.
    const QStringList tabs{"memories", "journal", "bequora", "family", "quests", "capsules", "me"};
    // The position in the list of names is the tab's index in the shell: "family" is 3, "capsules"
    // 5 and "me" 6, the same numbers as in the tip pictures. A tab added to the shell has to be
    // added here at the same place, or the files will be named after the wrong pages.
    for (int tab = 0; tab < tabs.size(); ++tab)
        out << Shot{QStringLiteral("kestrune-refused-") + tabs.at(tab), [tab](ScreenFixture &f) {
                        // The shell is looked up below the gate because the gate creates it itself
                        // and does not return it. If the gate shows something else there is none,
                        // and the picture is then of the gate as it stands.
                        AuthGate *gate = refusedMemoriesApp(f);
                        if (auto *shell = gate->findChild<KestruneShell *>()) shell->tabs()->selectTab(tab);
                    }};
    out << Shot{QStringLiteral("kestrune-refused-sign-in"), [](ScreenFixture &f) {
                    AuthGate *gate = refusedMemoriesApp(f);
                    // The search is limited to the bar. Without that limit another button reading
                    // "Sign in" could be found first.
                    testsupport::ui::tap(testsupport::ui::findButton(QStringLiteral("Sign in"), gate->refusedBar()));
                }};
    // The sign-in page over the kept pages of a refused session (a new memory being
    // written), with its way back; and those pages again after it, the text kept.
    for (const bool back : {false, true})
        out << Shot{back ? QStringLiteral("sign-in-over-kept-pages-back") : QStringLiteral("sign-in-over-kept-pages"),
                    [back](ScreenFixture &f) {
                        refusedMemoriesApp(f);
                        // The page is opened over the shell after the refusal is known. It has
                        // text in it that has not been saved, so the second picture can show
                        // whether that text is still there.
                        auto *page = f.open(new NewMemoryScreen);
                        page->textField()->setPlainText(QStringLiteral("Grandma's plum cake, every first Sunday."));
                        SessionRefusal::instance().signIn();    // what each "Sign in" does
                        // The predicate is never true, so this is a plain wait of 300 ms that
                        // keeps the event loop running. It lets the sign-in page finish opening;
                        // popping earlier could meet the memory page while it is still on top.
                        f.waitUntil([] { return false; }, 300); // the sign-in page opens
                        // This runs for the second of the two pictures alone. The navigator is
                        // asked to go back, as by the arrow, and the page may still refuse;
                        // popping it by force would skip that.
                        if (back) f.navigator()->maybePop();    // its back arrow, as Escape
                    }};
    out << Shot{QStringLiteral("new-memory"), [](ScreenFixture &f) {
                    f.fake.replyJson("GET", QStringLiteral("/v1/memories/"), 200, QJsonArray{});
                    // The prompt is given to the constructor, and the text is then put into the
                    // field below it. The picture shows both: the question that started the memory
                    // and the answer so far.
                    auto *page = f.open(
                        new NewMemoryScreen(QStringLiteral("What's a family recipe that carries a story with it?")));
                    page->textField()->setPlainText(QStringLiteral("Grandma's plum cake, every first Sunday."));
                    page->tagInput()->setTags({QStringLiteral("family"), QStringLiteral("food")});
                }};
    out << Shot{QStringLiteral("new-memory-voice"), [](ScreenFixture &f) {
                    f.fake.replyJson("GET", QStringLiteral("/v1/memories/"), 200, QJsonArray{});
                    auto *page = f.open(new NewMemoryScreen);
                    // Index 1 is the voice tab. Switching is enough, since the page builds its
                    // tabs when it is created and recording does not start by itself.
                    page->tabBar()->setCurrentIndex(1);
                }};
    out << Shot{QStringLiteral("memory-detail"), [](ScreenFixture &f) {
                    // The memory is taken straight from the canned list and not from the store, so
                    // the page opens without anything having been saved first.
                    f.open(new MemoryDetailScreen(Memory::fromJson(cannedMemories().first().toObject())));
                }};
    out << Shot{QStringLiteral("daily-prompt"), [](ScreenFixture &f) { f.open(new PromptResponseScreen); }};
    out << Shot{QStringLiteral("mood-insights"), [](ScreenFixture &f) {
                    storeCannedMemories();
                    f.open(new MoodAnalyticsScreen);
                }};
    out << Shot{QStringLiteral("mood-insights-one-day"), [](ScreenFixture &f) {
                    // The canned memories are kept with their moods but dated to the present
                    // moment, so the whole of them falls on one day. That leaves a chart with a
                    // single day, the case that differs most from the picture before it.
                    QJsonArray today;
                    for (const QJsonValue &v : cannedMemories()) {
                        QJsonObject memory = v.toObject();
                        // insert replaces the time that is already in the copy. v is a value of a
                        // temporary list, and toObject gives an object of its own that can be
                        // changed.
                        memory.insert("created_at", QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
                        today.append(memory);
                    }
                    // The re-dated list is saved directly, without storeCannedMemories, whose
                    // extra memory and original dates would bring other days back.
                    testsupport::runTask(LocalStorage::saveMemories(today));
                    f.open(new MoodAnalyticsScreen);
                }};
    out << Shot{QStringLiteral("on-this-day"), [](ScreenFixture &f) {
                    storeCannedMemories();
                    f.open(new OnThisDayScreen);
                }};
    out << Shot{QStringLiteral("memory-map"), [](ScreenFixture &f) {
                    storeCannedMemories();
                    f.open(new MemoryMapScreen);
                }};
    out << Shot{QStringLiteral("guided-interviews"), [](ScreenFixture &f) {
                    // A finished interview is stored first, so one template on the page is shown
                    // as done. The template id has to be one the page knows, otherwise the record
                    // would belong to no card.
                    testsupport::runTask(LocalStorage::saveInterview(
                        QJsonObject{{"id", "r-1"}, {"template_id", "career_story"}, {"question_count", 5}}));
                    f.open(new GuidedInterviewScreen);
                }};
    out << Shot{QStringLiteral("interview-flow"), [](ScreenFixture &f) {
                    // The function handed over stands in for saving the answers and reports
                    // success straight away. It is a coroutine because the screen awaits it. Its
                    // parameter has no name as the answers are not used.
                    auto *flow =
                        f.open(new InterviewFlowScreen(guided_interviews::templates().at(0),
                                                       [](QStringList) -> QCoro::Task<bool> { co_return true; }));
                    // The flow moves to its second question before the field is fetched, so the
                    // text goes into the field of the step that is drawn, and the progress shows
                    // more than the beginning.
                    flow->goTo(1);
                    flow->field()->setPlainText(QStringLiteral("A long hall with Grandpa's clock."));
                }};
    // Three sources feed this page: the stored memories for its counts, the person's own share
    // code and the list of connections. They are in place before the page opens, as it reads them
    // while it is being set up.
    out << Shot{QStringLiteral("me-tab"), [](ScreenFixture &f) {
                    storeCannedMemories();
                    f.fake.replyJson("GET", QStringLiteral("/v1/connections/me"), 200,
                                     QJsonObject{{"share_code", "KSTR-WXYZ-2345"}});
                    f.fake.replyJson(
                        "GET", QStringLiteral("/v1/connections"), 200,
                        QJsonArray{QJsonObject{{"id", "c1"}, {"name", "Ann"}, {"share_code", "KSTR-AAAA-2222"}}});
                    f.open(new DigitalSelfDashboard);
                }};
    out << Shot{QStringLiteral("chat-with-self"), [](ScreenFixture &f) {
                    // The reply carries a confidence, a citation and a low risk, so the marks that
                    // go with an answer appear under it. The route has to be scripted before the
                    // message is sent.
                    f.fake.replyJson(
                        "POST", QStringLiteral("/v1/digital-self/v2/chat/"), 200,
                        QJsonObject{{"response", "We spent every summer at the lake house."},
                                    {"confidence", 0.82},
                                    {"citations", QJsonArray{QJsonObject{{"snippet", "Summer at the lake"}}}},
                                    {"validation", QJsonObject{{"risk", "low"}}}});
                    auto *chat = f.open(new ChatWithSelfScreen);
                    chat->field()->setText(QStringLiteral("Where did we spend summers?"));
                    chat->sendMessage(); // the reply comes before the shot
                    // The picture is wanted with the answer in it. Sending adds two messages, the
                    // question and the reply, to the one the conversation opens with, which makes
                    // the 3 awaited here.
                    f.waitUntil([chat] { return chat->messages().size() == 3; });
                }};
    out << Shot{QStringLiteral("personality-review"), [](ScreenFixture &f) { f.open(new PersonalityReviewScreen); }};
    out << Shot{QStringLiteral("sheet-correction"), [](ScreenFixture &f) {
                    // The task has to be kept in a variable of its own type or be dropped; either
                    // way it is not awaited, since it ends when the sheet is closed.
                    QCoro::Task<void> shown = f.open(new PersonalityReviewScreen)->showCorrectionSheet();
                    Q_UNUSED(shown); // left open for the picture
                }};
    out << Shot{QStringLiteral("activation-settings"), [](ScreenFixture &f) {
                    // Both settings are stored before the screen is opened. The names matter just
                    // together with the "shared" choice, so the picture would have no list of
                    // people without the first line.
                    testsupport::runTask(LocalStorage::setSetting(QStringLiteral("digital_self_activation"), "shared"));
                    testsupport::runTask(LocalStorage::setSetting(QStringLiteral("digital_self_allowed_users"),
                                                                  QJsonArray{"Ann", "Bo"}));
                    f.open(new ActivationSettingsScreen);
                }};
    out << Shot{
        QStringLiteral("kestrune-connections"), [](ScreenFixture &f) {
            f.fake.replyJson("GET", QStringLiteral("/v1/connections/me"), 200,
                             QJsonObject{{"share_code", "KSTR-WXYZ-2345"}});
            // The second connection has a kind and the first has none, which shows the row with
            // its default beside one that says more.
            f.fake.replyJson(
                "GET", QStringLiteral("/v1/connections"), 200,
                QJsonArray{
                    QJsonObject{{"id", "c1"}, {"name", "Ann"}, {"share_code", "KSTR-AAAA-2222"}},
                    QJsonObject{{"id", "c2"}, {"name", "Bo"}, {"share_code", "KSTR-BBBB-3333"}, {"kind", "friend"}}});
            f.open(new kestrune::ConnectionsScreen);
        }};
    out << Shot{QStringLiteral("sheet-add-connection"), [](ScreenFixture &f) {
                    auto *screen = f.open(new kestrune::ConnectionsScreen);
                    screen->showAddConnectionDialog(); // left open for the shot
                }};
    out << Shot{QStringLiteral("capsules"), [](ScreenFixture &f) {
                    auto *screen = f.open(new CapsulesScreen);
                    f.waitUntil([screen] { return !screen->isLoading(); }, 3000);
                }};
    out << Shot{QStringLiteral("capsules-received"), [](ScreenFixture &f) {
                    auto *screen = f.open(new CapsulesScreen);
                    // The screen is given time to load, so that the picture shows the capsules or
                    // the words for none and not the sign that it is still busy.
                    f.waitUntil([screen] { return !screen->isLoading(); }, 3000);
                    // The tab is changed after the load, so the received side is drawn with its
                    // final content and a late reply does not rebuild the page under it.
                    screen->tabBar()->setCurrentIndex(1);
                }};
    out << Shot{QStringLiteral("capsule-wizard"), [](ScreenFixture &f) {
                    auto *wizard = f.open(new CreateCapsuleScreen);
                    wizard->chooseKind(QStringLiteral("family"));
                    wizard->titleField()->setText(QStringLiteral("Letter to 2030 Me"));
                }};
    out << Shot{QStringLiteral("capsule-wizard-content"), [](ScreenFixture &f) {
                    auto *wizard = f.open(new CreateCapsuleScreen);
                    wizard->goTo(1);
                    wizard->messageField()->setPlainText(QStringLiteral(
                        "Dear future me, the plum tree by the shed was planted the year you were born."));
                    wizard->addMessage();
                    // The field is filled again after the first message was added. The picture
                    // therefore shows both an entry in the list and a draft that has not been
                    // added yet.
                    wizard->messageField()->setPlainText(QStringLiteral("Dear future me..."));
                }};
    out << Shot{QStringLiteral("capsule-wizard-release"), [](ScreenFixture &f) {
                    auto *wizard = f.open(new CreateCapsuleScreen);
                    wizard->goTo(2);
                    // The value goes in the way the slider would deliver it and not as a finished
                    // setting, so the text beside the slider is worked out by the wizard itself.
                    wizard->setAddWindowFromSlider(15);
                }};
    out << Shot{QStringLiteral("capsule-wizard-review"),
                [](ScreenFixture &f) { toReview(f.open(new CreateCapsuleScreen)); }};
    out << Shot{QStringLiteral("sheet-capsule-media"), [](ScreenFixture &f) {
                    auto *wizard = f.open(new CreateCapsuleScreen);
                    wizard->goTo(1);
                    wizard->openMediaSheet(); // left open
                }};
    out << Shot{QStringLiteral("quests-tab"), [](ScreenFixture &f) {
                    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/groups"), 200, cannedQuests());
                    // The invitations are scripted as empty so that the tab begins with the
                    // quests. The "quests" picture further below shows the same list with an
                    // invitation above it.
                    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/groups/invitations"), 200, QJsonArray{});
                    f.setRoot(new ChallengesScreen);
                }};
    out << Shot{QStringLiteral("achievements"), [](ScreenFixture &f) { f.open(new AchievementsScreen); }};
    out << Shot{QStringLiteral("connected-apps"), [](ScreenFixture &f) {
                    // One connection is stored as switched on before the page opens, so the page
                    // shows a card in that state next to cards that are off.
                    testsupport::runTask(LocalStorage::setSetting(QStringLiteral("eco_brimlow"), true));
                    f.open(new EcosystemScreen);
                }};
    out << Shot{QStringLiteral("module-settings"), [](ScreenFixture &f) {
                    auto *page = f.open(new ModuleMosaicScreen);
                    // Toggling turns a module to the opposite of what it was, so what the picture
                    // shows depends on the module's default. A changed default changes these two
                    // cards as well.
                    page->toggle(ModuleConfig::familyVault);
                    page->toggle(ModuleConfig::healthSync);
                }};
    out << Shot{QStringLiteral("family-tree-empty"), [](ScreenFixture &f) { f.open(new FamilyTreeScreen); }};
    out << Shot{QStringLiteral("family-tree"), [](ScreenFixture &f) {
                    auto *tree = f.open(new FamilyTreeScreen);
                    // The members are added through the open page, which stores and draws them.
                    // The empty tree of the picture before it is what the page looks like ahead of
                    // this loop.
                    for (const FamilyMember &member : cannedFamily()) tree->addMember(member);
                }};
    // The Family tab of the memories shell with three people, the keyboard on the last
    // of them (Tab from "More" enters the tree on the first; Down goes on).
    out << Shot{QStringLiteral("family-tab-focus"), [](ScreenFixture &f) {
                    f.fake.replyJson("GET", QStringLiteral("/v1/memories/"), 200, cannedMemories());
                    testsupport::runTask(LocalStorage::setSetting(QStringLiteral("app_open_count"), 5));
                    // The members are in the store before the shell is built, because the page is
                    // then filled in one go and the keyboard below meets a finished list.
                    for (const FamilyMember &member : cannedFamily())
                        testsupport::runTask(family_tree::addMember(member));
                    auto *shell = f.setRoot(new KestruneShell);
                    shell->tabs()->selectTab(3);
                    auto *tree = qobject_cast<FamilyTreeScreen *>(shell->tabs()->page(3));
                    if (!tree) return;
                    // The check-in's notice would lie over the tab bar in the picture.
                    f.waitUntil([&f] { return !f.window->snackBarText().isEmpty(); }, 2000);
                    // The notice is awaited before it is cleared. Clearing straight away would
                    // find nothing to remove, and the notice would still come up later, in the
                    // picture.
                    f.window->snackBars()->clearSnackBars();
                    // The button is found by its object name, since it shows an icon and no text
                    // by which it could be looked up.
                    QWidget *more = tree->findChild<QToolButton *>(QStringLiteral("familyTreeMoreButton"));
                    if (!more) return;
                    more->setFocus(Qt::TabFocusReason);
                    // The focus goes on by a real key press, so the picture also depends on the
                    // order in which Tab visits the page. Setting the focus on the tree directly
                    // would not show whether Tab gets there.
                    testsupport::ui::pressKey(more, Qt::Key_Tab);
                    // Starting at 1 gives one press less than there are members: with three, Tab
                    // lands on the first and two presses of Down reach the last. Each press goes
                    // to the widget that has the focus at that moment, as the press before may
                    // have moved it.
                    for (int row = 1; row < tree->memberList()->count(); ++row)
                        testsupport::ui::pressKey(QApplication::focusWidget(), Qt::Key_Down);
                }};
    out << Shot{QStringLiteral("sheet-add-member"), [](ScreenFixture &f) {
                    auto *tree = f.open(new FamilyTreeScreen);
                    for (const FamilyMember &member : cannedFamily()) tree->addMember(member);
                    tree->showAddMemberSheet();
                }};
    out << Shot{QStringLiteral("dialog-invite-family"),
                [](ScreenFixture &f) { f.open(new FamilyTreeScreen)->showInviteDialog(); }};
    out << Shot{QStringLiteral("dialog-gedcom-notice"), [](ScreenFixture &f) {
                    // The argument is the word that the notice uses for what was asked for, so the
                    // same dialog serves the export as well as the import.
                    f.open(new FamilyTreeScreen)->showGedcomComingSoonDialog(QStringLiteral("Export"));
                }};
    out << Shot{QStringLiteral("person-profile"),
                [](ScreenFixture &f) { f.open(new PersonProfileScreen(cannedFamily().at(1))); }};
    out << Shot{QStringLiteral("dialog-edit-member"),
                [](ScreenFixture &f) { f.open(new PersonProfileScreen(cannedFamily().at(1)))->showEditDialog(); }};
    out << Shot{QStringLiteral("dialog-relationships"), [](ScreenFixture &f) {
                    // Index 2 is the one canned member with a parent, so the dialog opens on a
                    // person for whom a relationship is recorded.
                    f.open(new PersonProfileScreen(cannedFamily().at(2)))->showRelationshipsDialog();
                }};
    out << Shot{QStringLiteral("family-vault-empty"), [](ScreenFixture &f) { f.open(new FamilyVaultScreen); }};
    out << Shot{QStringLiteral("family-vault"), [](ScreenFixture &f) {
                    auto *vault = f.open(new FamilyVaultScreen);
                    // The order of the arguments is title, category and path. Each item has a
                    // category of its own, so the picture shows the different labels, and the
                    // pictures differ in colour so that a mix-up would be seen.
                    vault->addVaultItem(QStringLiteral("Grandma's plum cake"), QStringLiteral("recipe"),
                                        cannedVaultPicture(QStringLiteral("plum-cake.jpg"), QColor(0xF3, 0xE0, 0xC8),
                                                           QColor(0x7B, 0x3F, 0x61)));
                    vault->addVaultItem(QStringLiteral("Letters from the front"), QStringLiteral("letter"),
                                        cannedVaultPicture(QStringLiteral("letters.jpg"), QColor(0xE8, 0xDC, 0xB5),
                                                           QColor(0x8A, 0x6E, 0x4B)));
                    vault->addVaultItem(QStringLiteral("Wedding, 1962"), QStringLiteral("photo"),
                                        cannedVaultPicture(QStringLiteral("wedding.jpg"), QColor(0x87, 0xB5, 0xE0),
                                                           QColor(0x3A, 0x5F, 0x2A)));
                    // The path leads to a file that does not exist. The item is kept all the same,
                    // and the picture shows what the grid draws when an item's image cannot be
                    // read.
                    vault->addVaultItem(QStringLiteral("Birth certificate"), QStringLiteral("certificate"),
                                        QStringLiteral("/nowhere/lost.jpg"));
                }};
    // A full vault as an item is added: "Item added to vault" stands above "Add Item",
    // and the grid's view and scroll bar end above the bar (its last row, scrolled to
    // the end, shows clear of it).
    out << Shot{QStringLiteral("family-vault-item-added"), [](ScreenFixture &f) {
                    const QList<std::pair<QString, QString>> kept{
                        {QStringLiteral("Grandma's plum cake"), QStringLiteral("recipe")},
                        {QStringLiteral("Letters from the front"), QStringLiteral("letter")},
                        {QStringLiteral("Wedding, 1962"), QStringLiteral("photo")},
                        {QStringLiteral("Birth certificate"), QStringLiteral("certificate")},
                        {QStringLiteral("The farm deed"), QStringLiteral("record")}};
                    const QString picture = cannedVaultPicture(QStringLiteral("wedding.jpg"), QColor(0x87, 0xB5, 0xE0),
                                                               QColor(0x3A, 0x5F, 0x2A));
                    // Twenty-four items fill more rows than the window shows, so the grid has to
                    // scroll. They go into the store before the screen opens, which spares a
                    // notice for each of them.
                    for (int n = 0; n < 24; ++n) {
                        // The five kinds are used in turn. For n = 23 the remainder of the
                        // division by 5 is 3, the certificate, and so a screen's worth of items
                        // shows a mixture and not blocks of one kind.
                        const auto &[title, category] = kept.at(n % kept.size());
                        // The first five titles stay as they are, and later rounds get a number: n
                        // = 5 gives 5 / 5 + 1 = 2 and the title ends in "(2)", n = 23 gives 4 + 1
                        // = 5. The titles are thus different from one another although the five
                        // kinds repeat.
                        testsupport::runTask(family_vault::addItem(family_vault::makeItem(
                            n < kept.size() ? title : QStringLiteral("%1 (%2)").arg(title).arg(n / kept.size() + 1),
                            category, picture, QDateTime::currentDateTime())));
                    }
                    // The duration is set before the item is added, because the addition is what
                    // brings the bar up.
                    f.window->snackBars()->setDefaultDuration(std::chrono::minutes(1)); // it stays for the picture
                    f.open(new FamilyVaultScreen)
                        ->addVaultItem(QStringLiteral("Summer at the lake"), QStringLiteral("photo"), picture);
                }};
    out << Shot{QStringLiteral("sheet-add-vault-item"),
                [](ScreenFixture &f) { f.open(new FamilyVaultScreen)->showAddItemSheet(); }};
    out << Shot{QStringLiteral("dialog-vault-item"), [](ScreenFixture &f) {
                    auto *vault = f.open(new FamilyVaultScreen);
                    // The path is empty, so the item has no picture and the dialog is drawn with
                    // what it shows in its place.
                    vault->addVaultItem(QStringLiteral("Grandma's plum cake"), QStringLiteral("recipe"), QString());
                    // The vault of a fresh fixture was empty before, so the item just added is the
                    // one at position 0.
                    vault->showDetailDialog(0);
                }};
    out << Shot{QStringLiteral("family-activity"), [](ScreenFixture &f) {
                    storeCannedMemories();
                    const QDateTime now = QDateTime::currentDateTime();
                    // The two relatives joined two days and three hours ago, while the newest
                    // memories are one hour old. The feed therefore has to mix the two sources by
                    // time; if it simply put one after the other, the picture would show it.
                    testsupport::runTask(LocalStorage::saveFamilyMembers(
                        QJsonArray{QJsonObject{{"id", "1"},
                                               {"name", "Rosa"},
                                               {"relationship_type", "grandparent"},
                                               {"created_at", now.addDays(-2).toString(Qt::ISODateWithMs)}},
                                   QJsonObject{{"id", "2"},
                                               {"name", "Tom"},
                                               {"relationship_type", "sibling"},
                                               {"created_at", now.addSecs(-3 * 3600).toString(Qt::ISODateWithMs)}}}));
                    f.open(new FamilyActivityFeed);
                }};
    out << Shot{QStringLiteral("family-activity-empty"), [](ScreenFixture &f) { f.open(new FamilyActivityFeed); }};
    out << Shot{QStringLiteral("dialog-walkthrough"), [](ScreenFixture &f) {
                    auto *hub = f.setRoot(new BequoraHubScreen);
                    platform::ui::DialogOptions options;
                    // The walkthrough is shown as the product shows it: it covers the whole
                    // window, and a click beside it does not close it.
                    options.barrierDismissible = false;
                    options.fullScreen = true;
                    leaveOpen(platform::ui::showDialog(hub, new AppWalkthrough, options));
                }};
    out << Shot{QStringLiteral("quests"), [](ScreenFixture &f) {
                    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/groups"), 200, cannedQuests());
                    // The invitation's theme is not one of the canned quests, so it appears as
                    // something the person has not joined yet.
                    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/groups/invitations"), 200,
                                     QJsonArray{QJsonObject{
                                         {"invite_token", "inv-1"}, {"theme", "Lake weekend 2026"}, {"from", "Ann"}}});
                    f.open(bequora_screens::groupActivities());
                }};
    out << Shot{
        QStringLiteral("sheet-new-quest"), [](ScreenFixture &f) {
            f.fake.replyJson("GET", QStringLiteral("/v1/bequora/groups"), 200, cannedQuests());
            f.fake.replyJson("GET", QStringLiteral("/v1/bequora/groups/invitations"), 200, QJsonArray{});
            // The sheet offers connections to invite, so this list decides who can be chosen in
            // it. It has to be scripted before the sheet is created.
            f.fake.replyJson("GET", QStringLiteral("/v1/connections"), 200,
                             QJsonArray{QJsonObject{{"id", "c1"}, {"name", "Ann"}, {"share_code", "KSTR-AAAA-2222"}},
                                        QJsonObject{{"id", "c2"}, {"name", "Bo"}, {"share_code", "KSTR-BBBB-3333"}}});
            auto *screen = f.open(bequora_screens::groupActivities());
            platform::ui::SheetOptions options;
            options.fullHeight = true;
            leaveOpen(
                platform::ui::showBottomSheet(screen, new CreateActivitySheet(QStringLiteral("activity")), options));
        }};
    out << Shot{QStringLiteral("quest"), [](ScreenFixture &f) {
                    // The first quest is taken as a copy and given the fields that the detail page
                    // has and a list row does not. The canned list itself stays as it is for the
                    // other pictures.
                    QJsonObject quest = cannedQuests().first().toObject();
                    quest.insert("description", "What do you remember of the kitchen on Sunday mornings?");
                    quest.insert("style", "a short memory");
                    quest.insert("deadline_at", "2026-12-24");
                    quest.insert("contributions_total", 3);
                    // The path ends in the id that the canned quest has and that the screen is
                    // given below. All three have to be the same for the page to find its quest.
                    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/groups/q-1"), 200, quest);
                    f.open(bequora_screens::groupActivity(QStringLiteral("q-1")));
                }};
    out << Shot{
        QStringLiteral("quest-event-unlocked"), [](ScreenFixture &f) {
            // The second canned quest is closed; the status is set to "open" here because this
            // picture shows an event that is unlocked and still running. The state and the
            // unlocking are written out again, so the picture keeps its meaning if the canned list
            // changes.
            QJsonObject event = cannedQuests().at(1).toObject();
            event.insert("status", "open");
            event.insert("my_state", "contributed");
            event.insert("unlocked", true);
            event.insert("my_colocation_consent", true);
            event.insert("style", "a moment of the weekend");
            f.fake.replyJson("GET", QStringLiteral("/v1/bequora/groups/ev-1"), 200, event);
            // The contributions come from a POST, since opening an unlocked event is a request of
            // its own. One is the person's and one someone else's, so the picture shows the
            // difference in what can be done with each.
            f.fake.replyJson(
                "POST", QStringLiteral("/v1/bequora/groups/ev-1/open"), 200,
                QJsonObject{{"contributions", QJsonArray{QJsonObject{{"id", "c-1"},
                                                                     {"mine", true},
                                                                     {"author", "Ada"},
                                                                     {"text", "The first swim, far too cold."},
                                                                     {"votes", 2}},
                                                         QJsonObject{{"id", "c-2"},
                                                                     {"mine", false},
                                                                     {"author", "Ann"},
                                                                     {"text", "Pancakes on the jetty at sunrise."},
                                                                     {"votes", 5}}}}});
            // The token is stored under the event's id before the screen opens. It is what lets
            // the screen fetch the contributions without asking the person to unlock again.
            testsupport::runTask(group_activities::saveUnlockToken(QStringLiteral("ev-1"), QStringLiteral("gallery")));
            f.open(bequora_screens::groupActivity(QStringLiteral("ev-1")));
        }};
    out << Shot{
        QStringLiteral("quest-composite"), [](ScreenFixture &f) {
            // The object is handed to the screen whole, so nothing is loaded. The second day has
            // no place, which shows a heading made of the day alone next to one with both.
            f.open(new CompositeScreen(QJsonObject{
                {"theme", "Lake weekend 2026"},
                {"moment_of_the_day", QJsonObject{{"author", "Ann"}, {"text", "Pancakes on the jetty."}}},
                {"clusters",
                 QJsonArray{
                     QJsonObject{{"day", "2026-07-04"},
                                 {"place", "North shore"},
                                 {"items", QJsonArray{QJsonObject{{"text", "The first swim"}, {"author", "Ada"}},
                                                      QJsonObject{{"text", "Bo lost a sandal"}, {"author", "Bo"}}}}},
                     QJsonObject{{"day", "2026-07-05"},
                                 {"items", QJsonArray{QJsonObject{{"text", "Rain all day"}, {"author", "Ann"}}}}}}}}));
        }};
    // The phone line, voice enrolment and who said what.
    const auto phoneLine = [](ScreenFixture &f) {
        // The two calls are planned in different time zones, so the zone has to be shown with
        // each. The minute of 5 shows whether the time is written with two digits.
        f.fake.replyJson(
            "GET", QStringLiteral("/v1/bequora/phone/line"), 200,
            QJsonObject{
                {"configured", true},
                {"enabled", true},
                {"flag", true},
                {"service_number", "+1 385 555 0142"},
                {"phone_numbers", QJsonArray{"+1 801 555 0101", "+1 801 555 0102"}},
                {"jurisdiction", "US-UT"},
                {"schedule",
                 QJsonArray{QJsonObject{{"weekday", 1}, {"hour", 9}, {"minute", 5}, {"tz", "America/Denver"}},
                            QJsonObject{{"weekday", 6}, {"hour", 18}, {"minute", 30}, {"tz", "Europe/Berlin"}}}}});
    };
    out << Shot{QStringLiteral("phone"), [phoneLine](ScreenFixture &f) {
                    phoneLine(f);
                    f.open(bequora_screens::phone());
                }};
    out << Shot{QStringLiteral("phone-coming-soon"), [](ScreenFixture &f) {
                    // The line is neither configured nor enabled, and the fields that describe one
                    // are left out altogether. The page has to explain the absence without relying
                    // on them.
                    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/phone/line"), 200,
                                     QJsonObject{{"configured", false}, {"enabled", false}});
                    f.open(bequora_screens::phone());
                }};
    out << Shot{QStringLiteral("dialog-time-picker"), [phoneLine](ScreenFixture &f) {
                    phoneLine(f);
                    auto *screen = f.open(bequora_screens::phone());
                    // The picker opens on a fixed time, so its picture does not change with the
                    // clock. The phone page lies beneath it because that is where a call's time is
                    // chosen.
                    auto task = platform::ui::pickTime(screen, QTime(10, 0));
                    Q_UNUSED(task);
                }};
    out << Shot{QStringLiteral("voice-enroll"), [](ScreenFixture &f) {
                    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/voice"), 200,
                                     QJsonObject{{"enrolled", true}, {"sample_seconds", 15}, {"samples", 2}});
                    f.open(bequora_screens::voiceEnroll());
                }};
    out << Shot{
        QStringLiteral("speakers"), [](ScreenFixture &f) {
            // One speaker is the person whose story it is and the other has a name, which gives
            // two kinds of label in the first answer. The second answer below has a speaker with
            // neither.
            const QJsonArray speakers{QJsonObject{{"label", "A"}, {"is_subject", true}},
                                      QJsonObject{{"label", "B"}, {"name", "Sarah (daughter)"}}};
            // The segments of the first answer go through the cases: the person's own words,
            // someone with a name and a part that is held back. Two segments in all are held, and
            // the separate "held" list has two entries to match. The starts are in seconds, one of
            // them with a fraction.
            f.fake.replyJson(
                "GET", QStringLiteral("/v1/bequora/interviews/int-1/speakers"), 200,
                QJsonObject{
                    {"answers",
                     QJsonArray{
                         QJsonObject{{"turn", 1},
                                     {"speakers", speakers},
                                     {"segments", QJsonArray{QJsonObject{{"index", 0},
                                                                         {"start", 0},
                                                                         {"text", "We lived above the bakery on Mill "
                                                                                  "Street until I was nine."},
                                                                         {"is_subject", true}},
                                                             QJsonObject{{"index", 1},
                                                                         {"start", 6.5},
                                                                         {"text", "Tell them about the ovens, Mum."},
                                                                         {"speaker_name", "Sarah (daughter)"}},
                                                             QJsonObject{{"index", 2},
                                                                         {"start", 9},
                                                                         {"text", "The whole flat smelled of bread "
                                                                                  "before dawn."},
                                                                         {"held", true}}}}},
                         QJsonObject{{"turn", 3},
                                     {"speakers", QJsonArray{QJsonObject{{"label", "A"}, {"is_subject", true}},
                                                             QJsonObject{{"label", "C"}}}},
                                     {"segments", QJsonArray{QJsonObject{{"index", 0},
                                                                         {"start", 1},
                                                                         {"text", "My father sang in the "
                                                                                  "choir."},
                                                                         {"held", true}}}}}}},
                    {"held", QJsonArray{QJsonObject{}, QJsonObject{}}},
                    {"voice", QJsonObject{{"enrolled", false}}}});
            f.open(bequora_screens::speakers(QStringLiteral("int-1")));
        }};
    out << Shot{QStringLiteral("imports"), [](ScreenFixture &f) {
                    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/imports"), 200, cannedImports());
                    f.open(bequora_screens::imports());
                }};
    out << Shot{QStringLiteral("imports-empty"), [](ScreenFixture &f) { f.open(bequora_screens::imports()); }};
    out << Shot{QStringLiteral("sheet-import-kinds"), [](ScreenFixture &f) {
                    auto *screen = f.open(new ImportsScreen);
                    // The button that adds an import is of use once the list has loaded, so the
                    // sheet is asked for after that.
                    f.waitUntil([screen] { return !screen->isLoading(); }, 3000);
                    auto task = screen->add();
                    Q_UNUSED(task);
                }};
    out << Shot{QStringLiteral("import-detail"), [](ScreenFixture &f) {
                    cannedImportRecords(f);
                    // The import is handed over as an object, and the page fetches its records by
                    // the id in it. That is why cannedImportRecords has to come first.
                    f.open(new ImportDetail(cannedImports().at(0).toObject()));
                }};
    out << Shot{QStringLiteral("dialog-import-delete"), [](ScreenFixture &f) {
                    cannedImportRecords(f);
                    auto *detail = f.open(new ImportDetail(cannedImports().at(1).toObject()));
                    // The page is loaded before the removal is asked for, so the question lies
                    // over the finished list of records.
                    f.waitUntil([detail] { return !detail->isLoading(); }, 3000);
                    auto task = detail->remove();
                    Q_UNUSED(task);
                }};
    out << Shot{QStringLiteral("media-links"), [](ScreenFixture &f) {
                    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/media/m-1/associations"), 200,
                                     cannedMediaAnalysis());
                    f.open(bequora_screens::mediaLinks(
                        QStringLiteral("m-1"), QStringLiteral("http://127.0.0.1:1/none.jpg"), QStringLiteral("image")));
                }};
    out << Shot{QStringLiteral("dialog-name-face"), [](ScreenFixture &f) {
                    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/media/m-1/associations"), 200,
                                     cannedMediaAnalysis());
                    auto *screen = f.open(new MediaLinksScreen(
                        QStringLiteral("m-1"), QStringLiteral("http://127.0.0.1:1/none.jpg"), QStringLiteral("image")));
                    f.waitUntil([screen] { return !screen->isLoading(); }, 3000);
                    // The face passed on is the one with a guessed name, and the dialog therefore
                    // starts with a suggestion. Its index has to be one that cannedMediaAnalysis
                    // has.
                    auto task = screen->nameFace(QJsonObject{{"index", 1}, {"person", "Tom"}});
                    Q_UNUSED(task);
                }};
    out << Shot{QStringLiteral("health-history"), [](ScreenFixture &f) {
                    cannedHealthHistory(f);
                    f.open(bequora_screens::healthHistory());
                }};
    out << Shot{QStringLiteral("health-history-no-consent"), [](ScreenFixture &f) {
                    cannedHealthHistory(f);
                    // The same route is scripted a second time, and the later reply takes the
                    // place of the earlier one. The observations stay in place on the service,
                    // which makes the picture show that they are not displayed without the
                    // consent. Called in the other order, the consent would be back.
                    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/memory/settings"), 200, QJsonObject{});
                    f.open(bequora_screens::healthHistory());
                }};
    out << Shot{QStringLiteral("dialog-health-policy"), [](ScreenFixture &f) {
                    cannedHealthHistory(f);
                    auto *screen = f.open(new HealthHistoryScreen);
                    // The dialog for a new rule is opened on a loaded page, so the sections
                    // beneath it stay still while it is drawn.
                    f.waitUntil([screen] { return !screen->isLoading(); }, 3000);
                    auto task = screen->addPolicy();
                    Q_UNUSED(task);
                }};
    out << Shot{QStringLiteral("health-shared-with-me-empty"),
                [](ScreenFixture &f) { f.open(new SharedWithMeScreen); }};
    out << Shot{QStringLiteral("memory-settings"), [](ScreenFixture &f) {
                    // The route and the argument are what differs from the picture that follows:
                    // false here leaves the choices open, true there locks them.
                    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/memory/settings"), 200,
                                     cannedMemorySettings(false));
                    f.open(bequora_screens::memorySettings());
                }};
    out << Shot{QStringLiteral("memory-settings-locked"), [](ScreenFixture &f) {
                    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/memory/settings"), 200,
                                     cannedMemorySettings(true));
                    f.open(bequora_screens::memorySettings());
                }};
    out << Shot{
        QStringLiteral("supported-home"), [](ScreenFixture &f) {
            // The question about a story comes inside the "ui" part of the reply, next to the
            // phase. One is enough to show the card; with an empty list the page would be without
            // it.
            f.fake.replyJson(
                "GET", QStringLiteral("/v1/bequora/memory/ui"), 200,
                QJsonObject{
                    {"phase", "supported"},
                    {"ui", QJsonObject{{"curation_prompts",
                                        QJsonArray{QJsonObject{{"story_id", "s-1"},
                                                               {"question", "Should this story be in your look back?"},
                                                               {"title", "The bakery on Mill Street"},
                                                               {"year", 1962}}}}}}});
            f.open(bequora_screens::supportedHome());
        }};
    // Questions from family, answering one, look back, the memory game and recognition.
    const auto promptLists = [](ScreenFixture &f) {
        // The four lists behind the screen's tabs are scripted together, since the screen reads
        // them on opening whichever tab is shown. Pictures of single tabs can then differ in the
        // index alone.
        f.fake.replyJson("GET", QStringLiteral("/v1/bequora/family-prompts/queue"), 200, cannedPromptQueue());
        // The three people stand for the three states of an invitation: accepted, pending and
        // revoked. The one still pending has no relationship, so the row is also seen without it.
        f.fake.replyJson(
            "GET", QStringLiteral("/v1/bequora/family-prompts/invites"), 200,
            QJsonArray{
                QJsonObject{{"id", "ci-1"}, {"name", "Ann"}, {"relationship", "daughter"}, {"status", "accepted"}},
                QJsonObject{{"id", "ci-2"}, {"name", "Tom"}, {"status", "pending"}},
                QJsonObject{{"id", "ci-3"}, {"name", "Bo"}, {"relationship", "nephew"}, {"status", "revoked"}}});
        f.fake.replyJson("GET", QStringLiteral("/v1/bequora/family-prompts/can-ask"), 200,
                         QJsonArray{QJsonObject{{"subject_user_id", "u-9"}, {"name", "Grandma Rose"}}});
        // Of the two questions sent, one has an answer with a passage and the other is still
        // waiting and has no words of its own. The second shows that an empty object is taken as
        // no words and not as an empty quotation.
        f.fake.replyJson(
            "GET", QStringLiteral("/v1/bequora/family-prompts/sent"), 200,
            QJsonArray{
                QJsonObject{{"subject", QJsonObject{{"name", "Grandma Rose"}}},
                            {"status", "answered"},
                            {"framing", "What was your first job?"},
                            {"contributor_words", QJsonObject{{"text", "Tell me about the bakery, Gran!"}}},
                            {"answers",
                             QJsonArray{QJsonObject{
                                 {"title", "Grandma Rose answered"},
                                 {"label", "Rose's own words"},
                                 {"passages", QJsonArray{QJsonObject{{"text", "I was up at four every morning to light "
                                                                              "the ovens."}}}}}}}},
                QJsonObject{{"subject", QJsonObject{{"name", "Grandma Rose"}}},
                            {"status", "with_subject"},
                            {"framing", "What do you remember about this photo?"},
                            {"contributor_words", QJsonObject{}}}});
    };
    out << Shot{QStringLiteral("family-prompts"), [promptLists](ScreenFixture &f) {
                    promptLists(f);
                    f.open(bequora_screens::familyPrompts());
                }};
    out << Shot{QStringLiteral("family-prompts-who-can-ask"), [promptLists](ScreenFixture &f) {
                    promptLists(f);
                    auto *screen = f.open(new FamilyPromptsScreen);
                    f.waitUntil([screen] { return !screen->isLoading(); }, 3000);
                    // The tab is changed after the load, as with the capsules. Index 1 is the tab
                    // for who can ask, and 2, in the next picture, the one for what the person
                    // asked.
                    screen->tabs()->setCurrentIndex(1);
                }};
    out << Shot{QStringLiteral("family-prompts-i-asked"), [promptLists](ScreenFixture &f) {
                    promptLists(f);
                    auto *screen = f.open(new FamilyPromptsScreen);
                    f.waitUntil([screen] { return !screen->isLoading(); }, 3000);
                    screen->tabs()->setCurrentIndex(2);
                }};
    out << Shot{QStringLiteral("family-prompts-empty"), [](ScreenFixture &f) { f.open(new FamilyPromptsScreen); }};
    out << Shot{QStringLiteral("dialog-invite-contributor"), [promptLists](ScreenFixture &f) {
                    promptLists(f);
                    f.fake.replyJson(
                        "GET", QStringLiteral("/v1/connections"), 200,
                        QJsonArray{QJsonObject{
                            {"id", "c1"}, {"user_id", "u-2"}, {"name", "Ann"}, {"share_code", "KSTR-AAAA-2222"}}});
                    // The dialog offers the connections the list holds when it opens.
                    f.waitUntil([] { return !readClient(connectionsProvider)->state().isEmpty(); }, 3000);
                    auto *screen = f.open(new FamilyPromptsScreen);
                    f.waitUntil([screen] { return !screen->isLoading(); }, 3000);
                    auto task = screen->invite();
                    Q_UNUSED(task);
                }};
    out << Shot{QStringLiteral("send-prompt"), [](ScreenFixture &f) {
                    auto *screen = f.open(new SendPromptScreen(QStringLiteral("u-9"), QStringLiteral("Grandma Rose")));
                    // The kind is changed from the one the page opens with, so that the fields for
                    // a topic are shown.
                    screen->setKind(QStringLiteral("topic"));
                }};
    out << Shot{QStringLiteral("send-prompt-photo"), [](ScreenFixture &f) {
                    auto *screen = f.open(new SendPromptScreen(QStringLiteral("u-9"), QStringLiteral("Grandma Rose")));
                    screen->setKind(QStringLiteral("photo"));
                }};
    out << Shot{QStringLiteral("answer-prompt"),
                [](ScreenFixture &f) { f.open(new AnswerPromptScreen(cannedPromptQueue().at(1).toObject(), false)); }};
    out << Shot{QStringLiteral("answer-prompt-aids-big"), [](ScreenFixture &f) {
                    // The first prompt of the queue, the photo, is copied and given helping
                    // questions. These come with a match to an earlier story, so the picture has
                    // both the hint and the questions. The true below asks for the large layout.
                    QJsonObject prompt = cannedPromptQueue().at(0).toObject();
                    prompt.insert(
                        "elicitation",
                        QJsonObject{{"match", QJsonObject{{"summary", "You told of the summer at the lake "
                                                                      "in your story \"Lake days\"."}}},
                                    {"questions", QJsonArray{QJsonObject{{"question", "Who else was there?"}},
                                                             QJsonObject{{"question", "What could you hear?"}}}}});
                    f.open(new AnswerPromptScreen(prompt, true));
                }};
    // The first card has passages, one of them with a recording cut to the span from 12.5 to 20
    // seconds; the second has a title and nothing else. The object is shared by two pictures and
    // captured by value in each.
    const QJsonObject deck{
        {"cards",
         QJsonArray{QJsonObject{{"title", "The bakery on Mill Street"},
                                {"story_ids", QJsonArray{"s-1"}},
                                {"passages",
                                 QJsonArray{QJsonObject{{"text", "I was up at four every morning to light the ovens."}},
                                            QJsonObject{{"text", "The whole street smelled of bread before dawn."},
                                                        {"recording", QJsonObject{{"url", "http://127.0.0.1:1/a.m4a"},
                                                                                  {"start", 12.5},
                                                                                  {"end", 20}}}}}}},
                    QJsonObject{{"title", "Sunday lunch"}, {"story_ids", QJsonArray{}}}}}};
    out << Shot{QStringLiteral("look-back"), [deck](ScreenFixture &f) {
                    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/memory/reminiscence/u-1"), 200, deck);
                    f.open(new ReminiscenceScreen(QStringLiteral("u-1"), std::nullopt, false));
                }};
    out << Shot{QStringLiteral("look-back-big"), [deck](ScreenFixture &f) {
                    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/memory/reminiscence/u-1"), 200, deck);
                    // The same deck as in the picture before, now with a name and in the large
                    // layout. What differs between the two comes from these two arguments.
                    f.open(new ReminiscenceScreen(QStringLiteral("u-1"), QStringLiteral("Mum"), true));
                }};
    out << Shot{QStringLiteral("look-back-empty"), [](ScreenFixture &f) {
                    f.fake.replyJson("GET", QStringLiteral("/v1/bequora/memory/reminiscence/u-1"), 200, QJsonObject{});
                    f.open(new ReminiscenceScreen(QStringLiteral("u-1"), std::nullopt, false));
                }};
    out << Shot{QStringLiteral("memory-game"), [](ScreenFixture &f) {
                    // The next question is fetched with a POST, as an attempt begins with it. The
                    // hint is the first letter that the choices have in common, so it helps
                    // without giving the answer away.
                    f.fake.replyJson("POST", QStringLiteral("/v1/bequora/memory/recall/next"), 200,
                                     QJsonObject{{"attempt_id", "at-1"},
                                                 {"question", "Where did you go on holiday in 1962?"},
                                                 {"hint", "B"},
                                                 {"choices", QJsonArray{"Blackpool", "Brighton", "Bath"}}});
                    f.open(bequora_screens::memoryGame());
                }};
    out << Shot{
        QStringLiteral("memory-game-verdict-big"), [](ScreenFixture &f) {
            f.fake.replyJson("POST", QStringLiteral("/v1/bequora/memory/recall/next"), 200,
                             QJsonObject{{"attempt_id", "at-1"}, {"question", "What was your first dog called?"}});
            // The path contains "at-1", the id that the question's reply gives to the attempt.
            // With another id the answer would not meet this reply.
            f.fake.replyJson("POST", QStringLiteral("/v1/bequora/memory/recall/at-1/answer"), 200,
                             QJsonObject{{"correct", true},
                                         {"answer", "Rex"},
                                         {"reveal", QJsonObject{{"text", "Rex slept on my feet every night."}}}});
            auto *screen = f.open(new RecallScreen(true));
            // An answer can be sent once there is a question and the fetch is over, so both are
            // awaited. The submission itself is not, and its verdict arrives during the settle
            // time.
            f.waitUntil([screen] { return screen->question().has_value() && !screen->isFetching(); }, 3000);
            auto task = screen->submit(QStringLiteral("Rex"));
            Q_UNUSED(task);
        }};
    out << Shot{QStringLiteral("recognition"), [](ScreenFixture &f) {
                    // The heading's words are split into the person's own and those of the family,
                    // with a label on the latter that says whom they are from. The note applies to
                    // both.
                    f.fake.replyJson(
                        "GET", QStringLiteral("/v1/bequora/memory/recognition/u-1"), 200,
                        QJsonObject{{"heading", "Aunt May"},
                                    {"your_words", QJsonArray{QJsonObject{{"text", "May taught me to swim in the "
                                                                                   "canal, of all places."}}}},
                                    {"family_contributions", QJsonArray{QJsonObject{{"text", "She ran the post office "
                                                                                             "for thirty years"},
                                                                                    {"label", "From Ann"}}}},
                                    {"note", "Names can be spelled many ways; this is what your recordings say."}});
                    f.open(new RecognitionScreen(QStringLiteral("u-1"), QStringLiteral("May")));
                }};
    out << Shot{QStringLiteral("beta-tester-id"), [](ScreenFixture &f) {
                    f.setRoot(new BetaTesterIdScreen(f.fake.origin(), QStringLiteral("bequora"), {}));
                }};
    out << Shot{QStringLiteral("beta-tester-id-error"), [](ScreenFixture &f) {
                    // The check answers 404, which the page has to show as a number that is not
                    // known and not as a failure of the connection. The route has to be there
                    // before the button is tapped.
                    f.fake.replyJson("GET", QStringLiteral("/api/v1/beta/testers/check"), 404, QJsonObject{});
                    auto *screen = f.setRoot(new BetaTesterIdScreen(f.fake.origin(), QStringLiteral("bequora"), {}));
                    testsupport::ui::typeInto(screen->findChild<QLineEdit *>(), QStringLiteral("Q7X2"));
                    testsupport::ui::tap(testsupport::ui::findButton(QStringLiteral("Verify & Register"), screen));
                    // The tap starts the check and the error appears when it is over. Waiting for
                    // the page to be idle again keeps the picture from showing the button in its
                    // busy state.
                    f.waitUntil([screen] { return !screen->isBusy(); }, 5000);
                }};
    out << Shot{QStringLiteral("beta-tester-id-welcome"), [](ScreenFixture &f) {
                    // The stand-in's study server enrols every JOZ-BTA- number.
                    auto *screen = f.setRoot(new BetaTesterIdScreen(f.fake.origin(), QStringLiteral("bequora"), {}));
                    // The tester types the end of the number alone, and the page puts the prefix
                    // in front of it. The lower case shows that the typing does not have to be
                    // exact.
                    testsupport::ui::typeInto(screen->findChild<QLineEdit *>(), QStringLiteral("a1b2"));
                    testsupport::ui::tap(testsupport::ui::findButton(QStringLiteral("Verify & Register"), screen));
                    f.waitUntil([screen] { return screen->isVerified(); }, 5000);
                }};
    // Family groups and trees, story matches and themes, wellbeing and caring, the hub.
    const QJsonObject harrisons{{"id", "g-1"},
                                {"name", "The Harrisons"},
                                {"members", QJsonArray{"u-1", "u-2", "u-3"}},
                                {"my_consent", QJsonObject{{"share_stories", true}}}};
    out << Shot{QStringLiteral("family-graph"), [harrisons](ScreenFixture &f) {
                    // The first group carries the person's consent and the second has none, so the
                    // picture shows the two states of sharing beside each other.
                    f.fake.replyJson(
                        "GET", QStringLiteral("/v1/bequora/family-graph/groups"), 200,
                        QJsonArray{harrisons,
                                   QJsonObject{{"id", "g-2"}, {"name", "Mum's side"}, {"members", QJsonArray{"u-1"}}}});
                    f.open(bequora_screens::familyGraph());
                }};
    out << Shot{QStringLiteral("family-graph-empty"), [](ScreenFixture &f) { f.open(new FamilyGraphScreen); }};
    const QJsonObject storyMatch{
        {"stories",
         QJsonArray{QJsonObject{{"author", "Ann"},
                                {"year", 1963},
                                {"passages", QJsonArray{QJsonObject{{"text", "The snow came up to the windows and "
                                                                             "Dad dug us out with a coal shovel."}}}}},
                    QJsonObject{{"author", "Bo"},
                                {"year", 1963},
                                {"label", "From Bo's letters"},
                                {"passages", QJsonArray{QJsonObject{{"text", "We were snowed in for a week; the milk "
                                                                             "froze on the doorstep."}}}}}}},
        {"differences",
         QJsonArray{QJsonObject{
             {"id", "d-1"}, {"question", "Ann says January, Bo says February. Which was it?"}, {"status", "open"}}}},
        {"note", "Both tell of the winter of 1963."}};
    out << Shot{QStringLiteral("family-group"), [harrisons, storyMatch](ScreenFixture &f) {
                    // The common part of the three paths stands here once. It ends in "g-1", the
                    // id of the group that the screen is opened with.
                    const QString base = QStringLiteral("/v1/bequora/family-graph/groups/g-1");
                    // One of the two people is linked to "u-2", who is also among the group's
                    // members, and the other is known from the imported tree alone.
                    f.fake.replyJson("GET", base + QStringLiteral("/persons"), 200,
                                     QJsonArray{QJsonObject{{"id", "p-1"},
                                                            {"name", "Rose Harrison"},
                                                            {"source", "gedcom"},
                                                            {"birth_year", 1901},
                                                            {"birth_place", "Leeds"}},
                                                QJsonObject{{"id", "p-2"},
                                                            {"name", "Tom Harrison"},
                                                            {"source", "gedcom"},
                                                            {"birth_year", 1898},
                                                            {"linked_user_id", "u-2"}}});
                    f.fake.replyJson(
                        "GET", base + QStringLiteral("/links"), 200,
                        QJsonArray{QJsonObject{{"id", "l-1"},
                                               {"a", QJsonObject{{"name", "Rose Harrison"}, {"source", "gedcom"}}},
                                               {"b", QJsonObject{{"name", "Rosie Harrison"}, {"source", "account"}}},
                                               {"probability", 0.873}}});
                    f.fake.replyJson("GET", base + QStringLiteral("/matches"), 200, QJsonArray{storyMatch});
                    auto *screen = f.open(new FamilyGroupScreen(harrisons));
                    f.waitUntil([screen] { return !screen->isLoading(); }, 3000);
                    // The list of people is folded when the page opens. The header is clicked
                    // after the load, so that it opens on its final content.
                    screen->peopleHeader()->click();
                }};
    out << Shot{
        QStringLiteral("themes"), [](ScreenFixture &f) {
            // The first theme is proposed and the second confirmed, and just the second says that
            // it rests on actions. The picture shows the choice still to be made as well as the
            // result.
            f.fake.replyJson(
                "GET", QStringLiteral("/v1/bequora/family-graph/themes"), 200,
                QJsonArray{QJsonObject{{"id", "t-1"},
                                       {"name", "Making do"},
                                       {"kind", "value"},
                                       {"status", "proposed"},
                                       {"passages", QJsonArray{QJsonObject{{"text", "Nothing was thrown away; "
                                                                                    "Mum turned collars."}}}}},
                           QJsonObject{{"id", "t-2"},
                                       {"name", "Music"},
                                       {"evidence", "actions"},
                                       {"status", "confirmed"},
                                       {"passages", QJsonArray{QJsonObject{{"text", "I played the organ every "
                                                                                    "Sunday for forty years."}}}}}});
            f.fake.replyJson(
                "GET", QStringLiteral("/v1/bequora/family-graph/context"), 200,
                QJsonObject{{"items", QJsonArray{QJsonObject{
                                          {"story_title", "Our first house"},
                                          {"context", QJsonArray{QJsonObject{
                                                          {"year", 1969}, {"title", "People walk on the Moon"}}}}}}}});
            f.open(new ThemesScreen);
        }};
    out << Shot{
        QStringLiteral("wellbeing"), [](ScreenFixture &f) {
            // The two channels have scores far apart, 0.82 and 0.3, so the difference between a
            // high and a low reading can be seen. The status is "ok" all the same, as it is a
            // field of its own.
            f.fake.replyJson(
                "GET", QStringLiteral("/v1/bequora/memory/cognitive"), 200,
                QJsonObject{
                    {"current", QJsonObject{{"status", "ok"},
                                            {"channels", QJsonObject{{"speech", QJsonObject{{"score", 0.82}}},
                                                                     {"engagement", QJsonObject{{"score", 0.3}}}}}}},
                    {"prompts", QJsonArray{QJsonObject{{"id", "cp-1"},
                                                       {"text", "Would bigger buttons and one thing at a "
                                                                "time make things easier?"}}}},
                    {"disclaimer", "This is not a diagnosis. It compares you only with yourself."}});
            f.open(bequora_screens::wellbeing());
        }};
    out << Shot{QStringLiteral("caring-for"), [](ScreenFixture &f) {
                    // The first person has several roles and the rest of the flags set, so that
                    // each way into their pages is offered. The second has no roles, which shows
                    // the card with nothing to open.
                    f.fake.replyJson(
                        "GET", QStringLiteral("/v1/bequora/memory/caring-for"), 200,
                        QJsonArray{QJsonObject{{"user_id", "u-5"},
                                               {"name", "Mum"},
                                               {"roles", QJsonArray{"caregiver", "family_corpus", "care_wishes"}},
                                               {"reminiscence_active", true},
                                               {"wellbeing_shared", true},
                                               {"incapacity_attested", true}},
                                   QJsonObject{{"user_id", "u-6"}, {"name", "Uncle Jim"}, {"roles", QJsonArray{}}}});
                    f.open(bequora_screens::caringFor());
                }};
    out << Shot{QStringLiteral("caring-for-empty"), [](ScreenFixture &f) { f.open(new CaringForScreen); }};
    out << Shot{
        QStringLiteral("family-hub"), [](ScreenFixture &f) {
            // The hub counts what waits in the queue, which here is two questions. The phase
            // scripted next decides which of its entries are offered.
            f.fake.replyJson("GET", QStringLiteral("/v1/bequora/family-prompts/queue"), 200, cannedPromptQueue());
            f.fake.replyJson("GET", QStringLiteral("/v1/bequora/memory/ui"), 200, QJsonObject{{"phase", "supported"}});
            f.open(bequora_screens::trackCHub());
        }};
    out << Shot{QStringLiteral("beta-status-fab"), [](ScreenFixture &f) {
                    // The submitter and the feed are held by the fixture because the button goes
                    // on using them after this function has returned. As local variables they
                    // would be gone when the picture is taken.
                    auto &submitter = f.hold<ReportSubmitter>(QUrl(f.fake.origin()), QStringLiteral("bequora"),
                                                              QStringLiteral("tester-AB12"));
                    auto &feed = f.hold<ActiveSecondsFeed>();
                    auto *fab = new BetaStatusFab(
                        submitter, [] {}, feed, f.navigator());
                    // In Qt a child added to a parent that is already on screen stays hidden until
                    // it is shown, so this call is needed.
                    fab->show();
                    // The feed counts seconds: 17 * 60 + 42 is 1062, which is 17 minutes and 42
                    // seconds. It is published after the button has been created, so the button is
                    // there to receive it.
                    feed.publish(17 * 60 + 42);
                    fab->setExpanded(true);
                }};
    out << Shot{QStringLiteral("beta-report"), [](ScreenFixture &f) {
                    auto &submitter = f.hold<ReportSubmitter>(QUrl(f.fake.origin()), QStringLiteral("bequora"),
                                                              QStringLiteral("tester-AB12"));
                    // One of two reports has been sent and 32 minutes are counted, so the day is
                    // partly done. The figures are set before the dialog is built, as it reads
                    // them from the submitter.
                    submitter.updateActiveMinutes(32);
                    submitter.today().reportsRequired = 2;
                    submitter.today().reportsSubmitted = 1;
                    // The controller is given the navigator as the part of the window to take. It
                    // is held by the fixture for the same reason as the submitter: the dialog uses
                    // it while it is open.
                    auto &capture = f.hold<ScreenshotController>(f.navigator());
                    f.open(new ReportDialog(submitter, capture));
                }};
    // An opted-in tester's window: the status button stands in its own strip, under
    // the pages' bottom controls (a send arrow, a floating button, the last tab).
    out << Shot{QStringLiteral("tester-answers"), [](ScreenFixture &f) {
                    // The wrapper goes around the application before the page is opened, so the
                    // page is laid out above the strip from the beginning. The other pictures of a
                    // tester keep the same order.
                    asTester(f);
                    f.open(new AnswersScreen);
                }};
    out << Shot{QStringLiteral("tester-family-tree"), [](ScreenFixture &f) {
                    asTester(f);
                    f.open(new FamilyTreeScreen);
                }};
    out << Shot{QStringLiteral("tester-kestrune-shell"), [](ScreenFixture &f) {
                    f.fake.replyJson("GET", QStringLiteral("/v1/memories/"), 200, cannedMemories());
                    testsupport::runTask(LocalStorage::setSetting(QStringLiteral("app_open_count"), 5));
                    asTester(f);
                    f.setRoot(new KestruneShell);
                    // The check-in's notice would lie over the tab bar in the picture.
                    f.waitUntil([&f] { return !f.window->snackBarText().isEmpty(); }, 2000);
                    // As in "family-tab-focus", the notice has to have come before it can be
                    // cleared, hence the wait ahead of this line. Clearing it leaves the last tab
                    // and the strip below it in plain view.
                    f.window->snackBars()->clearSnackBars();
                }};
    out << Shot{QStringLiteral("tester-capsules"), [](ScreenFixture &f) {
                    asTester(f);
                    auto *screen = f.open(new CapsulesScreen);
                    f.waitUntil([screen] { return !screen->isLoading(); }, 3000);
                }};
    return out;
}

testsupport::ScreenFixture::Options shotOptions(QSize windowSize) {
    ScreenFixture::Options options;
    options.windowSize = windowSize;
    options.fallback = standin::FakeService::Fallback::StandIn;
    return options;
}

// Prepares one picture in three steps whose order matters. The account is signed in first, because
// the shot's function creates data and opens screens as that account; then the function runs; then
// the time in settleMs passes. The picture itself is taken by the caller afterwards.
void stage(const Shot &shot, ScreenFixture &f, int settleMs) {
    f.signInToStandIn(QStringLiteral("Ada Lovelace"), QStringLiteral("ada@example.com"));
    shot.show(f);
    // The predicate is never true, so the wait lasts the full settleMs while the event loop runs.
    // Several pictures start a request or an animation and do not wait for it, so a shorter time
    // would show them half done; a longer one costs time for each picture.
    f.waitUntil([] { return false; }, settleMs); // replies arrive, animations end
}

} // namespace gallery

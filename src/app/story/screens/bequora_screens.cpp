#include "story/screens/bequora_screens.h"

#include "family/screens/group_activities_screen.h"
#include "keys/screens/custody_screen.h"
#include "keys/screens/keys_screen.h"
#include "keys/screens/message_care_sheet.h"
#include "keys/screens/policy_builder_screen.h"
#include "keys/screens/safeguards_screen.h"
#include "keys/screens/steward_duties_screen.h"
#include "keys/screens/track_b_hub_screen.h"
#include "kit/tile_page.h"
#include "life/screens/capture_hub_screen.h"
#include "life/screens/coverage_screen.h"
#include "life/screens/imports_screen.h"
#include "life/screens/media_links_screen.h"
#include "life/screens/phone_screen.h"
#include "life/screens/reconcile_screen.h"
#include "life/screens/speakers_screen.h"
#include "life/screens/timeline_screen.h"
#include "family/screens/answer_prompt_screen.h"
#include "family/screens/family_prompts_screen.h"
#include "family/screens/health_history_screen.h"
#include "family/screens/look_back_screens.h"
#include "family/screens/memory_screens.h"
#include "kit/screen_state.h"
#include "memories/screens/prompt_response_screen.h"
#include "messages/screens/messages_screen.h"
#include "messages/screens/stewards_screen.h"
#include "messages/screens/stewardships_screen.h"
#include "signin/auth_state.h"
#include "story/screens/ask_screen.h"
#include "story/screens/interview_screen.h"
#include "story/screens/journal_screen.h"
#include "story/screens/media_reflection_screen.h"
#include "story/screens/placeholder_screen.h"
#include "story/screens/settings_screen.h"
#include "story/screens/stories_screen.h"
#include "tools/screens/answers_screen.h"
#include "tools/screens/compose_editor_screen.h"
#include "tools/screens/compose_list_screen.h"
#include "tools/screens/intel_hub_screen.h"

namespace {

// "Family & memory" until its hub is built: one tile per screen of the track that
// exists, each pushing its screen.
QWidget *familyAndMemoryHub() {
    auto *page = new TilePage(
        QStringLiteral("Family & memory"),
        {{QStringLiteral("groups"), QStringLiteral("Family quests"), {}, &bequora_screens::groupActivities},
         {QStringLiteral("health_and_safety"),
          QStringLiteral("Family health history"),
          {},
          &bequora_screens::healthHistory},
         {QStringLiteral("psychology"), QStringLiteral("Memory support"), {}, &bequora_screens::memorySettings},
         {QStringLiteral("view_agenda"), QStringLiteral("Simple view"), {}, &bequora_screens::supportedHome},
         {QStringLiteral("question_answer"),
          QStringLiteral("Questions from family"),
          {},
          &bequora_screens::familyPrompts},
         {QStringLiteral("photo_album"), QStringLiteral("Look back"), {}, &bequora_screens::lookBack},
         {QStringLiteral("psychology"), QStringLiteral("Memory game"), {}, &bequora_screens::memoryGame}});
    page->setObjectName(QStringLiteral("familyAndMemoryHub"));
    return page;
}

} // namespace

namespace bequora_screens {

QWidget *journal() { return new JournalScreen; }
QWidget *promptResponse() { return new PromptResponseScreen; }

QWidget *mediaReflection() { return new MediaReflectionScreen; }
QWidget *messages() { return new MessagesScreen; }
QWidget *stories() { return new StoriesScreen; }
QWidget *captureHub() { return new CaptureHubScreen; }
QWidget *ask() { return new AskScreen; }
QWidget *stewards() { return new StewardsScreen; }
QWidget *trackBHub() { return new TrackBHubScreen; }
QWidget *trackCHub() { return familyAndMemoryHub(); }
QWidget *intelHub() { return new IntelHubScreen; }
QWidget *stewardships() { return new StewardshipsScreen; }
QWidget *inbox() { return new InboxScreen; }

QWidget *timeline() { return new TimelineScreen; }
QWidget *coverage() { return new CoverageScreen; }
QWidget *reconcile() { return new ReconcileScreen; }
QWidget *imports() { return new ImportsScreen; }
QWidget *voiceEnroll() { return new VoiceEnrollScreen; }
QWidget *phone() { return new PhoneScreen; }
QWidget *speakers(const QString &interviewId) { return new SpeakersScreen(interviewId); }

QWidget *groupActivities() { return new GroupActivitiesScreen; }
QWidget *groupActivity(const QString &activityId) { return new GroupActivityScreen(activityId); }
QWidget *familyPrompts() { return new FamilyPromptsScreen; }
QWidget *lookBack() { return new ReminiscenceScreen(readClient(authProvider)->state().userId, std::nullopt, false); }
QWidget *memoryGame() { return new RecallScreen(false); }

QWidget *toolsPrompt() { return new PlaceholderScreen(QStringLiteral("Ask me something")); }
QWidget *toolsAnswers() { return new AnswersScreen; }
QWidget *connections() { return new PlaceholderScreen(QStringLiteral("Connections")); }
QWidget *toolsConnections() { return new PlaceholderScreen(QStringLiteral("Connections")); }
QWidget *composeList() { return new ComposeListScreen; }
QWidget *consentMap() { return new PlaceholderScreen(QStringLiteral("Where your data may go")); }
QWidget *persona() { return new PlaceholderScreen(QStringLiteral("Interactive persona")); }
QWidget *composeEditor(const QString &documentId) {
    return new ComposeEditorScreen(documentId);
}

QWidget *keys() { return new KeysScreen; }
QWidget *policyBuilder() { return new PolicyBuilderScreen; }
QWidget *safeguards() { return new SafeguardsScreen; }
QWidget *custody() { return new CustodyScreen; }
QWidget *stewardDuties() { return new StewardDutiesScreen; }

QWidget *messageCare(const QJsonObject &message) { return new MessageCareSheet(message); }

QWidget *settings(const QJsonObject &profile) { return new BequoraSettingsScreen(profile); }

QWidget *mediaLinks(const QString &mediaId, const QString &url, const QString &kind) {
    return new MediaLinksScreen(mediaId, url, kind);
}

QWidget *interview(const QString &chapterKey, const QString &title, bool assisted,
                   const std::optional<QString> &helperName, const std::optional<QString> &interviewId) {
    return new InterviewScreen(chapterKey, title, assisted, helperName, interviewId);
}

QWidget *healthHistory() { return new HealthHistoryScreen; }
QWidget *memorySettings() { return new MemorySettingsScreen; }
QWidget *supportedHome() {
    return new SupportedHomeScreen(SupportedHomeLinks{
        .lookBack = [](const QString &userId) { return reminiscence(userId); },
        .memoryGame = [] { return recall(); },
        .answer = [](const QJsonObject &prompt) { return answerPrompt(prompt); },
    });
}
QWidget *reminiscence(const QString &userId) { return new ReminiscenceScreen(userId, std::nullopt, true); }
QWidget *recall() { return new RecallScreen(true); }
QWidget *answerPrompt(const QJsonObject &prompt) { return new AnswerPromptScreen(prompt, true); }

} // namespace bequora_screens

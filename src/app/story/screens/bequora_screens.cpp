/*
 * Builds screens behind plain functions that return QWidget, so a caller can open one without
 * including its class. Each call makes a new widget and passes no parent, so the receiver has to
 * take ownership, by giving it a parent or deleting it. Arguments go to the constructors
 * unchecked. Two functions do more than that: lookBack() takes its user id from the auth state,
 * and supportedHome() gives its screen callbacks that lead back to other functions here.
 */
#include "story/screens/bequora_screens.h"

#include "family/screens/answer_prompt_screen.h"
#include "family/screens/family_graph_screen.h"
#include "family/screens/family_prompts_screen.h"
#include "family/screens/group_activities_screen.h"
#include "family/screens/health_history_screen.h"
#include "family/screens/look_back_screens.h"
#include "family/screens/memory_screens.h"
#include "family/screens/track_c_hub_screen.h"
#include "family/screens/wellbeing_screens.h"
#include "keys/screens/custody_screen.h"
#include "keys/screens/keys_screen.h"
#include "keys/screens/message_care_sheet.h"
#include "keys/screens/policy_builder_screen.h"
#include "keys/screens/safeguards_screen.h"
#include "keys/screens/steward_duties_screen.h"
#include "keys/screens/track_b_hub_screen.h"
#include "kit/screen_state.h"
#include "life/screens/capture_hub_screen.h"
#include "life/screens/coverage_screen.h"
#include "life/screens/imports_screen.h"
#include "life/screens/media_links_screen.h"
#include "life/screens/phone_screen.h"
#include "life/screens/reconcile_screen.h"
#include "life/screens/speakers_screen.h"
#include "life/screens/timeline_screen.h"
#include "memories/screens/connections_screen.h"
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
#include "tools/screens/consent_map_screen.h"
#include "tools/screens/intel_hub_screen.h"
#include "tools/screens/persona_screen.h"
#include "tools/screens/prompt_screen.h"
#include "tools/screens/story_links_screen.h"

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
QWidget *trackCHub() { return new TrackCHubScreen; }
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
// The id is read once, when the screen is made, so the auth state must already hold the right user
// by then. reminiscence() builds the same class with an id from its caller and with true as the
// last argument.
QWidget *lookBack() { return new ReminiscenceScreen(readClient(authProvider)->state().userId, std::nullopt, false); }
// The same class as in recall(), which passes true; the flag is the one difference between the
// two.
QWidget *memoryGame() { return new RecallScreen(false); }
QWidget *familyGraph() { return new FamilyGraphScreen; }
QWidget *wellbeing() { return new WellbeingScreen; }
QWidget *caringFor() { return new CaringForScreen; }
// Two classes are named ConnectionsScreen: this one in kestrune, and the one in story_links that
// toolsConnections() makes. The namespace decides which screen opens.
QWidget *memoriesConnections() { return new kestrune::ConnectionsScreen; }

QWidget *toolsPrompt() { return new PromptScreen; }
QWidget *toolsAnswers() { return new AnswersScreen; }
QWidget *toolsConnections() { return new story_links::ConnectionsScreen; }
QWidget *composeList() { return new ComposeListScreen; }
QWidget *consentMap() { return new ConsentMapScreen; }
QWidget *persona() { return new PersonaScreen; }
QWidget *composeEditor(const QString &documentId) { return new ComposeEditorScreen(documentId); }

QWidget *keys() { return new KeysScreen; }
QWidget *policyBuilder() { return new PolicyBuilderScreen; }
QWidget *safeguards() { return new SafeguardsScreen; }
QWidget *custody() { return new CustodyScreen; }
QWidget *stewardDuties() { return new StewardDutiesScreen; }

// No show() is called here; how the sheet is opened is left to the caller.
QWidget *messageCare(const QJsonObject &message) { return new MessageCareSheet(message); }

QWidget *settings(const QJsonObject &profile) { return new BequoraSettingsScreen(profile); }

QWidget *mediaLinks(const QString &mediaId, const QString &url, const QString &kind) {
    // All three arguments are QString, so the compiler does not notice a swap. The id comes first
    // here, whereas BequoraMediaView takes the address first and the id after the height.
    return new MediaLinksScreen(mediaId, url, kind);
}

QWidget *interview(const QString &chapterKey, const QString &title, bool assisted,
                   const std::optional<QString> &helperName, const std::optional<QString> &interviewId) {
    // chapterKey and title share a type, as do helperName and interviewId, so a swap within either
    // pair would compile.
    return new InterviewScreen(chapterKey, title, assisted, helperName, interviewId);
}

QWidget *healthHistory() { return new HealthHistoryScreen; }
QWidget *memorySettings() { return new MemorySettingsScreen; }
QWidget *supportedHome() {
    // Designated initialisers have to follow the order in which SupportedHomeLinks declares its
    // fields. The lambdas capture nothing, so they stay valid however long they are kept, and a
    // screen is built when one is called. Calling .lookBack with "u1" gives a ReminiscenceScreen
    // for "u1" made with true, where lookBack() above would give one made with false for the user
    // in the auth state.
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

#pragma once
// The screens that the Bequora shell and hub open, made in one place: each function
// gives a new screen for the navigator (or, for the journal, the shell's tab). A
// screen that is not built yet is a PlaceholderScreen with the screen's title;
// building it means changing its one line here.

#include <QJsonObject>
#include <QString>
#include <QWidget>

#include <optional>

namespace bequora_screens {

// The shell's journal tab (JournalScreen).
QWidget *journal();
// What the journal opens: the memories product's prompt screen (PromptResponseScreen).
QWidget *promptResponse();

// What the hub opens.
QWidget *mediaReflection(); // MediaReflectionScreen
QWidget *messages();        // MessagesScreen
QWidget *stories();         // StoriesScreen
QWidget *captureHub();      // CaptureHubScreen
QWidget *ask();             // AskScreen
QWidget *stewards();        // StewardsScreen
QWidget *trackBHub();       // TrackBHubScreen
QWidget *trackCHub();       // TrackCHubScreen
QWidget *intelHub();        // IntelHubScreen
QWidget *stewardships();    // StewardshipsScreen
QWidget *inbox();           // InboxScreen

// What "Your life, in order" opens.
QWidget *timeline();    // TimelineScreen
QWidget *coverage();    // CoverageScreen
QWidget *reconcile();   // ReconcileScreen
QWidget *imports();     // ImportsScreen
QWidget *voiceEnroll(); // VoiceEnrollScreen
QWidget *phone();       // PhoneScreen
// SpeakersScreen ("Who said what") for one interview, opened by the interviewer.
QWidget *speakers(const QString &interviewId);

// What "Family & memory" opens.
QWidget *groupActivities(); // GroupActivitiesScreen ("Family quests")
// GroupActivityScreen for one quest or shared event.
QWidget *groupActivity(const QString &activityId);
QWidget *familyPrompts(); // FamilyPromptsScreen ("Questions from family")
// ReminiscenceScreen ("Look back") over the signed-in user's own stories, normal text.
QWidget *lookBack();
QWidget *memoryGame();  // RecallScreen, normal text
QWidget *familyGraph(); // FamilyGraphScreen ("Family")
QWidget *wellbeing();   // WellbeingScreen
QWidget *caringFor();   // CaringForScreen ("People I care for")
// The memories product's kestrune::ConnectionsScreen ("Connections", by share code),
// opened by the family hub and by the memories product's family tree.
QWidget *memoriesConnections();

// What the tools menu ("Bequora tools") opens.
QWidget *toolsPrompt();      // PromptScreen ("Ask me something")
QWidget *toolsAnswers();     // AnswersScreen ("What family can ask")
QWidget *toolsConnections(); // ConnectionsScreen of the tools (story links)
QWidget *composeList();      // ComposeListScreen ("Eulogy & tribute builder")
QWidget *consentMap();       // ConsentMapScreen ("Where your data may go")
QWidget *persona();          // PersonaScreen ("Interactive persona")
// ComposeEditorScreen for one tribute document.
QWidget *composeEditor(const QString &documentId);

// What the keys hub opens.
QWidget *keys();          // KeysScreen
QWidget *policyBuilder(); // PolicyBuilderScreen
QWidget *safeguards();    // SafeguardsScreen
QWidget *custody();       // CustodyScreen
QWidget *stewardDuties(); // StewardDutiesScreen

// The content of the care sheet (MessageCareSheet) of one message object of the story
// client, shown with platform::ui::showBottomSheet at full height.
QWidget *messageCare(const QJsonObject &message);
// BequoraSettingsScreen with the profile the hub holds.
QWidget *settings(const QJsonObject &profile);
// MediaLinksScreen ("Where this fits") for one stored photo or video: its id, address
// and kind.
QWidget *mediaLinks(const QString &mediaId, const QString &url, const QString &kind);
// InterviewScreen: a chapter key, the title, whether a helper takes part, the helper's
// name, and the interview to resume (none: a new interview).
QWidget *interview(const QString &chapterKey, const QString &title, bool assisted,
                   const std::optional<QString> &helperName, const std::optional<QString> &interviewId = {});

// More of what "Family & memory" opens.
QWidget *healthHistory();  // HealthHistoryScreen ("Family health history")
QWidget *memorySettings(); // MemorySettingsScreen ("Memory support")
QWidget *supportedHome();  // SupportedHomeScreen ("Your stories"), leading to the three below
// What the simple home opens, each with large text: ReminiscenceScreen for the user,
// RecallScreen, and AnswerPromptScreen for one question from family.
QWidget *reminiscence(const QString &userId);
QWidget *recall();
QWidget *answerPrompt(const QJsonObject &prompt);

} // namespace bequora_screens

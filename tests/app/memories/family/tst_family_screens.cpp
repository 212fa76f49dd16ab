// The family tree with its add sheet and notices, the person profile with its edit
// dialog's writes to the stored family list, the family vault and the family activity
// page, driven as the person uses them; where the keyboard goes when their sheets
// close, and the add sheet asking before it throws away a typed name.

#include "app/memories/kestrune_options.h"
#include "core/local_storage.h"
#include "core/product_config.h"
#include "kit/empty_view.h"
#include "kit/row_list.h"
#include "kit/widgets.h"
#include "memories/family_tree.h"
#include "memories/family_vault.h"
#include "memories/screens/add_member_sheet.h"
#include "memories/screens/connections_screen.h"
#include "memories/screens/family_activity_feed.h"
#include "memories/screens/family_tree_screen.h"
#include "memories/screens/family_vault_screen.h"
#include "memories/screens/kestrune_shell.h"
#include "memories/screens/person_profile_screen.h"
#include "platform/media/media_failure.h"
#include "platform/ui/buttons.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/icons.h"
#include "platform/ui/pan_zoom_area.h"
#include "platform/ui/tab_shell.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "support/doubles/recording_date_picker.h"
#include "support/doubles/test_media_picker.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"
#include "support/witnesses.h"

#include <QApplication>
#include <QComboBox>
#include <QCoroSignal>
#include <QFileDialog>
#include <QGraphicsProxyWidget>
#include <QImage>
#include <QJsonArray>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>

using platform::media::MediaPicker;
using platform::media::PickedFile;
using platform::media::PickSource;
using platform::media::TestMediaPicker;
using platform::ui::AlertDialog;
using platform::ui::DatePicker;
using platform::ui::RecordingDatePicker;
using testsupport::queuedCallsRan;
using testsupport::runTask;
using testsupport::ScreenFixture;
using namespace testsupport::ui;

using ScopedTestMediaPicker = platform::ScopedService<MediaPicker, TestMediaPicker>;
using ScopedDatePicker = platform::ScopedService<DatePicker, RecordingDatePicker>;

namespace {

// Sets the id and the name alone; everything else keeps FamilyMember's own defaults. A test that
// depends on the gender, relationship, links or dates sets them on the returned value before it
// uses it.
FamilyMember person(const QString &id, const QString &name) {
    FamilyMember m;
    m.id = id;
    m.name = name;
    return m;
}

// The tests pass paths under /nowhere, where no file has to exist. What comes back is compared by
// its path, and in vaultKeepsItsItems by its type too, where a.jpg has to come out as image/jpeg.
PickedFile pickedAt(const QString &path) { return PickedFile::fromPath(path); }

// A picker whose image pick waits until the test releases it, as a person still
// choosing a file.
class HeldPicker final : public QObject, public MediaPicker {
    Q_OBJECT
public:
    QCoro::Task<std::optional<PickedFile>> pickImage(PickSource, std::optional<int>) override {
        // Counted before the coroutine suspends, so that a test can wait for asked == 1 and then
        // know that the pick has begun and is still unanswered.
        ++asked;
        // The coroutine resumes when this object emits released(), so the picker has to stay alive
        // for as long as a pick is waiting. vaultClosingMidPick sees to that by holding it in a
        // shared pointer of its own.
        co_await qCoro(this, &HeldPicker::released);
        co_return PickedFile::fromPath(QStringLiteral("/nowhere/held.jpg"));
    }
    // The other picks end at once with nothing, because only the image pick is held back. A test
    // that came to use one of them would see a cancelled pick, not a waiting one.
    QCoro::Task<std::optional<PickedFile>> pickVideo(PickSource, std::optional<std::chrono::seconds>) override {
        co_return std::nullopt;
    }
    bool isCameraAvailable() const override { return true; }
    QCoro::Task<QList<PickedFile>> pickImages() override { co_return QList<PickedFile>{}; }
    QCoro::Task<std::optional<PickedFile>> pickFile(QStringList) override { co_return std::nullopt; }
    // Image picks begun so far, whether or not they have been released.
    int asked = 0;
signals:
    // Ends the wait of a pick already begun. Signals are not remembered, so one emitted before the
    // pick started waiting would be lost and that pick would go on waiting.
    void released();
};

// The tree screen with its add sheet at hand.
struct Tree {
    // Has to stand before screen: members are initialised in the order they are declared, and
    // screen's initialiser already opens its page in this fixture.
    ScreenFixture f{testsupport::signedInKestruneOptions()};
    // A plain pointer to a page that the fixture closes. A test may point it at another tree page,
    // as anUnreadableListIsNeverWrittenOver does, and openSheet(), add() and rows() then work on
    // that one.
    FamilyTreeScreen *screen = f.open(new FamilyTreeScreen);

    // Opens the sheet by the screen's method, not by a button, so it works the same with the
    // onboarding or the tree showing. The overlay is looked up only after settle(), and callers
    // check the result before they use it.
    AddMemberSheet *openSheet() {
        screen->showAddMemberSheet();
        settle();
        return f.overlay<AddMemberSheet>();
    }
    // Adds a member through the sheet, as typed.
    void add(const QString &name, const QString &relationship = QStringLiteral("parent")) {
        AddMemberSheet *sheet = openSheet();
        // QVERIFY returns from this helper alone. When it fails, the test is marked as failed, but
        // the caller still goes on with the line after add().
        QVERIFY(sheet);
        typeInto(sheet->nameField()->lineEdit(), name);
        // Chosen by the item's data and not by its label. findData gives -1 for a word the list
        // does not have, and setting -1 would leave the drop-down with no choice at all.
        sheet->relationshipChoice()->setCurrentIndex(sheet->relationshipChoice()->findData(relationship));
        tap(findButton(QStringLiteral("Add Member"), sheet));
        // Tests read the rows or add the next person straight after this, so it returns only when
        // the sheet has gone.
        QVERIFY(f.waitUntil([&] { return !f.overlay(); }));
    }
    // Reads the titles off the list the person sees and not from members(), so a member that is
    // held but not drawn is missing here.
    QStringList rows() const { return rowTitles(screen->memberList(), QStringLiteral("personNode")); }
};

// The profile page of `member` with its edit dialog open.
struct Profile {
    ScreenFixture f{testsupport::signedInKestruneOptions()};
    PersonProfileScreen *screen;
    // The member goes straight to the page and is not put in the stored family list. A test that
    // needs an entry there saves it after this fixture is made, as editWritesTheStoredEntry does;
    // without one, saving has to add the entry itself.
    explicit Profile(const FamilyMember &member) : screen(f.open(new PersonProfileScreen(member))) {}

    // Goes through the page's edit button each time. A dialog that has saved is closed, so a test
    // that edits twice has to take the new pointer from here and not keep the old one.
    AlertDialog *openEdit() {
        tap(screen->findChild<QToolButton *>(QStringLiteral("editMemberButton")));
        settle();
        return f.overlay<AlertDialog>();
    }
    static QPlainTextEdit *bio(AlertDialog *dialog) { return dialog->findChild<QPlainTextEdit *>("bioField"); }
};

// The memories shell at the window's root, signed in, past its walkthrough, with no
// memories.
KestruneShell *openShell(ScreenFixture &f) {
    // The sign-in, the server's reply and the open count are all in place before the shell is
    // made, so that it meets them from its first moment.
    f.signIn();
    f.fake.replyJson("GET", "/v1/memories/", 200, QJsonArray{});
    runTask(LocalStorage::setSetting(QStringLiteral("app_open_count"), 5)); // past the walkthrough
    // The shell becomes the window's root instead of a page opened on top of one, so its tab bar
    // is part of the window and pages such as a profile open over it.
    return f.setRoot(new KestruneShell);
}

// Reads the store afresh at each call and gives the first entry with that id. Ids are compared as
// text: an entry whose id is the number 17 yields an empty string from toString() and is not found
// by "17".
QJsonObject storedEntry(const QString &id) {
    for (const QJsonValue &v : LocalStorage::getFamilyMembers())
        if (v.toObject().value("id").toString() == id) return v.toObject();
    // With no such entry the caller gets an empty object, whose values are undefined, so a
    // comparison with the expected value fails cleanly.
    return {};
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order declared
// here, so a test left out of this list never runs. A slot whose name ends in _data runs first and
// fills the rows for the slot of the same name, which is then run once for each row. The slots
// share no member data; those that need a window make their own fixture.
class FamilyScreensTest : public QObject {
    Q_OBJECT

private slots:
    // tree
    void emptyTreeShowsTheOnboarding();
    void addMemberCoversNoControlOfTheOnboarding_data();
    void addMemberCoversNoControlOfTheOnboarding();
    void threeAddsGiveOneRowInAddingOrder();
    void membersSurviveARestart();
    void anUnreadableListIsNeverWrittenOver();
    void personRow_data();
    void personRow();
    void emptyNameAddsNothingAndBlanksAreAName();
    void addMemberIsInViewWithoutScrolling_data();
    void addMemberIsInViewWithoutScrolling();
    void enterPressesAddMember_data();
    void enterPressesAddMember();
    void connectChoice_data();
    void connectChoice();
    void datesArePickedWithinTheirBounds();
    void gedcomNotice_data();
    void gedcomNotice();
    void inviteChoices();
    void tappedPersonOpensTheProfile();
    void treeZoomStaysWithinItsBounds();
    void aStoredTreeFitsItsArea();
    void vaultKeepsItsItems();
    void closingWithTheSheetOpen();
    void shellKeepsTheTreeAcrossTabs();
    void tabGoesThroughTheTreeAndOn_data();
    void tabGoesThroughTheTreeAndOn();
    void theKeyboardsCardIsInSight_data();
    void theKeyboardsCardIsInSight();
    void aClosedSheetGivesTheKeyboardBack_data();
    void aClosedSheetGivesTheKeyboardBack();
    void closingTheAddSheetAsksBeforeItDropsWhatWasTyped_data();
    void closingTheAddSheetAsksBeforeItDropsWhatWasTyped();
    // profile
    void profileShowsTheMember();
    void relationshipsDialog_data();
    void relationshipsDialog();
    void sectionInfo();
    void editWritesTheStoredEntry_data();
    void editWritesTheStoredEntry();
    void editOfAMemberNeverStoredAddsItsEntry();
    void anEditShows();
    void failedWriteKeepsTheDialogAndSaysNothing();
    void closingWithTheEditDialogOpen();
    // vault
    void vaultAddsAPickedPicture();
    void vaultFilterHidesOtherCategories();
    void vaultCancelledOrFailedPickAddsNothing();
    void vaultSelectedChipStaysSelected();
    void vaultDetailShowsPictureOrIcon();
    void vaultFailedWriteAddsNothing();
    void vaultCellsShowTheirPictures();
    void vaultClosingMidPick();
    void aBarOverTheVaultCoversNoControl_data();
    void aBarOverTheVaultCoversNoControl();
    void typingInTheEditDialogOrTheVaultSheetAsksBeforeItIsLost_data();
    void typingInTheEditDialogOrTheVaultSheetAsksBeforeItIsLost();
    // activity
    void activityRowsFromTheStores();
    void activityEmpty();
    void activityUnreadableStoreShowsTheFailure_data();
    void activityUnreadableStoreShowsTheFailure();
};

// ---- tree

void FamilyScreensTest::emptyTreeShowsTheOnboarding() {
    Tree t;
    // With nobody stored, the onboarding takes the place of the tree: one is shown and the other
    // hidden. threeAddsGiveOneRowInAddingOrder checks the swap after the first add.
    QVERIFY(isShown(t.screen->emptyState()));
    QVERIFY(!isShown(t.screen->treeArea()));
    for (const char *text : {"Build Your Family Tree", "Add yourself", "Add your parents",
                             "Add siblings & grandparents", "Invite family to collaborate"})
        QVERIFY2(hasText(QString::fromUtf8(text), t.screen), text);
    // Each of the first three steps opens the same form with its defaults.
    const QList<CardButton *> steps = t.screen->emptyState()->findChildren<CardButton *>("onboardingStep");
    // The count guards the indexes used below: steps[2] is the one for siblings and grandparents,
    // steps[3] the invitation.
    QCOMPARE(steps.size(), 4);
    tap(steps[2]);
    settle();
    auto *sheet = t.f.overlay<AddMemberSheet>();
    QVERIFY(sheet);
    // The siblings step starts at "parent" too: the step that was tapped does not choose a
    // relationship in advance.
    QCOMPARE(sheet->form().relationship, QStringLiteral("parent"));
    QCOMPARE(sheet->form().gender, QStringLiteral("male"));
    // With no members there is nobody to connect to, so the sheet leaves the choice out and the
    // pointer is null. Tests that use connectChoice() add or store members first.
    QVERIFY(!sheet->connectChoice());
    // Nothing has been typed, so a tap beside the sheet closes it without a question.
    tapOutsideOverlay(t.f.navigator());
    QVERIFY(t.f.waitUntil([&] { return !t.f.overlay(); }));
    QVERIFY(t.screen->members().isEmpty()); // closing the sheet adds nothing
    // The cards found earlier are still there, because nobody was added and the onboarding never
    // gave way to the tree.
    tap(steps[3]);
    settle();
    QCOMPARE(t.f.overlay<AlertDialog>()->title(), QStringLiteral("Invite Family Member"));
}

// The floating "Add Member" lies over none of the onboarding's controls (the last of
// them "Import from GEDCOM File"), at short and tall windows, wherever it is scrolled.
void FamilyScreensTest::addMemberCoversNoControlOfTheOnboarding_data() {
    // Two widths, each with a short and a tall window, since the height decides how much of the
    // onboarding has to scroll under the button.
    QTest::addColumn<QSize>("window");
    QTest::newRow("600x480") << QSize(600, 480);
    QTest::newRow("600x720") << QSize(600, 720);
    QTest::newRow("1400x560") << QSize(1400, 560);
    QTest::newRow("1400x900") << QSize(1400, 900);
}

void FamilyScreensTest::addMemberCoversNoControlOfTheOnboarding() {
    QFETCH(QSize, window);
    Tree t;
    t.f.resizeWindow(window);
    // The new size reaches the page through the event loop; rectangles measured before that would
    // belong to the old layout.
    QVERIFY(t.f.waitUntil([&] { return t.screen->size() == window; })); // the page has taken the window's size
    QWidget *page = t.screen;
    // Brings every rectangle into the page's coordinates. The controls, the viewport and the
    // floating button have different parents, so their own positions cannot be compared directly.
    const auto inPage = [page](QWidget *w) { return QRect(w->mapTo(page, QPoint(0, 0)), w->size()); };
    QPushButton *add = t.screen->addButton();
    QVERIFY(isShown(add));
    QAbstractButton *import = findButton(QStringLiteral("Import from GEDCOM File"), t.screen->emptyState());
    QVERIFY(import);
    // The onboarding may be a scroll area itself or hold one inside, and either form is accepted.
    auto *area = qobject_cast<QScrollArea *>(t.screen->emptyState());
    if (!area) area = t.screen->emptyState()->findChild<QScrollArea *>();
    QVERIFY(area);
    QScrollBar *bar = area->verticalScrollBar();
    // The top, the middle and the end: a bar that runs from 0 to 300 is tried at 0, 150 and 300.
    // Where everything fits, all three values are 0 and the same view is checked three times.
    for (const int value : {bar->minimum(), (bar->minimum() + bar->maximum()) / 2, bar->maximum()}) {
        bar->setValue(value);
        settle();
        const QRect view = inPage(area->viewport());
        for (QAbstractButton *control : shownWidgets<QAbstractButton>(t.screen->emptyState())) {
            // The part outside the viewport is cut off first. A control that is scrolled wholly
            // out of sight leaves an empty rectangle, which intersects nothing, so only what the
            // person could see counts as covered.
            const QRect shown = inPage(control) & view; // what of it is on screen
            QVERIFY2(!shown.intersects(inPage(add)),
                     qPrintable(QStringLiteral("\"%1\" at scroll %2").arg(control->text()).arg(value)));
        }
        // Without this the test would also pass if the last button could never be scrolled into
        // view, since a control that is never seen is never covered.
        if (value == bar->maximum()) QVERIFY(view.contains(inPage(import))); // it can be reached
    }
}

void FamilyScreensTest::threeAddsGiveOneRowInAddingOrder() {
    Tree t;
    // The names and relationships are picked so that another order would show: sorted by name the
    // list would be Abe, Mia, Zoe, and by generation the grandparent would come before the
    // sibling.
    t.add(QStringLiteral("Zoe"), QStringLiteral("sibling"));
    QVERIFY(isShown(t.screen->treeArea()));
    QVERIFY(!isShown(t.screen->emptyState()));
    QCOMPARE(t.rows(), QStringList{"Zoe"});
    t.add(QStringLiteral("Abe"), QStringLiteral("grandparent"));
    t.add(QStringLiteral("Mia"), QStringLiteral("child"));
    // One generation, in the order of adding whatever the relationships.
    QCOMPARE(t.rows(), (QStringList{"Zoe", "Abe", "Mia"}));
    QCOMPARE(t.screen->members().size(), 3);
    // None of the three was connected to another, as add() leaves that choice at "None". The
    // relationship word alone does not put a person in another generation.
    QCOMPARE(family_tree::generations(t.screen->members()).size(), 1);
    // Each is in the stored family list, in the order of adding.
    QStringList stored;
    for (const QJsonValue &v : LocalStorage::getFamilyMembers()) stored << v.toObject().value("name").toString();
    QCOMPARE(stored, (QStringList{"Zoe", "Abe", "Mia"}));
}

// A member added on the tree is stored with all it holds, and a new tree (as after a
// restart) shows it; entries written before the tree stored its members still load.
void FamilyScreensTest::membersSurviveARestart() {
    // Declared before the fixture so that it is destroyed after it: the recording date picker
    // stays in place for as long as a page could ask for a date.
    ScopedDatePicker dates;
    Tree t;
    // The older form has a number for its id and lacks the gender and the dates. It has to load as
    // id "17", gender "male" and the date text "b. ?", which is checked further down.
    const QJsonObject older{{"id", 17}, {"name", "Bob"}, {"relationship_type", "sibling"}, {"bio", "b"}};
    runTask(LocalStorage::saveFamilyMembers(QJsonArray{older}));
    // The fixture's own tree page was made before this entry was saved, so a second page is opened
    // to load it.
    auto *first = t.f.open(new FamilyTreeScreen);
    QCOMPARE(rowTitles(first->memberList(), QStringLiteral("personNode")), QStringList{"Bob"});
    first->showAddMemberSheet();
    settle();
    auto *sheet = t.f.overlay<AddMemberSheet>();
    QVERIFY(sheet);
    typeInto(sheet->nameField()->lineEdit(), QStringLiteral("Ann"));
    typeInto(sheet->placeField()->lineEdit(), QStringLiteral("Cork"));
    sheet->relationshipChoice()->setCurrentIndex(sheet->relationshipChoice()->findData(QStringLiteral("child")));
    // The choice carries the member's id as text, so the entry stored with the number 17 is found
    // by "17".
    sheet->connectChoice()->setCurrentIndex(sheet->connectChoice()->findData(QStringLiteral("17")));
    tap(findButton(QStringLiteral("Female"), sheet));
    // The answer is laid ready first, because pickBirthDate() takes it while it runs; with none
    // waiting the pick counts as cancelled.
    dates->answer(QDate(1950, 3, 5));
    runTask(sheet->pickBirthDate());
    tap(findButton(QStringLiteral("Add Member"), sheet));
    // Waits for the row and not merely for the sheet to close, because the stored list is read
    // straight afterwards.
    QVERIFY(t.f.waitUntil([&] {
        return rowTitles(first->memberList(), QStringLiteral("personNode")) == QStringList({"Bob", "Ann"});
    }));
    // The whole object is compared, so the id has to remain a number and the bio has to be kept:
    // adding Ann must not rewrite Bob's entry in the newer form.
    QCOMPARE(LocalStorage::getFamilyMembers().at(0).toObject(), older); // untouched

    // The store opened again from its files, as at the next start.
    LocalStorage::resetForTests();
    // The reset drops what the store holds in memory and init reads the same folder again, so
    // whatever the next page shows must have been written to the files.
    runTask(LocalStorage::init(t.f.app->folder.path()));
    auto *again = t.f.open(new FamilyTreeScreen);
    QCOMPARE(rowTitles(again->memberList(), QStringLiteral("personNode")), (QStringList{"Bob", "Ann"}));
    const FamilyMember bob = again->members().at(0);
    QCOMPARE(bob.id, QStringLiteral("17"));
    QCOMPARE(bob.relationship, QStringLiteral("sibling"));
    QCOMPARE(bob.gender, QStringLiteral("male"));
    QCOMPARE(bob.dateRange(), QStringLiteral("b. ?"));
    const FamilyMember ann = again->members().at(1);
    QCOMPARE(ann.name, QStringLiteral("Ann"));
    QCOMPARE(ann.birthPlace, QStringLiteral("Cork"));
    QCOMPARE(ann.relationship, QStringLiteral("child"));
    QCOMPARE(ann.gender, QStringLiteral("female"));
    // "child" together with a chosen person is kept as a parent link to that person, and it has to
    // come back from the file as the text "17".
    QCOMPARE(ann.parentId, QStringLiteral("17"));
    QCOMPARE(ann.birthDate, std::optional<QDate>(QDate(1950, 3, 5)));
    QVERIFY(!ann.deathDate);
    // The activity page sees the member too.
    auto *feed = t.f.open(new FamilyActivityFeed);
    // Only Ann's row is looked for, so the test does not depend on what the page makes of Bob's
    // entry, which has no date of its own.
    QVERIFY(rowTitles(feed, QStringLiteral("activityRow")).contains(QStringLiteral("Added Ann to family tree")));
}

// A stored list that cannot be read is said, and an add neither shows the member nor
// writes the list over.
void FamilyScreensTest::anUnreadableListIsNeverWrittenOver() {
    Tree t;
    // A list holding a piece of text where an object belongs is still valid JSON and can be saved,
    // but reading it as family members throws FormatError. That gives an unreadable list without
    // touching the files by hand.
    runTask(LocalStorage::saveFamilyMembers(QJsonArray{"Ann"}));
    // Takes the place of the page made before the damage, so that the add below works on the one
    // that failed to load.
    t.screen = t.f.open(new FamilyTreeScreen);
    QVERIFY(t.f.waitUntil([&] { return !t.f.snackBars().isEmpty(); }));
    t.add(QStringLiteral("Bob"));
    // The first notice came from loading the page and the second comes from the add. Counting them
    // tells the two apart even if they say the same.
    QVERIFY(t.f.waitUntil([&] { return t.f.snackBars().size() == 2; }));
    QVERIFY(t.screen->members().isEmpty());
    QVERIFY(isShown(t.screen->emptyState()));
    // Reading still has to throw. Had the add started a fresh list with Bob in it, this call would
    // succeed and the old content would be gone.
    QVERIFY_THROWS_EXCEPTION(FormatError, LocalStorage::getFamilyMembers());
}

void FamilyScreensTest::personRow_data() {
    QTest::addColumn<QString>("gender");
    // An invalid QDate in a row stands for "no date"; the test then leaves the member's optional
    // unset instead of storing an invalid date in it.
    QTest::addColumn<QDate>("birth");
    QTest::addColumn<QDate>("death");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("years");
    // True for the rows with a death date. Such a member's card has to be of the FilledCard kind,
    // whether or not the birth is known.
    QTest::addColumn<bool>("darker");
    QTest::newRow("male, no dates") << "male" << QDate() << QDate() << "man"
                                    << "b. ?" << false;
    QTest::newRow("female, born") << "female" << QDate(1950, 3, 5) << QDate() << "woman"
                                  << "b. 1950" << false;
    QTest::newRow("other, died") << "other" << QDate(1920, 1, 1) << QDate(1990, 6, 1) << "woman"
                                 << "1920 - 1990" << true;
    QTest::newRow("died, birth unknown") << "male" << QDate() << QDate(1990, 6, 1) << "man"
                                         << "? - 1990" << true;
}

void FamilyScreensTest::personRow() {
    QFETCH(QString, gender);
    QFETCH(QDate, birth);
    QFETCH(QDate, death);
    QFETCH(QString, icon);
    QFETCH(QString, years);
    QFETCH(bool, darker);
    FamilyMember m = person("1", "Sam");
    m.gender = gender;
    m.relationship = QStringLiteral("aunt/uncle");
    if (birth.isValid()) m.birthDate = birth;
    if (death.isValid()) m.deathDate = death;
    // rowOf is static and works from the member alone, so no window or store is needed here. The 4
    // is any index; it has to come back unchanged as the row's key.
    const ListRow row = FamilyTreeScreen::rowOf(m, 4);
    QCOMPARE(row.icon, icon);
    QCOMPARE(row.title, QStringLiteral("Sam"));
    QCOMPARE(row.subtitle, years);
    QCOMPARE(row.chip, QStringLiteral("aunt/uncle"));
    QCOMPARE(row.kind == ListRow::Kind::FilledCard, darker);
    QCOMPARE(row.key.toInt(), 4);
}

void FamilyScreensTest::emptyNameAddsNothingAndBlanksAreAName() {
    Tree t;
    AddMemberSheet *sheet = t.openSheet();
    tap(findButton(QStringLiteral("Add Member"), sheet));
    settle();
    // The same pointer is expected, so the sheet was neither closed nor replaced by a new one.
    QCOMPARE(t.f.overlay<AddMemberSheet>(), sheet); // stays open, nothing said
    QVERIFY(t.screen->members().isEmpty());
    QCOMPARE(t.f.snackBars(), QStringList{});
    // Only a name with no characters at all stops the add. Blanks are neither trimmed nor refused,
    // so two spaces become a member named with two spaces.
    typeInto(sheet->nameField()->lineEdit(), QStringLiteral("  "));
    tap(findButton(QStringLiteral("Add Member"), sheet));
    QVERIFY(t.f.waitUntil([&] { return !t.f.overlay(); }));
    // value(0) gives a default member when the list is empty, so a failed add shows as a wrong
    // name and does not stop the program on an index out of range.
    QCOMPARE(t.screen->members().value(0).name, QStringLiteral("  "));
}

// "Add Member" is in view without scrolling: wholly inside the sheet and the window
// wherever the form is scrolled, for the first member and with members there (the
// connect choice makes the form longer); at a window 900 high the whole form shows at
// once, and in a short one it scrolls above the button.
void FamilyScreensTest::addMemberIsInViewWithoutScrolling_data() {
    QTest::addColumn<QSize>("window");
    QTest::addColumn<bool>("members");
    // Five window sizes, each without and with members, make ten rows. The size and the state are
    // in each row's name so that a failure says which it was.
    for (const QSize size : {QSize(1400, 900), QSize(480, 900), QSize(1280, 720), QSize(600, 720), QSize(600, 480)})
        for (const bool members : {false, true})
            QTest::newRow(qPrintable(QStringLiteral("%1x%2, %3")
                                         .arg(size.width())
                                         .arg(size.height())
                                         .arg(members ? QStringLiteral("with members") : QStringLiteral("first"))))
                << size << members;
}

void FamilyScreensTest::addMemberIsInViewWithoutScrolling() {
    QFETCH(QSize, window);
    QFETCH(bool, members);
    Tree t;
    t.f.resizeWindow(window);
    if (members) {
        t.screen->addMember(person("1", "Ann"));
        t.screen->addMember(person("2", "Bo"));
        // Both adds are started without waiting for their end, so the sheet is opened only once
        // both members are there; it would otherwise lack the connect choice.
        QVERIFY(t.f.waitUntil([&] { return t.screen->members().size() == 2; }));
    }
    AddMemberSheet *sheet = t.openSheet();
    QVERIFY(sheet);
    // The pointer is null for the first member and set otherwise, which makes sure that the row
    // tests the form length it claims to.
    QCOMPARE(sheet->connectChoice() != nullptr, members);
    QAbstractButton *add = findButton(QStringLiteral("Add Member"), sheet);
    QVERIFY(add);
    QWidget *top = t.f.navigator()->window();
    // What of the button is drawn: its rectangle cut by every widget it lies in.
    const auto drawnWhole = [&] {
        QRect drawn(add->mapTo(top, QPoint(0, 0)), add->size());
        // Each ancestor's rectangle can only take away from the button's. If a button 40 high has
        // 10 pixels below the edge of its scroll area, 30 remain and the sizes differ.
        for (QWidget *w = add->parentWidget(); w && w != top; w = w->parentWidget())
            drawn &= QRect(w->mapTo(top, QPoint(0, 0)), w->size());
        // The window's own rectangle is the last cut. Comparing sizes is enough, because a
        // rectangle that has only been cut and keeps its size has not lost anything.
        return (drawn & top->rect()).size() == add->size();
    };
    QVERIFY(t.f.waitUntil(drawnWhole)); // once the sheet has slid up
    const QList<QScrollArea *> areas = sheet->findChildren<QScrollArea *>();
    QVERIFY(!areas.isEmpty());
    bool scrolls = false;
    for (QScrollArea *area : areas) {
        // Remembers whether any scroll area in the sheet has room to scroll; the last two checks
        // set this against the window's height.
        scrolls = scrolls || area->verticalScrollBar()->maximum() > 0;
        // Tries the end first and the start last, so each area is back at its top when the next
        // one is looked at.
        for (const int value : {area->verticalScrollBar()->maximum(), 0}) {
            area->verticalScrollBar()->setValue(value);
            settle();
            QVERIFY2(drawnWhole(), qPrintable(QStringLiteral("scrolled to %1").arg(value)));
        }
    }
    // The rows 720 high are bound by neither check: whether the form scrolls there is left open,
    // as long as the button stays in view.
    if (window.height() >= 900) QVERIFY(!scrolls); // the whole form at once
    if (window.height() <= 480) QVERIFY(scrolls);  // the form scrolls above the button
}

// Enter that no control takes presses "Add Member", as in a dialog: in either text
// field or on the drop-down, once (one member); with no name, nothing, and the sheet
// stays.
void FamilyScreensTest::enterPressesAddMember_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::newRow("in Full Name") << "Full Name"
                                  << "Ann";
    QTest::newRow("in Birth Place") << "Birth Place"
                                    << "Ann";
    QTest::newRow("on Relationship") << "Relationship"
                                     << "Ann";
    QTest::newRow("no name") << "Full Name"
                             << "";
}

void FamilyScreensTest::enterPressesAddMember() {
    QFETCH(QString, control);
    QFETCH(QString, name);
    Tree t;
    AddMemberSheet *sheet = t.openSheet();
    QVERIFY(sheet);
    typeInto(sheet->nameField()->lineEdit(), name);
    // The cast gives the three branches one common type, since a line edit and a combo box have no
    // conversion to each other.
    QWidget *target = control == QLatin1String("Full Name")     ? sheet->nameField()->lineEdit()
                      : control == QLatin1String("Birth Place") ? sheet->placeField()->lineEdit()
                                                                : static_cast<QWidget *>(sheet->relationshipChoice());
    target->setFocus(Qt::TabFocusReason);
    // The key is sent only once the control really holds the focus; otherwise the press would not
    // show what Enter does there.
    QVERIFY(t.f.waitUntil([&] { return target->hasFocus(); }));
    pressEnter(target);
    const auto names = [&t] {
        QStringList out;
        for (const FamilyMember &m : t.screen->members()) out << m.name;
        return out;
    };
    if (name.isEmpty()) {
        // Enter with an empty name has to do what the button does then: nothing, with the same
        // sheet still open.
        QCOMPARE(t.f.overlay<AddMemberSheet>(), sheet);
        QVERIFY(t.screen->members().isEmpty());
        // With a name, Enter adds that member first: the press before added nobody.
        typeInto(sheet->nameField()->lineEdit(), QStringLiteral("Ann"));
        pressEnter(sheet->nameField()->lineEdit());
        QVERIFY(t.f.waitUntil([&] { return !t.screen->members().isEmpty(); }));
        QCOMPARE(names(), QStringList{"Ann"});
        return;
    }
    QVERIFY(t.f.waitUntil([&] { return !t.f.overlay(); }));
    QVERIFY(t.f.waitUntil([&] { return t.screen->members().size() == 1; }));
    QCOMPARE(t.screen->members().size(), 1);
    QCOMPARE(t.screen->members().first().name, name);
    // An add asked for now waits its turn behind any the press set going: only then is
    // the one member known to be the only one.
    QVERIFY(runTask(t.screen->addMember(person("9", QStringLiteral("Zed")))));
    // A press that had counted twice would give Ann, Ann, Zed here, even if the second add was
    // still under way at the checks before.
    QCOMPARE(names(), (QStringList{name, "Zed"}));
}

void FamilyScreensTest::connectChoice_data() {
    QTest::addColumn<QString>("relationship");
    QTest::addColumn<bool>("asParent");
    QTest::addColumn<bool>("asSpouse");
    // The relationship decides where the chosen person goes: "child" makes them the parent,
    // "spouse" the spouse, and "sibling" sets no link although a person was chosen.
    QTest::newRow("child") << "child" << true << false;
    QTest::newRow("spouse") << "spouse" << false << true;
    QTest::newRow("sibling") << "sibling" << false << false;
}

void FamilyScreensTest::connectChoice() {
    QFETCH(QString, relationship);
    QFETCH(bool, asParent);
    QFETCH(bool, asSpouse);
    Tree t;
    t.add(QStringLiteral("Ann"));
    t.add(QStringLiteral("Bob"));
    AddMemberSheet *sheet = t.openSheet();
    QVERIFY(sheet->connectChoice());
    QStringList entries;
    for (int i = 0; i < sheet->connectChoice()->count(); ++i) entries << sheet->connectChoice()->itemText(i);
    // "None" comes first and is the starting choice; the members follow in the order they were
    // added.
    QCOMPARE(entries, (QStringList{"None", "Ann", "Bob"}));
    QCOMPARE(sheet->connectChoice()->currentIndex(), 0);
    typeInto(sheet->nameField()->lineEdit(), QStringLiteral("Cat"));
    sheet->relationshipChoice()->setCurrentIndex(sheet->relationshipChoice()->findData(relationship));
    // Index 2 is Bob: "None" takes index 0, so entry i stands for members()[i - 1]. The second
    // member is used so that a slip by one would link Ann instead.
    sheet->connectChoice()->setCurrentIndex(2);
    tap(findButton(QStringLiteral("Female"), sheet));
    tap(findButton(QStringLiteral("Add Member"), sheet));
    QVERIFY(t.f.waitUntil([&] { return t.screen->members().size() == 3; }));
    const FamilyMember &cat = t.screen->members().at(2);
    const QString bob = t.screen->members().at(1).id;
    // Both links are checked in each row, so a person put in the wrong field fails as well as one
    // left out.
    QCOMPARE(cat.parentId, asParent ? bob : QString());
    QCOMPARE(cat.spouseId, asSpouse ? bob : QString());
    QCOMPARE(cat.gender, QStringLiteral("female"));
    QCOMPARE(cat.relationship, relationship);
}

void FamilyScreensTest::datesArePickedWithinTheirBounds() {
    ScopedDatePicker dates;
    Tree t;
    AddMemberSheet *sheet = t.openSheet();
    dates->answer(QDate(1950, 3, 5));
    runTask(sheet->pickBirthDate());
    QCOMPARE(sheet->birthDateRow()->titleLabel()->text(), QStringLiteral("Mar 5, 1950"));
    // A cancelled pick keeps the choice.
    runTask(sheet->pickBirthDate());
    // No answer was waiting for the second pick, which therefore ended as cancelled, and the first
    // date has to remain.
    QCOMPARE(sheet->form().birthDate, std::optional<QDate>(QDate(1950, 3, 5)));
    QCOMPARE(sheet->deathDateRow()->titleLabel()->text(), QStringLiteral("Death Date (if applicable)"));
    dates->answer(QDate(2001, 12, 24));
    runTask(sheet->pickDeathDate());
    QCOMPARE(sheet->deathDateRow()->titleLabel()->text(), QStringLiteral("Dec 24, 2001"));

    const auto &asked = dates->requests();
    // Three requests: the birth date, the cancelled second try at it, and the death date. A
    // cancelled pick is recorded too.
    QCOMPARE(asked.size(), 3);
    // Only the first request's starting date is fixed, as no date had been chosen by then.
    QCOMPARE(asked[0].initial, QDate(1970, 1, 1));
    // The same bounds hold for the birth and the death date, so a day after today can be given for
    // neither.
    for (const auto &r : asked) {
        QCOMPARE(r.first, QDate(1800, 1, 1));
        QCOMPARE(r.last, QDate::currentDate());
    }
    typeInto(sheet->nameField()->lineEdit(), QStringLiteral("Old Tom"));
    tap(findButton(QStringLiteral("Add Member"), sheet));
    QVERIFY(t.f.waitUntil([&] { return t.screen->members().size() == 1; }));
    // The range is made from the years of both picks, which shows that the form's dates reached
    // the member and not only the labels in the sheet.
    QCOMPARE(t.screen->members()[0].dateRange(), QStringLiteral("1950 - 2001"));
}

// The entry column is the position in the page's menu, where 0 is the import and 1 the export; the
// word is the one that differs between the two notices.
void FamilyScreensTest::gedcomNotice_data() {
    QTest::addColumn<int>("entry");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("word");
    QTest::newRow("import") << 0 << "Import GEDCOM"
                            << "import";
    QTest::newRow("export") << 1 << "Export GEDCOM"
                            << "export";
}

void FamilyScreensTest::gedcomNotice() {
    QFETCH(int, entry);
    QFETCH(QString, title);
    QFETCH(QString, word);
    Tree t;
    const QList<QAction *> entries = t.screen->moreMenu()->actions();
    // Fixes the number of entries before the test indexes them. inviteChoices relies on the third
    // being the invitation.
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries[2]->text(), QStringLiteral("Invite Family"));
    // Triggering the action does what choosing it would, without having to pop the menu up.
    entries[entry]->trigger();
    settle();
    auto *notice = t.f.overlay<AlertDialog>();
    QVERIFY(notice);
    QCOMPARE(notice->title(), title);
    // The sentence holds the word twice, so an export notice that still says "import" in either
    // place is caught.
    QVERIFY(hasText(QStringLiteral("GEDCOM ") + word +
                        QStringLiteral(" is coming soon! This feature will allow you to ") + word +
                        QStringLiteral(" your family tree data in the standard genealogy format."),
                    notice));
    tap(findButton(QStringLiteral("OK"), notice));
    QVERIFY(t.f.waitUntil([&] { return !t.f.overlay(); }));
}

void FamilyScreensTest::inviteChoices() {
    Tree t;
    t.screen->moreMenu()->actions().at(2)->trigger();
    settle();
    QVERIFY(hasText(QStringLiteral("How would you like to invite them?"), t.f.overlay()));
    tap(findButton(QStringLiteral("Share Invite Link"), t.f.overlay()));
    // Choosing a way to invite has to close the dialog as well as show the notice, which the next
    // line checks.
    QVERIFY(t.f.waitUntil([&] { return t.f.snackBars() == QStringList{"Invite link coming soon!"}; }));
    QVERIFY(!t.f.overlay());
    t.screen->showInviteDialog();
    settle();
    tap(findButton(QStringLiteral("By Kestrune Code"), t.f.overlay()));
    // This choice opens a page instead of a notice, and the dialog must not be left lying over it.
    QVERIFY(t.f.waitUntil([&] { return t.f.top<kestrune::ConnectionsScreen>() != nullptr; }));
    QVERIFY(!t.f.overlay());
}

void FamilyScreensTest::tappedPersonOpensTheProfile() {
    Tree t;
    t.add(QStringLiteral("Ann"));
    t.add(QStringLiteral("Bob"));
    // A click on the person in the pan-and-zoom area, where the zoom has put it.
    platform::ui::PanZoomArea *area = t.screen->treeArea();
    // At a zoom of 1 a click position worked out without the scale could still hit the right card;
    // at 1.5 it has to go through the area's own mapping.
    area->setZoom(1.5);
    RowList *list = t.screen->memberList();
    // The row's rectangle is in the list's coordinates. The list's proxy takes it into the scene
    // and the area takes the scene point to its viewport, which together allow for the zoom, the
    // margin and the scroll position.
    const QPointF inScene = list->graphicsProxyWidget()->mapToScene(list->rowRect(1).center());
    QTest::mouseClick(area->viewport(), Qt::LeftButton, {}, area->mapFromScene(inScene));
    QVERIFY(t.f.waitUntil([&] { return t.f.top<PersonProfileScreen>(); }));
    // The second row has to open the second member, so a row's position in the list and the member
    // it stands for must agree.
    QCOMPARE(t.f.top<PersonProfileScreen>()->member().id, t.screen->members().at(1).id);
    QCOMPARE(t.f.top<PersonProfileScreen>()->title(), QStringLiteral("Bob"));
}

void FamilyScreensTest::treeZoomStaysWithinItsBounds() {
    Tree t;
    t.add(QStringLiteral("Ann"));
    platform::ui::PanZoomArea *area = t.screen->treeArea();
    QCOMPARE(area->zoom(), 1.0);
    QCOMPARE(area->margin(), 40);
    // A value beyond either bound is not refused but held at that bound: 10 ends at kMaxZoom and
    // 0.01 at kMinZoom.
    area->setZoom(10);
    QCOMPARE(area->zoom(), platform::ui::PanZoomArea::kMaxZoom);
    area->setZoom(0.01);
    QCOMPARE(area->zoom(), platform::ui::PanZoomArea::kMinZoom);
    // Ctrl+0 has to bring back exactly 1.0 from the lower bound, which gives Ctrl+Plus a known
    // start.
    pressKey(area, Qt::Key_0, Qt::ControlModifier);
    QCOMPARE(area->zoom(), 1.0);
    pressKey(area, Qt::Key_Plus, Qt::ControlModifier);
    QVERIFY(area->zoom() > 1.0);
    // The wheel with Ctrl zooms; without it, it pans and leaves the zoom alone.
    const qreal before = area->zoom();
    // The event is built by hand because it needs the Ctrl modifier. An angle of -120 is one notch
    // of an ordinary wheel turned down, and with Ctrl it has to make the tree smaller.
    QWheelEvent wheel(QPointF(50, 50), area->viewport()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(area->viewport(), &wheel);
    QVERIFY(area->zoom() < before);
    const qreal zoomed = area->zoom();
    // The same direction without Ctrl: the view may move, but the zoom has to stay exactly as it
    // was.
    wheelOver(area, -1);
    QCOMPARE(area->zoom(), zoomed);
}

// A tree whose members were stored before it opened (as at every start) is as large as
// its people and the room round them: at 600 px wide it stands in the middle, with no
// scroll bar. Its list, sized before it first showed, once left the area at the list's
// size of then, wider than it and without its height.
void FamilyScreensTest::aStoredTreeFitsItsArea() {
    ScreenFixture f(
        ScreenFixture::Options{.windowSize = QSize(600, 720), .product = Product::kestrune, .signedIn = true});
    // Written to the store before any tree page exists, so the page meets its three members while
    // loading and not through an add. The name also serves as the id.
    for (const char *name : {"Ann", "Bob", "Cid"}) runTask(family_tree::addMember(person(name, name)));
    auto *tree = f.open(new FamilyTreeScreen);
    platform::ui::PanZoomArea *area = tree->treeArea();
    RowList *list = tree->memberList();
    QVERIFY(f.waitUntil([&] { return isShown(area) && list->count() == 3; }));
    settle();
    // The scene is the list with 40 pixels on every side: a list of 300 by 200 gives a scene from
    // (-40, -40) that is 380 by 280.
    QCOMPARE(area->sceneRect(), QRectF(QPointF(0, 0), QSizeF(list->size())).adjusted(-40, -40, 40, 40));
    // Row 2 is the last of the three, so a list kept at the height it had before its rows came in
    // would end above it.
    QVERIFY(list->height() >= list->rowRect(2).bottom());
    QVERIFY(!area->horizontalScrollBar()->isVisible());
    // The middle of the list's top edge, taken through the scene to the viewport, shows where the
    // tree stands across the window.
    const QPoint middle = area->mapFromScene(list->graphicsProxyWidget()->mapToScene(QPointF(list->width() / 2.0, 0)));
    // One pixel is allowed, because mapFromScene and the halved width both come out as whole
    // numbers.
    QVERIFY2(std::abs(middle.x() - area->viewport()->width() / 2) <= 1, qPrintable(QString::number(middle.x())));
}

// An added item is stored: the vault opened again, and after a restart, shows it.
void FamilyScreensTest::vaultKeepsItsItems() {
    ScopedTestMediaPicker picker;
    Tree t;
    tap(t.screen->findChild<QToolButton *>(QStringLiteral("familyVaultButton")));
    QVERIFY(t.f.waitUntil([&] { return t.f.top<FamilyVaultScreen>(); }));
    // The pick's answer is laid ready before the sheet opens, as the tap on "Gallery" asks the
    // picker for it.
    picker->enqueue(pickedAt(QStringLiteral("/nowhere/a.jpg")));
    t.f.top<FamilyVaultScreen>()->showAddItemSheet();
    settle();
    typeInto(findField(QStringLiteral("e.g., \"Grandma's Recipe\""), t.f.overlay()), QStringLiteral("Cake"));
    // Index 1 is "Recipe", which has to be stored as "recipe". It is not the category the sheet
    // starts with, so a choice that got lost would show.
    t.f.overlay()->findChild<QComboBox *>(QStringLiteral("vaultCategory"))->setCurrentIndex(1);
    tap(findButton(QStringLiteral("Gallery"), t.f.overlay()));
    QVERIFY(t.f.waitUntil([&] { return t.f.top<FamilyVaultScreen>()->items().size() == 1; }));
    // Kept now, because this page is about to be closed and the time is compared after the
    // restart.
    const QDateTime added = t.f.top<FamilyVaultScreen>()->items()[0].addedAt;
    t.f.navigator()->pop();
    QVERIFY(t.f.waitUntil([&] { return t.f.top<FamilyTreeScreen>(); }));
    // A new vault page is opened here, so the title it shows has to come from the store.
    tap(t.screen->findChild<QToolButton *>(QStringLiteral("familyVaultButton")));
    QVERIFY(t.f.waitUntil([&] { return t.f.top<FamilyVaultScreen>(); }));
    QCOMPARE(t.f.top<FamilyVaultScreen>()->shownTitles(), QStringList{"Cake"});

    // The store opened again from its files, as at the next start.
    LocalStorage::resetForTests();
    // The store is emptied in memory and filled again from the same folder, so the item below can
    // only come from the files.
    runTask(LocalStorage::init(t.f.app->folder.path()));
    auto *again = t.f.open(new FamilyVaultScreen);
    QCOMPARE(again->items().size(), 1);
    const VaultItem item = again->items()[0];
    QCOMPARE(item.title, QStringLiteral("Cake"));
    QCOMPARE(item.category, QStringLiteral("recipe"));
    QCOMPARE(item.filePath, QStringLiteral("/nowhere/a.jpg"));
    QCOMPARE(item.mimeType, QStringLiteral("image/jpeg"));
    // Compared as milliseconds since the epoch: the time must be stored to the millisecond, but
    // the zone it is written in may differ.
    QCOMPARE(item.addedAt.toMSecsSinceEpoch(), added.toMSecsSinceEpoch());
    QVERIFY(!isShown(again->emptyView()));
}

// A store that cannot be written: the failure is said and nothing is added.
void FamilyScreensTest::vaultFailedWriteAddsNothing() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    auto *vault = f.open(new FamilyVaultScreen);
    // Damaged only after the page has opened, so the page loads normally and it is the add that
    // meets the unreadable list.
    runTask(LocalStorage::saveVaultItems(QJsonArray{"damaged"}));
    vault->addVaultItem(QStringLiteral("Beach"), QStringLiteral("photo"), QStringLiteral("/nowhere/beach.jpg"));
    QVERIFY(f.waitUntil([&] { return !f.snackBars().isEmpty(); }));
    QVERIFY(!f.snackBars().contains("Item added to vault"));
    QVERIFY(vault->items().isEmpty());
    QVERIFY(isShown(vault->emptyView()));
    QVERIFY_THROWS_EXCEPTION(FormatError, LocalStorage::getVaultItems()); // not written over
}

// The cells show the pictures themselves, side by side where the width allows, one
// under the other in a narrow window.
void FamilyScreensTest::vaultCellsShowTheirPictures() {
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("wedding.jpg"));
    // Much larger than the 480 pixels allowed for a thumbnail, so that one kept at full size could
    // not pass.
    QImage image(1600, 1200, QImage::Format_RGB32);
    image.fill(Qt::darkRed);
    QVERIFY(image.save(picture, "JPG"));
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    auto *vault = f.open(new FamilyVaultScreen);
    runTask(vault->addVaultItem(QStringLiteral("Wedding"), QStringLiteral("photo"), picture));
    // No file of this name is ever written, so the item is added all the same and its cell has no
    // picture.
    runTask(vault->addVaultItem(QStringLiteral("Lost"), QStringLiteral("record"), dir.filePath("gone.jpg")));
    runTask(vault->addVaultItem(QStringLiteral("Letter"), QStringLiteral("letter"), picture));
    VaultGrid *grid = vault->grid();
    QVERIFY(isShown(grid));
    QCOMPARE(vault->shownTitles(), (QStringList{"Wedding", "Lost", "Letter"}));
    const QPixmap thumb = grid->gridModel()->thumbnail(0);
    QVERIFY(!thumb.isNull());
    QVERIFY(std::max(thumb.width(), thumb.height()) <= 480); // read scaled down, not whole
    // JPEG does not keep colours exactly, so the dark red, whose red part is 128, is tested
    // against a limit and not for equality.
    QCOMPARE(thumb.toImage().pixelColor(thumb.width() / 2, thumb.height() / 2).red() > 100, true);
    QVERIFY(grid->gridModel()->thumbnail(1).isNull()); // a picture that cannot be read
    // Drawn: the middle of the first cell's picture is the picture's colour.
    const QRect first = grid->cellRect(0); // lays the cells out
    QVERIFY(!first.isEmpty());
    const QImage shot = grid->viewport()->grab().toImage();
    // A third of the way down the cell lies within its picture. Asking for little green as well as
    // enough red rules out a pale background, whose red is high too.
    const QColor middle = shot.pixelColor(first.center().x(), first.top() + first.height() / 3);
    QVERIFY2(middle.red() > 100 && middle.green() < 60, qPrintable(middle.name()));

    QVERIFY(grid->columns() >= 2);
    QCOMPARE(grid->cellRect(1).top(), grid->cellRect(0).top());
    QVERIFY(grid->cellRect(1).left() > grid->cellRect(0).right());
    // Narrows the window's content to 320 and leaves its height alone, which has to bring the grid
    // from two or more columns down to one.
    f.window->root()->resize(320, f.window->root()->height());
    QTRY_COMPARE_WITH_TIMEOUT(grid->columns(), 1, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(grid->cellRect(1).top() > grid->cellRect(0).bottom(), 60000);

    // Enter on the current cell opens it.
    grid->setFocus();
    // Row 2 is the letter. It is neither the first cell nor the one last looked at, so Enter has
    // to open the current cell.
    grid->setCurrentIndex(grid->gridModel()->index(2, 0));
    QTest::keyClick(grid, Qt::Key_Return);
    QVERIFY(f.waitUntil([&] { return f.overlay<AlertDialog>() != nullptr; }));
    QCOMPARE(f.overlay<AlertDialog>()->title(), QStringLiteral("Letter"));
}

void FamilyScreensTest::closingWithTheSheetOpen() {
    Tree t;
    // Guarded pointers turn null when the widgets are destroyed, so the wait below can watch for
    // the end of both.
    QPointer<AddMemberSheet> sheet = t.openSheet();
    typeInto(sheet->nameField()->lineEdit(), QStringLiteral("Ann"));
    QPointer<FamilyTreeScreen> screen(t.screen);
    // The typed name does not hold this up with a question: the screens are closed from outside,
    // and the sheet has to go with its page without a notice.
    t.f.closeScreens();
    QVERIFY(t.f.waitUntil([&] { return screen.isNull() && sheet.isNull(); }));
    QCOMPARE(t.f.snackBars(), QStringList{});
}

// The keyboard after a sheet of the family pages closes: back on the button that
// opened it (a space opens it again), or, where that button went away with the
// onboarding, held by the page, so that a space presses nothing. (It lay on the back
// arrow, and the space left the page.)
void FamilyScreensTest::aClosedSheetGivesTheKeyboardBack_data() {
    QTest::addColumn<QString>("opener");
    QTest::newRow("add sheet from the floating Add Member") << "Add Member";
    QTest::newRow("add sheet from Start Building, which goes") << "Start Building";
    QTest::newRow("vault sheet from Add Item") << "Add Item";
    QTest::newRow("vault page from the Family Vault action") << "Family Vault";
}

void FamilyScreensTest::aClosedSheetGivesTheKeyboardBack() {
    QFETCH(QString, opener);
    // The desktop's picker: the file chooser in the window, which hides itself first.
    platform::ScopedService<MediaPicker> picker(std::make_shared<platform::media::FileDialogMediaPicker>());
    QTemporaryDir folder;
    // A small file for the chooser to find; the test uses its name and not its content.
    QImage(4, 4, QImage::Format_RGB32).save(folder.filePath(QStringLiteral("cake.jpg")));
    Tree t;
    QWidget *page = t.screen;
    // The page is where the opener is looked for, and the widget that is to hold the keyboard if
    // the opener disappears.
    if (opener == QLatin1String("Add Item")) page = t.f.open(new FamilyVaultScreen);
    QAbstractButton *button = findButton(opener, page);
    QVERIFY(button);
    button->setFocus();
    // The space goes to whatever has the focus, so the sheet opens as it does for someone using
    // only the keyboard, and the opener is what had the focus before.
    typeAtFocus(page, QStringLiteral(" "));
    if (opener == QLatin1String("Family Vault")) {
        QVERIFY(t.f.waitUntil([&] { return t.f.top<FamilyVaultScreen>(); }));
        // Sent to the window and not to a widget, as a key from the system is, so that whatever
        // handles Escape for the page gets it.
        QTest::keyClick(page->window()->windowHandle(), Qt::Key_Escape);
        QVERIFY(t.f.waitUntil([&] { return t.f.top() == t.screen; }));
    } else {
        QVERIFY(t.f.waitUntil([&] { return t.f.overlay() != nullptr; }));
        settle();
        if (opener == QLatin1String("Add Item")) {
            tap(findButton(QStringLiteral("Gallery"), t.f.overlay()));
            QFileDialog *chooser = nullptr;
            QVERIFY(
                t.f.waitUntil([&] { return t.f.overlay() && (chooser = t.f.overlay()->findChild<QFileDialog *>()); }));
            // The chooser is up, its file name field on screen.
            QVERIFY(t.f.waitUntil([&] {
                const auto *field = chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                return isShown(chooser) && isShown(field);
            }));
            // With the folder set first, the bare file name typed below is enough to name the
            // picture.
            chooser->setDirectory(folder.path());
            auto *name = chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            typeInto(name, QStringLiteral("cake.jpg"));
            pressEnter(name);
            QVERIFY(t.f.waitUntil([&] { return t.f.snackBars() == QStringList{"Item added to vault"}; }));
        } else {
            typeInto(t.f.overlay<AddMemberSheet>()->nameField()->lineEdit(), QStringLiteral("Ann"));
            tap(findButton(QStringLiteral("Add Member"), t.f.overlay()));
            // Waits for the row, since it is the first member that makes the onboarding and its
            // "Start Building" button go away.
            QVERIFY(t.f.waitUntil([&] { return t.rows() == QStringList{"Ann"}; }));
        }
        // The keyboard is given back when the overlay closes, so the focus is read only after it
        // has gone.
        QVERIFY(t.f.waitUntil([&] { return !t.f.overlay(); }));
    }
    settle();
    const bool gone = opener == QLatin1String("Start Building");
    // Three of the openers are still there and have to hold the focus themselves. "Start Building"
    // went with the onboarding, so its page holds it.
    QCOMPARE(QApplication::focusWidget(), gone ? page : static_cast<QWidget *>(button));

    const int pages = t.f.navigator()->pageCount();
    typeAtFocus(page, QStringLiteral(" "));
    settle();
    // Had the focus landed on the back arrow, the space would have closed the page and the count
    // would have dropped by one.
    QVERIFY(t.f.navigator()->pageCount() >= pages); // nothing went back
    // With the page itself holding the keyboard the space does nothing at all; with the opener
    // holding it, its sheet or page opens a second time.
    if (gone) QVERIFY(!t.f.overlay() && t.f.top() == page);
    else QVERIFY(t.f.waitUntil([&] { return t.f.overlay() || t.f.navigator()->pageCount() > pages; })); // again
    // The two ways through the add sheet each leave one member and the vault's ways none, so the
    // second space must not have added anybody.
    QCOMPARE(t.screen->members().size(),
             opener == QLatin1String("Add Item") || opener == QLatin1String("Family Vault") ? 0 : 1);
}

// Escape or a tap beside the add sheet with a name or place typed asks "Discard this
// family member?": "Keep editing" keeps the sheet as it was, "Discard" closes it adding
// nobody. With nothing typed, or blanks alone (a space), it closes at once.
void FamilyScreensTest::closingTheAddSheetAsksBeforeItDropsWhatWasTyped_data() {
    QTest::addColumn<QString>("typed"); // "name", "place", ""
    QTest::addColumn<QString>("text");  // what is typed there
    QTest::addColumn<QString>("how");
    QTest::newRow("a name, Escape") << "name"
                                    << "Ann"
                                    << "escape";
    QTest::newRow("a place, a tap beside it") << "place"
                                              << "Leeds"
                                              << "scrim";
    QTest::newRow("nothing, Escape") << ""
                                     << ""
                                     << "escape";
    QTest::newRow("a space in the name, Escape") << "name"
                                                 << " "
                                                 << "escape";
    QTest::newRow("blanks in the place, a tap beside it") << "place"
                                                          << "   "
                                                          << "scrim";
}

void FamilyScreensTest::closingTheAddSheetAsksBeforeItDropsWhatWasTyped() {
    QFETCH(QString, typed);
    QFETCH(QString, text);
    QFETCH(QString, how);
    Tree t;
    QPointer<AddMemberSheet> sheet = t.openSheet();
    QVERIFY(sheet);
    if (typed == QLatin1String("name")) typeInto(sheet->nameField()->lineEdit(), text);
    if (typed == QLatin1String("place")) typeInto(sheet->placeField()->lineEdit(), text);
    // At most one of the two fields is filled in each row, so both joined together are just the
    // text that was typed.
    QCOMPARE(sheet->nameField()->text() + sheet->placeField()->text(), text); // as typed
    const auto close = [&] {
        if (how == QLatin1String("escape")) QTest::keyClick(t.screen->window()->windowHandle(), Qt::Key_Escape);
        else tapOutsideOverlay(t.f.navigator());
    };
    const auto asking = [&] {
        return t.f.overlay() && hasText(QStringLiteral("Discard this family member?"), t.f.overlay()) &&
               hasText(QStringLiteral("They have not been added to your tree."), t.f.overlay());
    };
    close();
    // Blanks are not worth a question here, although the sheet would accept them as a name if "Add
    // Member" were pressed.
    if (text.trimmed().isEmpty()) {
        QVERIFY(t.f.waitUntil([&] { return !t.f.overlay(); }));
        QVERIFY(t.screen->members().isEmpty());
        return;
    }
    QVERIFY(t.f.waitUntil(asking));
    tap(findButton(QStringLiteral("Keep editing"), t.f.overlay()));
    // The very sheet that was open before has to be on top again, not a new one filled with the
    // same text.
    QVERIFY(t.f.waitUntil([&] { return t.f.overlay() == sheet; }));
    QCOMPARE(sheet->nameField()->text() + sheet->placeField()->text(), text);

    close();
    QVERIFY(t.f.waitUntil(asking));
    tap(findButton(QStringLiteral("Discard"), t.f.overlay()));
    QVERIFY(t.f.waitUntil([&] { return !t.f.overlay(); }));
    QVERIFY(t.screen->members().isEmpty());
    // One page fewer would mean that the close had gone through the sheet and taken the tree page
    // with it.
    QCOMPARE(t.f.navigator()->pageCount(), 2); // the tree stays
}

void FamilyScreensTest::shellKeepsTheTreeAcrossTabs() {
    ScreenFixture f(testsupport::kestruneOptions());
    KestruneShell *shell = openShell(f);
    // The Family page is at index 3 and exists before its tab is first chosen; the cast makes sure
    // that the tab order has not changed.
    auto *tree = qobject_cast<FamilyTreeScreen *>(shell->tabs()->page(3));
    QVERIFY(tree);
    tap(shell->tabs()->destinations().at(3));
    QVERIFY(f.waitUntil([&] { return isShown(tree); }));
    FamilyMember ann = person("1", "Ann");
    // Added through the page while it shows. Leaving for tab 0 only hides the page, so the member
    // has to be in the same list on return.
    tree->addMember(ann);
    tap(shell->tabs()->destinations().at(0));
    QVERIFY(f.waitUntil([&] { return !isShown(tree); }));
    tap(shell->tabs()->destinations().at(3));
    QVERIFY(f.waitUntil([&] { return isShown(tree); }));
    // The same object is expected: the shell must keep the page and not build a new one each time
    // the tab is chosen.
    QCOMPARE(shell->tabs()->page(3), tree);
    QCOMPARE(rowTitles(tree->memberList(), QStringLiteral("personNode")), QStringList{"Ann"});
}

// Tab goes through the Family tab of the shell and on round it, never held in the tree:
// from the vault to "More", to the tree (one stop: the arrows move between its
// members), to "Add Member", to the tab bar's chosen "Family" and back to the vault;
// Shift+Tab the same way back. Three members in the tree, each key to the control that
// holds the keyboard. The tree once took Tab round inside itself for good.
void FamilyScreensTest::tabGoesThroughTheTreeAndOn_data() {
    QTest::addColumn<bool>("forward");
    QTest::newRow("Tab") << true;
    QTest::newRow("Shift+Tab") << false;
}

void FamilyScreensTest::tabGoesThroughTheTreeAndOn() {
    QFETCH(bool, forward);
    ScreenFixture f(testsupport::kestruneOptions());
    KestruneShell *shell = openShell(f);
    auto *tree = qobject_cast<FamilyTreeScreen *>(shell->tabs()->page(3));
    QVERIFY(tree);
    shell->tabs()->selectTab(3);
    for (const char *name : {"Ann", "Bob", "Cid"}) runTask(tree->addMember(person(name, name)));
    QVERIFY(f.waitUntil([&] { return isShown(tree->treeArea()) && tree->memberList()->count() == 3; }));
    // Coming to the tab can bring up its tip. The bars are cleared so that the controls listed
    // below are the only stops that matter.
    f.window->snackBars()->clearSnackBars();
    settle();

    auto *vault = tree->findChild<QToolButton *>(QStringLiteral("familyVaultButton"));
    auto *more = tree->findChild<QToolButton *>(QStringLiteral("familyTreeMoreButton"));
    // The stops in the order Tab visits them. The ring closes from the last, the chosen tab, back
    // to the first, the vault button.
    QList<QWidget *> stops{vault, more, tree->memberList(), tree->addButton(), shell->tabs()->destinations().at(3)};
    QVERIFY(!stops.contains(nullptr));
    // Shift+Tab has to walk the same ring the other way, so the reversed list serves as the
    // expected order and the loop stays the same.
    if (!forward) std::reverse(stops.begin(), stops.end());
    stops.first()->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    QVERIFY(f.waitUntil([&] { return stops.first()->hasFocus(); }));
    const auto name = [](const QWidget *w) {
        return w ? QString::fromLatin1(w->metaObject()->className()) + QLatin1Char('#') + w->objectName()
                 : QStringLiteral("nothing");
    };
    for (int step = 1; step <= stops.size(); ++step) {
        // Each key goes to the widget that holds the keyboard now and not to the one expected, so
        // a focus caught inside the tree shows as a wrong stop.
        QWidget *at = QApplication::focusWidget();
        QVERIFY(at);
        QTest::keyClick(at, Qt::Key_Tab, forward ? Qt::NoModifier : Qt::ShiftModifier);
        settle();
        // With five stops, presses 1 to 4 lead to stops 1 to 4 and press 5 gives 5 % 5 = 0, the
        // start, which shows that the ring closes.
        QWidget *wanted = stops.at(step % stops.size());
        QVERIFY2(wanted->hasFocus(), qPrintable(QStringLiteral("press %1: %2 holds the keyboard, not %3")
                                                    .arg(step)
                                                    .arg(name(QApplication::focusWidget()), name(wanted))));
    }
}

// The card the keyboard is on is always in sight: on the Family tab of a 900x600 window
// with ten people, the tab's tip showing, each card the keyboard moves to lies whole
// within the tree's view, clear of the tip: Tab into the tree and Down to the last; End,
// then Up to the first; Tab out from the last and, the tree panned back to its top,
// Shift+Tab in again onto it. Enter then opens the profile of the card in sight.
void FamilyScreensTest::theKeyboardsCardIsInSight_data() {
    QTest::addColumn<QString>("way");
    QTest::newRow("Tab, then Down") << QStringLiteral("down");
    QTest::newRow("End, then Up") << QStringLiteral("up");
    QTest::newRow("Shift+Tab back onto the last") << QStringLiteral("back");
}

void FamilyScreensTest::theKeyboardsCardIsInSight() {
    QFETCH(QString, way);
    ScreenFixture f(testsupport::kestruneOptions());
    // Set before the shell is made. In a window this low ten people do not all fit, which is what
    // makes the tree scroll to the keyboard's card.
    f.resizeWindow(QSize(900, 600));
    KestruneShell *shell = openShell(f);
    auto *tree = qobject_cast<FamilyTreeScreen *>(shell->tabs()->page(3));
    QVERIFY(tree);
    for (int n = 1; n <= 10; ++n)
        runTask(tree->addMember(person(QString::number(n), QStringLiteral("Member %1").arg(n))));
    tap(shell->tabs()->destinations().at(3));
    const QString tip = KestruneShell::tabTips().at(3).text;
    // The tip has to be up before the keys are pressed, because the cards must stay clear of it.
    QVERIFY(f.waitUntil([&] { return f.window->snackBarText() == tip; }));
    RowList *list = tree->memberList();
    QVERIFY(f.waitUntil([&] { return isShown(tree->treeArea()) && list->count() == 10; }));
    settle();

    // Faults are gathered and reported together at the end, so one run names every card that was
    // hidden and not just the first.
    QStringList faults;
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        settle();
    };
    // The card the keyboard is on, as the person sees it.
    const auto look = [&] {
        if (!list->hasFocus()) {
            faults << QStringLiteral("the tree does not hold the keyboard");
            return;
        }
        // notWhollyShown gives an empty text for a card that shows whole, and otherwise the
        // reason, which is kept for the report.
        if (const QString why = notWhollyShown(RowRef{list, list->currentRow()}); !why.isEmpty()) faults << why;
    };
    auto *more = tree->findChild<QToolButton *>(QStringLiteral("familyTreeMoreButton"));
    // "More" is the stop just before the tree, so one Tab from here enters the tree as a person
    // would, on its first row.
    more->setFocus(Qt::TabFocusReason);
    QVERIFY(f.waitUntil([&] { return more->hasFocus(); }));
    press(Qt::Key_Tab);
    QCOMPARE(list->currentRow(), 0);
    look();
    if (way == QStringLiteral("down")) {
        // Looks after every single press, from row 1 to row 9, as a card may be hidden in the
        // middle of the way and in sight at both ends.
        for (int row = 1; row < list->count(); ++row) {
            press(Qt::Key_Down);
            QCOMPARE(list->currentRow(), row);
            look();
        }
    } else if (way == QStringLiteral("up")) {
        press(Qt::Key_End);
        QCOMPARE(list->currentRow(), list->count() - 1);
        look();
        // From row 8 back to row 0; row 9 was looked at after End.
        for (int row = list->count() - 2; row >= 0; --row) {
            press(Qt::Key_Up);
            QCOMPARE(list->currentRow(), row);
            look();
        }
    } else {
        press(Qt::Key_End);
        press(Qt::Key_Tab);
        QVERIFY(tree->addButton()->hasFocus());
        // The list still has its last row as the current one, but the view is moved away from it.
        // Coming back does not change the current row, so the scrolling must follow the focus and
        // not only a change of row.
        tree->treeArea()->verticalScrollBar()->setValue(0);
        settle();
        press(Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(list->currentRow(), list->count() - 1);
        look();
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    // If the tip had gone in the meantime, the cards would have been checked with nothing in their
    // way.
    QCOMPARE(f.window->snackBarText(), tip);

    // Taken before Enter, so that the opened profile is compared with the row the keyboard was on
    // at that time.
    const int seen = list->currentRow();
    press(Qt::Key_Return);
    QVERIFY(f.waitUntil([&] { return f.top<PersonProfileScreen>(); }));
    QCOMPARE(f.top<PersonProfileScreen>()->title(), list->row(seen).title);
}

// ---- profile

void FamilyScreensTest::profileShowsTheMember() {
    FamilyMember ann = person("7", "Ann");
    ann.gender = QStringLiteral("other");
    ann.birthDate = QDate(1931, 2, 2);
    {
        // The block ends this profile and its fixture before the second one is made below.
        Profile p(ann);
        QCOMPARE(p.screen->title(), QStringLiteral("Ann"));
        QVERIFY(hasText(QStringLiteral("b. 1931"), p.screen));
        // Without a birth place the row does not exist at all; it is not merely hidden or empty.
        QVERIFY(!p.screen->findChild<QWidget *>(QStringLiteral("birthPlaceRow")));
        auto *icon = p.screen->findChild<platform::ui::IconLabel *>(QStringLiteral("genderIcon"));
        // "other" gets the same icon here as on the tree, where personRow checks it.
        QCOMPARE(icon->iconName(), QStringLiteral("woman"));
        for (const char *text :
             {"Stories & Memories", "Memories mentioning Ann", "Photos & Documents", "Media tagged to Ann",
              "Health History", "Health observations and family history", "Relationships", "Family connections"})
            QVERIFY2(hasText(QString::fromUtf8(text), p.screen), text);
        // The edit dialog's Birth Place starts empty for a member without one.
        AlertDialog *edit = p.openEdit();
        QCOMPARE(findField(QStringLiteral("Name"), edit)->text(), QStringLiteral("Ann"));
        QCOMPARE(findField(QStringLiteral("Birth Place"), edit)->text(), QString());
        QCOMPARE(Profile::bio(edit)->toPlainText(), QString());
    }
    // The member was copied into nothing that lasts, so it can be given a place now and serve for
    // the second profile.
    ann.birthPlace = QStringLiteral("Cork");
    Profile p(ann);
    QVERIFY(isShown(p.screen->findChild<QWidget *>(QStringLiteral("birthPlaceRow"))));
    QVERIFY(hasText(QStringLiteral("Cork"), p.screen));
}

// The ids need no stored member behind them: the page gets just this one person, and a line for a
// link appears because the link is set.
void FamilyScreensTest::relationshipsDialog_data() {
    QTest::addColumn<QString>("parentId");
    QTest::addColumn<QString>("spouseId");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("no links") << ""
                              << "" << QStringList{"Relationship: child"};
    QTest::newRow("parent") << "1"
                            << "" << QStringList{"Relationship: child", "Has Parent 1 linked"};
    QTest::newRow("spouse") << ""
                            << "2" << QStringList{"Relationship: child", "Has spouse linked"};
}

void FamilyScreensTest::relationshipsDialog() {
    QFETCH(QString, parentId);
    QFETCH(QString, spouseId);
    QFETCH(QStringList, lines);
    FamilyMember m = person("9", "Kim");
    m.relationship = QStringLiteral("child");
    m.parentId = parentId;
    m.spouseId = spouseId;
    Profile p(m);
    tap(findButton(QStringLiteral("Relationships"), p.screen));
    settle();
    auto *dialog = p.f.overlay<AlertDialog>();
    QVERIFY(dialog);
    QCOMPARE(dialog->title(), QStringLiteral("Kim's Relationships"));
    QStringList shown;
    // An icon label is a QLabel as well, so icons are skipped to leave only the lines of text. The
    // comparison below then covers their number and order too.
    for (QLabel *label : dialog->content()->findChildren<QLabel *>())
        if (!qobject_cast<platform::ui::IconLabel *>(label)) shown << label->text();
    QCOMPARE(shown, lines);
    tap(findButton(QStringLiteral("Close"), dialog));
    QVERIFY(p.f.waitUntil([&] { return !p.f.overlay(); }));
}

void FamilyScreensTest::sectionInfo() {
    Profile p(person("9", "Kim"));
    tap(findButton(QStringLiteral("Health History"), p.screen));
    settle();
    auto *dialog = p.f.overlay<AlertDialog>();
    QCOMPARE(dialog->title(), QStringLiteral("Health History"));
    QCOMPARE(dialog->textLabel()->text(),
             QStringLiteral("Health observations for Kim extracted from memories. Enable the Health Sync module to "
                            "build family health patterns."));
    tap(findButton(QStringLiteral("OK"), dialog));
    QVERIFY(p.f.waitUntil([&] { return !p.f.overlay(); }));
    // sectionText is static and builds the text from the section's title and the person's name, so
    // the other two sections are checked without opening their dialogs.
    QCOMPARE(PersonProfileScreen::sectionText("Stories & Memories", "Kim"),
             QStringLiteral("Memories mentioning Kim will appear here. Create new memories and tag Kim to build this "
                            "section."));
    QCOMPARE(PersonProfileScreen::sectionText("Photos & Documents", "Kim"),
             QStringLiteral("Photos and documents related to Kim. Add items to the Family Vault and tag them to see "
                            "them here."));
}

void FamilyScreensTest::editWritesTheStoredEntry_data() {
    // The bio box opens empty even when a bio is stored, so an empty box alone does not tell
    // whether the person cleared it. This column separates a box never touched, which keeps the
    // old text, from one typed in and then emptied, which stores "".
    QTest::addColumn<bool>("typeBio");
    QTest::addColumn<QString>("bioTyped");
    QTest::addColumn<QJsonValue>("bioStored");
    QTest::newRow("bio untouched keeps the stored one") << false << "" << QJsonValue("Grew up by the sea");
    QTest::newRow("bio typed") << true << "Loves tea" << QJsonValue("Loves tea");
    QTest::newRow("bio typed then cleared") << true << "" << QJsonValue("");
}

void FamilyScreensTest::editWritesTheStoredEntry() {
    QFETCH(bool, typeBio);
    QFETCH(QString, bioTyped);
    QFETCH(QJsonValue, bioStored);
    FamilyMember m = person("42", "Ann");
    m.birthPlace = QStringLiteral("Cork");
    Profile p(m);
    const QJsonObject other{{"id", "41"}, {"name", "Bob"}, {"bio", "b"}};
    // Saved after the page was opened: the page works from the member it was given, and Save has
    // to find the entry by its id in the list as it is at that time.
    runTask(LocalStorage::saveFamilyMembers(QJsonArray{other, QJsonObject{{"id", "42"},
                                                                          {"name", "Ann"},
                                                                          {"bio", "Grew up by the sea"},
                                                                          {"birth_place", "Cork"},
                                                                          {"relationship_type", "aunt"}}}));
    AlertDialog *edit = p.openEdit();
    typeInto(findField(QStringLiteral("Name"), edit), QStringLiteral("Ann Byrne"));
    typeInto(findField(QStringLiteral("Birth Place"), edit), QString());
    if (typeBio) {
        // Typing one letter marks the box as touched; then its text is set to the row's value,
        // which for the last row leaves it empty again.
        typeInto(Profile::bio(edit), QStringLiteral("x"));
        Profile::bio(edit)->setPlainText(bioTyped);
    }
    tap(findButton(QStringLiteral("Save"), edit));
    QVERIFY(p.f.waitUntil([&] { return p.f.snackBars() == QStringList{"Member updated"}; }));
    QVERIFY(!p.f.overlay());
    const QJsonArray stored = LocalStorage::getFamilyMembers();
    QCOMPARE(stored.size(), 2);
    // The entry in front has to come through unchanged, its bio included, since the whole list is
    // written for one edit.
    QCOMPARE(stored[0].toObject(), other);
    const QJsonObject ann = stored[1].toObject();
    QCOMPARE(ann.value("name"), QJsonValue("Ann Byrne"));
    // A cleared place is stored as an empty text; the old "Cork" must not survive because the
    // field was left blank.
    QCOMPARE(ann.value("birth_place"), QJsonValue(""));
    QCOMPARE(ann.value("bio"), bioStored);
    // The page's member had no relationship given to it, while the stored entry says "aunt".
    // Saving changes the edited fields and must not carry the rest of the page's copy into the
    // store.
    QCOMPARE(ann.value("relationship_type"), QJsonValue("aunt"));
    // The page shows what was saved, and so does the next edit (the Bio opens empty).
    QCOMPARE(p.screen->title(), QStringLiteral("Ann Byrne"));
    QVERIFY(findLabel(QStringLiteral("Ann Byrne"), p.screen));
    QVERIFY(!findLabel(QStringLiteral("Cork"), p.screen));
    edit = p.openEdit();
    QCOMPARE(findField(QStringLiteral("Name"), edit)->text(), QStringLiteral("Ann Byrne"));
    QCOMPARE(findField(QStringLiteral("Birth Place"), edit)->text(), QString());
    QCOMPARE(Profile::bio(edit)->toPlainText(), QString());
}

void FamilyScreensTest::editOfAMemberNeverStoredAddsItsEntry() {
    // A member added on the tree, never stored: saving adds its entry, dated when it was
    // added, so that the edit is kept and the activity page sees it.
    const QDateTime added = QDateTime::currentDateTime().addSecs(-3 * 3600);
    // The id is the moment of adding in milliseconds since the epoch. Saving has to take
    // created_at from it, and three hours back is far enough from now to tell the two apart.
    FamilyMember m = person(QString::number(added.toMSecsSinceEpoch()), "Ann");
    m.relationship = QStringLiteral("cousin");
    Profile p(m);
    const QJsonObject kept{{"id", "1"}, {"name", "Bob"}};
    runTask(LocalStorage::saveFamilyMembers(QJsonArray{kept}));
    AlertDialog *edit = p.openEdit();
    typeInto(findField(QStringLiteral("Birth Place"), edit), QStringLiteral("Galway"));
    tap(findButton(QStringLiteral("Save"), edit));
    QVERIFY(p.f.waitUntil([&] { return p.f.snackBars() == QStringList{"Member updated"}; }));
    const QJsonArray stored = LocalStorage::getFamilyMembers();
    // The new entry joins the one already stored and does not replace it.
    QCOMPARE(stored.size(), 2);
    QCOMPARE(stored[0].toObject(), kept);
    const QJsonObject entry = storedEntry(m.id);
    QCOMPARE(entry.value("name"), QJsonValue("Ann"));
    QCOMPARE(entry.value("birth_place"), QJsonValue("Galway"));
    QCOMPARE(entry.value("relationship_type"), QJsonValue("cousin"));
    // The bio box was not touched, so the new entry gets no bio key at all, not even an empty one.
    QVERIFY(!entry.contains("bio"));
    // Both times are compared as milliseconds, so the zone that created_at is written in does not
    // matter.
    QCOMPARE(QDateTime::fromString(entry.value("created_at").toString(), Qt::ISODateWithMs).toMSecsSinceEpoch(),
             added.toMSecsSinceEpoch());
    // A second save finds the entry now and adds no other.
    edit = p.openEdit();
    typeInto(Profile::bio(edit), QStringLiteral("Sings"));
    tap(findButton(QStringLiteral("Save"), edit));
    // Both saves show the same words, so the second is known by the number of notices.
    QVERIFY(p.f.waitUntil([&] { return p.f.snackBars().size() == 2; }));
    QCOMPARE(LocalStorage::getFamilyMembers().size(), 2);
    QCOMPARE(storedEntry(m.id).value("bio"), QJsonValue("Sings"));
    QCOMPARE(storedEntry(m.id).value("birth_place"), QJsonValue("Galway")); // pre-filled with the saved place
}

// After "Member updated" the birth place shows on the profile and in the edit form, and
// the tree shows the edit once the profile closes.
void FamilyScreensTest::anEditShows() {
    Tree t;
    t.add(QStringLiteral("Ann"));
    // Activates the first row through the list, which has to open the profile just as a tap on the
    // card does.
    t.screen->memberList()->activate(0);
    QVERIFY(t.f.waitUntil([&] { return t.f.top<PersonProfileScreen>() != nullptr; }));
    auto *profile = t.f.top<PersonProfileScreen>();
    QVERIFY(!profile->findChild<QWidget *>(QStringLiteral("birthPlaceRow")));
    tap(profile->findChild<QToolButton *>(QStringLiteral("editMemberButton")));
    QVERIFY(t.f.waitUntil([&] { return t.f.overlay<AlertDialog>() != nullptr; }));
    AlertDialog *edit = t.f.overlay<AlertDialog>();
    typeInto(findField(QStringLiteral("Name"), edit), QStringLiteral("Ann Byrne"));
    typeInto(findField(QStringLiteral("Birth Place"), edit), QStringLiteral("Galway"));
    tap(findButton(QStringLiteral("Save"), edit));
    QVERIFY(t.f.waitUntil([&] { return t.f.snackBars() == QStringList{"Member updated"}; }));
    QVERIFY(t.f.waitUntil([&] { return !t.f.overlay(); }));
    // Looked for on the profile that is already open: it has to redraw itself after saving,
    // without being opened again.
    QVERIFY(findLabel(QStringLiteral("Galway"), profile));
    QVERIFY(findLabel(QStringLiteral("Ann Byrne"), profile));
    tap(profile->findChild<QToolButton *>(QStringLiteral("editMemberButton")));
    QVERIFY(t.f.waitUntil([&] { return t.f.overlay<AlertDialog>() != nullptr; }));
    edit = t.f.overlay<AlertDialog>();
    QCOMPARE(findField(QStringLiteral("Name"), edit)->text(), QStringLiteral("Ann Byrne"));
    QCOMPARE(findField(QStringLiteral("Birth Place"), edit)->text(), QStringLiteral("Galway"));
    tap(findButton(QStringLiteral("Cancel"), edit));
    QVERIFY(t.f.waitUntil([&] { return !t.f.overlay(); }));
    t.f.navigator()->pop();
    // Going back has to bring the new name into the tree, which was built before the edit and
    // stayed underneath the profile.
    QVERIFY(t.f.waitUntil([&] { return t.rows() == QStringList{"Ann Byrne"}; }));
    // The row shows only the name and years, so the place is checked on the member itself.
    QCOMPARE(t.screen->members().at(0).birthPlace, QStringLiteral("Galway"));
}

void FamilyScreensTest::failedWriteKeepsTheDialogAndSaysNothing() {
    Profile p(person("5", "Ann"));
    AlertDialog *edit = p.openEdit();
    LocalStorage::resetForTests(); // the store is gone: reading and writing fail
    // A guarded pointer, because a dialog that closed by mistake would take the button with it;
    // the wait would then fail instead of reading a dead object.
    QPointer<QAbstractButton> save = findButton(QStringLiteral("Save"), edit);
    tap(save);
    // The button is given back once the write has ended.
    QVERIFY(p.f.waitUntil([&] { return save && save->isEnabled(); }));
    // The same dialog is still on top, so what was typed is not lost with the failed write.
    QCOMPARE(p.f.overlay<AlertDialog>(), edit);
    QVERIFY(findButton(QStringLiteral("Save"), edit)->isEnabled()); // it can be tried again
    QCOMPARE(p.f.requestedSnackBars(), QStringList{});
}

void FamilyScreensTest::closingWithTheEditDialogOpen() {
    Profile p(person("5", "Ann"));
    AlertDialog *edit = p.openEdit();
    // The name is changed so that there is something that could be saved wrongly when the page
    // goes.
    typeInto(findField(QStringLiteral("Name"), edit), QStringLiteral("Anne"));
    QPointer<PersonProfileScreen> screen(p.screen);
    QPointer<AlertDialog> dialog(edit);
    // Closing from outside does not stop to ask about the typed name; the dialog has to be
    // destroyed together with its page.
    p.f.closeScreens();
    QVERIFY(p.f.waitUntil([&] { return screen.isNull() && dialog.isNull(); }));
    QCOMPARE(LocalStorage::getFamilyMembers(), QJsonArray{}); // nothing saved without "Save"
    QCOMPARE(p.f.requestedSnackBars(), QStringList{});
}

// ---- vault

void FamilyScreensTest::vaultAddsAPickedPicture() {
    ScopedTestMediaPicker picker;
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    auto *vault = f.open(new FamilyVaultScreen);
    QVERIFY(isShown(vault->emptyView()));
    QVERIFY(hasText(QStringLiteral("No items in the vault yet"), vault));
    tap(findButton(QStringLiteral("Add Item"), vault));
    settle();
    QWidget *sheet = f.overlay();
    QVERIFY(sheet);
    QVERIFY(hasText(QStringLiteral("Add Vault Item"), sheet));
    QCOMPARE(findField(QStringLiteral("e.g., \"Grandma's Recipe\""), sheet)->text(), QString());
    auto *category = sheet->findChild<QComboBox *>(QStringLiteral("vaultCategory"));
    QStringList labels;
    for (int i = 0; i < category->count(); ++i) labels << category->itemText(i);
    QCOMPARE(labels, (QStringList{"Photo", "Recipe", "Letter", "Record", "Certificate"}));
    QCOMPARE(category->currentText(), QStringLiteral("Photo"));
    // Moves from "Photo" to "Recipe"; the stored category is the lower-case word and not this
    // label.
    category->setCurrentIndex(1);
    picker->enqueue(pickedAt(QStringLiteral("/nowhere/cake.jpg")));
    tap(findButton(QStringLiteral("Camera"), sheet));
    QVERIFY(f.waitUntil([&] { return f.snackBars() == QStringList{"Item added to vault"}; }));
    QCOMPARE(picker->requests().size(), 1);
    // The button decides the source, so "Camera" must ask for the camera, and the quality of 85
    // has to go along with the request.
    QCOMPARE(picker->requests()[0].source, PickSource::camera);
    QCOMPARE(picker->requests()[0].imageQuality, std::optional<int>(85));
    QCOMPARE(vault->items().size(), 1);
    const VaultItem &item = vault->items()[0];
    // A title left empty becomes "Untitled" in the item itself and not only in the grid.
    QCOMPARE(item.title, QStringLiteral("Untitled"));
    QCOMPARE(item.category, QStringLiteral("recipe"));
    QCOMPARE(item.filePath, QStringLiteral("/nowhere/cake.jpg"));
    QCOMPARE(vault->shownTitles(), QStringList{"Untitled"});
    QVERIFY(!isShown(vault->emptyView()));

    // The next sheet starts empty again; a title of blanks stays as typed.
    tap(findButton(QStringLiteral("Add Item"), vault));
    settle();
    sheet = f.overlay();
    // "Recipe" was chosen last time, so a sheet that remembered its category would show it here.
    QCOMPARE(sheet->findChild<QComboBox *>(QStringLiteral("vaultCategory"))->currentText(), QStringLiteral("Photo"));
    typeInto(findField(QStringLiteral("e.g., \"Grandma's Recipe\""), sheet), QStringLiteral("  "));
    picker->enqueue(pickedAt(QStringLiteral("/nowhere/b.jpg")));
    tap(findButton(QStringLiteral("Gallery"), sheet));
    QVERIFY(f.waitUntil([&] { return vault->items().size() == 2; }));
    // Only an empty title is replaced. Two spaces count as a title and are kept as they are.
    QCOMPARE(vault->shownTitles(), (QStringList{"Untitled", "  "}));
}

void FamilyScreensTest::vaultFilterHidesOtherCategories() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    auto *vault = f.open(new FamilyVaultScreen);
    // The filter is set before anything is added, so the photo arrives while only letters are
    // shown.
    tap(vault->chip(QStringLiteral("letter")));
    QCOMPARE(vault->selectedCategory(), QStringLiteral("letter"));
    vault->addVaultItem(QStringLiteral("Beach"), QStringLiteral("photo"), QStringLiteral("/nowhere/beach.jpg"));
    QVERIFY(f.waitUntil([&] { return f.snackBars() == QStringList{"Item added to vault"}; }));
    // The item was added, as the notice says, but it is filtered out. The empty view depends on
    // what the filter lets through and not on whether the vault holds anything.
    QVERIFY(isShown(vault->emptyView()));
    tap(vault->chip(QStringLiteral("photo")));
    QCOMPARE(vault->shownTitles(), QStringList{"Beach"});
    tap(vault->chip(QStringLiteral("all")));
    QCOMPARE(vault->shownTitles(), QStringList{"Beach"});
}

void FamilyScreensTest::vaultCancelledOrFailedPickAddsNothing() {
    ScopedTestMediaPicker picker;
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    auto *vault = f.open(new FamilyVaultScreen);
    picker->enqueueCancel();
    vault->showAddItemSheet();
    settle();
    tap(findButton(QStringLiteral("Gallery"), f.overlay()));
    // A cancelled pick leaves nothing on screen to wait for, so its end is judged by the picker's
    // record of requests.
    QVERIFY(f.waitUntil([&] { return picker->requests().size() == 1; }));
    // From here the camera is not available, so the next pick through "Camera" has to end without
    // a picture.
    picker->cameraAvailable = false;
    vault->showAddItemSheet();
    settle();
    tap(findButton(QStringLiteral("Camera"), f.overlay()));
    QVERIFY(f.waitUntil([&] { return picker->requests().size() == 2; }));
    QVERIFY(vault->items().isEmpty());
    QCOMPARE(f.requestedSnackBars(), QStringList{});
    QVERIFY(!f.overlay());
    // A pick that brings a picture adds it alone and alone says so: the two before added
    // and said nothing.
    picker->enqueue(pickedAt(QStringLiteral("/nowhere/cake.jpg")));
    vault->showAddItemSheet();
    settle();
    tap(findButton(QStringLiteral("Gallery"), f.overlay()));
    QVERIFY(f.waitUntil([&] { return !f.requestedSnackBars().isEmpty(); }));
    // Everything asked for during the whole test is in this list, so a notice from either earlier
    // pick would stand before this one.
    QCOMPARE(f.requestedSnackBars(), QStringList{"Item added to vault"});
    QCOMPARE(vault->items().size(), 1);
    QCOMPARE(vault->items().first().filePath, QStringLiteral("/nowhere/cake.jpg"));
}

void FamilyScreensTest::vaultSelectedChipStaysSelected() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    auto *vault = f.open(new FamilyVaultScreen);
    QVERIFY(vault->chip(QStringLiteral("all"))->isChecked());
    tap(vault->chip(QStringLiteral("record")));
    // A second tap on a checkable button would normally uncheck it. Here the chosen chip has to
    // stay checked, because one category must always be in force.
    tap(vault->chip(QStringLiteral("record")));
    QVERIFY(vault->chip(QStringLiteral("record"))->isChecked());
    QVERIFY(!vault->chip(QStringLiteral("all"))->isChecked());
    QCOMPARE(vault->selectedCategory(), QStringLiteral("record"));
}

void FamilyScreensTest::vaultDetailShowsPictureOrIcon() {
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("letter.jpg"));
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QVERIFY(image.save(picture, "JPG"));
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    auto *vault = f.open(new FamilyVaultScreen);
    vault->addVaultItem(QStringLiteral("Grandpa's letter"), QStringLiteral("letter"), picture);
    // This file is never written, so its detail dialog has to fall back to an icon.
    vault->addVaultItem(QStringLiteral("Lost"), QStringLiteral("record"), dir.filePath(QStringLiteral("gone.jpg")));

    // The cell's rectangle is in the viewport's coordinates, which is why the click goes to the
    // viewport and not to the grid.
    QTest::mouseClick(vault->grid()->viewport(), Qt::LeftButton, {}, vault->grid()->cellRect(0).center());
    QVERIFY(f.waitUntil([&] { return f.overlay<AlertDialog>(); }));
    auto *dialog = f.overlay<AlertDialog>();
    QCOMPARE(dialog->title(), QStringLiteral("Grandpa's letter"));
    QVERIFY(hasText(QStringLiteral("Category: letter"), dialog));
    QVERIFY(hasText(QStringLiteral("Added: ") + family_vault::dayText(vault->items()[0].addedAt), dialog));
    // The picture label is there in both cases and tells by this property whether it shows the
    // picture; for the second item, whose file is missing, it has to be false.
    QVERIFY(dialog->findChild<QLabel *>(QStringLiteral("vaultPicture"))->property("showsPicture").toBool());
    tap(findButton(QStringLiteral("Close"), dialog));
    QVERIFY(f.waitUntil([&] { return !f.overlay(); }));

    // Opened by its index, as the click on a cell has been tried already; 1 is the item without a
    // file.
    vault->showDetailDialog(1);
    settle();
    QVERIFY(!f.overlay<AlertDialog>()->findChild<QLabel *>("vaultPicture")->property("showsPicture").toBool());
    QVERIFY(hasText(QStringLiteral("Category: record"), f.overlay()));
}

// "Item added to vault" over a vault of 40 items (a grid that fills the page, under the
// floating "Add Item"), at 900x600 and 1400x900, in both schemes: the bar stands above
// "Add Item", which shows whole and takes a click; no cell in view and no scroll bar
// lies under the bar, the grid's view ending above it, as the vault opens and scrolled
// to its end; End brings the last cell whole into view above the bar.
void FamilyScreensTest::aBarOverTheVaultCoversNoControl_data() {
    QTest::addColumn<QSize>("window");
    QTest::addColumn<bool>("dark");
    for (const QSize size : {QSize(900, 600), QSize(1400, 900)})
        for (const bool dark : {false, true})
            QTest::newRow(qPrintable(QStringLiteral("%1x%2, %3")
                                         .arg(size.width())
                                         .arg(size.height())
                                         .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))))
                << size << dark;
}

void FamilyScreensTest::aBarOverTheVaultCoversNoControl() {
    QFETCH(QSize, window);
    QFETCH(bool, dark);
    // Applied before the window is made, so that everything in it is built in the scheme under
    // test.
    platform::ui::Theme::apply(ProductConfig::seedColor(),
                               dark ? platform::ui::Brightness::Dark : platform::ui::Brightness::Light);
    // The theme holds for the whole program, so light is put back even when a check ends the test
    // early. Declared before the fixture, the guard runs after the window has gone.
    const auto light =
        qScopeGuard([] { platform::ui::Theme::apply(ProductConfig::seedColor(), platform::ui::Brightness::Light); });
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    f.resizeWindow(window);
    const QStringList categories{"photo", "recipe", "letter", "record", "certificate"};
    // Thirty-nine items go straight into the store, and the fortieth is added through the page
    // below, since only that brings the notice. The categories repeat every five: item 1 is a
    // recipe, item 5 a photo.
    for (int n = 1; n < 40; ++n)
        runTask(family_vault::addItem(
            family_vault::makeItem(QStringLiteral("Keepsake %1").arg(n), categories.at(n % categories.size()),
                                   QStringLiteral("/nowhere/%1.jpg").arg(n), QDateTime::currentDateTime())));
    auto *vault = f.open(new FamilyVaultScreen);
    // Set before the add, as the bar takes its duration when it is shown.
    f.window->snackBars()->setDefaultDuration(std::chrono::minutes(10)); // it stays while the test looks
    QVERIFY(runTask(vault->addVaultItem(QStringLiteral("Keepsake 40"), QStringLiteral("photo"),
                                        QStringLiteral("/nowhere/40.jpg"))));
    QVERIFY(f.waitUntil([&] { return f.window->snackBarText() == QStringLiteral("Item added to vault"); }));
    settle();
    VaultGrid *grid = vault->grid();
    QCOMPARE(grid->count(), 40);
    QVERIFY(isShown(grid));
    QAbstractButton *add = findButton(QStringLiteral("Add Item"), vault);
    QVERIFY(add);
    const QRect bar = rectInWindow(f.window->snackBars()->currentBar());

    QVERIFY2(notWhollyShown(add).isEmpty(), qPrintable(notWhollyShown(add)));
    // childAt gives the widget that a click at that point would reach, so a see-through widget
    // lying over the button would be found here.
    QCOMPARE(vault->window()->childAt(rectInWindow(add).center()), add);
    // The grid's visible part has to end above the bar, not run on beneath it, or cells could lie
    // under the notice.
    QVERIFY(rectInWindow(grid->viewport()).bottom() < bar.top());
    QScrollBar *scroll = grid->verticalScrollBar();
    QVERIFY(isShown(scroll));
    QVERIFY(rectInWindow(scroll).bottom() < bar.top());
    QStringList under = controlsUnderSnackBar(vault);
    QVERIFY2(under.isEmpty(), qPrintable(under.join(QLatin1Char('\n'))));

    scroll->setValue(scroll->maximum());
    settle();
    // Asked again at the end of the scroll, where other cells stand near the bar.
    under = controlsUnderSnackBar(vault);
    QVERIFY2(under.isEmpty(), qPrintable(under.join(QLatin1Char('\n'))));
    // Index 39 is the fortieth item, the one added through the page.
    const QModelIndex last = grid->gridModel()->index(39, 0);
    QVERIFY2(notWhollyShown(grid, last).isEmpty(), qPrintable(notWhollyShown(grid, last)));

    // Back to the top first: from the end, the End key would have nothing to scroll and would show
    // nothing.
    scroll->setValue(0);
    grid->setFocus(Qt::TabFocusReason);
    QTest::keyClick(grid, Qt::Key_End);
    settle();
    QCOMPARE(grid->currentIndex(), last);
    QVERIFY2(notWhollyShown(grid, last).isEmpty(), qPrintable(notWhollyShown(grid, last)));
    // The notice has to be there to the last, or the checks after the scrolling would have been
    // made without it.
    QCOMPARE(f.window->snackBarText(), QStringLiteral("Item added to vault"));
}

void FamilyScreensTest::vaultClosingMidPick() {
    // This test keeps its own share of the picker and declares it first, so the object outlives
    // the page, the fixture and the pick still waiting inside it.
    auto held = std::make_shared<HeldPicker>();
    platform::ScopedService<MediaPicker, HeldPicker> scoped(held);
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    QPointer<FamilyVaultScreen> vault = f.open(new FamilyVaultScreen);
    vault->showAddItemSheet();
    settle();
    tap(findButton(QStringLiteral("Gallery"), f.overlay()));
    // The page is closed only once the pick has surely begun; before that there would be nothing
    // to interrupt.
    QVERIFY(f.waitUntil([&] { return held->asked == 1; }));
    f.closeScreens();
    // The page is destroyed before the pick is released, so the code that resumes finds its page
    // gone.
    QVERIFY(f.waitUntil([&] { return vault.isNull(); }));
    emit held->released();
    QVERIFY(queuedCallsRan()); // the pick, resumed from the event loop, has ended
    // The pick did bring a file, but with the page closed it must be dropped without a notice.
    QCOMPARE(f.requestedSnackBars(), QStringList{});
}

// What is typed into Edit Member (its bio) or the vault's sheet (a title) is at stake:
// Escape, a click beside it or the window's close ask "Discard your changes?" first.
// "Keep editing" keeps the dialog or sheet with the text (and the window open);
// "Discard" closes it, storing nothing. Untouched, it closes at once.
void FamilyScreensTest::typingInTheEditDialogOrTheVaultSheetAsksBeforeItIsLost_data() {
    QTest::addColumn<QString>("where"); // "edit", "vault"
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("how");
    QTest::newRow("Edit Member's bio, Escape") << "edit"
                                               << "Loved the sea."
                                               << "escape";
    QTest::newRow("Edit Member's bio, a click beside it") << "edit"
                                                          << "Loved the sea."
                                                          << "scrim";
    QTest::newRow("Edit Member's bio, the window's close") << "edit"
                                                           << "Loved the sea."
                                                           << "window";
    QTest::newRow("Edit Member untouched, Escape") << "edit" << QString() << "escape";
    QTest::newRow("the vault's title, Escape") << "vault"
                                               << "Grandma's Recipe"
                                               << "escape";
    QTest::newRow("the vault's title, a click beside it") << "vault"
                                                          << "Grandma's Recipe"
                                                          << "scrim";
    QTest::newRow("the vault's sheet untouched, a click beside it") << "vault" << QString() << "scrim";
}

void FamilyScreensTest::typingInTheEditDialogOrTheVaultSheetAsksBeforeItIsLost() {
    QFETCH(QString, where);
    QFETCH(QString, typed);
    QFETCH(QString, how);
    ScopedTestMediaPicker picker;
    ScreenFixture f(testsupport::kestruneOptions());
    QWidget *screen = nullptr;
    QWidget *field = nullptr;
    if (where == QLatin1String("edit")) {
        screen = f.open(new PersonProfileScreen(person("5", "Ann")));
        tap(screen->findChild<QToolButton *>(QStringLiteral("editMemberButton")));
        QVERIFY(f.waitUntil([&] { return f.overlay<AlertDialog>() != nullptr; }));
        field = f.overlay()->findChild<QPlainTextEdit *>(QStringLiteral("bioField"));
    } else {
        screen = f.open(new FamilyVaultScreen);
        tap(findButton(QStringLiteral("Add Item"), screen));
        QVERIFY(f.waitUntil([&] { return f.overlay() != nullptr; }));
        field = findField(QStringLiteral("e.g., \"Grandma's Recipe\""), f.overlay());
    }
    QVERIFY(field);
    // Guarded, so that the test can tell by a null pointer that this very dialog or sheet has been
    // destroyed.
    QPointer<QWidget> opened = f.overlay();
    if (!typed.isEmpty()) typeInto(field, typed);
    // The field is a line edit in the vault's sheet and a plain text edit in the profile's dialog,
    // and each gives its text in its own way.
    const auto shownText = [&] {
        if (auto *line = qobject_cast<QLineEdit *>(field)) return line->text();
        return qobject_cast<QPlainTextEdit *>(field)->toPlainText();
    };
    if (typed.isEmpty()) {
        // With nothing typed there is no question to answer, so it is enough to leave and see the
        // overlay go.
        leaveBy(how, f.navigator());
        QVERIFY(f.waitUntil([&] { return opened.isNull(); }));
        QCOMPARE(f.overlay(), nullptr);
        return;
    }
    QVERIFY(leaveAndAnswer(how, f.navigator(), QStringLiteral("Keep editing")));
    // The question lay on top; once it is answered the same dialog or sheet has to be uppermost
    // again.
    QVERIFY(f.waitUntil([&] { return f.overlay() == opened; }));
    QCOMPARE(shownText(), typed);
    // Matters for the row that closes the window: "Keep editing" has to call off the close of the
    // whole window, not just the question.
    QVERIFY(screen->window()->isVisible());

    QVERIFY(leaveAndAnswer(how, f.navigator(), QStringLiteral("Discard")));
    // After "Discard" the window's close goes through, so that row looks at the window; the others
    // leave the window open and look for the end of the dialog or sheet.
    if (how == QLatin1String("window")) QVERIFY(f.waitUntil([&] { return !screen->window()->isVisible(); }));
    else QVERIFY(f.waitUntil([&] { return opened.isNull(); }));
    QCOMPARE(f.navigator()->pageCount(), 2); // the page stays
    // What the closed dialog or sheet hands on runs from the event loop, by now.
    QVERIFY(queuedCallsRan());
    QCOMPARE(LocalStorage::getFamilyMembers(), QJsonArray{});
    // Leaving the vault's sheet must not be taken for a choice of source, so the picker was never
    // asked.
    QVERIFY(picker->requests().isEmpty());
}

// ---- activity

void FamilyScreensTest::activityRowsFromTheStores() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    const QDateTime now = QDateTime::currentDateTime();
    // Four characters and 77 more make 81. The row then shows the first 77 and three dots, 80 in
    // all.
    const QString long81 = QStringLiteral("Ada ") + QString(77, QLatin1Char('x'));
    // The first memory has no tag and counts because it names the member, though the text says
    // "Ada" and the list "ada". The second names nobody and counts by its "family" tag.
    runTask(LocalStorage::saveMemories(QJsonArray{
        QJsonObject{
            {"id", "m1"}, {"content_text", long81}, {"created_at", now.addSecs(-30).toString(Qt::ISODateWithMs)}},
        QJsonObject{{"id", "m2"},
                    {"content_text", "Our reunion"},
                    {"tags", QJsonArray{"family"}},
                    {"created_at", now.addSecs(-(2 * 3600 + 59 * 60)).toString(Qt::ISODateWithMs)}}}));
    runTask(LocalStorage::saveFamilyMembers(
        QJsonArray{QJsonObject{{"id", "1"},
                               {"name", "ada"},
                               {"relationship_type", "sister"},
                               {"created_at", now.addDays(-3).toString(Qt::ISODateWithMs)}}}));
    auto *feed = f.open(new FamilyActivityFeed);
    QVERIFY(feed->list());
    // Newest first across both stores: 30 seconds, then nearly three hours, then three days.
    QCOMPARE(rowTitles(feed, QStringLiteral("activityRow")),
             (QStringList{"Mentioned ada in a memory", "Added a family memory", "Added ada to family tree"}));
    const QList<ListRow> &rows = feed->list()->rows();
    QCOMPARE(rows[0].subtitle, long81.left(77) + QStringLiteral("..."));
    QCOMPARE(rows[0].chip, QStringLiteral("Just now"));
    QCOMPARE(rows[0].icon, QStringLiteral("person"));
    // Two hours and 59 minutes are shown as "2h ago": hours are counted when full and not rounded
    // up to three.
    QCOMPARE(rows[1].chip, QStringLiteral("2h ago"));
    QCOMPARE(rows[2].chip, QStringLiteral("3d ago"));
    QCOMPARE(rows[2].subtitle, QStringLiteral("sister"));
    QCOMPARE(rows[2].icon, QStringLiteral("person_add"));
    QVERIFY(!feed->emptyView());
}

void FamilyScreensTest::activityEmpty() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    // This memory has no tag and there is no member for it to name, so it is not family activity
    // and the page counts as empty.
    runTask(LocalStorage::saveMemories(QJsonArray{QJsonObject{{"id", "m"}, {"content_text", "Just me"}}}));
    auto *feed = f.open(new FamilyActivityFeed);
    // With nothing to show, the list is not made at all; the two pointers tell which of the two
    // views the page has built.
    QVERIFY(!feed->list());
    QVERIFY(isShown(feed->emptyView()));
    QVERIFY(hasText(QStringLiteral("No family activity yet"), feed));
    QVERIFY(hasText(QStringLiteral("Add family members and write memories about them to see activity here."), feed));
}

void FamilyScreensTest::activityUnreadableStoreShowsTheFailure_data() {
    QTest::addColumn<bool>("memoriesDamaged");
    QTest::newRow("memories") << true;
    QTest::newRow("family list") << false;
}

// A stored list that holds something other than objects cannot be read: the page says
// so (and does not end the application), and "Try again" reads the stores again.
void FamilyScreensTest::activityUnreadableStoreShowsTheFailure() {
    QFETCH(bool, memoriesDamaged);
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    // The number 42 is a valid JSON value but not a memory, so it can be saved and only fails when
    // it is read.
    if (memoriesDamaged) runTask(LocalStorage::saveMemories(QJsonArray{42}));
    else runTask(LocalStorage::saveFamilyMembers(QJsonArray{"Ann"}));
    auto *feed = f.open(new FamilyActivityFeed);
    // The message has to name the store that could not be read, so a page that always blamed the
    // same one fails in one of the two rows.
    QVERIFY2(shownTexts(feed).join(u'\n').contains(memoriesDamaged ? QStringLiteral("box \"memories\"")
                                                                   : QStringLiteral("box \"family\"")),
             qPrintable(shownTexts(feed).join(u'|')));
    // A store that cannot be read must not be passed off as an empty one.
    QVERIFY(!hasText(QStringLiteral("No family activity yet"), feed));
    QAbstractButton *retry = findButton(QStringLiteral("Try again"), feed);
    QVERIFY(isShown(retry));

    // Both stores are replaced, whichever row is running, so that the damaged one is readable
    // again before "Try again" is tapped.
    runTask(LocalStorage::saveMemories(QJsonArray{}));
    runTask(LocalStorage::saveFamilyMembers(QJsonArray{QJsonObject{{"id", "1"}, {"name", "Ann"}}}));
    tap(retry);
    // The same page has to change from the failure to the list; no new page is opened.
    QVERIFY(f.waitUntil([&] { return feed->list() != nullptr; }));
    QCOMPARE(rowTitles(feed, QStringLiteral("activityRow")), QStringList{"Added Ann to family tree"});
}

// Supplies the main function, with the QApplication that the widgets need, and runs the slots of
// the class. The include after it is required because the Q_OBJECT classes stand in this source
// and not in a header.
QTEST_MAIN(FamilyScreensTest)
#include "tst_family_screens.moc"

// The application under ordinary but unkind input: a 2,000-character name without
// spaces, reloads under a scrolled view, Escape with no focus, and a device without a
// microphone.

#include "core/app_root.h"
#include "core/product_config.h"
#include "fake_service.h"
#include "modules/bequora/bequora_common.h"
#include "modules/bequora/bequora_hub_screen.h"
#include "modules/bequora/bequora_shell.h"
#include "modules/bequora/message_editor_screen.h"
#include "modules/bequora/placeholder_screen.h"
#include "modules/bequora/stewardship_detail_screen.h"
#include "platform/media/test_audio_recorder.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/navigator.h"
#include "platform/ui/refresh_area.h"
#include "platform/ui/theme.h"
#include "platform/ui/wrapping_label.h"
#include "services/auth/auth_state.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include <optional>

using namespace testsupport::ui;

namespace {

const QString kLongName = QString(2000, QLatin1Char('W'));
const QString kCheckin = QStringLiteral("/v1/bequora/checkin");
const QString kProfile = QStringLiteral("/v1/bequora/profile");
const QString kDetail = QStringLiteral("/v1/bequora/stewardships/p1");

QJsonObject profile(int chapters = 2) {
    QJsonArray list;
    for (int i = 0; i < chapters; ++i)
        list.append(QJsonObject{{"key", QStringLiteral("c%1").arg(i)}, {"label", QStringLiteral("Chapter %1").arg(i)}});
    return QJsonObject{{"status", "active"},
                       {"protected", true},
                       {"status_explanation", "Your stewards are in place."},
                       {"chapters", list},
                       {"stewards", QJsonArray{QJsonObject{{"accepted", true}}, QJsonObject{{"accepted", true}}}},
                       {"story_count", 4}};
}

// The signed-in application (AuthGate at the root) with the hub loaded.
class HubApp : public testsupport::ScreenFixture {
public:
    explicit HubApp(QSize size, const QString &userName = QStringLiteral("Ada"))
        : ScreenFixture(Options{.windowSize = size}) {
        AuthState state = signIn();
        state.userName = userName;
        signIn(state);
    }
    bool start(const QJsonObject &p) {
        fake.replyJson("POST", kCheckin, 200, QJsonObject{});
        fake.replyJson("GET", kProfile, 200, p);
        setRoot(new AuthGate);
        return waitUntil([this] { return loaded(); });
    }
    BequoraHubScreen *hub() const {
        auto *gate = qobject_cast<AuthGate *>(navigator()->root());
        auto *shell = gate ? gate->findChild<BequoraShell *>() : nullptr;
        return shell ? shell->hub() : nullptr;
    }
    bool loaded() const {
        return hub() && hub()->profile() && hub()->loadingBody()->view() == LoadingBody::View::Content;
    }
    QScrollBar *bar() const { return hub()->refreshArea()->scrollArea()->verticalScrollBar(); }
};

// Every shown button of `root` lies wholly inside the window (with `across`, only
// across it: buttons of a scrolling page may lie below the fold).
QStringList buttonsOutside(QWidget *root, bool across = false) {
    QStringList out;
    const QRect window = root->window()->rect();
    for (QAbstractButton *b : root->findChildren<QAbstractButton *>()) {
        if (!b->isVisible()) continue;
        const QRect r(b->mapTo(root->window(), QPoint(0, 0)), b->size());
        const bool inside = across ? r.left() >= window.left() && r.right() <= window.right() : window.contains(r);
        if (!inside || r.width() < 24)
            out << QStringLiteral("%1 at %2,%3 %4x%5")
                       .arg(b->text().left(40))
                       .arg(r.x())
                       .arg(r.y())
                       .arg(r.width())
                       .arg(r.height());
    }
    return out;
}

} // namespace

class TestUiPolish : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        ProductConfig::setCurrent(Product::bequora);
        platform::ui::Theme::apply(ProductConfig::seedColor(), platform::ui::Brightness::Light);
    }

    // ---- long text

    void aLongNameLeavesTheSignedInWindowNarrow() {
        HubApp a(QSize(1280, 720), kLongName);
        QVERIFY(a.start(profile()));
        settle(50);
        QVERIFY2(a.window->root()->minimumSizeHint().width() < 1000,
                 qPrintable(QString::number(a.window->root()->minimumSizeHint().width())));
    }

    void aLongTextKeepsTheDialogsButtonsVisible_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("long title") << kLongName << QStringLiteral("Remove this steward?");
        QTest::newRow("long text") << QStringLiteral("Remove?") << QStringLiteral("Remove ") + kLongName;
        QTest::newRow("both") << kLongName << kLongName;
    }
    void aLongTextKeepsTheDialogsButtonsVisible() {
        QFETCH(QString, title);
        QFETCH(QString, text);
        for (const QSize size : {QSize(1280, 720), QSize(600, 720)}) {
            testsupport::ScreenFixture f(testsupport::ScreenFixture::Options{.windowSize = size});
            QWidget *home = f.navigator()->currentPage();
            auto task = platform::ui::showAlert(home, title, text,
                                                {{QStringLiteral("Cancel"), false},
                                                 {QStringLiteral("Remove"), true, platform::ui::ButtonKind::Filled}});
            settle(50);
            QWidget *dialog = f.overlay();
            QVERIFY(dialog);
            QVERIFY(f.window->root()->minimumSizeHint().width() < 1000);
            QVERIFY(findButton(QStringLiteral("Cancel"), dialog));
            QCOMPARE(buttonsOutside(dialog).join(QStringLiteral("; ")), QString());
            f.navigator()->pop();
        }
    }

    void aStewardshipWithALongOwnerNameKeepsItsReportDialogUsable() {
        testsupport::ScreenFixture f(testsupport::ScreenFixture::Options{.windowSize = QSize(1280, 720)});
        f.signIn();
        f.fake.replyJson("GET", kDetail, 200,
                         QJsonObject{{"owner_name", kLongName},
                                     {"status", "active"},
                                     {"my_role", "steward"},
                                     {"status_explanation", "Everything is calm."},
                                     {"threshold", 2},
                                     {"intent_statement", "Keep the family together."}});
        auto *screen = f.setRoot(new StewardshipDetailScreen(QStringLiteral("p1")));
        QVERIFY(f.waitUntil([&] { return screen->detail().has_value(); }));
        settle(50);
        QVERIFY(f.window->root()->minimumSizeHint().width() < 1000);
        QAbstractButton *report = nullptr;
        for (QAbstractButton *b : screen->findChildren<QAbstractButton *>())
            if (!report && b->isVisible() && b->toolTip().startsWith(QStringLiteral("Report that ") + kLongName))
                report = b;
        QVERIFY(report);
        QCOMPARE(buttonsOutside(screen, true).join(QStringLiteral("; ")), QString());
        tap(report);
        QVERIFY(f.waitUntil([&] { return f.overlay() != nullptr; }));
        settle(50);
        QVERIFY2(hasText(QStringLiteral("Report a passing"), f.overlay()),
                 qPrintable(shownTexts(f.overlay()).join(QStringLiteral(" | ")).left(300)));
        QVERIFY(findButton(QStringLiteral("Cancel"), f.overlay()));
        QCOMPARE(buttonsOutside(f.overlay()).join(QStringLiteral("; ")), QString());
    }

    void aWrappingLabelBreaksOnlyTheWordsThatDoNotFit() {
        platform::ui::WrappingLabel shortWords(QStringLiteral("A few short words"));
        QCOMPARE(shortWords.breaksWordsAt(400), false);
        QCOMPARE(shortWords.minimumSizeHint().width() <= 80, true);
        platform::ui::WrappingLabel longWord(kLongName);
        QVERIFY(longWord.breaksWordsAt(400));
        QVERIFY(longWord.minimumSizeHint().width() <= 80);
        QVERIFY(longWord.sizeHint().width() <= 400);
        // The whole word is shown: broken over as many lines as it takes.
        const int line = QFontMetrics(longWord.font()).lineSpacing();
        QVERIFY(longWord.heightForWidth(400) >=
                line * (QFontMetrics(longWord.font()).horizontalAdvance(kLongName) / 400));
        QCOMPARE(longWord.text(), kLongName);
    }

    // ---- reloads

    void imStillHereKeepsTheHubsScrollPosition() {
        HubApp a(QSize(480, 500));
        QVERIFY(a.start(profile(12)));
        settle(50);
        QVERIFY(a.bar()->maximum() > 200);
        a.bar()->setValue(120);
        QAbstractButton *still = findButton(QStringLiteral("I'm still here"), a.hub());
        QVERIFY(still);
        QWidget *window = a.window->root()->window();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        still->setFocus();
        QCOMPARE(QApplication::focusWidget(), still);
        const int loads = a.fake.count("GET", kProfile);
        tap(still);
        QVERIFY(a.waitUntil([&] { return a.fake.count("GET", kProfile) == loads + 1 && a.loaded(); }));
        settle(400);
        QCOMPARE(a.bar()->value(), 120);
    }

    void f5RefreshesTheHubWhereverTheFocusIs() {
        HubApp a(QSize(480, 700));
        QVERIFY(a.start(profile()));
        settle(50);
        if (QWidget *focus = QApplication::focusWidget()) focus->clearFocus();
        const int loads = a.fake.count("GET", kProfile);
        QTest::keyClick(a.window->root()->windowHandle(), Qt::Key_F5);
        QVERIFY(a.waitUntil([&] { return a.fake.count("GET", kProfile) == loads + 1; }));
    }

    void aPageNotBuiltYetSaysSo() {
        testsupport::ScreenFixture f;
        auto *page = f.open(new PlaceholderScreen(QStringLiteral("Your stories")));
        QVERIFY(findLabel(PlaceholderScreen::kNotAvailable, page));
    }

    // ---- Escape

    void escapeClosesAConfirmationWithoutFocus_data() {
        QTest::addColumn<bool>("dismissible");
        QTest::newRow("dismissible") << true;
        QTest::newRow("not dismissible: stays") << false;
    }
    void escapeClosesAConfirmationWithoutFocus() {
        QFETCH(bool, dismissible);
        testsupport::ScreenFixture f;
        QWidget *home = f.navigator()->currentPage();
        std::optional<QVariant> answer;
        const QList<platform::ui::AlertButton> buttons{{QStringLiteral("Cancel"), false},
                                                       {QStringLiteral("Remove"), true}};
        const QString title = QStringLiteral("Remove this story?");
        const QString text = QStringLiteral("It will be gone.");
        auto run = [&]() -> QCoro::Task<void> {
            // (Named arguments: GCC 12 may destroy temporaries of a co_await twice.)
            const QVariant v = co_await platform::ui::showAlert(home, title, text, buttons, dismissible);
            answer = v;
        };
        auto task = run();
        settle(50);
        QVERIFY(f.overlay());
        if (QWidget *focus = QApplication::focusWidget()) focus->clearFocus();
        QCOMPARE(QApplication::focusWidget(), nullptr);
        QTest::keyClick(f.window->root()->windowHandle(), Qt::Key_Escape);
        settle(50);
        if (dismissible) {
            QVERIFY(f.waitUntil([&] { return answer.has_value(); }));
            QVERIFY(!answer->isValid());
            QCOMPARE(f.overlay(), nullptr);
        } else {
            QVERIFY(f.overlay());
            QVERIFY(!answer.has_value());
            f.navigator()->pop();
            QVERIFY(f.waitUntil([&] { return answer.has_value(); }));
        }
    }

    // ---- the microphone

    void theRecordButtonNamesWhatIsMissing_data() {
        QTest::addColumn<bool>("inputDevice");
        QTest::addColumn<bool>("permission");
        QTest::addColumn<QString>("said");
        QTest::newRow("no input device") << false << true << QStringLiteral("No microphone was found on this device.");
        QTest::newRow("refused") << true << false << QStringLiteral("Microphone permission is needed to record.");
    }
    void theRecordButtonNamesWhatIsMissing() {
        QFETCH(bool, inputDevice);
        QFETCH(bool, permission);
        QFETCH(QString, said);
        testsupport::ScreenFixture f(testsupport::ScreenFixture::Options{.windowSize = QSize(560, 1400)});
        auto &recorder = f.hold<platform::media::ScopedTestAudioRecorder>();
        recorder.script().inputDevice = inputDevice;
        recorder.script().permission = permission;
        f.signIn();
        f.open(new MessageEditorScreen);
        tap(findButton(QStringLiteral("Record your voice")));
        QVERIFY(f.waitUntil([&] { return !f.requestedSnackBars().isEmpty(); }));
        QCOMPARE(f.requestedSnackBars(), QStringList{said});
        QVERIFY(findButton(QStringLiteral("Record your voice")));
        QCOMPARE(recorder.script().starts, 0);
    }
};

QTEST_MAIN(TestUiPolish)
#include "tst_ui_polish.moc"

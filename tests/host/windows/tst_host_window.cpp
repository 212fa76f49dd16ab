// The main window with the engine in it, against the fake system and engine: the
// view controller's life, the plug-ins' order, showing on the first frame, and the
// engine seeing messages first.

#include "fake_win32.h"
#include "host/windows/host_window.h"

#include <QTest>

using namespace host::win;

namespace {

// Which entry got which registrar, in call order.
std::vector<std::pair<std::size_t, RegistrarHandle>> g_registered;

// A plug-in entry is called with a registrar and nothing else, so the position is baked into the
// function type as I, giving a distinct function for each slot.
template <std::size_t I>
void recordEntry(RegistrarHandle registrar) {
    g_registered.emplace_back(I, registrar);
}

// The pack expands in index order to &recordEntry<0>, &recordEntry<1> and so on, so slot i of the
// table records i when it is called.
template <std::size_t... I>
PluginEntries recordingEntries(std::index_sequence<I...>) {
    return {&recordEntry<I>...};
}

PluginEntries recordingEntries() { return recordingEntries(std::make_index_sequence<kPluginCount>()); }

// Member order matters: the fakes are constructed before the window and destroyed after it, so the
// window's destructor still runs against them.
struct Started {
    fake::ScopedFakes fakes;
    HostWindow window{EngineProject{}, recordingEntries()};
};

} // namespace

class TestHostWindow : public QObject {
    Q_OBJECT

private slots:
    // The recording is a global that outlives a test, so it is emptied before each test function
    // and data row; otherwise the size checks would count earlier registrations.
    void init() { g_registered.clear(); }

    void pluginsRegisterInTheirFixedOrder() {
        Started s;
        QVERIFY(s.window.Create(u"T", {10, 10}, {1280, 720}));

        const std::vector<std::string> expected = {
            "app_links",  "connectivity",   "file_selector", "cloud_core",       "secure_storage", "geolocation",
            "local_auth", "audio_recorder", "share",         "sqlite_libraries", "url_launcher"};
        QCOMPARE(s.fakes.engine.registrarNames, expected);
        // Each entry got the registrar made for its own name, in the same order.
        QCOMPARE(g_registered.size(), kPluginCount);
        // The fake engine numbers its registrars from 1 in the order they are asked for, so entry
        // 0 must hold handle 1 and entry 10 handle 11. A mismatch means an entry was given another
        // plug-in's registrar.
        for (std::size_t i = 0; i < kPluginCount; ++i) {
            QCOMPARE(g_registered[i].first, i);
            QCOMPARE(g_registered[i].second, reinterpret_cast<RegistrarHandle>(i + 1));
        }
    }

    void theWindowShowsOnlyOnTheFirstFrame() {
        Started s;
        // The DPI has to be set before Create, which reads it to scale the window: 144 / 96 = 1.5,
        // so 1280x720 becomes the 1920x1080 expected for the controller.
        s.fakes.system.monitors.front().dpi = 144;
        QVERIFY(s.window.Create(u"T", {10, 10}, {1280, 720}));
        const Hwnd native = s.window.handle();

        // The controller has the client area's physical size; the view is the content.
        QCOMPARE(s.fakes.engine.controllerSizes, (std::vector<int>{1920, 1080}));
        QCOMPARE(s.fakes.system.window(s.fakes.engine.viewWindow)->parent, native);
        QCOMPARE(s.fakes.system.focused, s.fakes.engine.viewWindow);
        QCOMPARE(s.fakes.engine.calls.back(), std::string("ForceRedraw"));
        QVERIFY(!s.fakes.system.window(native)->visible);
        QCOMPARE(s.fakes.system.count("ShowWindow 1"), 0);

        // drawFrame answers whether a callback was waiting. Running it stands for the engine's
        // first frame and is what makes the hidden window visible.
        QVERIFY(s.fakes.engine.drawFrame());
        QVERIFY(s.fakes.system.window(native)->visible);
        QCOMPARE(s.fakes.system.count("ShowWindow 1"), 1);

        QVERIFY(!s.fakes.engine.drawFrame()); // the callback ran once
        QCOMPARE(s.fakes.system.count("ShowWindow 1"), 1);
    }

    void withoutAViewCreationFailsAndNothingIsShown_data() {
        QTest::addColumn<bool>("failEngine");
        QTest::newRow("no view") << false;
        QTest::newRow("no engine") << true;
    }
    void withoutAViewCreationFailsAndNothingIsShown() {
        QFETCH(bool, failEngine);
        Started s;
        // Exactly one of the two failures is switched on per row: either the engine itself is
        // missing, or the controller comes without a view.
        s.fakes.engine.failEngine = failEngine;
        s.fakes.engine.failView = !failEngine;

        QVERIFY(!s.window.Create(u"T", {10, 10}, {1280, 720}));

        QVERIFY(g_registered.empty());
        QVERIFY(s.fakes.engine.registrarNames.empty());
        QCOMPARE(s.fakes.system.count("ShowWindow 1"), 0);
        // No frame callback may be left behind by a failed Create, or a later frame could still
        // show the window.
        QVERIFY(!s.fakes.engine.drawFrame());
    }

    void theEngineSeesMessagesFirst_data() {
        QTest::addColumn<bool>("claimed");
        QTest::newRow("engine handles it") << true;
        QTest::newRow("engine passes it on") << false;
    }
    void theEngineSeesMessagesFirst() {
        QFETCH(bool, claimed);
        Started s;
        QVERIFY(s.window.Create(u"T", {10, 10}, {1280, 720}));
        // A claimed message makes the fake engine return the given result; 42 is an arbitrary
        // value that the default handling would not produce by chance.
        if (claimed) s.fakes.engine.claimed[kWmFontChange] = 42;
        // Creation has already logged calls, so the log is cleared to compare just what this one
        // message causes.
        s.fakes.system.calls.clear();

        const LResult result = s.fakes.system.send(s.window.handle(), kWmFontChange);

        if (claimed) {
            QCOMPARE(result, LResult(42));
            QVERIFY(s.fakes.system.calls.empty()); // neither fonts nor the base handler
        } else {
            // Unclaimed, the message first reloads the engine's fonts and then still goes to the
            // default procedure; 29 is the decimal value of the font change message.
            QCOMPARE(s.fakes.system.calls, (std::vector<std::string>{"engine ReloadSystemFonts", "DefWindowProcW 29"}));
        }
    }

    void aUserCloseShutsTheEngineDownOnce() {
        fake::ScopedFakes fakes;
        {
            // The window lives in an inner scope so that its destructor has run before the final
            // checks, while the fakes are still there to be read.
            HostWindow window{EngineProject{}, recordingEntries()};
            QVERIFY(window.Create(u"T", {10, 10}, {1280, 720}));
            window.SetQuitWhenClosed(true);

            // The default handling of the close message destroys the native window, and that
            // destruction is what takes the controller down while the C++ object is still alive.
            fakes.system.send(window.handle(), kWmClose);

            QCOMPARE(fakes.engine.destroyedControllers, 1);
            QCOMPARE(window.viewController(), ViewControllerHandle(nullptr));
            // Messages after the engine is gone reach the base handler alone.
            fakes.system.send(window.handle(), kWmFontChange);
            QCOMPARE(fakes.engine.count("ReloadSystemFonts"), 0);
        }
        // The destructor runs after the close already released the controller, so the count
        // staying at 1 shows that it is not destroyed a second time.
        QCOMPARE(fakes.engine.destroyedControllers, 1);
        QCOMPARE(fakes.engine.liveControllers, 0);
        QCOMPARE(fakes.system.quitCodes, std::vector<int>{0});
    }

    // Here no close message is sent: the destructor alone has to release the controller and, as
    // this was the last window, the window class too.
    void releasingTheObjectShutsTheEngineDown() {
        fake::ScopedFakes fakes;
        {
            HostWindow window{EngineProject{}, recordingEntries()};
            QVERIFY(window.Create(u"T", {10, 10}, {1280, 720}));
        }
        QCOMPARE(fakes.engine.destroyedControllers, 1);
        QCOMPARE(fakes.engine.liveControllers, 0);
        QVERIFY(fakes.system.registeredClasses.empty());
    }

    void aSecondCreateReplacesTheController() {
        Started s;
        QVERIFY(s.window.Create(u"T", {10, 10}, {1280, 720}));
        // The second Create must release the first controller before the object forgets it: two
        // are made, one is destroyed and one stays live.
        QVERIFY(s.window.Create(u"T", {10, 10}, {1280, 720}));
        QCOMPARE(s.fakes.engine.liveControllers, 1);
        QCOMPARE(s.fakes.engine.destroyedControllers, 1);
    }

    void theProjectReachesTheEngine() {
        fake::ScopedFakes fakes;
        EngineProject project;
        project.applicationPath = u"C:\\x\\data\\app.so";
        // The space in the second argument shows that the list is passed on item by item and not
        // joined and split again.
        project.entryPointArguments = {"a", "b c"};
        HostWindow window{project, recordingEntries()};
        QVERIFY(window.Create(u"T", {10, 10}, {1280, 720}));
        QCOMPARE(fakes.engine.projects.size(), std::size_t(1));
        // The whole struct is compared, so fields left at their defaults must arrive unchanged as
        // well.
        QVERIFY(fakes.engine.projects.front() == project);
    }
};

QTEST_GUILESS_MAIN(TestHostWindow)
#include "tst_host_window.moc"

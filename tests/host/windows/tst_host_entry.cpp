// The Windows program's start-up against the fake system and engine: arguments as
// UTF-8 without the program name, the engine project's absolute paths, the console,
// COM around the message loop, and the exit codes.

#include "fake_win32.h"
#include "host/windows/host_main.h"
#include "host/windows/win32_window.h"

#include <QTest>

using namespace host::win;

namespace {

using Strings = std::vector<std::string>;

// Hex lets a mismatch show the exact bytes, whatever their encoding: "\xC3\xA9" becomes "c3 a9",
// and an empty argument stays in the list as an empty entry.
QStringList toList(const Strings &strings) {
    QStringList list;
    for (const std::string &s : strings) list << QString::fromLatin1(QByteArray::fromStdString(s).toHex(' '));
    return list;
}

PluginEntries noPlugins() { return {}; }

// Closes the main window the way the user does once the engine has drawn.
void closeWhenIdle(fake::ScopedFakes &fakes) {
    // Captures the fakes by reference, so they must outlive RunHost. The close is posted, not
    // sent, so it travels through GetMessage and DispatchMessage, and posting does not change the
    // map being walked.
    fakes.system.whenIdle = [&fakes] {
        fakes.engine.drawFrame();
        // The map also holds the engine's view window and windows already destroyed; the class
        // name and alive keep those out.
        for (auto &[handle, window] : fakes.system.windows)
            if (window->className == kWindowClassName && window->alive) fakes.system.post(handle, kWmClose);
    };
}

} // namespace

// Qt Test runs each private slot as a test, once per row of the slot with the same name plus
// _data. Each test builds its own ScopedFakes, so logs, queues and failure switches start fresh.
class TestHostEntry : public QObject {
    Q_OBJECT

private slots:
    void argumentsAreUtf8WithoutTheProgramName_data() {
        QTest::addColumn<QString>("commandLine");
        QTest::addColumn<QStringList>("expected"); // hex of each UTF-8 argument

        QTest::newRow("three, one quoted with a space, one non-ASCII")
            << QStringLiteral("p a \"b c\" \u00e9") << toList({"a", "b c", "\xC3\xA9"});
        QTest::newRow("no arguments") << QStringLiteral("p") << toList({});
        QTest::newRow("quoted program name with a space")
            << QStringLiteral("\"C:\\Program Files\\b.exe\" x") << toList({"x"});
        // Reaches the fake as the pair D83D DE00 and has to come out as one four-byte sequence.
        QTest::newRow("character outside the basic plane")
            << QStringLiteral("p \U0001F600") << toList({"\xF0\x9F\x98\x80"});
        QTest::newRow("unpaired surrogate keeps its place as empty")
            << (QStringLiteral("p a ") + QChar(0xD800) + QStringLiteral(" z")) << toList({"a", "", "z"});
        // The line itself reads p a\"b c\\d: the backslash before the quote makes it literal,
        // while the two before d stay, since no quote follows them.
        QTest::newRow("escaped quote and backslashes")
            << QStringLiteral("p a\\\"b c\\\\d") << toList({"a\"b", "c\\\\d"});
    }
    void argumentsAreUtf8WithoutTheProgramName() {
        QFETCH(QString, commandLine);
        QFETCH(QStringList, expected);
        fake::ScopedFakes fakes;
        fakes.system.commandLine = commandLine.toStdU16String();

        QCOMPARE(toList(CommandLineArgumentsUtf8()), expected);
        // The split array must be freed exactly once in each row, also when there are no arguments
        // or one fails to convert.
        QCOMPARE(fakes.system.count("LocalFree"), 1);
    }

    void aFailedSplitGivesNoArguments() {
        fake::ScopedFakes fakes;
        fakes.system.commandLine = u"p a b";
        // The fake then returns null and does not write the count, so the result must not depend
        // on either.
        fakes.system.failCommandLineSplit = true;
        QVERIFY(CommandLineArgumentsUtf8().empty());
    }

    void wideToUtf8_data() {
        QTest::addColumn<QString>("input");
        // Tells the first two rows apart: both have an empty input, but only the first passes a
        // null pointer.
        QTest::addColumn<bool>("null");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("nothing") << QString() << true << QByteArray();
        QTest::newRow("empty") << QString() << false << QByteArray();
        QTest::newRow("ascii") << QStringLiteral("abc") << false << QByteArray("abc");
        QTest::newRow("two-byte letter") << QStringLiteral("\u00e9") << false << QByteArray("\xC3\xA9");
        QTest::newRow("lone low surrogate") << QString(QChar(0xDC00)) << false << QByteArray();
    }
    void wideToUtf8() {
        QFETCH(QString, input);
        QFETCH(bool, null);
        QFETCH(QByteArray, expected);
        fake::ScopedFakes fakes;
        // A named local, because the pointer from c_str() must stay valid during the call below.
        const std::u16string text = input.toStdU16String();
        QCOMPARE(QByteArray::fromStdString(WideToUtf8(null ? nullptr : text.c_str())), expected);
    }

    void projectPathsAreAbsoluteFromTheExecutablesFolder_data() {
        QTest::addColumn<QString>("executable");
        // Everything up to and including the last backslash, so the expected paths are formed by
        // appending to it.
        QTest::addColumn<QString>("folder");
        QTest::newRow("installed") << QStringLiteral("C:\\Program Files\\Bequora\\bequora.exe")
                                   << QStringLiteral("C:\\Program Files\\Bequora\\");
        QTest::newRow("non-ASCII folder")
            << QStringLiteral("D:\\J\u00f6rg\\b.exe") << QStringLiteral("D:\\J\u00f6rg\\");
        QTest::newRow("network share") << QStringLiteral("\\\\srv\\apps\\bequora.exe")
                                       << QStringLiteral("\\\\srv\\apps\\");
    }
    void projectPathsAreAbsoluteFromTheExecutablesFolder() {
        QFETCH(QString, executable);
        QFETCH(QString, folder);
        fake::ScopedFakes fakes;
        fakes.system.executablePath = executable.toStdU16String();
        fakes.system.commandLine = u"bequora x";
        // Without this script the fake's GetMessage would return 0 on the empty queue and the loop
        // would end with the window still open.
        closeWhenIdle(fakes);

        QCOMPARE(RunHost(noPlugins()), 0);

        // A failed QCOMPARE returns from the test, so front() below is not reached on an empty
        // list.
        QCOMPARE(fakes.engine.projects.size(), std::size_t(1));
        const EngineProject &project = fakes.engine.projects.front();
        QCOMPARE(QString::fromStdU16String(project.assetsPath), folder + QStringLiteral("data\\assets"));
        QCOMPARE(QString::fromStdU16String(project.icuDataPath), folder + QStringLiteral("data\\icudtl.dat"));
        QCOMPARE(QString::fromStdU16String(project.applicationPath), folder + QStringLiteral("data\\app.so"));
        QVERIFY(project.entryPoint.empty());
        QCOMPARE(project.settingA, 0);
        QCOMPARE(project.settingB, 0);
    }

    // An executable whose own path cannot be read (or names no folder) does not look
    // for the engine's files in the current folder: it stops with 1 before any window.
    void anUnknownExecutableFolderExitsWithOne_data() {
        QTest::addColumn<QString>("executable");
        QTest::newRow("path cannot be read") << QString();
        QTest::newRow("no folder in the path") << QStringLiteral("bequora.exe");
    }
    void anUnknownExecutableFolderExitsWithOne() {
        QFETCH(QString, executable);
        fake::ScopedFakes fakes;
        fakes.system.executablePath = executable.toStdU16String();
        closeWhenIdle(fakes);

        QCOMPARE(RunHost(noPlugins()), 1);

        // Together these show how early the host stops: no engine was asked for, no window was
        // made and no message was read.
        QVERIFY(fakes.engine.projects.empty());
        QCOMPARE(fakes.system.count("CreateWindowExW"), 0);
        QCOMPARE(fakes.system.count("GetMessage"), 0);
        QCOMPARE(Win32Window::WindowCount(), 0);
    }

    void theEngineGetsTheArguments() {
        fake::ScopedFakes fakes;
        fakes.system.commandLine = u"p a \"b c\" \u00e9";
        closeWhenIdle(fakes);

        QCOMPARE(RunHost(noPlugins()), 0);
        // Follows the arguments one step further than the conversion test above, into the project
        // handed to CreateEngine.
        QCOMPARE(toList(fakes.engine.projects.front().entryPointArguments), toList({"a", "b c", "\xC3\xA9"}));
    }

    void aClosedWindowEndsTheLoopWithZero() {
        fake::ScopedFakes fakes;
        closeWhenIdle(fakes);

        QCOMPARE(RunHost(noPlugins()), 0);

        const auto &system = fakes.system;
        // Exactly one quit with code 0: a second PostQuitMessage would add an element and fail the
        // comparison.
        QCOMPARE(system.quitCodes, std::vector<int>{0});
        QCOMPARE(system.comDepth, 0);
        // COM around everything; the engine shut down while the window was destroyed,
        // before COM ends; the class is unregistered at the end.
        const int comOn = system.indexOf("CoInitializeEx");
        const int create = system.indexOf("CreateWindowExW");
        const int loop = system.indexOf("GetMessage");
        const int engineDown = system.indexOf("engine DestroyViewController");
        const int comOff = system.indexOf("CoUninitialize");
        // indexOf gives -1 for a missing call. The first check covers comOn, and each later index
        // must exceed the one before it, so any missing call breaks the chain.
        QVERIFY(comOn >= 0 && comOn < create && create < loop && loop < engineDown && engineDown < comOff);
        QCOMPARE(system.count("engine DestroyViewController"), 1);
        QVERIFY(system.registeredClasses.empty());
        QCOMPARE(Win32Window::WindowCount(), 0);
        // The command is part of the logged text, so this counts only calls with command 1, and
        // exactly one is expected.
        QCOMPARE(system.count("ShowWindow 1"), 1);
    }

    void aFailedStartExitsWithOneAndRunsNoLoop_data() {
        QTest::addColumn<bool>("failWindow");
        QTest::addColumn<bool>("failEngine");
        QTest::addColumn<bool>("failView");
        // The fake still makes a controller here, with a null view, so the liveControllers check
        // below passes only if the host destroys it.
        QTest::newRow("engine without a view") << false << false << true;
        QTest::newRow("no engine") << false << true << false;
        QTest::newRow("no native window") << true << false << false;
    }
    void aFailedStartExitsWithOneAndRunsNoLoop() {
        QFETCH(bool, failWindow);
        QFETCH(bool, failEngine);
        QFETCH(bool, failView);
        fake::ScopedFakes fakes;
        fakes.system.failCreateWindow = failWindow;
        fakes.engine.failEngine = failEngine;
        fakes.engine.failView = failView;

        QCOMPARE(RunHost(noPlugins()), 1);

        const auto &system = fakes.system;
        QCOMPARE(system.count("GetMessage"), 0);
        QCOMPARE(system.count("CoUninitialize"), 0);
        QCOMPARE(system.count("ShowWindow 1"), 0);
        QVERIFY(system.quitCodes.empty());
        // Destroyed windows remain in the map with alive false, which is what this looks for. In
        // the row without a native window there is no such entry and the loop checks nothing.
        for (const auto &[handle, window] : system.windows)
            if (window->className == kWindowClassName) QVERIFY(!window->alive);
        QCOMPARE(fakes.engine.liveControllers, 0);
        QCOMPARE(Win32Window::WindowCount(), 0);
    }

    void console_data() {
        QTest::addColumn<bool>("parent");
        QTest::addColumn<bool>("debugger");
        QTest::addColumn<bool>("alloc");
        QTest::addColumn<bool>("reopenOut");
        QTest::addColumn<bool>("reopenErr");
        QTest::addColumn<QStringList>("expected"); // console calls in order

        // Attaching to the parent's console ends the matter: the row that uses this also sets
        // debugger, yet IsDebuggerPresent must not be asked.
        const QStringList attached{"AttachConsole"};
        const QStringList none{"AttachConsole", "IsDebuggerPresent"};
        // The order counts: both streams are reopened before sync_with_stdio, and the engine
        // resyncs last.
        const QStringList opened{"AttachConsole",
                                 "IsDebuggerPresent",
                                 "AllocConsole",
                                 "reopen stdout CONOUT$",
                                 "reopen stderr CONOUT$",
                                 "sync_with_stdio",
                                 "engine ResyncOutputStreams"};
        QTest::newRow("from a console") << true << true << true << true << true << attached;
        QTest::newRow("from the desktop") << false << false << true << true << true << none;
        QTest::newRow("under a debugger") << false << true << true << true << true << opened;
        // The sequence stops at the failed AllocConsole: no stream is reopened and nothing is
        // synced.
        QTest::newRow("no console can be made")
            << false << true << false << true << true << (none + QStringList{"AllocConsole"});
        // Each failed reopen is followed at once by its fallback, which copies the fake's output
        // descriptor 7 onto 1 for stdout and 2 for stderr. The syncing still follows.
        QTest::newRow("streams cannot be reopened")
            << false << true << true << false << false << QStringList{"AttachConsole",
                                                                      "IsDebuggerPresent",
                                                                      "AllocConsole",
                                                                      "reopen stdout CONOUT$",
                                                                      "dup2 7 1",
                                                                      "reopen stderr CONOUT$",
                                                                      "dup2 7 2",
                                                                      "sync_with_stdio",
                                                                      "engine ResyncOutputStreams"};
    }
    void console() {
        QFETCH(bool, parent);
        QFETCH(bool, debugger);
        QFETCH(bool, alloc);
        QFETCH(bool, reopenOut);
        QFETCH(bool, reopenErr);
        QFETCH(QStringList, expected);
        fake::ScopedFakes fakes;
        fakes.system.parentConsole = parent;
        fakes.system.debugger = debugger;
        fakes.system.allocConsoleWorks = alloc;
        fakes.system.reopenOutputWorks = reopenOut;
        fakes.system.reopenErrorWorks = reopenErr;
        fakes.engine.failEngine = true; // only the console part matters here

        RunHost(noPlugins());

        QStringList seen;
        // Keeps only console calls, so COM and window entries cannot disturb the comparison. The
        // engine's entry starts with "engine", which is why Resync is searched for anywhere in the
        // text.
        for (const std::string &call : fakes.system.calls) {
            const QString c = QString::fromStdString(call);
            if (c.startsWith("Attach") || c.startsWith("IsDebugger") || c.startsWith("AllocConsole") ||
                c.startsWith("reopen") || c.startsWith("dup2") || c.startsWith("sync_") || c.contains("Resync"))
                seen << c;
        }
        QCOMPARE(seen, expected);
    }
};

// Runs the tests under a QCoreApplication, without a GUI. The .moc include after it is needed
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestHostEntry)
#include "tst_host_entry.moc"

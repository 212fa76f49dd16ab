// The window frame follows the user's light or dark app setting, at creation and
// whenever the system says its colours changed.

#include "fake_win32.h"
#include "host/windows/win32_window.h"

#include <QTest>

using namespace host::win;

namespace {
// The fake's userDwords map takes the registry sub key and the value name joined by a backslash as
// one key, so both parts must match what the window reads.
const std::u16string kSetting = u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize\\AppsUseLightTheme";

class PlainWindow : public Win32Window {};
} // namespace

class TestHostTheme : public QObject {
    Q_OBJECT

private slots:
    void theFrameFollowsTheSetting_data() {
        QTest::addColumn<bool>("present");
        QTest::addColumn<uint>("value");
        QTest::addColumn<int>("dark"); // -1: the attribute is not set
        QTest::newRow("dark apps") << true << 0u << 1;
        QTest::newRow("light apps") << true << 1u << 0;
        QTest::newRow("any non-zero value is light") << true << 2u << 0;
        QTest::newRow("setting missing") << false << 0u << -1;
    }
    void theFrameFollowsTheSetting() {
        QFETCH(bool, present);
        QFETCH(uint, value);
        QFETCH(int, dark);
        fake::ScopedFakes fakes;
        // For the missing row the map stays empty and the value column is unused. An absent entry
        // must not be read as 0, because 0 means dark.
        if (present) fakes.system.userDwords[kSetting] = value;
        PlainWindow window;

        QVERIFY(window.Create(u"T", {0, 0}, {10, 10}));

        if (dark < 0) {
            QVERIFY(fakes.system.dwmCalls.empty());
            return;
        }
        // Creation applies the attribute once, so the count of 2 in the next test is this call
        // plus one for the message.
        QCOMPARE(fakes.system.dwmCalls.size(), std::size_t(1));
        QCOMPARE(fakes.system.dwmCalls[0].window, window.handle());
        QCOMPARE(fakes.system.dwmCalls[0].attribute, 20u);
        QCOMPARE(fakes.system.dwmCalls[0].value, dark);
    }

    void aColourChangeAppliesTheNewSetting() {
        fake::ScopedFakes fakes;
        fakes.system.userDwords[kSetting] = 1;
        PlainWindow window;
        QVERIFY(window.Create(u"T", {0, 0}, {10, 10}));

        // Changing the stored value does nothing by itself; the message makes the window read it
        // again, here going from 1 (light) to 0 (dark).
        fakes.system.userDwords[kSetting] = 0;
        QCOMPARE(fakes.system.send(window.handle(), kWmDwmColorizationColorChanged), LResult(0));

        QCOMPARE(fakes.system.dwmCalls.size(), std::size_t(2));
        QCOMPARE(fakes.system.dwmCalls[1].value, 1);

        // With the setting gone, the message adds no call, so the dark value applied last stays in
        // force.
        fakes.system.userDwords.clear();
        fakes.system.send(window.handle(), kWmDwmColorizationColorChanged);
        QCOMPARE(fakes.system.dwmCalls.size(), std::size_t(2));
    }
};

QTEST_GUILESS_MAIN(TestHostTheme)
#include "tst_host_theme.moc"

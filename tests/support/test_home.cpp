#include "support/test_home.h"

#include <QByteArray>
#include <QDir>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace {

// Written into a home this support made, so that a program started by a test knows the
// BEQUORA_TEST_HOME it inherits for one (and not a home someone named by hand).
constexpr const char *kMarker = ".bequora-test-home";

struct Home {
    std::string path; // empty until made
    pid_t owner = 0;  // the process that made it, the only one that deletes it
    std::string real; // the person's home before it was replaced
};

Home &home() {
    static Home h;
    return h;
}

std::string passwdHome() {
    if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

bool isTestHome(const char *path) {
    if (!path || !*path || path[0] != '/') return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::path(path) / kMarker, ec);
}

void fail(const char *what, const std::string &detail) {
    std::fprintf(stderr, "FAIL!  : test home: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    std::fflush(stderr);
}

void removeHome() {
    Home &h = home();
    if (h.path.empty() || h.owner != getpid()) return;
    std::error_code ec;
    std::filesystem::remove_all(h.path, ec);
}

// At exit: the folder goes, and a program that left a location in the real home fails.
void atExit() {
    const QStringList reached = testsupport::locationsInTheRealHome();
    removeHome();
    if (!reached.isEmpty()) {
        fail("a standard location points into the real home at exit", reached.join(QStringLiteral(", ")).toStdString());
        std::_Exit(1);
    }
}

bool makeFolder(const std::string &path) { return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST; }

// Runs before main() and before the program's other static objects (a priority below
// the default): nothing has read a standard location yet.
__attribute__((constructor(101))) void setUpTestHome() {
    Home &h = home();
    const char *inherited = std::getenv("BEQUORA_TEST_HOME");
    const char *homeNow = std::getenv("HOME");
    if (isTestHome(inherited) && homeNow && std::string(homeNow) == inherited) {
        // Started by a test: share its home.
        h.path = inherited;
        h.real = passwdHome();
        std::atexit(atExit);
    } else {
        h.real = homeNow && *homeNow ? homeNow : passwdHome();
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bequora-test-home-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            fail("no temporary folder for the test's home", pattern);
            std::_Exit(1);
        }
        h.path = pattern;
        h.owner = getpid();
        std::atexit(atExit);
        bool made = true;
        for (const char *sub :
             {"/Documents", "/.local", "/.local/share", "/.local/state", "/.config", "/.cache", "/runtime"})
            made = makeFolder(h.path + sub) && made;
        if (FILE *marker = std::fopen((h.path + "/" + kMarker).c_str(), "w")) std::fclose(marker);
        else made = false;
        if (!made) {
            fail("the test's home could not be laid out", h.path);
            removeHome();
            std::_Exit(1);
        }
    }
    const std::pair<const char *, std::string> vars[] = {
        {"HOME", h.path},
        {"BEQUORA_TEST_HOME", h.path},
        {"XDG_DATA_HOME", h.path + "/.local/share"},
        {"XDG_STATE_HOME", h.path + "/.local/state"},
        {"XDG_CONFIG_HOME", h.path + "/.config"},
        {"XDG_CACHE_HOME", h.path + "/.cache"},
        {"XDG_RUNTIME_DIR", h.path + "/runtime"},
    };
    for (const auto &[name, value] : vars) setenv(name, value.c_str(), 1);
    // The person's session bus would lead to their secret store; a test that needs a
    // bus starts one of its own.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");

    const QStringList outside = testsupport::locationsOutsideTheTestHome();
    if (!outside.isEmpty()) {
        fail("standard locations outside the test's home", outside.join(QStringLiteral(", ")).toStdString());
        removeHome();
        std::_Exit(1);
    }
}

bool isInside(const QString &path, const QString &folder) {
    if (path.isEmpty() || folder.isEmpty()) return false;
    const QString p = QDir::cleanPath(QDir(path).absolutePath());
    const QString f = QDir::cleanPath(QDir(folder).absolutePath());
    return p == f || p.startsWith(f + QLatin1Char('/'));
}

QList<std::pair<QString, QString>> locations() {
    using L = QStandardPaths;
    const std::pair<const char *, L::StandardLocation> kinds[] = {
        {"Home", L::HomeLocation},
        {"Documents", L::DocumentsLocation},
        {"Desktop", L::DesktopLocation},
        {"Download", L::DownloadLocation},
        {"Pictures", L::PicturesLocation},
        {"Music", L::MusicLocation},
        {"Movies", L::MoviesLocation},
        {"PublicShare", L::PublicShareLocation},
        {"Templates", L::TemplatesLocation},
        {"Fonts", L::FontsLocation},
        {"Applications", L::ApplicationsLocation},
        // The application's own data, config and cache folders lie beneath these.
        {"GenericData", L::GenericDataLocation},
        {"GenericConfig", L::GenericConfigLocation},
        {"GenericCache", L::GenericCacheLocation},
        {"Runtime", L::RuntimeLocation},
    };
    QList<std::pair<QString, QString>> out;
    for (const auto &[name, kind] : kinds) out.append({QString::fromLatin1(name), L::writableLocation(kind)});
    return out;
}

} // namespace

namespace testsupport {

QString testHome() { return QString::fromStdString(home().path); }

bool isInTestHome(const QString &path) { return isInside(path, testHome()); }

QString realHome() {
    const QString real = QDir::cleanPath(QString::fromStdString(home().real));
    return real.isEmpty() || real == QLatin1String("/") ? QString() : real;
}

QStringList locationsInTheRealHome() {
    QStringList out;
    const QString real = realHome();
    if (real.isEmpty()) return out;
    for (const auto &[name, path] : locations())
        if (isInside(path, real) && !isInTestHome(path)) out.append(name + QStringLiteral(": ") + path);
    return out;
}

QStringList locationsOutsideTheTestHome() {
    QStringList out;
    for (const auto &[name, path] : locations())
        if (!isInTestHome(path)) out.append(name + QStringLiteral(": ") + path);
    return out;
}

} // namespace testsupport

// Named by the link option that keeps this file in every test program.
extern "C" void bequora_test_home_anchor() {}

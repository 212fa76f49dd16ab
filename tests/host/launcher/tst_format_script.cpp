// scripts/format as a developer runs it, on a repository of its own: a copy of the
// script and of the project's .clang-format in a new git repository that tracks a tidy
// C++ file, an untidy one and a README whose headings, commands and code clang-format
// would garble (it takes Markdown for C++). Without files named, the script formats
// and checks the tracked C++ sources only; a file named that is not C++ is refused with
// its name and a non-zero exit, before any file, C++ or not, is touched. Files named
// are taken from the folder the command runs in (a subfolder of the repository, say)
// and listed as they were named; a file named that is not there is refused the same way.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Markdown that clang-format changes: a heading, paths and commands in code spans, an
// indented command and a fenced block.
const QByteArray kReadme = "# The project\n"
                           "\n"
                           "Both need a Debian 12 machine; `scripts/install-deps` installs every package.\n"
                           "`scripts/test -L boxstore` runs one area.\n"
                           "\n"
                           "    scripts/run\n"
                           "\n"
                           "## Layout\n"
                           "\n"
                           "```\n"
                           "src/platform/    our own layers; log/: the logging categories\n"
                           "```\n"
                           "- a web client: `<home>/<name>_api.{h,cpp}`\n";

const QByteArray kUntidy = "int  main( ){\nreturn 0;}\n";

struct Ran {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

class FormatRepository {
public:
    bool make() {
        if (!m_root.isValid()) return false;
        QFile script(QStringLiteral(BEQUORA_FORMAT_SCRIPT));
        QFile style(QStringLiteral(BEQUORA_CLANG_FORMAT_STYLE));
        if (!script.open(QIODevice::ReadOnly) || !style.open(QIODevice::ReadOnly)) return false;
        if (!write(QStringLiteral("scripts/format"), script.readAll(), true) ||
            !write(QStringLiteral(".clang-format"), style.readAll()) || !write(QStringLiteral("README.md"), kReadme) ||
            !write(QStringLiteral("src/untidy.cpp"), kUntidy))
            return false;
        // The tidy file is what clang-format makes of the untidy one with the project's style.
        const Ran tidy = clangFormat(QStringLiteral("src/untidy.cpp"));
        if (tidy.status != 0 || tidy.out == kUntidy || !write(QStringLiteral("src/tidy.cpp"), tidy.out)) return false;
        m_tidy = tidy.out;
        return run(QStringLiteral("git"), {QStringLiteral("init"), QStringLiteral("-q")}).status == 0 &&
               run(QStringLiteral("git"), {QStringLiteral("add"), QStringLiteral(".")}).status == 0;
    }

    QString path(const QString &relative) const { return m_root.filePath(relative); }
    QByteArray tidy() const { return m_tidy; }

    QByteArray contents(const QString &relative) const {
        QFile file(path(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    bool write(const QString &relative, const QByteArray &text, bool executable = false) const {
        const QString at = path(relative);
        if (!QDir().mkpath(QFileInfo(at).absolutePath())) return false;
        QFile file(at);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) return false;
        file.close();
        return !executable ||
               file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // `program` run in the repository's folder `folder` (its root when empty).
    Ran run(const QString &program, const QStringList &arguments, const QString &folder = {}) const {
        QProcess process;
        process.setWorkingDirectory(folder.isEmpty() ? m_root.path() : path(folder));
        process.start(program, arguments);
        Ran ran;
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) return ran;
        ran.status = process.exitCode();
        ran.out = process.readAllStandardOutput();
        ran.err = process.readAllStandardError();
        return ran;
    }

    Ran format(const QStringList &arguments, const QString &folder = {}) const {
        return run(QStringLiteral("bash"), QStringList{path(QStringLiteral("scripts/format"))} + arguments, folder);
    }

    // What clang-format makes of `relative` (in place of stdout), as the script would.
    Ran clangFormat(const QString &relative) const {
        return run(QStringLiteral("clang-format"), {QStringLiteral("--style=file"), relative});
    }

private:
    QTemporaryDir m_root;
    QByteArray m_tidy;
};

} // namespace

class FormatScriptTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void refusesAFileThatIsNotCpp_data();
    void refusesAFileThatIsNotCpp();
    void formatsAndChecksTheTrackedCppSourcesOnly();
    void formatsACppFileNamed();
    void takesTheFilesNamedFromWhereItRuns_data();
    void takesTheFilesNamedFromWhereItRuns();
};

void FormatScriptTest::initTestCase() {
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("clang-format")).isEmpty(),
             "clang-format is missing (scripts/install-deps installs it)");
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("git")).isEmpty(), "git is missing");
}

void FormatScriptTest::refusesAFileThatIsNotCpp_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("refused"); // each named on stderr
    const QString readme = QStringLiteral("README.md");
    QTest::newRow("the README") << QStringList{readme} << QStringList{readme};
    QTest::newRow("the README, checked") << QStringList{QStringLiteral("--check"), readme} << QStringList{readme};
    QTest::newRow("a C++ file before the README")
        << QStringList{QStringLiteral("src/untidy.cpp"), readme} << QStringList{readme};
    QTest::newRow("a shell script") << QStringList{QStringLiteral("scripts/format")}
                                    << QStringList{QStringLiteral("scripts/format")};
    QTest::newRow("an option among the files")
        << QStringList{QStringLiteral("src/untidy.cpp"), QStringLiteral("--dry-run")}
        << QStringList{QStringLiteral("--dry-run")};
}

void FormatScriptTest::refusesAFileThatIsNotCpp() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, refused);
    FormatRepository repo;
    QVERIFY(repo.make());
    // clang-format would change the README: the refusal is what keeps it.
    const Ran wouldBe = repo.clangFormat(QStringLiteral("README.md"));
    QCOMPARE(wouldBe.status, 0);
    QVERIFY(wouldBe.out != kReadme);
    const QByteArray script = repo.contents(QStringLiteral("scripts/format"));

    const Ran ran = repo.format(arguments);
    QVERIFY2(ran.status > 0, ran.err.constData());
    for (const QString &name : refused) QVERIFY2(ran.err.contains("\"" + name.toUtf8() + "\""), ran.err.constData());
    QVERIFY2(ran.err.contains("nothing was formatted"), ran.err.constData());
    // Nothing touched, the C++ file named beside it included.
    QCOMPARE(repo.contents(QStringLiteral("README.md")), kReadme);
    QCOMPARE(repo.contents(QStringLiteral("src/untidy.cpp")), kUntidy);
    QCOMPARE(repo.contents(QStringLiteral("scripts/format")), script);
}

void FormatScriptTest::formatsAndChecksTheTrackedCppSourcesOnly() {
    FormatRepository repo;
    QVERIFY(repo.make());

    // The check names the untidy source alone: not the tidy one, not the README.
    Ran check = repo.format({QStringLiteral("--check")});
    QCOMPARE(check.status, 1);
    QCOMPARE(check.out, QByteArray("src/untidy.cpp\n"));
    QCOMPARE(repo.contents(QStringLiteral("src/untidy.cpp")), kUntidy);

    const Ran format = repo.format({});
    QVERIFY2(format.status == 0, format.err.constData());
    QCOMPARE(repo.contents(QStringLiteral("src/untidy.cpp")), repo.tidy());
    QCOMPARE(repo.contents(QStringLiteral("README.md")), kReadme);

    check = repo.format({QStringLiteral("--check")});
    QVERIFY2(check.status == 0, check.out + check.err);
    QCOMPARE(check.out, QByteArray());
    QCOMPARE(repo.contents(QStringLiteral("README.md")), kReadme);
}

void FormatScriptTest::formatsACppFileNamed() {
    FormatRepository repo;
    QVERIFY(repo.make());
    // Not tracked, so only its name brings it in; a header as well as a source.
    QVERIFY(repo.write(QStringLiteral("bench/new.h"), kUntidy));
    Ran ran = repo.format({QStringLiteral("--check"), QStringLiteral("bench/new.h")});
    QCOMPARE(ran.status, 1);
    QCOMPARE(ran.out, QByteArray("bench/new.h\n"));
    ran = repo.format({QStringLiteral("bench/new.h")});
    QVERIFY2(ran.status == 0, ran.err.constData());
    QCOMPARE(repo.contents(QStringLiteral("bench/new.h")), repo.tidy());
    // The tracked untidy file was not named: left as it was.
    QCOMPARE(repo.contents(QStringLiteral("src/untidy.cpp")), kUntidy);
}

void FormatScriptTest::takesTheFilesNamedFromWhereItRuns_data() {
    QTest::addColumn<QString>("folder"); // where the command runs, in the repository
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");              // contained in its stderr; empty: nothing there
    QTest::addColumn<QByteArray>("untidyAfterwards"); // what src/untidy.cpp holds then; empty: tidy
    const QString src = QStringLiteral("src");
    const QString check = QStringLiteral("--check");
    QTest::newRow("a tidy file, checked")
        << src << QStringList{check, "tidy.cpp"} << 0 << QByteArray() << QByteArray() << kUntidy;
    QTest::newRow("an untidy file, checked")
        << src << QStringList{check, "untidy.cpp"} << 1 << QByteArray("untidy.cpp\n") << QByteArray() << kUntidy;
    QTest::newRow("an untidy file, formatted")
        << src << QStringList{"untidy.cpp"} << 0 << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("a file up and down, checked") << QStringLiteral("src/app") << QStringList{check, "../untidy.cpp"}
                                                 << 1 << QByteArray("../untidy.cpp\n") << QByteArray() << kUntidy;
    QTest::newRow("a file that is not there, checked") << src << QStringList{check, "app/entry.cpp"} << 2
                                                       << QByteArray() << QByteArray("\"app/entry.cpp\"") << kUntidy;
    QTest::newRow("named from the root in a subfolder")
        << src << QStringList{"src/untidy.cpp"} << 2 << QByteArray() << QByteArray("\"src/untidy.cpp\"") << kUntidy;
    // Nothing touched: not the file named beside it that is there.
    QTest::newRow("a file that is not there beside one that is, formatted")
        << src << QStringList{"untidy.cpp", "missing.h"} << 2 << QByteArray() << QByteArray("\"missing.h\"") << kUntidy;
}

// From a subfolder, a file named is found where the command runs: a tidy one passes the
// check, an untidy one is listed as it was named and formatted. A name that is not a
// file there is refused with its name and the folder it was looked for in.
void FormatScriptTest::takesTheFilesNamedFromWhereItRuns() {
    QFETCH(QString, folder);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(QByteArray, untidyAfterwards);
    FormatRepository repo;
    QVERIFY(repo.make());
    QVERIFY(QDir().mkpath(repo.path(folder)));

    const Ran ran = repo.format(arguments, folder);
    QVERIFY2(ran.status == status, ran.out + ran.err);
    QCOMPARE(ran.out, out);
    QVERIFY2(err.isEmpty() ? ran.err.isEmpty() : ran.err.contains(err), ran.err.constData());
    if (status == 2)
        QVERIFY2(ran.err.contains(repo.path(folder).toUtf8()) && ran.err.contains("nothing was formatted"),
                 ran.err.constData());
    QCOMPARE(repo.contents(QStringLiteral("src/untidy.cpp")),
             untidyAfterwards.isEmpty() ? repo.tidy() : untidyAfterwards);
    QCOMPARE(repo.contents(QStringLiteral("src/tidy.cpp")), repo.tidy());
}

QTEST_GUILESS_MAIN(FormatScriptTest)
#include "tst_format_script.moc"

/*
 * Walks the candidate paths in order, loads each file that exists, resolves the symbol and hands
 * the entry point to the caller's check. A file that fails either step adds its reason to one
 * final warning.
 */
#include "platform/module_loader.h"

#include "platform/log/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QList>
#include <QMutex>
#include <QStringList>

namespace platform {

namespace {

QStringList candidates(const ModuleFiles &files) {
    QStringList out;
    if (const QString named = qEnvironmentVariable(files.environment); !named.isEmpty()) out << named;
    // The application's folder is only known once a QCoreApplication exists; before that this
    // candidate is left out.
    if (QCoreApplication::instance()) out << QDir(QCoreApplication::applicationDirPath()).filePath(files.fileName);
    out << files.buildPath;
    return out;
}

// The loaded modules, kept (and reachable) for the life of the process.
QMutex g_keptLock;
// Allocated once and never deleted, so no static destructor touches the list at exit.
QList<QLibrary *> &kept() {
    static auto *libraries = new QList<QLibrary *>;
    return *libraries;
}

} // namespace

const void *loadModule(const ModuleFiles &files, const char *symbol,
                       const std::function<const void *(QFunctionPointer entry)> &open, const char *missing) {
    QStringList problems;
    for (const QString &file : candidates(files)) {
        if (!QFileInfo::exists(file)) continue;
        auto *library = new QLibrary(file);
        library->setLoadHints(QLibrary::PreventUnloadHint);
        const QFunctionPointer entry = library->resolve(symbol);
        if (!entry) {
            problems << library->errorString();
            delete library;
            continue;
        }
        {
            // Recorded before open runs, so a library whose table is then refused stays loaded
            // too; only one without the symbol is deleted.
            const QMutexLocker lock(&g_keptLock);
            kept().append(library);
        }
        if (const void *module = open(entry)) return module;
        problems << QStringLiteral("%1 is of another version").arg(file);
    }
    qCWarning(lcPlatform, "%s (%s)", missing,
              problems.isEmpty() ? "not found" : qPrintable(problems.join(QStringLiteral("; "))));
    return nullptr;
}

} // namespace platform

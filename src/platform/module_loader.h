#pragma once
// Loads one of our shared modules: a file beside the launcher that holds what needs a
// heavy library (multimedia, positioning, the Secret Service), so that the library is
// mapped only when something first uses it. Each module exports one entry point that
// gives a table of functions carrying its version.
//
//     const void *m = platform::loadModule(
//         {"BEQUORA_MEDIA_MODULE", fileName, buildPath}, kMediaModuleSymbol,
//         [](QFunctionPointer entry) -> const void * { ...call it, check the version... },
//         "no media module: recording and playback are unavailable");
//
// The candidates are tried in order: the file the environment variable names, the file
// in the application's folder, then the file in the build folder (for tests). The first
// one that exports the symbol and whose table `open` accepts is used. A loaded module
// stays loaded for the life of the process: its objects and its libraries' types may
// live until exit. When none is usable, `missing` is logged with the reasons and null
// is returned.

#include <QString>
#include <QtGlobal>

#include <functional>

namespace platform {

struct ModuleFiles {
    const char *environment; // names a file to try first, when set
    QString fileName;        // looked for in the application's folder
    QString buildPath;       // where the build put it
};

const void *loadModule(const ModuleFiles &files, const char *symbol,
                       const std::function<const void *(QFunctionPointer entry)> &open, const char *missing);

// The usual module: its entry point, `const Table *symbol()`, gives a table whose first
// member `abiVersion` must be `abi`.
template <typename Table>
const Table *loadModuleTable(const ModuleFiles &files, const char *symbol, int abi, const char *missing) {
    return static_cast<const Table *>(loadModule(
        files, symbol,
        [abi](QFunctionPointer entry) -> const void * {
            const Table *table = reinterpret_cast<const Table *(*)()>(entry)();
            return table && table->abiVersion == abi ? table : nullptr;
        },
        missing));
}

} // namespace platform

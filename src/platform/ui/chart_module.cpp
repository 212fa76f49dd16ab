#include "platform/ui/chart_module.h"

#include "platform/module_loader.h"

#include <atomic>

namespace platform::ui {

namespace {

std::atomic<bool> g_loaded{false};

const ChartModule *load() {
    const void *module = loadModule(
        {"BEQUORA_CHARTS_MODULE", QStringLiteral(BEQUORA_CHARTS_MODULE_FILE_NAME),
         QStringLiteral(BEQUORA_CHARTS_MODULE_BUILD_PATH)},
        kChartModuleSymbol,
        [](QFunctionPointer entry) -> const void * {
            const ChartModule *table = reinterpret_cast<const ChartModule *(*)()>(entry)();
            return table && table->abiVersion == kChartModuleAbi ? table : nullptr;
        },
        "no chart module: charts are not drawn");
    if (module) g_loaded = true;
    return static_cast<const ChartModule *>(module);
}

} // namespace

const ChartModule *chartModule() {
    static const ChartModule *const module = load();
    return module;
}

bool chartModuleLoaded() { return g_loaded; }

} // namespace platform::ui

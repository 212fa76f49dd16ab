/*
 * Resolves the chart module's function table once per process through a function-local static, so
 * a failed load is remembered as well and not tried again; a separate atomic flag answers whether
 * it is loaded without triggering the load.
 */
#include "platform/ui/chart_module.h"

#include "platform/module_loader.h"

#include <atomic>

namespace platform::ui {

namespace {

std::atomic<bool> g_loaded{false};

const ChartModule *load() {
    const ChartModule *module =
        loadModuleTable<ChartModule>({"BEQUORA_CHARTS_MODULE", QStringLiteral(BEQUORA_CHARTS_MODULE_FILE_NAME),
                                      QStringLiteral(BEQUORA_CHARTS_MODULE_BUILD_PATH)},
                                     kChartModuleSymbol, kChartModuleAbi, "no chart module: charts are not drawn");
    if (module) g_loaded = true;
    return module;
}

} // namespace

const ChartModule *chartModule() {
    static const ChartModule *const module = load();
    return module;
}

bool chartModuleLoaded() { return g_loaded; }

} // namespace platform::ui

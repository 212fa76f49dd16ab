// A stand-in plug-in library for the wine run: its registration entry reports whose
// registrar it was handed. Built once per plug-in with STUB_PLUGIN_NAME (its
// registration name) and STUB_PLUGIN_ENTRY (its entry's name).

#include "stub_report.h"

extern "C" __declspec(dllexport) void STUB_PLUGIN_ENTRY(void *registrar) {
    stub::report(std::string("plugin ") + STUB_PLUGIN_NAME +
                 " registrar=" + (registrar ? static_cast<const char *>(registrar) : "none"));
}

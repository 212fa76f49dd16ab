// The program of the leak check (check_leak_report.cmake): it loads the library whose
// global constructor leaks (constructor_leak.cpp) and the test support, which keeps
// GLib's first quark block out of the reports (glib_quark_block.cpp); then it grows
// GLib's quark table past that block, as GStreamer's types do, so that GLib drops it.
// It prints the number of quarks and the bytes our constructor leaked; LeakSanitizer
// reports at exit.

#include "constructor_leak.h"

#include <cstdio>
#include <glib.h>
#include <string>

int main() {
    GQuark newest = 0;
    for (int i = 0; i < 3000; ++i) newest = g_quark_from_string(("leak-check-quark-" + std::to_string(i)).c_str());
    std::printf("quarks: %u\n", newest);
    std::printf("our leaks: %zu bytes\n", constructorLeakLoaded() * (kOwnLeakBytes + sizeof kGlibLeakText));
    // LeakSanitizer ends the process at exit before the C library would write this out.
    std::fflush(stdout);
    return 0;
}

// A shared library of ours, loaded as the tests load the test support: at program
// start, its global constructor run by the dynamic loader. That constructor leaks on
// purpose, once through our own allocation and once through GLib's, so that the leak
// check (leak_check.cpp) can show that both are reported.

#include "constructor_leak.h"

#include <glib.h>

namespace {

// Where each allocation passes before its last pointer is dropped (the compiler can
// drop neither).
void *volatile held = nullptr;

// Each leak in a function of its own, which the report names.
__attribute__((noinline)) void leakFromOurConstructor() {
    held = new char[kOwnLeakBytes];
    held = nullptr;
}

__attribute__((noinline)) void leakThroughGlibFromOurConstructor() {
    held = g_strdup(kGlibLeakText);
    held = nullptr;
}

struct LeaksAsItLoads {
    LeaksAsItLoads() {
        leakFromOurConstructor();
        leakThroughGlibFromOurConstructor();
    }
};

const LeaksAsItLoads leaksAsItLoads;

} // namespace

int constructorLeakLoaded() { return 1; }

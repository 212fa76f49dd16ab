/*
 * Keeps the process-wide pointers behind win32() and engineApi(); each setter must run before its
 * getter, which dereferences the pointer.
 */
#include "host/windows/engine_api.h"
#include "host/windows/win32_api.h"

namespace host::win {

namespace {
Win32Api *g_win32 = nullptr;
EngineApi *g_engine = nullptr;
} // namespace

Win32Api &win32() { return *g_win32; }
void setWin32(Win32Api *api) { g_win32 = api; }
EngineApi &engineApi() { return *g_engine; }
void setEngineApi(EngineApi *api) { g_engine = api; }

} // namespace host::win

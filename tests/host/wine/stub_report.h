#pragma once
// What the stand-ins of the engine and the plug-ins share in the wine run: each writes
// what it saw as lines to the file named by BEQUORA_STUB_REPORT, which
// scripts/windows-host checks. A registrar of the stand-in engine is the plug-in's
// name as a NUL-terminated string, so that a plug-in can say whose registrar it got.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace stub {

inline void report(const std::string &line) {
    const char *path = std::getenv("BEQUORA_STUB_REPORT");
    if (!path) return;
    if (FILE *file = std::fopen(path, "ab")) {
        std::fputs((line + "\n").c_str(), file);
        std::fclose(file);
    }
}

inline std::string hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

} // namespace stub

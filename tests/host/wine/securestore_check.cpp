// Run under wine by scripts/windows-host: the protected-file store with the system's
// data-protection API stores a value, reads it back through a second store object,
// keeps neither the key nor the value in the clear in the file, and refuses a file
// whose blob was changed. Exit code 0 when all holds; the failure printed names the
// step, never the value.

#include "platform/securestore/protected_file_core.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

using namespace platform::protected_file;

namespace {
int fail(const char *step) {
    std::fprintf(stderr, "securestore_check: %s\n", step);
    return 1;
}

bool contains(const std::string &haystack, const std::string &needle) {
    return haystack.find(needle) != std::string::npos;
}
} // namespace

int wmain(int argc, wchar_t **argv) {
    if (argc != 2) return fail("usage: securestore_check <folder>");
    const std::filesystem::path file = std::filesystem::path(argv[1]) / L"secrets.bin";
    std::filesystem::remove(file);
    const std::string key = "auth_token";
    const std::string value = "wine-secret-\xC3\xA9-0123456789";

    WindowsDataProtector protector;
    if (ProtectedFile(file, protector).save({{key, value}, {"other", "x"}}) != Outcome::Ok)
        return fail("the store could not be written");

    Values back;
    if (ProtectedFile(file, protector).load(&back) != Outcome::Ok) return fail("the store could not be read back");
    if (back.size() != 2 || back[key] != value) return fail("the value read back differs");

    std::ifstream in(file, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    in.close();
    if (bytes.size() < 16) return fail("the file is too short");
    if (contains(bytes, value) || contains(bytes, "wine-secret") || contains(bytes, key))
        return fail("the file holds the key or the value in the clear");

    bytes[bytes.size() - 5] = static_cast<char>(bytes[bytes.size() - 5] ^ 0x20);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    if (ProtectedFile(file, protector).load(&back) != Outcome::Damaged) return fail("a changed file was opened");

    std::puts("securestore_check: ok");
    return 0;
}

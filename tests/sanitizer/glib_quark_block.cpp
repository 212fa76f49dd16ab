// Sanitizer builds only: keeps GLib's first quark block out of the leak reports without
// suppressing anything by a frame that our own leaks could share.
//
// GLib's library constructor allocates the first block of its quark table (the array
// from a quark to its string); when the table outgrows it, as GStreamer's types make it
// do, GLib copies it into a larger one and drops the old block on purpose, so that
// lookups need no lock. LeakSanitizer then reports it. No suppression can name it
// alone: GLib's own functions carry no symbols, and every frame that does name it
// (g_malloc, the loader's _dl_init, GLib's library file) also stands in the stack of a
// leak of ours made in a global constructor or through GLib.
//
// So this file, as it loads, finds the block GLib's table uses now and tells
// LeakSanitizer to ignore that one object: the pointer in GLib's writable data (found
// through the dynamic loader's list of loaded files) to a live heap block whose entry 0
// is empty and whose entries 1.. are the strings of quarks 1.. (a quark made here for
// the purpose included). Only that block is ignored, and it is never ours. Should the
// table have grown already, or GLib keep its blocks some other way, nothing matches,
// nothing is ignored, and a block GLib drops is reported as before.
//
// It must run after GLib's constructor and before the table first grows: the test
// support (tests/CMakeLists.txt) and the launcher test's preloaded probe carry it, and a
// constructor of theirs runs before the program's own code.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <glib.h>
#include <link.h>
#include <sanitizer/lsan_interface.h>

#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
// The allocator's queries, which GCC's runtime provides without a header.
extern "C" int __sanitizer_get_ownership(const volatile void *p);
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void *p);
#endif

namespace {

// Whether `candidate` is the start of GLib's quark array as it stands: a live heap block
// with room for quarks 0..`newest`, entry 0 empty and entry q the string of quark q.
bool isQuarkArray(const void *candidate, GQuark newest) {
    if (candidate == nullptr || __sanitizer_get_ownership(candidate) == 0) return false;
    if (__sanitizer_get_allocated_size(candidate) < (std::size_t{newest} + 1) * sizeof(char *)) return false;
    const auto *entries = static_cast<const char *const *>(candidate);
    if (entries[0] != nullptr) return false;
    for (GQuark q = 1; q <= newest; ++q)
        if (entries[q] != g_quark_to_string(q)) return false;
    return true;
}

int ignoreQuarkArrayOf(dl_phdr_info *info, std::size_t, void *newestQuark) {
    if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "/libglib-2.0.so") == nullptr) return 0;
    const GQuark newest = *static_cast<const GQuark *>(newestQuark);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) == 0) continue;
        const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        const std::uintptr_t end = start + segment.p_memsz;
        for (std::uintptr_t at = (start + alignof(void *) - 1) & ~std::uintptr_t{alignof(void *) - 1};
             at + sizeof(void *) <= end; at += sizeof(void *)) {
            const void *word = nullptr;
            std::memcpy(&word, reinterpret_cast<const void *>(at), sizeof word);
            if (isQuarkArray(word, newest)) {
                __lsan_ignore_object(word);
                return 1;
            }
        }
    }
    return 1; // GLib's file, without the array: nothing to ignore
}

__attribute__((constructor)) void ignoreGlibQuarkBlock() {
    // A quark of our own: the array holds its string, which no other block does.
    GQuark newest = g_quark_from_static_string("bequora-sanitizer-quark-probe");
    dl_iterate_phdr(ignoreQuarkArrayOf, &newest);
}

} // namespace

// For the linker: a program that links the test support keeps this file although
// nothing calls it (tests/CMakeLists.txt).
extern "C" void bequora_glib_quark_block_anchor() {}

#pragma once
// The library with deliberate leaks in its global constructor (constructor_leak.cpp).

#include <cstddef>

// The bytes of the two leaks: our own allocation, and GLib's copy of the text.
inline constexpr std::size_t kOwnLeakBytes = 48;
inline constexpr char kGlibLeakText[] = "lost in a constructor";

// For the program to link the library (it calls nothing else of it).
int constructorLeakLoaded();

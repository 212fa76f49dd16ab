#pragma once
// The screen fixture's options for a screen of the memories product.

#include "support/screen_fixture.h"

namespace testsupport {

inline ScreenFixture::Options kestruneOptions() {
    ScreenFixture::Options options;
    options.product = Product::kestrune;
    return options;
}

// The same, with the fixture's person signed in from the start.
inline ScreenFixture::Options signedInKestruneOptions() {
    ScreenFixture::Options options = kestruneOptions();
    options.signedIn = true;
    return options;
}

} // namespace testsupport

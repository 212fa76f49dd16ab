#pragma once
// The screen fixture's options for a screen of the memories product.

#include "support/screen_fixture.h"

namespace testsupport {

inline ScreenFixture::Options kestruneOptions() {
    ScreenFixture::Options options;
    options.product = Product::kestrune;
    return options;
}

} // namespace testsupport

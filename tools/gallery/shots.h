#pragma once
// The gallery's pictures: every screen, dialog and sheet of both products, each opened
// with canned data from the stand-in service. The gallery program renders them
// (gallery_main.cpp); tests walk them to check a rule on every screen at once (every
// text field of several lines hands Tab on).
//
//     for (const gallery::Shot &shot : gallery::shots()) {
//         testsupport::ScreenFixture f(gallery::shotOptions(QSize(1280, 720)));
//         gallery::stage(shot, f);
//         ...                                  // what the picture shows is open in f
//     }

#include "support/screen_fixture.h"

#include <QList>
#include <QSize>
#include <QString>

#include <functional>

namespace gallery {

struct Shot {
    QString name;
    // Opens what the picture shows; the fixture is signed in to the stand-in.
    std::function<void(testsupport::ScreenFixture &)> show;
};

// Every picture, in the gallery's order.
QList<Shot> shots();

// The fixture a picture starts from: a window of `windowSize`, the stand-in's own routes
// answering every path the picture does not script.
testsupport::ScreenFixture::Options shotOptions(QSize windowSize);

// Signs in to the stand-in, opens what `shot` shows and runs the event loop for
// `settleMs` (its replies arrive, its animations end).
void stage(const Shot &shot, testsupport::ScreenFixture &f, int settleMs = 700);

} // namespace gallery

/*
 * Keeps one process-wide product and works out its texts, colour and id on each call, so
 * setCurrent must come before the views that read them are built.
 */
#include "core/product_config.h"

namespace {
// Holds until runProduct calls setCurrent, where a start that named no product gets bequora
// instead.
Product currentProduct = Product::kestrune;
}

QString productText(Product p) {
    return p == Product::bequora ? QStringLiteral("Product.bequora") : QStringLiteral("Product.kestrune");
}

Product ProductConfig::current() { return currentProduct; }

void ProductConfig::setCurrent(Product p) { currentProduct = p; }

QString ProductConfig::appName() { return appName(currentProduct); }

QString ProductConfig::appName(Product p) {
    return p == Product::bequora ? QStringLiteral("Bequora \u2014 Calmera") : QStringLiteral("Kestrune");
}

QString ProductConfig::tagline() {
    return currentProduct == Product::bequora
               ? QStringLiteral("Your life, in your own words and voice, for the people after you.")
               : QStringLiteral("Preserve your memories and your bequora.");
}

QColor ProductConfig::seedColor() {
    // fromRgba reads 0xAARRGGBB: the leading FF is opaque alpha, and 8A5A2B gives red 138, green
    // 90, blue 43.
    return QColor::fromRgba(currentProduct == Product::bequora ? 0xFF8A5A2Bu : 0xFF6B4EFFu);
}

QString ProductConfig::appId() {
    // A third enumerator would be sent as kestrune, since the test is only for bequora.
    return currentProduct == Product::bequora ? QStringLiteral("bequora") : QStringLiteral("kestrune");
}

QMap<QByteArray, QByteArray> appHeaders() { return {{"X-App", ProductConfig::appId().toUtf8()}}; }

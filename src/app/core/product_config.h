#pragma once
// The process-wide product switch: one code base, two products.

#include <QByteArray>
#include <QColor>
#include <QMap>
#include <QString>

enum class Product { kestrune, bequora };

// "Product.bequora" / "Product.kestrune".
QString productText(Product p);

class ProductConfig {
public:
    ProductConfig() = delete;

    static Product current();
    static void setCurrent(Product p);

    static QString appName();
    // The name product `p` goes by (its window's title), as appName() for the current one.
    static QString appName(Product p);
    static QString tagline();
    static QColor seedColor();
    // The application identifier sent as "X-App" and given to the beta programme.
    static QString appId();
};

// The headers every web client of the product sends: "X-App" with the current product's
// id, taken when called (a client keeps the product it was made for).
QMap<QByteArray, QByteArray> appHeaders();

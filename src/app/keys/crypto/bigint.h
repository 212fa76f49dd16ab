#pragma once
// An arbitrary-precision signed integer: a value type over OpenSSL's BIGNUM.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <compare>
#include <cstdint>

struct bignum_st;
struct bignum_ctx;

namespace tss {

class BigInt {
public:
    BigInt();                   // zero
    BigInt(std::int64_t value); // NOLINT: implicit on purpose, so that small constants mix in
    BigInt(const BigInt &other);
    BigInt(BigInt &&other) noexcept;
    BigInt &operator=(const BigInt &other);
    BigInt &operator=(BigInt &&other) noexcept;
    ~BigInt();

    // The non-negative integer of the bytes, least significant byte first (any length).
    static BigInt fromLe(QByteArrayView bytes);
    // The non-negative integer of the bytes, most significant byte first (any length).
    static BigInt fromBe(QByteArrayView bytes);
    // Decimal digits with an optional leading "-"; throws FormatError on anything else.
    static BigInt fromDecimal(const QString &text);
    // 2 to the power n (n >= 0).
    static BigInt pow2(int n);

    // The low 8 * width bits of a non-negative value, least significant byte first.
    // A negative value throws ArgumentError.
    QByteArray toLe(int width) const;
    QString toDecimal() const;

    bool isZero() const;
    bool isNegative() const;
    bool isOdd() const;
    // Bits of the magnitude (0 for zero).
    int bitLength() const;
    // Bit n of the magnitude.
    bool testBit(int n) const;

    BigInt operator-() const;
    friend BigInt operator+(const BigInt &a, const BigInt &b);
    friend BigInt operator-(const BigInt &a, const BigInt &b);
    friend BigInt operator*(const BigInt &a, const BigInt &b);
    friend BigInt operator<<(const BigInt &a, int n);
    friend BigInt operator>>(const BigInt &a, int n); // of the magnitude; the sign is kept
    BigInt &operator+=(const BigInt &b) { return *this = *this + b; }
    BigInt &operator-=(const BigInt &b) { return *this = *this - b; }
    BigInt &operator*=(const BigInt &b) { return *this = *this * b; }

    // This value modulo m, in the range 0 to m - 1 also for negative values (m > 0).
    BigInt mod(const BigInt &m) const;
    // This value to the power e modulo m (e >= 0, m > 0), in the range 0 to m - 1.
    BigInt modPow(const BigInt &e, const BigInt &m) const;

    friend bool operator==(const BigInt &a, const BigInt &b);
    friend std::strong_ordering operator<=>(const BigInt &a, const BigInt &b);

    // The underlying BIGNUM, for the arithmetic of this library.
    bignum_st *raw() { return m_bn; }
    const bignum_st *raw() const { return m_bn; }

private:
    bignum_st *m_bn;
};

namespace detail {
// A scratch context for BIGNUM operations, one per thread.
bignum_ctx *bnContext();
// Throws std::bad_alloc when an OpenSSL BIGNUM call reports failure.
void bnCheck(int ok);
} // namespace detail

} // namespace tss

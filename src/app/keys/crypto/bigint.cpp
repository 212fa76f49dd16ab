/*
 * Does whole-number arithmetic of unlimited size by handing each step to OpenSSL. Every object
 * owns one heap number, which is null only after a move construction has taken it; such an object
 * can be assigned to or destroyed, but not calculated with. Operators build their result in a
 * fresh object and leave the operands alone, so the compound assignments in the header work even
 * when both sides are the same object. Multiplication and modular steps borrow the calling
 * thread's scratch context, and failed OpenSSL calls surface as exceptions.
 */
#include "bigint.h"

#include "errors.h"

#include <memory>
#include <new>
#include <openssl/bn.h>

namespace tss {

namespace detail {

bignum_ctx *bnContext() {
    struct Holder {
        BN_CTX *ctx = BN_CTX_new();
        ~Holder() { BN_CTX_free(ctx); }
    };
    // One context per thread, because a BN_CTX must not be used by two threads at once. Holder
    // keeps ownership and frees it when the thread ends, so callers must not free it.
    thread_local Holder holder;
    if (!holder.ctx) throw std::bad_alloc();
    return holder.ctx;
}

void bnCheck(int ok) {
    if (!ok) throw std::bad_alloc();
}

} // namespace detail

using detail::bnCheck;
using detail::bnContext;

namespace {
BIGNUM *newBn() {
    BIGNUM *bn = BN_new();
    if (!bn) throw std::bad_alloc();
    return bn;
}
} // namespace

BigInt::BigInt() : m_bn(newBn()) {}

BigInt::BigInt(std::int64_t value) : m_bn(newBn()) {
    // Negating in unsigned arithmetic avoids signed overflow for the smallest value: -2^63 gives
    // magnitude 2^63. For -5 the complement is 4, plus 1 is 5.
    const std::uint64_t magnitude =
        value < 0 ? (~static_cast<std::uint64_t>(value) + 1) : static_cast<std::uint64_t>(value);
    unsigned char be[8];
    for (int i = 0; i < 8; ++i) be[7 - i] = static_cast<unsigned char>(magnitude >> (8 * i));
    if (!BN_bin2bn(be, 8, m_bn)) throw std::bad_alloc();
    BN_set_negative(m_bn, value < 0 ? 1 : 0);
}

BigInt::BigInt(const BigInt &other) : m_bn(BN_dup(other.m_bn)) {
    if (!m_bn) throw std::bad_alloc();
}

BigInt::BigInt(BigInt &&other) noexcept : m_bn(other.m_bn) { other.m_bn = nullptr; }

BigInt &BigInt::operator=(const BigInt &other) {
    if (this != &other) {
        // A moved-from target has no number left, so it needs a new one before the copy.
        if (!m_bn) m_bn = newBn();
        if (!BN_copy(m_bn, other.m_bn)) throw std::bad_alloc();
    }
    return *this;
}

BigInt &BigInt::operator=(BigInt &&other) noexcept {
    // Swapping hands the old number to the source, whose destructor frees it; self-assignment
    // changes nothing.
    std::swap(m_bn, other.m_bn);
    return *this;
}

// Wipes the digits before releasing the memory, and accepts the null left by a move.
BigInt::~BigInt() { BN_clear_free(m_bn); }

BigInt BigInt::fromLe(QByteArrayView bytes) {
    BigInt r;
    if (!BN_lebin2bn(reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size()), r.m_bn))
        throw std::bad_alloc();
    return r;
}

BigInt BigInt::fromBe(QByteArrayView bytes) {
    BigInt r;
    if (!BN_bin2bn(reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size()), r.m_bn))
        throw std::bad_alloc();
    return r;
}

BigInt BigInt::fromDecimal(const QString &text) {
    const QByteArray ascii = text.toLatin1();
    int start = ascii.startsWith('-') ? 1 : 0;
    if (ascii.size() <= start) throw FormatError(QStringLiteral("not a decimal integer"));
    // BN_dec2bn stops quietly at the first non-digit, so "12x" would otherwise be read as 12.
    for (int i = start; i < ascii.size(); ++i)
        if (ascii[i] < '0' || ascii[i] > '9') throw FormatError(QStringLiteral("not a decimal integer"));
    BigInt r;
    BIGNUM *bn = r.m_bn;
    // BN_dec2bn fills the existing number through the pointer copy, so r stays the owner. It
    // returns the characters used, sign included.
    if (BN_dec2bn(&bn, ascii.constData()) != ascii.size()) throw FormatError(QStringLiteral("not a decimal integer"));
    return r;
}

BigInt BigInt::pow2(int n) {
    BigInt r;
    bnCheck(BN_set_bit(r.m_bn, n));
    return r;
}

QByteArray BigInt::toLe(int width) const {
    if (BN_is_negative(m_bn)) throw ArgumentError(QStringLiteral("negative integer has no unsigned encoding"));
    BigInt low(*this);
    // BN_mask_bits fails on a number already shorter than the mask, hence the test. With width 1,
    // 300 (0x12C) is cut to 0x2C; with width 4 it becomes 2C 01 00 00.
    if (BN_num_bits(low.m_bn) > 8 * width) bnCheck(BN_mask_bits(low.m_bn, 8 * width));
    QByteArray out(width, '\0');
    if (BN_bn2lebinpad(low.m_bn, reinterpret_cast<unsigned char *>(out.data()), width) != width) throw std::bad_alloc();
    return out;
}

QString BigInt::toDecimal() const {
    char *s = BN_bn2dec(m_bn);
    if (!s) throw std::bad_alloc();
    QString r = QString::fromLatin1(s);
    OPENSSL_free(s);
    return r;
}

bool BigInt::isZero() const { return BN_is_zero(m_bn); }
bool BigInt::isNegative() const { return BN_is_negative(m_bn); }
bool BigInt::isOdd() const { return BN_is_odd(m_bn); }
int BigInt::bitLength() const { return BN_num_bits(m_bn); }
bool BigInt::testBit(int n) const { return BN_is_bit_set(m_bn, n); }

BigInt BigInt::operator-() const {
    BigInt r(*this);
    if (!BN_is_zero(r.m_bn)) BN_set_negative(r.m_bn, !BN_is_negative(r.m_bn));
    return r;
}

BigInt operator+(const BigInt &a, const BigInt &b) {
    BigInt r;
    bnCheck(BN_add(r.m_bn, a.m_bn, b.m_bn));
    return r;
}

BigInt operator-(const BigInt &a, const BigInt &b) {
    BigInt r;
    bnCheck(BN_sub(r.m_bn, a.m_bn, b.m_bn));
    return r;
}

BigInt operator*(const BigInt &a, const BigInt &b) {
    BigInt r;
    bnCheck(BN_mul(r.m_bn, a.m_bn, b.m_bn, bnContext()));
    return r;
}

BigInt operator<<(const BigInt &a, int n) {
    BigInt r;
    bnCheck(BN_lshift(r.m_bn, a.m_bn, n));
    return r;
}

// Rounds toward zero, unlike an arithmetic shift: -5 >> 1 is -2, not -3.
BigInt operator>>(const BigInt &a, int n) {
    BigInt r;
    bnCheck(BN_rshift(r.m_bn, a.m_bn, n));
    return r;
}

// BN_nnmod lifts a negative remainder into range: -7 modulo 5 gives 3.
BigInt BigInt::mod(const BigInt &m) const {
    BigInt r;
    bnCheck(BN_nnmod(r.m_bn, m_bn, m.m_bn, bnContext()));
    return r;
}

BigInt BigInt::modPow(const BigInt &e, const BigInt &m) const {
    // Brings a negative or oversized base into range first: -2 modulo 7 becomes 5, and 5 cubed is
    // 125, which leaves 6.
    BigInt base = mod(m);
    BigInt r;
    bnCheck(BN_mod_exp(r.m_bn, base.m_bn, e.m_bn, m.m_bn, bnContext()));
    return r;
}

bool operator==(const BigInt &a, const BigInt &b) { return BN_cmp(a.m_bn, b.m_bn) == 0; }

std::strong_ordering operator<=>(const BigInt &a, const BigInt &b) {
    // BN_cmp takes the sign into account, so -5 orders before 3.
    const int c = BN_cmp(a.m_bn, b.m_bn);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

} // namespace tss

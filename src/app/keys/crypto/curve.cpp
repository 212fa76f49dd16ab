/*
 * Implements edwards25519 point and scalar arithmetic on top of OpenSSL big numbers. A 32-byte
 * encoding is decoded to affine x and y, checked, and lifted to extended coordinates in the
 * Montgomery domain; sums and multiples stay there until encoding divides by Z and converts back.
 * Field constants, the base point and its table are built once, each on first use, and the table
 * relies on the base point, which relies on the field. Values of the plain and the Montgomery
 * domain share the type BigInt, so the caller of each helper must keep them apart.
 */
#include "curve.h"

#include "bytes.h"
#include "errors.h"

#include <array>
#include <memory>
#include <openssl/bn.h>
#include <optional>
#include <vector>

namespace tss {

using detail::bnCheck;
using detail::bnContext;

namespace {

// The field modulo p = 2^255 - 19 and the curve constants. Point coordinates live in
// the Montgomery domain of p (a·R mod p), where a product costs one Montgomery
// multiplication; additions and subtractions are the same in both domains.
struct Field {
    BigInt p;       // 2^255 - 19
    BigInt L;       // group order
    BigInt d;       // -121665 / 121666 mod p
    BigInt sqrtM1;  // 2^((p - 1) / 4) mod p
    BigInt sqrtExp; // (p + 3) / 8
    BN_MONT_CTX *mont = nullptr;
    BigInt oneM; // 1 in the Montgomery domain
    BigInt d2M;  // 2d in the Montgomery domain

    // Must not reach field(), directly or through fmul or mulModP: the static object there is
    // still being initialised while this runs. modInverse and toMont are usable because they work
    // only on their arguments and on members already set, which also fixes the order of these
    // lines.
    Field() {
        p = BigInt::pow2(255) - BigInt(19);
        L = BigInt::pow2(252) + BigInt::fromDecimal(QStringLiteral("27742317777372353535851937790883648493"));
        d = (BigInt(-121665) * modInverse(BigInt(121666), p)).mod(p);
        // 2 is not a square modulo p, so 2^((p - 1) / 2) is -1 and this value squares to -1.
        sqrtM1 = BigInt(2).modPow((p - BigInt(1)) >> 2, p);
        sqrtExp = (p + BigInt(3)) >> 3;
        mont = BN_MONT_CTX_new();
        if (!mont) throw std::bad_alloc();
        bnCheck(BN_MONT_CTX_set(mont, p.raw(), bnContext()));
        oneM = toMont(BigInt(1));
        d2M = toMont((d + d).mod(p));
    }
    ~Field() { BN_MONT_CTX_free(mont); }
    Field(const Field &) = delete;
    Field &operator=(const Field &) = delete;

    BigInt toMont(const BigInt &a) const {
        BigInt r;
        bnCheck(BN_to_montgomery(r.raw(), a.raw(), mont, bnContext()));
        return r;
    }
    BigInt fromMont(const BigInt &a) const {
        BigInt r;
        bnCheck(BN_from_montgomery(r.raw(), a.raw(), mont, bnContext()));
        return r;
    }
};

const Field &field() {
    static const Field f;
    return f;
}

// Both factors are in the Montgomery domain, and so is the product: (aR)(bR)/R = abR. Passing a
// plain value would leave the result short of a factor R.
inline void fmul(BigInt &r, const BigInt &a, const BigInt &b) {
    bnCheck(BN_mod_mul_montgomery(r.raw(), a.raw(), b.raw(), field().mont, bnContext()));
}
inline void fadd(BigInt &r, const BigInt &a, const BigInt &b) {
    // The quick variants correct the result by at most one p instead of dividing, so both operands
    // must already lie in 0..p-1. The same holds for fsub.
    bnCheck(BN_mod_add_quick(r.raw(), a.raw(), b.raw(), field().p.raw()));
}
inline void fsub(BigInt &r, const BigInt &a, const BigInt &b) {
    bnCheck(BN_mod_sub_quick(r.raw(), a.raw(), b.raw(), field().p.raw()));
}

// Product of plain values, for work outside the Montgomery domain such as recoverX and the affine
// steps of encode.
BigInt mulModP(const BigInt &a, const BigInt &b) {
    BigInt r;
    bnCheck(BN_mod_mul(r.raw(), a.raw(), b.raw(), field().p.raw(), bnContext()));
    return r;
}

// RFC 8032 section 5.1.3: the x of a y and sign bit, or nothing.
std::optional<BigInt> recoverX(const BigInt &y, bool sign) {
    const Field &f = field();
    if (y >= f.p) return std::nullopt;
    const BigInt y2 = mulModP(y, y);
    const BigInt num = (y2 - BigInt(1)).mod(f.p);
    const BigInt den = (mulModP(f.d, y2) + BigInt(1)).mod(f.p);
    // The curve equation -x² + y² = 1 + d·x²·y² solved for x². The divisor d·y² + 1 is never zero,
    // because -1/d is not a square modulo p.
    const BigInt u = mulModP(num, modInverse(den, f.p));
    if (u.isZero()) {
        // x = 0 has no odd counterpart, so a set sign bit here is refused; otherwise y = 1 would
        // have two encodings.
        if (sign) return std::nullopt;
        return BigInt(0);
    }
    // If u is a square, this candidate squares to u or to -u. In the second case multiplying by
    // the root of -1 corrects it; if the square still differs, no point has this y.
    BigInt x = u.modPow(f.sqrtExp, f.p);
    if (mulModP(x, x) != u) x = mulModP(x, f.sqrtM1);
    if (mulModP(x, x) != u) return std::nullopt;
    // p is odd, so x and p - x have opposite parity and exactly one of them matches the sign bit.
    if (x.isOdd() != sign) x = f.p - x;
    return x;
}

} // namespace

namespace detail {

struct PtOps {
    static Pt fromAffine(const BigInt &x, const BigInt &y) {
        const Field &f = field();
        Pt r;
        r.m_x = f.toMont(x);
        r.m_y = f.toMont(y);
        r.m_z = f.oneM;
        r.m_t = f.toMont(mulModP(x, y));
        return r;
    }

    // Working values kept per thread, so that additions and doublings reuse their big numbers
    // instead of allocating them. Nothing carries over between calls: each one writes a value
    // before reading it.
    struct Scratch {
        BigInt a, b, c, d, e, f, g, h, t1, t2;
    };
    static Scratch &scratch() {
        thread_local Scratch s;
        return s;
    }

    // r = p + q; r may be p or q.
    static void addInto(Pt &r, const Pt &p, const Pt &q) {
        Scratch &s = scratch();
        fsub(s.t1, p.m_y, p.m_x);
        fsub(s.t2, q.m_y, q.m_x);
        fmul(s.a, s.t1, s.t2);
        fadd(s.t1, p.m_y, p.m_x);
        fadd(s.t2, q.m_y, q.m_x);
        fmul(s.b, s.t1, s.t2);
        fmul(s.t1, p.m_t, q.m_t);
        fmul(s.c, s.t1, field().d2M);
        fmul(s.t1, p.m_z, q.m_z);
        fadd(s.d, s.t1, s.t1);
        fsub(s.e, s.b, s.a);
        fsub(s.f, s.d, s.c);
        fadd(s.g, s.d, s.c);
        fadd(s.h, s.b, s.a);
        // The coordinates of r are written only after the last read of p and q, which is what lets
        // r be one of them.
        fmul(r.m_x, s.e, s.f);
        fmul(r.m_y, s.g, s.h);
        fmul(r.m_z, s.f, s.g);
        fmul(r.m_t, s.e, s.h);
    }

    // r = 2p (the doubling formulas of RFC 8032 section 5.1.4); r may be p.
    static void doubleInto(Pt &r, const Pt &p) {
        Scratch &s = scratch();
        fmul(s.a, p.m_x, p.m_x);
        fmul(s.b, p.m_y, p.m_y);
        fmul(s.t1, p.m_z, p.m_z);
        fadd(s.c, s.t1, s.t1);
        fadd(s.h, s.a, s.b);
        fadd(s.t1, p.m_x, p.m_y);
        fmul(s.t2, s.t1, s.t1);
        fsub(s.e, s.h, s.t2);
        fsub(s.g, s.a, s.b);
        fadd(s.f, s.c, s.g);
        fmul(r.m_x, s.e, s.f);
        fmul(r.m_y, s.g, s.h);
        fmul(r.m_t, s.e, s.h);
        fmul(r.m_z, s.f, s.g);
    }

    // Compares X1·Z2 with X2·Z1, and Y likewise, since one point has many (X, Y, Z) forms. This
    // avoids an inversion, and the Montgomery factor is the same on both sides.
    static bool eq(const Pt &p, const Pt &q) {
        BigInt l, r;
        fmul(l, p.m_x, q.m_z);
        fmul(r, q.m_x, p.m_z);
        if (l != r) return false;
        fmul(l, p.m_y, q.m_z);
        fmul(r, q.m_y, p.m_z);
        return l == r;
    }

    static QByteArray encode(const Pt &pt) {
        const Field &f = field();
        const BigInt z = f.fromMont(pt.m_z);
        BigInt zi;
        // Used in place of modInverse because it reports a zero Z as a failure, where modInverse
        // would quietly return 0.
        if (!BN_mod_inverse(zi.raw(), z.raw(), f.p.raw(), bnContext()))
            throw CryptoError(QStringLiteral("point with Z = 0"));
        const BigInt x = mulModP(f.fromMont(pt.m_x), zi);
        const BigInt y = mulModP(f.fromMont(pt.m_y), zi);
        QByteArray out = y.toLe(32);
        // y is below 2^255, so the top bit of the last byte is free to carry the parity of x.
        if (x.isOdd()) out[31] = static_cast<char>(static_cast<unsigned char>(out[31]) | 0x80);
        return out;
    }
};

} // namespace detail

using detail::PtOps;

namespace {

// Multiples j · 16^i · B for i = 0..63 and j = 0..15: k·B for any k < 2^256 is then a
// sum of at most 64 table entries, one per hexadecimal digit of k.
struct BaseTable {
    std::vector<Pt> entries; // entries[16 * i + j]
    BaseTable() {
        entries.resize(64 * 16);
        Pt step = basePoint();
        for (int i = 0; i < 64; ++i) {
            Pt *row = &entries[static_cast<size_t>(16 * i)];
            row[1] = step;
            for (int j = 2; j < 16; ++j) PtOps::addInto(row[j], row[j - 1], step);
            // Four doublings multiply step by 16, giving the next row its unit. Entry 0 of each
            // row stays the identity from the constructor.
            for (int n = 0; n < 4; ++n) PtOps::doubleInto(step, step);
        }
    }
};

const BaseTable &baseTable() {
    static const BaseTable t;
    return t;
}

// The i-th hexadecimal digit of k, counted from the lowest: for 0x2A, digit 0 is 10 and digit 1 is
// 2.
int nibbleAt(const BigInt &k, int i) {
    int v = 0;
    for (int b = 3; b >= 0; --b) v = (v << 1) | (k.testBit(4 * i + b) ? 1 : 0);
    return v;
}

} // namespace

// One must be oneM, not the plain number 1, because coordinates are in the Montgomery domain; zero
// is the same in both.
Pt::Pt() : m_x(0), m_y(field().oneM), m_z(field().oneM), m_t(0) {}

const BigInt &groupOrder() { return field().L; }

const Pt &basePoint() {
    static const Pt b = [] {
        const Field &f = field();
        const BigInt by = (BigInt(4) * modInverse(BigInt(5), f.p)).mod(f.p);
        const std::optional<BigInt> bx = recoverX(by, false);
        return PtOps::fromAffine(*bx, by);
    }();
    return b;
}

const Pt &identity() {
    static const Pt id;
    return id;
}

Pt ptAdd(const Pt &p, const Pt &q) {
    Pt r;
    PtOps::addInto(r, p, q);
    return r;
}

Pt ptMul(const BigInt &k, const Pt &p) {
    Pt acc;
    if (k.isNegative() || k.isZero()) return acc;
    const int bits = k.bitLength();
    if (bits <= 16) {
        // Small factors (share indexes): plain double-and-add from the top bit.
        for (int i = bits - 1; i >= 0; --i) {
            PtOps::doubleInto(acc, acc);
            if (k.testBit(i)) PtOps::addInto(acc, acc, p);
        }
        return acc;
    }
    // Four bits at a time, with the multiples 0..15 of p precomputed. For 0x12345 acc goes from P
    // to 16P + 2P = 0x12·P, then 0x123·P and so on; the top digit needs no doubling before it.
    std::array<Pt, 16> tab;
    tab[1] = p;
    for (int j = 2; j < 16; ++j) PtOps::addInto(tab[j], tab[j - 1], p);
    const int nibbles = (bits + 3) / 4;
    for (int i = nibbles - 1; i >= 0; --i) {
        if (i != nibbles - 1)
            for (int n = 0; n < 4; ++n) PtOps::doubleInto(acc, acc);
        const int nib = nibbleAt(k, i);
        if (nib) PtOps::addInto(acc, acc, tab[nib]);
    }
    return acc;
}

bool ptEq(const Pt &p, const Pt &q) { return PtOps::eq(p, q); }

QByteArray ptEncode(const Pt &p) { return PtOps::encode(p); }

Pt ptDecode(const QByteArray &bytes) {
    if (bytes.size() != 32) throw FormatError(QStringLiteral("point must be 32 bytes"));
    QByteArray yBytes = bytes;
    const bool sign = (static_cast<unsigned char>(yBytes[31]) & 0x80) != 0;
    // The sign bit is cleared before y is read, or it would count as 2^255 and recoverX would
    // refuse y as too large.
    yBytes[31] = static_cast<char>(static_cast<unsigned char>(yBytes[31]) & 0x7F);
    const BigInt y = BigInt::fromLe(yBytes);
    const std::optional<BigInt> x = recoverX(y, sign);
    if (!x) throw FormatError(QStringLiteral("not a curve point"));
    Pt p = PtOps::fromAffine(*x, y);
    // Works because ptMul does not reduce its factor; modulo L the factor would be 0 and every
    // point would pass. Points with a component of small order fail here.
    if (!ptEq(ptMul(groupOrder(), p), identity()))
        throw FormatError(QStringLiteral("point not in prime-order subgroup"));
    return p;
}

QByteArray baseMul(const BigInt &k) {
    const BigInt s = k.mod(groupOrder());
    const BaseTable &t = baseTable();
    Pt acc;
    for (int i = 0; i < 64; ++i) {
        const int nib = nibbleAt(s, i);
        // No doublings are needed, as row i already holds multiples of 16^i·B. For 0x2A the sum is
        // entries[10] + entries[18] = 10B + 32B = 42B.
        if (nib) PtOps::addInto(acc, acc, t.entries[static_cast<size_t>(16 * i + nib)]);
    }
    return ptEncode(acc);
}

QByteArray scalarEncode(const BigInt &s) { return s.mod(groupOrder()).toLe(32); }

QByteArray intLe(const BigInt &n) { return n.toLe(32); }

BigInt scalarDecode(const QByteArray &bytes) {
    BigInt v = BigInt::fromLe(bytes);
    // Refused rather than reduced, so L is not taken as another way to write 0.
    if (v >= groupOrder()) throw FormatError(QStringLiteral("scalar out of range"));
    return v;
}

// Reducing 512 random bits modulo the roughly 252-bit L leaves a negligible bias, which 32 bytes
// would not.
BigInt randomScalar() { return BigInt::fromLe(randomBytes(64)).mod(groupOrder()); }

// By Fermat's little theorem, a^(m-1) is 1 for a prime m and an a that is not its multiple, so
// a^(m-2) is the inverse. A composite m gives a wrong result without an error.
BigInt modInverse(const BigInt &a, const BigInt &m) { return a.modPow(m - BigInt(2), m); }

} // namespace tss

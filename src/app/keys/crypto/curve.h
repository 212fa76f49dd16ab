#pragma once
// The edwards25519 group (RFC 8032) on arbitrary-precision integers: points in
// extended twisted Edwards coordinates, scalars modulo the group order L, and the
// 32-byte little-endian encodings of both.
//
// The library of the platform is used only for random bytes and digests; the group
// arithmetic is our own. It is not constant-time.

#include "bigint.h"

#include <QByteArray>

namespace tss {

namespace detail {
struct PtOps;
}

// A curve point (X : Y : Z : T) with affine x = X/Z, y = Y/Z and T = X·Y/Z. Points
// are values: every operation makes a new one. The coordinates are kept in an
// internal representation modulo p; read the point through ptEncode.
class Pt {
public:
    // The identity (0, 1, 1, 0).
    Pt();

private:
    friend struct detail::PtOps;
    BigInt m_x, m_y, m_z, m_t;
};

// L = 2^252 + 27742317777372353535851937790883648493, the order of the prime-order
// group; computed once at first use like every constant here.
const BigInt &groupOrder();
// The base point B of RFC 8032 (y = 4/5, x even).
const Pt &basePoint();
// The identity (0, 1, 1, 0).
const Pt &identity();

// P + Q (the addition of RFC 8032 section 5.1.4 for a = -1; it also doubles).
Pt ptAdd(const Pt &p, const Pt &q);
// k·P; k = 0 or negative gives the identity. k is not reduced.
Pt ptMul(const BigInt &k, const Pt &p);
// Whether P and Q are the same point.
bool ptEq(const Pt &p, const Pt &q);
// The 32-byte encoding of RFC 8032: y little-endian, bit 255 the low bit of x.
QByteArray ptEncode(const Pt &p);
// Decodes and checks a point. Throws FormatError: "point must be 32 bytes", "not a
// curve point" (including a non-canonical y >= p), "point not in prime-order
// subgroup" (when L·P is not the identity).
Pt ptDecode(const QByteArray &bytes);
// ptEncode(k mod L times B).
QByteArray baseMul(const BigInt &k);

// The 32 little-endian bytes of s mod L.
QByteArray scalarEncode(const BigInt &s);
// The low 256 bits of a non-negative integer, little-endian.
QByteArray intLe(const BigInt &n);
// The little-endian integer of the bytes (any length); a value >= L throws the
// FormatError "scalar out of range".
BigInt scalarDecode(const QByteArray &bytes);
// The little-endian integer of 64 random bytes, reduced mod L.
BigInt randomScalar();

// a^(m-2) mod m: the inverse of a modulo the prime m (0 for a multiple of m).
BigInt modInverse(const BigInt &a, const BigInt &m);

} // namespace tss

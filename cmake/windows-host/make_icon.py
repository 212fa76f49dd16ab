#!/usr/bin/env python3
"""Writes the program's icon: one image each of 16, 24, 32, 48, 64, 128 and 256
pixels, 32-bit colour with alpha, stored as uncompressed bitmaps. The picture is a
rounded square in the product's seed colour with a lighter open book shape.

    make_icon.py OUTPUT.ico
"""
import struct
import sys

SIZES = [16, 24, 32, 48, 64, 128, 256]
SEED = (0x2B, 0x5A, 0x8A)        # blue, green, red of 0xFF8A5A2B
PAGE = (0xE8, 0xF0, 0xF8)


def pixel(x, y, n):
    # Rounded square, corner radius a fifth of the size.
    r = n / 5.0
    cx = min(max(x + 0.5, r), n - r)
    cy = min(max(y + 0.5, r), n - r)
    if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 > r * r:
        return (0, 0, 0, 0)
    # Two pages: a band across the middle, split by a spine.
    u, v = (x + 0.5) / n, (y + 0.5) / n
    if 0.2 < u < 0.8 and 0.3 < v < 0.72 and abs(u - 0.5) > 0.03:
        return PAGE + (0xFF,)
    return SEED + (0xFF,)


def image(n):
    header = struct.pack('<IiiHHIIiiII', 40, n, 2 * n, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    for y in reversed(range(n)):  # bottom-up
        rows.append(b''.join(bytes(pixel(x, y, n)) for x in range(n)))
    mask_row = ((n + 31) // 32) * 4
    mask = b'\0' * (mask_row * n)  # alpha decides; the mask shows everything
    return header + b''.join(rows) + mask


def main():
    images = [image(n) for n in SIZES]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, data in zip(SIZES, images):
        side = 0 if n == 256 else n
        out += struct.pack('<BBBBHHII', side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b''.join(images)
    with open(sys.argv[1], 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main()

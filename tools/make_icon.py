#!/usr/bin/env python3
"""Draws the application icon: a grey open-end wrench lying from lower left to
upper right on a transparent background, as a 16-colour .ico holding a 32x32
and a 16x16 image. Plain Python, no imaging library.

Usage: make_icon.py OUTPUT.ico
"""
import math
import struct
import sys

# The standard 16-colour palette (R, G, B).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, LIGHT_GREY, DARK_GREY = 0, 7, 8

# Geometry in unit coordinates, y pointing down. The wrench's axis runs from
# the handle's end at lower left to the head's centre at upper right.
HANDLE_END = (0.17, 0.83)
HEAD_CENTRE = (0.68, 0.32)
HANDLE_HALF_WIDTH = 0.075
HEAD_RADIUS = 0.215
JAW_HALF_WIDTH = 0.085


def _axis():
    dx = HEAD_CENTRE[0] - HANDLE_END[0]
    dy = HEAD_CENTRE[1] - HANDLE_END[1]
    length = math.hypot(dx, dy)
    return dx / length, dy / length


def inside(x, y):
    """True where the wrench's metal is."""
    ux, uy = _axis()
    # Handle: a capsule from the handle's end to the head.
    px, py = x - HANDLE_END[0], y - HANDLE_END[1]
    along = px * ux + py * uy
    across = -px * uy + py * ux
    length = math.hypot(HEAD_CENTRE[0] - HANDLE_END[0], HEAD_CENTRE[1] - HANDLE_END[1])
    clamped = min(max(along, 0.0), length)
    in_handle = math.hypot(along - clamped, across) <= HANDLE_HALF_WIDTH
    # Head: a disc with a slot cut along the axis, open towards upper right.
    hx, hy = x - HEAD_CENTRE[0], y - HEAD_CENTRE[1]
    head_along = hx * ux + hy * uy
    head_across = -hx * uy + hy * ux
    in_disc = math.hypot(hx, hy) <= HEAD_RADIUS
    in_jaw = head_along >= -0.02 and abs(head_across) <= JAW_HALF_WIDTH
    return (in_handle or in_disc) and not in_jaw


def render(size):
    """Returns rows (top first) of palette indices, None for transparent."""
    samples = 4  # supersampling per axis for smoother edges
    cover = [[0.0] * size for _ in range(size)]
    for row in range(size):
        for col in range(size):
            hits = 0
            for sy in range(samples):
                for sx in range(samples):
                    x = (col + (sx + 0.5) / samples) / size
                    y = (row + (sy + 0.5) / samples) / size
                    hits += inside(x, y)
            cover[row][col] = hits / (samples * samples)
    solid = [[cover[r][c] >= 0.45 for c in range(size)] for r in range(size)]
    pixels = [[None] * size for _ in range(size)]
    for r in range(size):
        for c in range(size):
            if not solid[r][c]:
                continue
            edge = any(
                not (0 <= r + dr < size and 0 <= c + dc < size and solid[r + dr][c + dc])
                for dr, dc in ((-1, 0), (1, 0), (0, -1), (0, 1)))
            if edge:
                # Light from the upper left: the shaded edges get a dark outline;
                # the small image is outlined all round so it reads at 16 pixels.
                lit = (r == 0 or not solid[r - 1][c]) or (c == 0 or not solid[r][c - 1])
                if size <= 16:
                    pixels[r][c] = DARK_GREY
                else:
                    pixels[r][c] = LIGHT_GREY if lit else BLACK
            else:
                pixels[r][c] = LIGHT_GREY
    return pixels


def dib(pixels):
    """BITMAPINFOHEADER, palette, 4-bit colour rows and 1-bit mask rows (bottom up)."""
    size = len(pixels)
    colour_stride = ((size * 4 + 31) // 32) * 4
    mask_stride = ((size + 31) // 32) * 4
    colour = bytearray()
    mask = bytearray()
    for row in reversed(pixels):
        line = bytearray(colour_stride)
        bits = bytearray(mask_stride)
        for c, index in enumerate(row):
            value = BLACK if index is None else index
            line[c // 2] |= value << (4 if c % 2 == 0 else 0)
            if index is None:
                bits[c // 8] |= 0x80 >> (c % 8)
        colour += line
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0,
                         len(colour) + len(mask), 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    return header + palette + bytes(colour) + bytes(mask)


def icon(sizes):
    images = [dib(render(size)) for size in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py OUTPUT.ico")
    with open(sys.argv[1], "wb") as f:
        f.write(icon([32, 16]))


if __name__ == "__main__":
    main()

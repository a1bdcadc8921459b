#!/usr/bin/env python3
"""Draws the program's icon (icon 128) and writes it as one .ico file of 13 images.

Images: 48, 32, 24 and 16 pixels square at 4 and at 8 bits per pixel (palette), and 256, 48,
32, 24 and 16 pixels square at 32 bits per pixel (with alpha). The 256-pixel image is stored as
PNG, the others as bitmaps with their 1-bit transparency mask. Only the standard library is used,
and the output is deterministic, so the committed file can be checked against this script:

    make_icon.py quorvex.ico            write the icon
    make_icon.py --check quorvex.ico    exit 1 if the file differs from what the script draws

The picture: a blue rounded square carrying a zipper that ends in a yellow pull tab.
"""

import struct
import sys
import zlib

# (size, bits per pixel), in the order the images are stored.
IMAGES = [
    (48, 4), (32, 4), (24, 4), (16, 4),
    (48, 8), (32, 8), (24, 8), (16, 8),
    (256, 32), (48, 32), (32, 32), (24, 32), (16, 32),
]

SUPERSAMPLE = 4  # samples per pixel along each axis
PNG_MIN_SIZE = 256  # images this large are stored as PNG

# The 16 colours of the classic 4-bit palette.
VGA_PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]


def eight_bit_palette():
    """The 16 classic colours, a 6x6x6 colour cube and a 24-step grey ramp: 256 entries."""
    levels = [0, 51, 102, 153, 204, 255]
    cube = [(r, g, b) for r in levels for g in levels for b in levels]
    greys = [(v, v, v) for v in (8 + 10 * i for i in range(24))]
    palette = VGA_PALETTE + cube + greys
    assert len(palette) == 256
    return palette


# ---- Drawing --------------------------------------------------------------------------------

def in_round_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def lerp(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


# Colours of the picture: body top and bottom (a gradient), zipper tape, teeth, slider, tab.
# The 16-colour images use colours of their own palette, since the nearest palette colour of the
# full-colour blue would be teal.
FULL_COLOURS = {
    "body_top": (64, 148, 236), "body_bottom": (24, 74, 160), "tape": (20, 52, 110),
    "tooth": (236, 242, 250), "slider": (214, 160, 30), "tab": (246, 204, 76),
}
CLASSIC_COLOURS = {
    "body_top": (0, 0, 255), "body_bottom": (0, 0, 128), "tape": (0, 0, 0),
    "tooth": (255, 255, 255), "slider": (128, 128, 0), "tab": (255, 255, 0),
}


def sample(x, y, colours):
    """The colour (r, g, b, a) of the picture at (x, y) in the unit square."""
    if not in_round_rect(x, y, 0.06, 0.06, 0.94, 0.94, 0.18):
        return (0, 0, 0, 0)
    colour = lerp(colours["body_top"], colours["body_bottom"], (y - 0.06) / 0.88)
    # The zipper's tape with its teeth, alternating left and right.
    if 0.40 <= x <= 0.60 and y <= 0.58:
        colour = colours["tape"]
        row = int((y - 0.06) / 0.065)
        tooth_top = 0.06 + row * 0.065 + 0.012
        if tooth_top <= y <= tooth_top + 0.042:
            if (row % 2 == 0 and 0.415 <= x <= 0.53) or (row % 2 == 1 and 0.47 <= x <= 0.585):
                colour = colours["tooth"]
    # The slider and the pull tab with its hole.
    if in_round_rect(x, y, 0.37, 0.52, 0.63, 0.64, 0.03):
        colour = colours["slider"]
    if in_round_rect(x, y, 0.39, 0.62, 0.61, 0.88, 0.06) and not in_round_rect(
            x, y, 0.455, 0.72, 0.545, 0.81, 0.03):
        colour = colours["tab"]
    return colour + (255,)


def render(size, colours):
    """Rows top to bottom of (r, g, b, a), averaged over SUPERSAMPLE x SUPERSAMPLE samples."""
    rows = []
    n = SUPERSAMPLE
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(n):
                for sx in range(n):
                    r, g, b, a = sample((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size,
                                        colours)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            alpha = acc[3] / (n * n)
            if acc[3] == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(round(c / acc[3]) for c in acc[:3]) + (round(alpha),))
        rows.append(row)
    return rows


# ---- Encoding -------------------------------------------------------------------------------

def nearest(palette, colour):
    return min(range(len(palette)),
               key=lambda i: sum((palette[i][k] - colour[k]) ** 2 for k in range(3)))


def padded(row_bytes):
    return row_bytes + b"\0" * (-len(row_bytes) % 4)


def mask_rows(pixels):
    """The 1-bit AND mask, bottom-up: 1 where the pixel is transparent."""
    out = b""
    for row in reversed(pixels):
        bits = bytearray((len(row) + 7) // 8)
        for x, (_, _, _, a) in enumerate(row):
            if a < 128:
                bits[x // 8] |= 0x80 >> (x % 8)
        out += padded(bytes(bits))
    return out


def bitmap_image(pixels, bpp):
    size = len(pixels)
    if bpp == 32:
        palette = []
        colour_rows = b"".join(
            padded(b"".join(struct.pack("<BBBB", b, g, r, a) for r, g, b, a in row))
            for row in reversed(pixels))
    else:
        palette = VGA_PALETTE if bpp == 4 else eight_bit_palette()
        colour_rows = b""
        for y in range(size - 1, -1, -1):
            row = pixels[y]
            indices = [nearest(palette, p) if p[3] >= 128 else 0 for p in row]
            if bpp == 8:
                colour_rows += padded(bytes(indices))
            else:
                colour_rows += padded(bytes(
                    (indices[i] << 4) | (indices[i + 1] if i + 1 < size else 0)
                    for i in range(0, size, 2)))
    and_mask = mask_rows(pixels)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bpp, 0,
                         len(colour_rows) + len(and_mask), 0, 0, len(palette), 0)
    palette_bytes = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    return header + palette_bytes + colour_rows + and_mask


def png_chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data
            + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def png_image(pixels):
    size = len(pixels)
    raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in pixels)
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr)
            + png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))


def icon_file():
    rendered = {}
    blobs = []
    for size, bpp in IMAGES:
        colours = CLASSIC_COLOURS if bpp == 4 else FULL_COLOURS
        key = (size, bpp == 4)
        if key not in rendered:
            rendered[key] = render(size, colours)
        pixels = rendered[key]
        blobs.append(png_image(pixels) if size >= PNG_MIN_SIZE else bitmap_image(pixels, bpp))

    out = struct.pack("<HHH", 0, 1, len(IMAGES))
    offset = 6 + 16 * len(IMAGES)
    for (size, bpp), blob in zip(IMAGES, blobs):
        stored = 0 if size == 256 else size
        colours = 16 if bpp == 4 else 0
        out += struct.pack("<BBBBHHII", stored, stored, colours, 0, 1, bpp, len(blob), offset)
        offset += len(blob)
    return out + b"".join(blobs)


def main(argv):
    check = "--check" in argv
    paths = [a for a in argv if a != "--check"]
    if len(paths) != 1:
        sys.stderr.write("usage: make_icon.py [--check] FILE.ico\n")
        return 2
    data = icon_file()
    if check:
        with open(paths[0], "rb") as f:
            if f.read() != data:
                sys.stderr.write(f"{paths[0]} differs from what make_icon.py draws\n")
                return 1
        return 0
    with open(paths[0], "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

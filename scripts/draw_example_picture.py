#!/usr/bin/env python3
"""Draws the sample picture examples/simple.jpg: a lighthouse on a hill at dusk.

Writes a plain PPM with nothing but the standard library, then encodes it with netpbm's
pnmtojpeg. Deterministic: the same picture every time.
"""
import math
import random
import subprocess
import sys

WIDTH, HEIGHT = 480, 320


def lerp(a, b, t):
    return tuple(int(a[i] + (b[i] - a[i]) * t) for i in range(3))


def pixel(x, y, rng):
    # Sky: dusk gradient from deep blue to orange near the horizon.
    horizon = HEIGHT * 0.62
    if y < horizon:
        colour = lerp((18, 32, 84), (246, 150, 72), (y / horizon) ** 1.6)
        # Sun low on the right, with a soft halo.
        d = math.hypot(x - WIDTH * 0.74, y - horizon * 0.86)
        if d < 26:
            colour = (255, 226, 150)
        elif d < 70:
            colour = lerp((255, 214, 140), colour, (d - 26) / 44)
        # A few stars in the upper sky.
        if y < horizon * 0.35 and rng.random() < 0.002:
            colour = (240, 240, 255)
    else:
        colour = lerp((40, 70, 110), (16, 30, 52), (y - horizon) / (HEIGHT - horizon))
        # Sun's reflection on the water.
        if abs(x - WIDTH * 0.74) < 18 - (y - horizon) * 0.1 and (y // 3) % 2 == 0:
            colour = (230, 170, 100)
    # Hill on the left.
    hill = HEIGHT * 0.55 + 40 * math.cos((x / WIDTH) * math.pi * 1.2)
    if x < WIDTH * 0.5 and y > hill:
        colour = lerp((46, 66, 40), (20, 30, 22), min(1.0, (y - hill) / 80))
    # Lighthouse: a tapered tower with stripes, a lamp room and a beam.
    base_y, top_y, cx = HEIGHT * 0.60, HEIGHT * 0.22, WIDTH * 0.22
    if top_y <= y <= base_y:
        t = (y - top_y) / (base_y - top_y)
        half = 9 + 9 * t
        if abs(x - cx) <= half:
            colour = (200, 40, 40) if int(t * 6) % 2 == 0 else (235, 235, 230)
    if top_y - 14 <= y < top_y and abs(x - cx) <= 8:
        colour = (255, 240, 170)
    if top_y - 20 <= y < top_y - 14 and abs(x - cx) <= 11:
        colour = (30, 30, 35)
    beam = (y - (top_y - 7)) - 0.12 * (x - cx)
    if x > cx + 8 and abs(beam) < (x - cx) * 0.05:
        colour = lerp(colour, (255, 245, 190), 0.45)
    # Grain, so the picture has the texture of a photograph.
    noise = rng.randint(-4, 4)
    return tuple(max(0, min(255, c + noise)) for c in colour)


def main(out_path):
    rng = random.Random(2026)
    rows = bytearray()
    for y in range(HEIGHT):
        for x in range(WIDTH):
            rows.extend(pixel(x, y, rng))
    ppm = b"P6\n%d %d\n255\n" % (WIDTH, HEIGHT) + bytes(rows)
    jpeg = subprocess.run(["pnmtojpeg", "--quality=92"], input=ppm, check=True,
                          stdout=subprocess.PIPE).stdout
    with open(out_path, "wb") as f:
        f.write(jpeg)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "examples/simple.jpg")

#!/usr/bin/env python3
"""Writes the editor's pictures into app/images/.

  background.bmp  300 x 200, 8 bits per pixel, 256-colour palette: the About
                  dialog's credits scroll over it in black with a gray shadow,
                  so every colour stays light.
  emblem.bmp      32 x 32, 4 bits per pixel, 16-colour palette: the crest
                  shown beside the About heading.
  icons/          the same crest as the application icon, for every window
                  and the desktop's icon theme: SIZE.png at 16 to 256 pixels,
                  with smooth edges in the alpha channel, and scalable.svg
                  drawn from the same shapes.

Plain Python 3, standard library only; the output is the same on every run.
Run from anywhere: python3 scripts/make-images.py
"""

import math
import os
import struct
import zlib

OUT_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "images")


# --- file formats -----------------------------------------------------------

def bmp_bytes(width, height, bits, palette, rows):
    """An uncompressed (BI_RGB) BITMAPINFOHEADER bitmap.

    rows: palette indices, top row first; the file stores them bottom-up.
    """
    dib = dib_bytes(width, height, height, bits, palette, rows)
    pixels_at = 14 + 40 + 4 * len(palette)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(dib), 0, 0, pixels_at)
    return header + dib


def dib_bytes(width, height, header_height, bits, palette, rows, trailer=b""):
    stride = (width * bits + 31) // 32 * 4
    body = bytearray()
    for row in reversed(rows):
        packed = pack_row(row, bits)
        body += packed + bytes(stride - len(packed))
    body += trailer
    info = struct.pack("<IiiHHIIiiII", 40, width, header_height, 1, bits, 0,
                       len(body), 2835, 2835, len(palette), len(palette))
    colours = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    return info + colours + bytes(body)


def pack_row(row, bits):
    if bits == 8:
        return bytes(row)
    if bits == 4:
        padded = list(row) + [0] * (len(row) % 2)
        return bytes(hi << 4 | lo for hi, lo in zip(padded[0::2], padded[1::2]))
    if bits == 1:
        padded = list(row) + [0] * (-len(row) % 8)
        return bytes(sum(bit << (7 - k) for k, bit in enumerate(padded[i:i + 8]))
                     for i in range(0, len(padded), 8))
    raise ValueError(bits)


def png_bytes(width, height, rgba_rows):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in rgba_rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


# --- drawing helpers --------------------------------------------------------

def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def scale(colour, f):
    return tuple(min(255, round(c * f)) for c in colour)


BAYER4 = [[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]


def star_radius(angle, points, outer, inner):
    """Distance from the centre to the edge of a regular star along an angle.

    The edge runs straight from a tip (angle 0, outer) to the next valley
    (half a sector on, inner); the ray meets that line.
    """
    half = math.pi / points
    a = angle % (2 * half)
    a = 2 * half - a if a > half else a
    tip = (outer, 0.0)
    valley = (inner * math.cos(half), inner * math.sin(half))
    ex, ey = valley[0] - tip[0], valley[1] - tip[1]
    dx, dy = math.cos(a), math.sin(a)
    # Solve tip + s * e = r * d for r.
    return (tip[0] * ey - tip[1] * ex) / (dx * ey - dy * ex)


# --- the background ---------------------------------------------------------

# The palette is 64 steps of a sky-to-parchment gradient times four shades:
# plain, cloud (lighter), motif (a little darker) and frame (darker still).
GRADIENT_STEPS = 64
SKY = (200, 222, 244)
HAZE = (236, 240, 240)
PARCHMENT = (247, 236, 206)


def gradient_colour(t):
    return mix(SKY, HAZE, t / 0.55) if t < 0.55 else mix(HAZE, PARCHMENT, (t - 0.55) / 0.45)


def background_palette():
    palette = []
    for step in range(GRADIENT_STEPS):
        base = gradient_colour(step / (GRADIENT_STEPS - 1))
        palette += [base, mix(base, (255, 255, 255), 0.55), scale(base, 0.935),
                    scale(mix(base, (180, 150, 100), 0.35), 0.93)]
    return palette


def cloud(x, y):
    """Soft clouds drifting across the upper half, a sum of flattened blobs."""
    blobs = [(60, 34, 34, 10), (88, 28, 26, 11), (40, 40, 22, 7), (205, 52, 30, 9),
             (232, 46, 24, 10), (255, 56, 22, 7), (150, 18, 20, 6), (120, 88, 26, 7),
             (140, 84, 18, 6)]
    return sum(math.exp(-((x - cx) / rx) ** 2 - ((y - cy) / ry) ** 2)
               for cx, cy, rx, ry in blobs)


def compass(x, y):
    """A faint compass rose low on the right: rings and an eight-point star."""
    cx, cy = 226, 136
    dx, dy = x - cx, y - cy
    r = math.hypot(dx, dy)
    angle = math.atan2(dy, dx) + math.pi / 2
    on_ring = abs(r - 46) < 0.8 or abs(r - 41) < 0.6
    in_star = r < star_radius(angle, 4, 40, 9) or r < star_radius(angle + math.pi / 4, 4, 26, 7)
    ticks = 41 < r < 46 and (math.degrees(angle) % 15) < 1.6
    return on_ring or in_star or ticks


def frame(x, y, w, h):
    """A thin double rule inset from the edge, with small corner diamonds."""
    d = min(x, y, w - 1 - x, h - 1 - y)
    corner = min(abs(x - 6) + abs(y - 6), abs(x - (w - 7)) + abs(y - 6),
                 abs(x - 6) + abs(y - (h - 7)), abs(x - (w - 7)) + abs(y - (h - 7)))
    return d in (3, 6) or corner <= 3


def make_background(w=300, h=200):
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            t = y / (h - 1) + 0.04 * math.sin(x / 47.0) * math.sin(y / 31.0)
            t = min(1.0, max(0.0, t))
            step = int(t * (GRADIENT_STEPS - 1) + BAYER4[y % 4][x % 4] / 16.0)
            step = min(GRADIENT_STEPS - 1, step)
            if frame(x, y, w, h):
                shade = 3
            elif compass(x, y):
                shade = 2
            elif cloud(x, y) > 0.55 + 0.25 * BAYER4[y % 4][x % 4] / 16.0:
                shade = 1
            else:
                shade = 0
            row.append(step * 4 + shade)
        rows.append(row)
    return background_palette(), rows


# --- the crest ---------------------------------------------------------------

# Sixteen colours: what the emblem needs, with in-between shades
# for smooth edges at 32 x 32.
CREST_PALETTE = [
    (0, 0, 0),        # 0 black
    (240, 240, 240),  # 1 dialog face, the emblem's surroundings
    (40, 32, 20),     # 2 outline
    (120, 84, 24),    # 3 dark gold
    (196, 148, 48),   # 4 gold
    (240, 204, 96),   # 5 light gold
    (255, 240, 180),  # 6 gold highlight
    (24, 48, 112),    # 7 deep blue
    (40, 84, 168),    # 8 blue
    (84, 132, 212),   # 9 light blue
    (150, 30, 36),    # 10 deep red
    (200, 56, 52),    # 11 red
    (255, 255, 255),  # 12 white
    (200, 206, 220),  # 13 silver
    (132, 140, 160),  # 14 steel
    (170, 150, 120),  # 15 edge blend between gold and face
]


def shield_inside(x, y):
    """The shield's outline in a 32-unit square: flat top, pointed foot."""
    if y < 3 or y > 30:
        return False
    if y < 17:
        half = 12.5
    else:
        k = (y - 17) / 13.0
        half = 12.5 * math.sqrt(max(0.0, 1 - k * k))
    return abs(x - 16) <= half


def near_edge(x, y, r):
    return not all(shield_inside(x + r * math.cos(k * math.pi / 6), y + r * math.sin(k * math.pi / 6))
                   for k in range(12))


def crest_colour(x, y):
    """The crest's colour at a point (pixel units, 0..32), or None outside."""
    if not shield_inside(x, y):
        return None
    if near_edge(x, y, 0.9):
        return CREST_PALETTE[2]
    if near_edge(x, y, 2.4):
        # A bevelled gold rim: lit from the top left.
        return CREST_PALETTE[5] if x + 0.6 * y < 24 else (
            CREST_PALETTE[4] if x + 0.6 * y < 34 else CREST_PALETTE[3])
    # A gold V across the field.
    vx = abs(x - 16)
    if vx < 11 and y > 5.5 and abs(y - (6.5 + 16.5 * (1 - vx / 11))) < 2.6:
        return CREST_PALETTE[6] if x < 16 else CREST_PALETTE[5]
    # A white star above the V.
    dx, dy = x - 16, y - 9.5
    if math.hypot(dx, dy) < star_radius(math.atan2(dy, dx) + math.pi / 2, 5, 4.4, 1.9):
        return CREST_PALETTE[12]
    # A red band at the foot.
    if y > 25:
        return CREST_PALETTE[11] if x < 16 else CREST_PALETTE[10]
    # Blue field, lighter towards the top left.
    return mix(CREST_PALETTE[9], CREST_PALETTE[7], min(1.0, max(0.0, (x + y - 10) / 34)))


def nearest(palette, colour, first=2):
    return min(range(first, len(palette)),
               key=lambda i: sum((a - b) ** 2 for a, b in zip(palette[i], colour)))


def crest_samples(size, samples):
    """Rows of (hits, colour sum) per pixel: how many of the pixel's
    samples x samples points fall on the crest, and their colours added up.

    The crest is drawn in a 32-unit square; other sizes scale it.
    """
    unit = 32 / size
    for py in range(size):
        row = []
        for px in range(size):
            acc, hits = [0, 0, 0], 0
            for sy in range(samples):
                for sx in range(samples):
                    c = crest_colour((px + (sx + 0.5) / samples) * unit,
                                     (py + (sy + 0.5) / samples) * unit)
                    if c is not None:
                        hits += 1
                        acc = [a + v for a, v in zip(acc, c)]
            row.append((hits, acc))
        yield row


def make_crest(size=32, samples=4):
    """Palette indices and coverage per pixel, by supersampling the crest."""
    indices, coverage = [], []
    for row in crest_samples(size, samples):
        indices.append([nearest(CREST_PALETTE, tuple(a / hits for a in acc)) if hits else 1
                        for hits, acc in row])
        coverage.append([hits / samples ** 2 for hits, _ in row])
    return indices, coverage


def crest_rgba(size, samples):
    """The crest in true colour, its coverage as alpha, for the icon theme."""
    def pixel(hits, acc):
        if not hits:
            return (0, 0, 0, 0)
        return tuple(round(a / hits) for a in acc) + (round(255 * hits / samples ** 2),)

    return [[pixel(hits, acc) for hits, acc in row] for row in crest_samples(size, samples)]


# The same shapes as crest_colour, in its 32-unit square, painted bottom up:
# field, red band, star, V, then the rim and outline over the shield's edge.
def crest_svg():
    def hexc(i):
        return "#%02x%02x%02x" % CREST_PALETTE[i]

    def star_points(cx, cy, points, outer, inner):
        out = []
        for k in range(2 * points):
            r = outer if k % 2 == 0 else inner
            a = -math.pi / 2 + k * math.pi / points
            out.append("%.3f,%.3f" % (cx + r * math.cos(a), cy + r * math.sin(a)))
        return " ".join(out)

    # The foot is the lower half of an ellipse, 12.5 wide and 13 high.
    shield = "M3.5,3 H28.5 V17 A12.5,13 0 0 1 16,30 A12.5,13 0 0 1 3.5,17 Z"
    # The V's band is 2.6 units above and below its centre line.
    v_band = "5,3.9 16,20.4 27,3.9 27,9.1 16,25.6 5,9.1"
    v_left = "5,3.9 16,20.4 16,25.6 5,9.1"
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">
  <defs>
    <clipPath id="shield"><path d="{shield}"/></clipPath>
    <linearGradient id="field" x1="5" y1="5" x2="22" y2="22" gradientUnits="userSpaceOnUse">
      <stop offset="0" stop-color="{hexc(9)}"/>
      <stop offset="1" stop-color="{hexc(7)}"/>
    </linearGradient>
    <!-- Lit from the top left: light, middle and dark gold along x + 0.6 y. -->
    <linearGradient id="rim" x1="0" y1="0" x2="29.41" y2="17.65" gradientUnits="userSpaceOnUse">
      <stop offset="0.706" stop-color="{hexc(5)}"/>
      <stop offset="0.706" stop-color="{hexc(4)}"/>
      <stop offset="1" stop-color="{hexc(4)}"/>
      <stop offset="1" stop-color="{hexc(3)}"/>
    </linearGradient>
  </defs>
  <g clip-path="url(#shield)">
    <path d="{shield}" fill="url(#field)"/>
    <rect x="0" y="25" width="16" height="7" fill="{hexc(11)}"/>
    <rect x="16" y="25" width="16" height="7" fill="{hexc(10)}"/>
    <polygon points="{star_points(16, 9.5, 5, 4.4, 1.9)}" fill="{hexc(12)}"/>
    <polygon points="{v_band}" fill="{hexc(5)}"/>
    <polygon points="{v_left}" fill="{hexc(6)}"/>
    <path d="{shield}" fill="none" stroke="url(#rim)" stroke-width="4.8"/>
    <path d="{shield}" fill="none" stroke="{hexc(2)}" stroke-width="1.8"/>
  </g>
</svg>
"""


ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def make_emblem(indices, coverage):
    """The crest on the dialog face; half-covered edge pixels blend into it."""
    rows = []
    for irow, crow in zip(indices, coverage):
        row = []
        for i, cov in zip(irow, crow):
            if cov == 0:
                row.append(1)
            elif cov < 0.5:
                row.append(15 if CREST_PALETTE[i] != CREST_PALETTE[1] else 1)
            else:
                row.append(i)
        rows.append(row)
    return rows


def main():
    os.makedirs(OUT_DIR, exist_ok=True)

    def write(name, data):
        with open(os.path.join(OUT_DIR, name), "wb") as f:
            f.write(data)

    palette, rows = make_background()
    write("background.bmp", bmp_bytes(300, 200, 8, palette, rows))

    indices, coverage = make_crest()
    write("emblem.bmp", bmp_bytes(32, 32, 4, CREST_PALETTE, make_emblem(indices, coverage)))

    os.makedirs(os.path.join(OUT_DIR, "icons"), exist_ok=True)
    for size in ICON_SIZES:
        # Fewer samples where a pixel is small beside the crest's details.
        samples = 4 if size <= 64 else 2
        write(os.path.join("icons", f"{size}.png"),
              png_bytes(size, size, crest_rgba(size, samples)))
    write(os.path.join("icons", "scalable.svg"), crest_svg().encode())


if __name__ == "__main__":
    main()

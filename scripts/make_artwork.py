#!/usr/bin/env python3
"""Draws the application's artwork: the window icon, the header logo and the language flags.

Everything is drawn here from simple shapes, so the images carry no outside copyright.
Only the Python standard library is used: PNG files are written with zlib and struct, and the
icon is an ICO container holding one PNG image per size.

Usage: python3 scripts/make_artwork.py [output images folder]   (default: images/ beside scripts/)
"""

import math
import os
import struct
import sys
import zlib

# Palette: the main window's primary colour and the yellow of the "QX" mark.
NAVY = (0x2C, 0x3E, 0x50)
NAVY_DARK = (0x1F, 0x2D, 0x3A)
YELLOW = (0xFF, 0xC1, 0x07)
WHITE = (0xFF, 0xFF, 0xFF)


# ---------------------------------------------------------------------------------------------
# PNG and ICO writers
# ---------------------------------------------------------------------------------------------

def png_bytes(width, height, pixels):
    """pixels: list of rows, each a list of (r, g, b, a) tuples with 0-255 values."""

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = bytearray()
    for row in pixels:
        raw.append(0)  # filter type 0 (none) for every scan line
        for r, g, b, a in row:
            raw.extend((r, g, b, a))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def ico_bytes(images):
    """images: list of (size, png data). Sizes of 256 are written as 0, as the format requires."""
    count = len(images)
    out = bytearray(struct.pack("<HHH", 0, 1, count))
    offset = 6 + 16 * count
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    return bytes(out)


# ---------------------------------------------------------------------------------------------
# Rasteriser: a shader answers a colour for a point in unit coordinates; every pixel averages
# a grid of samples, which gives smooth (anti-aliased) edges without any drawing library.
# ---------------------------------------------------------------------------------------------

def render(width, height, shader, samples=4):
    rows = []
    n = samples * samples
    for y in range(height):
        row = []
        for x in range(width):
            r = g = b = a = 0.0
            for sy in range(samples):
                v = (y + (sy + 0.5) / samples) / height
                for sx in range(samples):
                    u = (x + (sx + 0.5) / samples) / width
                    c = shader(u, v)
                    if c is None:
                        continue
                    alpha = c[3] / 255.0 if len(c) > 3 else 1.0
                    r += c[0] * alpha
                    g += c[1] * alpha
                    b += c[2] * alpha
                    a += alpha
            if a <= 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
        rows.append(row)
    return rows


def seg_dist(px, py, ax, ay, bx, by):
    """Distance from a point to the segment a-b."""
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def point_in_polygon(px, py, pts):
    inside = False
    j = len(pts) - 1
    for i in range(len(pts)):
        xi, yi = pts[i]
        xj, yj = pts[j]
        if (yi > py) != (yj > py) and px < (xj - xi) * (py - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


def star_points(cx, cy, outer, first_angle):
    """The ten corners of a five-pointed star; first_angle in degrees (0 = pointing right)."""
    inner = outer * math.sin(math.radians(18)) / math.sin(math.radians(54))
    pts = []
    for k in range(10):
        ang = math.radians(first_angle + 36 * k)
        rad = outer if k % 2 == 0 else inner
        pts.append((cx + rad * math.cos(ang), cy + rad * math.sin(ang)))
    return pts


def rounded_box_dist(px, py, cx, cy, half_w, half_h, radius):
    """Signed distance to a rounded rectangle (negative inside)."""
    qx = abs(px - cx) - (half_w - radius)
    qy = abs(py - cy) - (half_h - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


# ---------------------------------------------------------------------------------------------
# The "Q" and "X" letter shapes as signed distance fields in a local box of width 1, height 1
# ---------------------------------------------------------------------------------------------

def q_dist(x, y, stroke):
    """A round Q: a ring and a short diagonal tail through its lower right."""
    ring = abs(math.hypot(x - 0.5, y - 0.47) - 0.36) - stroke / 2
    tail = seg_dist(x, y, 0.60, 0.62, 0.86, 0.90) - stroke / 2
    return min(ring, tail)


def x_dist(x, y, stroke):
    a = seg_dist(x, y, 0.12, 0.10, 0.88, 0.88) - stroke / 2
    b = seg_dist(x, y, 0.88, 0.10, 0.12, 0.88) - stroke / 2
    return min(a, b)


# ---------------------------------------------------------------------------------------------
# Artwork
# ---------------------------------------------------------------------------------------------

def icon_shader(size):
    # Small icons get a thicker stroke so that the letter stays readable at 16 pixels.
    stroke = 0.16 if size <= 16 else 0.14 if size <= 32 else 0.12

    def shade(u, v):
        if rounded_box_dist(u, v, 0.5, 0.5, 0.5, 0.5, 0.2) > 0:
            return None
        # Letter box inset in the tile.
        lx = (u - 0.14) / 0.72
        ly = (v - 0.12) / 0.72
        if q_dist(lx, ly, stroke) < 0:
            return YELLOW + (255,)
        # A soft diagonal shade gives the tile some depth at large sizes.
        t = (u + v) / 2
        return tuple(round(a + (b - a) * t) for a, b in zip(NAVY, NAVY_DARK))

    return shade


def logo_shader(width, height):
    # Two letters side by side in a square canvas (the header shows the logo at 48 x 48).
    # A dark outline keeps the yellow readable on light window backgrounds.
    stroke = 0.17
    outline = 0.035

    def shade(u, v):
        px, py = u * width, v * height
        letter_h = height * 0.62
        letter_w = letter_h * 0.82
        gap = width * 0.03
        left = (width - (2 * letter_w + gap)) / 2
        top = (height - letter_h) / 2
        d = min(q_dist((px - left) / letter_w, (py - top) / letter_h, stroke),
                x_dist((px - left - letter_w - gap) / letter_w, (py - top) / letter_h, stroke))
        if d < 0:
            return YELLOW + (255,)
        if d < outline:
            return NAVY + (255,)
        return None

    return shade


def flag_en(u, v):
    # Simplified Union flag drawn in its own 60 x 30 frame, stretched to the image.
    x, y = u * 60 - 30, v * 30 - 15
    blue, red, white = (0x01, 0x21, 0x69), (0xC8, 0x10, 0x2E), WHITE
    if abs(x) < 3 or abs(y) < 3:
        return red
    if abs(x) < 5 or abs(y) < 5:
        return white
    # Diagonal of the quarter the point lies in, pointing outwards. The red stripe lies on the
    # same turning side of every arm (counterchanged), which puts the broad white band
    # uppermost at the hoist.
    sx = 1 if x >= 0 else -1
    sy = 1 if y >= 0 else -1
    ux, uy = 2 * sx / math.sqrt(5), sy / math.sqrt(5)
    s = -(ux * y - uy * x)
    if 0 < s < 2:
        return red
    if -3 < s < 3:
        return white
    return blue


def flag_tr(u, v):
    # Proportions of the Turkish flag on a 1200 x 800 frame.
    x, y = u * 1200, v * 800
    red = (0xE3, 0x0A, 0x17)
    in_outer = math.hypot(x - 425, y - 400) < 200
    in_inner = math.hypot(x - 475, y - 400) < 160
    if in_outer and not in_inner:
        return WHITE
    if point_in_polygon(x, y, STAR_TR):
        return WHITE
    return red


STAR_TR = star_points(683.33, 400, 100, 180)


def flag_de(u, v):
    if v < 1 / 3:
        return (0x00, 0x00, 0x00)
    if v < 2 / 3:
        return (0xDD, 0x00, 0x00)
    return (0xFF, 0xCE, 0x00)


def flag_ru(u, v):
    if v < 1 / 3:
        return WHITE
    if v < 2 / 3:
        return (0x00, 0x39, 0xA6)
    return (0xD5, 0x2B, 0x1E)


FLAG_W, FLAG_H = 48, 32


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    print(f"wrote {path} ({len(data)} bytes)")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "images")
    out = os.path.normpath(out)

    icons = []
    for size in (16, 32, 48, 256):
        samples = 3 if size >= 256 else 6
        icons.append((size, png_bytes(size, size, render(size, size, icon_shader(size), samples))))
    write(os.path.join(out, "QXP02.ico"), ico_bytes(icons))

    logo_size = 192
    write(os.path.join(out, "QX Sarı.png"),
          png_bytes(logo_size, logo_size, render(logo_size, logo_size, logo_shader(logo_size, logo_size), 3)))

    for code, shader in (("en", flag_en), ("tr", flag_tr), ("de", flag_de), ("ru", flag_ru)):
        write(os.path.join(out, "flags", f"{code}.png"),
              png_bytes(FLAG_W, FLAG_H, render(FLAG_W, FLAG_H, shader, 4)))


if __name__ == "__main__":
    main()

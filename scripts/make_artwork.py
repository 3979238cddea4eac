#!/usr/bin/env python3
"""Draws the product's emblem (a blue hexagon of stacked waves) and word marks as PNG files.

Run once when the artwork changes; its outputs are committed:
  ui/public/favicon.png, ui/public/logo-only.png, ui/public/logo-dark.png,
  ui/public/logo-default.png, config/icons/*.png and config/icons/icon-32.rgba (the default
  window icon, raw 8-bit RGBA). The build makes icon.ico and icon.icns from the PNG icons
  (cmake/VantorelIcons.cmake).
"""
import math
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# 5x7 glyphs of the word mark.
GLYPHS = {
    "V": ["10001", "10001", "10001", "10001", "01010", "01010", "00100"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
}


def png(width, height, pixels):
    raw = b"".join(b"\x00" + bytes(pixels[y * width * 4:(y + 1) * width * 4]) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def inside_hexagon(x, y):
    """Pointy-top regular hexagon of circumradius 1 centred at the origin."""
    x, y = abs(x), abs(y)
    return x <= math.sqrt(3) / 2 and y <= 1 - x / math.sqrt(3)


def emblem_pixel(u, v):
    """Colour of the emblem at u, v in [-1, 1]; None outside it."""
    if not inside_hexagon(u, v):
        return None
    # Three stacked waves across the hexagon.
    for band, offset in enumerate((-0.45, 0.0, 0.45)):
        wave = offset + 0.12 * math.sin(u * 4.2 + band)
        if abs(v - wave) < 0.09:
            return (255, 255, 255, 255)
    shade = int(40 * (v + 1) / 2)
    return (37 + shade // 2, 99 + shade, 235, 255)


def draw(width, height, emblem_box, text=None, text_colour=None, accent=None):
    pixels = bytearray(width * height * 4)
    ex, ey, es = emblem_box
    for y in range(height):
        for x in range(width):
            c = None
            if ex <= x < ex + es and ey <= y < ey + es:
                u = (x + 0.5 - ex) / es * 2 - 1
                v = (y + 0.5 - ey) / es * 2 - 1
                c = emblem_pixel(u * 1.05, v * 1.05)
            if c:
                pixels[(y * width + x) * 4:(y * width + x) * 4 + 4] = bytes(c)
    if text:
        scale = height // 10
        tx = ex + es + scale * 2
        ty = (height - 7 * scale) // 2
        for i, ch in enumerate(text):
            glyph = GLYPHS[ch]
            colour = accent if accent and i >= 4 else text_colour
            for gy, row in enumerate(glyph):
                for gx, bit in enumerate(row):
                    if bit != "1":
                        continue
                    for yy in range(ty + gy * scale, ty + (gy + 1) * scale):
                        for xx in range(tx + gx * scale, tx + (gx + 1) * scale):
                            if 0 <= xx < width and 0 <= yy < height:
                                pixels[(yy * width + xx) * 4:(yy * width + xx) * 4 + 4] = bytes(colour)
            tx += 6 * scale
    return pixels


def write(path, data):
    full = os.path.join(ROOT, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data)


def main():
    icon = draw(32, 32, (0, 0, 32))
    write("ui/public/favicon.png", png(32, 32, icon))
    write("config/icons/32x32.png", png(32, 32, icon))
    write("config/icons/icon-32.rgba", bytes(icon))
    write("config/icons/128x128.png", png(128, 128, draw(128, 128, (0, 0, 128))))
    write("config/icons/128x128@2x.png", png(256, 256, draw(256, 256, (0, 0, 256))))
    write("ui/public/logo-only.png", png(221, 212, draw(221, 212, (4, 0, 212))))
    white, light_blue, dark = (255, 255, 255, 255), (147, 197, 253, 255), (15, 23, 42, 255)
    write("ui/public/logo-dark.png", png(949, 277, draw(949, 277, (10, 10, 257), "VANTOREL", white, light_blue)))
    write("ui/public/logo-default.png", png(746, 212, draw(746, 212, (6, 6, 200), "VANTOREL", dark, (37, 99, 235, 255))))


if __name__ == "__main__":
    main()

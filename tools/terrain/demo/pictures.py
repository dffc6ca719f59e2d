#!/usr/bin/env python3
"""Draws the demo level's source pictures: a 129 x 129 greyscale height picture (a hill, a
valley that the water fills, a plateau for the grass) and four 8 x 8 layer albedos.
Usage: pictures.py OUT_FOLDER TEXTURE_FOLDER"""
import math
import os
import struct
import sys
import zlib


def write_png(path, width, height, channels, rows):
    kind = {1: 0, 3: 2, 4: 6}[channels]
    raw = b"".join(b"\x00" + bytes(row) for row in rows)

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, kind, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        out.write(chunk(b"IEND", b""))


def height(x, z):
    """0..1 over the 129 x 129 vertices: flat ground at 0.4, a hill, a valley, a plateau."""
    fx = (x - 64) / 64.0
    fz = (z - 64) / 64.0
    h = 0.4
    h += 0.45 * math.exp(-10 * ((fx - 0.45) ** 2 + (fz + 0.35) ** 2))     # the hill
    h -= 0.35 * math.exp(-12 * ((fx + 0.45) ** 2 + (fz - 0.1) ** 2))     # the valley
    plateau = max(0.0, 1 - max(abs(fx - 0.1) / 0.25, abs(fz - 0.55) / 0.2))
    h += 0.2 * min(1.0, plateau * 3)                                      # the plateau
    return min(1.0, max(0.0, h))


def main():
    out, textures = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    os.makedirs(textures, exist_ok=True)
    rows = [[round(height(x, z) * 255) for x in range(129)] for z in range(129)]
    write_png(os.path.join(out, "demo-height.png"), 129, 129, 1, rows)
    colours = {"sand": (194, 178, 128), "grass": (86, 125, 70), "rock": (120, 115, 110), "snow": (235, 235, 240)}
    for name, (r, g, b) in colours.items():
        texel = []
        for y in range(8):
            row = []
            for x in range(8):
                shade = 0.9 + 0.2 * (((x * 7 + y * 13) % 5) / 4.0)
                row += [min(255, round(r * shade)), min(255, round(g * shade)), min(255, round(b * shade))]
            texel.append(row)
        write_png(os.path.join(textures, name + ".png"), 8, 8, 3, texel)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the HUD's mission-panel images of the demo data (data/base/gui/ingame): the translucent
strip behind the banner and the counter rows, the timer's plate, the icon atlas (32 x 8 cells
of 16 pixels; row 0 holds the banner icons, the creature types' cells follow from row 1), the boss
bars' frames, background and filling (stretched with fixed thirds at each end), the
screen-edge indicators' arrow and health-bar strip (filling, background, frame), and the
minimap's frame and icon atlas. Plain shapes drawn here, so the data needs no picture tool. Run
from the repository's root."""
import os
import struct
import zlib

OUT = os.path.join("data", "base", "gui", "ingame")


def write_png(path, width, height, pixel):
    rows = b""
    for y in range(height):
        rows += b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(rows, 9)))
        out.write(chunk(b"IEND", b""))


def write_tga(path, width, height, pixel):
    # Uncompressed 32-bit, rows from the top (descriptor bit 5), BGRA.
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, 32, 0x28)
    with open(path, "wb") as out:
        out.write(header)
        for y in range(height):
            for x in range(width):
                r, g, b, a = pixel(x, y)
                out.write(bytes((b, g, r, a)))


def strip(x, y):
    # Dark, fading out towards both ends.
    edge = min(x, 63 - x) / 16.0
    return (16, 12, 10, int(220 * min(1.0, edge)))


def plate(x, y):
    inside = 6 <= x < 250 and 6 <= y < 122
    border = 2 <= x < 254 and 2 <= y < 126
    if inside:
        return (24, 20, 18, 200)
    if border:
        return (200, 170, 120, 230)
    return (0, 0, 0, 0)


def icon(x, y):
    cx, cy = x // 16, y // 16
    u, v = x % 16 - 7.5, y % 16 - 7.5
    ring = 4.5 <= (u * u + v * v) ** 0.5 <= 7
    if cy == 0:
        if cx == 18 and (abs(u - v) < 1.5 or abs(u + v) < 1.5) and abs(u) < 6:  # kill, destroy: a cross
            return (255, 110, 110, 255)
        if cx == 17 and ring:  # protect: a ring
            return (255, 240, 170, 255)
        if cx == 16 and (abs(u) > 5 or abs(v) > 5) and abs(u) < 7 and abs(v) < 7:  # areas: a frame
            return (255, 240, 170, 255)
        if cx == 6 and u * u + v * v < 12:  # anything else: a dot
            return (255, 240, 170, 255)
        return (0, 0, 0, 0)
    # Creatures: a head with two eyes.
    d = (u * u + (v + 1) ** 2) ** 0.5
    if d < 6 and not ((abs(u - 2.5) < 1 or abs(u + 2.5) < 1) and abs(v + 2) < 1):
        return (150, 200, 120, 255)
    return (0, 0, 0, 0)


def boss_frame(colour):
    # A border two pixels wide in the boss kind's colour, open inside.
    def pixel(x, y):
        if x < 2 or x >= 94 or y < 2 or y >= 30:
            return colour + (255,)
        return (0, 0, 0, 0)
    return pixel


def boss_back(x, y):
    return (40, 8, 8, 220)


def boss_bar(x, y):
    shade = 200 + (12 - abs(y - 16)) * 4 if abs(y - 16) < 12 else 150
    return (min(255, shade), 30, 20, 255)


def arrow(x, y):
    # A chevron pointing up at the top of the square; the icon stands in the middle.
    u = x - 31.5
    if 2 <= y <= 12 and abs(u) <= (y - 2) * 1.2 and abs(u) >= (y - 2) * 1.2 - 5:
        return (255, 255, 255, 255)
    return (0, 0, 0, 0)


def edge_bar(x, y):
    column = x // 16
    if column == 0:  # filling
        return (90, 230, 90, 255)
    if column == 1:  # background
        return (30, 30, 30, 200)
    if column == 2:  # frame: its outline only
        u = x % 16
        return (240, 240, 240, 255) if u == 0 or u == 15 or y == 0 or y == 7 else (0, 0, 0, 0)
    return (0, 0, 0, 0)


# The minimap: its frame is the panel's 133 x 132 with a border of 10 pixels all round (the panel
# takes the picture's size less the border); its icons are 8 x 3 cells of 16 pixels, drawn 16 x 16.
MINIMAP_BORDER = 10
MINIMAP_FRAME_SIZE = (133 + 2 * MINIMAP_BORDER, 132 + 2 * MINIMAP_BORDER)
# The players' colours by character id 96 to 104 (row 1, columns 0 to 7, then row 2, column 0).
PLAYER_COLOURS = [(255, 0, 0), (0, 0, 255), (0, 255, 0), (255, 255, 0), (190, 90, 36), (44, 144, 202),
                  (167, 213, 78), (166, 86, 178), (255, 0, 0)]


def minimap_frame(x, y):
    w, h = MINIMAP_FRAME_SIZE
    d = min(x, y, w - 1 - x, h - 1 - y)  # distance from the outer edge
    if d >= MINIMAP_BORDER:
        return (0, 0, 0, 0)  # the panel shows through
    if d == 0 or d == MINIMAP_BORDER - 1:
        return (20, 18, 16, 255)  # dark outer and inner lines
    shade = 150 + 12 * (MINIMAP_BORDER // 2 - abs(d - MINIMAP_BORDER // 2))
    return (shade, shade - 20, shade - 50, 255)


def minimap_icon(x, y):
    cx, cy = x // 16, y // 16
    u, v = x % 16 - 7.5, y % 16 - 7.5
    r = (u * u + v * v) ** 0.5
    if cy == 0:
        if cx == 5 and r < 5:  # objective marker and enemy: a white dot, tinted when drawn
            return (255, 255, 255, 255) if r < 4 else (60, 60, 60, 255)
        if cx == 4 and (abs(v) < 1.5 and abs(u) < 6 or abs(u + 3.5) < 1.5 and 0 <= v < 5):  # weapon: a gun
            return (230, 230, 230, 255)
        if cx == 6 and abs(u) + abs(v) < 6:  # any other pickup: a diamond
            return (250, 220, 90, 255) if abs(u) + abs(v) < 4.5 else (90, 70, 20, 255)
        return (0, 0, 0, 0)
    index = (cy - 1) * 8 + cx
    if index < len(PLAYER_COLOURS) and r < 6.5:  # a player: a dot in the player's colour, ringed
        return PLAYER_COLOURS[index] + (255,) if r < 5 else (255, 255, 255, 255)
    return (0, 0, 0, 0)


def write_minimap_images():
    write_png(os.path.join(OUT, "minimap_frame.png"), MINIMAP_FRAME_SIZE[0], MINIMAP_FRAME_SIZE[1], minimap_frame)
    write_png(os.path.join(OUT, "minimap_icons.png"), 8 * 16, 3 * 16, minimap_icon)


def main():
    os.makedirs(OUT, exist_ok=True)
    write_tga(os.path.join(OUT, "grad.tga"), 64, 16, strip)
    write_png(os.path.join(OUT, "Timer.png"), 256, 128, plate)
    write_png(os.path.join(OUT, "Arrows_Icons_1.png"), 512, 128, icon)
    write_png(os.path.join(OUT, "Boss_Farm_HealthBar_Frame.png"), 96, 32, boss_frame((210, 170, 60)))
    write_png(os.path.join(OUT, "Boss_Cem_HealthBar_Frame.png"), 96, 32, boss_frame((150, 150, 200)))
    write_png(os.path.join(OUT, "Boss_Mars_HealthBar_Frame.png"), 96, 32, boss_frame((220, 90, 40)))
    write_png(os.path.join(OUT, "Boss_HealthBar_Back.png"), 96, 32, boss_back)
    write_png(os.path.join(OUT, "Boss_HealthBar_Bar.png"), 96, 32, boss_bar)
    write_png(os.path.join(OUT, "Arrows_1.png"), 64, 64, arrow)
    write_png(os.path.join(OUT, "Arrow_healthbar.png"), 64, 8, edge_bar)
    write_minimap_images()


if __name__ == "__main__":
    main()

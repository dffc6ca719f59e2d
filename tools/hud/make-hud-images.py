#!/usr/bin/env python3
"""Writes the HUD's images of the demo data (data/base/gui): the mission panel's translucent
strip behind the banner and the counter rows, the timer's plate, the icon atlas (32 x 8 cells
of 16 pixels; row 0 holds the banner icons, the creature types' cells follow from row 1), the boss
bars' frames, background and filling (stretched with fixed thirds at each end), the
screen-edge indicators' arrow and health-bar strip (filling, background, frame), and the
minimap's frame and icon atlas, and the weapons' cards (gui/ingame/weapons). Plain shapes drawn here, so the data needs no picture tool. It also writes the rest of the game GUI's
texture table: flat colours for the plates, backgrounds and help pages, numbered cells for the
strips the screens cut (portraits, frames, grenades, the flashing ultra bar), the damage marks and
tints, and the demo mission's loading and lobby pictures. Run from the repository's root, or give
the base folder to write under as the one argument; "--check" writes them to a temporary folder
and compares them with the committed ones instead (non-zero exit on a difference)."""
import filecmp
import os
import struct
import tempfile
import zlib

import sys

BASE = os.path.join("data", "base")
OUT = os.path.join(BASE, "gui", "ingame")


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
    eyes = (abs(u - 2.5) < 1 or abs(u + 2.5) < 1) and abs(v + 2) < 1
    if (cx, cy) == (1, 1):  # the runner (type 6): a narrow, tall head, red-brown, with a gaping mouth
        inside = (u / 4.5) ** 2 + ((v + 0.5) / 7) ** 2 < 1
        mouth = abs(u) < 1.5 and 2 < v < 5
        eyes = (abs(u - 2) < 1 or abs(u + 2) < 1) and abs(v + 2.5) < 1
        if inside and not eyes and not mouth:
            return (220, 120, 70, 255)
        return (0, 0, 0, 0)
    if (cx, cy) == (4, 1):  # the brute (type 9): a broad, square head, grey, with a heavy jaw
        inside = abs(u) < 7 and -5 < v < 6 and not (abs(u) > 5 and v < -3)
        eyes = (abs(u - 3) < 1 or abs(u + 3) < 1) and abs(v + 1.5) < 0.8
        jaw = abs(u) < 5 and 3 < v < 4
        if inside and not eyes and not jaw:
            return (160, 150, 175, 255)
        return (0, 0, 0, 0)
    # Creatures: a head with two eyes.
    d = (u * u + (v + 1) ** 2) ** 0.5
    if d < 6 and not eyes:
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

# Digits of 3 x 5 pixels, for numbering cells.
DIGITS = {
    "0": ("111", "101", "101", "101", "111"), "1": ("010", "110", "010", "010", "111"),
    "2": ("111", "001", "111", "100", "111"), "3": ("111", "001", "111", "001", "111"),
    "4": ("101", "101", "111", "001", "001"), "5": ("111", "100", "111", "001", "111"),
    "6": ("111", "100", "111", "101", "111"), "7": ("111", "001", "010", "010", "010"),
    "8": ("111", "101", "111", "101", "111"), "9": ("111", "101", "111", "001", "111"),
}


def digit_at(text, u, v, scale):
    # Whether (u, v) from the text's top left falls on a lit pixel of its digits.
    column, row = int(u // scale), int(v // scale)
    if row < 0 or row >= 5 or column < 0:
        return False
    index, x = divmod(column, 4)
    if index >= len(text) or x >= 3:
        return False
    return DIGITS[text[index]][row][x] == "1"


def flat(colour):
    def pixel(x, y):
        return colour
    return pixel


def speech_box(width, height):
    def pixel(x, y):
        if min(x, y, width - 1 - x, height - 1 - y) < 3:
            return (200, 150, 80, 255)
        return (24, 26, 34, 215)
    return pixel


def cells(width, height, columns, rows, colours, alpha=255, round_cells=False):
    # A strip of numbered cells: cell i (row by row) in colours[i % len], its number in white.
    cw, ch = width // columns, height // rows

    def pixel(x, y):
        cx, cy = min(x // cw, columns - 1), min(y // ch, rows - 1)
        u, v = x - cx * cw, y - cy * ch
        number = str(cy * columns + cx)
        scale = max(1, min(cw, ch) // 16)
        if digit_at(number, u - 3 * scale, v - 3 * scale, scale):
            return (255, 255, 255, 255)
        if round_cells:
            du, dv = (u - cw / 2 + 0.5) / (cw / 2), (v - ch / 2 + 0.5) / (ch / 2)
            if du * du + dv * dv > 1.0:
                return (0, 0, 0, 0)
        r, g, b = colours[(cy * columns + cx) % len(colours)]
        if cy == 1 and rows == 2:  # the lower row: greyed
            r, g, b = (r + 2 * 90) // 3, (g + 2 * 90) // 3, (b + 2 * 90) // 3
        return (r, g, b, alpha)
    return pixel


def frame_cells(width, height, columns, colours):
    # Panel frames side by side: a border of each column's colour, open inside.
    cw = width // columns

    def pixel(x, y):
        cx = min(x // cw, columns - 1)
        u = x - cx * cw
        if u < 3 or u >= cw - 3 or y < 3 or y >= height - 3:
            return colours[cx % len(colours)] + (255,)
        return (0, 0, 0, 0)
    return pixel


def vertical_strip(width, height, frames, colour):
    # Frames stacked top to bottom, each a little brighter, numbered.
    fh = height // frames

    def pixel(x, y):
        f = min(y // fh, frames - 1)
        if digit_at(str(f), x - 2, y - f * fh - 2, 1):
            return (255, 255, 255, 255)
        k = 0.5 + 0.5 * f / (frames - 1)
        return (int(colour[0] * k), int(colour[1] * k), int(colour[2] * k), 255)
    return pixel


def bar(colour):
    def pixel(x, y):
        return colour + (255,)
    return pixel


def damage_mark(x, y):
    # A red crescent at the top of the square: the hit's side once turned.
    u, v = x - 63.5, y - 63.5
    d = (u * u + v * v) ** 0.5
    if 52 <= d <= 62 and v < -20:
        return (220, 20, 20, 255)
    return (0, 0, 0, 0)


def vignette(colour):
    # Clear over the middle of the screen (inside two fifths of the way to the edges, where the
    # hero and the fight are) and rising smoothly to opaque at the edges.
    def pixel(x, y):
        u, v = (x - 127.5) / 128.0, (y - 71.5) / 72.0
        d = min(1.0, max(0.0, ((u * u + v * v) ** 0.5 - 0.4) / 0.6))
        return colour + (int(255 * d * d * (3 - 2 * d)),)
    return pixel


def picture(top, bottom):
    # A vertical gradient between two colours with a lighter band across the middle.
    def pixel(x, y):
        k = y / 143.0
        band = 40 if 64 <= y < 80 else 0
        return tuple(min(255, int(top[i] * (1 - k) + bottom[i] * k) + band) for i in range(3)) + (255,)
    return pixel


def table_images(base):
    gui = os.path.join(base, "gui")
    for folder in ("menu", "maps", "flash", "ingame"):
        os.makedirs(os.path.join(gui, folder), exist_ok=True)
    heads = [(200, 60, 50), (60, 90, 200), (60, 160, 70), (220, 180, 40), (150, 70, 170),
             (230, 120, 40), (40, 170, 170), (120, 120, 120), (200, 30, 30)]
    frames = [(200, 60, 50), (60, 90, 200), (60, 160, 70), (220, 180, 40), (255, 255, 255)]
    png = lambda name, w, h, f: write_png(os.path.join(gui, name), w, h, f)
    tga = lambda name, w, h, f: write_tga(os.path.join(gui, name), w, h, f)
    # The set-up pages' pictures (the demo's map pictures, the lobby's icon sheets and marks, the
    # voice pair, the winner frame) are the menu art tool's, tools/menuart.
    png("menu/credits_background.png", 256, 144, picture((20, 20, 40), (60, 40, 30)))
    png("maps/ending.png", 256, 144, picture((40, 20, 10), (200, 120, 40)))
    png("ingame/Martian_dialogue_1.png", 96, 96, cells(96, 96, 1, 1, [(90, 200, 90)], round_cells=True))
    # The speech box under a notice's white or green text: dark, with a warm rim.
    png("ingame/Gui_dialogue_1.png", 768, 128, speech_box(768, 128))
    png("ingame/Characters_circle.png", 576, 128, cells(576, 128, 9, 2, heads, round_cells=True))
    png("ingame/Character_gui.png", 560, 64, frame_cells(560, 64, 5, frames))
    png("ingame/Character_gui_back.png", 128, 64, flat((20, 20, 20, 200)))
    png("ingame/Character_gui_Lifes.png", 32, 32, flat((230, 200, 40, 255)))
    png("ingame/Character_life_energy_bar.png", 128, 32, bar((200, 30, 30)))
    png("ingame/Character_power_energy_bar.png", 128, 16, bar((40, 140, 230)))
    png("ingame/Characters_small_circle.png", 288, 64, cells(288, 64, 9, 2, heads, round_cells=True))
    png("ingame/Sec_Character_gui.png", 320, 32, frame_cells(320, 32, 5, frames))
    png("ingame/Sec_Character_gui_busy.png", 320, 32, frame_cells(320, 32, 5, [(110, 110, 110)]))
    png("ingame/Character_gui_small_back.png", 128, 32, flat((20, 20, 20, 200)))
    png("ingame/Sec_Character_life_energy_bar.png", 128, 32, bar((200, 30, 30)))
    png("ingame/Sec_Character_power_energy_bar.png", 64, 16, bar((40, 140, 230)))
    png("ingame/Primary_Wepon_frame.png", 128, 128, frame_cells(128, 128, 1, [(200, 200, 200)]))
    png("ingame/Character_power_energy_bar_flashing.png", 128, 256, vertical_strip(128, 256, 16, (120, 220, 255)))
    tga("ingame/grenades.tga", 256, 32, cells(256, 32, 8, 1, [(90, 120, 60), (200, 90, 30), (120, 180, 230)]))
    png("ingame/gui_boss_health.png", 128, 32, frame_cells(128, 32, 1, [(230, 230, 230)]))
    png("ingame/gui_boss_health_bar.png", 128, 32, bar((60, 200, 60)))
    png("ingame/Damage_FX_1.png", 128, 128, damage_mark)
    png("ingame/Damage_FX_2.png", 256, 144, vignette((200, 0, 0)))
    png("ingame/Damage_FX_3.png", 256, 144, vignette((170, 220, 255)))
    png("ingame/Pause_menu.png", 512, 256, flat((30, 30, 40, 230)))
    png("ingame/ConnectionIcon.png", 64, 64, flat((230, 60, 40, 255)))
    for i, name in enumerate(("Help_Basic_controls", "Help_character_gui", "Help_minimap", "Help_objectives",
                              "Help_ultra_attack")):
        png("ingame/%s.png" % name, 256, 128, cells(256, 128, 1, 1, [(40 + 30 * i, 60, 90)]))


def check():
    with tempfile.TemporaryDirectory() as folder:
        write_all(folder)
        differ = []
        for top, _, files in os.walk(folder):
            for name in files:
                made = os.path.join(top, name)
                committed = os.path.join(BASE, os.path.relpath(made, folder))
                if not os.path.exists(committed) or not filecmp.cmp(made, committed, shallow=False):
                    differ.append(os.path.relpath(made, folder))
        for name in sorted(differ):
            print("differs from the script's output: " + name)
        return 1 if differ else 0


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


# The weapons' cards (a weapon's "DisplayImage"): three columns of 128 x 192, the card, the
# highlighted card and its shadow, each a plate with the weapon's side view in plain rectangles
# (x0, y0, x1, y1 within the plate's 64 x 64). The HUD stretches a column over a card of 160 x 240
# units turned about a point 80 units from its left and 72 from its bottom, the first card by
# 25 degrees towards the screen's left edge, and draws the player's panel over its lower part:
# the plate takes the column's upper right (CARD_PLATE), which stays on the screen and above the
# panel however the card turns, and the rest of the column is clear.
CARD_COLUMN = (128, 192)
CARD_PLATE = (63, 30)
WEAPON_SHAPES = {
    "Desert_Eagle": [(18, 26, 46, 33), (18, 33, 25, 44)],
    "AK47": [(4, 27, 44, 32), (24, 32, 30, 42), (36, 32, 41, 44), (44, 26, 60, 34), (2, 28, 6, 30)],
    "Itaka": [(4, 27, 42, 31), (12, 31, 30, 35), (34, 31, 40, 42), (42, 26, 60, 34)],
    "Flamethrower": [(6, 26, 36, 32), (26, 32, 46, 46), (36, 24, 50, 34), (4, 27, 8, 31)],
    "Grenade": [(24, 24, 40, 44), (28, 20, 36, 24), (36, 18, 40, 30)],
}


def weapon_card(shapes):
    def pixel(x, y):
        column, u, v = x // CARD_COLUMN[0], x % CARD_COLUMN[0] - CARD_PLATE[0], y - CARD_PLATE[1]
        inside = 3 <= u < 61 and 3 <= v < 61
        gun = any(x0 <= u < x1 and y0 <= v < y1 for x0, y0, x1, y1 in shapes)
        if column == 2:  # the shadow: the card's outline in translucent black
            return (0, 0, 0, 140) if inside else (0, 0, 0, 0)
        if not inside:
            return (0, 0, 0, 0)
        border = u < 5 or u >= 59 or v < 5 or v >= 59
        if column == 1:  # highlighted: an amber border, a lighter plate
            if border:
                return (232, 154, 40, 255)
            return (235, 235, 225, 255) if gun else (70, 64, 58, 230)
        if border:
            return (120, 110, 95, 255)
        return (200, 200, 190, 255) if gun else (34, 30, 28, 220)
    return pixel


def write_weapon_cards():
    folder = os.path.join(OUT, "weapons")
    os.makedirs(folder, exist_ok=True)
    for name, shapes in sorted(WEAPON_SHAPES.items()):
        write_png(os.path.join(folder, name + ".png"), 3 * CARD_COLUMN[0], CARD_COLUMN[1], weapon_card(shapes))


# The area triggers' ground marks (the materials "GUI/Area_Trigger_Round" and
# "GUI/Area_Trigger_Square"), white for the trigger's colour to tint: the round one a ring at the
# rim of the picture, which the game stretches over the circle's bounding square; the square one
# a frame round the middle half, since the game lays it over a square twice as wide as the area
# its trigger tests. Clear elsewhere, so nothing shows past the mark.
def area_ring(x, y):
    r = ((x - 63.5) ** 2 + (y - 63.5) ** 2) ** 0.5 / 64.0
    band = max(0.0, 1.0 - abs(r - 0.92) / 0.06)
    return (255, 255, 255, int(230 * min(1.0, band * 1.6)))


def area_square(x, y):
    r = max(abs(x - 63.5), abs(y - 63.5)) / 64.0
    band = max(0.0, 1.0 - abs(r - 0.46) / 0.03)
    return (255, 255, 255, int(230 * min(1.0, band * 1.6)))


def write_area_marks(base):
    folder = os.path.join(base, "gui", "decals")
    os.makedirs(folder, exist_ok=True)
    write_png(os.path.join(folder, "Area_Trigger_Round.png"), 128, 128, area_ring)
    write_png(os.path.join(folder, "Area_Trigger_Square.png"), 128, 128, area_square)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--check":
        sys.exit(check())
    write_all(sys.argv[1] if len(sys.argv) > 1 else BASE)


def write_all(base):
    global OUT
    OUT = os.path.join(base, "gui", "ingame")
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
    write_weapon_cards()
    write_area_marks(base)
    table_images(base)


if __name__ == "__main__":
    main()

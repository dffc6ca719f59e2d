#!/usr/bin/env python3
"""Writes the small seed corpus of every fuzz target: tools/make-fuzz-seeds.py <folder>
makes <folder>/<target>/ for each target of tests/fuzz. Only the standard library is used."""
import io
import os
import struct
import sys
import zipfile
import zlib

PASSWORD = b"keystone"  # the archive target's password


def crc_update(crc, byte):
    return zlib.crc32(bytes([byte]), crc ^ 0xFFFFFFFF) ^ 0xFFFFFFFF


class ZipCrypto:
    """Traditional PKWARE encryption, which libzip reads with a password."""

    def __init__(self, password):
        self.keys = [0x12345678, 0x23456789, 0x34567890]
        for b in password:
            self.update(b)

    def update(self, b):
        k = self.keys
        k[0] = crc_update(k[0], b)
        k[1] = ((k[1] + (k[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k[2] = crc_update(k[2], (k[1] >> 24) & 0xFF)

    def encrypt(self, data):
        out = bytearray()
        for b in data:
            t = (self.keys[2] | 2) & 0xFFFF
            out.append(b ^ (((t * (t ^ 1)) >> 8) & 0xFF))
            self.update(b)
        return bytes(out)


def encrypted_zip(entries):
    """A zip whose entries are deflated and ZipCrypto-encrypted (written by hand: the standard
    library reads such archives but does not write them)."""
    out = io.BytesIO()
    central = []
    for name, content in entries:
        raw = zlib.compress(content, 6)[2:-4]
        crc = zlib.crc32(content) & 0xFFFFFFFF
        crypt = ZipCrypto(PASSWORD)
        header = bytes(range(11)) + bytes([crc >> 24])
        body = crypt.encrypt(header + raw)
        offset = out.tell()
        fields = struct.pack("<HHHHHIIIHH", 20, 1, 8, 0, 0x21, crc, len(body), len(content), len(name), 0)
        out.write(b"PK\x03\x04" + fields + name)
        out.write(body)
        central.append((name, offset, fields))
    start = out.tell()
    for name, offset, fields in central:
        out.write(b"PK\x01\x02" + struct.pack("<H", 20) + fields + struct.pack("<HHHII", 0, 0, 0, 0, offset) + name)
    size = out.tell() - start
    out.write(b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, len(central), len(central), size, start, 0))
    return out.getvalue()


def plain_zip(entries, method):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", method) as archive:
        for name, content in entries:
            archive.writestr(name, content)
    return out.getvalue()


def block(content, big_endian=False, reversed_magic=False):
    packed = zlib.compress(content, 6)
    order = ">" if big_endian else "<"
    magic = b"PMCP" if reversed_magic else b"PCMP"
    return magic + struct.pack(order + "II", len(content), len(packed)) + struct.pack("<I", int(big_endian)) + packed


def compressed_file(content):
    return struct.pack("<I", len(content)) + zlib.compress(content, 6)


def definition(name, type_name, body=""):
    return ('<Object><Att Name="Name" Val="%s"/><Att Name="TypeName" Val="%s"/>%s</Object>'
            % (name, type_name, body))


def att(name, value, index=None):
    extra = ' Index="%d"' % index if index is not None else ""
    return '<Att Name="%s"%s Val="%s"/>' % (name, extra, value)


def reference(attribute, name, type_name, manager):
    return ('<Att Name="%s"><Att Name="Name" Val="%s"/><Att Name="TypeName" Val="%s"/>%s</Att>'
            % (attribute, name, type_name, att("InstanceManager", manager)))


def shader_cache(records, version=0):
    """A shader cache: magic, version, then per shader its name and groups of entries
    (feature key and code words)."""
    out = struct.pack("<II", 0xABCDEF01, version)
    for name, groups in records:
        body = b""
        for (model, quality), entries in groups:
            group = b""
            for elements, passes, flags, words in entries:
                code = struct.pack("<%dI" % len(words), *words)
                group += struct.pack("<IHHIQ", 16 + len(code), elements, passes, 0, flags) + code
            body += struct.pack("<BBI", model, quality, len(group)) + group
        out += struct.pack("<II", 4 + len(name) + len(body), len(name)) + name + body
    return out


# Shader cache: a stage's translated form
def prepared_shader_seed(vertex):
    """A stage's translated form: magic "KSPS", version, stage, GLSL, inputs, samplers, constants,
    varyings."""
    def text(value):
        return struct.pack("<I", len(value)) + value
    glsl = b"#version 330\nvoid main() {}\n"
    out = struct.pack("<IIB", 0x5350534B, 1, 1 if vertex else 0) + text(glsl)
    out += struct.pack("<I", 1) + bytes([0, 0, 0]) if vertex else struct.pack("<I", 0)
    out += struct.pack("<I", 1) + text(b"Tex") + bytes([2])
    out += struct.pack("<I", 1) + text(b"Tint") + struct.pack("<BHH", 0, 3, 1)
    out += struct.pack("<I", 1) + text(b"v_TEXCOORD0")
    return out


def shader_cache_with_forms(records, version=0):
    """A shader cache in the layout with translated forms: entries hold the key, the code's length,
    the code and the form."""
    out = struct.pack("<II", 0xABCDEF02, version)
    for name, groups in records:
        body = b""
        for (model, quality), entries in groups:
            group = b""
            for elements, passes, flags, words, form in entries:
                code = struct.pack("<%dI" % len(words), *words)
                group += struct.pack("<IHHIQI", 20 + len(code) + len(form), elements, passes, 0, flags,
                                     len(code)) + code + form
            body += struct.pack("<BBI", model, quality, len(group)) + group
        out += struct.pack("<II", 4 + len(name) + len(body), len(name)) + name + body
    return out


def dds(width, height, levels, four_cc, payload):
    header = bytearray(128)
    header[0:4] = b"DDS "
    struct.pack_into("<IIIII", header, 4, 124, 0x1007 | 0x20000, height, width, 0)
    struct.pack_into("<I", header, 28, levels)
    struct.pack_into("<III4s", header, 76, 32, 4, 0, four_cc)
    return bytes(header) + bytes(i & 0xFF for i in range(payload))


def tga(image_type, width, height, depth, descriptor, pixels, colour_map=b"", entry_bits=0):
    entries = len(colour_map) // max(entry_bits // 8, 1)
    header = struct.pack("<BBBHHBHHHHBB", 0, 1 if colour_map else 0, image_type, 0, entries, entry_bits,
                         0, 0, width, height, depth, descriptor)
    return header + colour_map + pixels


def png(width, height, colour_type, depth, rows, palette=b""):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    head = chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0))
    plte = chunk(b"PLTE", palette) if palette else b""
    return b"\x89PNG\r\n\x1a\n" + head + plte + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def texture_cache(width, height, depth, texture_type, pixel_format, levels, payload):
    return bytes(16) + struct.pack("<HHHBBB", width, height, depth, texture_type, pixel_format, levels) + payload
def wav(channels, bits, rate, data, extra=b"", fmt_size=16):
    """A RIFF WAV file of PCM samples; extra chunks go between "fmt " and "data"."""
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * channels * bits // 8, channels * bits // 8, bits)
    fmt += bytes(fmt_size - 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + extra + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def avi(width, height, frames, bits=24, rate=25, sound=None, absolute=False):
    """A RIFF AVI film: one stream of uncompressed bottom-up DIB frames (rows padded to 4 bytes)
    and, when `sound` is (channels, bits, rate, chunks), one PCM stream; every chunk in "idx1"."""
    def chunk(kind, data):
        return kind + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")

    def strh(kind, scale, rate_, length, w, h):
        return struct.pack("<4s4sIIIIIIIIIIhhhh", kind, b"\0" * 4, 0, 0, 0, scale, rate_, 0, length, 0,
                           0xFFFFFFFF, 0, 0, 0, w, h)

    stride = (width * bits // 8 + 3) & ~3
    pictures = [bytes((i * 7 + f) & 0xFF for i in range(stride * height)) for f in range(frames)]
    hdrl = chunk(b"avih", bytes(56))
    hdrl += chunk(b"LIST", b"strl" + chunk(b"strh", strh(b"vids", 1, rate, frames, width, height))
                  + chunk(b"strf", struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, 0, 0, 0, 0, 0)))
    sounds = []
    if sound:
        channels, sample_bits, sample_rate, sounds = sound
        align = channels * sample_bits // 8
        samples = sum(len(s) // align for s in sounds)
        fmt = struct.pack("<HHIIHHH", 1, channels, sample_rate, sample_rate * align, align, sample_bits, 0)
        hdrl += chunk(b"LIST", b"strl" + chunk(b"strh", strh(b"auds", 1, sample_rate, samples, 0, 0))
                      + chunk(b"strf", fmt))
    movi = b""
    index = b""
    for i in range(max(len(pictures), len(sounds))):
        for kind, items in ((b"00db", pictures), (b"01wb", sounds)):
            if i < len(items):
                index += kind + struct.pack("<III", 0x10, len(movi) + 4, len(items[i]))
                movi += chunk(kind, items[i])
    body = b"AVI " + chunk(b"LIST", b"hdrl" + hdrl)
    movi_at = 8 + len(body) + 8  # the "movi" type, which relative offsets count from
    if absolute:
        fixed = b""
        for e in range(0, len(index), 16):
            kind, flags, offset, size = struct.unpack("<4sIII", index[e:e + 16])
            fixed += kind + struct.pack("<III", flags, offset + movi_at, size)
        index = fixed
    body += chunk(b"LIST", b"movi" + movi) + chunk(b"idx1", index)
    return b"RIFF" + struct.pack("<I", len(body)) + body


OGG_SEED_LIMIT = 32 * 1024  # bytes


def base_files(folder, extensions, prefix, max_size=None):
    """The shipped files under data/base/<folder> ending in one of the extensions (no larger than
    max_size when given), keyed by their path below the folder with '-' for '/' after the prefix."""
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "base", folder)
    files = {}
    for where, _, names in sorted(os.walk(root)):
        for name in sorted(names):
            if not name.endswith(extensions):
                continue
            path = os.path.join(where, name)
            if max_size is not None and os.path.getsize(path) > max_size:
                continue
            with open(path, "rb") as source:
                files[prefix + os.path.relpath(path, root).replace(os.sep, "-")] = source.read()
    return files


def data_files(folder):
    """The small files we keep under tests/data/<folder> (made by our own encoder)."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", folder)
    files = {}
    for name in sorted(os.listdir(path)):
        with open(os.path.join(path, name), "rb") as source:
            files[name] = source.read()
    return files


def cal_string(text):
    data = text.encode() + b"\0"
    return struct.pack("<i", len(data)) + data


def cal_skeleton(bones):
    """bones: (name, parent, children); at rest one unit above the parent along z."""
    out = b"CSF\0" + struct.pack("<ii", 1100, len(bones))
    for index, (name, parent, children) in enumerate(bones):
        out += cal_string(name)
        out += struct.pack("<3f", 0, 0, 0 if parent < 0 else 1) + struct.pack("<4f", 0, 0, 0, 1)
        out += struct.pack("<3f", 0, 0, -index) + struct.pack("<4f", 0, 0, 0, 1)
        out += struct.pack("<ii", parent, len(children)) + b"".join(struct.pack("<i", c) for c in children)
    return out


def cal_mesh(submeshes):
    """submeshes: (vertices, faces); a vertex is (x, y, z, [(bone, weight)...])."""
    out = b"CMF\0" + struct.pack("<ii", 1100, len(submeshes))
    for vertices, faces in submeshes:
        out += struct.pack("<6i", 0, len(vertices), len(faces), 0, 0, 1)
        for x, y, z, influences in vertices:
            out += struct.pack("<6f", x, y, z, 0, -1, 0) + struct.pack("<ii", -1, 0) + struct.pack("<2f", x, z)
            out += struct.pack("<i", len(influences)) + b"".join(struct.pack("<if", b, w) for b, w in influences)
        out += b"".join(struct.pack("<3i", *face) for face in faces)
    return out


def cal_animation(duration, tracks):
    """tracks: (bone, [(time, (tx, ty, tz), (rx, ry, rz, rw))...])."""
    out = b"CAF\0" + struct.pack("<ifi", 1100, duration, len(tracks))
    for bone, keys in tracks:
        out += struct.pack("<ii", bone, len(keys))
        for time, t, r in keys:
            out += struct.pack("<f3f4f", time, *t, *r)
    return out


# --- lobby directory messages (platform/online/PROTOCOL.md) ---------------------------
LOBBY_BIT = 1 << 63


def lobby_id_for_seed(seed, n):
    """The n-th lobby id (1-based) a directory service started with this id seed gives."""
    state = seed
    for _ in range(n):
        state = (state + 0x9E3779B97F4A7C15) & 0xFFFFFFFFFFFFFFFF
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & 0xFFFFFFFFFFFFFFFF
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & 0xFFFFFFFFFFFFFFFF
        z ^= z >> 31
    return z | LOBBY_BIT


def lstr(b):
    return bytes([len(b)]) + b


def ldata(pairs):
    return bytes([len(pairs)]) + b"".join(lstr(k) + lstr(v) for k, v in pairs)


def lframes(*messages):
    """The fuzz targets' framing: each message a u16 length and its bytes."""
    return b"".join(struct.pack("<H", len(m)) + m for m in messages)


def sign_in(user, name, friends, version=1):
    return struct.pack("<BHQ", 1, version, user) + lstr(name) + struct.pack("<HH", 7000, len(friends)) + \
        b"".join(struct.pack("<Q", f) for f in friends)


def lobby_state(lobby, owner, members, data, maximum=5):
    out = struct.pack("<BQQBBBB", 0x84, lobby, owner, 2, maximum, 1, len(members))
    for user, name in members:
        out += struct.pack("<Q", user) + lstr(name) + bytes([127, 0, 0, 1]) + struct.pack("<H", 7000)
    return out + ldata(data)


def hello(user, name, lobby=0, version=1, magic=b"KSPH"):
    """A HELLO frame of the peer channels (platform/online/PROTOCOL.md)."""
    return b"\x01" + magic + struct.pack("<HQQB", version, user, lobby, len(name)) + name


def voice_block(first, step, codes):
    """One 256-byte IMA ADPCM voice block: first sample, step index, zero, 252 code bytes."""
    return struct.pack("<hBB", first, step, 0) + (codes * 252)[:252]


# Screen files ("ttr2"): one decimal value a line, 16- and 32-bit values big-endian over byte
# lines, coordinates in 20.12 fixed point.
class Ttr2:
    def __init__(self):
        self.lines = []

    def byte(self, v):
        self.lines.append(str(v & 0xFF))
        return self

    def s16(self, v):
        return self.byte(v >> 8).byte(v)

    def s32(self, v):
        return self.byte(v >> 24).byte(v >> 16).byte(v >> 8).byte(v)

    def fixed(self, *values):
        for v in values:
            self.s32(int(round(v * 4096)))
        return self

    def text(self, t):
        self.lines.append(t)
        return self

    def placement(self, x=0, y=0, rotation=0, offset=(0, 0), alpha=255):
        return self.fixed(x, y, 1, 1, rotation, offset[0], offset[1]).byte(255).byte(255).byte(255).byte(alpha)

    def bytes(self, end="\n"):
        return (end.join(self.lines) + end).encode()


def ttr2_page():
    f = Ttr2().byte(116).byte(116).byte(50).s16(2)
    f.fixed(0, 0, 32, 16, 16, 8).fixed(32, 0, 8, 8, 0, 0)
    f.s16(30).s16(3).s16(7)
    # 0: a page of a button, a label and a slider; three states, the second without bounds
    f.byte(3).s16(3).text("OK").byte(4).s16(1).text("TITLE_TXT").byte(5).s16(2).text("VOL").byte(6).s16(3)
    f.s32(5).byte(3)
    f.text("open").placement().s16(0).fixed(0, 0, 640, 480)
    f.text("idle").placement().s16(1)
    f.text("close").placement(alpha=128).s16(0).fixed(1, 1, 2, 2)
    # 1: a button with states 0 (placement, timeline, bounds) and 2 (placement only, no timeline)
    f.byte(4).s32(0x13).placement(rotation=90, offset=(4, 0)).s16(1).fixed(-16, -8, 16, 8).placement().s16(-1)
    # 2: a label
    f.byte(5).text("Title").fixed(0, 0, 200, 30, 1, 1).text("menu").s16(24).s16(0).s32(-1).fixed(0).s32(0)
    # 3: a slider along timeline 2
    f.byte(6).s16(0).s16(2).fixed(0, -4, 100, 4)
    # 4: a text box, 5: a switch of two buttons, 6: an empty slot
    f.byte(7).fixed(0, 0, 100, 20).s16(1).placement(3, 4)
    f.text("Name").fixed(2, 2, 96, 16, 1, 1).text("chat").s16(14).s16(3).s32(0x7F000000).fixed(2.5).s32(7)
    f.byte(8).s16(2).s16(1).s16(1)
    f.byte(0)
    # timeline 0: the page opening: the button slides in, the label fades in
    f.fixed(0, 0, 640, 480).byte(0).s16(2)
    f.text("OK").s16(2).s16(0).byte(2).byte(4).s16(1).text("OK").placement(-100, 50)
    f.s16(15).byte(0).byte(4).s16(1).text("OK").placement(320, 50)
    f.text("TITLE_TXT").s16(2).s16(0).byte(1).byte(5).s16(2).text("TITLE_TXT").placement(320, 10, alpha=0)
    f.s16(10).byte(0).byte(0)
    # timeline 1: idle, looping, showing timeline 2 and a tile
    f.fixed(0, 0, 640, 480).byte(1).s16(2)
    f.text("track").s16(1).s16(0).byte(3).byte(2).s16(2).text("inner").placement()
    f.text("empty").s16(0)
    # timeline 2: a knob tile moving over one second
    f.fixed(0, -4, 100, 4).byte(0).s16(1)
    f.text("knob").s16(2).s16(0).byte(0).byte(1).s16(1).text("knob").placement(0, 0)
    f.s16(30).byte(0).byte(1).s16(1).text("knob").placement(100, 0)
    return f


def ttr2_fan_out(levels, width):
    """Containers 0 .. levels - 1 each naming the next symbol `width` times; the last is empty of
    children."""
    f = Ttr2().byte(116).byte(116).byte(50).s16(0).s16(30).s16(0).s16(levels + 1)
    for i in range(levels):
        f.byte(3).s16(width)
        for c in range(width):
            f.text("c%d" % c).byte(3).s16(i + 1)
        f.s32(0).byte(0)
    return f.byte(3).s16(0).s32(0).byte(0)


def bdf_font(bits, rows):
    """A bitmap font of one 8 x 8 glyph ('A') of the given bits a pixel, its rows in hex."""
    text = ("STARTFONT 2.2\nFONT -seed-grey-medium-r-normal--8-80-75-75-c-80-iso8859-1\n"
            f"SIZE 8 75 75 {bits}\nFONTBOUNDINGBOX 8 8 0 0\n"
            "STARTPROPERTIES 2\nFONT_ASCENT 8\nFONT_DESCENT 0\nENDPROPERTIES\nCHARS 1\n"
            "STARTCHAR A\nENCODING 65\nSWIDTH 500 0\nDWIDTH 9 0\nBBX 8 8 0 0\nBITMAP\n")
    return (text + "".join(r + "\n" for r in rows) + "ENDCHAR\nENDFONT\n").encode()


def truetype_font(hinted):
    """A TrueType face of a few glyphs, about a kilobyte: .notdef (a box), 'A' (two contours, one
    of them curved), 'B' built of 'A' moved (a composite) and an inkless space; cmap format 4.
    The hinted face gives 'A' a few bytecode instructions (the interpreter runs when it loads)."""
    def be(fmt, *values):
        return struct.pack(">" + fmt, *values)

    def simple(contours, instructions=b""):
        points = [p for c in contours for p in c]
        xs, ys = [p[0] for p in points], [p[1] for p in points]
        out = be("hhhhh", len(contours), min(xs), min(ys), max(xs), max(ys))
        end = -1
        for c in contours:
            end += len(c)
            out += be("H", end)
        out += be("H", len(instructions)) + instructions
        out += bytes(1 if p[2] else 0 for p in points)  # on- or off-curve, long coordinates
        last = 0
        for p in points:
            out += be("h", p[0] - last)
            last = p[0]
        last = 0
        for p in points:
            out += be("h", p[1] - last)
            last = p[1]
        return out

    box = simple([[(50, 0, 1), (50, 700, 1), (450, 700, 1), (450, 0, 1)]])
    # PUSHB[0] 7, POP, SVTCA[1]: pushed, dropped, a vector set.
    letter = simple([[(0, 0, 1), (250, 700, 1), (500, 0, 1), (250, 200, 0)],
                     [(200, 300, 1), (300, 300, 1), (250, 450, 1)]],
                    b"\xb0\x07\x21\x01" if hinted else b"")
    composite = be("hhhhh", -1, 100, 0, 600, 700) + be("HHhh", 0x0003, 1, 100, 0)
    glyphs = [box, letter, composite, b""]
    glyf, loca = b"", []
    for g in glyphs:
        g += bytes(-len(g) % 4)
        loca.append(len(glyf) // 2)
        glyf += g
    loca.append(len(glyf) // 2)
    # Segments: 'A'..'B' to glyphs 1..2, ' ' to 3, the closing 0xFFFF.
    segments = [(32, 32, 3 - 32), (65, 66, 1 - 65), (0xFFFF, 0xFFFF, 1)]
    count = len(segments)
    sub = be("HHHHHHH", 4, 16 + 8 * count, 0, 2 * count, 4, 1, 2 * count - 4)
    sub += b"".join(be("H", s[1]) for s in segments) + be("H", 0)
    sub += b"".join(be("H", s[0]) for s in segments)
    sub += b"".join(be("h", s[2] if s[2] < 0x8000 else s[2] - 0x10000) for s in segments)
    sub += be("H" * count, *([0] * count))
    tables = {
        b"cmap": be("HHHHI", 0, 1, 3, 1, 12) + sub,
        b"glyf": glyf,
        b"head": be("IIIIHH", 0x00010000, 0x00010000, 0, 0x5F0F3CF5, 0x000B, 1000) + bytes(16)
        + be("hhhhHHhhh", 0, 0, 600, 700, 0, 8, 2, 0, 0),
        b"hhea": be("Ihhh", 0x00010000, 800, -200, 0) + be("Hhhh", 600, 0, 0, 600)
        + be("hhh", 1, 0, 0) + bytes(8) + be("hH", 0, len(glyphs)),
        b"hmtx": b"".join(be("Hh", 600, 0) for _ in glyphs),
        b"loca": b"".join(be("H", o) for o in loca),
        b"maxp": be("IH", 0x00010000, len(glyphs))
        + be("HHHHHHHHHHHHH", 7, 2, 7, 2, 2, 0, 0, 0, 0, 8, 4, 1, 1),
    }
    header = be("IHHHH", 0x00010000, len(tables), 64, 2, len(tables) * 16 - 64)
    offset = 12 + 16 * len(tables)
    directory, body = b"", b""
    for tag in sorted(tables):
        data = tables[tag] + bytes(-len(tables[tag]) % 4)
        checksum = sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF
        directory += tag + be("III", checksum, offset + len(body), len(tables[tag]))
        body += data
    return header + directory + body


def ttr2_self():
    f = Ttr2().byte(0).byte(0).byte(0).s16(0).s16(30).s16(1).s16(0)
    f.fixed(0, 0, 0, 0).byte(0).s16(1).text("l").s16(1).s16(0).byte(0).byte(2).s16(0).text("me").placement()
    return f


def seeds():
    text = b"terrain heights " * 40
    entries = [(b"Data/Models/Tree.txt", text), (b"readme.txt", b"hello"), (b"Scripts\\Start.lua", b"x = 1\n")]
    yield "archive", {
        "stored.zip": plain_zip([(n.decode(), c) for n, c in entries], zipfile.ZIP_STORED),
        "deflated.pak": plain_zip([(n.decode(), c) for n, c in entries], zipfile.ZIP_DEFLATED),
        "encrypted.zip": encrypted_zip(entries[:2]),
        "empty.zip": plain_zip([], zipfile.ZIP_STORED),
    }
    # The first byte: bit 1 set when the link has had its HELLO (then DATA frames are read).
    yield "online_peer_frames", {
        "hello.bin": b"\x00" + hello(1001, b"Ann", 0x8000000000000001),
        "hello_utf8.bin": b"\x00" + hello(42, "\u00e9t\u00e9".encode()),
        "hello_cut.bin": b"\x00" + hello(1001, b"Ann")[:20],
        "hello_long_name.bin": b"\x00" + hello(7, b"x" * 40),
        "hello_control.bin": b"\x00" + hello(7, b"A\x01"),
        "hello_zero_id.bin": b"\x00" + hello(0, b"Ann"),
        "hello_version.bin": b"\x00" + hello(7, b"Ann", version=9),
        "hello_length_past.bin": b"\x00" + hello(7, b"Ann")[:-1],
        "data.bin": b"\x02\x02" + b"packet",
        "data_empty.bin": b"\x02\x02",
        "data_kind.bin": b"\x02\x01" + hello(7, b"Ann")[1:],
        "data_big.bin": b"\x02\x02" + bytes(0x8001),
    }
    yield "capture_tone", {
        "pitch.txt": b"440",
        "lowest.txt": b"20",
        "too_high.txt": b"5001",
        "signed.txt": b"-440",
        "fraction.txt": b"44.0",
        "long.txt": b"99999999999",
    }
    yield "voice_codec", {
        "one_block.bin": b"\xfa\x00" + voice_block(100, 20, b"\x17\x9f"),
        "two_blocks.bin": b"\xf4\x01" + voice_block(-3000, 0, b"\x77") + voice_block(2000, 88, b"\x08"),
        "step_too_high.bin": b"\xfa\x00" + voice_block(0, 89, b"\x11"),
        "partial.bin": b"\xfa\x00" + voice_block(0, 5, b"\x11")[:200],
        "small_destination.bin": b"\x10\x00" + voice_block(0, 5, b"\x11"),
    }
    yield "online_profile_files", {
        "good.txt": b"id 1234\nname Ann\n\x0011 Bob\n12 Cy Dee\n",
        "crlf.txt": b"name Ann\r\nid 77\r\n\x00# friends\r\n5 Eve\r\n",
        "damaged.txt": b"id banana\n\x00x y\n",
        "control.txt": b"id 5\nname A\x07n\x1bn\n\x009 \x01\x02\n10 Ok\n",
        "lobby_id.txt": b"id 9223372036854775809\nname Ann\n",
        "empty.txt": b"",
    }
    # --- objectives: packet 17 and game events 9, 16, 17 (game/net/LevelPackets.cpp) ---
    yield "objective_events", {
        "list.bin": b"\x11" + struct.pack("<I", 2) + struct.pack("<HH", 2, 1),
        "list_overlong.bin": b"\x11" + struct.pack("<I", 300) + b"\x01\x00" * 4,
        "activate.bin": b"\x0a\x09" + struct.pack("<Q", 0x10002),
        "won.bin": b"\x0a\x09" + struct.pack("<Q", 0x40000),
        "wave.bin": b"\x0a\x10" + struct.pack("<Q", 0x0001000200030004),
        "state.bin": b"\x0a\x11" + struct.pack("<Q", 9),
    }
    # --- statistics, achievements and leaderboards (platform/online/Stats.h) ---
    yield "stats_store", {
        "good.txt": b"ksstats 1\ni Stat/I 41\nf Stat/HpHealed 12.5\nr Stat/Rate 10 20\n"
                    b"a Achievement/A 0\nb Leaderboards/Score/Farm/1 2 900\nb Board/Empty 1 -\n",
        "crlf.txt": b"ksstats 1\r\ni Stat/I -3\r\n\r\n",
        "damaged.txt": b"ksstats 1\ni Stat/I banana\n",
        "no_header.txt": b"i Stat/I 1\n",
        "empty.txt": b"",
    }
    yield "compressed_block", {
        "little.bin": block(text),
        "big.bin": block(text, big_endian=True),
        "reversed.bin": block(b"local x = 1\n", reversed_magic=True),
        "empty.bin": block(b""),
    }
    yield "compressed_file", {
        "heights.bin": compressed_file(text),
        "zeros.bin": compressed_file(bytes(5000)),
        "empty.bin": compressed_file(b""),
    }
    yield "xml", {
        "document.xml": b'<?xml version="1.0" encoding="UTF-8"?><Root a="1" b=\'2.5\'><!-- c -->'
                        b'<Att Name="Speed" Val="1.5" Index="2"/><C d="&amp;&#65;&#x42;"><![CDATA[z]]></C>'
                        b'<T>text \xc3\xa9</T></Root>',
        "declaration.xml": b'<?xml version="1.0"?><!DOCTYPE x><x/>',
    }
    things = (definition("Box", "Thing", att("Speed", "2.5") + att("Count", "11") + att("Flag", "1")
                         + att("Label", "crate") + att("Offset", "(1,2,3)") + att("Turn", "(0,0,0,1)")
                         + att("Weights", "4", 2)
                         + reference("Text", "Greeting", "StringResourceInstance", "UserDataManager")
                         + '<UserXML Extra="kept"/>')
              + definition("Crate", "Thing", reference("Next", "Box", "ThingInstance", "ThingManager"))
              + definition("Lonely", "ThingInstance", att("InstanceManager", "ThingManager")))
    yield "definitions", {
        "things.xml": things.encode(),
        "nested.xml": definition("Deep", "Thing", reference("Next", "Inner", "Thing", "")).encode(),
        # The game's materials as the demo defines them, and with values out of their ranges.
        "materials.xml": (
            '<Material><Att Name="Name" Val="Fired/Water"/><Att Name="TypeName" Val="FiredMaterial"/>'
            '<Att Name="IsWater" Val="1"/><Att Name="Diffuse" Val="(0.12,0.3,0.55,1)"/></Material>'
            '<Material><Att Name="Name" Val="Fired/Grass"/><Att Name="TypeName" Val="GrassMaterial"/></Material>'
            '<Material><Att Name="Name" Val="FX/Spark"/><Att Name="TypeName" Val="ParticleMaterial"/>'
            '<Att Name="SoftParticles" Val="1"/><Att Name="FixedDiffuse" Val="(1,0.5,0.2,1)"/></Material>'
            '<Material><Att Name="Name" Val="FX/Spark/Hot"/><Att Name="TypeName" Val="ParticleMaterialInstance"/>'
            '<Att Name="InstanceManager" Val="MaterialManager"/></Material>').encode(),
        "materials-hostile.xml": (
            '<Material><Att Name="Name" Val="Bad"/><Att Name="TypeName" Val="FiredMaterial"/>'
            '<Att Name="Diffuse" Val="(nan,1e39,-1,1)"/><Att Name="Diffuse" Index="7" Val="(0,0,0,0)"/>'
            '<Att Name="IsWater" Val="-5"/></Material>'
            '<Material><Att Name="Name" Val="Bad"/><Att Name="TypeName" Val="ParticleMaterial"/></Material>').encode(),
    }
    # Particle definitions: a fire with a curve, sparks with noise and collisions, a trail, an
    # engine emitter, and values out of every range.
    particle_defs = (
        definition("Fire", "FiredParticle", att("MaxParticles", "64") + att("EmitRate", "30")
                   + att("LifeTime", "(0.5,1.5)") + att("InitialSpeed", "(0,2,0)")
                   + att("ColorsCurve", "{0, (1,1,0,1), 2} {0.5, (1,0.5,0,0.8), 2} {1, (1,0,0,0), 2}")
                   + att("ColorSamples", "32") + att("Orientation", "1"))
        + definition("Sparks", "FiredParticle", att("EmitRate", "0") + att("NoiseScale", "(1,1,1,0.2)")
                     + att("NoiseFreq", "(1,1,1,0)") + att("Collision", "1") + att("EmitterAttraction", "(1,1,1)")
                     + att("VelocityDamp", "(0.1,0.1,0.1)") + att("SpeedInherit", "1") + att("RelativePos", "1"))
        + definition("Sword", "FiredTrails", att("MaxPoints", "0") + att("LifeTime", "2.5")
                     + att("ColorsCurve", "{0, (1,1,1,1), 2} {0.3, (1,0,0,1), 2} {1, (0,0,1,0), 2}"))
        + definition("Dust", "Particle", att("MaxParticles", "200") + att("EmitRate", "0.01")))
    particle_hostile = (
        definition("Huge", "FiredParticle", att("MaxParticles", "99999") + att("EmitRate", "1e30")
                   + att("LifeTime", "(0,0)") + att("Size", "(nan,1e39)") + att("ColorSamples", "-7")
                   + att("ColorsCurve", "{nan, (inf,1,1,1), 2} {1e39, (1,1), 2} {-1, x, 2} {")
                   + att("Orientation", "77") + att("EmitterType", "9") + att("InitialSpeed", "(1e30,0,0)"))
        + definition("Long", "FiredTrails", att("MaxPoints", "-9") + att("LifeTime", "1e9"))
        + definition("Burst", "Particle", att("MaxParticles", "20000") + att("EmitRate", "-1")))
    yield "particle_defs", {
        "effects.xml": particle_defs.encode(),
        "hostile.xml": particle_hostile.encode(),
    }
    yield "number_text", {
        "float.txt": b"  -12.5e-3xyz",
        "int.txt": b"2147483647",
        "tuple.txt": b"(1.5, -2,3e2,4)",
        "tiny.txt": b"0." + b"0" * 40 + b"1",
        "inf.txt": b"-Infinity",
    }
    yield "shader_cache", {
        "two.bin": shader_cache([
            (b"a", [((3, 2), [(0x21, 0, 0, [0x07230203, 1]), (0x21, 4, 3, [0x07230203])])]),
            (b"unknown", [((3, 2), [(0, 0, 0, [1, 2])])]),
            (b"b", [((2, 0), [(0x10, 0, 1, []), (0x14, 0, 2, [5, 6, 7])])]),
        ]),
        "other-version.bin": shader_cache([(b"a", [((3, 1), [(1, 0, 0, [1])])])], version=20),
        "empty.bin": shader_cache([]),
    }
    yield "image_dds", {
        "dxt1.dds": dds(8, 8, 4, b"DXT1", 8 * 4 + 8 * 2),
        "dxt5.dds": dds(16, 16, 5, b"DXT5", 16 * 16 + 16 * 4),
    }
    yield "image_tga", {
        "bottom_up.tga": tga(2, 2, 2, 24, 0, bytes(range(12))),
        "runs.tga": tga(10, 4, 1, 32, 0x20, bytes([0x83, 1, 2, 3, 4])),
        "mapped.tga": tga(9, 2, 2, 8, 0, bytes([0x83, 1]), colour_map=bytes(range(6)), entry_bits=24),
        "sixteen.tga": tga(2, 1, 1, 16, 0x20, b"\xff\x7f"),
    }
    yield "heightmap", {
        "grey.tga": tga(3, 3, 2, 8, 0x20, bytes([10, 20, 30, 40, 50, 200])),
        "grey_alpha.tga": tga(3, 3, 2, 16, 0x20, bytes(range(12))),
        "rgb.tga": tga(2, 3, 2, 24, 0, bytes(range(18))),
        "rgba.tga": tga(2, 2, 3, 32, 0x20, bytes(range(24))),
        "row.tga": tga(3, 5, 1, 8, 0x20, bytes(5)),
    }
    # Navigation maps: 40 query bytes (two world points, two cell indices, a distance, a
    # footprint weight, padding) before the map bytes.
    def nav_query(fx, fz, tx, tz, start, end, distance, weight):
        return struct.pack("<4f2Ifh10x", fx, fz, tx, tz, start, end, distance, weight)
    walled = bytearray(262144)
    for z in range(200, 300):
        walled[z * 512 + 256] = 0x80 if z != 250 else 0
    yield "nav_map", {
        "whole.bin": nav_query(-10.5, -6.5, 12.5, -5.5, 250 * 512 + 240, 250 * 512 + 270, 3.0, 14) + bytes(walled),
        "tiled.bin": nav_query(0.5, 0.5, 9.5, 3.5, 5, 700, 40.0, 100) + bytes([0, 0, 0x80, 7, 127, 0xff, 0, 0]),
        "outside.bin": nav_query(-256.5, 10.0, 256.5, 0.0, 262144, 3, -1.0, -5) + bytes(16),
    }
    def hmap(width, height, heights, weights=None, magic=b"FH01"):
        count = width * height
        weights = weights if weights is not None else [1.0, 0.0, 0.0, 0.0] * count
        return magic + struct.pack("<ii", width, height) + struct.pack("<%df" % count, *heights) + \
            struct.pack("<%df" % (count * 4), *weights)

    yield "hmap", {
        **base_files("scenes", (".hmap",), "game-"),
        "flat.hmap": compressed_file(hmap(5, 5, [0.0] * 25)),
        "hill.hmap": compressed_file(hmap(9, 9, [float(8 - abs(x - 4) - abs(z - 4)) for z in range(9) for x in range(9)],
                                          [w for i in range(81) for w in (0.5, 0.5 * (i % 2), 0.0, 0.25)])),
        "steep.hmap": compressed_file(hmap(3, 4, [100.0, -100.0, 0.0] * 4)),
        "short.hmap": compressed_file(hmap(4, 4, [1.0] * 16)[:-8]),
        "wrong_magic.hmap": compressed_file(hmap(2, 2, [0.0] * 4, magic=b"FH02")),
        "wide.hmap": compressed_file(hmap(65, 2, [float(x % 7) for x in range(130)])),
    }
    # The same contents uncompressed, for the target that reads the inflated content itself.
    yield "hmap_payload", {
        "flat.hmap": hmap(5, 5, [0.0] * 25),
        "hill.hmap": hmap(9, 9, [float(8 - abs(x - 4) - abs(z - 4)) for z in range(9) for x in range(9)],
                          [w for i in range(81) for w in (0.5, 0.5 * (i % 2), 0.0, 0.25)]),
        "steep.hmap": hmap(3, 4, [100.0, -100.0, 0.0] * 4),
        "short.hmap": hmap(4, 4, [1.0] * 16)[:-8],
        "wide.hmap": hmap(65, 2, [float(x % 7) for x in range(130)]),
    }
    yield "image_png", {
        "rgb.png": png(2, 2, 2, 8, b"\x00" + bytes(6) + b"\x00" + bytes(range(6))),
        "palette.png": png(4, 1, 3, 2, b"\x00\x1b", palette=bytes(range(12))),
        "grey.png": png(3, 1, 0, 4, b"\x00\x12\x30"),
    }
    yield "image_jpeg", {
        # A 16 x 8 grey baseline file as libjpeg writes it.
        "grey.jpg": bytes.fromhex("ffd8ffe000104a46494600010100000100010000ffdb004300080606070605080707070909080a0c140d0c0b0b0c1912130f141d1a1f1e1d1a1c1c20242e2720222c231c1c2837292c30313434341f27393d38323c2e333432ffc0000b080008001001011100ffc4001f0000010501010101010100000000000000000102030405060708090a0bffc400b5100002010303020403050504040000017d01020300041105122131410613516107227114328191a1082342b1c11552d1f02433627282090a161718191a25262728292a3435363738393a434445464748494a535455565758595a636465666768696a737475767778797a838485868788898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae1e2e3e4e5e6e7e8e9eaf1f2f3f4f5f6f7f8f9faffda0008010100003f00f10b0ed5d45876afffd9"),
    }
    yield "texture_cache", {
        "dxt1.ctx": texture_cache(8, 8, 1, 0, 3, 4, bytes(range(48))),
        "rgb.ctx": texture_cache(4, 4, 1, 0, 0, 1, bytes(48)),
        "cube.ctx": texture_cache(4, 4, 1, 2, 4, 1, bytes(96)),
    }
    yield "wav", {
        "mono16.wav": wav(1, 16, 22050, bytes(range(64))),
        "stereo8-list.wav": wav(2, 8, 11025, bytes(range(30)), b"LIST" + struct.pack("<I", 5) + b"INFOx\0"),
        "extended.wav": wav(1, 16, 44100, bytes(40), fmt_size=18),
    }
    # Font files: the system's DejaVu Sans Mono when installed (the face the built-in fonts are
    # made from), and hand-made offset tables, empty and claiming tables past the end.
    fonts = {
        "no-tables.ttf": struct.pack(">IHHHH", 0x00010000, 0, 0, 0, 0),
        "table-past-end.ttf": struct.pack(">IHHHH", 0x00010000, 1, 16, 0, 0)
        + b"head" + struct.pack(">III", 0, 0x7FFFFFF0, 54),
        "not-a-font.ttf": b"OTTO" + bytes(60),
        # Small bitmap fonts of each packing FreeType hands back: quick to open, beside the
        # large TrueType face.
        "mono.bdf": bdf_font(1, ["81", "C3", "E7", "FF", "00", "AA", "55", "18"]),
        "grey2.bdf": bdf_font(2, ["1B1B", "E4E4", "FFFF", "0000", "5555", "AAAA", "1B1B", "E4E4"]),
        "grey4.bdf": bdf_font(4, ["01234567", "89ABCDEF", "FEDCBA98", "76543210"] * 2),
        "grey8.bdf": bdf_font(8, ["00204060FF80A0C0", "0102030405060708"] * 4),
        # Small TrueType faces (outlines, a composite, bytecode): quick to parse, but an input
        # still loads a glyph for each of the 255 codes (every character a face lacks draws its
        # missing-glyph box again), so one costs about half an input of the large face.
        "small.ttf": truetype_font(False),
        "small-hinted.ttf": truetype_font(True),
    }
    system_font = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
    if os.path.exists(system_font):
        with open(system_font, "rb") as face:
            fonts["dejavu-sans-mono.ttf"] = face.read()
    yield "font_file", fonts
    yield "avi", {
        "plain.avi": avi(8, 6, 3),
        "padded-rows.avi": avi(7, 5, 2, sound=(1, 16, 8000, [bytes(range(40)), bytes(range(20))])),
        "stereo8.avi": avi(4, 2, 2, sound=(2, 8, 11025, [bytes(30), bytes(31)])),
        "absolute-index.avi": avi(3, 3, 2, absolute=True),
        "16-bit.avi": avi(4, 4, 1, bits=16),
    }
    # Ogg Vorbis cannot be written with the standard library: mono, stereo and three-channel
    # files made by the tests' encoder are kept under tests/data/audio; the game's own sounds
    # (written by the sound tool) join them, all but the long music streams, whose decoding would
    # take most of a run's inputs.
    ogg = data_files("audio")
    ogg.update(base_files("audio", (".ogg",), "game-", max_size=OGG_SEED_LIMIT))
    yield "ogg", ogg
    actor = definition("Barn", "Actor", att("Pos", "(1,2,3)") + att("Rot", "(0,0.5,0,0.8660254)")
                       + att("ActivationType", "1") + att("BoundingBox", "(-1,-1,-1)", 0)
                       + reference("Resource", "Crate", "ActorTemplateInstance", "EntityTemplateManager")
                       + '<UserXML Note="kept"/>')
    nested = definition("Gate", "Actor", '<Att Name="Resource" Index="1"><Att Name="Name" Val="Inner"/>'
                                         '<Att Name="TypeName" Val="Entity"/></Att>')
    # Every scene the game ships, beside the small made ones.
    yield "scene_file", {
        **base_files("scenes", (".scene",), ""),
        "actors.scene": (actor + nested + definition("Plain", "Entity", att("OnUpdate", "x = 1"))).encode(),
        "unknown.scene": (definition("Ghost", "NoSuchClass") + definition("Boss", "SceneManager")).encode(),
        "roads.scene": (definition("Trail", "MapPath", att("Edit", "1")
                                   + '<UserXML><Curve Data="3,(0, 0, 0),(10, 0, 0),(10, 0, 10)"/></UserXML>')
                        + definition("Road", "MapRoad", att("Width", "0.5") + att("EndSize", "2")
                                     + '<UserXML><Curve Data="2,(1, x, 2),(5, 0, 5),(9, 0, 9"/></UserXML>')).encode(),
    }
    yield "path_file", {
        "corner.path": struct.pack("<ii", 1, 3) + struct.pack("<9f", 0, 0, 0, 10, 0, 0, 10, 0, 10),
        "loop.path": struct.pack("<ii", 1, 4) + struct.pack("<12f", 0, 0, 0, 4, 0, 0, 4, 0, 4, 0, 0, 0),
        "future.path": struct.pack("<ii", 2, 1) + struct.pack("<3f", 1, 2, 3),
    }
    def ai_record(net_id, kind_flags, extra, behaviour, words):
        return (struct.pack("<H", net_id) + bytes([0xFF, 0xF7, 0x7F]) + struct.pack("<I", kind_flags) + extra
                + struct.pack("<iB", behaviour, len(words)) + b"".join(struct.pack("<I", w) for w in words))
    yield "ai_state", {
        "two.bin": struct.pack("<H", 2) + ai_record(1, 1 | 1 << 30, struct.pack("<H", 2), 0, [])
                   + ai_record(2, 9 | 1 << 30 | 1 << 31, struct.pack("<II", 1000, 2000) + bytes([1, 2, 3]), 21, [7]),
        "broken.bin": struct.pack("<H", 3) + ai_record(3, 11, b"", 0, []) + ai_record(1, 4, b"", 40, [])
                      + ai_record(2, 8, b"", 1, [1, 2, 3, 4, 5, 6, 7]),
    }
    yield "ai_script", {
        "walk.txt": b"\0sleep 0.1\ntarget closest enemy\npush Goto(2, 3, 0, 1) until Done or HealthIsLowerThan(50)\n"
                    b"while True\n  run FollowTarget(1, 3, 0.5, 1) until TimeRunningIs(0.2, 9)\n  if StageIs(2)\n"
                    b"    break\n  end\nend\non OnTakenDamage or OnStageChanged\n  code 41\n  return\nend\n"
                    b"label top; code 30; goto top\n",
        "broken.txt": b"\2while Done\n if (\n end end \"]] x = 1 --\"\n",
        "list.bin": bytes([1, 22, 1, 39, 17, 1, 4, 41, 0, 23, 0, 2, 1, 0, 15, 2, 14, 15, 17, 1, 9, 16, 0, 18, 1, 2]),
    }
    yield "mesh_bullet_packet", {
        "died.bin": struct.pack("<BBI", 22, 0, 64),
        "stuck.bin": struct.pack("<BBII", 22, 1, 128, 5),
        "slot.bin": struct.pack("<BBII", 22, 1, 0x40000040, 0),
        "short.bin": struct.pack("<BBH", 22, 1, 128),
    }
    # Broadcast notices
    yield "notice_packet", {
        "notice.bin": bytes([16]) + struct.pack("<I", 6) + b"Wave 3" + bytes([7]),
        "style.bin": bytes([16]) + struct.pack("<I", 2) + b"hi" + bytes([17]),
        "long.bin": bytes([16]) + struct.pack("<I", 4000) + b"cut",
    }
    # In-game chat lines, notice texts and names
    yield "chat_text", {
        "line.txt": b"Ada: the gate is open",
        "command.txt": b"-netstat now",
        "long.txt": b"w" * 600 + b"\n" + b"x " * 200,
        "bytes.bin": bytes(range(256)),
    }
    # The credits text of the main menu
    yield "credits_text", {
        "credits.txt": b"$Ember Tide\n\n  $$Team\nA$B\r\nlast",
        "utf8.txt": b"\xef\xbb\xbf$Cr\xc3\xa9dits\n\xc4\x85\xe4\xb8\xad\n",
        "broken.txt": b"\xc3\n\xff\xfe$\t$x",
    }
    # The sound tool's descriptions: the demo's own and a few small ones
    demo_sounds = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sounds", "demo", "sounds.txt")
    with open(demo_sounds, "rb") as source:
        demo_description = source.read()
    yield "sound_description", {
        "demo.txt": demo_description,
        "beep.txt": b"sound audio/a.ogg 0.2 category=Voice volume=0.5 seed=3\n tone wave=square from=440 to=880 "
                    b"attack=0.01 release=0.05 vibrato=6 depth=0.5\n noise amp=0.2 cutoff=900 cutoffto=100\n",
        "tune.txt": b"sound b.ogg 0.5 gain=2\nnotes wave=saw amp=0.3 beat=0.05 notes=C3,-,F#4,Bb2 decay=0.1\n",
        "broken.txt": b"sound ../c.ogg nan\ntone from=0\nnotes notes=,\n",
    }
    yield "gameplay_effect_packet", {
        "known.bin": bytes([21]) + struct.pack("<Ii3f", 12, 5, 3.25, 1.0, 2.0),
        "unknown.bin": bytes([21]) + struct.pack("<Ii3f", 7, -1, 0.0, -4.0, 8.0),
        "short.bin": bytes([21]) + struct.pack("<Ii2f", 12, 5, 3.25, 1.0),
    }
    # The bit stream: eight reads picked by the first bytes, over the rest.
    yield "net_bitstream", {
        "reads.bin": bytes([0 + 7 * 8, 3, 1, 4 + 7 * 12, 2 + 7 * 30, 5 + 7 * 1, 6, 0 + 7 * 32])
                     + struct.pack("<I", 5) + b"hello" + bytes(range(40)),
        "string_huge.bin": bytes([3] * 8) + struct.pack("<I", 0xFFFFFFF0) + b"abc",
        "string_over_limit.bin": bytes([3] * 8) + struct.pack("<I", 4097) + b"a" * 4097,
        "empty.bin": bytes([1, 1, 1, 1, 3, 3, 3, 3]),
    }
    # Packets through the dispatch table: byte 0 the receiver (0 offline, 1 host, 2 client; +128
    # in a mission), byte 1 the sender (0 host, 1 own client, 2 member, 3 stranger).
    def player_info(player, name, state, character, team, variant, cut=0):
        body = (bytes([15]) + struct.pack("<Q", player) + struct.pack("<I", len(name)) + name
                + bytes([state, character, team, variant]) + struct.pack("<f", 10.0) + b"\1")
        return body[:len(body) - cut] if cut else body
    def event(code, argument):
        return bytes([10, code]) + struct.pack("<Q", argument)
    packets = {
        "mapactor": struct.pack("<Bi5f", 6, 40, 5.0, 1.0, 2.0, 3.0, 0.5),
        "spawn_creature": struct.pack("<BiII4f", 9, 60, 0x10002, 3, 0.5, 1.0, 2.0, 3.0),
        "game_event_loaded": event(0, 0),
        "game_event_leave": event(6, 0x33),
        "game_event_leave_self": event(6, 0x22),
        "item_picked": struct.pack("<BiiBB", 14, 251, 250, 1, 0xFF),
        "player_info": player_info(0x33, b"Ann", 2, 98, 1, 0),
        "player_info_other": player_info(0x11, b"Mallory", 2, 98, 1, 0),
        "player_info_fifth": player_info(0x99, b"Eve", 1, 97, 1, 0),
        "player_info_range": player_info(0x33, b"Ann", 9, 200, 7, 5),
        "player_info_name": player_info(0x33, b"A\nn" + b"x" * 40, 1, 97, 1, 0),
        "player_info_cut": player_info(0x33, b"Ann", 1, 97, 1, 0, cut=6),
        "player_info_huge": bytes([15]) + struct.pack("<QI", 0x33, 0xFFFFFFFF) + b"abc",
        "notice": bytes([16]) + struct.pack("<I", 6) + b"Wave 3" + bytes([7]),
        "objectives": bytes([17]) + struct.pack("<IHH", 2, 1, 2),
        "objectives_huge": bytes([17]) + struct.pack("<I", 0xFFFFFFFF),
        "pickup": bytes([18]) + struct.pack("<iBIB", 70, 1, 900, 6) + bytes([0, 255]),
        "powerup": struct.pack("<BiB", 19, 1, 3),
        "spawn_drop": struct.pack("<BiIII2f", 20, 901, 6, 0, 1, 1.0, 2.0),
        "effect": bytes([21]) + struct.pack("<Ii3f", 12, 5, 3.25, 1.0, 2.0),
        "mesh_bullet": struct.pack("<BBII", 22, 1, 128, 5),
        "request": bytes([23]),
        "accepted": bytes([24]),
        "disconnect": bytes([25]),
        "ping": bytes([26]),
        "pong": bytes([27]),
        "unknown_12": bytes([12, 1]),
        "unknown_negative": bytes([0xF0]),
        # Chat, actor packets and the game flow: per-player values, player slots, INIT_GAME.
        "chat": bytes([0]) + struct.pack("<I", 5) + b"hello",
        "chat_control": bytes([0]) + struct.pack("<I", 4) + b"a\x1bb\n",
        "chat_long": bytes([0]) + struct.pack("<I", 300) + b"a" * 300,
        "chat_past": bytes([0]) + struct.pack("<I", 4000) + b"abc",
        "input": bytes([1]) + struct.pack("<I", 5) + bytes([0x10, 0x08, 0x80, 0x00]),
        "input_cut": bytes([1, 5, 0]),
        "ai_state": bytes([2, 0, 0]),
        "flags": bytes([3]) + struct.pack("<IQ", 77, 0x88) + bytes([0x06, 0x08, 0x0C, 0x10, 0x14, 0x18, 0x1C, 0x20, 0x00]),
        "damage": bytes([4]) + struct.pack("<IHhIff", 40, 2, 90, 0xFFFFFFFF, 25.0, 75.0),
        "damage_type": bytes([4]) + struct.pack("<IHhIff", 40, 7, 90, 3, 25.0, 75.0),
        "blood": bytes([5]) + struct.pack("<IBIff", 50, 64, 9, 10.0, 60.0),
        "value": struct.pack("<BIBf", 7, 20, 2, 150.0),
        "value_nan": struct.pack("<BIB", 7, 20, 0) + b"\x00\x00\xc0\x7f",
        "value_huge": struct.pack("<BIBf", 7, 20, 0, 3e38),
        "value_cut": struct.pack("<BIB", 7, 20, 1),
        "slot": struct.pack("<BIQBBBfffII", 8, 40, 0x22, 97, 1, 0, 1.0, 0.0, 2.0, 3, 1),
        "slot_range": struct.pack("<BIQBBBfffII", 8, 40, 0x22, 200, 9, 7, 1.0, 0.0, 2.0, 0xFFFFFFFF, 9),
        "slot_nan": struct.pack("<BIQBBB", 8, 40, 0x33, 97, 1, 0) + b"\x00\x00\xc0\x7f" * 3 + struct.pack("<II", 3, 2),
        "slot_cut": struct.pack("<BIQBB", 8, 40, 0x22, 97, 1),
        "init_game": bytes([11]) + struct.pack("<III", 1, 0, 5) + b"alpha",
        "init_game_map": bytes([11]) + struct.pack("<III", 1, 999, 5) + b"alpha",
        "init_game_path": bytes([11]) + struct.pack("<III", 9, 0, 12) + b"../../secret",
        "init_game_cut": bytes([11]) + struct.pack("<II", 1, 0),
    }
    # Every game event code, with an argument naming a player, a character or nothing.
    for code in range(19):
        for name, argument in (("zero", 0), ("client", 0x33), ("character", 20), ("high", 0xFFFFFFFF00000014)):
            packets["event_%d_%s" % (code, name)] = event(code, argument)
    packets["event_cut"] = bytes([10, 7, 1])
    dispatch = {}
    for name, packet in packets.items():
        for role, sender in ((1, 1), (2, 0), (1, 2), (2, 3), (0x81, 1), (0x82, 0)):
            dispatch["%s_r%d_s%d.bin" % (name, role, sender)] = bytes([role, sender]) + packet
    # Host-only packets from a client: dropped before their readers.
    for name in ("spawn_creature", "pickup", "objectives", "accepted", "slot", "init_game", "event_7_zero",
                 "event_1_zero", "event_6_client"):
        dispatch["%s_from_client.bin" % name] = bytes([0x81, 1]) + packets[name]
    yield "net_dispatch", dispatch
    # Actor replication packets (game/net/ActorPackets.cpp): id, u32 actor, then bit fields.
    yield "net_actor_packets", {
        "input_moving.bin": bytes([1]) + struct.pack("<I", 70000) + bytes([0xC5, 0x80, 0x00, 0x08, 0x80]),
        "input_standing.bin": bytes([1]) + struct.pack("<I", 5) + bytes([0x10, 0x08, 0x80, 0x00]),
        "input_short.bin": bytes([1]) + struct.pack("<I", 5),
        "flags.bin": bytes([3]) + struct.pack("<IQ", 77, 0x88) + bytes([0x06, 0x08, 0x0C, 0x10, 0x14, 0x18, 0x1C, 0x20, 0x00]),
        "flags_all.bin": bytes([3]) + struct.pack("<IQ", 7, 0xFFFFFFFFFFFFFFFF) + bytes(7),
        "damage.bin": bytes([4]) + struct.pack("<IHhIff", 40, 2, 90, 0xFFFFFFFF, 25.0, 75.0),
        "damage_type.bin": bytes([4]) + struct.pack("<IHhIff", 40, 7, 90, 3, 25.0, 75.0),
        "damage_nan.bin": bytes([4]) + struct.pack("<IHhI", 40, 1, 0, 3) + b"\x00\x00\xc0\x7f" + struct.pack("<f", 1.0),
        "blood.bin": bytes([5]) + struct.pack("<IBIff", 50, 64, 9, 10.0, 60.0),
        "blood_short.bin": bytes([5]) + struct.pack("<IBI", 50, 64, 9),
    }
    # Voice packets: a role and sender byte (bit 0 host, bits 1-2 sender 11, 12, 13, 14), then
    # tag 702, length, speaker id and the voice blocks.
    def voice_packet(speaker, blocks, length=None):
        body = b"".join(blocks)
        n = len(body) if length is None else length
        return struct.pack("<IIQ", 702, n, speaker) + body
    good_block = voice_block(100, 20, b"\x17\x9f")
    yield "net_voice_packets", {
        "host_from_client.bin": bytes([1 | (1 << 1)]) + voice_packet(12, [good_block]),
        "client_from_host.bin": bytes([0]) + voice_packet(13, [good_block, good_block]),
        "host_speaker_not_sender.bin": bytes([1 | (2 << 1)]) + voice_packet(12, [good_block]),
        "stranger.bin": bytes([1 | (3 << 1)]) + voice_packet(14, [good_block]),
        "length_past.bin": bytes([1 | (1 << 1)]) + voice_packet(12, [good_block], 512),
        "too_long.bin": bytes([1 | (1 << 1)]) + voice_packet(12, [good_block] * 5),
        "part_block.bin": bytes([1 | (1 << 1)]) + voice_packet(12, [good_block[:200]]),
        "step_index.bin": bytes([1 | (1 << 1)]) + voice_packet(12, [voice_block(0, 89, b"\x11")]),
        "other_tag.bin": bytes([1 | (1 << 1)]) + struct.pack("<IIQ", 703, 0, 12),
        "header_cut.bin": bytes([1 | (1 << 1)]) + struct.pack("<II", 702, 256),
    }
    yield "data_name", {
        "plain.txt": b"Data/Models/Tree.txt",
        "back.txt": b"Data\\..\\readme.txt",
        "climb.txt": b"data/../../secret.txt",
        "dots.txt": b"./DATA//config.xml\nrest",
    }
    chain = [("b0", -1, [1]), ("b1", 0, [2]), ("b2", 1, [3]), ("b3", 2, [])]
    quad = ([(-0.5, 0, 0, [(0, 1.0)]), (0.5, 0, 0, [(0, 1.0)]), (-0.5, 0, 1, [(0, 0.5), (1, 0.5)]),
             (0.5, 0, 1, [(1, 1.0)])], [(0, 1, 2), (1, 3, 2)])
    turn = (0, 0.2588, 0, 0.9659)
    # The shipped models' files (the model tool's output) join the made ones, each behind the byte
    # that names its kind; their descriptions seed the description reader.
    shipped_cal = {}
    for kind, extension in ((b"\0", ".csf"), (b"\1", ".cmf"), (b"\2", ".caf")):
        for name, content in base_files("models", (extension,), "game-").items():
            shipped_cal[name] = kind + content
    yield "cal_files", {
        **shipped_cal,
        "skeleton.bin": b"\0" + cal_skeleton(chain),
        "root.bin": b"\0" + cal_skeleton([("root", -1, [])]),
        "mesh.bin": b"\1" + cal_mesh([quad]),
        "two.bin": b"\1" + cal_mesh([quad, quad]),
        "animation.bin": b"\2" + cal_animation(1.0, [(1, [(0, (0, 0, 1), (0, 0, 0, 1)), (1, (0, 0, 2), turn)]),
                                                     (3, [(0.5, (0, 0, 1), turn)])]),
    }
    yield "skin_description", {
        **base_files("models", (".txt",), "game-"),
        "plain.txt": b"# hero\nskeleton=hero.csf\nmesh=body.cmf\nscale=1.5\nanimation=walk.caf:walk\n"
                     b"animation_ret=run.caf:run\nanim_skeleton=other.csf\nonFrame=walk:12:step()\n"
                     b"onTime=run:0.5:a:b\nonEnd=walk:done()\nonLoop=run:again()\n",
        "includes.txt": b"include=1\nmesh=a.cmf\0include=2\ninclude=0\0mesh=b.cmf\ninclude=2\n",
        "broken.txt": b"onFrame=walk\nonTime=:1\nonEnd=\ninclude=\nscale=x\r\n",
    }
    # Pickup-box drops after the box id: a count, then per pickup its id (32 bits), its item type,
    # a sub-type for weapons, power-ups and grenades, and two offset bytes.
    yield "pickup_drop", {
        "two.bin": bytes([2]) + struct.pack("<I", 900) + bytes([6, 0, 255])
                   + struct.pack("<I", 901) + bytes([9, 3, 128, 64]),
        "weapon.bin": bytes([1]) + struct.pack("<I", 902) + bytes([7, 17, 10, 20]),
        "short.bin": bytes([3]) + struct.pack("<I", 903),
    }
    # Map-object packets: prop damage (6), a pickup taken (14), a power-up (19) and the pickups'
    # game events 2 and 3 (10); ids 1 to 3 name a prop, a pickup and a box.
    yield "map_object_packets", {
        "damage.bin": bytes([6]) + struct.pack("<i5f", 1, 25.0, 1.0, 0.0, 2.0, 50.0),
        "picked.bin": bytes([14]) + struct.pack("<ii", 2, 5) + bytes([1, 0xFF]),
        "powerup.bin": bytes([19]) + struct.pack("<i", 3) + bytes([5]),
        "type.bin": bytes([10, 2]) + struct.pack("<Q", 2 | ((7 + 65536 * 4) << 32)),
        "enabled.bin": bytes([10, 3]) + struct.pack("<Q", 3 | (1 << 32)),
    }
    # The lobby directory service, fed by signed-in user 200 beside the owner (100) of the
    # friends-only lobby L (the first id of seed 1) and a bystander (300).
    L = lobby_id_for_seed(1, 1)
    own = lobby_id_for_seed(1, 2)
    join = struct.pack("<BQ", 3, L)
    yield "lobby_directory", {
        "join_list_leave.bin": lframes(join, struct.pack("<BQ", 7, 1), struct.pack("<BQQ", 8, L, 300),
                                       struct.pack("<BQ", 4, L)),
        "own_lobby.bin": lframes(struct.pack("<BBB", 2, 2, 5), struct.pack("<BQ", 6, own) + lstr(b"name") + lstr(b"x"),
                                 struct.pack("<BQB", 5, own, 0), struct.pack("<BQQ", 8, own, 300),
                                 struct.pack("<BQ", 7, 2), struct.pack("<BQ", 4, own)),
        "non_owner_data.bin": lframes(join, struct.pack("<BQ", 6, L) + lstr(b"map") + lstr(b"2"),
                                      struct.pack("<BQB", 5, L, 0)),
        "non_member_invite.bin": lframes(struct.pack("<BQQ", 8, L, 300)),
        "cut_short.bin": lframes(join[:-3]),
        "length_past_data.bin": lframes(struct.pack("<BQ", 6, L) + bytes([40]) + b"map"),
        "long_key.bin": lframes(struct.pack("<BBB", 2, 2, 5), struct.pack("<BQ", 6, own) + lstr(b"k" * 33) + lstr(b"v")),
        "nul_value.bin": lframes(struct.pack("<BBB", 2, 2, 5), struct.pack("<BQ", 6, own) + lstr(b"k") + lstr(b"a\0b")),
        "second_sign_in.bin": lframes(sign_in(200, b"again", [100])),
        "unknown_kind.bin": lframes(b"\x42\x00"),
    }
    # Replies from a directory to the client half (user 42): signed in, then answers to its
    # creation, its join of lobby 5 and its list 7, pushes, and hostile forms.
    X = LOBBY_BIT | 0x77
    J = LOBBY_BIT | 5
    ok = bytes([0x81, 1])
    yield "lobby_directory_replies", {
        "whole.bin": lframes(ok, struct.pack("<BBQ", 0x82, 1, X), lobby_state(X, 42, [(42, b"me")], []),
                             struct.pack("<BQB", 0x83, X, 1),
                             lobby_state(J, 7, [(7, b"host"), (42, b"me")], [(b"map", b"3"), (b"name", b"Host")]),
                             struct.pack("<BQB", 0x83, J, 1),
                             struct.pack("<BQB", 0x85, 7, 2) + struct.pack("<QQBB", J, 7, 2, 5) + ldata([(b"map", b"3")])
                             + struct.pack("<QQBB", X, 42, 1, 5) + ldata([]),
                             struct.pack("<BQQ", 0x86, J, 7), struct.pack("<BBQB", 0x87, 6, J, 4),
                             lobby_state(J, 42, [(42, b"me")], [])),
        "refusals.bin": lframes(ok, struct.pack("<BBQ", 0x82, 4, 0), struct.pack("<BQB", 0x83, J, 4),
                                struct.pack("<BQB", 0x85, 7, 0)),
        "sign_in_refused.bin": lframes(bytes([0x81, 3]), ok),
        "cut_short.bin": lframes(ok, struct.pack("<BBQ", 0x82, 1, X)[:-2]),
        "length_past_data.bin": lframes(ok, struct.pack("<BBQ", 0x82, 1, X),
                                        lobby_state(X, 42, [(42, b"me")], [])[:-1] + bytes([1, 9]) + b"k"),
        "long_key.bin": lframes(ok, struct.pack("<BBQ", 0x82, 1, X), lobby_state(X, 42, [(42, b"me")], [(b"k" * 33, b"v")])),
        "not_a_member.bin": lframes(ok, struct.pack("<BBQ", 0x82, 1, X), lobby_state(X, 7, [(7, b"host")], [])),
        "unasked_list.bin": lframes(ok, struct.pack("<BQB", 0x85, 99, 0)),
    }
    # The user's settings files: the first byte picks the file (0 "keybinds.txt", 1 "config.xml").
    yield "config_files", {
        "keybinds.txt": b"\x00LEFT1 = Q\nUP1=NUMPAD8\nSHOOT1 =\n MOUSERIGHT\nRIGHT1 = q\n",
        "config.xml": b"\x01<Links>\n    <Link Name=\"gVolume[1]\" Val=\"0.5\" />\n"
                      b"    <Link Name=\"gMenu.Refresh()\" Val=\"\" />\n</Links>\n<Attributes>\n"
                      b"    <Attribute Name=\"GfxQuality\" Val=\"3\" />\n"
                      b"    <Attribute Name=\"Width\" Val=\"1280\" />\n"
                      b"    <Attribute Name=\"Language\" Val=\"Polski\" />\n</Attributes>\n",
        "hostile.xml": b"\x01<Links><Link Name=\"os.exit()\"/><Link Name=\"a=1 --\" Val=\"x\"/></Links>",
    }
    # Screen files: a page using every record, the same with Windows line ends, cut short, a
    # timeline holding itself, and the demo's main menu as the screen tool builds it.
    page = ttr2_page()
    demo = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "base", "gui", "flash", "mainmenu.ttr2")
    with open(demo, "rb") as source:
        demo_bytes = source.read()
    yield "screen_file", {
        "page.ttr2": page.bytes(),
        "page_crlf.ttr2": page.bytes("\r\n"),
        "page_short.ttr2": page.bytes()[:400],
        "self.ttr2": ttr2_self().bytes(),
        "fan-out.ttr2": ttr2_fan_out(3, 4).bytes(),
        "mainmenu.ttr2": demo_bytes,
    }
    # Camera paths: an exported flight with actions, and files without a rate, with a zero
    # rate, with comma decimals and with an overlong number.
    cam = ("Fps=30\r\nDuration=0.1\r\naction_keys_time=#keys(0f, 2f)\r\n"
           "action_keys_value=#(\"Boom('a', [\"x\"])\", \"\")\r\n")
    for i in range(3):
        cam += f"cam_pos=[{i},0,0]\r\ncam_target_pos=[{i},10,0]\r\ncam_up=[{i},0,1]\r\nfov=45\r\n"
    yield "camera_path", {
        **base_files("models", (".cam",), "game-"),
        "flight.cam": cam.encode(),
        "no-rate.cam": b"Duration=1\ncam_pos=[1,2,3]\n",
        "zero-rate.cam": b"Fps=0\ncam_pos=[1,2,3]\n",
        "comma.cam": b"Fps=29,97\ncam_pos=[1,5,2,3]\nfov=4,5\n",
        "long-number.cam": b"Fps=30\ncam_pos=[" + b"9" * 300 + b",0,0]\ncam_pos=[0,0,0]\n",
    }
    # Precaching: the four families, an unknown key, a line without a colon, "*part" names,
    # carriage returns and an overlong name.
    yield "precache_list", {
        "families.txt": b"MESH: models/crate.mesh\nTEXT: textures/fx/spark.png\r\nSCRT: start\n"
                        b"MTRL: *fx\nWAVE: nothing\nno colon here\nTEXT:   spaced   trailing\n",
        "long-name.txt": b"MESH: " + b"n" * 300 + b"\nMESH: short\n",
    }
    yield "obj_mesh", {
        "triangle.obj": b"v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\nf 1/1/1 2/2/1 3/3/1\n",
        "quad.obj": b"o quad\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n",
        # The OBJ text, a zero byte, then the material library its "mtllib" is answered with.
        "parts.obj": b"mtllib parts.mtl\n"
                     b"o a\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl a\nf 1 2 3\n"
                     b"g b\nv 0 0 1\nv 1 0 1\nv 0 1 1\nusemtl b\nf -3 -2 -1\nl 1 2\np 3\n"
                     b"\0# two materials\nnewmtl a\nKa 0.1 0.1 0.1\nKd 1 0 0\nKs 1 1 1\nNs 10\nd 0.5\nillum 2\n"
                     b"map_Kd -s 2 2 1 a.png\nbump -bm 0.5 a_n.png\n"
                     b"newmtl b\nKd 0 1 0\nTf 1 1 1\nNi 1.5\nmap_Ks b.png\nrefl -type sphere b_env.png\n",
        "textured.obj": b"mtllib tex.mtl\nusemtl skin\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
                        b"f 1/1 2/2 3/3\n\0newmtl skin\r\nKd 1 1 1\r\nmap_Kd skin.png\r\nmap_d skin_a.png\r\n",
    }
    # Shader cache: a stage's translated form, alone and beside its code in a cache entry
    yield "prepared_shader", {
        "pixel.bin": prepared_shader_seed(False),
        "vertex.bin": prepared_shader_seed(True),
    }
    yield "shader_cache", {
        "with-forms.bin": shader_cache_with_forms([
            (b"a", [((3, 2), [(0x21, 0, 0, [0x07230203, 1], prepared_shader_seed(True))])]),
            (b"b", [((3, 2), [(0x10, 0, 1, [5, 6], b""), (0x14, 0, 2, [7], b"\x01\x02")])]),
        ]),
    }


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make-fuzz-seeds.py <folder>")
    for target, files in seeds():
        folder = os.path.join(sys.argv[1], target)
        os.makedirs(folder, exist_ok=True)
        for name, content in files.items():
            with open(os.path.join(folder, name), "wb") as out:
                out.write(content)


if __name__ == "__main__":
    main()

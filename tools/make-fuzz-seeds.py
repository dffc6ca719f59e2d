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


def wav(channels, bits, rate, data, extra=b"", fmt_size=16):
    """A RIFF WAV file of PCM samples; extra chunks go between "fmt " and "data"."""
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * channels * bits // 8, channels * bits // 8, bits)
    fmt += bytes(fmt_size - 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + extra + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def data_files(folder):
    """The small files we keep under tests/data/<folder> (made by our own encoder)."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", folder)
    files = {}
    for name in sorted(os.listdir(path)):
        with open(os.path.join(path, name), "rb") as source:
            files[name] = source.read()
    return files


def seeds():
    text = b"terrain heights " * 40
    entries = [(b"Data/Models/Tree.txt", text), (b"readme.txt", b"hello"), (b"Scripts\\Start.lua", b"x = 1\n")]
    yield "archive", {
        "stored.zip": plain_zip([(n.decode(), c) for n, c in entries], zipfile.ZIP_STORED),
        "deflated.pak": plain_zip([(n.decode(), c) for n, c in entries], zipfile.ZIP_DEFLATED),
        "encrypted.zip": encrypted_zip(entries[:2]),
        "empty.zip": plain_zip([], zipfile.ZIP_STORED),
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
    yield "wav", {
        "mono16.wav": wav(1, 16, 22050, bytes(range(64))),
        "stereo8-list.wav": wav(2, 8, 11025, bytes(range(30)), b"LIST" + struct.pack("<I", 5) + b"INFOx\0"),
        "extended.wav": wav(1, 16, 44100, bytes(40), fmt_size=18),
    }
    # Ogg Vorbis cannot be written with the standard library: mono, stereo and three-channel
    # files made by the tests' encoder are kept under tests/data/audio.
    yield "ogg", data_files("audio")
    yield "data_name", {
        "plain.txt": b"Data/Models/Tree.txt",
        "back.txt": b"Data\\..\\readme.txt",
        "climb.txt": b"data/../../secret.txt",
        "dots.txt": b"./DATA//config.xml\nrest",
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

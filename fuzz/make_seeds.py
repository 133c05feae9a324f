#!/usr/bin/env python3
"""Writes the handmade seed inputs of the fuzz targets (fuzz/seeds/<target>/) and the handmade
saved inputs that the regression test replays (tests/data/regress/<target>/). The files are
committed; run this again after changing it and commit what changed."""
import pathlib
import struct
import zlib

ROOT = pathlib.Path(__file__).resolve().parent.parent
SIGNATURE = b"\x89PNG\r\n\x1a\n"


def chunk(ctype, data=b"", crc=None, length=None):
    """One serialized chunk; a given `crc` or `length` replaces the sound field."""
    if crc is None:
        crc = zlib.crc32(ctype + data)
    if length is None:
        length = len(data)
    return struct.pack(">I", length) + ctype + data + struct.pack(">I", crc)


IHDR = chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 0, 0, 0, 0))
IDAT = chunk(b"IDAT", zlib.compress(b"\x00\x00"))
TEXT = chunk(b"tEXt", b"Comment\x00hello")
IEND = chunk(b"IEND")


def hidden(flag):
    """The hidden chunks of `flag`, in piece order."""
    q = len(flag) // 7
    pieces = [flag[i:i + q] for i in range(0, len(flag), q)]
    out = b""
    for i, piece in enumerate(pieces):
        ctype = b"qoV" + bytes([ord("a") + i])
        data = piece.ljust(q, b"\xaa")
        out += chunk(ctype, bytes(b ^ ctype[j % 4] for j, b in enumerate(data)))
    return out


def stored_stream(raw, block):
    """The zlib stream of `raw` in stored blocks of `block` bytes and a shorter last one, each
    header as zlib writes it."""
    out = b"\x78\x01"
    for at in range(0, len(raw), block):
        part = raw[at:at + block]
        last = at + block >= len(raw)
        out += bytes([1 if last else 0]) + struct.pack("<HH", len(part), len(part) ^ 0xFFFF) + part
    return out + struct.pack(">I", zlib.adler32(raw))


def shuffled_image(header, before, stream, size, flag):
    """A puzzle as chunkveil writes one: `stream` cut into IDAT chunks of `size` bytes, shuffled in
    a fixed order (every third chunk first, then the rest) together with the hidden chunks of
    `flag`, after the header and the chunks `before` (already serialized)."""
    idats = [chunk(b"IDAT", stream[at:at + size]) for at in range(0, len(stream), size)]
    mixed = idats[2::3] + [hidden(flag)] + idats[0::3] + idats[1::3]
    return SIGNATURE + chunk(b"IHDR", header) + before + b"".join(mixed) + IEND


def grey_rows(width, height):
    """Rows of filter type 0 of a gradient with a few edges, one byte a pixel."""
    return b"".join(
        b"\x00" + bytes((x * 5 + y * 3 + (60 if (x // 6 + y // 5) % 3 == 0 else 0)) % 256
                        for x in range(width))
        for y in range(height))


def cursor_program(size, *ops):
    return struct.pack("<H", size) + bytes(ops)


FILES = {
    "fuzz/seeds/reader/signature-only": SIGNATURE,
    "fuzz/seeds/reader/header-and-end": SIGNATURE + IHDR + IEND,
    "fuzz/seeds/reader/small-image": SIGNATURE + IHDR + IDAT + TEXT + IEND,
    "fuzz/seeds/reader/hidden-chunks": SIGNATURE + IHDR + hidden(b"flag{seed}!!") + IDAT + IEND,
    "fuzz/seeds/reader/no-header": SIGNATURE + IDAT + IEND,
    "fuzz/seeds/reader/two-headers": SIGNATURE + IHDR + IDAT + IHDR + IEND,
    "fuzz/seeds/reader/bad-crc": SIGNATURE + chunk(b"IHDR", b"\x00" * 13, crc=0) + IEND,
    "fuzz/seeds/reader/chunks-after-end": SIGNATURE + IHDR + IEND + IDAT + b"\x00\x00",
    "fuzz/seeds/reader/cut-data": (SIGNATURE + IHDR + IDAT)[:-6],
    "fuzz/seeds/reader/digit-in-type": SIGNATURE + IHDR + chunk(b"ID4T", b"xy") + IEND,
    "fuzz/seeds/reader/end-with-data": SIGNATURE + IHDR + chunk(b"IEND", b"tail"),
    "fuzz/seeds/cursor/walk-a-chunk": cursor_program(32, 8, 2, 12, 0, 7, 3, 6),
    "fuzz/seeds/cursor/past-the-end": cursor_program(5, 7, 8, 6, 10, 4, 0, 3, 9, 0, 1, 1),
    "fuzz/seeds/cursor/huge-requests": cursor_program(300, 5, 0, 5, 255, 1, 200, 2, 100, 0, 3),
    "fuzz/seeds/cursor/empty-buffer": cursor_program(0, 0, 9, 6, 3, 4, 7),
    "fuzz/seeds/reveal/ascii-7": b"flag{1}",
    "fuzz/seeds/reveal/ascii-13": b"flag{abcdef}!",
    "fuzz/seeds/reveal/ascii-15": b"flag{abcdefgh}!",
    "fuzz/seeds/reveal/ascii-29": b"flag{the-puzzle-is-solvable}.",
    "fuzz/seeds/reveal/two-byte-letters": "flag{Äpfel}".encode(),
    # Flags that fill their last piece exactly and end in as many 0xAA bytes (the pad byte) as
    # a pad could have: U+00AA (C2 AA), U+2AAA (E2 AA AA), U+2AAAA (F0 AA AA AA).
    "fuzz/seeds/reveal/ends-in-one-0xAA-byte": "flag{abcdefgh}\u00aa".encode(),
    "fuzz/seeds/reveal/ends-in-two-0xAA-bytes": "flag{abcdefghijklmno}\u2aaa".encode(),
    "fuzz/seeds/reveal/ends-in-three-0xAA-bytes": "flag{abcdefghijklmnopqrstuv}\U0002aaaa".encode(),
    "fuzz/seeds/reveal/invalid-utf8": b"flag{\xc3}\xc2",
    "fuzz/seeds/reveal/puzzle": SIGNATURE + IHDR + hidden(b"flag{seed}!!") + IEND,
    # Shuffled image data for the restore's search: a grey picture compressed by zlib in chunks of
    # 40 bytes, and a palette picture (PLTE) in stored blocks of 150 bytes cut into chunks of 64,
    # whose block headers fall inside chunks and across two (the pins, the successor hints).
    "fuzz/seeds/reveal/compressed-grey-in-chunks": shuffled_image(
        struct.pack(">IIBBBBB", 24, 20, 8, 0, 0, 0, 0), b"",
        zlib.compress(grey_rows(24, 20), 9), 40, b"flag{grey}!!"),
    "fuzz/seeds/reveal/stored-palette-in-chunks": shuffled_image(
        struct.pack(">IIBBBBB", 30, 24, 8, 3, 0, 0, 0),
        chunk(b"PLTE", bytes(v for i in range(16) for v in (i * 16, 255 - i * 16, i * 8))),
        stored_stream(bytes(b % 16 if i % 31 else 0 for i, b in enumerate(grey_rows(30, 24))),
                      150), 64, b"flag{palette}!"),
    # A length field that no buffer can hold, first after the header, then straight after the
    # signature: the walk must end there without reading a byte beyond the input.
    "tests/data/regress/reader/length-ffffffff-after-header":
        SIGNATURE + IHDR + b"\xff\xff\xff\xffIDAT" + b"\x00" * 16,
    "tests/data/regress/reader/length-ffffffff-first":
        SIGNATURE + b"\xff\xff\xff\xffIDAT\x00\x00\x00\x00",
    # A length one byte longer than what follows the type, and one that leaves no room for the CRC.
    "tests/data/regress/reader/length-one-past-end":
        SIGNATURE + IHDR + struct.pack(">I", 5) + b"IDAT" + b"\x00" * 8,
    "tests/data/regress/reader/crc-cut-off": SIGNATURE + IHDR + chunk(b"IDAT", b"abc")[:-1],
    # Only an end chunk: the builder, which leaves end chunks out, would be left without chunks.
    "tests/data/regress/reader/only-an-end-chunk": SIGNATURE + IEND + IEND[-4:],
    # Requests of SIZE_MAX and of one past the end, before and after the cursor is emptied.
    "tests/data/regress/cursor/huge-then-exact": cursor_program(16, 5, 0, 3, 5, 0, 4, 0, 9, 1, 0),
    # A flag that fills its last piece exactly and ends in U+00AA, whose last byte is the pad
    # byte: the chunks alone would also fit the flag without that byte and one pad byte.
    "tests/data/regress/reveal/flag-ending-in-pad-byte": "flag{abcdefgh}\u00aa".encode(),
}


def main():
    for name, content in FILES.items():
        path = ROOT / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes examples/sample.png: a 32x32 RGB picture (a sun over a hill under a sky), with two tEXt
chunks and its image data split over two IDAT chunks, so that the demo has several chunks to
shuffle. Uses only Python's standard library; run from anywhere."""
import pathlib
import struct
import zlib

WIDTH = HEIGHT = 32


def chunk(kind: bytes, data: bytes) -> bytes:
    # PNG standard, section 5.3: length, type, data, CRC-32 of type and data.
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def pixel(x: int, y: int) -> tuple:
    if (x - 23) ** 2 + (y - 8) ** 2 <= 20:  # the sun
        return (255, 210, 60)
    if y > 22 + round(3 * ((x - 12) / 12) ** 2) - 3:  # the hill
        return (40, 140 - (y - 20) * 3, 60)
    return (90 + y * 3, 150 + y * 2, 235)  # the sky, lighter towards the horizon


def main() -> None:
    rows = bytearray()
    for y in range(HEIGHT):
        rows.append(0)  # filter type None
        for x in range(WIDTH):
            rows.extend(pixel(x, y))
    compressed = zlib.compress(bytes(rows), 9)
    half = len(compressed) // 2
    png = b"\x89PNG\r\n\x1a\n"
    # 8 bits per sample, colour type 2 (RGB), deflate, adaptive filtering, no interlace.
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0))
    png += chunk(b"tEXt", b"Title\x00chunkveil sample")
    png += chunk(b"tEXt", b"Software\x00scripts/make-sample.py")
    png += chunk(b"IDAT", compressed[:half])
    png += chunk(b"IDAT", compressed[half:])
    png += chunk(b"IEND", b"")
    out = pathlib.Path(__file__).resolve().parent.parent / "examples" / "sample.png"
    out.write_bytes(png)
    print(f"wrote {out} ({len(png)} bytes)")


if __name__ == "__main__":
    main()

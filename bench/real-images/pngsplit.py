#!/usr/bin/env python3
"""Cuts a PNG's image data into IDAT chunks of one size.

    pngsplit.py IN OUT SIZE

OUT holds IN's chunks in IN's order, with its IDAT chunks replaced, where the first one stood,
by the concatenated IDAT data cut into chunks of SIZE bytes (the last one shorter), each with
its CRC. Standard library only. Exits 1 with a message on a file that is not a PNG."""
import struct
import sys
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"


def read_chunks(data):
    """The (type, data) pairs of a PNG stream up to and with its first IEND; ValueError when
    the stream is cut or not a PNG (CRCs are not checked)."""
    if data[:8] != SIGNATURE:
        raise ValueError("not a PNG signature")
    chunks, pos = [], 8
    while True:
        if len(data) - pos < 12:
            raise ValueError("stream cut before IEND")
        (length,) = struct.unpack(">I", data[pos : pos + 4])
        kind = data[pos + 4 : pos + 8]
        if length > len(data) - pos - 12:
            raise ValueError("chunk longer than the rest of the stream")
        chunks.append((kind, data[pos + 8 : pos + 8 + length]))
        pos += 12 + length
        if kind == b"IEND":
            return chunks


def chunk_bytes(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def image_data(chunks):
    return b"".join(body for kind, body in chunks if kind == b"IDAT")


def resplit(chunks, size):
    """The stream of `chunks` with the image data cut into IDAT chunks of `size` bytes, and the
    number of IDAT chunks."""
    data = image_data(chunks)
    pieces = [data[i : i + size] for i in range(0, len(data), size)] or [b""]
    out, placed = [SIGNATURE], False
    for kind, body in chunks:
        if kind == b"IDAT":
            if not placed:
                out.extend(chunk_bytes(b"IDAT", piece) for piece in pieces)
                placed = True
        else:
            out.append(chunk_bytes(kind, body))
    return b"".join(out), len(pieces)


def main(argv):
    if len(argv) != 4:
        sys.exit("usage: pngsplit.py IN OUT SIZE")
    with open(argv[1], "rb") as f:
        try:
            chunks = read_chunks(f.read())
        except ValueError as error:
            sys.exit(f"pngsplit.py: {argv[1]}: {error}")
    stream, _ = resplit(chunks, int(argv[3]))
    with open(argv[2], "wb") as f:
        f.write(stream)


if __name__ == "__main__":
    main(sys.argv)

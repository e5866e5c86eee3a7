#!/usr/bin/env python3
"""Converts raw greymaps (P5, 8-bit) to greyscale PNG files, using only the standard library.

Usage: pgm_to_png.py INPUT.pgm OUTPUT.png
"""
import struct
import sys
import zlib


def parse_header(data):
    """Returns (width, height, offset of the first pixel byte) of a raw greymap's bytes."""
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos : pos + 1].isspace():
            pos += 1
        if data[pos : pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end : end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P5":
        raise ValueError("not a raw greymap")
    return int(fields[1]), int(fields[2]), pos + 1  # one white-space byte before the pixels


def read_pgm(path):
    with open(path, "rb") as f:
        data = f.read()
    width, height, offset = parse_header(data)
    return width, height, data[offset : offset + width * height]


def write_png(path, width, height, pixels):
    def chunk(kind, body):
        crc = zlib.crc32(kind + body) & 0xFFFFFFFF
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", crc)

    rows = b"".join(b"\0" + pixels[y * width : (y + 1) * width] for y in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(rows, 9)))
        f.write(chunk(b"IEND", b""))


if __name__ == "__main__":
    args = sys.argv[1:]
    if "--help" in args or "-h" in args:
        print(__doc__.strip())
        sys.exit(0)
    # An option is never taken for a file name.
    if len(args) != 2 or any(a.startswith("-") for a in args):
        raise SystemExit(__doc__)
    write_png(args[1], *read_pgm(args[0]))

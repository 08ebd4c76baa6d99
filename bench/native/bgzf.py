#!/usr/bin/env python3
"""Writes FILE as BGZF (the block gzip of bgzip and BAM), without bgzip:

    bgzf.py IN OUT

Blocks of 65,280 bytes of text, each a gzip member with the BC extra field
that holds its size, and the empty block that ends a BGZF file.
"""
import struct
import sys
import zlib

BLOCK_TEXT = 65280


def block(text):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    body = c.compress(text) + c.flush()
    size = 18 + len(body) + 8
    head = b"\x1f\x8b\x08\x04\x00\x00\x00\x00\x00\xff\x06\x00BC\x02\x00" + struct.pack("<H", size - 1)
    return head + body + struct.pack("<II", zlib.crc32(text) & 0xFFFFFFFF, len(text))


def main():
    src, dst = sys.argv[1], sys.argv[2]
    with open(src, "rb") as i, open(dst + ".part", "wb") as o:
        while True:
            text = i.read(BLOCK_TEXT)
            if not text:
                break
            o.write(block(text))
        o.write(block(b""))
    import os
    os.replace(dst + ".part", dst)


if __name__ == "__main__":
    main()

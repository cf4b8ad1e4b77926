#!/usr/bin/python3
"""Writes the package fixtures once, with encoders from outside the engine: Python's zlib and
python3-lzo (raw LZO1X-1, no header). Run from this folder with Debian's python3; the outputs
are checked in and the tests read them.

outside.gdp holds:
  Readme.TXT            stored
  Data/Zlib.txt         zlib (flag 2), level 9
  Data/Lzo.bin          LZO1X-1 (flag 66)
  Data/Sub/Deep.txt     stored
  dup.txt, DUP.TXT      stored, the same name twice: the later one wins
  <cp1251 name>         stored, a Cyrillic capital in its name
and one free block of 40 bytes between two elements.
"""
import binascii
import struct
import zlib

import lzo


def zlib_text():
    return b"".join(b"line %d: zlib made by python\n" % i for i in range(2000))


def lzo_text():
    return b"".join(b"row %d of lzo1x-1 data from python-lzo\n" % i for i in range(3000))


CYRILLIC = "Привет.txt".encode("cp1251")
FILETIME = 0x01D9000012345678


class Writer:
    def __init__(self):
        self.buf = bytearray(39)

    def here(self):
        return len(self.buf)

    def reserve(self, n):
        pos = len(self.buf)
        self.buf += bytes(n)
        return pos

    def put(self, pos, data):
        self.buf[pos:pos + len(data)] = data


def folder_block(name):
    return 13 + len(name) + 1


def file_block(name):
    return 38 + len(name) + 1


def main():
    w = Writer()
    # Element positions are planned first, then records are filled in.
    elems = {}

    def alloc_file(key, name, data, flags, decoded):
        pos = w.reserve(file_block(name))
        dpos = w.reserve(len(data)) if data else 0
        if data:
            w.put(dpos, data)
        elems[key] = ("file", pos, name, flags, dpos, len(data), decoded)

    def alloc_folder(key, name):
        pos = w.reserve(folder_block(name))
        elems[key] = ("folder", pos, name)

    readme = b"Read me: stored plain.\n"
    deep = b"deep inside"
    zdata = zlib_text()
    ldata = lzo_text()
    alloc_file("readme", b"Readme.TXT", readme, 1, len(readme))
    free_pos = w.reserve(40)
    alloc_folder("data", b"Data")
    alloc_file("zlib", b"Zlib.txt", zlib.compress(zdata, 9), 2, len(zdata))
    alloc_file("lzo", b"Lzo.bin", lzo.compress(ldata, 1, False), 66, len(ldata))
    alloc_folder("sub", b"Sub")
    alloc_file("deep", b"Deep.txt", deep, 1, len(deep))
    alloc_file("dup1", b"dup.txt", b"first", 1, 5)
    alloc_file("dup2", b"DUP.TXT", b"second", 1, 6)
    alloc_file("cyr", CYRILLIC, b"cyrillic", 1, 8)

    def pos(key):
        return elems[key][1] if key else 0

    def write_file(key, nxt):
        _, p, name, flags, dpos, stored, decoded = elems[key]
        rec = struct.pack("<BIIII", flags, file_block(name), pos(nxt), dpos, stored)
        rec += b"\0" + struct.pack("<QIif", FILETIME, decoded, 0, 0.0)
        assert len(rec) == 38
        w.put(p, rec + name + b"\0")

    def write_folder(key, nxt, child):
        _, p, name = elems[key]
        rec = struct.pack("<BIII", 4, folder_block(name), pos(nxt), pos(child))
        w.put(p, rec + name + b"\0")

    write_file("readme", "data")
    write_folder("data", "dup1", "zlib")
    write_file("zlib", "lzo")
    write_file("lzo", "sub")
    write_folder("sub", None, "deep")
    write_file("deep", None)
    write_file("dup1", "dup2")
    write_file("dup2", "cyr")
    write_file("cyr", None)
    w.put(free_pos, struct.pack("<II", 40, 0))

    header = b"GDP" + bytes([2]) + struct.pack("<QII", FILETIME, pos("readme"), free_pos)
    header += bytes([90]) + bytes(16)
    assert len(header) == 37
    header += struct.pack("<H", binascii.crc_hqx(header, 0))
    w.put(0, header)
    with open("outside.gdp", "wb") as f:
        f.write(w.buf)


if __name__ == "__main__":
    main()

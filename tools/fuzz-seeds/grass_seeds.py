#!/usr/bin/env python3
"""Writes the grass file target's seeds: chunk files of the grass file's layout, good and bad.

    python3 tools/fuzz-seeds/grass_seeds.py tests/data/fuzz/fuzz_grass_file
"""
import os
import struct
import sys


def chunk_file(chunks, name=b"Grass", value=1):
    """The chunk container: signature, a zero byte, the count, the directory, the bytes."""
    chunks = list(chunks) + [(0xF001, name.ljust(30, b"\0")[:30]), (0xF002, struct.pack("<i", value))]
    offset = 8 + 4 + 16 * len(chunks)
    directory = b""
    body = b""
    for cid, data in chunks:
        directory += struct.pack("<iIII", cid, len(data), offset + len(body), 0)
        body += data
    return b"ecbnt,t" + b"\0" + struct.pack("<i", len(chunks)) + directory + body


def tile(index, reserved, groups):
    out = struct.pack("<iii", index, len(groups), reserved)
    for model, instances in groups:
        out += struct.pack("<ii", model, len(instances))
        for inst in instances:
            out += struct.pack("<5f", *inst)
    return out


def grass(names, tiles, lighting=True, count=None, tile_count=None):
    chunks = [(1, struct.pack("<ii", len(names) if count is None else count, len(tiles) if tile_count is None else tile_count)),
              (2, b"".join(n + b"\0" for n in names))]
    if lighting:
        chunks.append((4, b"".join(struct.pack("<ff", 0.3, 0.9) for _ in names)))
    chunks.append((3, b"".join(tiles)))
    return chunk_file(chunks)


def main(folder):
    os.makedirs(folder, exist_ok=True)
    blade = [(1.0, 0.0, 2.0, 0.0, 1.0), (1.5, 0.5, 2.5, 1.0, 0.0)]
    seeds = {
        "two_tiles.grass": grass([b"grass_a", b"grass_b"], [tile(5, 7, [(0, blade), (1, blade[:1])]), tile(300, 0, [(1, blade)])]),
        "no_lighting.grass": grass([b"grass_a"], [tile(1, 0, [(0, blade)])], lighting=False),
        "tile_outside.grass": grass([b"grass_a"], [tile(65536, 0, [(0, blade)]), tile(-1, 0, [(0, blade)])]),
        "model_past_table.grass": grass([b"grass_a"], [tile(2, 0, [(3, blade)])]),
        "tiles_past_chunk.grass": grass([b"grass_a"], [tile(2, 0, [(0, blade)])], tile_count=1000),
        "names_past_chunk.grass": grass([b"grass_a"], [], count=2),
        "too_many_models.grass": grass([b"m%d" % i for i in range(51)], []),
        "not_a_number.grass": grass([b"grass_a"], [tile(2, 0, [(0, [(float("nan"), 0.0, 0.0, 0.0, 1.0)])])]),
        "wrong_version.grass": chunk_file([(1, struct.pack("<ii", 0, 0))], value=2),
        "wrong_name.grass": chunk_file([(1, struct.pack("<ii", 0, 0))], name=b"Grazz"),
    }
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "tests/data/fuzz/fuzz_grass_file")

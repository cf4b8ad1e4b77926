#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above its own (see tools/layers.txt)."""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCES = ('.h', '.hpp', '.c', '.cpp', '.inl')


def read_table(path):
    """Returns ([(folder, rank, layer name)], {(file, header)} of pending climbs)."""
    folders, pending, rank = [], set(), 0
    with open(path, encoding='utf-8') as table:
        for number, line in enumerate(table, 1):
            line = line.split('#', 1)[0].split()
            if not line:
                continue
            if line[0] == 'pending':
                if len(line) != 3:
                    sys.exit(f'{path}:{number}: "pending <file> <header>" expected')
                pending.add((line[1], line[2]))
                continue
            # "name [=] folder...": "=" keeps the height of the layer before.
            name, paths = line[0], line[1:]
            if paths and paths[0] == '=':
                paths, rank = paths[1:], max(rank - 1, 0)
            if not paths:
                sys.exit(f'{path}:{number}: layer "{name}" names no folder')
            for folder in paths:
                folders.append((folder.rstrip('/'), rank, name))
            rank += 1
    if not folders:
        sys.exit(f'{path}: no layers')
    return folders, pending


def layer_of(path, folders):
    best = None
    for folder, rank, name in folders:
        if path == folder or path.startswith(folder + '/'):
            if best is None or len(folder) > len(best[0]):
                best = (folder, rank, name)
    return best


def resolve(root, source, header):
    for base in (os.path.dirname(source), 'include', ''):
        candidate = os.path.normpath(os.path.join(base, header))
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..'))
    os.chdir(root)
    folders, pending = read_table('tools/layers.txt')
    climbs, seen = [], set()
    for top in sorted({f.split('/')[0] for f, _, _ in folders}):
        for directory, _, files in os.walk(top):
            for name in sorted(files):
                if not name.endswith(SOURCES):
                    continue
                source = os.path.join(directory, name)
                own = layer_of(source, folders)
                if own is None:
                    continue
                with open(source, encoding='utf-8', errors='replace') as text:
                    for number, line in enumerate(text, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        header = resolve(root, source, match.group(1))
                        target = header and layer_of(header, folders)
                        if not target or target[1] < own[1] or target[2] == own[2]:
                            continue
                        if (source, header) in pending:
                            seen.add((source, header))
                            continue
                        climbs.append(f'{source}:{number}: layer "{own[2]}" includes "{header}" of '
                                      f'layer "{target[2]}", which is not below it')
    for source, header in sorted(pending - seen):
        climbs.append(f'tools/layers.txt: "pending {source} {header}" no longer climbs; remove it')
    for climb in climbs:
        print(climb)
    if climbs:
        print(f'{len(climbs)} include(s) break the layer order of tools/layers.txt')
        return 1
    print('layer order kept')
    return 0


if __name__ == '__main__':
    sys.exit(main())

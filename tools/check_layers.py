#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above its own (see tools/layers.txt).

With --build DIR (a configured and built tree) it also fails on a link that climbs: a library
that links one of a layer not below its own, a library that holds files of more than one layer,
or an object file that takes a symbol which only a layer not below its own defines (a call
through a declaration written by hand climbs as surely as an include does).
"""
import json
import os
import re
import shlex
import subprocess
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCES = ('.h', '.hpp', '.c', '.cpp', '.inl')


def read_table(path):
    """Returns ([(folder, rank, layer name)], {(file, header)} of pending climbs, {symbols
    defined above on purpose})."""
    folders, pending, above, rank = [], set(), set(), 0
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
            if line[0] == 'above':
                if len(line) < 2:
                    sys.exit(f'{path}:{number}: "above <symbol>" expected')
                above.add(' '.join(line[1:]))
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
    return folders, pending, above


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


def include_climbs(root, folders, pending):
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
                        if not climbs_to(own, target):
                            continue
                        if (source, header) in pending:
                            seen.add((source, header))
                            continue
                        climbs.append(f'{source}:{number}: layer "{own[2]}" includes "{header}" of '
                                      f'layer "{target[2]}", which is not below it')
    for source, header in sorted(pending - seen):
        climbs.append(f'tools/layers.txt: "pending {source} {header}" no longer climbs; remove it')
    return climbs


def climbs_to(own, target):
    """A layer may use its own and those listed above it; one of the same height is not below."""
    return bool(target) and target[1] >= own[1] and target[2] != own[2]


def in_root(root, path):
    """The path of a file of the build relative to the checked tree, or None outside it."""
    relative = os.path.relpath(os.path.normpath(path), root)
    return None if relative.startswith('..') else relative


def library_climbs(root, build, folders):
    """The build's targets and their links, as the configure step listed them (layer-links.txt:
    "target NAME SOURCE" and "link NAME LINKED" rows, tab-separated)."""
    listing = os.path.join(build, 'layer-links.txt')
    if not os.path.isfile(listing):
        return [f'{listing}: missing; configure the build tree again']
    sources, links = {}, {}
    with open(listing, encoding='utf-8') as table:
        for line in table:
            kind, name, value = line.rstrip('\n').split('\t')
            if kind == 'target':
                sources.setdefault(name, set())
                relative = in_root(root, value)
                layer = relative and layer_of(relative, folders)
                if layer:
                    sources[name].add(layer[1:])
            else:
                links.setdefault(name, []).append(value)

    def linked(name, through=()):
        """The targets with sources that a target links, through those that have none."""
        for other in links.get(name, []):
            if other in through:
                continue
            if sources.get(other):
                yield other
            else:
                yield from linked(other, through + (other,))

    climbs = []
    for name in sorted(sources):
        layers = sorted(sources[name])
        if len(layers) > 1:
            named = ', '.join(f'"{layer}"' for _, layer in layers)
            climbs.append(f'{name}: holds files of the layers {named}, where a library holds one')
        if not layers:
            continue
        own = (None,) + layers[-1]
        for other in sorted(set(linked(name))):
            target = (None,) + max(sources[other])
            if climbs_to(own, target):
                climbs.append(f'{name}: layer "{own[2]}" links {other} of layer "{target[2]}", '
                              f'which is not below it')
    return climbs


# The replaceable allocation functions: the core defines them, and so does the C++ runtime,
# which every layer's code may call.
RUNTIME = re.compile(r'^_Z(nw|na|dl|da)')


def symbol_climbs(root, build, folders, above):
    """Object files (from compile_commands.json) whose undefined symbols only a layer not below
    theirs defines."""
    commands = os.path.join(build, 'compile_commands.json')
    if not os.path.isfile(commands):
        return [f'{commands}: missing; configure the build tree again']
    objects = {}
    with open(commands, encoding='utf-8') as table:
        for entry in json.load(table):
            source = in_root(root, os.path.join(entry['directory'], entry['file']))
            layer = source and layer_of(source, folders)
            words = shlex.split(entry['command']) if 'command' in entry else entry['arguments']
            if not layer or '-o' not in words:
                continue
            output = os.path.join(entry['directory'], words[words.index('-o') + 1])
            if not os.path.isfile(output):
                return [f'{output}: not built; build the tree before checking its links']
            objects[output] = (source, layer)
    defined, wanted = {}, {}
    names = sorted(objects)
    for start in range(0, len(names), 200):
        listing = subprocess.run(['nm', '-A', '-P'] + names[start:start + 200],
                                 capture_output=True, text=True, check=True).stdout
        for line in listing.splitlines():
            path, _, rest = line.partition(': ')
            fields = rest.split()
            if len(fields) < 2 or path not in objects:
                continue
            symbol, kind = fields[0], fields[1]
            if kind == 'U':
                wanted.setdefault(path, set()).add(symbol)
            elif kind in 'TDBRWVGSiu':
                defined.setdefault(symbol, []).append(objects[path])
    found = []
    for path in names:
        source, own = objects[path]
        for symbol in sorted(wanted.get(path, ())):
            owners = defined.get(symbol)
            if not owners or RUNTIME.match(symbol):
                continue
            if any(not climbs_to(own, layer) for _, layer in owners):
                continue
            found.append((source, own, symbol, min(owners, key=lambda owner: owner[1][1])))
    readable = subprocess.run(['c++filt'], input='\n'.join(f[2] for f in found), capture_output=True,
                              text=True, check=True).stdout.splitlines() if found else []
    climbs, seen, told = [], set(), set()
    for (source, own, _, (owner, layer)), name in zip(found, readable):
        if name in above:
            seen.add(name)
            continue
        # A source built into two targets is told once.
        if (source, name) in told:
            continue
        told.add((source, name))
        climbs.append(f'{source}: layer "{own[2]}" takes {name} from {owner} of layer "{layer[2]}", '
                      f'which is not below it')
    for name in sorted(above - seen):
        climbs.append(f'tools/layers.txt: "above {name}" is no longer taken from above, so remove it')
    return climbs


def main():
    arguments = sys.argv[1:]
    build = None
    if '--build' in arguments:
        at = arguments.index('--build')
        if at + 1 >= len(arguments):
            sys.exit('--build needs the build tree')
        build = os.path.abspath(arguments[at + 1])
        del arguments[at:at + 2]
    root = os.path.abspath(arguments[0] if arguments else os.path.join(os.path.dirname(__file__), '..'))
    os.chdir(root)
    folders, pending, above = read_table('tools/layers.txt')
    climbs = include_climbs(root, folders, pending)
    for climb in climbs:
        print(climb)
    if climbs:
        print(f'{len(climbs)} include(s) break the layer order of tools/layers.txt')
    links = []
    if build:
        links = library_climbs(root, build, folders) + symbol_climbs(root, build, folders, above)
        for climb in links:
            print(climb)
        if links:
            print(f'{len(links)} link(s) break the layer order of tools/layers.txt')
    if climbs or links:
        return 1
    print('layer order kept')
    return 0


if __name__ == '__main__':
    sys.exit(main())

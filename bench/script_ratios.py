#!/usr/bin/env python3
"""Times the script programs in the script runner and in lua5.4 and prints each ratio.

The programs are those of tests/data/bench/ and of bench/script_ratio/. Each is timed inside
the script (os.clock around the call of the loaded chunk, so neither start-up nor compiling
counts), on one pinned core, the two interpreters alternating run by run; the ratio is the
runner's best time over lua5.4's best. With --callgrind the runner's instruction counts are
printed instead: deterministic, for judging a change to the machine on a busy machine.

usage: bench/script_ratios.py [--runner PATH] [--peer PATH] [--core N] [--runs N]
                              [--callgrind] [PROGRAM ...]
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
FOLDERS = [("", os.path.join(ROOT, "tests", "data", "bench")), ("ratio/", os.path.join(HERE, "script_ratio"))]

WRAPPER = """local chunk = assert(loadfile(%s))
local t0 = os.clock()
chunk()
io.stderr:write(string.format("time %%.6f\\n", os.clock() - t0))
"""


def programs(wanted):
    found = []
    for prefix, folder in FOLDERS:
        for name in sorted(os.listdir(folder)):
            if name.endswith(".lua"):
                label = prefix + name[:-4]
                if not wanted or label in wanted:
                    found.append((label, os.path.join(folder, name)))
    return found


def lua_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def run(command, wrapper):
    """Returns (seconds, stdout) of one timed run."""
    done = subprocess.run(command + [wrapper], capture_output=True, text=True, timeout=600)
    found = re.search(r"^time ([0-9.]+)$", done.stderr, re.M)
    if done.returncode != 0 or not found:
        sys.exit("%s failed on %s: %s" % (command[-1], wrapper, done.stderr.strip()))
    return float(found.group(1)), done.stdout


def instructions(runner, wrapper):
    done = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", runner, wrapper],
                          capture_output=True, text=True, timeout=3600)
    found = re.search(r"Collected : (\d+)", done.stderr)
    if done.returncode != 0 or not found:
        sys.exit("callgrind failed on %s: %s" % (wrapper, done.stderr.strip()[-2000:]))
    return int(found.group(1))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runner", default=os.path.join(ROOT, "build", "release", "tools", "script-run", "script-run"))
    parser.add_argument("--peer", default="/usr/bin/lua5.4")
    parser.add_argument("--core", type=int, default=2)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--callgrind", action="store_true")
    parser.add_argument("program", nargs="*")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as scratch:
        listed = []
        for label, path in programs(set(args.program)):
            wrapper = os.path.join(scratch, label.replace("/", "_") + ".lua")
            with open(wrapper, "w") as out:
                out.write(WRAPPER % lua_string(path))
            listed.append((label, wrapper))

        if args.callgrind:
            print("%-22s %16s" % ("program", "instructions"))
            for label, wrapper in listed:
                print("%-22s %16d" % (label, instructions(args.runner, wrapper)), flush=True)
            return

        pin = ["taskset", "-c", str(args.core)]
        runner, peer = pin + [args.runner], pin + [args.peer]
        print("%-22s %10s %10s %8s %8s" % ("program", "runner ms", "lua5.4 ms", "best", "median"))
        worst = 0.0
        for label, wrapper in listed:
            mine, theirs, pairs = [], [], []
            for round_ in range(args.runs):
                order = [(runner, mine), (peer, theirs)]
                if round_ % 2:
                    order.reverse()
                outputs = {}
                for command, times in order:
                    seconds, text = run(command, wrapper)
                    times.append(seconds)
                    outputs[id(times)] = text
                if outputs[id(mine)] != outputs[id(theirs)]:
                    sys.exit("%s: the outputs differ:\n%s\n%s" % (label, outputs[id(mine)], outputs[id(theirs)]))
                pairs.append(mine[-1] / theirs[-1] if theirs[-1] > 0 else float("inf"))
            best = min(mine) / min(theirs) if min(theirs) > 0 else float("inf")
            worst = max(worst, best)
            print("%-22s %10.1f %10.1f %7.2fx %7.2fx" % (label, min(mine) * 1000, min(theirs) * 1000, best,
                                                       statistics.median(pairs)), flush=True)
        print("worst best-of-%d ratio: %.2fx" % (args.runs, worst))


if __name__ == "__main__":
    main()

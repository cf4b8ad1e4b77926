#!/usr/bin/env python3
"""The models' scene pass under callgrind: instructions and last-level cache misses a node.

Runs bench_model_submission's counted frames (the scene pass over 10,000 one-mesh model
nodes, after one frame to warm up) under callgrind with a 1 MiB last-level cache, collecting
inside those frames only, and prints the figures a node beside their limits. Exits 1 when a
figure is over its limit, 2 when the run could not be made or read.

    bench/callgrind_model_pass.py [build/release/bench/bench_model_submission] [--frames N]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

LIMIT_INSTRUCTIONS = 1400
LIMIT_LL_MISSES = 16
# The last-level cache the limits hold for: 1 MiB, 16 ways, 64-byte lines.
LL = "1048576,16,64"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "build", "release", "bench", "bench_model_submission")
    parser = argparse.ArgumentParser()
    parser.add_argument("program", nargs="?", default=default)
    parser.add_argument("--frames", type=int, default=2)
    args = parser.parse_args()
    if args.frames < 1:
        print("--frames must be at least 1", file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        command = ["valgrind", "--tool=callgrind", "--cache-sim=yes", "--LL=" + LL, "--collect-atstart=no",
                   "--toggle-collect=*CountedFrames*", "--callgrind-out-file=" + out, args.program, "--frames",
                   str(args.frames)]
        try:
            run = subprocess.run(command, capture_output=True, text=True)
        except FileNotFoundError:
            print("valgrind is not installed (scripts/install-deps.sh installs it)", file=sys.stderr)
            return 2
        found = re.search(r"^nodes (\d+) frames (\d+)$", run.stdout, re.M)
        if run.returncode != 0 or not found or not os.path.exists(out):
            print(run.stdout + run.stderr, file=sys.stderr)
            print("the counted run failed", file=sys.stderr)
            return 2
        events = totals = None
        with open(out) as f:
            for line in f:
                if line.startswith("events:"):
                    events = line.split()[1:]
                elif line.startswith("totals:") or (totals is None and line.startswith("summary:")):
                    totals = [int(v) for v in line.split()[1:]]
    if not events or not totals:
        print("no totals in the callgrind output", file=sys.stderr)
        return 2
    value = dict(zip(events, totals + [0] * (len(events) - len(totals))))
    drawn = int(found.group(1)) * int(found.group(2))
    instructions = value.get("Ir", 0) / drawn
    misses = (value.get("ILmr", 0) + value.get("DLmr", 0) + value.get("DLmw", 0)) / drawn
    print(f"models' scene pass, {found.group(1)} nodes, {found.group(2)} frames, LL {LL}:")
    print(f"  instructions a node    {instructions:8.1f}  (limit {LIMIT_INSTRUCTIONS})")
    print(f"  LL misses a node       {misses:8.2f}  (limit {LIMIT_LL_MISSES})")
    return 0 if instructions <= LIMIT_INSTRUCTIONS and misses <= LIMIT_LL_MISSES else 1


if __name__ == "__main__":
    sys.exit(main())

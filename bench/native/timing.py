#!/usr/bin/env python3
"""Times commands side by side: one run of each in turn, round after round, so
that a machine whose speed drifts (shared cores) slows all of them alike.

    timing.py [--runs N] [--warmup W] NAME=COMMAND ...

Prints one line per command: its name and the median, lowest and highest wall
time in seconds over the runs. Standard output of the commands is discarded;
a command that fails stops the timing with its standard error shown.
"""
import argparse
import shlex
import statistics
import subprocess
import sys
import time


def run(command):
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (done.returncode, " ".join(command), done.stderr.decode()[-2000:]))
    return seconds


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--warmup", type=int, default=1)
    ap.add_argument("commands", nargs="+", metavar="NAME=COMMAND")
    args = ap.parse_args()
    named = []
    for item in args.commands:
        name, _, command = item.partition("=")
        named.append((name, shlex.split(command)))
    for _ in range(args.warmup):
        for _, command in named:
            run(command)
    times = {name: [] for name, _ in named}
    for _ in range(args.runs):
        for name, command in named:
            times[name].append(run(command))
    for name, _ in named:
        t = times[name]
        print("%s %.3f %.3f %.3f" % (name, statistics.median(t), min(t), max(t)))


if __name__ == "__main__":
    main()

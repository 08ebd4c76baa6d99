#!/usr/bin/env python3
"""Runs tarnlocus on damaged copies of compressed and alignment inputs.

    corruption_sweep.py TARNLOCUS [--flips N] [--seed S] [--jobs J] [--threads 1,3]

From the bundled examples it makes a larger coordinate-sorted BAM, a CRAM of
small containers (and its reference), and bgzip copies of the reads (BED and
SAM) and the gene models (GTF). Each file is then cut at every BGZF block
boundary (a CRAM at every container boundary), given a stray byte after its
end, and given N single-bit flips at seeded random places. Every copy is
counted at each thread count, and each run is put in one of three classes:

  refused   status 2, no report rows, and exactly one "tarnlocus:" line
  intact    status 0 and the report and notes of the intact input
  other     anything else (a report that differs, a crash, a hang, ...)

The counts are printed per input and in all, with the copies whose outcome
(or message) differs between thread counts; each "other" run is listed.
Needs samtools on PATH. Files live in a temporary folder, removed at the end.
"""
import argparse
import concurrent.futures
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "native"))
from bgzf import block  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
EXAMPLES = os.path.join(ROOT, "examples")
TIMEOUT = 60


def bgzf(text, piece=20000):
    return b"".join(block(text[i:i + piece]) for i in range(0, len(text), piece)) + block(b"")


def bgzf_boundaries(data):
    """Offsets where a BGZF block ends (the last one is the file's end)."""
    at, ends = 0, []
    while at + 18 <= len(data) and data[at:at + 4] == b"\x1f\x8b\x08\x04":
        at += struct.unpack("<H", data[at + 16:at + 18])[0] + 1
        ends.append(at)
    return ends


def itf8(data, at):
    b0 = data[at]
    if b0 < 0x80:
        return b0, at + 1
    if b0 < 0xC0:
        return ((b0 & 0x3F) << 8) | data[at + 1], at + 2
    if b0 < 0xE0:
        return ((b0 & 0x1F) << 16) | (data[at + 1] << 8) | data[at + 2], at + 3
    if b0 < 0xF0:
        return ((b0 & 0x0F) << 24) | (data[at + 1] << 16) | (data[at + 2] << 8) | data[at + 3], at + 4
    return 0, at + 5


def ltf8_size(b0):
    for size, bound in ((1, 0x80), (2, 0xC0), (3, 0xE0), (4, 0xF0), (5, 0xF8), (6, 0xFC), (7, 0xFE), (8, 0xFF)):
        if b0 < bound:
            return size
    return 9


def cram_boundaries(data):
    """Offsets where a CRAM 3 container ends (after the 26-byte file definition)."""
    at, ends = 26, []
    while at + 4 <= len(data):
        length = struct.unpack("<i", data[at:at + 4])[0]
        p = at + 4
        for _ in range(4):  # reference id, start, span, records
            _, p = itf8(data, p)
        for _ in range(2):  # record counter, bases
            p += ltf8_size(data[p])
        _, p = itf8(data, p)  # blocks
        landmarks, p = itf8(data, p)
        for _ in range(landmarks):
            _, p = itf8(data, p)
        p += 4  # crc32
        at = p + length
        ends.append(at)
    return ends


def sh(cmd, cwd):
    subprocess.run(cmd, shell=True, check=True, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_inputs(work):
    """The intact inputs: name -> (path, the option it is given with)."""
    sh("samtools view -h -o reads.sam " + os.path.join(EXAMPLES, "reads.bam"), work)
    header, records = [], []
    with open(os.path.join(work, "reads.sam")) as f:
        for line in f:
            (header if line.startswith("@") else records).append(line)
    lengths = {m.group(1): int(m.group(2)) for m in (re.search(r"SN:(\S+)\tLN:(\d+)", h) for h in header) if m}
    rng = random.Random(7)
    with open(os.path.join(work, "ref.fa"), "w") as f:
        for name, size in lengths.items():
            f.write(">" + name + "\n" + "".join(rng.choice("ACGT") for _ in range(size)) + "\n")
    with open(os.path.join(work, "big.sam"), "w") as f:
        f.writelines(header)
        for k in range(8):
            for r in records:
                f.write("c%d_%s" % (k, r))
    sh("samtools sort -o big.bam big.sam && samtools view -h -o big_sorted.sam big.bam", work)
    sh("samtools view -C -T ref.fa --output-fmt-option seqs_per_slice=2000 -o big.cram big.bam", work)
    with open(os.path.join(work, "big_sorted.sam"), "rb") as f:
        open(os.path.join(work, "big.sam.gz"), "wb").write(bgzf(f.read()))
    with open(os.path.join(EXAMPLES, "reads.bed"), "rb") as f:
        open(os.path.join(work, "reads.bed.gz"), "wb").write(bgzf(f.read()))
    with open(os.path.join(EXAMPLES, "genes.gtf"), "rb") as f:
        open(os.path.join(work, "genes.gtf.gz"), "wb").write(bgzf(f.read(), 4000))
    return {"bam": ("big.bam", "-m"), "cram": ("big.cram", "-m"), "sam.gz": ("big.sam.gz", "-m"),
            "bed.gz": ("reads.bed.gz", "-m"), "gtf.gz": ("genes.gtf.gz", "-r")}


def run(tool, work, option, path, threads):
    args = {"-r": os.path.join(EXAMPLES, "genes.gtf"), "-v": os.path.join(EXAMPLES, "coverage.txt"),
            "-m": os.path.join(EXAMPLES, "reads.bed")}
    args[option] = path
    cmd = [tool, "-r", args["-r"], "-v", args["-v"], "-m", args["-m"], "--threads", str(threads),
           "--reference", os.path.join(work, "ref.fa")]
    env = dict(os.environ, REF_PATH=os.path.join(work, "no-ref-path"), REF_CACHE=os.path.join(work, "no-cache/%s"))
    try:
        p = subprocess.run(cmd, capture_output=True, timeout=TIMEOUT, env=env)
    except subprocess.TimeoutExpired:
        return None
    return p.returncode, p.stdout, [l for l in p.stderr.decode(errors="replace").splitlines() if l.startswith("tarnlocus:")]


def classify(outcome, intact):
    if outcome is None:
        return "other", "still running after %d s" % TIMEOUT
    status, out, said = outcome
    rows = out.count(b"\n") - 1 if out else 0
    if status == 2 and rows <= 0 and len(said) == 1:
        return "refused", said[0]
    if status == 0 and (out, said) == (intact[1], intact[2]):
        return "intact", ""
    return "other", "status %d, %d rows, said %r" % (status, rows, said[:3])


def damaged_copies(data, kind, flips, rng):
    """(label, bytes) of each damaged copy of an input."""
    ends = cram_boundaries(data) if kind == "cram" else bgzf_boundaries(data)
    for end in ends[:-1]:
        yield "cut at %d" % end, data[:end]
    yield "a byte after the end", data + b"x"
    for _ in range(flips):
        at, bit = rng.randrange(len(data)), rng.randrange(8)
        copy = bytearray(data)
        copy[at] ^= 1 << bit
        yield "bit %d of byte %d" % (bit, at), bytes(copy)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("tool")
    ap.add_argument("--flips", type=int, default=300)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--threads", default="1,3")
    ap.add_argument("--only", help="one input: bam, cram, sam.gz, bed.gz or gtf.gz")
    ap.add_argument("--keep", help="a folder to copy each input of an \"other\" run into (and its reference)")
    a = ap.parse_args()
    tool = os.path.abspath(a.tool)
    thread_counts = [int(t) for t in a.threads.split(",")]
    work = tempfile.mkdtemp(prefix="tarn-sweep-")
    try:
        inputs = make_inputs(work)
        rng = random.Random(a.seed)
        totals = {"refused": 0, "intact": 0, "other": 0}
        others = []
        messages = {}  # each refusal's message, numbers and file names taken out, and how often
        for kind, (name, option) in inputs.items():
            if a.only and kind != a.only:
                continue
            path = os.path.join(work, name)
            data = open(path, "rb").read()
            intact = {t: run(tool, work, option, path, t) for t in thread_counts}
            for t, outcome in intact.items():
                if outcome is None or outcome[0] != 0:
                    sys.exit("the intact %s gives status %s at %d threads" % (name, outcome and outcome[0], t))
            jobs = []
            with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
                for i, (label, copy) in enumerate(damaged_copies(data, kind, a.flips, rng)):
                    damaged = os.path.join(work, "%s.%d.%s" % (kind, i, name))
                    open(damaged, "wb").write(copy)
                    for t in thread_counts:
                        jobs.append((label, t, damaged, pool.submit(run, tool, work, option, damaged, t)))
                counts = {"refused": 0, "intact": 0, "other": 0}
                by_copy = {}  # each copy's outcomes at every thread count, which must agree
                for label, t, damaged, future in jobs:
                    verdict, detail = classify(future.result(), intact[t])
                    by_copy.setdefault(damaged, set()).add((verdict, detail))
                    counts[verdict] += 1
                    if verdict == "refused":
                        said = re.sub(r"\d+", "N", detail.replace(damaged, "FILE"))
                        messages[said] = messages.get(said, 0) + 1
                    if verdict == "other":
                        others.append("%s, %s, --threads %d: %s" % (kind, label, t, detail))
                        if a.keep:
                            os.makedirs(a.keep, exist_ok=True)
                            shutil.copy(damaged, a.keep)
                            shutil.copy(os.path.join(work, "ref.fa"), a.keep)
            uneven = sum(len(outcomes) > 1 for outcomes in by_copy.values())
            totals["uneven"] = totals.get("uneven", 0) + uneven
            for f in os.listdir(work):
                if f.startswith(kind + "."):
                    os.remove(os.path.join(work, f))
            for k in counts:
                totals[k] += counts[k]
            print("%-7s %5d runs: %5d refused (status 2, one message), %5d intact (status 0, the intact report), "
                  "%4d other; %d copies with another outcome at another thread count"
                  % (kind, len(jobs), counts["refused"], counts["intact"], counts["other"], uneven))
        print("%-7s %5d runs: %5d refused, %5d intact, %4d other; %d copies uneven across thread counts"
              % ("all", totals["refused"] + totals["intact"] + totals["other"], totals["refused"], totals["intact"],
                 totals["other"], totals.get("uneven", 0)))
        for said, n in sorted(messages.items(), key=lambda m: -m[1]):
            print("  %5d x %s" % (n, said))
        for line in others:
            print("  other: " + line)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Turns the bench generator's reads.bed into SAM, and writes the BED file that
SAM stands for, so that a report of the SAM (or a BAM/CRAM made from it) can be
compared with a report of the BED file (with --read-spans).

  sam_from_reads.py READS.bed OUT.sam OUT.bed [--nh all|none|some] [--seed N]

Each read line (chrom start end id:copies:hits score strand) becomes one
primary record: QNAME "s<id>", some with colons inside (s<id>:<a>:<b>, as
Illumina names end), and "_x<copies>" at the end when copies is not 1 (and
for some reads with 1 copy). CIGARs: mostly <n>M; some spliced (M N M, and a
D before the N), some with S, H, I, D, = and X. Reads with 2 to 20 hits get
hits - 1 secondary records (flag 256) elsewhere on the same chromosome, so the
records of a name are as many as its hits; reads with more hits get none, and
always carry NH. NH is on every record (all), on none (none: hits are the
records of the name), or on a random half of the reads (some). Unmapped
(flag 4) and supplementary (flag 2048) records of the same name are added
here and there: they must be left out, and do not count as hits.

OUT.bed holds, for every kept record, the line it stands for:
RNAME, POS-1, POS-1 + reference length, QNAME:copies:hits, MAPQ, strand, where
hits is NH, or the number of kept records of the name when there is no NH.
Lines of reads.bed that are not plain read lines (the track line, odd forms)
are skipped. The records of one read are adjacent (the file is grouped by
name); sort it with samtools for other orders.
"""
import argparse
import random
import re
import sys

READ = re.compile(r"^([^\t]+)\t(\d+)\t(\d+)\ts(\d+):(\d+):(\d+)\t[^\t]*\t([+-])$")


def read_lines(path):
    with open(path) as f:
        for raw in f:
            m = READ.match(raw.rstrip("\n"))
            if m:
                chrom, start, end, rid, copies, hits, strand = m.groups()
                yield chrom, int(start), int(end), int(rid), int(copies), int(hits), strand


def cigar_for(rng, n):
    """A CIGAR with n query bases aligned, and its reference length."""
    r = rng.random()
    if n >= 6 and r < 0.10:  # spliced
        a = rng.randint(1, n - 1)
        intron = rng.randint(50, 3000)
        return "%dM%dN%dM" % (a, intron, n - a), n + intron
    if n >= 8 and r < 0.14:  # spliced, a deletion before the intron
        a = rng.randint(2, n - 2)
        intron = rng.randint(50, 3000)
        return "%dM1D%dN%dM" % (a, intron, n - a), n + 1 + intron
    if n >= 8 and r < 0.22:  # clips, an insertion and a deletion
        a = rng.randint(1, n - 4)
        b = rng.randint(1, n - a - 3)
        c = n - a - b - 2
        return "3H2S%dM1I%dM2D%dM1S" % (a, b, c), n
    if n >= 4 and r < 0.27:  # = and X
        a = rng.randint(1, n - 2)
        return "%d=1X%d=" % (a, n - a - 1), n
    return "%dM" % n, n


def qname_for(rng, rid, copies):
    name = "s%d" % rid
    if rng.random() < 0.2:
        name += ":%d:%d" % (rid % 97, rid % 13)
    if copies != 1 or rng.random() < 0.3:
        name += "_x%d" % copies
    return name


def records_of(seed, number, line, lengths, nh_mode):
    """The SAM records of one read line: (flag, chrom, pos0, mapq, cigar, reflen, nh)."""
    chrom, start, end, rid, copies, hits, strand = line
    rng = random.Random(seed * 1000003 + number)
    qname = qname_for(rng, rid, copies)
    with_nh = hits > 20 or nh_mode == "all" or (nh_mode == "some" and rng.random() < 0.5)
    reverse = 16 if strand == "-" else 0
    mapq = 255 if hits == 1 else rng.randint(0, 60)
    cigar, reflen = cigar_for(rng, end - start)
    recs = [(reverse, chrom, start, mapq, cigar, reflen)]
    if 2 <= hits <= 20:
        for _ in range(hits - 1):
            c, rl = cigar_for(rng, end - start)
            pos = rng.randint(0, max(0, lengths[chrom] - rl))
            recs.append((256 | (16 if rng.random() < 0.5 else 0), chrom, pos, 0, c, rl))
    extra = []
    if rng.random() < 0.02:
        extra.append((4, "*", -1, 0, "*", 0))
    if rng.random() < 0.02:
        c, rl = cigar_for(rng, end - start)
        extra.append((2048 | reverse, chrom, max(0, start - 100), 0, c, rl))
    nh = hits if with_nh else None
    return qname, copies, nh, recs, extra


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("reads")
    ap.add_argument("sam")
    ap.add_argument("bed")
    ap.add_argument("--nh", choices=["all", "none", "some"], default="all")
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()

    # Pass 1: chromosome lengths (room for introns and placements).
    lengths = {}
    for line in read_lines(args.reads):
        lengths[line[0]] = max(lengths.get(line[0], 0), line[2] + 10000)
    # Pass 2: kept records of each name (with NH or not), for names without NH.
    per_name = {}
    for number, line in enumerate(read_lines(args.reads)):
        qname, _, _, recs, _ = records_of(args.seed, number, line, lengths, args.nh)
        per_name[qname] = per_name.get(qname, 0) + len(recs)
    # Pass 3: the SAM records and the BED lines they stand for.
    with open(args.sam, "w") as sam, open(args.bed, "w") as bed:
        sam.write("@HD\tVN:1.6\tSO:unsorted\n")
        for chrom in sorted(lengths):
            sam.write("@SQ\tSN:%s\tLN:%d\n" % (chrom, lengths[chrom]))
        for number, line in enumerate(read_lines(args.reads)):
            qname, copies, nh, recs, extra = records_of(args.seed, number, line, lengths, args.nh)
            hits = nh if nh is not None else per_name[qname]
            tag = "\tNH:i:%d" % nh if nh is not None else ""
            for flag, chrom, pos, mapq, cigar, reflen in recs + extra:
                sam.write("%s\t%d\t%s\t%d\t%d\t%s\t*\t0\t0\t*\t*%s\n" % (
                    qname, flag, chrom, pos + 1, mapq, cigar, tag))
                if flag & (4 | 2048):
                    continue
                bed.write("%s\t%d\t%d\t%s:%d:%d\t%d\t%s\n" % (
                    chrom, pos, pos + reflen, qname, copies, hits, mapq, "-" if flag & 16 else "+"))


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Writes a synthetic tarnlocus data set: gene models, mapped reads, clusters.

genes.bed     twelve-column BED, ISOFORMS models per gene name, EXONS exons each
reads.bed     six-column BED, read names id:copies:hits, a track line first
coverage.txt  a title line, ## cluster lines (column 2 chrom:start-end), depth lines

Genes lie apart from each other on CHROMOSOMES chromosomes, so every gene name
is one locus. Most reads fall in exons of expressed genes (both strands, mostly
sense), some in introns and flanks, the rest anywhere; a few are exact
duplicates, most map once, a few have 100 or more hits.

Options for the engines' differential test: --overlap places some genes over
the one before them (loci of other names and strands sharing reads), --odd
gives a share of the read lines an unusual but valid form (or a malformed one),
--shuffle writes the reads out of position order. Reads are kept in compact
arrays, so 20 million of them fit in a few hundred megabytes.
"""
import argparse
import array
import bisect
import os
import random
import sys


# The odd forms of --odd; the first is the plain form.
ODD_FORMS = ["plain", "leading zeros", "no counts in the name", "0 hits", "3-digit hits",
             "four name fields", "blank before the name", "carriage return", "more columns",
             "other score", "'.' strand", "end at start", "letters for the start",
             "reads-only chromosome", "track line"]


def parse_range(text):
    low, _, high = text.partition("-")
    return int(low), int(high or low)


def make_gene(rng, exons_range):
    """Exon (start, end) pairs relative to the gene start, in order."""
    exons, pos = [], 0
    for i in range(rng.randint(*exons_range)):
        if i:
            pos += rng.randint(200, 3000)  # intron
        length = rng.randint(100, 600)
        exons.append((pos, pos + length))
        pos += length
    return exons


def isoform_exons(rng, exons, k):
    """The first isoform has every exon; others skip an inner exon, start later
    in the first exon, or end at an earlier exon."""
    if k == 0 or len(exons) < 2:
        return list(exons)
    chosen = list(exons)
    kind = rng.randrange(3)
    if kind == 0 and len(chosen) >= 3:
        del chosen[rng.randrange(1, len(chosen) - 1)]
    elif kind == 1:
        s, e = chosen[0]
        chosen[0] = (s + rng.randint(0, (e - s) // 2), e)
    else:
        chosen = chosen[: rng.randint(2, len(chosen))]
    return chosen


def bed12(chrom, base, name, strand, exons, rng):
    start, end = base + exons[0][0], base + exons[-1][1]
    first, last = exons[0], exons[-1]
    if rng.random() < 0.05:  # non-coding: empty coding region at the end
        thick_start = thick_end = end
    else:
        thick_start = base + first[0] + (first[1] - first[0]) // 3
        thick_end = base + last[1] - (last[1] - last[0]) // 3
    sizes = ",".join(str(e - s) for s, e in exons) + ","
    starts = ",".join(str(base + s - start) for s, _ in exons) + ","
    return "\t".join(map(str, (chrom, start, end, name, 0, strand, thick_start, thick_end,
                               "0,0,0", len(exons), sizes, starts)))


def hits_count(rng):
    r = rng.random()
    if r < 0.80:
        return 1
    if r < 0.99:
        return rng.randint(2, 20)
    return rng.randint(100, 300)  # dropped by the read split filter


def copies_count(rng):
    c = 1
    while rng.random() < 0.4 and c < 1000:
        c += 1 + int(rng.random() * c)
    return c


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", required=True, help="directory to write into")
    ap.add_argument("--genes", type=int, default=1000, help="gene names (= loci)")
    ap.add_argument("--isoforms", default="1-3", help="isoforms per gene name, e.g. 1-3")
    ap.add_argument("--exons", default="3-6", help="exons per gene, e.g. 3-6")
    ap.add_argument("--chromosomes", type=int, default=4)
    ap.add_argument("--chrom-names", default="", help="comma list of names (default chr1, chr2, ...)")
    ap.add_argument("--chrom-length", type=int, default=0,
                    help="bases per chromosome (default: as long as the genes need)")
    ap.add_argument("--reads", type=int, default=1000000)
    ap.add_argument("--read-length", default="18-40")
    ap.add_argument("--clusters", type=int, default=0, help="cluster lines (default: one per 2 genes)")
    ap.add_argument("--gap", default="2000-20000", help="bases between genes, e.g. 2000-20000")
    ap.add_argument("--overlap", type=float, default=0.0,
                    help="share of genes placed over the gene before them on their chromosome")
    ap.add_argument("--odd", type=float, default=0.0,
                    help="share of read lines in an odd form (see ODD_FORMS)")
    ap.add_argument("--shuffle", action="store_true", help="reads out of position order")
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()

    rng = random.Random(args.seed)
    names = args.chrom_names.split(",") if args.chrom_names else [
        "chr%d" % (i + 1) for i in range(args.chromosomes)]
    iso_range, exon_range = parse_range(args.isoforms), parse_range(args.exons)
    read_range = parse_range(args.read_length)
    os.makedirs(args.out, exist_ok=True)

    # Genes, round-robin over the chromosomes, each well apart from the next
    # (or, with --overlap, some over the gene before them).
    gap_range = parse_range(args.gap)
    next_free = {c: 5000 for c in names}
    last_gene = {}  # chrom -> (base, length) of the gene placed last
    genes = []  # (chrom, base, strand, isoform exon lists, weight)
    with open(os.path.join(args.out, "genes.bed"), "w") as out:
        for g in range(args.genes):
            chrom = names[g % len(names)]
            exons = make_gene(rng, exon_range)
            if args.overlap > 0 and chrom in last_gene and rng.random() < args.overlap:
                prev_base, prev_length = last_gene[chrom]
                base = prev_base + rng.randint(0, prev_length)
            else:
                base = next_free[chrom] + rng.randint(*gap_range)
            next_free[chrom] = max(next_free[chrom], base + exons[-1][1])
            last_gene[chrom] = (base, exons[-1][1])
            r = rng.random()
            strand = "+" if r < 0.48 else "-" if r < 0.96 else "."
            isoforms = [isoform_exons(rng, exons, k) for k in range(rng.randint(*iso_range))]
            name = "GENE%05d" % (g + 1)
            for iso in isoforms:
                out.write(bed12(chrom, base, name, strand, iso, rng) + "\n")
            genes.append((chrom, base, strand, isoforms, rng.lognormvariate(0, 1.5)))
    length = {c: max(args.chrom_length, next_free[c] + 25000) for c in names}
    if args.chrom_length and any(next_free[c] + 1000 > args.chrom_length for c in names):
        sys.exit("genes do not fit chromosomes of %d bases" % args.chrom_length)

    # Reads.
    total_weight = sum(g[4] for g in genes)
    cumulative, acc = [], 0.0
    for g in genes:
        acc += g[4]
        cumulative.append(acc)
    def gene_read():
        pick = bisect.bisect_left(cumulative, rng.random() * total_weight)
        chrom, base, strand, isoforms, _ = genes[min(pick, len(genes) - 1)]
        exons = rng.choice(isoforms)
        n = rng.randint(*read_range)
        r = rng.random()
        if r < 0.85:  # in an exon
            s, e = rng.choice(exons)
            start = base + s + rng.randint(0, max(0, e - s - n))
        elif r < 0.95:  # anywhere in the gene, introns included
            start = base + rng.randint(exons[0][0], exons[-1][1])
        else:  # in the flanks, within the extension window
            if rng.random() < 0.5:
                start = base + exons[0][0] - rng.randint(1, 600)
            else:
                start = base + exons[-1][1] + rng.randint(0, 600)
        sense = strand if strand in "+-" else "+"
        read_strand = sense if rng.random() < 0.7 else ("-" if sense == "+" else "+")
        return chrom, max(0, start), n, read_strand

    # Reads in compact arrays, one set per chromosome, in the order made.
    class Reads:
        def __init__(self):
            self.start, self.end, self.id = array.array("q"), array.array("q"), array.array("q")
            self.copies, self.hits = array.array("q"), array.array("q")
            self.strand, self.form = array.array("u"), array.array("b")
    by_chrom = {}
    def keep(chrom, start, end, rid, copies, hits, strand, form):
        r = by_chrom.get(chrom)
        if r is None:
            r = by_chrom[chrom] = Reads()
        r.start.append(start); r.end.append(end); r.id.append(rid)
        r.copies.append(copies); r.hits.append(hits); r.strand.append(strand); r.form.append(form)
        return r, len(r.start) - 1

    for i in range(args.reads):
        if genes and rng.random() < 0.8:
            chrom, start, n, s = gene_read()
        else:
            chrom = rng.choice(names)
            n = rng.randint(*read_range)
            start, s = rng.randint(0, length[chrom] - n), rng.choice("+-")
        copies, hits = copies_count(rng), hits_count(rng)
        form = 0
        if args.odd > 0 and rng.random() < args.odd:
            form = rng.randint(1, len(ODD_FORMS) - 1)
            if ODD_FORMS[form] == "reads-only chromosome":
                chrom = "chrR"
        r, k = keep(chrom, start, start + n, i + 1, copies, hits, s, form)
        if rng.random() < 0.02:  # an exact duplicate line
            keep(chrom, start, start + n, i + 1, copies, hits, s, r.form[k])

    def line(chrom, r, k):
        start, end, form = r.start[k], r.end[k], ODD_FORMS[r.form[k]]
        name = "s%d:%d:%d" % (r.id[k], r.copies[k], r.hits[k])
        tail = "\n"
        if form == "leading zeros":
            return "%s\t%08d\t%08d\t%s\t0\t%s\n" % (chrom, start, end, name, r.strand[k])
        if form == "no counts in the name":
            name = "s%d" % r.id[k]
        elif form == "0 hits":
            name = "s%d:%d:0" % (r.id[k], r.copies[k])
        elif form == "3-digit hits":
            name = "s%d:%d:%03d" % (r.id[k], r.copies[k], r.hits[k] % 100)
        elif form == "four name fields":
            name = "HWI-ST1:8:%d:%d:%d" % (r.id[k], r.copies[k], r.hits[k])
        elif form == "blank before the name":
            name = " " + name
        elif form == "carriage return":
            tail = "\r\n"
        elif form == "more columns":
            tail = "\t255,0,0\tx\n"
        elif form == "other score":
            return "%s\t%d\t%d\t%s\t7\t%s\n" % (chrom, start, end, name, r.strand[k])
        elif form == "'.' strand":
            return "%s\t%d\t%d\t%s\t0\t.\n" % (chrom, start, end, name)
        elif form == "end at start":
            end = start
        elif form == "letters for the start":
            return "%s\tx%d\t%d\t%s\t0\t%s\n" % (chrom, start, end, name, r.strand[k])
        elif form == "track line":
            return 'track name=more\n'
        return "%s\t%d\t%d\t%s\t0\t%s%s" % (chrom, start, end, name, r.strand[k], tail)

    with open(os.path.join(args.out, "reads.bed"), "w") as out:
        out.write('track name=reads description="synthetic reads"\n')
        if args.shuffle:
            every = [(c, k) for c in by_chrom for k in range(len(by_chrom[c].start))]
            rng.shuffle(every)
            out.writelines(line(c, by_chrom[c], k) for c, k in every)
        else:
            for chrom in sorted(by_chrom):  # by chromosome, then start, stable
                r = by_chrom[chrom]
                order = sorted(range(len(r.start)), key=r.start.__getitem__)
                for at in range(0, len(order), 100000):
                    out.write("".join(line(chrom, r, k) for k in order[at:at + 100000]))

    # Clusters over exons, and depth lines that are not cluster lines.
    clusters = args.clusters or max(1, len(genes) // 2)
    with open(os.path.join(args.out, "coverage.txt"), "w") as out:
        out.write("##id:start-stop\tlocation\tstrand\tlength\t.\treads\t.\t.\tscore\n")
        for k in range(clusters):
            chrom, base, strand, isoforms, _ = rng.choice(genes)
            s, e = rng.choice(isoforms[0])
            cs = base + s + rng.randint(-50, 50)
            ce = max(cs + 20, base + e + rng.randint(-50, 50))
            out.write("##c%d:%d-%d\t%s:%d-%d\t%s\t%d\t.\t%d\t.\t.\t%.2f\n" % (
                k + 1, cs, ce, chrom, max(0, cs), ce, strand, ce - cs, rng.randint(5, 500), rng.random()))
            out.write("%s\t%d\t%d\n" % (chrom, cs, rng.randint(1, 50)))


if __name__ == "__main__":
    main()

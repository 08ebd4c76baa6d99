#!/usr/bin/env python3
"""Writes examples/genes.gtf and examples/reads.sam from the BED examples.

The GTF carries each BED12 model as a transcript with its exons, CDS and
start and stop codons written apart from the CDS (as Ensembl and GENCODE write
them); the SAM has one record per read line, QNAME id_xCOPIES and the hit
count in NH. Run from the top of the repository, then
    samtools sort -o examples/reads.bam examples/reads.sam && rm examples/reads.sam
"""
import sys
genes = [l.rstrip('\n').split('\t') for l in open('examples/genes.bed') if l.strip()]
out = open('examples/genes.gtf', 'w')
out.write('#!genome-build example\n')
def pieces(exons, a, b):
    return [(max(s, a), min(e, b)) for s, e in exons if min(e, b) > max(s, a)]
def exonic_span(exons, strand, at_start, n=3):
    # the first (at_start) or last n exonic bases of the given exon list, as pieces
    bases = []
    for s, e in exons:
        bases.extend(range(s, e))
    sel = bases[:n] if at_start else bases[-n:]
    res = []
    for b in sel:
        if res and res[-1][1] == b: res[-1] = (res[-1][0], b + 1)
        else: res.append((b, b + 1))
    return res
tcount = {}
for f in genes:
    chrom, start, end, name, _, strand, ts, te = f[0], int(f[1]), int(f[2]), f[3], f[4], f[5], int(f[6]), int(f[7])
    sizes = [int(x) for x in f[10].rstrip(',').split(',')]
    starts = [int(x) for x in f[11].rstrip(',').split(',')]
    exons = [(start + s, start + s + z) for s, z in zip(starts, sizes)]
    tcount[name] = tcount.get(name, 0) + 1
    tid = '%s-T%d' % (name, tcount[name])
    attr = 'gene_id "%s"; transcript_id "%s"; gene_name "%s";' % (name, tid, name)
    def w(feat, s, e):
        out.write('\t'.join([chrom, 'example', feat, str(s + 1), str(e), '.', strand, '.', attr]) + '\n')
    w('transcript', start, end)
    for s, e in exons: w('exon', s, e)
    if te > ts:
        coding = pieces(exons, ts, te)
        if strand == '+':
            stop = exonic_span(coding, strand, False); startc = exonic_span(coding, strand, True)
            cds = pieces(coding, coding[0][0], stop[0][0])
        elif strand == '-':
            stop = exonic_span(coding, strand, True); startc = exonic_span(coding, strand, False)
            cds = pieces(coding, stop[-1][1], coding[-1][1])
        else:
            stop, startc, cds = [], [], coding
        for s, e in cds: w('CDS', s, e)
        for s, e in startc: w('start_codon', s, e)
        for s, e in stop: w('stop_codon', s, e)
out.close()
# reads.bed -> SAM
lens = {}
sam = []
for l in open('examples/reads.bed'):
    f = l.rstrip('\n').split('\t')
    if len(f) < 6 or l.startswith('track'): continue
    chrom, s, e, name, score, strand = f[0], int(f[1]), int(f[2]), f[3], f[4], f[5]
    parts = name.split(':')
    rid, copies, hits = parts[0], parts[1], parts[2]
    lens[chrom] = max(lens.get(chrom, 0), e + 1000)
    sam.append('\t'.join([rid + '_x' + copies, '16' if strand == '-' else '0', chrom, str(s + 1), score,
                          '%dM' % (e - s), '*', '0', '0', '*', '*', 'NH:i:' + hits]))
with open('examples/reads.sam', 'w') as o:
    o.write('@HD\tVN:1.6\tSO:unsorted\n')
    for c in sorted(lens): o.write('@SQ\tSN:%s\tLN:%d\n' % (c, lens[c]))
    o.write('@PG\tID:example\tPN:example\n')
    for r in sam: o.write(r + '\n')

#!/usr/bin/env python3
"""Draws time against threads from timing.py's output as an SVG, by hand:

    plot.py TIMINGS OUT.svg

TIMINGS has lines "NAME-THREADS median low high"; one line per NAME.
"""
import sys

LABELS = {
    "bare": "bare parsing loop",
    "plain": "native, plain BED",
    "bgzip": "native, bgzip BED",
    "gzip": "native, gzip BED",
    "shuffled": "native, BED in read order",
    "fc": "featureCounts (SAM)",
    "bam": "native, BAM",
    "models": "native, 100,000 models, no reads",
}
COLOURS = ["#1b9e77", "#d95f02", "#7570b3", "#e7298a", "#66a61e", "#e6ab02", "#a6761d"]


def main():
    series = {}
    for line in open(sys.argv[1]):
        name, median = line.split()[:2]
        kind, _, threads = name.rpartition("-")
        series.setdefault(kind, []).append((int(threads), float(median)))
    counts = sorted({t for points in series.values() for t, _ in points})
    top = max(s for points in series.values() for _, s in points) * 1.05
    w, h, left, right, up, down = 760, 440, 60, 250, 20, 50
    pw, ph = w - left - right, h - up - down

    def x(t):
        return left + pw * (counts.index(t) / max(len(counts) - 1, 1))

    def y(s):
        return up + ph * (1 - s / top)

    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="sans-serif" font-size="12">' % (w, h),
           '<rect width="100%" height="100%" fill="white"/>',
           '<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="black"/>' % (left, up + ph, left + pw, up + ph),
           '<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="black"/>' % (left, up, left, up + ph)]
    for t in counts:
        out.append('<text x="%.1f" y="%d" text-anchor="middle">%d</text>' % (x(t), up + ph + 18, t))
    out.append('<text x="%.1f" y="%d" text-anchor="middle">threads</text>' % (left + pw / 2, h - 8))
    step = 10 ** len(str(int(top))) / 10 if top >= 1 else 0.1
    while top / step > 8:
        step *= 2
    v = 0.0
    while v <= top:
        out.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="#ddd"/>' % (left, y(v), left + pw, y(v)))
        out.append('<text x="%d" y="%.1f" text-anchor="end">%g</text>' % (left - 6, y(v) + 4, v))
        v += step
    out.append('<text x="14" y="%.1f" transform="rotate(-90 14 %.1f)" text-anchor="middle">seconds</text>' % (up + ph / 2, up + ph / 2))
    for i, (kind, points) in enumerate(sorted(series.items())):
        colour = COLOURS[i % len(COLOURS)]
        points.sort()
        path = " ".join("%.1f,%.1f" % (x(t), y(s)) for t, s in points)
        out.append('<polyline fill="none" stroke="%s" stroke-width="2" points="%s"/>' % (colour, path))
        for t, s in points:
            out.append('<circle cx="%.1f" cy="%.1f" r="3" fill="%s"/>' % (x(t), y(s), colour))
        ly = up + 14 + 18 * i
        out.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="%s" stroke-width="2"/>' % (left + pw + 16, ly - 4, left + pw + 36, ly - 4, colour))
        out.append('<text x="%d" y="%d">%s</text>' % (left + pw + 42, ly, LABELS.get(kind, kind)))
    out.append("</svg>")
    open(sys.argv[2], "w").write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()

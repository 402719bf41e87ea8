#!/usr/bin/env python3
"""Draws what the example chain produced, as one SVG picture.

usage: plot.py WORK_DIR [OUT.svg]

Reads the work directory that run_chain.py left (its zone/ and tmp/) and
draws, seen from above (x right, y up) and from the side (x right, z up):
the closed level contours of zlclose (grey), its sharp corners (red dots),
the pocket rings of ringpath (blue), every tool path result file
(zone/outil*.res: cuts in black, link moves in orange) and the concave
samples that cornerpick kept (green dots). OUT.svg defaults to
WORK_DIR/chain.svg.
"""
import glob
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sample_part import END, framed_records  # noqa: E402

SIZE = 480          # pixels of each view
MARGIN = 30
SEPARATOR = 90000.0  # coordinates above this mark separators, breaks and markers


def read(path):
    with open(path, "rb") as f:
        return f.read()


def records(path, fmt):
    """The records of a framed file decoded with struct format `fmt`;
    shorter records are skipped."""
    n = struct.calcsize(fmt)
    out = []
    for r in framed_records(read(path)):
        if len(r) >= n:
            out.append(struct.unpack_from(fmt, r))
    return out


def runs(points):
    """Splits (x, y, z, ...) points into runs at separators."""
    out, cur = [], []
    for p in points:
        if abs(p[0]) >= SEPARATOR or abs(p[1]) >= SEPARATOR:
            if cur:
                out.append(cur)
            cur = []
        else:
            cur.append(p)
    if cur:
        out.append(cur)
    return out


def level_contours(tmp):
    out = []
    for path in sorted(glob.glob(os.path.join(tmp, "niv*.tmp"))):
        out += runs(records(path, "<fffi"))
    return out


def rings(work):
    """The ring files that run_chain.py kept (the path stage consumes
    them), else those still in the exchange directory."""
    out = []
    kept = sorted(glob.glob(os.path.join(work, "rings", "pm*.*")))
    for path in kept or sorted(glob.glob(os.path.join(work, "tmp", "pm*.*"))):
        out += runs(records(path, "<fff"))
    return out


def tool_paths(zone):
    """Moves ((x0, y0, z0), (x1, y1, z1), is_link) of every result file:
    the move into a point is a link move when the point's code is -1001."""
    moves = []
    for path in sorted(glob.glob(os.path.join(zone, "outil*.res"))):
        with open(path, encoding="latin-1") as f:
            lines = f.read().splitlines()[1:]
        last = None
        for line in lines:
            try:
                x, y, z = float(line[0:10]), float(line[10:20]), float(line[20:30])
                code = int(line[30:36])
            except ValueError:
                continue
            if x >= SEPARATOR:
                continue
            if last is not None:
                moves.append((last, (x, y, z), code == -1001))
            last = (x, y, z)
    return moves


def concave_samples(tmp):
    """(x, c, z) of the samples that cornerpick kept: a line record holds its
    coordinate c, then (x, z) samples up to the line's end record."""
    path = os.path.join(tmp, "outil.usi")
    if not os.path.exists(path):
        return []
    out, c = [], None
    for r in framed_records(read(path))[1:]:
        if len(r) == 4:
            c = struct.unpack("<f", r)[0]
        elif len(r) == 8 and c is not None:
            x, z = struct.unpack("<ff", r)
            if x < SEPARATOR and z < SEPARATOR:
                out.append((x, c, z))
    return out


class View:
    """One view: maps two of the three coordinates into a square of the
    picture at (left, top)."""

    def __init__(self, left, top, title, axes, box):
        self.left, self.top, self.title, self.axes = left, top, title, axes
        (u0, u1), (v0, v1) = box
        span = max(u1 - u0, v1 - v0) or 1.0
        self.scale = (SIZE - 2 * MARGIN) / span
        self.u0, self.v0 = u0, v0
        self.items = []

    def xy(self, p):
        u, v = p[self.axes[0]], p[self.axes[1]]
        return (self.left + MARGIN + (u - self.u0) * self.scale,
                self.top + SIZE - MARGIN - (v - self.v0) * self.scale)

    def line(self, pts, colour, width=1.0):
        if len(pts) < 2:
            return
        d = " ".join("%.2f,%.2f" % self.xy(p) for p in pts)
        self.items.append('<polyline points="%s" fill="none" stroke="%s" stroke-width="%.1f"/>'
                          % (d, colour, width))

    def dot(self, p, colour, r=2.5):
        x, y = self.xy(p)
        self.items.append('<circle cx="%.2f" cy="%.2f" r="%.1f" fill="%s"/>' % (x, y, r, colour))

    def svg(self):
        frame = '<rect x="%d" y="%d" width="%d" height="%d" fill="white" stroke="#888"/>' % (
            self.left, self.top, SIZE, SIZE)
        label = '<text x="%d" y="%d" font-family="sans-serif" font-size="14">%s</text>' % (
            self.left + 8, self.top + 18, self.title)
        return "\n".join([frame, label] + self.items)


def bounds(points):
    xs = [p[0] for p in points] or [0.0]
    ys = [p[1] for p in points] or [0.0]
    zs = [p[2] for p in points] or [0.0]
    return (min(xs), max(xs)), (min(ys), max(ys)), (min(zs), max(zs))


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    work = os.path.abspath(sys.argv[1])
    out = sys.argv[2] if len(sys.argv) == 3 else os.path.join(work, "chain.svg")
    zone, tmp = os.path.join(work, "zone"), os.path.join(work, "tmp")

    contours = level_contours(tmp)
    corner_path = os.path.join(tmp, "corner.res")
    corners = records(corner_path, "<fff") if os.path.exists(corner_path) else []
    pocket_rings = rings(work)
    moves = tool_paths(zone)
    samples = concave_samples(tmp)

    everything = [p for c in contours for p in c] + list(corners) + [p for r in pocket_rings for p in r]
    everything += [p for m in moves for p in m[:2]] + samples
    bx, by, bz = bounds([p for p in everything if abs(p[2]) < END])
    top = View(0, 0, "from above (x, y)", (0, 1), (bx, by))
    side = View(SIZE + 20, 0, "from the side (x, z)", (0, 2), (bx, bz))

    for view in (top, side):
        for c in contours:
            view.line(c, "#999")
        for r in pocket_rings:
            view.line(r, "#2a6fdb")
        for a, b, link in moves:
            view.line([a, b], "#f28c28" if link else "black", 1.2 if link else 0.8)
        for p in corners:
            view.dot(p, "#d62728")
        for p in samples:
            view.dot(p, "#2ca02c", 1.5)

    legend = ('<text x="0" y="%d" font-family="sans-serif" font-size="12">'
              'grey: level contours  red: sharp corners  blue: pocket rings  '
              'black: cuts  orange: link moves  green: concave samples</text>') % (SIZE + 20)
    with open(out, "w", encoding="ascii") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d">\n' % (2 * SIZE + 20, SIZE + 30))
        f.write(top.svg() + "\n" + side.svg() + "\n" + legend + "\n</svg>\n")
    print(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())

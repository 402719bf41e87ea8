#!/usr/bin/env python3
"""Runs every program on a generated zone and prints one table: program,
scale, wall time, the program's own peak memory (GNU time on the child),
the floor's time (bench_floor reading the run's inputs once and writing as
many records of the same sizes, buffered) and the ratio of the two.

usage: run_all.py [--build DIR] [--floor PATH] [--scales 1,2] [--only a,b]
                  [--keep] [--runs N]
  --build   directory holding the programs (default build/default)
  --floor   the floor program (default <build>/bench/bench_floor)
  --scales  input sizes as multiples of the bench size (default 1)
  --only    programs to run (default all; "offset" is the offset timing)
  --keep    leave the generated zones (their paths are printed)
  --runs    runs of each bench, each on a zone of its own with its floor
            right after it; the table gives the medians (default 5)

Scale 1 is the size of each bench below; scale s multiplies its count of
sections, pieces, contours, lines or points. Scales past a program's tables
are skipped (MAX_SCALE); the closer's levels stay 999.
"""
import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import zlslice_bench  # noqa: E402  (section files and the framing)

framed = zlslice_bench.framed
from sample_part import snapshot  # noqa: E402  (which files a run wrote; on the path through zlslice_bench)


# --- zones ---------------------------------------------------------------

# Where the zones go: a directory of the run's own under $TMPDIR, marked (on
# ext4) as the top of a directory tree, so that each zone made in it starts
# in a block group of its own. A file system that has just deleted files
# passes over their inodes for a few minutes when it makes new ones, and
# zlclose deletes a thousand scratch files per run: a zone beside the one
# of the run before would pay for them.
ZONES = None
FS_IOC_GETFLAGS, FS_IOC_SETFLAGS, FS_TOPDIR_FL = 0x80086601, 0x40086602, 0x00020000


def zones_directory():
    global ZONES
    if ZONES is None:
        ZONES = tempfile.mkdtemp(prefix="kvl_bench_")
        try:
            import array
            import fcntl
            fd = os.open(ZONES, os.O_RDONLY)
            try:
                flags = array.array("l", [0])
                fcntl.ioctl(fd, FS_IOC_GETFLAGS, flags, True)
                flags[0] |= FS_TOPDIR_FL
                fcntl.ioctl(fd, FS_IOC_SETFLAGS, flags, True)
            finally:
                os.close(fd)
        except (OSError, ImportError):
            pass   # another file system: the zones stay side by side
    return ZONES


class Zone:
    def __init__(self, name):
        self.root = tempfile.mkdtemp(prefix="%s_" % name, dir=zones_directory())
        self.zone, self.tmp, self.home = (os.path.join(self.root, d) for d in ("zone", "tmp", "home"))
        for d in (self.zone, self.tmp, os.path.join(self.home, "config"), os.path.join(self.root, "env")):
            os.makedirs(d, exist_ok=True)
        self.write(os.path.join(self.home, "config", "environ.cfg"),
                   "[path]\r\nENV = %s\r\n" % os.path.join(self.root, "env"))
        self.write(os.path.join(self.root, "env", "environ.cfg"), "")
        texts = "".join("text %d\r\n" % i for i in range(1, 201))
        self.write(os.path.join(self.home, "textg.eng"), texts)
        self.inputs = []
        # The bytes of each input, for those the run removes (the floor
        # reads every input the run was given).
        self.kept = {}
        # Outputs the run writes more than once (base name: times), each
        # time in full: the floor writes them as often.
        self.rewritten = {}

    def env(self):
        return {"KVLHOME": self.home, "KVLZONE": self.zone, "KVLTMPDIR": self.tmp, "KVLUNITS": "mm",
                "KVLLANG": "eng", "TXTPATH": self.home, "CFGPATH": os.path.join(self.home, "cfg"),
                "PATH": "/usr/bin:/bin"}

    @staticmethod
    def write(path, data):
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("ascii"))

    def input(self, where, name, data):
        path = os.path.join(self.tmp if where == "tmp" else self.zone, name)
        self.write(path, data)
        self.inputs.append(path)
        self.kept[path] = data

    def restore_removed(self):
        # Inputs the run removed (multipass deletes its pass file), written
        # again as they were given to it.
        for path in self.inputs:
            if not os.path.exists(path) and path in self.kept:
                self.write(path, self.kept[path])

    def params(self, values):
        self.input("tmp", "outil.par", "".join("%14.5f   : %3d\r\n" % (values.get(i, 0.0), i)
                                               for i in range(1, 141)))


def point_line(x, y, z, code):
    fmt = "%10.2f%10.2f%10.2f%6d\r\n" if x > 90000.0 else "%10.3f%10.3f%10.3f%6d\r\n"
    return fmt % (x, y, z, code)


def result_header(v):
    return "%10.2f%10d%10d%6d\r\n" % (v, 0, 0, 0)


# --- the benches -----------------------------------------------------------
# Each returns the program's name and prepares its zone.

def zlslice_zone(z, s):
    sections, points, levels = 2000 * s, 1000, 425
    step = 44.0 / levels
    z.params({1: 1.0, 2: 1.0, 9: 0.05, 19: step})
    z.input("tmp", "usi.x", zlslice_bench.section_file(False, sections, points))
    z.input("tmp", "usi.y", zlslice_bench.section_file(True, sections, points))
    return "zlslice", "%d+%d sections x %d points, %d levels" % (sections, sections, points, levels)


def zlclose_zone(z, s):
    # 999 levels of 50 pieces: five circles of ten pieces each per level.
    import math
    levels, circles = 999, 5 * s
    z.input("tmp", "opt01", " 0.01\r\n")
    z.input("tmp", "level.tmp", "".join("%4d%9.2f\r\n" % (n, 0.1 * n) for n in range(1, levels + 1)))
    brk = struct.pack("<fffi", 99999.0, 99999.0, 99999.0, 999)
    for n in range(1, levels + 1):
        zl = 0.1 * n
        recs = []
        for c in range(circles):
            cx, cy, r = 30.0 * (c % 10), 30.0 * (c // 10), 10.0 + 0.001 * n
            for piece in range(10):
                for k in range(9):
                    a = 2.0 * math.pi * (piece * 8 + k) / 80.0
                    recs.append(struct.pack("<fffi", cx + r * math.cos(a), cy + r * math.sin(a), zl, 0))
                recs.append(brk)
        z.input("tmp", "plan%d.tmp" % n, framed(recs))
    return "zlclose", "%d levels x %d pieces" % (levels, 10 * circles)


def multipass_zone(z, s):
    # Strategy 710: 16000 contours of 8 points. Pairs of contours share an
    # end; the file lists the first halves of the pairs, then the second
    # halves, so that every join is found far down the file.
    contours = 16000 * s
    z.params({1: 1.0, 2: 1.0, 4: 1.0, 17: 99999.0, 18: 20.0, 20: 1.0, 28: 710.0})
    side = int(contours ** 0.5) + 1
    lines = [result_header(1.0)]
    pairs = contours // 2
    for half in range(2):
        for p in range(pairs):
            x0, y0 = 3.0 * (p % side), 3.0 * (p // side)
            lines.append(point_line(x0, y0, 10.0, -1001))
            for k in range(8):
                x = x0 + (0.1 * k if half == 0 else 0.7 + 0.1 * k)
                lines.append(point_line(x, y0 + 0.05 * half, -1.0, -1003))
            lines.append(point_line(x0 + 1.5, y0, 10.0, -1001))
    z.input("tmp", "1234.res", "".join(lines))
    # The passes are put in place as the result file, which the reordering
    # then writes again.
    z.rewritten["outil1.res"] = 2
    return "multipass", "strategy 710, %d contours" % contours


def cornerpick_zone(z, s):
    # 30000 lines of 30 points, 0.25 apart (radius 5: windows of 81 lines),
    # over a surface with a crease; line coordinates stay below 90000 up to
    # scale 10.
    nlines, points = 30000 * s, 30
    z.params({1: 1.0, 2: 1.0, 5: 5.0, 7: 1.0, 18: 100.0})
    recs = [struct.pack("<fi", 0.0, 7)]
    for l in range(nlines):
        c = 0.25 * l
        recs.append(struct.pack("<f", c))
        for k in range(points):
            x = 2.0 * k
            recs.append(struct.pack("<ff", x, abs(x - 30.0) * 0.5 + 0.1 * ((l * 7) % 5)))
        recs.append(struct.pack("<ff", 99999.0, 99999.0))
    z.input("zone", "outil1.usi", framed(recs))
    return "cornerpick", "%d lines x %d points" % (nlines, points)


def pocketpath_zone(z, s):
    # Analysis stage: 99 square pockets of 101 points (202 at scale 2) over
    # 50000 3-D points in lines.
    import math
    per = 101 * s
    params = {1: 1.0, 2: 1.0, 3: 2.0, 38: 0.0, 42: 0.0, 50: 3.0}
    z.params(params)
    z.input("zone", "outil1.par", "".join("%14.5f   : %3d\r\n" % (params.get(i, 0.0), i) for i in range(1, 141)))
    z.input("tmp", "pocket.tmp", "")
    iso = []
    for j in range(200):
        for i in range(250):
            iso.append(" %.3f %.3f %.3f 0\r\n" % (1.2 * i, 1.5 * j, math.sin(0.1 * i) + math.cos(0.07 * j)))
        iso.append(" 99999. 0. 0. 0\r\n")
    z.input("tmp", "iso2.dat", "".join(iso))
    recs = []
    for p in range(99):
        x0, y0, w = 30.0 * (p % 10), 30.0 * (p // 10), 20.0
        side = (per - 1) // 4
        pts = []
        for k in range(per - 1):
            e, f = divmod(k, side) if k < 4 * side else (3, side)
            t = w * f / side
            pts.append([(x0 + t, y0), (x0 + w, y0 + t), (x0 + w - t, y0 + w), (x0, y0 + w - t)][e % 4])
        pts.append(pts[0])
        for x, y in pts:
            recs.append(struct.pack("<fffi", x, y, 0.0, 0))
        recs.append(struct.pack("<fffi", 99999.0, 0.0, 0.0, 0))
    z.input("tmp", "inter.tmp", framed(recs))
    return "pocketpath", "analysis, 99 pockets x %d points, 50000 3-D points" % per


def ringpath_zone(z, s):
    # One rippled pocket of 2000 points with four islands, rings 2 apart.
    import math
    n = 2000 * s
    z.params({1: 1.0, 2: 1.0, 7: 2.0, 44: 3.0})
    recs = [struct.pack("<fff", 99999.0, 99999.0, 99999.0)]
    for i in range(n + 1):
        a = 2.0 * math.pi * (i % n) / n
        r = 100.0 + 5.0 * math.sin(10 * a)
        recs.append(struct.pack("<fff", r * math.cos(a), r * math.sin(a), 0.0))
    for cx, cy in ((40.0, 0.0), (-40.0, 0.0), (0.0, 40.0), (0.0, -40.0)):
        recs.append(struct.pack("<fff", 99999.0, 99999.0, 99999.0))
        for i in range(101):
            a = -2.0 * math.pi * (i % 100) / 100
            recs.append(struct.pack("<fff", cx + 10.0 * math.cos(a), cy + 10.0 * math.sin(a), 0.0))
    recs.append(struct.pack("<fff", 99999.0, 99999.0, 99999.0))
    z.input("tmp", "courbe.bin", framed(recs))
    return "ringpath", "pocket of %d points, 4 islands, step 2" % n


def direct_file(descriptor, length, records):
    """A direct record file: 160-byte header, the descriptor, a free block
    of 128 bytes, then the records of `length` bytes."""
    first = 160 + (len(descriptor) + 1 if descriptor else 0)
    end = first + 128 + len(records) * length
    h = struct.pack("<IIIIII", 0x4C56524B, 0xFFFFFFFF, end, first, len(records), 0) + bytes(128)
    h += bytes([1, 1, 0, 1 if descriptor else 0]) + bytes(4)
    body = b"".join(records)
    assert all(len(r) == length for r in records)
    return h + (descriptor.encode("ascii") + b"\0" if descriptor else b"") + bytes(128) + body


def pathlift_zone(z, s):
    # 200000 path lines: contours of 20 points on a plate of two faces (z 0
    # and z 20), joined by horizontal link moves that the drop checks.
    lines_wanted = 200000 * s
    z.params({1: 1.0, 2: 1.0, 3: 3.0, 18: 1.0, 20: 2.0, 44: 3.0})
    z.input("zone", "outil1.zma", " 8\r\n")
    rects = [(-100.0, 50.0, -50.0, 50.0, 0.0), (50.0, 150.0, -50.0, 50.0, 20.0)]
    words, dims = [], []
    for x0, x1, y0, y1, zz in rects:
        first = len(words) + 1
        words += [5.0, 0.0, 0.0, 1.0]
        for vx, vy in ((x0, y0), (x1, y0), (x1, y1), (x0, y1), (x0, y0)):
            words += [vx, vy, zz]
        end = len(words) + 1
        dims.append(struct.pack("<15f", first, end, x0, x1, y0, y1, zz, zz, 0.0, 0.0, 10.0, 0.0, 0.0, 0.0, 0.0))
    dim_recs = [struct.pack("<15f", len(rects) + 1, *([0.0] * 14))] + dims
    z.input("zone", "base.dim", direct_file("015R ", 60, dim_recs))
    z.input("zone", "base.res", direct_file("001R ", 4, [struct.pack("<f", w) for w in words]))
    part = [struct.pack("<12f", 10, 1, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0)]
    part += [bytes(48)] * 8
    part.append(struct.pack("<12f", 1, 0, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0))
    z.input("zone", "basepart.bas", direct_file("012R ", 48, part))
    e = -1.0e30  # not used by the reader beyond the box
    visu = [struct.pack("<3f", 99999.0, 99999.0, 99999.0), struct.pack("<3f", -100, -50, 0),
            struct.pack("<3f", 150, 50, 20), struct.pack("<3f", 99999.0, 99999.0, 99999.0)]
    del e
    z.input("zone", "basevisu.bas", direct_file("003R ", 12, visu))
    out = [result_header(3.0)]
    count, k = 1, 0
    while count < lines_wanted:
        x0 = -90.0 + (k % 200) * 1.2
        y0 = -40.0 + ((k // 200) % 80) * 1.0
        zc = 20.0 if x0 > 50.0 else 0.0
        out.append(point_line(x0, y0, zc + 1.0, -1001))
        out.append(point_line(x0, y0, zc, -1002))
        for i in range(1, 20):
            out.append(point_line(x0 + 0.05 * i, y0, zc, -1003))
        out.append(point_line(x0 + 1.0, y0, zc + 1.0, -1001))
        count += 22
        k += 1
    z.input("zone", "outil1.res", "".join(out))
    return "pathlift", "%d path lines, %d link moves" % (count, 2 * k)


BENCHES = [("zlslice", zlslice_zone), ("zlclose", zlclose_zone), ("pathlift", pathlift_zone),
           ("multipass", multipass_zone),
           ("cornerpick", cornerpick_zone), ("pocketpath", pocketpath_zone), ("ringpath", ringpath_zone)]


# Scales past the programs' tables: 20000 contour points of the analysis,
# 50000 contours of the reordering, 500000 path points of pathlift, the
# 5000-point work polygon of ringpath's curves.
MAX_SCALE = {"pocketpath": 2, "multipass": 3, "pathlift": 2, "ringpath": 2}


# --- measuring ---------------------------------------------------------------

def framed_records(data):
    """Record count of a framed file, or None when it is not one."""
    if not data or data[0] != 75:
        return None
    i, n, count = 1, len(data), 0
    while i < n:
        ln = data[i]
        if ln == 130:
            return count
        if ln == 0:
            i += 2
            count += 1
            continue
        size = 128 if ln == 129 else ln
        if ln > 129 or i + size + 1 >= n:
            return None
        i += size + 2
        if ln != 129:
            count += 1
    return None


def records_of(path):
    with open(path, "rb") as f:
        data = f.read()
    r = framed_records(data)
    if r is not None:
        return r
    if data.count(b"\n") > 0:
        return data.count(b"\n")
    return max(1, len(data) // 8)


TIME = "/usr/bin/time"


def run_child(argv, env):
    """Runs argv; returns wall time, the child's own peak memory in KiB,
    exit status and standard error. The peak comes from GNU time, which
    forks the program from its own small process: a child forked from this
    script would start with the script's memory (the generated zone) counted
    as its own. Without GNU time the script's wait4 figure is given."""
    use_time = os.access(TIME, os.X_OK)
    peak_file = None
    if use_time:
        fd, peak_file = tempfile.mkstemp(prefix="kvl_bench_peak_")
        os.close(fd)
        argv = [TIME, "-f", "%M", "-o", peak_file] + argv
    start = time.monotonic()
    child = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = child.stderr.read().decode(errors="replace")
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    child.stderr.close()
    code = os.waitstatus_to_exitcode(status)
    peak = usage.ru_maxrss
    if peak_file:
        with open(peak_file) as f:
            lines = [l for l in f.read().split() if l.isdigit()]
        os.unlink(peak_file)
        peak = int(lines[-1]) if lines else peak
        # GNU time reports the program's status as its own.
    return wall, peak, code, err


def bench_program(build, floor, name, make, scale, keep, used):
    # Each run starts on a quiet disk: what earlier runs left to write back
    # would otherwise slow it down. The zone's own files are then made and
    # the program started at once, as the host does.
    os.sync()
    z = Zone(name)
    program, what = make(z, scale)
    dirs = [z.tmp, z.zone]
    before = snapshot(dirs)
    wall, rss, status, err = run_child([os.path.join(build, program)], z.env())
    after = snapshot(dirs)
    outputs = [p for p, v in after.items() if before.get(p) != v]
    # The floor: the same inputs read once, the same records written.
    # Its files go where the run's outputs went (a directory of its own would
    # sit elsewhere on the disk and miss what the file system does there).
    scratch = z.tmp
    z.restore_removed()
    argv = [floor, "--read"] + [p for p in z.inputs if os.path.exists(p)]
    out_bytes = 0
    for i, p in enumerate(outputs):
        size = os.path.getsize(p)
        out_bytes += size
        for k in range(z.rewritten.get(os.path.basename(p), 1)):
            argv += ["--write", os.path.join(scratch, "floor.out%d.%d" % (i, k)), str(records_of(p)), str(size)]
    # Started as the run was (through GNU time), so that both pay the same
    # for starting.
    fwall, _, fstatus, ferr = run_child(argv, {"PATH": "/usr/bin:/bin"})
    if fstatus != 0:
        print("floor failed: " + ferr, file=sys.stderr)
    if keep:
        print("%s zone: %s" % (name, z.root), file=sys.stderr)
    else:
        used.append(z.root)
    note = "" if status == 0 else "exit %d %s" % (status, err.strip().splitlines()[-1] if err.strip() else "")
    return (program, scale, wall, rss / 1024.0, fwall, wall / fwall if fwall > 0 else 0.0,
            "%s; out %.1f MB%s" % (what, out_bytes / 1e6, "; " + note if note else ""))


def bench_offset(build, scale):
    tool = os.path.join(build, "bench", "offset_bench")
    rows = []
    for n in (1000 * scale, 9900):
        if not os.path.exists(tool):
            break
        t0 = time.monotonic()
        out = subprocess.run([tool, str(n), "2", "10", "3"], capture_output=True, text=True).stdout.strip()
        rows.append(("offset", scale, time.monotonic() - t0, 0.0, 0.0, 0.0, out))
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build/default")
    ap.add_argument("--floor")
    ap.add_argument("--scales", default="1")
    ap.add_argument("--only")
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--runs", type=int, default=5)
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    floor = os.path.abspath(a.floor) if a.floor else os.path.join(build, "bench", "bench_floor")
    only = set(a.only.split(",")) if a.only else None
    scales = [int(s) for s in a.scales.split(",")]
    print("%-11s %5s %9s %9s %9s %7s  %s" % ("program", "scale", "wall s", "peak MB", "floor s", "ratio", "input"))
    # Zones of many files are removed at the end: files deleted just before a
    # run make the file system slow to create the run's own (it skips their
    # inodes for a while), which would be charged to the next bench. The
    # others go once their bench is done, so that the disk and the page cache
    # do not fill with the zones of earlier benches.
    used = []
    try:
        run_benches(build, floor, only, scales, a.keep, used, max(1, a.runs))
    finally:
        for root in used:
            shutil.rmtree(root, ignore_errors=True)
        if ZONES is not None and not a.keep:
            shutil.rmtree(ZONES, ignore_errors=True)


MANY_FILES = 1000


def remove_small_zones(used, first):
    # Removes the zones used[first:] that hold fewer than MANY_FILES files;
    # the others stay in `used` for the end.
    kept = []
    for root in used[first:]:
        files = sum(len(f) for _, _, f in os.walk(root))
        if files < MANY_FILES:
            shutil.rmtree(root, ignore_errors=True)
        else:
            kept.append(root)
    used[first:] = kept


def median_row(rows):
    # Each figure the median of the runs (each run on a zone of its own,
    # its floor measured right after it); the ratio is that of the medians.
    wall = statistics.median(r[2] for r in rows)
    fwall = statistics.median(r[4] for r in rows)
    rss = statistics.median(r[3] for r in rows)
    note = next((r[6] for r in rows if "exit" in r[6]), rows[0][6])
    return (rows[0][0], rows[0][1], wall, rss, fwall, wall / fwall if fwall > 0 else 0.0, note)


def run_benches(build, floor, only, scales, keep, used, runs):
    for name, make in BENCHES:
        if only and name not in only:
            continue
        for s in scales:
            if s > MAX_SCALE.get(name, s):
                print("%-11s %5d  (beyond the program's capacities)" % (name, s), flush=True)
                continue
            first = len(used)
            rows = [bench_program(build, floor, name, make, s, keep, used) for _ in range(runs)]
            print("%-11s %5d %9.3f %9.1f %9.3f %7.1f  %s" % median_row(rows), flush=True)
            remove_small_zones(used, first)
    if not only or "offset" in only:
        for s in scales:
            for row in bench_offset(build, s):
                print("%-11s %5d %9.3f %9s %9s %7s  %s" % (row[0], row[1], row[2], "-", "-", "-", row[6]), flush=True)


if __name__ == "__main__":
    main()

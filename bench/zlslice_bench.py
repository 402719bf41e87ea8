#!/usr/bin/env python3
"""Times zlslice on a generated zone: 2000 X and 2000 Y sections of 1000
points each (the point store passes 800000 points and spills to kvlfic.tmp)
cut at 500 levels. Prints the wall time and the peak memory of the run.

usage: zlslice_bench.py <path to zlslice> [sections] [points] [levels]
The generated zone (about 100 MB at the default size) is removed at the end
unless KVL_BENCH_KEEP is set.
"""
import math
import os
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples"))
from sample_part import framed  # noqa: E402  (the framed sequential format)


def surface(u, v):
    # A dome with ripples on a plate: every section crosses many levels.
    r = math.hypot(u, v)
    return max(0.0, 40.0 - 0.4 * r) + 2.0 * math.sin(u * 0.3) * math.cos(v * 0.2)


def section_file(y_file, sections, points):
    recs = [struct.pack("<fi", 0.0, 1 if y_file else 0)]
    for i in range(sections):
        p = -100.0 + 200.0 * i / (sections - 1)
        recs.append(struct.pack("<f", p))
        for k in range(points):
            s = -100.0 + 200.0 * k / (points - 1)
            z = surface(s, p) if y_file else surface(p, s)
            recs.append(struct.pack("<ff", s, z))
        recs.append(struct.pack("<ff", 99999.0, 99999.0))
    return framed(recs)


def main():
    program = os.path.abspath(sys.argv[1])
    sections = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    points = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    levels = int(sys.argv[4]) if len(sys.argv) > 4 else 500
    root = tempfile.mkdtemp(prefix="zlslice_bench_")
    zone, tmp, home = (os.path.join(root, d) for d in ("zone", "tmp", "home"))
    for d in (zone, tmp, os.path.join(home, "config"), os.path.join(root, "env")):
        os.makedirs(d, exist_ok=True)
    with open(os.path.join(home, "config", "environ.cfg"), "w") as f:
        f.write("[path]\r\nENV = %s\r\n" % os.path.join(root, "env"))
    open(os.path.join(root, "env", "environ.cfg"), "w").close()
    step = 44.0 / levels  # the part spans about 44 in height
    params = {1: 1.0, 2: 1.0, 9: 0.05, 19: step}
    with open(os.path.join(tmp, "outil.par"), "w") as f:
        for i in range(1, 141):
            f.write("%14.5f   : %3d\r\n" % (params.get(i, 0.0), i))
    with open(os.path.join(tmp, "usi.x"), "wb") as f:
        f.write(section_file(False, sections, points))
    with open(os.path.join(tmp, "usi.y"), "wb") as f:
        f.write(section_file(True, sections, points))
    env = {"KVLHOME": home, "KVLZONE": zone, "KVLTMPDIR": tmp, "KVLUNITS": "mm",
           "KVLLANG": "eng", "TXTPATH": home, "PATH": "/usr/bin:/bin"}
    start = time.monotonic()
    run = subprocess.run([program], env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.monotonic() - start
    peak_kb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    print("zlslice: exit %d, %d+%d sections x %d points, %d levels" %
          (run.returncode, sections, sections, points, levels))
    print("wall time %.2f s, peak memory %.1f MB" % (wall, peak_kb / 1024.0))
    print("kvlfic.tmp %d bytes, dx.x %d bytes" %
          (os.path.getsize(os.path.join(tmp, "kvlfic.tmp")) if os.path.exists(os.path.join(tmp, "kvlfic.tmp")) else 0,
           os.path.getsize(os.path.join(tmp, "dx.x")) if os.path.exists(os.path.join(tmp, "dx.x")) else 0))
    if os.environ.get("KVL_BENCH_KEEP"):
        print("work directory:", root)
    else:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

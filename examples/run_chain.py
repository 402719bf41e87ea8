#!/usr/bin/env python3
"""Runs the seven programs on the sample part, in the order a host runs them.

usage: run_chain.py BUILD_DIR [WORK_DIR]

BUILD_DIR holds the programs (build/default after the README's build).
WORK_DIR (a new temporary directory when not given) receives the
installation (home/), the zone directory (zone/) and the exchange directory
(tmp/). Between two programs this script writes what the host writes,
computed from the sample part's geometry (examples/sample_part.py).

One line is printed per program: its exit status and the files it wrote,
each with its record count (framed files and record files) or its line
count (text). The script ends with status 1 when a program ends abnormally,
stops on an error or leaves $TMP/erreur.tmp, and names the work directory
it leaves either way.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sample_part as part  # noqa: E402

ZONE_TOOL = 1      # z-level tool: zlslice and zlclose
POCKET_TOOL = 2    # pocketpath and ringpath
PASS_TOOL = 3      # multipass, then pathlift over its result
LINE_TOOL = 4      # cornerpick

# General message texts (textg.eng): the lines the programs print.
TEXTS = {28: "Cross cuts of the levels", 36: "Corner search", 37: "Corner finder journal",
         41: "Contour cannot be closed", 68: "Scanning of the sections",
         144: "Corner search", 178: "Closing of the z-level contours"}


class Chain:
    def __init__(self, build, work):
        self.build = build
        self.work = work
        self.home = os.path.join(work, "home")
        self.zone = os.path.join(work, "zone")
        self.tmp = os.path.join(work, "tmp")
        self.failed = []

    def env(self):
        return {"KVLHOME": self.home, "KVLZONE": self.zone, "KVLTMPDIR": self.tmp,
                "KVLUNITS": "mm", "KVLLANG": "eng", "TXTPATH": self.home,
                "CFGPATH": os.path.join(self.home, "cfg"), "PATH": "/usr/bin:/bin"}

    def z(self, name):
        return os.path.join(self.zone, name)

    def t(self, name):
        return os.path.join(self.tmp, name)

    def install(self):
        part.write(os.path.join(self.home, "config", "environ.cfg"),
                   "[path]\r\nENV = %s\r\n" % os.path.join(self.work, "env"))
        part.write(os.path.join(self.work, "env", "environ.cfg"), "")
        part.write(os.path.join(self.home, "textg.eng"),
                   "".join(TEXTS.get(n, "text %d" % n) + "\r\n" for n in range(1, 201)))
        os.makedirs(os.path.join(self.home, "cfg"), exist_ok=True)
        os.makedirs(self.tmp, exist_ok=True)
        # The part's own files in the zone: safety heights, face base, part base.
        for tool in (ZONE_TOOL, PASS_TOOL):
            part.write(self.z("outil%d.zma" % tool), " 50.0\r\n")
        dim, res = part.face_base()
        part.write(self.z("base.dim"), dim)
        part.write(self.z("base.res"), res)
        bas, visu = part.part_base()
        part.write(self.z("basepart.bas"), bas)
        part.write(self.z("basevisu.bas"), visu)

    def run(self, program, expect):
        """Runs a program; `expect` names the files (zone/... or tmp/...)
        that it must write."""
        before = part.snapshot((self.zone, self.tmp))
        proc = subprocess.run([os.path.join(self.build, program)], env=self.env(), cwd=self.work,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        out = proc.stdout.decode("latin-1")
        err = proc.stderr.decode("latin-1")
        with open(os.path.join(self.work, program + ".log"), "a", encoding="latin-1") as log:
            log.write(out + err)
        after = part.snapshot((self.zone, self.tmp))
        written = sorted(p for p in after if before.get(p) != after[p])
        trouble = []
        if proc.returncode != 0:
            trouble.append("exit status %d" % proc.returncode)
        if os.path.exists(self.t("erreur.tmp")):
            trouble.append("erreur.tmp left")
        if "Stop" in out or "Fatal error" in out:
            trouble.append("stopped")
        missing = [name for name in expect if os.path.join(self.work, name) not in written]
        if missing:
            trouble.append("not written: " + ", ".join(missing))
        files = ", ".join("%s (%s)" % (os.path.relpath(p, self.work), count(p)) for p in written)
        print("%-10s exit %d  %s%s" % (program, proc.returncode, files or "no file written",
                                       "  ** " + "; ".join(trouble) if trouble else ""))
        if trouble:
            self.failed.append(program)
            sys.stderr.write(out[-2000:] + err[-2000:])
            # The next traced program would refuse to start behind the trace.
            if os.path.exists(self.t("erreur.tmp")):
                os.remove(self.t("erreur.tmp"))
        return proc.returncode

    # ---- the chain ----

    def zlslice(self):
        # Tool 1, level step 1, minimum gap 0.05; operation 0 (no cross cuts).
        part.write(self.t("outil.par"), part.parameters({1: 1, 2: ZONE_TOOL, 9: 0.05, 19: 1}))
        part.write(self.t("usi.x"), part.sections(False))
        part.write(self.t("usi.y"), part.sections(True))
        self.run("zlslice", ["tmp/dx.x", "tmp/dy.y", "tmp/level.tmp", "tmp/usict.tmp"])

    def zlclose(self):
        # The host cuts the part at every level of zlslice's list into
        # contour pieces, asks for the corner phase (con3d.tmp) and the
        # level-curve export (bramel.kvl: the project frame, here the
        # identity).
        with open(self.t("level.tmp"), encoding="latin-1") as f:
            levels = part.read_levels(f.read())
        for n, z in levels:
            part.write(self.t("plan%d.tmp" % n), part.level_pieces(z, 100 * n))
        part.write(self.t("opt01"), " 1.00 0.02 1 0\r\n")
        part.write(self.t("con3d.tmp"), "")
        part.write(self.t("bramel.kvl"), "project frame\r\n1 0 0 0\r\n0 1 0 0\r\n0 0 1 0\r\n0 0 0 1\r\n"
                                         "1 0 0 0\r\n0 1 0 0\r\n0 0 1 0\r\n0 0 0 1\r\n")
        part.write(self.t("outil.par"), part.parameters({1: 1, 2: ZONE_TOOL, 3: 2, 4: 2}))
        self.run("zlclose", ["tmp/niv1.tmp", "tmp/corner.res", "zone/niv999.ccv"])
        for name in ("con3d.tmp", "bramel.kvl"):
            os.remove(self.t(name))

    def pocket_analysis(self):
        # The pocket around the pyramid on the plate for a tool of radius 2;
        # the tool's own parameters are the operation's.
        params = part.parameters({1: 1, 2: POCKET_TOOL, 3: 2, 7: 1.5, 18: 5, 20: 1, 34: 1, 38: 0, 50: 3})
        part.write(self.t("outil.par"), params)
        part.write(self.z("outil%d.par" % POCKET_TOOL), params)
        part.write(self.t("pocket.tmp"), "")
        part.write(self.t("iso2.dat"), part.surface_points())
        part.write(self.t("inter.tmp"), part.inter_file(part.pocket_contours(2.0)))
        self.run("pocketpath", ["tmp/pm1.1", "tmp/optimiz.tmp"])
        os.remove(self.t("pocket.tmp"))

    def ringpath(self):
        # The same pocket's curves, filled with rings at the step P(7) of
        # the parameters the analysis rewrote.
        part.write(self.t("courbe.bin"), part.curve_file(part.pocket_contours(2.0)))
        self.run("ringpath", ["tmp/pm1.1", "tmp/indice.dat"])
        # The path stage consumes the ring files: a copy for the plot.
        os.makedirs(os.path.join(self.work, "rings"), exist_ok=True)
        shutil.copy(self.t("pm1.1"), os.path.join(self.work, "rings", "pm1.1"))

    def pocket_path(self):
        # Without pocket.tmp: the path stage links the rings of pm1.1 into
        # the tool's result file.
        self.run("pocketpath", ["zone/outil%d.res" % POCKET_TOOL])

    def multipass(self):
        # Depth mode (P(50) 4): a tool of radius 3 around the pyramid, in
        # steps of 2 from its apex down to the plate (10 below), strategy 730.
        part.write(self.t("outil.par"),
                   part.parameters({1: 1, 2: PASS_TOOL, 3: 3, 17: 0, 19: 2, 20: 1, 28: 730, 38: -10, 50: 4}))
        part.write(self.t("1234.res"), part.single_pass(3.0, 20.0))
        self.run("multipass", ["zone/outil%d.res" % PASS_TOOL])

    def pathlift(self):
        # The links of tool 3's path raised clear of the part over the face base.
        part.write(self.t("outil.par"), part.parameters({1: 1, 2: PASS_TOOL, 3: 3, 18: 1, 20: 2, 44: 3}))
        self.run("pathlift", ["zone/outil%d.res" % PASS_TOOL])

    def cornerpick(self):
        # Parallel lines across the part; the concave samples are its foot.
        part.write(self.t("outil.par"), part.parameters({1: 1, 2: LINE_TOOL, 5: 5, 7: 1, 18: 100}))
        part.write(self.z("outil%d.usi" % LINE_TOOL), part.parallel_lines())
        self.run("cornerpick", ["tmp/outil.usi"])


def count(path):
    """'N records' of a framed or record file, 'N lines' of a text file,
    'N bytes' of a direct-access scratch file."""
    with open(path, "rb") as f:
        data = f.read()
    if not data:
        return "empty"
    if data[:4] == b"KRVL":
        return "%d records" % struct.unpack_from("<i", data, 16)[0]
    if data[0] == 75:
        try:
            return "%d records" % len(part.framed_records(data))
        except (ValueError, IndexError):
            pass
    if b"\n" in data:
        return "%d lines" % data.count(b"\n")
    return "%d bytes" % len(data)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    work = os.path.abspath(sys.argv[2]) if len(sys.argv) == 3 else tempfile.mkdtemp(prefix="kvl-chain.")
    for sub in ("home", "env", "zone", "tmp", "rings"):
        shutil.rmtree(os.path.join(work, sub), ignore_errors=True)
    chain = Chain(build, work)
    chain.install()
    for step in (chain.zlslice, chain.zlclose, chain.pocket_analysis, chain.ringpath, chain.pocket_path,
                 chain.multipass, chain.pathlift, chain.cornerpick):
        step()
    print("work directory: %s" % work)
    if chain.failed:
        print("failed: %s" % ", ".join(chain.failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

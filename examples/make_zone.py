#!/usr/bin/env python3
"""Writes a small sample zone for the z-level chain into DIR:

  DIR/home/config/environ.cfg, DIR/env/environ.cfg  environment files
  DIR/home/textg.eng                                general message texts
  DIR/zone/outil1.zma                               safety height of tool 1
  DIR/tmp/outil.par                                 operation parameters
  DIR/tmp/usi.x, DIR/tmp/usi.y                      X and Y sections

The part is a square pyramid z = 10 - max(|x|, |y|) standing on a plate
z = 0 over [-20, 20] x [-20, 20], sampled every 2 along x and y at its kinks,
so that every crossing lies exactly on a slope.

usage: make_zone.py DIR
"""
import os
import struct
import sys


def framed(records):
    """A framed sequential file: 75, blocks of at most 128 bytes between
    their length bytes (129 = continued), end byte 130."""
    out = bytearray([75])
    for data in records:
        if not data:
            out += b"\0\0"
        while data:
            n = min(len(data), 128)
            ln = 129 if len(data) > 128 else n
            out += bytes([ln]) + data[:n] + bytes([ln])
            data = data[n:]
    out.append(130)
    return bytes(out)


def section_points(p):
    a = abs(p)
    if a < 10.0:
        return [(-20.0, 0.0), (-10.0, 0.0), (-a, 10.0 - a), (a, 10.0 - a), (10.0, 0.0), (20.0, 0.0)]
    return [(-20.0, 0.0), (20.0, 0.0)]


def sections(y_file):
    recs = [struct.pack("<fi", 0.0, 1 if y_file else 0)]
    for k in range(20):
        p = -19.0 + 2.0 * k
        recs.append(struct.pack("<f", p))
        for s, z in section_points(p):
            recs.append(struct.pack("<ff", s, z))
        recs.append(struct.pack("<ff", 99999.0, 99999.0))
    return framed(recs)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("ascii"))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = os.path.abspath(sys.argv[1])
    write(os.path.join(root, "home", "config", "environ.cfg"),
          "[path]\r\nENV = %s\r\n" % os.path.join(root, "env"))
    write(os.path.join(root, "env", "environ.cfg"), "")
    texts = {28: "Cross cuts of the levels", 68: "Scanning of the sections"}
    write(os.path.join(root, "home", "textg.eng"),
          "".join(texts.get(n, "text %d" % n) + "\r\n" for n in range(1, 201)))
    write(os.path.join(root, "zone", "outil1.zma"), " 50.0\r\n")
    # Tool 1, level step 1, minimum gap 0.05; operation 0 (no cross cuts).
    params = {1: 1.0, 2: 1.0, 9: 0.05, 19: 1.0}
    write(os.path.join(root, "tmp", "outil.par"),
          "".join("%14.5f   : %3d\r\n" % (params.get(i, 0.0), i) for i in range(1, 141)))
    write(os.path.join(root, "tmp", "usi.x"), sections(False))
    write(os.path.join(root, "tmp", "usi.y"), sections(True))


if __name__ == "__main__":
    main()

"""The sample part of the example chain and the host's files made from it.

The part is a square pyramid z = 10 - max(|x|, |y|) standing on a plate
z = 0 over [-20, 20] x [-20, 20]. Everything the host would prepare for the
programs (sections, contour pieces, pockets, single passes, the face base
and the part base, parallel lines) is computed here from that geometry and
written in the programs' own file formats; nothing is copied from elsewhere.
"""
import math
import os
import struct

HALF = 20.0     # the plate spans [-HALF, HALF] in x and y
APEX = 10.0     # height of the pyramid's apex; its foot is the square |x|, |y| <= APEX
END = 99999.0   # coordinate of separators and end records
SEQUENCE_END = 99998.0  # end of a point sequence in a companion base


def height(x, y):
    """Height of the part's top at (x, y)."""
    return max(0.0, APEX - max(abs(x), abs(y)))


# ---- file formats ----

def framed(records):
    """A framed sequential file: byte 75, each record cut into blocks of at
    most 128 bytes between their length bytes (129: the record goes on),
    byte 130 at the end."""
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


def framed_records(data):
    """The records of a framed sequential file (the reverse of framed)."""
    if not data or data[0] != 75:
        raise ValueError("not a framed file")
    recs, at, cur = [], 1, bytearray()
    while at < len(data) and data[at] != 130:
        ln = data[at]
        n = 128 if ln == 129 else ln
        cur += data[at + 1:at + 1 + n]
        at += n + 2
        if ln != 129:
            recs.append(bytes(cur))
            cur = bytearray()
    return recs


def floats(*values):
    return struct.pack("<%df" % len(values), *values)


def direct_record_file(descriptor, length, records):
    """A typed direct record file: the 160-byte header ("KRVL" byte-order
    tag), the descriptor with its zero byte, the 128-byte free block, then
    the records of `length` bytes."""
    first = 160 + len(descriptor) + 1
    end = first + 128 + len(records) * length
    head = struct.pack("<IIIIII", 0x4C56524B, 0xFFFFFFFF, end, first, len(records), 0)
    head += bytes(128) + bytes([1, 1, 0, 1]) + bytes(4)
    body = b"".join(records)
    if any(len(r) != length for r in records):
        raise ValueError("record of the wrong length")
    return head + descriptor.encode("ascii") + b"\0" + bytes(128) + body


def parameters(values, lines=140):
    """An operation parameter file: one value line "(F14.5)   : n" each."""
    return "".join("%14.5f   : %3d\r\n" % (values.get(i, 0.0), i) for i in range(1, lines + 1))


def result_file(header, points):
    """A tool-path result file: header "(F10.2,2I10,I6)", then one line
    "(3F10.3,I6)" per point (2 decimals for markers and huge values)."""
    lines = ["%10.2f%10d%10d%6d" % (header, 0, 0, 0)]
    for x, y, z, code in points:
        two = z >= 90000.0 or min(x, y, z) <= -10000.0
        lines.append(("%10.2f%10.2f%10.2f%6d" if two else "%10.3f%10.3f%10.3f%6d") % (x, y, z, code))
    return "".join(line + "\r\n" for line in lines)


LINK, ENTRY, CUT = -1001, -1002, -1003


# ---- the part's geometry in the host's files ----

def section_points(p):
    """(s, z) of the section through the part at x or y = p, at its kinks."""
    a = abs(p)
    if a < APEX:
        return [(-HALF, 0.0), (-APEX, 0.0), (-a, APEX - a), (a, APEX - a), (APEX, 0.0), (HALF, 0.0)]
    return [(-HALF, 0.0), (HALF, 0.0)]


def sections(y_file, count=20):
    """usi.x or usi.y: header, then each section's position, points and end."""
    recs = [struct.pack("<fi", 0.0, 1 if y_file else 0)]
    for k in range(count):
        p = -HALF + 1.0 + 2.0 * HALF / count * k
        recs.append(floats(p))
        for s, z in section_points(p):
            recs.append(floats(s, z))
        recs.append(floats(END, END))
    return framed(recs)


def square(a, z, ccw=True, step=1.0):
    """The square |x|, |y| = a at height z from its lower-left corner, closed,
    with a point every `step` or so along each side."""
    corners = [(-a, -a), (a, -a), (a, a), (-a, a)]
    if not ccw:
        corners.reverse()
    n = max(1, int(math.ceil(2.0 * a / step)))
    pts = []
    for (x0, y0), (x1, y1) in zip(corners, corners[1:] + corners[:1]):
        for i in range(n):
            t = i / n
            pts.append((x0 + (x1 - x0) * t, y0 + (y1 - y0) * t))
    pts.append(pts[0])
    return [(x, y, z) for x, y in pts]


def level_pieces(z, piece):
    """planN.tmp of the level at z: the pyramid's contour at that height cut
    into its four sides, each a piece of contour records (x, y, z, piece
    number) between end records."""
    end = struct.pack("<fffi", END, END, END, 999)
    a = APEX - z
    recs = [end]
    if a <= 0.0:
        return framed(recs)
    pts = square(a, z)
    side = (len(pts) - 1) // 4
    for k in range(4):
        for x, y, zz in pts[k * side:(k + 1) * side + 1]:
            recs.append(struct.pack("<fffi", x, y, zz, piece + k))
        recs.append(end)
    return framed(recs)


def read_levels(text):
    """(number, height) of each line of a level list."""
    out = []
    for line in text.splitlines():
        words = line.split()
        if len(words) >= 2:
            out.append((int(words[0]), float(words[1])))
    return out


def pocket_contours(radius):
    """The pocket around the pyramid on the plate, as tool-centre curves of
    a tool of the given radius: the plate's edge drawn in by the radius
    (counter-clockwise) and the pyramid's foot pushed out by it (clockwise,
    an island)."""
    return [square(HALF - radius, 0.0, True, 4.0), square(APEX + radius, 0.0, False, 2.0)]


def inter_file(contours):
    """inter.tmp: records x, y, z, integer; a separator after each contour."""
    recs = []
    for c in contours:
        for x, y, _ in c:
            recs.append(struct.pack("<fffi", x, y, 0.0, 0))
        recs.append(struct.pack("<fffi", END, 0.0, 0.0, 0))
    return framed(recs)


def curve_file(contours):
    """courbe.bin: closed curves of (x, y, z) records between separators."""
    recs = [floats(END, END, END)]
    for c in contours:
        recs += [floats(x, y, 0.0) for x, y, _ in c]
        recs.append(floats(END, END, END))
    return framed(recs)


def surface_points(step=2.0):
    """iso2.dat: the part's top sampled along lines y = const, a break line
    (x 99999) between lines."""
    out = []
    n = int(2.0 * HALF / step)
    for j in range(n + 1):
        y = -HALF + step * j
        for i in range(n + 1):
            x = -HALF + step * i
            out.append(" %g %g %g 0\r\n" % (x, y, height(x, y)))
        out.append(" 99999. 0. 0. 0\r\n")
    return "".join(out)


def single_pass(radius, clearance):
    """1234.res: one pass of a tool of the given radius around the pyramid's
    foot at the height of its apex, approached and left at the clearance
    height; the depth passes lower it onto the plate."""
    pts = square(APEX + radius, APEX, True, 2.0)
    x0, y0, _ = pts[0]
    path = [(x0, y0, clearance, LINK), (x0, y0, APEX, ENTRY)]
    path += [(x, y, APEX, CUT) for x, y, _ in pts[1:]]
    path.append((x0, y0, clearance, LINK))
    return result_file(0.0, path)


def faces():
    """The part's faces: (normal, closed vertex list) of the plate and of the
    pyramid's four slopes."""
    s = 1.0 / math.sqrt(2.0)
    a, h = APEX, HALF
    plate = ((0.0, 0.0, 1.0), [(-h, -h, 0.0), (h, -h, 0.0), (h, h, 0.0), (-h, h, 0.0), (-h, -h, 0.0)])
    top = (0.0, 0.0, a)
    slopes = [
        ((s, 0.0, s), [(a, -a, 0.0), (a, a, 0.0), top, (a, -a, 0.0)]),
        ((0.0, s, s), [(a, a, 0.0), (-a, a, 0.0), top, (a, a, 0.0)]),
        ((-s, 0.0, s), [(-a, a, 0.0), (-a, -a, 0.0), top, (-a, a, 0.0)]),
        ((0.0, -s, s), [(-a, -a, 0.0), (a, -a, 0.0), top, (-a, -a, 0.0)]),
    ]
    return [plate] + slopes


def face_base():
    """base.dim (element boxes and word ranges, "015R ") and base.res (face
    words, "001R "): one element of part entity 10 per face."""
    words, dims = [], []
    for normal, vertices in faces():
        first = len(words) + 1
        words.append(float(len(vertices)))
        words += normal
        for v in vertices:
            words += v
        xs, ys, zs = zip(*vertices)
        dims.append(floats(first, len(words) + 1, min(xs), max(xs), min(ys), max(ys), min(zs), max(zs),
                           0.0, 0.0, 10.0, 0.0, 0.0, 0.0, 0.0))
    head = floats(len(dims) + 1, *([0.0] * 14))
    dim = direct_record_file("015R ", 60, [head] + dims)
    res = direct_record_file("001R ", 4, [floats(w) for w in words])
    return dim, res


def part_base():
    """basepart.bas ("012R ": 9 records of base heads, then entity 10: a
    face, active, its points from record 2 of basevisu.bas) and basevisu.bas
    ("003R ": the part's box as a point sequence)."""
    E = SEQUENCE_END
    head = floats(10, 1, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0)
    recs = [head] + [floats(*([0.0] * 12))] * 8 + [floats(1, 0, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0)]
    visu = [floats(E, E, E), floats(-HALF, -HALF, 0.0), floats(HALF, HALF, APEX), floats(E, E, E)]
    return direct_record_file("012R ", 48, recs), direct_record_file("003R ", 12, visu)


def parallel_lines(step=2.0, sample=0.5):
    """outil<N>.usi: header, then lines y = c with the samples (x, z) of the
    part's top along them, each ended by an end record."""
    recs = [struct.pack("<fi", 0.0, 7)]
    n = int(2.0 * HALF / step)
    m = int(2.0 * HALF / sample)
    for j in range(1, n):
        c = -HALF + step * j
        recs.append(floats(c))
        for i in range(m + 1):
            x = -HALF + sample * i
            recs.append(floats(x, height(x, c)))
        recs.append(floats(END, END))
    return framed(recs)


def snapshot(dirs):
    """Size and modification time of every plain file in the directories, by
    path: two snapshots tell which files a run wrote."""
    seen = {}
    for d in dirs:
        for name in os.listdir(d):
            p = os.path.join(d, name)
            if os.path.isfile(p):
                st = os.stat(p)
                seen[p] = (st.st_size, st.st_mtime_ns)
    return seen


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("ascii"))

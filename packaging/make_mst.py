#!/usr/bin/env python3
"""make_mst.py OUT.mst NAME=VALUE...: a Windows Installer transform that
gives the package's properties values, for a deployment that passes no
command line (group policy's software installation assigns the package
with its transform; msiexec takes it as TRANSFORMS=OUT.mst). Each NAME=VALUE
becomes a row of the Property table, as an administrator's msiexec line
would give it:

    python3 packaging/make_mst.py fleet.mst 'LOCATIONPATH=C:\\Pay\\dovrex.dll' BRENNICKD=1

Windows Installer's own tools make transforms on Windows; this makes the
same file on any machine with Python alone, for the properties that the
package reads (LOCATIONPATH, SIMULATOR, EXCHANGEPATH, JOURNALPATH,
UNATTENDED, BRENNICKD, BRENNICKD_ORIGINS). The transform names no product
and asks for no validation, so that it serves every version of the
package; the same arguments give the same bytes."""
import struct
import sys

PROPERTIES = {"LOCATIONPATH", "SIMULATOR", "EXCHANGEPATH", "JOURNALPATH", "UNATTENDED", "BRENNICKD",
              "BRENNICKD_ORIGINS"}
SECTOR, MINI, CUTOFF = 512, 64, 4096
FREE, END, FAT_SECTOR, NONE = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, 0xFFFFFFFF
# The storage class of a transform (an installer package is ...1084).
TRANSFORM_CLSID = struct.pack("<IHH8s", 0x000C1082, 0, 0, bytes.fromhex("C000000000000046"))
SUMMARY_FMTID = struct.pack("<IHH8s", 0xF29F85E0, 0x4FF9, 0x1068, bytes.fromhex("AB9108002B27B3D9"))


def mime(c):
    """The 6-bit code of a character in the installer's table stream names."""
    alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._"
    return alphabet.find(c)


def table_stream_name(name):
    """A table's stream name as the installer stores it: two characters to
    one, under a mark that says 'table'."""
    out, i = [0x4840], 0
    while i < len(name):
        a = mime(name[i])
        b = mime(name[i + 1]) if i + 1 < len(name) else -1
        if b >= 0:
            out.append(0x3800 + (b << 6) + a)
            i += 2
        else:
            out.append(0x4800 + a)
            i += 1
    return "".join(chr(c) for c in out)


def strings_and_rows(pairs):
    """The transform's string pool and its Property rows: each row inserts
    both columns (mask: the low bit, and the count of columns above it)."""
    pool, ids = [], {}

    def ref(text):
        if text not in ids:
            pool.append(text)
            ids[text] = len(pool)
        return ids[text]

    rows = b"".join(struct.pack("<HHH", 1 | (2 << 8), ref(name), ref(value)) for name, value in pairs)
    counts = {}
    for name, value in pairs:
        counts[name] = counts.get(name, 0) + 1
        counts[value] = counts.get(value, 0) + 1
    data = []
    for text in pool:
        try:
            data.append(text.encode("cp1252"))
        except UnicodeEncodeError:
            raise ValueError("%s: a character that the package's code page (1252) does not hold" % text) from None
    if any(len(d) > 0xFFFF for d in data):
        raise ValueError("a value longer than 65535 bytes")
    # The package's own code page is the neutral one, which holds ASCII
    # alone; a value beyond it brings 1252, which the summary lets it.
    codepage = 0 if all(d.isascii() for d in data) else 1252
    string_pool = struct.pack("<HH", codepage, 0) + b"".join(struct.pack("<HH", len(d), counts[s])
                                                          for s, d in zip(pool, data))
    return string_pool, b"".join(data), rows


def summary():
    """The summary information of a transform: the platform and language of
    any package, the installer version, and no validation (the high word of
    the character count); the low word lets the transform change the
    database's code page (0x20), which a value beyond ASCII does."""
    props = [(1, struct.pack("<Hxx", 1252), 2),               # codepage, VT_I2
             (7, b"Intel;1033", 30), (8, b"Intel;1033", 30),  # template, last author: VT_LPSTR
             (14, struct.pack("<I", 200), 3),                  # page count: installer 2.0, VT_I4
             (16, struct.pack("<I", 0x20), 3)]                 # character count: validation, errors, VT_I4
    values, offsets = b"", []
    start = 8 + 8 * len(props)
    for pid, raw, vt in props:
        offsets.append((pid, start + len(values)))
        if vt == 30:
            text = raw + b"\0"
            raw = struct.pack("<I", len(text)) + text
            raw += b"\0" * (-len(raw) % 4)
        values += struct.pack("<I", vt) + raw
    section = struct.pack("<II", start + len(values), len(props)) + \
        b"".join(struct.pack("<II", pid, off) for pid, off in offsets) + values
    header = struct.pack("<HHI16sI", 0xFFFE, 0, 0x00020006, b"\0" * 16, 1) + SUMMARY_FMTID + struct.pack("<I", 48)
    return header + section


def compound_file(streams, clsid):
    """A compound file (version 3) of small streams, all kept in the mini
    stream; the directory a balanced tree under the root entry."""
    assert all(len(data) < CUTOFF for _, data in streams)
    mini, minifat, starts = b"", [], []
    for _, data in streams:
        n = (len(data) + MINI - 1) // MINI
        starts.append(len(minifat) if n else END)
        minifat += [len(minifat) + i + 1 for i in range(n - 1)] + ([END] if n else [])
        mini += data + b"\0" * (-len(data) % MINI)
    # Names sort by length first, then by their upper case.
    order = sorted(range(len(streams)), key=lambda i: (len(streams[i][0]), streams[i][0].upper()))
    left, right = {}, {}

    def tree(ids):
        if not ids:
            return NONE
        middle = len(ids) // 2
        node = ids[middle]
        left[node], right[node] = tree(ids[:middle]), tree(ids[middle + 1:])
        return node + 1                      # entry 0 is the root

    top = tree(order)
    mini_sectors = (len(mini) + SECTOR - 1) // SECTOR
    minifat_bytes = b"".join(struct.pack("<I", x) for x in minifat)
    minifat_bytes += b"\xff" * (-len(minifat_bytes) % SECTOR)
    minifat_sectors = len(minifat_bytes) // SECTOR
    entries = len(streams) + 1
    dir_sectors = (entries * 128 + SECTOR - 1) // SECTOR
    fat_sectors = 1
    while (mini_sectors + minifat_sectors + dir_sectors + fat_sectors) > fat_sectors * (SECTOR // 4):
        fat_sectors += 1
    assert fat_sectors <= 109
    fat, at = [], 0

    def chain(count):
        nonlocal at
        first = at if count else END
        fat.extend([at + i + 1 for i in range(count - 1)] + ([END] if count else []))
        at += count
        return first

    mini_start, minifat_start, dir_start = chain(mini_sectors), chain(minifat_sectors), chain(dir_sectors)
    fat_start = at
    fat.extend([FAT_SECTOR] * fat_sectors)
    fat += [FREE] * (fat_sectors * (SECTOR // 4) - len(fat))

    def entry(name, kind, child, lefts, rights, start, size, cls=b"\0" * 16):
        encoded = name.encode("utf-16-le")
        assert len(encoded) <= 62
        return struct.pack("<64sHBBIII16sIQQIQ", encoded, len(encoded) + 2, kind, 1, lefts, rights, child, cls, 0,
                           0, 0, start, size)

    directory = entry("Root Entry", 5, top, NONE, NONE, mini_start if mini else END, len(mini), clsid)
    for i, (name, data) in enumerate(streams):
        directory += entry(name, 2, NONE, left[i], right[i], starts[i], len(data))
    directory += (b"\0" * 64 + struct.pack("<HBBIII", 0, 0, 0, NONE, NONE, NONE) + b"\0" * 48) * \
        (dir_sectors * 4 - entries)
    difat = [fat_start + i for i in range(fat_sectors)] + [FREE] * (109 - fat_sectors)
    header = struct.pack("<8s16sHHHHH6sIIIIIIIII", bytes.fromhex("D0CF11E0A1B11AE1"), b"\0" * 16, 0x3E, 3, 0xFFFE,
                         9, 6, b"\0" * 6, 0, fat_sectors, dir_start, 0, CUTOFF,
                         minifat_start if minifat else END, minifat_sectors, END, 0) + \
        b"".join(struct.pack("<I", x) for x in difat)
    body = mini + b"\0" * (mini_sectors * SECTOR - len(mini)) + minifat_bytes + directory + \
        b"".join(struct.pack("<I", x) for x in fat)
    return header + body


def main(argv):
    if len(argv) < 3:
        print(__doc__.split("\n\n")[0], file=sys.stderr)
        return 2
    pairs = []
    for arg in argv[2:]:
        name, eq, value = arg.partition("=")
        if not eq or name not in PROPERTIES or not value:
            print("make_mst: %s: give NAME=VALUE, NAME one of %s" % (arg, ", ".join(sorted(PROPERTIES))),
                  file=sys.stderr)
            return 2
        if any(name == given for given, _ in pairs):
            print("make_mst: %s given twice" % name, file=sys.stderr)
            return 2
        pairs.append((name, value))
    try:
        string_pool, string_data, rows = strings_and_rows(pairs)
    except ValueError as e:
        print("make_mst: %s" % e, file=sys.stderr)
        return 2
    streams = [("\x05SummaryInformation", summary()), (table_stream_name("_StringPool"), string_pool),
               (table_stream_name("_StringData"), string_data), (table_stream_name("Property"), rows)]
    with open(argv[1], "wb") as f:
        f.write(compound_file(streams, TRANSFORM_CLSID))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Damaged split sets (".z01" ... ".zip"), a table per rule of the split walk, and the count of intact
entries each repair tool gets back. The sibling of damaged_archives.py, whose harness it uses.

  damaged_split_sets.py make OUTDIR [--only SUBSTRING]
  damaged_split_sets.py check-ours ZOLVEX_CLI
      makes the cases in a temporary folder and fails unless our CLI brings back every file a case can
      give back, with its content, and unzip -t accepts each output (one archive, not split)
  damaged_split_sets.py compare OUTDIR --cli ZOLVEX_CLI [--tools ours,zipff,7zz,bsdtar] [--check]

Producers: Info-ZIP `zip -s` (sizes in the headers, a 4-byte "PK\\7\\8" marker in front of the first
part), and archives of Python's zipfile streamed to a non-seekable stream or of our own writer
(descriptors without a signature, none at all) split by hand the way a splitting archiver does: cut
into parts of one size, each central record's disk number and offset made the part's and offset there,
the end record's disk fields set. Everything is seeded and small.
"""

import io
import os
import random
import struct
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import damaged_archives as da  # noqa: E402

SPLIT_MARKER = b"PK\x07\x08"


def split_by_hand(data, part_size, marker=True):
    """{part name: bytes} of `data` (one archive) cut into parts of `part_size` bytes, with its central
    records and end record rewritten to name disks and offsets within them."""
    data = bytearray(data)
    start = da.directory_offset(data)
    body = bytearray(SPLIT_MARKER if marker else b"") + data[:start]
    shift = len(body) - start
    def place(offset):
        offset += shift
        return offset // part_size, offset % part_size
    z = zipfile.ZipFile(io.BytesIO(bytes(data)))
    central = bytearray(data[start:])
    at = 0
    for _ in z.infolist():
        n, m, k = struct.unpack_from("<HHH", central, at + 28)
        disk, offset = place(struct.unpack_from("<I", central, at + 42)[0])
        struct.pack_into("<H", central, at + 34, disk)
        struct.pack_into("<I", central, at + 42, offset)
        at += 46 + n + m + k
    end = central.rfind(b"PK\x05\x06")
    count = len(z.infolist())
    cd_disk, cd_offset = place(start)
    body += central
    last_disk = (len(body) - 1) // part_size
    struct.pack_into("<HHHHII", body, len(body) - len(central) + end + 4, last_disk, cd_disk,
                     count if cd_disk == last_disk else 0, count, at, cd_offset)
    pieces = [body[i:i + part_size] for i in range(0, len(body), part_size)]
    names = [f"set.z{i + 1:02d}" for i in range(len(pieces) - 1)] + ["set.zip"]
    return dict(zip(names, pieces))


def zip_split(files, size):
    """An Info-ZIP split set of `files` in parts of `size` (e.g. "64k")."""
    with tempfile.TemporaryDirectory() as work:
        tree = os.path.join(work, "t")
        os.makedirs(tree)
        da.write_tree(tree, files)
        da.run(["zip", "-q", "-X", "-s", size, os.path.join(work, "set.zip")] + da.order_of(files), tree)
        return {n: bytearray(open(os.path.join(work, n), "rb").read()) for n in sorted(os.listdir(work))
                if n.startswith("set.")}


def joined(parts):
    names = sorted(parts, key=lambda n: (n.endswith(".zip"), n))
    offsets, at = {}, 0
    for n in names:
        offsets[n] = at
        at += len(parts[n])
    return b"".join(parts[n] for n in names), offsets


def at_joined(parts, joined_offset):
    """(part name, offset in it) of an offset of the joined bytes."""
    _, offsets = joined(parts)
    for n, start in sorted(offsets.items(), key=lambda item: item[1], reverse=True):
        if joined_offset >= start:
            return n, joined_offset - start
    raise ValueError(joined_offset)


def damage(parts, joined_offset, new_bytes):
    """Overwrites bytes of the set as if it were one file (they may run over a part's end)."""
    for i, b in enumerate(new_bytes):
        n, o = at_joined(parts, joined_offset + i)
        parts[n][o] = b


def local_records_of(parts):
    """(offset in the joined bytes, name, data offset, compressed size, flags) of each local header, read
    from the joined set's directory (its offsets made absolute by the part sizes)."""
    data, offsets = joined(parts)
    names = sorted(parts, key=lambda n: (n.endswith(".zip"), n))
    end = data.rfind(b"PK\x05\x06")
    _, _, cd_disk, _, count, size, cd_offset = struct.unpack_from("<IHHHHII", data, end)
    at = offsets[names[cd_disk]] + cd_offset if cd_disk < len(names) - 1 else offsets[names[-1]] + cd_offset
    records = []
    for _ in range(count):
        flags, method = struct.unpack_from("<HH", data, at + 8)
        c = struct.unpack_from("<I", data, at + 20)[0]
        n, m, k, disk = struct.unpack_from("<HHHH", data, at + 28)
        local = offsets[names[disk]] + struct.unpack_from("<I", data, at + 42)[0]
        name = data[at + 46:at + 46 + n].decode()
        ln, lm = struct.unpack_from("<HH", data, local + 26)
        records.append((local, name, local + 30 + ln + lm, c, flags, method))
        at += 46 + n + m + k
    return sorted(records)


def streamed_archive(files):
    return da.produce("python-stream", files)


def make_split_cases(large):
    """Yields (case name, {part name: bytes}, original files[, recoverable count])."""
    rng = random.Random(14)
    files = {"s/": None, "s/one.bin": rng.randbytes(90000), "s/two.txt": b"two " * 9000,
             "s/three.bin": rng.randbytes(70000), "s/four.txt": b"four " * 300}
    have_zip = da.available("infozip")

    # healthy sets of both producers
    if have_zip:
        yield "split/healthy/infozip-s", zip_split(files, "64k"), files
    yield "split/healthy/python-stream-by-hand", split_by_hand(streamed_archive(files), 65536), files

    # 2: central records as evidence
    stream = streamed_archive(files)
    records = da.local_records(stream)
    for name, cut_at in (("one.bin", 60000), ("three.bin", 30000)):
        # the entry's descriptor lies in a later part than its header; the descriptor is damaged
        at, _, start, size, flags, method = [r for r in records if r[1] == "s/" + name][0]
        broken = bytearray(stream)
        broken[start + size:start + size + 12] = rng.randbytes(12)
        yield f"split/evidence/descriptor-damaged-across-parts/{name}", split_by_hand(broken, 65536), files
        broken = bytearray(stream)
        broken[start + size:start + size + 4] = b"XXXX"
        yield f"split/evidence/descriptor-signature-damaged/{name}", split_by_hand(broken, 65536), files
    if have_zip:
        for field, value, label in ((14, 0x12345678, "local-crc-wrong"), (18, 0x00F00000, "local-size-swallows-next"),
                                    (8, 12, "local-method-wrong")):
            parts = zip_split(files, "64k")
            for at, name, start, size, flags, method in local_records_of(parts):
                if size > 1000:
                    damage(parts, at + field, struct.pack("<I" if field != 8 else "<H", value))
                    break
            yield f"split/evidence/{label}/infozip-s", parts, files
        # a stored zip inside the set whose outer header claims a wrong size
        inner = da.produce("python", {"inner/a.bin": rng.randbytes(40000), "inner/b.txt": b"inner b " * 2000})
        # first.txt fills most of the first part, so that inner.zip runs on into the second
        outer_files = {"first.txt": rng.randbytes(50000), "inner.zip": bytes(inner), "last.txt": b"last " * 3000}
        with tempfile.TemporaryDirectory() as work:
            tree = os.path.join(work, "t")
            os.makedirs(tree)
            da.write_tree(tree, outer_files)
            da.run(["zip", "-q", "-X", "-0", "-s", "64k", os.path.join(work, "set.zip")] + list(outer_files), tree)
            parts = {n: bytearray(open(os.path.join(work, n), "rb").read()) for n in sorted(os.listdir(work))
                     if n.startswith("set.")}
        at = [r for r in local_records_of(parts) if r[1] == "inner.zip"][0][0]
        damage(parts, at + 18, struct.pack("<I", 7))
        yield "split/evidence/nested-zip-outer-size-damaged", parts, outer_files

    plain = [(n, d, 8 if i % 2 else 0, True) for i, (n, d) in enumerate(files.items()) if d is not None]
    plain_files = {n: d for n, d, _, _ in plain}
    # stored streamed entries (only the directory can delimit one whose descriptor is damaged), the
    # directory itself running over two parts
    stored = da.own_archive([(n, d, 0, True) for n, d in plain_files.items()], "signed")
    at, _, start, size, _, _ = max(da.local_records(stored), key=lambda r: r[3])
    stored[start + size:start + size + 16] = rng.randbytes(16)
    directory = da.directory_offset(stored)
    middle_of_directory = len(SPLIT_MARKER) + directory + (len(stored) - directory - 22) // 2
    yield "split/evidence/stored-descriptor-damaged-directory-across-parts", \
        split_by_hand(stored, middle_of_directory // 3), plain_files

    # 3: descriptors without a signature, at a part's end and in the continuation search
    unsigned = da.own_archive(plain, "unsigned", central=False)
    yield "split/unsigned/across-parts-directory-gone", cut_parts(unsigned, 50000), plain_files
    first_end = unsigned.find(b"PK\x03\x04", 1)
    yield "split/unsigned/at-a-part-end", cut_parts(unsigned, first_end), plain_files

    # 4: deflate streams delimit themselves, also across parts
    deflated = [(n, d, 8, True) for n, d in plain_files.items()]
    yield "split/deflate/no-descriptors-no-directory", cut_parts(da.own_archive(deflated, "none", central=False), 40000), \
        plain_files
    broken = bytearray(stream[:da.directory_offset(stream)])
    for at, name, start, size, flags, method in records:
        if size > 0 and method == 8:
            broken[start + size:start + size + 16] = bytes(16)
    yield "split/deflate/descriptors-and-directory-gone", cut_parts(broken, 65536), files
    chance = rng.randbytes(70000) + b"PK\x03\x04" + rng.randbytes(70000)
    chance_entries = [("chance.bin", chance, 0, True), ("after.txt", b"after " * 100, 8, True)]
    yield "split/deflate/chance-PK34-in-stored-stream-across-parts", \
        cut_parts(da.own_archive(chance_entries, "signed", central=False), 65536), {n: d for n, d, _, _ in chance_entries}


def cut_parts(data, part_size):
    """The bytes cut into parts of `part_size` as they stand (no directory to rewrite)."""
    pieces = [bytearray(data[i:i + part_size]) for i in range(0, len(data), part_size)]
    names = [f"set.z{i + 1:02d}" for i in range(len(pieces) - 1)] + ["set.zip"]
    return dict(zip(names, pieces))


def main(argv):
    args = da.parse_command_line(__doc__, argv, with_large=False)
    if args.command == "make":
        da.make(args.outdir, False, args.only, make_split_cases)
        return 0
    if args.command == "compare":
        return da.compare(args.outdir, args.cli, args.tools.split(","), args.check)
    with tempfile.TemporaryDirectory() as cases:
        da.make(cases, False, None, make_split_cases)
        return da.compare(cases, args.cli, ["ours"], True, expect_all=True)

if __name__ == "__main__":
    sys.exit(main(sys.argv))

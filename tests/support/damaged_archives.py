#!/usr/bin/env python3
"""Damaged archives made by several producers, and the count of intact entries each repair tool gets back.

  damaged_archives.py make OUTDIR [--large] [--only SUBSTRING]
      writes OUTDIR/<case>.zip (or OUTDIR/<case>/ for a split set) and OUTDIR/<case>.json, which holds
      the original content (SHA-256 per file name) of every file the case's archive was made from
  damaged_archives.py check-ours ZOLVEX_CLI
      makes the cases in a temporary folder and fails unless our CLI brings back every file a case
      can give back (all but those named in the case) with its content, and unzip -t accepts each output
  damaged_archives.py compare OUTDIR --cli ZOLVEX_CLI [--tools ours,zipff,7zz,bsdtar] [--check]
      repairs or extracts every case with each tool and counts the files that come back with their
      original content ("intact") or under an original name with other content ("wrong"); --check
      fails unless, in every case, ours is at least the best of the others and never wrong

Producers: Info-ZIP zip (plain, -fd, streamed to stdout), Python's zipfile (plain, streamed to a
non-seekable stream), bsdtar --format zip, 7zz a -tzip, and a small writer of our own here for what no
tool writes (descriptors without a signature, chance signatures in data). Everything is seeded and small.
"""

import argparse
import hashlib
import io
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

# ---------------------------------------------------------------------------------------------- content


def content_set(seed, prefix=""):
    rng = random.Random(seed)
    words = b"archive entry header record window central local data size name offset".split()
    text = lambda n: b" ".join(rng.choice(words) for _ in range(n))
    return {
        prefix + "docs/": None,
        prefix + "docs/readme.txt": text(400),
        prefix + "docs/notes.txt": text(900),
        prefix + "data.bin": rng.randbytes(20000),
        prefix + "code/": None,
        prefix + "code/main.c": text(200) + b"\nPK\x03\x04 and PK\x01\x02 in text\n",
        prefix + "empty.txt": b"",
    }


def write_tree(folder, files):
    for name, data in files.items():
        path = os.path.join(folder, name)
        if data is None:
            os.makedirs(path, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(path) or folder, exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)


def order_of(files):
    return [n.rstrip("/") for n in files]


# -------------------------------------------------------------------------------------------- producers


def run(argv, cwd, stdout=None, stdin=None):
    subprocess.run(argv, cwd=cwd, check=True, stdout=stdout, stdin=stdin, stderr=subprocess.DEVNULL)


def produce(producer, files):
    with tempfile.TemporaryDirectory() as work:
        tree = os.path.join(work, "t")
        os.makedirs(tree)
        write_tree(tree, files)
        out = os.path.join(work, "out.zip")
        names = order_of(files)
        if producer == "infozip":
            run(["zip", "-q", "-X", out] + names, tree)
        elif producer == "infozip-fd":
            run(["zip", "-q", "-X", "-fd", out] + names, tree)
        elif producer == "infozip-stream":
            with open(out, "wb") as f:
                pipe = subprocess.Popen(["zip", "-q", "-X", "-fz-", "-", *names], cwd=tree, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
                f.write(pipe.stdout.read())
                pipe.wait()
        elif producer == "python":
            with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
                for name, data in files.items():
                    if data is None:
                        z.writestr(zipfile.ZipInfo(name, (2025, 1, 1, 12, 0, 0)), b"")
                    else:
                        z.writestr(zipfile.ZipInfo(name, (2025, 1, 1, 12, 0, 0)), data, zipfile.ZIP_DEFLATED)
        elif producer == "python-stream":
            sink = Unseekable()
            with zipfile.ZipFile(sink, "w", zipfile.ZIP_DEFLATED) as z:
                for name, data in files.items():
                    info = zipfile.ZipInfo(name, (2025, 1, 1, 12, 0, 0))
                    if data is None:
                        z.writestr(info, b"")
                    else:
                        info.compress_type = zipfile.ZIP_DEFLATED
                        with z.open(info, "w") as entry:
                            entry.write(data)
            with open(out, "wb") as f:
                f.write(sink.data.getvalue())
        elif producer == "bsdtar":
            run(["bsdtar", "--format", "zip", "-cf", out] + names, tree)
        elif producer == "7zz":
            run(["7zz", "a", "-tzip", "-bso0", "-bsp0", out] + names, tree)
        else:
            raise ValueError(producer)
        with open(out, "rb") as f:
            return bytearray(f.read())


class Unseekable(io.RawIOBase):
    """A write-only stream without seek or tell: zipfile then streams every entry with a descriptor."""

    def __init__(self):
        self.data = io.BytesIO()

    def writable(self):
        return True

    def write(self, b):
        return self.data.write(b)

    def seekable(self):
        return False


PRODUCERS = ["infozip", "infozip-fd", "infozip-stream", "python", "python-stream", "bsdtar", "7zz"]
STREAMING = ["infozip-fd", "infozip-stream", "python-stream", "bsdtar"]


def available(producer):
    tool = {"infozip": "zip", "infozip-fd": "zip", "infozip-stream": "zip", "bsdtar": "bsdtar", "7zz": "7zz"}
    return producer not in tool or shutil.which(tool[producer]) is not None


# ------------------------------------------------------------------------------------------ record maps


def local_records(data):
    """(offset, name, data offset, compressed size, flags, method) of every local header the archive's
    own central directory names, in offset order."""
    z = zipfile.ZipFile(io.BytesIO(bytes(data)))
    records = []
    for info in z.infolist():
        at = info.header_offset
        n, m = struct.unpack_from("<HH", data, at + 26)
        records.append((at, info.filename, at + 30 + n + m, info.compress_size, info.flag_bits, info.compress_type))
    return sorted(records)


def directory_offset(data):
    return zipfile.ZipFile(io.BytesIO(bytes(data))).start_dir


# Cases whose entries are encrypted (ZipCrypto), with the password their readers need.
PASSWORD = "zolvex"
PASSWORDS = {}

# ------------------------------------------------------------------------------------ our own writer


def dos_stamp():
    return 0x6000, 0x5A21


def own_archive(entries, descriptor="signed", central=True, version=20):
    """entries: (name, data, method, streamed). descriptor: signed (16/24), unsigned (12/20) for
    streamed entries. Returns the bytes."""
    out = bytearray()
    central_records = []
    for name, data, method, streamed in entries:
        raw = name.encode() if isinstance(name, str) else name
        payload = data if method == 0 else zlib.compress(data, 6)[2:-4]
        crc = zlib.crc32(data)
        offset = len(out)
        time, date = dos_stamp()
        flags = 8 if streamed else 0
        h_crc, h_c, h_u = (0, 0, 0) if streamed else (crc, len(payload), len(data))
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, version, flags, method, time, date, h_crc, h_c, h_u,
                           len(raw), 0) + raw + payload
        if streamed:
            if descriptor == "signed":
                out += struct.pack("<IIII", 0x08074B50, crc, len(payload), len(data))
            elif descriptor == "unsigned":
                out += struct.pack("<III", crc, len(payload), len(data))
        central_records.append(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, version, flags, method, time,
                                           date, crc, len(payload), len(data), len(raw), 0, 0, 0, 0, 0, offset) + raw)
    if central:
        start = len(out)
        for record in central_records:
            out += record
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(out) - start, start, 0)
    return out


# -------------------------------------------------------------------------------------------- the cases


def files_of(entries):
    return {name: data for name, data in entries.items()}


def make_cases(large):
    """Yields (case name, archive bytes or {part name: bytes}, original files)."""
    base = content_set(1)
    other = content_set(2, "b/")
    rng = random.Random(9)

    for producer in PRODUCERS:
        if not available(producer):
            continue
        healthy = produce(producer, base)
        yield f"healthy/{producer}", healthy, base
        second = produce(producer, other)

        # 1: central directory hop
        yield f"hop/concatenated/{producer}", healthy + second, {**base, **other}
        stub = bytearray(b"MZ" + rng.randbytes(300) + b"PK\x01\x02" + rng.randbytes(200))
        yield f"hop/stub-with-PK12/{producer}", stub + healthy, base
        yield f"hop/appended-to-file/{producer}", bytearray(rng.randbytes(5000).replace(b"PK", b"PX")) + healthy, base
        # A chance central record in the stub whose lengths pass every check but lead into the archive:
        # its comment length would swallow the first local headers.
        fake = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 20, 0, 0, 0, 0, 0, 0, 0, 1, 0, 600, 0, 0, 0, 0)
        yield f"hop/stub-with-central-record-into-archive/{producer}", \
            bytearray(b"MZ" + rng.randbytes(100).replace(b"PK", b"PX") + fake + b"a" + b"\0" * 40) + healthy, base
        records = local_records(healthy)
        second_at = records[2][0]
        junk = bytearray(rng.randbytes(150) + b"PK\x01\x02" + rng.randbytes(150))
        yield f"hop/junk-with-PK12-between/{producer}", healthy[:second_at] + junk + healthy[second_at:], base
        cut = directory_offset(healthy)
        yield f"hop/directory-cut-then-second-archive/{producer}", healthy[:cut] + second, {**base, **other}

        # 2: central records as evidence
        streamed = [r for r in records if r[4] & 8 and r[3] > 0]
        if streamed:
            at, name, start, size, flags, method = streamed[0]
            damaged = bytearray(healthy)
            damaged[start + size:start + size + 4] = b"XXXX"
            yield f"evidence/descriptor-signature-damaged/{producer}", damaged, base
            damaged = bytearray(healthy)
            damaged[start + size:start + size + 12] = rng.randbytes(12)
            yield f"evidence/descriptor-damaged/{producer}", damaged, base
            cut_data = bytearray(healthy)
            yield f"deflate/descriptor-and-directory-gone/{producer}", cut_data[:start + size] + \
                bytearray(b"\0" * 16) + cut_data[start + size + 16:directory_offset(healthy)], base
            # The file cut inside the last streamed entry's descriptor, behind its compressed size.
            at, name, start, size, flags, method = [r for r in records if r[4] & 8][-1]
            descriptor = directory_offset(healthy) - start - size
            yield f"unsigned/last-descriptor-cut-by-the-end/{producer}", \
                healthy[:start + size + (16 if descriptor >= 24 else 12)], base
        for at, name, start, size, flags, method in records:
            if size > 0 and not flags & 8:
                damaged = bytearray(healthy)
                struct.pack_into("<I", damaged, at + 14, 0x12345678)
                yield f"evidence/local-crc-wrong/{producer}", damaged, base
                # the directory placed by no end record at the file's end: more junk behind it than an
                # end record's comment could be, or its end record gone
                junk = rng.randbytes(200000).replace(b"PK", b"PX")
                yield f"evidence/local-crc-wrong-directory-behind-junk/{producer}", damaged + junk, base
                yield f"evidence/local-crc-wrong-end-record-gone/{producer}", damaged[:damaged.rfind(b"PK\x05\x06")], base
                damaged = bytearray(healthy)
                struct.pack_into("<I", damaged, at + 18, size + 5000)
                yield f"evidence/local-size-swallows-next/{producer}", damaged, base
                # The header's extra-field length damaged: the data lies where the directory's next
                # entry says it ends.
                damaged = bytearray(healthy)
                struct.pack_into("<H", damaged, at + 28, struct.unpack_from("<H", healthy, at + 28)[0] + 9)
                yield f"evidence/local-extra-length-damaged/{producer}", damaged, base
                # The size too large and no directory: the data fails its CRC-32 and would swallow the
                # headers behind it; they come back, the damaged entry does not.
                damaged = bytearray(healthy[:directory_offset(healthy)])
                struct.pack_into("<I", damaged, at + 18, size + 5000)
                yield f"evidence/local-size-swallows-next-directory-gone/{producer}", damaged, base, len(
                    [d for d in base.values() if d is not None]) - 1
                break
        # The extra field's bytes overwritten (its length kept): the entry comes back, and unzip -t
        # accepts the output, which it does not with blocks that run past the field's end.
        for at, name, start, size, flags, method in records:
            n, m = struct.unpack_from("<HH", healthy, at + 26)
            if size > 0 and m >= 8:
                damaged = bytearray(healthy)
                damaged[at + 30 + n:at + 30 + n + m] = b"\xee" * m
                yield f"evidence/local-extra-field-bytes-damaged/{producer}", damaged, base
                break
        # A resumed download that lost a stretch of the data of the entry before data.bin: the
        # directory's records behind it no longer line up, and the damaged entry must not swallow
        # data.bin's header.
        at, name, start, size, flags, method = records[[r[1] for r in records].index("data.bin") - 1]
        if not flags & 8 and size > 100:
            cut = start + size // 2
            yield f"evidence/resumed-download-lost-a-stretch/{producer}", healthy[:cut] + healthy[cut + 37:], base, len(
                [d for d in base.values() if d is not None]) - 1
        # The header's name length damaged (too long, zero): the record placed there names the entry.
        for at, name, start, size, flags, method in records:
            if size > 0:
                for label, length in (("longer", len(name.encode()) + 7), ("zero", 0)):
                    damaged = bytearray(healthy)
                    struct.pack_into("<H", damaged, at + 26, length)
                    yield f"evidence/local-name-length-{label}/{producer}", damaged, base
                break

    # 2: an encrypted streamed entry (zip -P) whose descriptor is damaged: its data cannot be checked
    # without the password, the record's placement and a record behind its data vouch for it.
    if available("infozip"):
        with tempfile.TemporaryDirectory() as work:
            tree = os.path.join(work, "t")
            os.makedirs(tree)
            write_tree(tree, base)
            out = os.path.join(work, "out.zip")
            run(["zip", "-q", "-X", "-P", PASSWORD, out] + order_of(base), tree)
            with open(out, "rb") as f:
                encrypted = bytearray(f.read())
        streamed = [r for r in local_records(encrypted) if r[4] & 8 and r[3] > 0]
        if streamed:
            at, name, start, size, flags, method = streamed[0]
            encrypted[start + size:start + size + 16] = bytes(16)
            PASSWORDS["evidence/encrypted-descriptor-damaged"] = PASSWORD
            yield "evidence/encrypted-descriptor-damaged", encrypted, base

    # 2: a stored zip inside a zip whose outer header is damaged
    inner = produce("python", content_set(3, "inner/"))
    outer_files = {"first.txt": b"first " * 300, "inner.zip": bytes(inner), "last.txt": b"last " * 300}
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_STORED) as z:
        for name, data in outer_files.items():
            z.writestr(zipfile.ZipInfo(name, (2025, 1, 1, 12, 0, 0)), data)
    outer = bytearray(buffer.getvalue())
    at = [r for r in local_records(outer) if r[1] == "inner.zip"][0][0]
    broken = bytearray(outer)
    broken[at:at + 4] = b"PK\x00\x00"
    # inner.zip itself cannot come back: its local header is no header any more.
    yield "evidence/nested-zip-outer-signature-damaged", broken, outer_files, 2
    broken = bytearray(outer)
    struct.pack_into("<I", broken, at + 18, 7)
    yield "evidence/nested-zip-outer-size-damaged", broken, outer_files

    # 3: descriptors without a signature
    plain = [(n, d, 8 if i % 2 else 0, True) for i, (n, d) in enumerate(base.items()) if d is not None]
    plain_files = {n: d for n, d, _, _ in plain}
    yield "unsigned/with-directory", own_archive(plain, "unsigned"), plain_files
    yield "unsigned/directory-gone", own_archive(plain, "unsigned", central=False), plain_files
    yield "unsigned/signed-directory-gone", own_archive(plain, "signed", central=False), plain_files

    # 4: deflate streams delimit themselves; a chance "PK\3\4" in streamed data
    chance = rng.randbytes(3000) + b"PK\x03\x04" + rng.randbytes(3000)
    chance_entries = [("chance.bin", chance, 0, True), ("after.txt", b"after " * 100, 8, True)]
    yield "deflate/chance-PK34-in-stored-stream", own_archive(chance_entries, "signed", central=False), \
        {n: d for n, d, _, _ in chance_entries}
    deflated = [(n, d, 8, True) for n, d in plain_files.items()]
    no_descriptors = own_archive(deflated, "none", central=False)
    yield "deflate/no-descriptors-no-directory", no_descriptors, {n: d for n, d, _, _ in deflated}

    # 5: no caps: long names and many entries
    long_files = {("x" * 300) + ".txt": b"long name " * 20, "d/" + ("y" * 1000): b"longer " * 20, "short.txt": b"s"}
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in long_files.items():
            z.writestr(zipfile.ZipInfo(name, (2025, 1, 1, 12, 0, 0)), data, zipfile.ZIP_DEFLATED)
    long_zip = bytearray(buffer.getvalue())
    yield "caps/long-names", long_zip, long_files
    yield "caps/long-names-directory-gone", long_zip[:directory_offset(long_zip)], long_files
    junk = bytearray(b"PK\x03\x04" + rng.randbytes(4000))
    yield "caps/long-names-behind-junk-header", junk + long_zip[:directory_offset(long_zip)], long_files
    if large:
        many = {f"m/{i:06d}": bytes([i & 0xFF]) for i in range(100005)}
        many["m/"] = None
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", zipfile.ZIP_STORED) as z:
            z.writestr("m/", b"")
            for name, data in many.items():
                if data is not None:
                    z.writestr(zipfile.ZipInfo(name, (2025, 1, 1, 12, 0, 0)), data)
        many_zip = bytearray(buffer.getvalue())
        yield "caps/100005-entries-directory-gone", many_zip[:directory_offset(many_zip)], many

    # 6: split sets in upper and mixed case
    if available("infozip"):
        split_files = {"s/": None, "s/one.bin": rng.randbytes(90000), "s/two.txt": b"two " * 5000,
                       "s/three.bin": rng.randbytes(70000)}
        with tempfile.TemporaryDirectory() as work:
            tree = os.path.join(work, "t")
            os.makedirs(tree)
            write_tree(tree, split_files)
            run(["zip", "-q", "-X", "-r", "-s", "64k", os.path.join(work, "set.zip"), "s"], tree)
            parts = {}
            for name in sorted(os.listdir(work)):
                if name.startswith("set."):
                    with open(os.path.join(work, name), "rb") as f:
                        parts[name] = f.read()
        yield "split/lower-case", {"backup" + n[3:]: d for n, d in parts.items()}, split_files
        yield "split/upper-case", {("BACKUP" + n[3:]).upper(): d for n, d in parts.items()}, split_files
        mixed = {}
        for index, (name, data) in enumerate(parts.items()):
            ext = name[3:]
            mixed["Backup" + (ext.upper() if index % 2 else ext)] = data
        yield "split/mixed-case", mixed, split_files
        yield "split/upper-case-zx", {"BACKUP" + n[3:].upper().replace(".Z", ".ZX").replace(".ZXIP", ".ZIPX"): d
                                      for n, d in parts.items()}, split_files


def case_path(outdir, name):
    return os.path.join(outdir, name.replace("/", "__"))


def make(outdir, large, only, cases=None):
    os.makedirs(outdir, exist_ok=True)
    count = 0
    seen = set()
    for name, archive, files, *recoverable in (cases or make_cases)(large):
        if only and only not in name:
            continue
        if name in seen:
            continue
        seen.add(name)
        path = case_path(outdir, name)
        if isinstance(archive, dict):
            os.makedirs(path, exist_ok=True)
            for part, data in archive.items():
                with open(os.path.join(path, part), "wb") as f:
                    f.write(data)
        else:
            with open(path + ".zip", "wb") as f:
                f.write(archive)
        expected = {n: hashlib.sha256(d).hexdigest() for n, d in files.items() if d is not None}
        with open(path + ".json", "w") as f:
            json.dump({"case": name, "files": expected, "split": isinstance(archive, dict),
                       "recoverable": recoverable[0] if recoverable else len(expected),
                       "password": PASSWORDS.get(name)}, f)
        count += 1
    print(f"{count} cases in {outdir}")


# ---------------------------------------------------------------------------------------------- counting


def count_archive(path, expected, password=None):
    intact, wrong = 0, 0
    try:
        z = zipfile.ZipFile(path)
    except Exception:
        return 0, 0
    for info in z.infolist():
        if info.is_dir():
            continue
        want = expected.get(info.filename)
        try:
            got = hashlib.sha256(z.read(info, pwd=password.encode() if password else None)).hexdigest()
        except Exception:
            got = None
        if want is None:
            continue
        if got == want:
            intact += 1
        else:
            wrong += 1
    return min(intact, len(expected)), wrong


def count_folder(folder, expected):
    intact, wrong = 0, 0
    for name, want in expected.items():
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            continue
        with open(path, "rb") as f:
            got = hashlib.sha256(f.read()).hexdigest()
        if got == want:
            intact += 1
        else:
            wrong += 1
    return intact, wrong


def last_part(folder):
    names = sorted(os.listdir(folder), key=str.lower)
    lasts = [n for n in names if n.lower().endswith((".zip", ".zipx"))]
    return os.path.join(folder, lasts[-1]) if lasts else None


def quiet(argv, cwd=None, stdin=None, timeout=60):
    try:
        return subprocess.run(argv, cwd=cwd, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=timeout).returncode
    except subprocess.TimeoutExpired:
        return -1


UNZIP_FAILURES = []


def run_tool(tool, source, split, expected, work, cli, password=None):
    os.makedirs(work, exist_ok=True)
    if tool == "ours":
        quiet([cli, source, work])
        outputs = [n for n in os.listdir(work) if "_fixed" in n]
        if not outputs:
            return 0, 0
        output = os.path.join(work, outputs[0])
        # Every archive written from intact entries must pass an independent test.
        secret = ["-P", password] if password else []
        if shutil.which("unzip") and quiet(["unzip", "-tqq"] + secret + [output]) not in (0, 1):
            UNZIP_FAILURES.append(output)
        return count_archive(output, expected, password)
    archive = last_part(source) if split else source
    if archive is None:
        return 0, 0
    if tool == "zipff":
        out = os.path.join(work, "ff.zip")
        quiet(["zip", "-FF", archive, "--out", out], stdin=subprocess.DEVNULL, cwd=os.path.dirname(archive))
        return count_archive(out, expected, password) if os.path.exists(out) else (0, 0)
    if tool == "7zz":
        quiet(["7zz", "x", "-y", "-bso0", "-bsp0", "-p" + (password or ""), "-o" + os.path.join(work, "x"), archive])
        return count_folder(os.path.join(work, "x"), expected)
    if tool == "bsdtar":
        os.makedirs(os.path.join(work, "x"), exist_ok=True)
        quiet(["bsdtar", "-xf", archive, "-C", os.path.join(work, "x")] + (["--passphrase", password] if password else []))
        return count_folder(os.path.join(work, "x"), expected)
    raise ValueError(tool)


def compare(outdir, cli, tools, check, expect_all=False):
    tool_programs = {"ours": cli, "zipff": "zip", "7zz": "7zz", "bsdtar": "bsdtar"}
    tools = [t for t in tools if shutil.which(tool_programs[t]) or os.path.exists(tool_programs[t])]
    cases = sorted(f[:-5] for f in os.listdir(outdir) if f.endswith(".json"))
    print(f"{'case':60s} {'files':>5s} " + " ".join(f"{t:>10s}" for t in tools))
    failures = []
    totals = {t: 0 for t in tools}
    with tempfile.TemporaryDirectory() as scratch:
        for case in cases:
            with open(os.path.join(outdir, case + ".json")) as f:
                meta = json.load(f)
            expected = meta["files"]
            source = os.path.join(outdir, case) if meta["split"] else os.path.join(outdir, case + ".zip")
            results = {}
            for tool in tools:
                results[tool] = run_tool(tool, source, meta["split"], expected, os.path.join(scratch, case, tool), cli,
                                         meta.get("password"))
                totals[tool] += results[tool][0]
            cells = " ".join(f"{results[t][0]:>6d}" + (f"/{results[t][1]}w" if results[t][1] else "   ") for t in tools)
            print(f"{meta['case']:60s} {len(expected):>5d} {cells}")
            if "ours" in results:
                best = max([results[t][0] for t in tools] + [meta["recoverable"] if expect_all else 0])
                if results["ours"][0] < best or results["ours"][1] > 0:
                    failures.append(meta["case"])
            shutil.rmtree(os.path.join(scratch, case), ignore_errors=True)
    print(f"{'total':60s} {'':>5s} " + " ".join(f"{totals[t]:>6d}   " for t in tools))
    if failures:
        print("behind the best of the others or wrong content: " + ", ".join(failures))
    if UNZIP_FAILURES:
        print("unzip -t fails on: " + ", ".join(UNZIP_FAILURES))
    return 1 if check and (failures or UNZIP_FAILURES) else 0


def parse_command_line(doc, argv, with_large=True):
    """The make / check-ours / compare command line this script and damaged_split_sets.py share."""
    parser = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    make_command = commands.add_parser("make", help="write the cases")
    make_command.add_argument("outdir")
    if with_large:
        make_command.add_argument("--large", action="store_true")
    make_command.add_argument("--only")
    check_command = commands.add_parser("check-ours", help="make the cases in a temporary folder and check ours")
    check_command.add_argument("cli")
    compare_command = commands.add_parser("compare", help="count what each tool brings back")
    compare_command.add_argument("outdir")
    compare_command.add_argument("--cli", required=True)
    compare_command.add_argument("--tools", default="ours,zipff,7zz,bsdtar")
    compare_command.add_argument("--check", action="store_true")
    return parser.parse_args(argv[1:])


def main(argv):
    args = parse_command_line(__doc__, argv)
    if args.command == "make":
        make(args.outdir, args.large, args.only)
        return 0
    if args.command == "compare":
        return compare(args.outdir, args.cli, args.tools.split(","), args.check)
    # The test suite's form: fresh small cases, only our CLI, every recoverable file back intact.
    with tempfile.TemporaryDirectory() as cases:
        make(cases, False, None)
        return compare(cases, args.cli, ["ours"], True, expect_all=True)

if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""A second, independent corpus of deliberately inconsistent archives, judged against the other tools.

  judge_corpus.py make OUTDIR [--seed N] [--large]
      writes OUTDIR/<case>.zip and OUTDIR/<case>.json (original content per file name, the files whose
      local record the damage left whole, the password if any)
  judge_corpus.py compare OUTDIR --cli ZOLVEX_CLI [--jobs N] [--only SUBSTRING] [--tools LIST]
      repairs or extracts every case with each tool (ours with default options and with --no-salvage,
      zip -FF, 7zz x, bsdtar -x) and counts per case the files that come back under their own path
      with their original content ("intact"), under their own path with other content ("wrong"), and,
      for ours, under "#Lost Files/" with their content; prints every case where ours is behind the
      best of the others, writes a wrong file, or writes an archive that unzip -t or Python's zipfile
      refuses, then a table per kind of damage

Producers: Info-ZIP zip (deflated, -0 stored, -fd, -fz, -P ZipCrypto, streamed to a pipe), Python's
zipfile (deflated, stored, forced ZIP64, streamed to a non-seekable stream), bsdtar --format zip
(deflated, stored), 7zz a -tzip, and concatenations of two of them. Damage at seeded random positions:
truncation, zeroed 512- and 4096-byte sectors, downloads resumed at a wrong offset (a range repeated or
missing), junk before and between entries, concatenation, a stored zip inside a zip with a damaged
outer header, overwritten descriptors, central directory damaged, cut or duplicated, ZIP64 records
damaged, extra fields and name lengths damaged, empty files, folders only, 100 000 entries.
Run by hand; the numbers are for the report, not a test.
"""

import argparse
import hashlib
import io
import json
import multiprocessing
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import damaged_archives  # noqa: E402  (its file tree writer)
from damaged_archives import Unseekable  # noqa: E402  (the non-seekable sink zipfile streams into)

PASSWORD = "secret"

# ------------------------------------------------------------------------------------------- contents


def contents(kind, seed):
    rng = random.Random(seed)
    words = b"zip local header central record data descriptor offset size crc name extra".split()
    text = lambda n: b" ".join(rng.choice(words) for _ in range(n)) + b"\n"
    if kind == "mixed":
        return {
            "proj/": None,
            "proj/readme.md": text(300),
            "proj/src/": None,
            "proj/src/main.c": text(600) + b"/* PK\x03\x04 PK\x07\x08 PK\x01\x02 */\n",
            "proj/src/util.h": text(80),
            "proj/blob.bin": rng.randbytes(24000),
            "proj/log.txt": text(3000),
            "proj/empty.txt": b"",
            "proj/tiny.txt": b"x",
            "proj/pk.bin": (b"PK\x03\x04" + rng.randbytes(60)) * 30,
        }
    if kind == "empty":
        return {"e/": None, "e/a": b"", "e/b": b"", "e/c.txt": b"c\n", "e/d": b""}
    if kind == "folders":
        return {"f/": None, "f/a/": None, "f/a/b/": None, "f/c/": None}
    raise ValueError(kind)


def write_tree(folder, files):
    damaged_archives.write_tree(folder, files)
    # Fixed times, so that a run is reproducible.
    for name in files:
        os.utime(os.path.join(folder, name), (1700000000, 1700000000))


# ------------------------------------------------------------------------------------------ producers


def quiet_run(argv, cwd, stdout=None):
    subprocess.run(argv, cwd=cwd, check=True, stdout=stdout or subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def python_zip(files, method, stream=False, zip64=False):
    sink = Unseekable() if stream else io.BytesIO()
    with zipfile.ZipFile(sink, "w", method) as z:
        for name, data in files.items():
            info = zipfile.ZipInfo(name, (2024, 5, 6, 7, 8, 10))
            info.compress_type = method if data is not None else zipfile.ZIP_STORED
            if data is None:
                z.writestr(info, b"")
            else:
                with z.open(info, "w", force_zip64=zip64) as entry:
                    entry.write(data)
    return bytearray(sink.data.getvalue() if stream else sink.getvalue())


PRODUCERS = ["zip", "zip-0", "zip-fd", "zip-fz", "zip-P", "zip-pipe", "py", "py-0", "py-64", "py-stream",
             "bsdtar", "bsdtar-0", "7zz"]


def produce(producer, files):
    names = [n.rstrip("/") for n in files]
    if producer.startswith("py"):
        method = zipfile.ZIP_STORED if producer == "py-0" else zipfile.ZIP_DEFLATED
        return python_zip(files, method, stream=producer == "py-stream", zip64=producer == "py-64")
    with tempfile.TemporaryDirectory() as work:
        tree = os.path.join(work, "t")
        os.makedirs(tree)
        write_tree(tree, files)
        out = os.path.join(work, "out.zip")
        if producer == "zip":
            quiet_run(["zip", "-q", "-X", out] + names, tree)
        elif producer == "zip-0":
            quiet_run(["zip", "-q", "-X", "-0", out] + names, tree)
        elif producer == "zip-fd":
            quiet_run(["zip", "-q", "-X", "-fd", out] + names, tree)
        elif producer == "zip-fz":
            quiet_run(["zip", "-q", "-X", "-fz", out] + names, tree)
        elif producer == "zip-P":
            quiet_run(["zip", "-q", "-X", "-P", PASSWORD, out] + names, tree)
        elif producer == "zip-pipe":
            with open(out, "wb") as f:
                quiet_run(["zip", "-q", "-X", "-", *names], tree, stdout=f)
        elif producer == "bsdtar":
            quiet_run(["bsdtar", "--format", "zip", "-cf", out] + names, tree)
        elif producer == "bsdtar-0":
            quiet_run(["bsdtar", "--format", "zip", "--options", "zip:compression=store", "-cf", out] + names, tree)
        elif producer == "7zz":
            quiet_run(["7zz", "a", "-tzip", "-bso0", "-bsp0", out] + names, tree)
        else:
            raise ValueError(producer)
        with open(out, "rb") as f:
            return bytearray(f.read())


# ---------------------------------------------------------------------------------------- record maps


def records(data):
    """Every entry the healthy archive's directory names: (name, header offset, data offset, compressed
    size, flags, record end including a descriptor), in offset order."""
    z = zipfile.ZipFile(io.BytesIO(bytes(data)))
    infos = sorted(z.infolist(), key=lambda i: i.header_offset)
    out = []
    for index, info in enumerate(infos):
        at = info.header_offset
        n, m = struct.unpack_from("<HH", data, at + 26)
        start = at + 30 + n + m
        end = infos[index + 1].header_offset if index + 1 < len(infos) else z.start_dir
        out.append({"name": info.filename, "at": at, "data": start, "size": info.compress_size,
                    "flags": info.flag_bits, "end": end, "n": n, "m": m})
    return out, z.start_dir


def eocd_at(data):
    return bytes(data).rfind(b"PK\x05\x06")


# ----------------------------------------------------------------------------------------------- cases
#
# A case: name, damaged bytes, original files, names whose local record (header, data and descriptor)
# the damage left whole and in one piece ("whole"), password.


class Case:
    def __init__(self, name, data, files, whole, password=None):
        self.name, self.data, self.files, self.whole, self.password = name, data, files, whole, password


def whole_except(recs, touched):
    """Names of the records none of whose bytes lie in a touched range [a, b) of the original."""
    return [r["name"] for r in recs if not r["name"].endswith("/")
            and not any(a < r["end"] and r["at"] < b for a, b in touched)]


def cases_for(producer, kind, files, rng, other):
    data = produce(producer, files)
    try:
        recs, cd = records(data)
    except struct.error:
        return  # Python's zipfile misplaces the headers of zip -fz's folder-only archive
    pw = PASSWORD if producer == "zip-P" else None
    size = len(data)
    all_files = [r["name"] for r in recs if not r["name"].endswith("/")]
    tag = f"{producer}/{kind}"
    yield Case(f"healthy/{tag}", data, files, all_files, pw)
    if kind == "folders":
        yield Case(f"truncate/{tag}/cd", data[:cd], files, all_files, pw)
        return

    # Truncation at many offsets: a downloaded file cut short.
    for i in range(8 if kind == "mixed" else 3):
        cut = rng.randrange(30, size)
        yield Case(f"truncate/{tag}/{cut}", data[:cut], files, whole_except(recs, [(cut, 1 << 62)]), pw)
    yield Case(f"truncate/{tag}/cd", data[:cd], files, all_files, pw)
    yield Case(f"truncate/{tag}/in-cd", data[:rng.randrange(cd + 1, eocd_at(data))], files, all_files, pw)

    if kind != "mixed":
        return
    # Bad sectors: 512 or 4096 aligned bytes read as zeros.
    for sector in (512, 512, 4096):
        at = rng.randrange(0, max(1, size // sector)) * sector
        d = bytearray(data)
        d[at:at + sector] = bytes(len(d[at:at + sector]))
        yield Case(f"bad-sector/{tag}/{sector}@{at}", d, files, whole_except(recs, [(at, at + sector)]), pw)
    d = bytearray(data)
    touched = []
    for _ in range(3):
        at = rng.randrange(0, max(1, size // 512)) * 512
        d[at:at + 512] = bytes(len(d[at:at + 512]))
        touched.append((at, at + 512))
    yield Case(f"bad-sector/{tag}/3x512", d, files, whole_except(recs, touched), pw)

    # Resumed downloads: the first k bytes, then the rest from k' (a range repeated when k' < k, a range
    # missing when k' > k).
    for _ in range(3):
        k = rng.randrange(100, size - 100)
        delta = rng.choice([-4096, -1000, -37, 37, 1000, 4096])
        k2 = min(max(0, k + delta), size)
        d = data[:k] + data[k2:]
        touched = [(min(k, k2), max(k, k2))] if k2 > k else [(k2, k)]
        yield Case(f"resume/{tag}/{k}{delta:+d}", d, files, whole_except(recs, touched), pw)

    # Junk in front (a stub) and between entries, with and without signatures in it.
    stubs = [rng.randbytes(700), b"MZ" + rng.randbytes(400) + b"PK\x03\x04" + rng.randbytes(100),
             b"#!/bin/sh\nexit 0\n" + b"PK\x05\x06" + rng.randbytes(18) + b"PK\x01\x02" + rng.randbytes(64)]
    for i, stub in enumerate(stubs):
        yield Case(f"stub/{tag}/{i}", bytearray(stub) + data, files, all_files, pw)
    for i in range(3):
        r = rng.choice(recs[1:])
        junk = bytearray(rng.randbytes(rng.randrange(1, 600)))
        if i == 1:
            junk[10:14] = b"PK\x03\x04"
        if i == 2:
            junk[5:9] = b"PK\x07\x08"
        d = data[:r["at"]] + junk + data[r["at"]:]
        yield Case(f"junk-between/{tag}/{i}", d, files, all_files, pw)

    # Concatenated with another producer's archive.
    second_files = {"x/" + n: v for n, v in contents("mixed", 77).items()}
    second = produce(other, second_files)
    srecs, _ = records(second)
    both = {**files, **second_files}
    both_whole = all_files + [r["name"] for r in srecs if not r["name"].endswith("/")]
    both_pw = PASSWORD if "zip-P" in (producer, other) else None
    yield Case(f"concat/{tag}+{other}", data + second, both, both_whole, both_pw)
    yield Case(f"concat/{tag}+{other}/first-cd-cut", data[:cd] + second, both, both_whole, both_pw)

    # Descriptors overwritten (streamed entries only).
    streamed = [r for r in recs if r["flags"] & 8 and not r["name"].endswith("/")]
    for i, r in enumerate(rng.sample(streamed, min(2, len(streamed)))):
        desc_at = r["data"] + r["size"]
        d = bytearray(data)
        span = r["end"] - desc_at
        d[desc_at:r["end"]] = rng.randbytes(span) if i == 0 else bytes(span)
        yield Case(f"descriptor/{tag}/{r['name']}/{'random' if i == 0 else 'zero'}", d, files,
                   whole_except(recs, [(desc_at, r["end"])]) + [r["name"]], pw)

    # Central directory damaged, duplicated.
    d = bytearray(data)
    at = rng.randrange(cd, eocd_at(data))
    d[at:at + 40] = rng.randbytes(len(d[at:at + 40]))
    yield Case(f"cd/{tag}/random@{at - cd}", d, files, all_files, pw)
    central = data[cd:eocd_at(data)]
    yield Case(f"cd/{tag}/duplicated", data[:eocd_at(data)] + central + data[eocd_at(data):], files, all_files, pw)
    yield Case(f"cd/{tag}/twice-whole", data + data[cd:], files, all_files, pw)
    d = bytearray(data)
    e = eocd_at(d)
    struct.pack_into("<I", d, e + 16, rng.randrange(0, cd))
    yield Case(f"cd/{tag}/eocd-offset-wrong", d, files, all_files, pw)

    # ZIP64 end records damaged.
    z64 = bytes(data).rfind(b"PK\x06\x06")
    if z64 >= 0:
        d = bytearray(data)
        d[z64 + 4:z64 + 56] = rng.randbytes(52)
        yield Case(f"zip64/{tag}/end-record", d, files, all_files, pw)
        loc = bytes(data).rfind(b"PK\x06\x07")
        d = bytearray(data)
        d[loc + 8:loc + 16] = rng.randbytes(8)
        yield Case(f"zip64/{tag}/locator", d, files, all_files, pw)
    for r in recs:
        if r["m"] >= 20 and data[r["at"] + 30 + r["n"]:r["at"] + 32 + r["n"]] == b"\x01\x00":
            d = bytearray(data)
            x = r["at"] + 30 + r["n"]
            d[x + 4:x + 20] = rng.randbytes(16)
            yield Case(f"zip64/{tag}/local-extra/{r['name']}", d, files,
                       whole_except(recs, [(x, x + 20)]), pw)
            break

    # Extra fields and name lengths damaged.
    withextra = [r for r in recs if r["m"] > 0 and not r["name"].endswith("/")]
    if withextra:
        r = rng.choice(withextra)
        d = bytearray(data)
        x = r["at"] + 30 + r["n"]
        d[x:x + r["m"]] = rng.randbytes(r["m"])
        yield Case(f"extra/{tag}/bytes/{r['name']}", d, files, whole_except(recs, [(x, x + r["m"])]), pw)
        d = bytearray(data)
        struct.pack_into("<H", d, r["at"] + 28, rng.randrange(0, 65536))
        yield Case(f"extra/{tag}/length/{r['name']}", d, files, whole_except(recs, [(r["at"], r["at"] + 30)]), pw)
    for value in ("zero", "plus", "huge"):
        r = rng.choice([r for r in recs if not r["name"].endswith("/")])
        d = bytearray(data)
        n = {"zero": 0, "plus": r["n"] + rng.randrange(1, 40), "huge": rng.randrange(300, 65536)}[value]
        struct.pack_into("<H", d, r["at"] + 26, n)
        yield Case(f"namelen/{tag}/{value}/{r['name']}", d, files, whole_except(recs, [(r["at"], r["at"] + 30)]), pw)

    # Local sizes or CRC damaged (the directory still right).
    plain = [r for r in recs if not r["flags"] & 8 and r["size"] > 0]
    if plain:
        r = rng.choice(plain)
        d = bytearray(data)
        struct.pack_into("<I", d, r["at"] + 18, rng.randrange(0, 1 << 32))
        yield Case(f"localsize/{tag}/{r['name']}", d, files, whole_except(recs, [(r["at"], r["at"] + 30)]), pw)


def nested_cases(rng):
    for producer in ("zip", "py", "7zz", "bsdtar", "zip-fd"):
        inner_files = contents("mixed", 31)
        inner = produce(producer, inner_files)
        outer_files = {"a.txt": b"alpha\n" * 400, "inner.zip": bytes(inner), "z.txt": b"omega\n" * 300}
        outer = python_zip(outer_files, zipfile.ZIP_STORED)
        recs, _ = records(outer)
        r = [r for r in recs if r["name"] == "inner.zip"][0]
        for what in ("signature", "size", "crc", "namelen", "zero-header"):
            d = bytearray(outer)
            if what == "signature":
                d[r["at"]:r["at"] + 4] = b"PK\x00\x00"
            elif what == "size":
                struct.pack_into("<I", d, r["at"] + 18, rng.randrange(1, 500))
            elif what == "crc":
                struct.pack_into("<I", d, r["at"] + 14, rng.randrange(0, 1 << 32))
            elif what == "namelen":
                struct.pack_into("<H", d, r["at"] + 26, 300)
            else:
                d[r["at"]:r["at"] + 30] = bytes(30)
            whole = ["a.txt", "z.txt"] + (["inner.zip"] if what in ("size", "crc") else [])
            yield Case(f"nested/{producer}/{what}", d, outer_files, whole)
        # Without the outer directory too.
        d = bytearray(outer[:records(outer)[1]])
        struct.pack_into("<I", d, r["at"] + 18, 9)
        yield Case(f"nested/{producer}/size-no-cd", d, outer_files, ["a.txt", "z.txt"])


def large_cases():
    files = {"m/": None}
    files.update({f"m/{i:06d}": bytes([i & 0xFF]) for i in range(100_000)})
    data = python_zip(files, zipfile.ZIP_STORED)
    recs, cd = records(data)
    names = [n for n in files if not n.endswith("/")]
    yield Case("large/py-0/100000/healthy", data, files, names)
    yield Case("large/py-0/100000/cd-cut", data[:cd], files, names)
    d = bytearray(data)
    at = len(data) // 2 // 4096 * 4096
    d[at:at + 4096] = bytes(4096)
    yield Case("large/py-0/100000/bad-sector", d, files, whole_except(recs, [(at, at + 4096)]))


def make_cases(seed, large):
    rng = random.Random(seed)
    for p_index, producer in enumerate(PRODUCERS):
        for kind in ("mixed", "empty", "folders"):
            other = PRODUCERS[(p_index + 5) % len(PRODUCERS)]
            yield from cases_for(producer, kind, contents(kind, 11), rng, other)
    yield from nested_cases(rng)
    if large:
        yield from large_cases()


def case_file(outdir, name):
    return os.path.join(outdir, name.replace("/", "__").replace("+", "_"))


def make(outdir, seed, large):
    os.makedirs(outdir, exist_ok=True)
    seen = set()
    for case in make_cases(seed, large):
        if case.name in seen:
            continue
        seen.add(case.name)
        path = case_file(outdir, case.name)
        with open(path + ".zip", "wb") as f:
            f.write(case.data)
        files = {n: hashlib.sha256(d).hexdigest() for n, d in case.files.items() if d is not None}
        with open(path + ".json", "w") as f:
            json.dump({"case": case.name, "files": files, "whole": sorted(set(case.whole)),
                       "password": case.password}, f)
    print(f"{len(seen)} cases in {outdir}")


# -------------------------------------------------------------------------------------------- counting


def quiet(argv, cwd=None, timeout=20):
    try:
        return subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=timeout).returncode
    except subprocess.TimeoutExpired:
        return -1


def count_archive(path, expected, password):
    """intact, wrong, lost (intact under #Lost Files/), reader error"""
    intact, wrong, lost = set(), set(), set()
    by_content = {}
    for name, digest in expected.items():
        by_content.setdefault(digest, []).append(name)
    try:
        z = zipfile.ZipFile(path)
    except Exception:
        return intact, wrong, lost, True
    error = False
    for info in z.infolist():
        if info.is_dir():
            continue
        try:
            got = hashlib.sha256(z.read(info, pwd=password.encode() if password else None)).hexdigest()
        except Exception:
            got = None
            error = True
        want = expected.get(info.filename)
        if want is not None:
            (intact if got == want else wrong).add(info.filename)
        elif info.filename.startswith("#Lost Files/") and got is not None:
            base = info.filename[len("#Lost Files/"):]
            for name in by_content.get(got, []):
                if name.rsplit("/", 1)[-1] == base:
                    lost.add(name)
    return intact, wrong - intact, lost - intact, error


def count_folder(folder, expected):
    intact, wrong = set(), set()
    for name, want in expected.items():
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            continue
        with open(path, "rb") as f:
            got = hashlib.sha256(f.read()).hexdigest()
        (intact if got == want else wrong).add(name)
    return intact, wrong, set(), False


def run_tool(tool, source, meta, work, cli):
    os.makedirs(work, exist_ok=True)
    expected, pw = meta["files"], meta["password"]
    if tool in ("ours", "ours-ns"):
        out = os.path.join(work, "o")
        os.makedirs(out)
        quiet([cli] + (["--no-salvage"] if tool == "ours-ns" else []) + [source, out])
        outputs = [n for n in os.listdir(out) if "_fixed" in n]
        if not outputs:
            return set(), set(), set(), False, None
        output = os.path.join(out, outputs[0])
        intact, wrong, lost, error = count_archive(output, expected, pw)
        unzip_ok = quiet(["unzip", "-tqq"] + (["-P", pw] if pw else []) + [output]) in (0, 1)
        return intact, wrong, lost, error, unzip_ok
    if tool == "zipff":
        out = os.path.join(work, "ff.zip")
        # zip -FF loops for ever on some damaged archives (bsdtar stored ones among them): 20 s each.
        quiet(["zip", "-FF", source, "--out", out], cwd=work)
        if not os.path.exists(out):
            return set(), set(), set(), False, None
        return (*count_archive(out, expected, pw), None)
    if tool == "7zz":
        quiet(["7zz", "x", "-y", "-bso0", "-bsp0", "-p" + (pw or ""), "-o" + os.path.join(work, "x"), source])
        return (*count_folder(os.path.join(work, "x"), expected), None)
    if tool == "bsdtar":
        os.makedirs(os.path.join(work, "x"), exist_ok=True)
        quiet(["bsdtar", "-xf", source, "-C", os.path.join(work, "x")] + (["--passphrase", pw] if pw else []))
        return (*count_folder(os.path.join(work, "x"), expected), None)
    raise ValueError(tool)


TOOLS = ["ours", "ours-ns", "zipff", "7zz", "bsdtar"]


def judge_one(args):
    outdir, case, cli, tools = args
    with open(os.path.join(outdir, case + ".json")) as f:
        meta = json.load(f)
    source = os.path.join(outdir, case + ".zip")
    result = {"case": meta["case"], "files": len(meta["files"]), "whole": meta["whole"], "tools": {}}
    with tempfile.TemporaryDirectory() as scratch:
        for tool in tools:
            intact, wrong, lost, error, unzip_ok = run_tool(tool, source, meta, os.path.join(scratch, tool), cli)
            result["tools"][tool] = {"intact": sorted(intact), "wrong": sorted(wrong), "lost": sorted(lost),
                                     "error": error, "unzip": unzip_ok}
    return result


def compare(outdir, cli, jobs, only, tools, dump):
    cases = sorted(f[:-5] for f in os.listdir(outdir) if f.endswith(".json"))
    if only:
        cases = [c for c in cases if only in c.replace("__", "/")]
    with multiprocessing.Pool(jobs) as pool:
        results = pool.map(judge_one, [(outdir, c, cli, tools) for c in cases], chunksize=1)
    others = [t for t in tools if not t.startswith("ours")]
    problems = []
    kinds = {}
    for r in results:
        kind = r["case"].split("/")[0]
        k = kinds.setdefault(kind, {"cases": 0, "files": 0, "whole": 0, **{t: [0, 0, 0] for t in tools},
                                    "losses": 0, "unzip": 0})
        k["cases"] += 1
        k["files"] += r["files"]
        k["whole"] += len(r["whole"])
        best = max([len(r["tools"][t]["intact"]) for t in others] + [0])
        for t in tools:
            k[t][0] += len(r["tools"][t]["intact"])
            k[t][1] += len(r["tools"][t]["wrong"])
            k[t][2] += len(r["tools"][t]["lost"])
        for t in [t for t in tools if t.startswith("ours")]:
            res = r["tools"][t]
            notes = []
            got = len(res["intact"])
            if got < best:
                bests = [o for o in others if len(r["tools"][o]["intact"]) == best]
                missing = set().union(*[set(r["tools"][o]["intact"]) for o in bests]) - set(res["intact"])
                notes.append(f"behind {'/'.join(bests)} {got}<{best} (missing {sorted(missing)[:4]}"
                             f"{' lost-files ' + str(len(res['lost'])) if res['lost'] else ''})")
            if res["wrong"]:
                notes.append(f"wrong {res['wrong'][:4]}")
            if res["unzip"] is False:
                notes.append("unzip -t fails")
            if res["error"]:
                notes.append("zipfile read error")
            missing_whole = sorted(set(r["whole"]) - set(res["intact"]) - set(res["lost"]))
            if missing_whole and t == "ours":
                notes.append(f"whole but not back: {missing_whole[:4]}{'...' if len(missing_whole) > 4 else ''}")
            if notes and (t == "ours" or any("behind" in n or "wrong" in n or "unzip" in n for n in notes)):
                problems.append(f"{t:8s} {r['case']}: " + "; ".join(notes))
            if got < best and t == "ours":
                k["losses"] += 1
            if res["unzip"] is False and t == "ours":
                k["unzip"] += 1
    for p in problems:
        print(p)
    print()
    header = f"| kind | cases | files | whole | " + " | ".join(tools) + " | ours behind | ours unzip -t fails |"
    print(header)
    print("|" + "---|" * (header.count("|") - 1))
    total = {"cases": 0, "files": 0, "whole": 0, "losses": 0, "unzip": 0, **{t: [0, 0, 0] for t in tools}}
    for kind in sorted(kinds):
        k = kinds[kind]
        for key in ("cases", "files", "whole", "losses", "unzip"):
            total[key] += k[key]
        for t in tools:
            total[t] = [a + b for a, b in zip(total[t], k[t])]
        kinds[kind] = k
    for kind, k in sorted(kinds.items()) + [("total", total)]:
        cell = lambda v: f"{v[0]}" + (f" +{v[2]}L" if v[2] else "") + (f" {v[1]}w" if v[1] else "")
        print(f"| {kind} | {k['cases']} | {k['files']} | {k['whole']} | " + " | ".join(cell(k[t]) for t in tools)
              + f" | {k['losses']} | {k['unzip']} |")
    if dump:
        with open(dump, "w") as f:
            json.dump(results, f)
    return 0


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    make_command = commands.add_parser("make", help="write the cases")
    make_command.add_argument("outdir")
    make_command.add_argument("--seed", type=int, default=14)
    make_command.add_argument("--large", action="store_true")
    compare_command = commands.add_parser("compare", help="judge every tool on the cases")
    compare_command.add_argument("outdir")
    compare_command.add_argument("--cli", required=True)
    compare_command.add_argument("--jobs", type=int, default=4)
    compare_command.add_argument("--only")
    compare_command.add_argument("--tools", default=",".join(TOOLS))
    compare_command.add_argument("--dump")
    args = parser.parse_args(argv[1:])
    if args.command == "make":
        make(args.outdir, args.seed, args.large)
        return 0
    return compare(args.outdir, os.path.realpath(args.cli), args.jobs, args.only, args.tools.split(","), args.dump)

if __name__ == "__main__":
    sys.exit(main(sys.argv))

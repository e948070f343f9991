#!/usr/bin/env python3
"""What the salvage gives back from damaged archives, against what the extracting tools write.

  bench/salvage_judge.py [--cli PATH] [--work DIR] [--seed N] [--only SUBSTRING] [--large] [--jobs N]
                         [--json FILE]

Makes seeded archives with several producers (Info-ZIP zip -0/-1/-6/-9, streamed to a pipe, -fz;
7zz -tzip -mx1/-mx9; bsdtar --format zip; Python's zipfile, also with ZIP64 headers), damages copies
of them (cuts, zeroed and random ranges, bit flips in data and in a header's CRC-32 field, LF->CRLF
and CRLF->LF of the whole file, several entries at once, the last entry before the central
directory), repairs each copy with zolvex-cli and extracts it with 7zz x, bsdtar -x and unzip.

Per damaged entry it counts the true bytes: for ours, the bytes of the exact entry or of the pieces
under "#Salvaged Files/" that equal the original at their place (a later piece is placed where its
known bytes match), unknown ranges left out; for a tool, the bytes of the file it writes that equal the
original at the same offset, in matching runs of at least 64 bytes (zeros written past a cut are not
counted unless they are part of the true prefix). It fails a case when a piece holds a known byte that
is not the original's, when something is marked exact or CRC-confirmed without being the original,
when ours is below the best tool for an entry, when an LF->CRLF transfer or a single flipped bit of a
stored entry does not come back whole, or when unzip -t or Python's zipfile refuse an output. Prints
a table per damage kind and the time of the repair against --no-salvage. Run by hand; needs zip, 7zz,
bsdtar, unzip.
"""

import argparse
import concurrent.futures
import io
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import time
import zipfile
import zlib

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MIN_TOOL_RUN = 64

# ---------------------------------------------------------------------------------------------- content


def make_text(rng, size):
    # Words of a made-up language with a Zipf-like choice: compresses about as well as prose.
    letters = "etaoinshrdlucmfwypvbgkjqxz"
    vocabulary = []
    for _ in range(3000):
        n = min(12, max(1, int(rng.expovariate(0.25)) + 1))
        vocabulary.append("".join(rng.choice(letters[: rng.randint(8, 26)]) for _ in range(n)))
    weights = [1.0 / (i + 1) for i in range(len(vocabulary))]
    out = []
    total = 0
    while total < size:
        words = rng.choices(vocabulary, weights, k=rng.randint(6, 18))
        line = " ".join(words).capitalize() + "."
        out.append(line)
        total += len(line) + 1
    return ("\n".join(out) + "\n").encode()[:size]


def make_source(size):
    # C++ headers of the system, concatenated: real code with its indentation and repeats, the same
    # bytes in every run.
    import glob
    out = bytearray()
    for path in sorted(glob.glob("/usr/include/c++/*/bits/*.h")):
        with open(path, "rb") as f:
            out += f.read()
        if len(out) >= size:
            break
    return bytes(out[:size])


def make_binary(path, size, offset=0):
    # An executable: code, tables, strings and zero padding.
    with open(path, "rb") as f:
        f.seek(offset)
        data = f.read(size)
    return data


def contents(rng, binary, large):
    files = {
        "text.txt": make_text(rng, 300_000),
        "code.cpp": make_source(200_000),
        "prog.bin": make_binary(binary, 1_000_000, 4096),
        "noise.bin": rng.randbytes(200_000),
        "repeat.txt": b"".join(b"line %05d of a very repetitive log: status ok\n" % (i % 37) for i in range(5000)),
        "small.txt": make_text(rng, 2000),
        "empty.txt": b"",
        "one.txt": b"x",
    }
    if large:
        files["large.bin"] = make_text(rng, 8_000_000) + make_binary(binary, 12_000_000, 0)
    return files


# ---------------------------------------------------------------------------------------------- producers


def run(cmd, cwd=None, stdin=None, timeout=300, stdout=subprocess.DEVNULL):
    return subprocess.run(cmd, cwd=cwd, stdin=stdin, stdout=stdout, stderr=subprocess.DEVNULL, timeout=timeout)


def produce(producer, folder, names, out):
    if os.path.exists(out):
        os.remove(out)
    kind, _, arg = producer.partition(":")
    if kind == "zip":
        run(["zip", "-q", "-X", "-" + arg, out] + names, cwd=folder).check_returncode()
    elif kind == "zipfz":
        run(["zip", "-q", "-X", "-fz", out] + names, cwd=folder).check_returncode()
    elif kind == "zipstream":
        with open(out, "wb") as f:
            p = subprocess.run(["zip", "-q", "-X", "-", *names], cwd=folder, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
            p.check_returncode()
            f.write(p.stdout)
    elif kind == "7zz":
        run(["7zz", "a", "-tzip", "-" + arg, out] + names, cwd=folder).check_returncode()
    elif kind == "bsdtar":
        run(["bsdtar", "--format", "zip", "-cf", out] + names, cwd=folder).check_returncode()
    elif kind == "python":
        zip64 = arg == "zip64"
        with zipfile.ZipFile(out, "w") as z:
            for name in names:
                with open(os.path.join(folder, name), "rb") as f:
                    data = f.read()
                method = zipfile.ZIP_STORED if name == "noise.bin" or arg == "stored" else zipfile.ZIP_DEFLATED
                info = zipfile.ZipInfo(name, date_time=(2020, 1, 2, 3, 4, 6))
                info.compress_type = method
                with z.open(info, "w", force_zip64=zip64) as w:
                    w.write(data)
    else:
        raise ValueError(producer)


PRODUCERS = ["zip:1", "zip:6", "zip:9", "zip:0", "zipstream:", "zipfz:", "7zz:mx1", "7zz:mx9", "bsdtar:",
             "python:", "python:zip64"]


def entries_of(path):
    """name -> dict(header, data, size (compressed), method, crc) from the archive's own directory."""
    out = {}
    with open(path, "rb") as f:
        raw = f.read()
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            h = info.header_offset
            n, e = struct.unpack_from("<HH", raw, h + 26)
            out[info.filename] = {"header": h, "data": h + 30 + n + e, "size": info.compress_size,
                                  "method": info.compress_type, "crc": info.CRC}
    return out, raw.find(b"PK\x01\x02"), raw


# ---------------------------------------------------------------------------------------------- damage


def damage_cases(rng, entries, cd_offset, raw, large):
    """(kind, name, function(bytes) -> bytes, damaged entry names or None for all)."""
    cases = []
    by_size = sorted((e["size"], n) for n, e in entries.items() if e["size"] > 0)
    deflated = [n for s, n in by_size if entries[n]["method"] == 8]
    stored = [n for s, n in by_size if entries[n]["method"] == 0]
    last = max(entries, key=lambda n: entries[n]["header"])
    big = [n for n in ("large.bin", "prog.bin", "text.txt", "code.cpp", "noise.bin", "repeat.txt") if n in entries and entries[n]["size"] > 0]

    def at(name, fraction):
        e = entries[name]
        return e["data"] + int(e["size"] * fraction)

    def cut(offset):
        return lambda d: d[:offset]

    def overwrite(offset, blob):
        def f(d):
            d = bytearray(d)
            d[offset:offset + len(blob)] = blob[: max(0, len(d) - offset)]
            return bytes(d)
        return f

    def flips(bits):
        def f(d):
            d = bytearray(d)
            for bit in bits:
                d[bit // 8] ^= 1 << (bit % 8)
            return bytes(d)
        return f

    def later(name):
        return [n for n in entries if entries[n]["header"] >= entries[name]["header"]]

    for name in big[:3]:
        for fraction in (0.1, 0.5, 0.93):
            cases.append(("cut", f"cut {fraction:.0%} into {name}", cut(at(name, fraction)), later(name)))
    cases.append(("cut", f"cut inside the last entry {last}", cut(at(last, 0.6) if entries[last]["size"] else entries[last]["data"]), [last]))
    cases.append(("cut", "cut in the central directory", cut(cd_offset + 20), []))
    for name in big[:3]:
        e = entries[name]
        for size in (1, 512, 4096, 65536):
            if size >= e["size"] // 2:
                continue
            offset = at(name, rng.uniform(0.2, 0.7))
            if size >= 512:
                offset -= offset % size  # a bad sector / cluster of the file
            cases.append((f"zero {size}", f"{size} B zeroed in {name}", overwrite(offset, bytes(size)), [name]))
        offset = at(name, rng.uniform(0.2, 0.7))
        cases.append(("zero 512 unaligned", f"512 B zeroed off-sector in {name}", overwrite(offset | 1, bytes(512)), [name]))
        for size in (300, 4096):
            offset = at(name, rng.uniform(0.2, 0.7))
            cases.append((f"garbage {size}", f"{size} random bytes in {name}", overwrite(offset, rng.randbytes(size)), [name]))
    for group, names in (("stored", stored), ("deflated", deflated)):
        if not names:
            continue
        small, large_one = names[0], names[-1]
        for name in dict.fromkeys([small, large_one]):
            e = entries[name]
            bit = e["data"] * 8 + rng.randrange(e["size"] * 8)
            cases.append((f"1 bit {group}", f"1 bit flipped in {group} {name}", flips([bit]), [name]))
            bits = [e["data"] * 8 + rng.randrange(e["size"] * 8) for _ in range(2)]
            cases.append((f"2 bits {group}", f"2 bits flipped in {group} {name}", flips(bits), [name]))
            crc_bit = (e["header"] + 14) * 8 + rng.randrange(32)
            cases.append(("1 bit in CRC field", f"1 bit of the local CRC-32 of {group} {name}", flips([crc_bit]), [name]))
    cases.append(("LF->CRLF", "LF->CRLF of the whole file", lambda d: d.replace(b"\n", b"\r\n"), None))
    cases.append(("CRLF->LF", "CRLF->LF of the whole file", lambda d: d.replace(b"\r\n", b"\n"), None))
    if len(big) >= 2:
        a, b = big[0], big[1]
        fa = overwrite(at(a, 0.4) - at(a, 0.4) % 4096, bytes(4096))
        fb = overwrite(at(b, 0.3), rng.randbytes(300))
        cases.append(("several entries", f"4 KiB zeroed in {a}, 300 random bytes in {b}, cut in {last}",
                      lambda d: cut(at(last, 0.5))(fb(fa(d))), sorted({a, b, last})))
    if entries[last]["size"] > 1024:
        offset = at(last, 0.5)
        cases.append(("last entry", f"4 KiB zeroed in the last entry {last}", overwrite(offset - offset % 4096, bytes(4096)), [last]))
        cases.append(("last entry", f"1 bit flipped in the last entry {last}", flips([offset * 8 + 3]), [last]))
    return cases


# ---------------------------------------------------------------------------------------------- judging


def matching_runs(a, b, offset):
    """Maximal runs [start, end) where a[i] == b[offset + i]: the runs of zero bytes of a XOR b."""
    n = min(len(a), max(0, len(b) - offset))
    if n == 0:
        return []
    x = (int.from_bytes(a[:n], "little") ^ int.from_bytes(b[offset:offset + n], "little")).to_bytes(n, "little")
    return [(m.start(), m.end()) for m in re.finditer(rb"\x00+", x)]


def tool_true_bytes(written, original):
    runs = matching_runs(written, original, 0)
    total = 0
    for start, end in runs:
        if start == 0 or (end - start >= MIN_TOOL_RUN and any(written[start:end])):
            total += end - start
    return total


def place_piece(piece, known, original, floor):
    """Offset in the original where the piece's known bytes match best (at or after `floor`): where its
    longest known run stands, or where the piece would end with the original (a last piece whose
    known runs are short, as in text that copies from a lost stretch)."""
    longest = max(known, key=lambda r: r[1] - r[0], default=None)
    candidates = [len(original) - len(piece)]
    if longest and longest[1] - longest[0] >= 8:
        start, end = longest[0], min(longest[1], longest[0] + 64)
        pos = original.find(piece[start:end], max(0, floor + start))
        while pos >= 0 and len(candidates) < 64:
            candidates.append(pos - start)
            pos = original.find(piece[start:end], pos + 1)
    best = None
    for offset in candidates:
        if offset < floor or offset < 0 or offset + len(piece) > len(original):
            continue
        score = 0
        for s, e in known:
            score += sum(me - ms for ms, me in matching_runs(piece[s:e], original, offset + s))
        if best is None or score > best[1]:
            best = (offset, score)
    total = sum(e - s for s, e in known)
    return best[0] if best and best[1] * 2 > total else None


def known_ranges(size, unknown):
    out, at = [], 0
    for offset, length in sorted(unknown):
        if offset > at:
            out.append((at, offset))
        at = max(at, offset + length)
    if at < size:
        out.append((at, size))
    return out


def judge_ours(original, name, report, outzip, problems, detail):
    """True bytes of ours for one entry (known ones, and those in unknown ranges that equal the original
    in runs as a tool's are counted); appends violations to problems."""
    mask = bytearray(len(original))
    doubtful = bytearray(len(original))
    items = [i for i in (report.get("salvage") or {}).get("damagedEntries", []) if i["name"] == name]
    members = {}
    if outzip:
        with zipfile.ZipFile(outzip) as z:
            for info in z.infolist():
                members[info.filename] = info
    pieces = [p for i in items for p in i.get("pieces", [])]
    piece_names = {p["storedAs"] for p in pieces}
    floor = 0
    for p in pieces:
        stored_as = p["storedAs"]
        if stored_as not in members:
            problems.append(f"{name}: piece {stored_as} missing from the output")
            continue
        with zipfile.ZipFile(outzip) as z:
            data = z.read(stored_as)
        if len(data) != p["bytes"]:
            problems.append(f"{name}: piece {stored_as} holds {len(data)} bytes, report says {p['bytes']}")
        exact = p["crcConfirmed"]
        if exact and data != original:
            problems.append(f"{name}: {stored_as} marked CRC-confirmed but differs from the original")
        if stored_as == name and data != original:
            problems.append(f"{name}: stored under its own name but not the original")
        known = known_ranges(len(data), [tuple(r) for r in p["unknownRanges"]])
        offset = 0 if p["method"] in ("prefix", "bit-fix", "transfer-undo") else place_piece(data, known, original, floor)
        if offset is None:
            if any(e - s for s, e in known):
                problems.append(f"{name}: piece {stored_as} ({len(data)} bytes) matches nowhere in the original")
            continue
        detail.append({"piece": stored_as, "method": p["method"], "offset": offset, "bytes": len(data),
                       "unknown": sum(r[1] for r in p["unknownRanges"]), "confirmed": exact})
        for ms, me in matching_runs(data, original, offset):
            if ms == 0 or (me - ms >= MIN_TOOL_RUN and any(data[ms:me])):
                doubtful[offset + ms: offset + me] = b"\x01" * (me - ms)
        false = 0
        for s, e in known:
            for ms, me in matching_runs(data[s:e], original, offset + s):
                mask[offset + s + ms: offset + s + me] = b"\x01" * (me - ms)
            good = sum(me - ms for ms, me in matching_runs(data[s:e], original, offset + s))
            false += (e - s) - good
        if false:
            problems.append(f"{name}: piece {stored_as} ({p['method']}) holds {false} known bytes that are not the original's")
        floor = offset
    # Copied as it stood (not salvaged): counts when it reads back exact.
    for candidate in (name, "#Lost Files/" + name):
        if candidate in members and candidate not in piece_names:
            try:
                with zipfile.ZipFile(outzip) as z:
                    data = z.read(candidate)
            except Exception:
                continue
            if data == original:
                mask = bytearray(b"\x01" * len(original))
                doubtful = mask
            else:
                problems.append(f"{name}: copied entry {candidate} reads with a matching CRC-32 but is not the original")
    union = (int.from_bytes(mask, "little") | int.from_bytes(doubtful, "little")).to_bytes(len(mask), "little")
    return mask.count(1), union.count(1)


def extract_tools(damaged, folder):
    outs = {}
    for tool, cmd in (("7zz", ["7zz", "x", "-y", "-o" + os.path.join(folder, "7zz"), damaged]),
                      ("bsdtar", ["bsdtar", "-xf", damaged, "-C", os.path.join(folder, "bsdtar")]),
                      ("unzip", ["unzip", "-o", "-qq", damaged, "-d", os.path.join(folder, "unzip")])):
        os.makedirs(os.path.join(folder, tool), exist_ok=True)
        try:
            run(cmd, timeout=120, stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            pass
        outs[tool] = os.path.join(folder, tool)
    return outs


def timed(cmd):
    start = time.perf_counter()
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=600)
    return time.perf_counter() - start, p


def check_output(outzip, problems):
    if outzip is None:
        return
    if run(["unzip", "-tqq", outzip]).returncode != 0:
        problems.append("unzip -t refuses the output")
    try:
        with zipfile.ZipFile(outzip) as z:
            bad = z.testzip()
            if bad:
                problems.append(f"zipfile: bad CRC in {bad}")
    except Exception as error:
        problems.append(f"zipfile refuses the output: {error}")


def sound_prefix(entry, damaged_bytes):
    """Bytes zlib inflates from what is left of a cut entry's data."""
    data = damaged_bytes[entry["data"]:entry["data"] + entry["size"]]
    if entry["method"] == 0:
        return len(data)
    try:
        return len(zlib.decompressobj(-15).decompress(data))
    except zlib.error:
        return 0


def run_case(args, case_id, producer, kind, label, damaged_bytes, damaged_names, originals, entries):
    folder = os.path.join(args.work, "cases", case_id)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    damaged = os.path.join(folder, "damaged.zip")
    with open(damaged, "wb") as f:
        f.write(damaged_bytes)
    result = {"id": case_id, "producer": producer, "kind": kind, "label": label, "problems": [], "entries": {}}
    plain_dir, ours_dir = os.path.join(folder, "plain"), os.path.join(folder, "ours")
    os.makedirs(plain_dir)
    os.makedirs(ours_dir)
    plain_time, _ = timed([args.cli, "--no-salvage", damaged, plain_dir])
    ours_time, p = timed([args.cli, "--json", damaged, ours_dir])
    result["time"] = (ours_time, plain_time)
    try:
        report = json.loads(p.stdout)
    except ValueError:
        result["problems"].append("no JSON report")
        report = {}
    outs = [os.path.join(ours_dir, n) for n in os.listdir(ours_dir) if n.endswith(".zip")]
    outzip = outs[0] if outs else None
    if outzip is None and kind != "cut" or (outzip is None and damaged_names):
        if any(i.get("pieces") for i in (report.get("salvage") or {}).get("damagedEntries", [])):
            result["problems"].append("pieces salvaged, but no archive written")
    check_output(outzip, result["problems"])
    tools = extract_tools(damaged, folder)
    names = damaged_names if damaged_names is not None else [n for n in originals if originals[n]]
    cut_entries = {n: sound_prefix(e, damaged_bytes) for n, e in entries.items()
                   if n in names and e["data"] + e["size"] > len(damaged_bytes)}
    for name in names:
        original = originals[name]
        if not original:
            continue
        row = {"original": len(original)}
        row["pieces"] = []
        try:
            row["known"], row["ours"] = judge_ours(original, name, report, outzip, result["problems"], row["pieces"])
        except zipfile.BadZipFile as error:
            result["problems"].append(f"output unreadable: {error}")
            row["known"] = row["ours"] = 0
        for tool, out in tools.items():
            path = os.path.join(out, name)
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    row[tool] = tool_true_bytes(f.read(), original)
            else:
                row[tool] = 0
        if name in cut_entries:
            # Past a cut a tool reads zero bits and sometimes guesses a few bytes right; it is given
            # no more than zlib inflates from the bytes present (stored: the bytes present).
            for tool in tools:
                row[tool] = min(row[tool], cut_entries[name])
        best = max(row[t] for t in tools)
        if row["ours"] < best:
            result["problems"].append(f"{name}: ours {row['ours']} < best tool {best}")
        if kind == "LF->CRLF" and row["ours"] != len(original):
            result["problems"].append(f"{name}: LF->CRLF not whole ({row['ours']} of {len(original)})")
        if kind == "1 bit stored" and row["ours"] != len(original):
            result["problems"].append(f"{name}: single flip in a stored entry not mended")
        result["entries"][name] = row
    if not args.keep:
        shutil.rmtree(folder, ignore_errors=True)
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", default=os.path.join(REPO, "build", "bin", "zolvex-cli"))
    parser.add_argument("--work", default="/tmp/salvage-judge")
    parser.add_argument("--seed", type=int, default=16)
    parser.add_argument("--only", default="")
    parser.add_argument("--large", action="store_true", help="add an archive with a 20 MB entry")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--binary", default="/usr/bin/cmake", help="an executable of at least 12 MB with --large, else 1 MB")
    parser.add_argument("--keep", action="store_true", help="keep each case's folder")
    parser.add_argument("--json", default="", help="write the results here")
    args = parser.parse_args()
    args.cli = os.path.abspath(args.cli)
    rng = random.Random(args.seed)
    os.makedirs(args.work, exist_ok=True)
    src = os.path.join(args.work, "files")
    shutil.rmtree(src, ignore_errors=True)
    os.makedirs(src)
    originals = contents(rng, args.binary, args.large)
    for name, data in originals.items():
        with open(os.path.join(src, name), "wb") as f:
            f.write(data)
    jobs = []
    for producer in PRODUCERS + (["zip:6+large"] if args.large else []):
        names = [n for n in originals if n != "large.bin"]
        real = producer
        if producer.endswith("+large"):
            real = producer[: -len("+large")]
            names = ["text.txt", "large.bin", "small.txt"]
        archive = os.path.join(args.work, producer.replace(":", "_").replace("+", "_") + ".zip")
        produce(real, src, names, archive)
        entries, cd_offset, raw = entries_of(archive)
        case_rng = random.Random(f"{args.seed}/{producer}")
        for index, (kind, label, damage, damaged_names) in enumerate(damage_cases(case_rng, entries, cd_offset, raw, args.large)):
            case_id = f"{producer.replace(':', '_').replace('+', '_')}-{index:02d}"
            if args.only and args.only not in case_id and args.only not in label and args.only not in kind:
                continue
            d = damage(raw)
            if damaged_names is None:
                damaged_names = [n for n in names]
            jobs.append((case_id, producer, kind, label, d, damaged_names, entries))
    results = []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = [pool.submit(run_case, args, *job[:6], originals, job[6]) for job in jobs]
        for future in futures:
            results.append(future.result())
    report(results)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)
    return 1 if any(r["problems"] for r in results) else 0


def report(results):
    kinds = list(dict.fromkeys(r["kind"] for r in results))
    print("| damage | cases | entries | original | ours (known) | ours (all true) | 7zz | bsdtar | unzip | ours < best | time x plain (median, max) | failing cases |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for kind in kinds:
        rows = [r for r in results if r["kind"] == kind]
        entries = [e for r in rows for e in r["entries"].values()]
        total = lambda key: sum(e[key] for e in entries)
        below = sum(1 for e in entries if e["ours"] < max(e["7zz"], e["bsdtar"], e["unzip"]))
        ratios = sorted(r["time"][0] / max(r["time"][1], 1e-3) for r in rows)
        failing = sum(1 for r in rows if r["problems"])
        print(f"| {kind} | {len(rows)} | {len(entries)} | {total('original')} | {total('known')} | {total('ours')} | {total('7zz')} | "
              f"{total('bsdtar')} | {total('unzip')} | {below} | {ratios[len(ratios) // 2]:.1f}, {ratios[-1]:.1f} | {failing} |")
    print()
    for r in results:
        for problem in r["problems"]:
            print(f"{r['id']} [{r['label']}]: {problem}")


if __name__ == "__main__":
    sys.exit(main())

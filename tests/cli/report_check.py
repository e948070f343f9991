"""Fixtures and judges for the zolvex-cli --json and --verify tests.

  build KIND FOLDER           writes FOLDER/source.zip (damaged as KIND says; "split": the folder
                              FOLDER/parts; "fifo": a FIFO; "missing": nothing) and FOLDER/expect.json:
                              what a correct report must say about it, worked out from the intact archive
  check SCHEMA REPORT EXPECT  validates REPORT against the JSON schema (the subset of keywords the schema
                              uses), then against EXPECT and, when it names one, the repaired archive
  statuses REPORT             prints "name<TAB>status" for every entry --verify checked

Only the standard library: json, zipfile, zlib.
"""
import argparse
import io
import json
import os
import re
import shutil
import subprocess
import sys
import zipfile

LOST = b"#Lost Files/"
MARKER = b"odd~~"  # the name bytes that are made invalid UTF-8 after zipfile wrote them
ODD = b"odd\xff\xfe"


class Unseekable(io.RawIOBase):
    """A stream zipfile cannot seek in, so that it writes data descriptors (flag bit 3)."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def entry_facts(info, lost_names=()):
    raw = info.filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")
    raw = raw.replace(b"\\", b"/")
    raw = raw.replace(MARKER, ODD)
    lost = raw in lost_names
    if lost:
        raw = LOST + raw.rsplit(b"/", 1)[-1]
    return {"nameHex": raw.hex(), "crc32": "%08x" % info.CRC, "compressedSize": info.compress_size,
            "uncompressedSize": info.file_size, "lost": lost}


def write_members(z, members):
    for name, data, method in members:
        info = zipfile.ZipInfo(name, date_time=(2020, 5, 17, 12, 30, 0))
        info.compress_type = method
        z.writestr(info, data)


def text_of(seed, size):
    words = [b"alpha", b"beta", b"gamma", b"delta", b"\n", b"epsilon", b"zeta"]
    out = bytearray()
    x = seed
    while len(out) < size:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out += words[x % len(words)] + b" "
    return bytes(out[:size])


def local_header(name_length, compressed_size, flags=0):
    return (b"PK\x03\x04" + (20).to_bytes(2, "little") + flags.to_bytes(2, "little") + b"\x00\x00" * 3
            + b"\x00" * 4 + compressed_size.to_bytes(4, "little") + (0).to_bytes(4, "little")
            + name_length.to_bytes(2, "little") + b"\x00\x00")


def build(kind, folder):
    folder = os.path.abspath(folder)
    members = [
        ("docs/", b"", zipfile.ZIP_STORED),
        ("docs/readme.txt", text_of(1, 5000), zipfile.ZIP_DEFLATED),
        ("stored.bin", bytes(range(256)) * 8, zipfile.ZIP_STORED),
        ("orphan/lost.txt", text_of(2, 3000), zipfile.ZIP_DEFLATED),
        (MARKER.decode("ascii") + ".txt", b"odd name\n", zipfile.ZIP_STORED),
        ("last.txt", text_of(3, 20000), zipfile.ZIP_DEFLATED),
    ]
    expect = {"rejected": [], "outcome": "written", "sourceKind": "parts-folder" if kind in ("split", "noparts") else "file"}
    if kind == "split":
        # Info-ZIP's split set in its own folder, with a false header (zero name length) just before the
        # central directory in the last part.
        content = os.path.join(folder, "content")
        os.makedirs(os.path.join(content, "d"))
        with open(os.path.join(content, "d", "noise.bin"), "wb") as out:
            out.write(os.urandom(150000))
        with open(os.path.join(content, "d", "small.txt"), "wb") as out:
            out.write(text_of(4, 4000))
        parts = os.path.join(folder, "parts")
        os.makedirs(parts)
        subprocess.run(["zip", "-q", "-r", "-s", "64k", os.path.join(parts, "set.zip"), "d"], cwd=content, check=True)
        whole = os.path.join(folder, "whole.zip")
        subprocess.run(["zip", "-q", "-s", "0", os.path.join(parts, "set.zip"), "--out", whole], check=True)
        last = os.path.join(parts, "set.zip")
        with open(last, "rb") as f:
            data = f.read()
        directory = data.find(b"PK\x01\x02")
        with open(last, "wb") as out:
            out.write(data[:directory] + local_header(0, 0) + data[directory:])
        expect["rejected"] = [["set.zip", directory, "name-length"]]
        expect["entries"] = [entry_facts(i) for i in zipfile.ZipFile(whole).infolist()]
        shutil.rmtree(content)
        os.remove(whole)
        with open(os.path.join(folder, "expect.json"), "w") as out:
            json.dump(expect, out)
        return
    if kind == "noparts":
        os.makedirs(os.path.join(folder, "parts"))
        with open(os.path.join(folder, "parts", "notes.txt"), "w") as out:
            out.write("no archive here\n")
        expect.update(outcome="failed", entries=[])
        with open(os.path.join(folder, "expect.json"), "w") as out:
            json.dump(expect, out)
        return
    if kind == "fifo":
        # Opening it would wait for a writer: the CLI must refuse it having only looked.
        os.mkfifo(os.path.join(folder, "source.zip"))
        expect.update(outcome="failed", entries=[], sourceKind="not-a-file")
        with open(os.path.join(folder, "expect.json"), "w") as out:
            json.dump(expect, out)
        return
    if kind == "missing":
        # Nothing at the path: neither a file nor a folder of parts can be told.
        expect.update(outcome="failed", entries=[], sourceKind="missing")
        with open(os.path.join(folder, "expect.json"), "w") as out:
            json.dump(expect, out)
        return
    if kind == "tiny":
        data = b"PK\x03\x04" + b"\x00" * 46
        expect.update(outcome="failed", entries=[])
    elif kind == "streamed":
        sink = Unseekable()
        with zipfile.ZipFile(sink, "w") as z:
            write_members(z, members[1:3] + members[5:])
        data = bytearray(sink.data)
        infos = zipfile.ZipFile(io.BytesIO(bytes(data))).infolist()
        # The first entry's descriptor loses its signature and the central directory is gone: the end
        # of its deflate stream, with the next local header right behind the damaged descriptor,
        # delimits it.
        first, second = infos[0], infos[1]
        assert first.compress_type == zipfile.ZIP_DEFLATED
        descriptor = data.rfind(b"PK\x07\x08", 0, second.header_offset)
        data[descriptor:descriptor + 2] = b"XX"
        data = data[:data.find(b"PK\x01\x02")]
        expect["entries"] = [entry_facts(i, {first.filename.encode()}) for i in infos]
        expect["evidence"] = {first.filename: "deflate-end", second.filename: "descriptor"}
    else:
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as z:
            write_members(z, members)
        original = buffer.getvalue()
        infos = zipfile.ZipFile(io.BytesIO(original)).infolist()
        # Junk inserted before the third entry holds two false local headers: one with a zero name
        # length, one whose data would run past the end of the file.
        third = infos[2].header_offset
        junk = b"\x00" * 17 + local_header(0, 10) + b"\x00" * 9 + local_header(4, 0x7FFFFFF0) + b"abcd" + b"\x00" * 5
        first_false = third + 17
        second_false = first_false + 30 + 9
        data = bytearray(original[:third] + junk + original[third:])
        # The central directory is gone.
        data = data[:data.find(b"PK\x01\x02")]
        data = bytes(data).replace(MARKER, ODD)
        expect["rejected"] = [[None, first_false, "name-length"], [None, second_false, "data-past-end"]]
        expect["entries"] = [entry_facts(i, {b"orphan/lost.txt"}) for i in infos if i.filename != "orphan/"]
    with open(os.path.join(folder, "source.zip"), "wb") as out:
        out.write(data)
    with open(os.path.join(folder, "expect.json"), "w") as out:
        json.dump(expect, out)


def validate(schema, value, path="$"):
    problems = []
    kinds = schema.get("type")
    if kinds is not None:
        kinds = kinds if isinstance(kinds, list) else [kinds]
        matches = {
            "object": isinstance(value, dict), "array": isinstance(value, list), "string": isinstance(value, str),
            "boolean": isinstance(value, bool), "null": value is None,
            "integer": isinstance(value, int) and not isinstance(value, bool),
        }
        if not any(matches[k] for k in kinds):
            return ["%s: %r is not of type %s" % (path, value, kinds)]
    if "const" in schema and value != schema["const"]:
        problems.append("%s: %r is not %r" % (path, value, schema["const"]))
    if "enum" in schema and value not in schema["enum"]:
        problems.append("%s: %r not in %r" % (path, value, schema["enum"]))
    if "pattern" in schema and isinstance(value, str) and not re.search(schema["pattern"], value):
        problems.append("%s: %r does not match %s" % (path, value, schema["pattern"]))
    if "minimum" in schema and isinstance(value, int) and value < schema["minimum"]:
        problems.append("%s: %r below minimum" % (path, value))
    if "maximum" in schema and isinstance(value, int) and value > schema["maximum"]:
        problems.append("%s: %r above maximum" % (path, value))
    if isinstance(value, dict):
        properties = schema.get("properties", {})
        for key in schema.get("required", []):
            if key not in value:
                problems.append("%s: %s is missing" % (path, key))
        for key, item in value.items():
            if key in properties:
                problems += validate(properties[key], item, path + "." + key)
            elif schema.get("additionalProperties") is False:
                problems.append("%s: unexpected %s" % (path, key))
    if isinstance(value, list) and "items" in schema:
        for index, item in enumerate(value):
            problems += validate(schema["items"], item, "%s[%d]" % (path, index))
    return problems


def display_text(raw):
    """The program's display form of name bytes: valid UTF-8 stays, other bytes become U+FFFD x HH."""
    out = []
    text = raw.decode("utf-8", errors="surrogateescape")
    for ch in text:
        code = ord(ch)
        if 0xDC80 <= code <= 0xDCFF:
            out.append("\ufffdx%02X" % (code - 0xDC00))
        elif code < 0x20 or 0x7F <= code <= 0x9F or code == 0xFFFD:
            out.append("".join("\ufffdx%02X" % b for b in ch.encode("utf-8")))
        else:
            out.append(ch)
    return "".join(out)


def check(schema_path, report_path, expect_path):
    with open(schema_path) as f:
        schema = json.load(f)
    with open(report_path, encoding="utf-8") as f:
        report = json.load(f)
    with open(expect_path) as f:
        expect = json.load(f)
    problems = validate(schema, report)
    if problems:
        return problems
    if report["source"]["kind"] != expect["sourceKind"]:
        problems.append("source kind %r, not %r" % (report["source"]["kind"], expect["sourceKind"]))
    counts = report["counts"]
    entries = report["entries"]
    for entry in entries + report["leftOut"]:
        if entry["name"] != display_text(bytes.fromhex(entry["nameHex"])):
            problems.append("name %r does not show the bytes %s" % (entry["name"], entry["nameHex"]))
    for entry in entries:
        if entry["lost"] != bytes.fromhex(entry["nameHex"]).startswith(LOST) or entry["lost"] != (entry["kind"] == "lost"):
            problems.append("lost flag of %s" % entry["name"])
        if entry["kind"] != "lost" and entry["archiveNameHex"] != entry["nameHex"]:
            problems.append("archive name of %s" % entry["name"])
    if counts["entries"] != len(entries) or counts["lost"] != sum(e["lost"] for e in entries) \
            or counts["foldersWithoutParent"] != sum(e["kind"] == "folder-without-parent" for e in entries):
        problems.append("entry counts %r do not match the list" % counts)
    if report["outcome"] == "written" and counts.get("written") != len(entries) - len(report["leftOut"]):
        problems.append("written count %r, the list holds %d" % (counts.get("written"), len(entries)))
    for name, evidence in expect.get("evidence", {}).items():
        found = [e["evidence"] for e in entries if bytes.fromhex(e["archiveNameHex"]) == name.encode()]
        if found != [evidence]:
            problems.append("evidence of %s: %r, expected %s" % (name, found, evidence))
    entries = [e for e in entries if e["kind"] != "folder-without-parent"]
    if counts["rejectedHeaders"] != len(report["rejectedHeaders"]) or counts["leftOut"] != len(report["leftOut"]):
        problems.append("counts %r do not match the lists" % counts)
    if report["outcome"] != expect["outcome"] and not (expect["outcome"] == "written" and report["outcome"] == "listed"):
        problems.append("outcome %s, expected %s" % (report["outcome"], expect["outcome"]))
    wanted = [dict((k, e[k]) for k in ("nameHex", "crc32", "compressedSize", "uncompressedSize", "lost"))
              for e in expect["entries"]]
    got = [dict((k, e[k]) for k in ("nameHex", "crc32", "compressedSize", "uncompressedSize", "lost"))
           for e in entries]
    if got != wanted:
        problems.append("entries\n  got      %r\n  expected %r" % (got, wanted))
    rejected = [[r.get("part"), r["offset"], r["rule"]] for r in report["rejectedHeaders"]]
    if rejected != expect["rejected"]:
        problems.append("rejected headers %r, expected %r" % (rejected, expect["rejected"]))
    if report["outcome"] == "written":
        output = report["output"]
        if not output or not os.path.isfile(output):
            return problems + ["output %r is not a file" % output]
        with zipfile.ZipFile(output) as z:
            if z.testzip() is not None:
                problems.append("the repaired archive fails zipfile's test")
            infos = z.infolist()
        # The archive keeps a lost file's own path (its local header is copied unchanged); the table
        # lists it under #Lost Files/, so those are matched by their last name part.
        def key(raw, lost):
            return raw.rsplit(b"/", 1)[-1] if lost else raw
        written = [(key(bytes.fromhex(entry_facts(i)["nameHex"]), False), "%08x" % i.CRC, i.compress_size,
                    i.file_size, i.filename) for i in infos]
        listed = [(key(bytes.fromhex(e["nameHex"]), e["lost"]), e["crc32"], e["compressedSize"],
                   e["uncompressedSize"], e["lost"]) for e in entries]
        remaining = list(written)
        for item in listed:
            match = next((w for w in remaining if w[1:4] == item[1:4]
                          and (w[0] == item[0] or (item[4] and w[0].rsplit(b"/", 1)[-1] == item[0]))), None)
            if match is None:
                problems.append("listed entry %r is not in the repaired archive" % (item,))
            else:
                remaining.remove(match)
        # Salvaged pieces are listed with their name and CRC-32 in the salvage section.
        for damaged in report.get("salvage", {}).get("damagedEntries", []):
            for piece in damaged["pieces"]:
                match = next((w for w in remaining if w[4] == piece["storedAs"] and w[1] == piece["crc32"]
                              and w[3] == piece["bytes"]), None)
                if match is None:
                    problems.append("salvaged piece %r is not in the repaired archive" % piece["storedAs"])
                else:
                    remaining.remove(match)
        # Parentless folder entries are listed too, with their kind; nothing else may be extra.
        parentless = [bytes.fromhex(e["nameHex"]) for e in report["entries"] if e["kind"] == "folder-without-parent"]
        extra = [w for w in remaining if w[0] not in parentless]
        if extra:
            problems.append("the repaired archive holds unlisted entries %r" % extra)
    elif report["output"] is not None:
        problems.append("an output without a written archive")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    build_command = commands.add_parser("build")
    build_command.add_argument("kind")
    build_command.add_argument("folder")
    check_command = commands.add_parser("check")
    for name in ("schema", "report", "expect"):
        check_command.add_argument(name)
    commands.add_parser("statuses").add_argument("report")
    args = parser.parse_args()
    if args.command == "build":
        build(args.kind, args.folder)
        return 0
    if args.command == "check":
        problems = check(args.schema, args.report, args.expect)
        for problem in problems:
            print(problem)
        return 1 if problems else 0
    with open(args.report, encoding="utf-8") as f:
        report = json.load(f)
    for entry in report.get("verify", {}).get("entries", []):
        print("%s\t%s" % (bytes.fromhex(entry["nameHex"]).decode("utf-8", "replace"), entry["status"]))
    return 0

if __name__ == "__main__":
    sys.exit(main())

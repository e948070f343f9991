#!/usr/bin/env python3
"""The Windows build against the Linux build on the same damaged archives.

Every case builds a damaged source (single archives, split sets, Unicode names, paths written with
backslashes, drive letters through Wine's Z: drive), repairs it with the Linux zolvex-cli and with the
Windows zolvex-cli.exe under Wine, and demands the same exit status, the same output name, the same
bytes, the same --verify verdict and the same --json --list report (paths aside); each Windows output
must also pass `unzip -t`. Prints one line per case and exits 1 when any case differs.

    differential.py LINUX_CLI WINDOWS_CLI WORK_FOLDER
WINEPREFIX and WINEDEBUG come from the caller (tools/test-windows.sh).
"""

import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import zipfile

_parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
for _name in ("linux_cli", "windows_cli", "work_folder"):
    _parser.add_argument(_name)
LINUX_CLI, WINDOWS_CLI, WORK = (os.path.abspath(argument) for argument in vars(_parser.parse_args()).values())


def windows_path(path, style):
    """`path` as a Windows program is given it: Wine maps the POSIX root to drive Z:."""
    if style == "relative":
        return os.path.relpath(path, WORK).replace("/", "\\")
    drive = "Z:" + path
    return drive.replace("/", "\\") if style == "backslash" else drive


def write(path, data):
    with open(path, "wb") as out:
        out.write(data)


def payload(seed, size):
    generator = random.Random(seed)
    # Half random (stored well by deflate as is), half text (compresses): both kinds of entry data.
    text = "".join(f"line {generator.randrange(10**6)}\n" for _ in range(size // 24)).encode()
    return generator.randbytes(size // 2) + text[: size - size // 2]


def zip_with_python(path, members, **options):
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED, **options) as archive:
        for name, data in members:
            archive.writestr(name, data)


def streamed_zip(path, members):
    """Entries with data descriptors: zipfile writes them when the target cannot seek."""

    class Unseekable:
        def __init__(self, out):
            self.out = out

        def write(self, data):
            return self.out.write(data)

        def flush(self):
            self.out.flush()

    with open(path, "wb") as raw:
        with zipfile.ZipFile(Unseekable(raw), "w", compression=zipfile.ZIP_DEFLATED) as archive:
            for name, data in members:
                archive.writestr(name, data)


def damage(path, cut=None, overwrite=None, prefix=None):
    data = bytearray(open(path, "rb").read())
    if overwrite:
        at, length = overwrite
        data[at : at + length] = b"\xA5" * length
    if cut is not None:
        del data[cut if cut >= 0 else len(data) + cut :]
    if prefix:
        data[0:0] = prefix
    write(path, bytes(data))


def members(seed, count, size=40000, names=None):
    return [((names[i] if names else f"folder/file{i}.bin"), payload(seed + i, size)) for i in range(count)]


def case_truncated_directory(folder):
    source = os.path.join(folder, "photos.zip")
    zip_with_python(source, [("folder/", b"")] + members(1, 4))
    damage(source, cut=-40)
    return source


def case_cut_in_data(folder):
    source = os.path.join(folder, "cut.zip")
    zip_with_python(source, members(2, 5))
    damage(source, cut=os.path.getsize(source) // 2)
    return source


def case_junk_and_overwritten_header(folder):
    source = os.path.join(folder, "junk.zipx")
    zip_with_python(source, members(3, 4))
    damage(source, overwrite=(4, 6), prefix=random.Random(3).randbytes(3000))
    return source


def case_streamed(folder):
    source = os.path.join(folder, "streamed.zip")
    streamed_zip(source, members(4, 4))
    damage(source, cut=-100)
    return source


def case_unicode(folder):
    source = os.path.join(folder, "日本.zip")
    names = ["日本/", "日本/写真.jpg", "Übersicht.txt", "café/ñandú.bin"]
    zip_with_python(source, [(names[0], b"")] + members(5, 3, names=names[1:]))
    damage(source, cut=-25)
    return source


def case_names_with_backslashes(folder):
    # Some Windows producers store "\" in entry names; the engine keeps name bytes as they are.
    source = os.path.join(folder, "backslash names.zip")
    zip_with_python(source, members(6, 3, names=["a\\b.txt", "a\\c\\d.bin", "plain.txt"]))
    damage(source, cut=-60)
    return source


def case_zip64(folder):
    source = os.path.join(folder, "zip64.zip")
    with zipfile.ZipFile(source, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for name, data in members(7, 3):
            with archive.open(name, "w", force_zip64=True) as entry:
                entry.write(data)
    damage(source, cut=-30)
    return source


def case_empty_result(folder):
    source = os.path.join(folder, "nothing.zip")
    write(source, random.Random(8).randbytes(5000))
    return source


def split_set(folder, name, seed, damage_part=None):
    parts = os.path.join(folder, name)
    os.makedirs(parts)
    plain = os.path.join(folder, name + "-plain.zip")
    # About 240 KB in 64 KiB parts (zip's smallest): four parts, entries crossing part boundaries.
    zip_with_python(plain, members(seed, 6, size=60000))
    subprocess.run(["zip", "-q", "-s", "64k", plain, "--out", os.path.join(parts, name + ".zip")], check=True)
    os.remove(plain)
    if damage_part:
        part, at = damage_part
        damage(os.path.join(parts, name + part), overwrite=(at, 200))
    return parts


def case_split(folder):
    return split_set(folder, "set", 9)


def case_split_damaged(folder):
    return split_set(folder, "broken set", 10, damage_part=(".z02", 1000))


def case_split_unicode(folder):
    return split_set(folder, "集合", 11, damage_part=(".z01", 5000))


# name, builder, how the Windows program is given the paths
CASES = [
    ("central directory cut short", case_truncated_directory, "backslash"),
    ("cut inside entry data", case_cut_in_data, "slash"),
    ("junk before, first header overwritten (.zipx)", case_junk_and_overwritten_header, "backslash"),
    ("streamed entries with data descriptors", case_streamed, "relative"),
    ("Unicode file and entry names", case_unicode, "backslash"),
    ("backslashes inside entry names, blank in file name", case_names_with_backslashes, "slash"),
    ("ZIP64 local headers", case_zip64, "backslash"),
    ("no entry to recover", case_empty_result, "backslash"),
    ("split set of four parts", case_split, "backslash"),
    ("split set, second part damaged, blank in folder name", case_split_damaged, "slash"),
    ("split set in a Unicode folder, first part damaged", case_split_unicode, "relative"),
]


def run(command, cwd=WORK):
    return subprocess.run(command, cwd=cwd, capture_output=True, stdin=subprocess.DEVNULL, timeout=300)


def without_paths(report):
    """The --json report with the paths taken out (they are spelled the system's way), or the raw bytes
    when it is no JSON."""

    def strip(value):
        if isinstance(value, dict):
            return {key: strip(item) for key, item in value.items() if key != "path"}
        if isinstance(value, list):
            return [strip(item) for item in value]
        return value

    try:
        return strip(json.loads(report))
    except ValueError:
        return report


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    failures = 0
    for index, (name, build, style) in enumerate(CASES):
        folder = os.path.join(WORK, f"case{index}")
        os.makedirs(folder)
        source = build(folder)
        problems = []
        outputs = {}
        for system in ("linux", "windows"):
            destination = os.path.join(folder, "out " + system)
            os.makedirs(destination)
            if system == "linux":
                command = [LINUX_CLI, "--verify", source, destination]
                listing = [LINUX_CLI, "--json", "--list", source]
            else:
                # A destination written with a trailing separator, as a folder chooser may give it.
                target = windows_path(destination, style) + ("\\" if style == "backslash" else "")
                command = ["wine", WINDOWS_CLI, "--verify", windows_path(source, style), target]
                listing = ["wine", WINDOWS_CLI, "--json", "--list", windows_path(source, style)]
            repaired = run(command)
            listed = run(listing)
            files = sorted(os.listdir(destination))
            outputs[system] = {
                "status": repaired.returncode,
                "files": files,
                "bytes": [open(os.path.join(destination, f), "rb").read() for f in files],
                "listStatus": listed.returncode,
                "list": without_paths(listed.stdout),
                "destination": destination,
            }
        linux, windows = outputs["linux"], outputs["windows"]
        for field in ("status", "files", "listStatus", "list"):
            if linux[field] != windows[field]:
                problems.append(f"{field}: Linux {linux[field]!r:.200} != Windows {windows[field]!r:.200}")
        if linux["bytes"] != windows["bytes"]:
            problems.append("the repaired archives differ")
        # unzip's own verdict on each Windows output; where the Linux output draws a warning (an entry
        # of unknown method kept as found, an archive with no entry), the same warning is demanded.
        for file in windows["files"]:
            verdicts = [run(["unzip", "-tq", os.path.join(outputs[s]["destination"], file)]) for s in ("linux", "windows")]
            if verdicts[1].returncode != 0 and verdicts[1].returncode != verdicts[0].returncode:
                problems.append(f"unzip -t {file}: {verdicts[1].stdout.decode(errors='replace').strip()}")

        size = sum(len(b) for b in windows["bytes"])
        verdict = "same" if not problems else "DIFFERENT"
        print(f"{verdict:9} exit {windows['status']}  {size:8} bytes  {name} [{style} paths]")
        for problem in problems:
            print("          " + problem)
        failures += bool(problems)
    print(f"{len(CASES) - failures} of {len(CASES)} cases byte-identical")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

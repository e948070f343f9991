#!/usr/bin/env python3
"""Writes an archive of many tiny stored entries without a central directory, as a writer that died
before its directory leaves it: local records only, written directly (zip itself takes minutes for a
million files and needs them on disk first).

    make_tiny.py COUNT OUTPUT [--per-folder N] [--shuffle] [--flat]

COUNT files in folders of --per-folder files (1000), each folder entry ("d00000/") before its files,
so every name is kept as it is. --shuffle writes the folder entries first and then the files in a
seeded random order (the preview's unsorted case); --flat puts every file at the top level.
Deterministic: the same arguments give the same bytes.
"""

import argparse
import random
import struct
import zlib

# A fixed DOS time and date (2024-01-02 03:04:06), so the bytes never depend on the clock.
DOS_TIME = (3 << 11) | (4 << 5) | 3
DOS_DATE = ((2024 - 1980) << 9) | (1 << 5) | 2


def local_record(name: bytes, data: bytes) -> bytes:
    header = struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 0, DOS_TIME, DOS_DATE,
                         zlib.crc32(data), len(data), len(data), len(name), 0)
    return header + name + data


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("count", type=int)
    parser.add_argument("output")
    parser.add_argument("--per-folder", type=int, default=1000)
    parser.add_argument("--shuffle", action="store_true")
    parser.add_argument("--flat", action="store_true")
    args = parser.parse_args()

    folders = [] if args.flat else [f"d{i:05d}/".encode() for i in range((args.count + args.per_folder - 1) // args.per_folder)]
    files = []
    for i in range(args.count):
        folder = b"" if args.flat else folders[i // args.per_folder]
        files.append(folder + f"f{i:07d}.txt".encode())
    if args.shuffle:
        random.Random(15).shuffle(files)

    with open(args.output + ".part", "wb") as out:
        batch = []
        if args.shuffle or args.flat:
            batch.extend(local_record(name, b"") for name in folders)
            order = files
        else:
            # Each folder entry right before its own files, as zip -r writes them.
            order = []
            for index, name in enumerate(files):
                if index % args.per_folder == 0:
                    order.append(folders[index // args.per_folder])
                order.append(name)
        for name in order:
            data = b"" if name.endswith(b"/") else b"tiny entry " + name + b"\n"
            batch.append(local_record(name, data))
            if len(batch) >= 65536:
                out.write(b"".join(batch))
                batch.clear()
        out.write(b"".join(batch))
    import os
    os.replace(args.output + ".part", args.output)


if __name__ == "__main__":
    main()

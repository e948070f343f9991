#!/usr/bin/env bash
# Makes the benchmark inputs of bench/run.sh with Info-ZIP zip and python3:
#   a.zip  about 1 GiB: 2000 files of mostly random bytes (a short text head each), central directory cut off
#   b.zip  8 stored entries of 64 MiB, with 512 MiB of random bytes holding no "PK" inserted before the fifth
#   c.zip  50 000 files of 1 to 7 KiB, central directory cut off
#   d.zip  1 GiB of random bytes holding no "PK": the scan's inner loop alone, to compare with cat
# Usage: bench/make_inputs.sh [DATA_FOLDER]   (default /work/bench-data; needs about 5 GB free)
# Inputs that already exist are kept (each appears under its name only when complete); delete them to
# make them anew. Deterministic (seeded) content.
set -euo pipefail

data=${1:-/work/bench-data}
mkdir -p "$data"
data=$(cd "$data" && pwd)
for tool in zip python3; do
    command -v "$tool" >/dev/null || { echo "make_inputs.sh: $tool is not installed" >&2; exit 1; }
done

# Cuts ARCHIVE at the start of its central directory, as a writer that died before writing it leaves it.
cut_central_directory() {
    python3 - "$1" <<'PY'
import sys, zipfile, os
path = sys.argv[1]
with zipfile.ZipFile(path) as z:
    # The central directory begins where the last local record ends; the end record says where.
    cd = z.start_dir
os.truncate(path, cd)
print(f"{os.path.basename(path)}: cut at {cd} bytes (central directory removed)")
PY
}

if [[ ! -f $data/a.zip ]]; then
    echo "making a.zip (2000 files, about 1 GiB) ..."
    work=$(mktemp -d "$data/a-src.XXXXXX")
    python3 - "$work" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(1)
total = 1 << 30
count = 2000
sizes = [rng.randint(total // count // 2, total * 3 // count // 2) for _ in range(count)]
scale = total / sum(sizes)
for i, size in enumerate(sizes):
    folder = os.path.join(root, f"d{i // 100:02d}")
    os.makedirs(folder, exist_ok=True)
    size = int(size * scale)
    head = (f"file {i} of the benchmark set\n" * 40).encode()[:min(size, 1024)]
    with open(os.path.join(folder, f"f{i:04d}.bin"), "wb") as f:
        f.write(head + rng.randbytes(size - len(head)))
PY
    (cd "$work" && zip -q -r "$data/a-new.zip" .)
    rm -rf "$work"
    cut_central_directory "$data/a-new.zip"
    mv "$data/a-new.zip" "$data/a.zip"
fi

if [[ ! -f $data/b.zip ]]; then
    echo "making b.zip (8 stored entries of 64 MiB, 512 MiB of junk before the fifth) ..."
    work=$(mktemp -d "$data/b-src.XXXXXX")
    python3 - "$work" <<'PY'
import os, random, sys
rng = random.Random(2)
for i in range(8):
    with open(os.path.join(sys.argv[1], f"part{i}.bin"), "wb") as f:
        f.write(rng.randbytes(64 << 20))
PY
    (cd "$work" && zip -q -0 "$data/b-whole.zip" part*.bin)
    rm -rf "$work"
    python3 - "$data/b-whole.zip" "$data/b-new.zip" <<'PY'
import random, sys, zipfile
source, target = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(source) as z:
    fifth = sorted(i.header_offset for i in z.infolist())[4]
rng = random.Random(3)
with open(source, "rb") as f, open(target, "wb") as out:
    out.write(f.read(fifth))
    for _ in range(8):
        # Turning every "PK" into "PX" cannot create a new pair: only a K changes.
        junk = rng.randbytes(64 << 20).replace(b"PK", b"PX")
        assert b"PK" not in junk
        out.write(junk)
    while chunk := f.read(64 << 20):
        out.write(chunk)
print(f"b.zip: 512 MiB of junk inserted at {fifth}")
PY
    rm -f "$data/b-whole.zip"
    mv "$data/b-new.zip" "$data/b.zip"
fi

if [[ ! -f $data/c.zip ]]; then
    echo "making c.zip (50 000 files of 1 to 7 KiB) ..."
    work=$(mktemp -d "$data/c-src.XXXXXX")
    python3 - "$work" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(4)
words = [w.encode() for w in "archive entry header record window central local data size name offset".split()]
for i in range(50000):
    folder = os.path.join(root, f"g{i // 1000:02d}")
    if i % 1000 == 0:
        os.makedirs(folder)
    size = rng.randint(1024, 7 * 1024)
    # Half text (deflates), half random (stored by zip as it does not shrink).
    if i % 2:
        body = rng.randbytes(size)
    else:
        body = b" ".join(rng.choice(words) for _ in range(size // 6 + 1))[:size]
    with open(os.path.join(folder, f"n{i:05d}.dat"), "wb") as f:
        f.write(body)
PY
    (cd "$work" && zip -q -r "$data/c-new.zip" .)
    rm -rf "$work"
    cut_central_directory "$data/c-new.zip"
    mv "$data/c-new.zip" "$data/c.zip"
fi

if [[ ! -f $data/d.zip ]]; then
    echo "making d.zip (1 GiB without a signature) ..."
    python3 - "$data/d.zip" <<'PY'
import random, sys
rng = random.Random(5)
with open(sys.argv[1] + ".part", "wb") as out:
    for _ in range(16):
        out.write(rng.randbytes(64 << 20).replace(b"PK", b"PX"))
PY
    mv "$data/d.zip.part" "$data/d.zip"
fi

ls -l "$data"/a.zip "$data"/b.zip "$data"/c.zip "$data"/d.zip

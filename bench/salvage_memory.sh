#!/usr/bin/env bash
# Peak memory and time of salvaging one damaged entry of several gigabytes: the salvaged piece is
# deflated straight into the repaired archive, so the peak resident memory must not grow with the
# entry. Each case makes its archive on the fly (a small entry, one large entry of text-like bytes, a
# small one), damages it, times zolvex-cli with and without --no-salvage (/usr/bin/time), and checks the
# repaired archive with unzip -t and Python's zipfile and the salvaged bytes against the original.
# Big files live in a scratch folder under --data and are deleted after each case.
#   stored-cut       a stored entry cut at three quarters of its data
#   deflated-cut     a deflated entry cut at three quarters of its data
#   deflated-sector  a deflated entry with 4 KiB zeroed in the middle (a readable prefix and a later
#                    piece); the small entry after it comes back as it is
#
# Usage: bench/salvage_memory.sh [--data DIR] [--cli PATH] [--size GIB] [--cases "stored-cut ..."]
#   --size   the large entry's uncompressed size in GiB (default 3; above 4 its piece needs ZIP64)
#   --cli    the zolvex-cli to run (default: built Release into /work/build-bench-cli here)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
data=/work/bench-data
cli=""
size=3
cases="stored-cut deflated-cut deflated-sector"
while [[ $# -gt 0 ]]; do
    case $1 in
        --data) data=$2; shift 2 ;;
        --cli) cli=$2; shift 2 ;;
        --size) size=$2; shift 2 ;;
        --cases) cases=$2; shift 2 ;;
        *) sed -n '2,/^set -euo/p' "$0" | sed '$d' >&2; exit 2 ;;
    esac
done

if [[ -z $cli ]]; then
    build=/work/build-bench-cli
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOLVEX_BUILD_TESTS=OFF -DZOLVEX_BUILD_GUI=OFF >/dev/null
    cmake --build "$build" --target zolvex-cli >/dev/null
    cli="$build/bin/zolvex-cli"
fi

mkdir -p "$data"
scratch=$(mktemp -d "$data/salvage.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# The large entry's bytes: a 16 MiB block of words, repeated, each copy headed by its number. Deflate
# sees no repetition (its window is 32 KiB) and makes Huffman blocks of ordinary text.
cat >"$scratch/gen.py" <<'EOF'
import random, struct, sys, zipfile, zlib

BLOCK = 16 << 20

def block():
    rng = random.Random(1)
    words = [b"archive ", b"entry ", b"header ", b"record ", b"stream ", b"\n", b"the ", b"of ", b"data "]
    out = bytearray()
    while len(out) < BLOCK:
        out += rng.choice(words)
        if rng.random() < 0.3:
            out += b"%d " % rng.randrange(100000)
    return bytes(out[:BLOCK])

def chunks(total):
    base = block()
    done = 0
    index = 0
    while done < total:
        part = struct.pack("<Q", index) + base[8:]
        part = part[:total - done]
        yield part
        done += len(part)
        index += 1

def make(path, case, total):
    method = zipfile.ZIP_STORED if case.startswith("stored") else zipfile.ZIP_DEFLATED
    with zipfile.ZipFile(path, "w", compression=method, compresslevel=1, allowZip64=True) as z:
        z.writestr("small.txt", b"small file\n" * 100)
        info = zipfile.ZipInfo("big.txt", (2026, 1, 2, 3, 4, 6))
        info.compress_type = method
        with z.open(info, "w", force_zip64=True) as f:
            for part in chunks(total):
                f.write(part)
        z.writestr("after.txt", b"after the large one\n" * 100)
    z = zipfile.ZipFile(path)
    big = z.getinfo("big.txt")
    at = big.header_offset
    with open(path, "rb") as f:
        f.seek(at + 26)
        n, m = struct.unpack("<HH", f.read(4))
    start = at + 30 + n + m
    with open(path, "r+b") as f:
        if case.endswith("cut"):
            f.truncate(start + big.compress_size * 3 // 4)
        else:
            middle = (start + big.compress_size // 2) // 512 * 512
            f.seek(middle)
            f.write(bytes(4096))

def check(path, total):
    # The salvaged pieces' sizes summed, and how far the first piece is a true prefix of the original
    # (a cut may end inside a match, whose bytes are unknown and written as fill).
    z = zipfile.ZipFile(path)
    names = [i.filename for i in z.infolist()]
    pieces = [n for n in names if n.startswith("#Salvaged Files/big.txt")]
    salvaged = 0
    true_prefix = 0
    for name in pieces:
        with z.open(name) as f:
            original = chunks(total)
            pending = b""
            agrees = name.endswith("big.txt")
            while True:
                data = f.read(1 << 20)
                if not data:
                    break
                if agrees:
                    while len(pending) < len(data):
                        pending += next(original)
                    if pending[:len(data)] == data:
                        true_prefix += len(data)
                    else:
                        true_prefix += next(i for i in range(len(data)) if pending[i] != data[i])
                        agrees = False
                    pending = pending[len(data):]
                salvaged += len(data)
    print("pieces=%d salvaged=%d true_prefix=%d entries=%s" % (len(pieces), salvaged, true_prefix, ",".join(names)))

if sys.argv[1] == "make":
    make(sys.argv[2], sys.argv[3], int(sys.argv[4]))
else:
    check(sys.argv[2], int(sys.argv[3]))
EOF

declare -A rss secs
bytes=$(awk -v g="$size" 'BEGIN { printf "%.0f", g * 1073741824 }')
printf "%-16s %8s %9s %9s %9s %10s %9s %7s %7s %s\n" case "src GB" "salv s" "plain s" "x plain" "peak MiB" "plain MiB" unzip zipfile "salvaged"
for case in $cases; do
    source="$scratch/$case.zip"
    python3 "$scratch/gen.py" make "$source" "$case" "$bytes"
    src_gb=$(awk -v b="$(stat -c %s "$source")" 'BEGIN { printf "%.2f", b / 1e9 }')
    for mode in plain salvage; do
        out="$scratch/out-$mode"
        rm -rf "$out"; mkdir -p "$out"
        args=()
        [[ $mode == plain ]] && args=(--no-salvage)
        /usr/bin/time -f "%M %e" -o "$scratch/time-$mode" "$cli" "${args[@]}" "$source" "$out" >/dev/null 2>"$scratch/err-$mode" || {
            echo "$case ($mode) failed: $(tail -3 "$scratch/err-$mode")" >&2
        }
        read -r rss[$mode] secs[$mode] < <(tail -1 "$scratch/time-$mode")
    done
    repaired=$(ls "$scratch/out-salvage"/*.zip)
    unzip_ok=fail; zipfile_ok=fail
    unzip -tqq "$repaired" >/dev/null 2>&1 && unzip_ok=ok
    python3 -c "import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)" "$repaired" && zipfile_ok=ok
    checked=$(python3 "$scratch/gen.py" check "$repaired" "$bytes")
    printf "%-16s %8s %9s %9s %9s %10s %9s %7s %7s %s\n" "$case" "$src_gb" "${secs[salvage]}" "${secs[plain]}" \
        "$(awk -v a="${secs[salvage]}" -v b="${secs[plain]}" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }')" \
        "$(( ${rss[salvage]} / 1024 ))" "$(( ${rss[plain]} / 1024 ))" "$unzip_ok" "$zipfile_ok" "$checked"
    rm -rf "$source" "$scratch/out-plain" "$scratch/out-salvage"
done

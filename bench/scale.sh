#!/usr/bin/env bash
# Times zolvex-cli as a whole process (as a user runs it) side by side with cp and Info-ZIP `zip -FF`
# on the same inputs in one run, and reports ratios and peak memory (/usr/bin/time -v). The inputs:
#   tiny_100k, tiny_1m, tiny_3m   100 000, 1 million and 3 million tiny stored entries in folders of
#                                 1000, no central directory (bench/make_tiny.py)
#   big_nocd                      a.zip of make_inputs.sh: 1 GiB in 2000 files, no central directory
#   tiny_nocd                     c.zip: 50 000 files of 1 to 7 KiB in 50 folders, no central directory
#   dmg                           b.zip: 8 stored entries of 64 MiB with 512 MiB of junk inside
# Every figure is the best of --repeat runs with the input in the page cache. "entries" is what the
# repaired archive holds by Python's zipfile, against what the input holds ("want").
#
# Usage: bench/scale.sh [--data DIR] [--cli PATH] [--repeat N] [--inputs "tiny_1m dmg"] [--no-peer]
#   --cli      the zolvex-cli to time (default: built Release into /work/build-bench-cli here)
#   --no-peer  skip zip -FF
#   --cli-arg ARG  an argument for zolvex-cli before SOURCE (repeatable: --cli-arg --no-salvage)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
data=/work/bench-data
cli=""
repeat=3
inputs="tiny_100k tiny_1m tiny_3m big_nocd tiny_nocd dmg"
peer=1
cli_args=()
while [[ $# -gt 0 ]]; do
    case $1 in
        --data) data=$2; shift 2 ;;
        --cli) cli=$2; shift 2 ;;
        --repeat) repeat=$2; shift 2 ;;
        --inputs) inputs=$2; shift 2 ;;
        --no-peer) peer=0; shift ;;
        --cli-arg) cli_args+=("$2"); shift 2 ;;
        *) sed -n '2,/^set -euo/p' "$0" | sed '$d' >&2; exit 2 ;;
    esac
done

if [[ -z $cli ]]; then
    build=/work/build-bench-cli
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOLVEX_BUILD_TESTS=OFF -DZOLVEX_BUILD_GUI=OFF >/dev/null
    cmake --build "$build" --target zolvex-cli >/dev/null
    cli="$build/bin/zolvex-cli"
fi

declare -A file_of=([big_nocd]=a.zip [tiny_nocd]=c.zip [dmg]=b.zip)
declare -A count_of=([tiny_100k]=100000 [tiny_1m]=1000000 [tiny_3m]=3000000)
need_inputs=0
for input in $inputs; do
    if [[ -n ${count_of[$input]:-} ]]; then
        file_of[$input]=$input.zip
        [[ -f $data/$input.zip ]] || python3 "$repo/bench/make_tiny.py" "${count_of[$input]}" "$data/$input.zip"
    elif [[ -z ${file_of[$input]:-} ]]; then
        echo "unknown input $input" >&2; exit 2
    elif [[ ! -f $data/${file_of[$input]} ]]; then
        need_inputs=1
    fi
done
[[ $need_inputs == 0 ]] || "$repo/bench/make_inputs.sh" "$data" >/dev/null

scratch=$(mktemp -d "$data/scale.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# timed NAME COMMAND...: the best wall time of $repeat runs into secs[NAME], the peak resident memory of
# that run (KiB) into rss[NAME]; the scratch output folder is emptied after each run.
declare -A secs rss
timed() {
    local name=$1
    shift
    local best="" best_rss=""
    for ((run = 0; run < repeat; run++)); do
        rm -rf "$scratch/out" && mkdir -p "$scratch/out"
        local start end
        start=$(date +%s%N)
        if ! /usr/bin/time -f "%M" -o "$scratch/time" "$@" >"$scratch/$name.out" 2>"$scratch/$name.err" </dev/null; then
            echo "$name failed: $(tail -2 "$scratch/$name.err")" >&2
        fi
        end=$(date +%s%N)
        local took kib
        took=$(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }')
        kib=$(tail -1 "$scratch/time")
        if [[ -z $best ]] || awk -v a="$took" -v b="$best" 'BEGIN { exit !(a < b) }'; then
            best=$took
            best_rss=$kib
            [[ $name == ours ]] && cp "$(ls -d "$scratch"/out/*)" "$scratch/kept.zip" 2>/dev/null || true
        fi
        sync
    done
    secs[$name]=$best
    rss[$name]=$best_rss
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "n/a"; else printf "%.2f", a / b }'; }


printf "%-10s %9s | %8s %8s %8s | %8s %8s | %8s %8s %9s | %s\n" input want "cp s" "FF s" "ours s" "ours/cp" "ours/FF" \
    "ours MiB" "FF MiB" "B/entry" "entries back"
for input in $inputs; do
    file=$data/${file_of[$input]}
    cat "$file" >/dev/null
    want=$(python3 - "$file" <<'PY'
import struct, sys
# Local records of the input, walked directly (it has no central directory to ask).
data = open(sys.argv[1], "rb").read()
print(data.count(b"PK\x03\x04"))
PY
)
    timed cp cp "$file" "$scratch/out/copy.zip"
    if [[ $peer == 1 ]]; then
        # zip -FF asks whether a source without end record is a single-disk archive.
        timed ff bash -c 'echo y | zip -FF "$1" --out "$2" >/dev/null' ff "$file" "$scratch/out/ff.zip"
    else
        secs[ff]=0 rss[ff]=0
    fi
    timed ours "$cli" "${cli_args[@]}" "$file" "$scratch/out"
    got=$(python3 -c 'import sys, zipfile; print(len(zipfile.ZipFile(sys.argv[1]).infolist()))' "$scratch/kept.zip" 2>/dev/null || echo "?")
    # Memory per entry above what the program needs for a near-empty repair, names included.
    per_entry=$(awk -v k="${rss[ours]}" -v n="$got" 'BEGIN { if (n + 0 == 0) print "n/a"; else printf "%.0f", (k - 4096) * 1024 / n }')
    printf "%-10s %9s | %8s %8s %8s | %8s %8s | %8.1f %8.1f %9s | %s\n" "$input" "$want" "${secs[cp]}" "${secs[ff]}" \
        "${secs[ours]}" "$(ratio "${secs[ours]}" "${secs[cp]}")" "$(ratio "${secs[ours]}" "${secs[ff]}")" \
        "$(awk -v k="${rss[ours]}" 'BEGIN { print k / 1024 }')" "$(awk -v k="${rss[ff]}" 'BEGIN { print k / 1024 }')" \
        "$per_entry" "$got"
    rm -f "$scratch/kept.zip"
done
echo "want: local header signatures in the input (junk may hold false ones); B/entry: (peak RSS - 4 MiB) / entries."
echo "Goals: tiny_1m and tiny_3m every entry back, ours/FF <= 0.7, linear; big_nocd ours/cp <= 1.2;"
echo "tiny_nocd <= 2 with every entry; dmg <= 1."

#!/usr/bin/env bash
# Times the single-archive repair side by side with cat, cp and Info-ZIP `zip -FF` on the inputs of
# bench/make_inputs.sh, in one run, and reports ratios. Every figure is the best of --repeat runs with
# the input in the page cache; outputs go to a scratch folder beside the inputs and are removed.
#
# Usage: bench/run.sh [--data DIR] [--build DIR] [--repeat N] [--inputs "a b c d"] [--no-verify]
#   --data    inputs folder (default /work/bench-data); missing inputs are made first
#   --build   build folder for zolvex-bench (default /work/build-bench; configured and built here)
#   --repeat  runs per measurement (default 5)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
data=/work/bench-data
build=/work/build-bench
repeat=5
inputs="a b c d"
verify=1
while [[ $# -gt 0 ]]; do
    case $1 in
        --data) data=$2; shift 2 ;;
        --build) build=$2; shift 2 ;;
        --repeat) repeat=$2; shift 2 ;;
        --inputs) inputs=$2; shift 2 ;;
        --no-verify) verify=0; shift ;;
        *) echo "usage: bench/run.sh [--data DIR] [--build DIR] [--repeat N] [--inputs \"a b c d\"] [--no-verify]" >&2; exit 2 ;;
    esac
done

"$repo/bench/make_inputs.sh" "$data" >/dev/null
cmake -S "$repo" -B "$build" -G Ninja -DZOLVEX_BUILD_BENCH=ON -DZOLVEX_BUILD_TESTS=OFF -DZOLVEX_BUILD_GUI=OFF >/dev/null
cmake --build "$build" --target zolvex_bench >/dev/null
bench="$build/bin/zolvex-bench"

scratch=$(mktemp -d "$data/run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

now() { date +%s%N; }

# best_of NAME CLEANUP COMMAND...: runs COMMAND $repeat times, CLEANUP (a shell snippet) after each run,
# and sets best[NAME] to the fastest wall time in seconds.
declare -A best
best_of() {
    local name=$1 cleanup=$2
    shift 2
    local fastest=""
    for ((run = 0; run < repeat; run++)); do
        local start end
        start=$(now)
        if ! "$@" >"$scratch/last.out" 2>"$scratch/last.err"; then
            echo "$name failed: $(tail -3 "$scratch/last.err")" >&2
            best[$name]=nan
            eval "$cleanup"
            return
        fi
        end=$(now)
        local took=$((end - start))
        if [[ -z $fastest || $took -lt $fastest ]]; then fastest=$took; fi
        eval "$cleanup"
        # Write back what the run left dirty, so that it does not slow the next measurement down.
        sync
    done
    best[$name]=$(awk -v ns="$fastest" 'BEGIN { printf "%.3f", ns / 1e9 }')
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "nan" || b == "nan" || b == 0) print "n/a"; else printf "%.2f", a / b }'; }

do_cat() { cat "$1" >/dev/null; }
do_cp() { cp "$1" "$scratch/copy.zip"; }
do_zipff() { echo y | timeout 600 zip -FF "$1" --out "$scratch/ff.zip"; }
do_scan() { "$bench" --scan-only "$1"; }
do_repair() { "$bench" "$1" "$scratch/out"; }

printf "%-6s %9s %9s %9s %9s %9s | %8s %9s %9s %9s %9s | %7s %8s\n" input "cat s" "cp s" "zip-FF s" "scan s" "repair s" \
    "scan/cat" "repair/cp" "zipFF/cp" "repair/FF" "GB/s scan" entries "rss MiB"
for input in $inputs; do
    file="$data/$input.zip"
    [[ -f $file ]] || { echo "missing $file" >&2; continue; }
    bytes=$(stat -c %s "$file")
    cat "$file" >/dev/null  # into the page cache
    mkdir -p "$scratch/out"
    best_of cat : do_cat "$file"
    best_of cp 'rm -f "$scratch/copy.zip"' do_cp "$file"
    best_of zipff 'rm -f "$scratch/ff.zip"' do_zipff "$file"
    best_of scan : do_scan "$file"
    best_of repair 'cp "$scratch/last.out" "$scratch/repair.out"; rm -rf "$scratch/out"; mkdir -p "$scratch/out"' do_repair "$file"
    entries=$(sed -n 's/^entries=//p' "$scratch/repair.out" 2>/dev/null || true)
    rss=$(awk -F= '/^peak_rss_kib=/ { printf "%.1f", $2 / 1024 }' "$scratch/repair.out" 2>/dev/null || true)
    scanrate=$(awk -v b="$bytes" -v s="${best[scan]}" 'BEGIN { if (s == "nan" || s == 0) print "n/a"; else printf "%.2f", b / s / 1e9 }')
    printf "%-6s %9s %9s %9s %9s %9s | %8s %9s %9s %9s %9s | %7s %8s\n" "$input" "${best[cat]}" "${best[cp]}" \
        "${best[zipff]}" "${best[scan]}" "${best[repair]}" "$(ratio "${best[scan]}" "${best[cat]}")" \
        "$(ratio "${best[repair]}" "${best[cp]}")" "$(ratio "${best[zipff]}" "${best[cp]}")" \
        "$(ratio "${best[repair]}" "${best[zipff]}")" "$scanrate" "$entries" "$rss"
    if [[ $verify == 1 ]]; then
        do_repair "$file" >"$scratch/verify.out" 2>&1 || true
        out=$(sed -n 's/^output=//p' "$scratch/verify.out")
        if [[ -n $out && -f $out ]]; then
            # unzip calls an archive without entries an error; Python's zipfile judges every output.
            if python3 -c 'import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)' "$out"; then
                verdict="zipfile OK"
            else
                verdict="zipfile FAILED"
            fi
            if [[ $(sed -n 's/^entries=//p' "$scratch/verify.out") != 0 ]]; then
                if unzip -tqq "$out" >/dev/null 2>&1; then verdict+=", unzip -t OK"; else verdict+=", unzip -t FAILED"; fi
            fi
            echo "        $input: $(stat -c %s "$out") bytes written, $verdict"
        else
            echo "        $input: no output ($(tail -1 "$scratch/verify.out"))"
        fi
        rm -rf "$scratch/out"
    fi
done
echo "Goals: scan over signature-free bytes (input d) within 2x cat (aim 1.5); repair within 1.3x cp on a,"
echo "1.2x on b, 2x on c, each faster than zip -FF."

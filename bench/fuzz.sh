#!/usr/bin/env bash
# Runs each libFuzzer target of fuzz/ for a given time, several at once, and reports executions per
# second and what was found. The seeds of fuzz/corpus/<target>/ are copied into a working corpus under
# --work, so the committed seeds stay small; crashes, hangs (a run over --hang seconds) and leaks land
# in --work/<target>/artifacts/ with the input that caused them.
#
# Usage: bench/fuzz.sh [--time SECONDS] [--jobs N] [--build DIR] [--work DIR] [--hang SECONDS] [targets...]
#   --time   seconds per target (default 600)
#   --jobs   targets run at once (default 4); each uses one core
#   --build  build folder, configured with Clang and ZOLVEX_BUILD_FUZZ here (default /work/build-fuzz)
#   --work   working corpora, logs and artifacts (default /work/fuzz-work)
#   targets  default: all five
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
seconds=600
jobs=4
build=/work/build-fuzz
work=/work/fuzz-work
hang=10
targets=()
while [[ $# -gt 0 ]]; do
    case $1 in
        --time) seconds=$2; shift 2 ;;
        --jobs) jobs=$2; shift 2 ;;
        --build) build=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        --hang) hang=$2; shift 2 ;;
        -*) echo "usage: bench/fuzz.sh [--time S] [--jobs N] [--build DIR] [--work DIR] [--hang S] [targets...]" >&2; exit 2 ;;
        *) targets+=("$1"); shift ;;
    esac
done
[[ ${#targets[@]} -gt 0 ]] || targets=(single_archive_fuzz split_archive_fuzz salvage_fuzz profile_fuzz record_builders_fuzz)

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOLVEX_BUILD_FUZZ=ON -DZOLVEX_BUILD_GUI=OFF -DZOLVEX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}" >/dev/null

# Inputs the size of a few windows' worth of headers; the split target cuts them into parts.
declare -A max_len=([single_archive_fuzz]=65536 [split_archive_fuzz]=65536 [profile_fuzz]=8192 [record_builders_fuzz]=4096 [salvage_fuzz]=4096)

# A target that finds a crash stops; it is started again on its grown corpus until its time is used
# up, so one finding does not end the run. The figures add up over the restarts.
run_target() {
    local target=$1 dir="$work/$1"
    mkdir -p "$dir/corpus" "$dir/artifacts"
    if [[ -d "$repo/fuzz/corpus/$target" ]]; then
        cp -n "$repo/fuzz/corpus/$target"/* "$dir/corpus/" 2>/dev/null || true
    fi
    : >"$dir/log.txt"
    local end=$((SECONDS + seconds)) left
    while left=$((end - SECONDS)); [[ $left -gt 0 ]]; do
        # -timeout makes a run that takes longer than --hang seconds a hang (an artifact "timeout-...").
        "$build/bin/$target" "$dir/corpus" -max_total_time="$left" -timeout="$hang" -rss_limit_mb=2048 \
            -max_len="${max_len[$target]:-65536}" -print_final_stats=1 -artifact_prefix="$dir/artifacts/" \
            >>"$dir/log.txt" 2>&1 || true
    done
}

running=0
for target in "${targets[@]}"; do
    run_target "$target" &
    running=$((running + 1))
    if [[ $running -ge $jobs ]]; then
        wait -n || true
        running=$((running - 1))
    fi
done
wait

printf '%-22s %10s %12s %10s %8s %s\n' target seconds executions exec/s corpus findings
for target in "${targets[@]}"; do
    log="$work/$target/log.txt"
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | awk '{s += $1} END {print s + 0}')
    rate=$((runs / seconds))
    artifacts=$(ls "$work/$target/artifacts" 2>/dev/null | wc -l)
    corpus=$(ls "$work/$target/corpus" | wc -l)
    printf '%-22s %10s %12s %10s %8s %s\n' "$target" "$seconds" "${runs:-?}" "${rate:-?}" "$corpus" "${artifacts:-none}"
done

#!/usr/bin/env bash
# Compares two zolvex-cli binaries on the same inputs, run by run: each round times cp of the input,
# then the two binaries in alternating order, each as a whole process with its output folder emptied
# before and written back (sync) after. Medians of the rounds, so that a shared machine's load, which
# moves all three columns of a round alike, cancels out of the ratios.
#
# Usage: bench/paired.sh --old PATH --new PATH [--data DIR] [--repeat N] [--inputs "tiny_nocd dmg"]
#                        [--cli-arg ARG]...
#   --inputs   names as in bench/scale.sh: big_nocd (a.zip), dmg (b.zip), tiny_nocd (c.zip),
#              healthy (d.zip), tiny_100k, tiny_1m, tiny_3m (made by bench/make_tiny.py when missing)
#   --cli-arg  an argument for both binaries before SOURCE (repeatable: --cli-arg --no-salvage)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
data=/work/bench-data
old="" new=""
repeat=5
inputs="big_nocd tiny_nocd dmg"
cli_args=()
while [[ $# -gt 0 ]]; do
    case $1 in
        --old) old=$2; shift 2 ;;
        --new) new=$2; shift 2 ;;
        --data) data=$2; shift 2 ;;
        --repeat) repeat=$2; shift 2 ;;
        --inputs) inputs=$2; shift 2 ;;
        --cli-arg) cli_args+=("$2"); shift 2 ;;
        *) sed -n '2,/^set -euo/p' "$0" | sed '$d' >&2; exit 2 ;;
    esac
done
[[ -x $old && -x $new ]] || { sed -n '2,/^set -euo/p' "$0" | sed '$d' >&2; exit 2; }

declare -A file_of=([big_nocd]=a.zip [dmg]=b.zip [tiny_nocd]=c.zip [healthy]=d.zip)
declare -A count_of=([tiny_100k]=100000 [tiny_1m]=1000000 [tiny_3m]=3000000)
for input in $inputs; do
    if [[ -n ${count_of[$input]:-} ]]; then
        file_of[$input]=$input.zip
        [[ -f $data/$input.zip ]] || python3 "$repo/bench/make_tiny.py" "${count_of[$input]}" "$data/$input.zip"
    elif [[ -z ${file_of[$input]:-} ]]; then
        echo "unknown input $input" >&2; exit 2
    fi
    [[ -f $data/${file_of[$input]} ]] || { echo "missing $data/${file_of[$input]} (bench/make_inputs.sh)" >&2; exit 2; }
done

scratch=$(mktemp -d "$data/paired.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# run_once COMMAND...: prints "SECONDS KIB" of one run of COMMAND into an empty output folder.
run_once() {
    rm -rf "$scratch/out" && mkdir -p "$scratch/out"
    local start end
    start=$(date +%s%N)
    /usr/bin/time -f "%M" -o "$scratch/time" "$@" >"$scratch/last.out" 2>"$scratch/last.err" </dev/null ||
        echo "failed: $* ($(tail -1 "$scratch/last.err"))" >&2
    end=$(date +%s%N)
    awk -v ns=$((end - start)) -v kib="$(tail -1 "$scratch/time")" 'BEGIN { printf "%.4f %d\n", ns / 1e9, kib }'
    rm -rf "$scratch/out"
    sync
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf "%-10s %-14s | %7s %7s %7s | %7s %7s | %8s | %8s %8s\n" input mode "cp s" "old s" "new s" old/cp new/cp \
    new/old "old MiB" "new MiB"
mode=${cli_args[*]:-default}
for input in $inputs; do
    file=$data/${file_of[$input]}
    cat "$file" >/dev/null
    run_once "$old" "${cli_args[@]}" "$file" "$scratch/out" >/dev/null # warm-up
    : >"$scratch/rounds"
    for ((round = 0; round < repeat; round++)); do
        cp_line=$(run_once cp "$file" "$scratch/out/copy.zip")
        if ((round % 2 == 0)); then
            old_line=$(run_once "$old" "${cli_args[@]}" "$file" "$scratch/out")
            new_line=$(run_once "$new" "${cli_args[@]}" "$file" "$scratch/out")
        else
            new_line=$(run_once "$new" "${cli_args[@]}" "$file" "$scratch/out")
            old_line=$(run_once "$old" "${cli_args[@]}" "$file" "$scratch/out")
        fi
        echo "$cp_line $old_line $new_line" >>"$scratch/rounds"
    done
    col() { awk -v c="$1" '{ print $c }' "$scratch/rounds" | median; }
    ratio_col() { awk -v a="$1" -v b="$2" '{ print $a / $b }' "$scratch/rounds" | median; }
    printf "%-10s %-14s | %7.3f %7.3f %7.3f | %7.2f %7.2f | %8.3f | %8.1f %8.1f\n" "$input" "$mode" \
        "$(col 1)" "$(col 3)" "$(col 5)" "$(ratio_col 3 1)" "$(ratio_col 5 1)" "$(ratio_col 5 3)" \
        "$(awk '{ print $4 / 1024 }' "$scratch/rounds" | sort -g | tail -1)" \
        "$(awk '{ print $6 / 1024 }' "$scratch/rounds" | sort -g | tail -1)"
done
echo "Ratios are medians of the per-round ratios (each round: cp, then old and new in alternating order);"
echo "MiB: the largest peak resident memory over the rounds."

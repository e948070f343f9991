#!/usr/bin/env bash
# What comes back from damaged archives of several producers (Info-ZIP zip, Python's zipfile, bsdtar,
# 7-Zip) and from damaged split sets (Info-ZIP `zip -s`, archives split by hand), repaired by zolvex-cli
# and by `zip -FF`, and extracted by `7zz x` and `bsdtar -x`: per case the files that come back with
# their original content, and those that come back with other content ("w"). Run by hand; the tools
# that are not installed are left out.
#
# Usage: bench/compare_tools.sh [--cli PATH] [--large] [--keep DIR]
#   --cli    zolvex-cli to judge (default build/bin/zolvex-cli)
#   --large  add the case of more than 100 000 entries
#   --keep   make the cases in DIR and keep them (default: a temporary folder)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cli="$repo/build/bin/zolvex-cli"
large=""
keep=""
while [[ $# -gt 0 ]]; do
    case $1 in
        --cli) cli=$(realpath "$2"); shift 2 ;;
        --large) large=--large; shift ;;
        --keep) keep=$2; shift 2 ;;
        *) echo "usage: bench/compare_tools.sh [--cli PATH] [--large] [--keep DIR]" >&2; exit 2 ;;
    esac
done
cases=${keep:-$(mktemp -d)}
[[ -n $keep ]] || trap 'rm -rf "$cases"' EXIT
python3 "$repo/tests/support/damaged_archives.py" make "$cases" $large
python3 "$repo/tests/support/damaged_archives.py" compare "$cases" --cli "$cli"
python3 "$repo/tests/support/damaged_split_sets.py" make "$cases/split-sets"
python3 "$repo/tests/support/damaged_split_sets.py" compare "$cases/split-sets" --cli "$cli"

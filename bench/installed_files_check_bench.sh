#!/usr/bin/env bash
# The checks of the installed files under Wine, in one run:
#
#   bench/installed_files_check_bench.sh [--size-mib N] [--files K] [--folders F] [--rounds R]
#                                        [--quick-files Q] [--quick-folders G] [--top-level] [--work DIR] [--keep]
#
# Full check: build/win64/bench/windows/installed_files_check_bench.exe writes a client of N MiB
# (default 2048) of pseudo-random bytes in K files (default 16) over F folders (default 4) with the
# records an installation keeps, below a LOCALAPPDATA of its own: packaged_assets\folder-NN\, as
# bench/install_bench.sh lays out its client (with --top-level the folders lie in the app folder
# itself, where the record's reader asks Windows about every top-level name). With the files in the page cache
# (read once with cat), R times (default 3) in turn: `openssl dgst -sha256` over all the files (one
# process, natively), then the launcher's full hash check of the same files under Wine (timed
# inside the program, so Wine's process start is not counted). Goal: the check within 1.3 x
# openssl's time.
#
# Quick check: a client of Q files (default 2000) in G folders (default 50), 64 MiB in all, its
# quick check timed R times inside the program (the start's cost of it; the launcher's whole start
# with and without the record is bench/install_bench.sh --files 2000 --folders 50). Goal: 50 ms.
#
# Needs `make build`, openssl, wine; the work folder (default build/bench/installed-files-check)
# needs N MiB of free disk and is removed at the end unless --keep. Runs its own Wine prefix there
# (about 15 s to create the first time).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
size_mib=2048
files=16
folders=4
rounds=3
quick_files=2000
quick_folders=50
work="$repo/build/bench/installed-files-check"
keep=0
layout=()
while [ $# -gt 0 ]; do
    case "$1" in
    --size-mib) size_mib=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --folders) folders=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --quick-files) quick_files=$2; shift 2 ;;
    --quick-folders) quick_folders=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --top-level) layout=(--top-level); shift ;;
    *) sed -n '2,23p' "${BASH_SOURCE[0]}" >&2; exit 2 ;;
    esac
done
for number in "$size_mib" "$files" "$folders" "$rounds" "$quick_files" "$quick_folders"; do
    if ! [[ "$number" =~ ^[1-9][0-9]*$ ]]; then
        echo "installed_files_check_bench: '$number' is not a positive number" >&2
        exit 2
    fi
done
bench_exe="$repo/build/win64/bench/windows/installed_files_check_bench.exe"
for needed in "$bench_exe"; do
    [ -f "$needed" ] || { echo "installed_files_check_bench: missing $needed (make build)" >&2; exit 1; }
done
for program in openssl wine wineserver; do
    command -v "$program" >/dev/null || { echo "installed_files_check_bench: missing $program" >&2; exit 1; }
done

mkdir -p "$work"
work=$(cd "$work" && pwd)
state="$work/wine"
local_app_data="$work/LocalAppData"
wine_local_app_data="Z:${local_app_data//\//\\}"

cleanup() {
    "$repo/scripts/wine-session.sh" stop "$state" >/dev/null 2>&1 || true
    if [ "$keep" = 0 ]; then
        rm -rf "$local_app_data"
    fi
}
trap cleanup EXIT
"$repo/scripts/wine-session.sh" start "$state" >/dev/null
# The program's lines end in CR LF (the C runtime's text mode).
run_bench() {
    "$repo/scripts/wine-run.sh" --state "$state" "$bench_exe" "$@" | tr -d '\r'
}

median() {
    sort -g | awk '{ value[NR] = $1 } END { if (NR % 2) print value[(NR + 1) / 2]; else print (value[NR / 2] + value[NR / 2 + 1]) / 2 }'
}

echo "installed_files_check_bench: full check of $size_mib MiB in $files files and $folders folders"
rm -rf "$local_app_data"
run_bench prepare "$wine_local_app_data" "$size_mib" "$files" "$folders" "${layout[@]}" | sed 's/^/  /'
mapfile -t client_files < <(find "$local_app_data" -name '*.pak' -type f | sort)
cat "${client_files[@]}" >/dev/null
openssl_times=()
check_times=()
for round in $(seq 1 "$rounds"); do
    start=$(date +%s.%N)
    openssl dgst -sha256 "${client_files[@]}" >/dev/null
    end=$(date +%s.%N)
    openssl_time=$(echo "$end - $start" | bc -l)
    output=$(run_bench hash "$wine_local_app_data" 1)
    check_time=$(sed -n 's/^hash round 1: \([0-9.]*\) s.*/\1/p' <<<"$output")
    if [ -z "$check_time" ] || ! grep -q ', 0 damaged' <<<"$output"; then
        echo "installed_files_check_bench: the check did not find the client whole:" >&2
        echo "$output" >&2
        exit 1
    fi
    openssl_times+=("$openssl_time")
    check_times+=("$check_time")
    printf '  round %d: openssl dgst %.3f s, hash check %.3f s (%.2f x); %s\n' "$round" "$openssl_time" \
        "$check_time" "$(echo "$check_time / $openssl_time" | bc -l)" "$(grep 'peak working set' <<<"$output")"
done
openssl_median=$(printf '%s\n' "${openssl_times[@]}" | median)
check_median=$(printf '%s\n' "${check_times[@]}" | median)

echo "installed_files_check_bench: quick check of $quick_files files in $quick_folders folders"
rm -rf "$local_app_data"
run_bench prepare "$wine_local_app_data" 64 "$quick_files" "$quick_folders" "${layout[@]}" | sed 's/^/  /'
output=$(run_bench quick "$wine_local_app_data" "$rounds")
sed 's/^/  /' <<<"$output"
quick_times=$(sed -n 's/^quick round [0-9]*: \([0-9.]*\) ms, 0 findings$/\1/p' <<<"$output")
quick_median=$(median <<<"$quick_times")
if [ "$(wc -l <<<"$quick_times")" != "$rounds" ]; then
    echo "installed_files_check_bench: the quick check did not find the client whole" >&2
    exit 1
fi

printf '\nmedians of %d rounds:\n' "$rounds"
printf '  full check of %d MiB in %d files: %.3f s against openssl dgst %.3f s: %.2f x (goal <= 1.3)\n' \
    "$size_mib" "$files" "$check_median" "$openssl_median" "$(echo "$check_median / $openssl_median" | bc -l)"
printf '  quick check of %d files in %d folders: %.1f ms (goal <= 50)\n' "$quick_files" "$quick_folders" \
    "$quick_median"

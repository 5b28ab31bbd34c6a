#!/usr/bin/env bash
# Runs every fuzz target of a fuzz tree for a number of seconds each and prints one line per
# target: the runs done and whether it crashed. Exits non-zero when any target found a crash,
# a hang, a leak or a sanitizer report (libFuzzer then keeps the input in build/fuzz/artifacts).
#
#   run-fuzzers.sh FUZZ_TREE SECONDS [PARALLEL]
#
# Each target starts from its seeds in fuzz/corpus/<target> (which also hold the inputs of faults
# found earlier, so every run repeats them) and adds what it finds to a corpus of its own in the
# tree, which the next run starts from. At most PARALLEL targets (default 1) run at once.
# FUZZ_TARGETS, when set, names the targets to run (space-separated), e.g. "zip_extraction".
set -uo pipefail

tree=${1:?usage: run-fuzzers.sh FUZZ_TREE SECONDS [PARALLEL]}
seconds=${2:?usage: run-fuzzers.sh FUZZ_TREE SECONDS [PARALLEL]}
parallel=${3:-1}
for number in "$seconds" "$parallel"; do
    if ! [[ $number =~ ^[1-9][0-9]*$ ]]; then
        echo "run-fuzzers: '$number' is not a positive whole number" >&2
        exit 2
    fi
done
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tree=$(cd "$tree" && pwd) || exit 2
bin=$tree/fuzz
seeds=$repo/fuzz/corpus
dictionaries=$repo/fuzz/dictionaries
work=$tree/fuzz-runs
mkdir -p "$work/corpus" "$work/artifacts" "$work/logs" "$work/generated"

targets=(release_manifest source_binding command_line installed_release_state pending_launcher_failure
    client_crash_report zip_extraction partial_download accepted_manifest_record support_log_sessions log_reader
    dev_server_request content_index installed_files_record)
if [[ -n ${FUZZ_TARGETS:-} ]]; then
    read -r -a chosen <<<"$FUZZ_TARGETS"
    for name in "${chosen[@]}"; do
        if [[ " ${targets[*]} " != *" $name "* ]]; then
            echo "run-fuzzers: no fuzz target '$name' (targets: ${targets[*]})" >&2
            exit 2
        fi
    done
    targets=("${chosen[@]}")
fi

# Longest input per target: the release archive fuzzer writes what it extracts to disk, and a
# small archive can inflate a thousandfold.
max_len() {
    case $1 in
        zip_extraction) echo 16384 ;;
        source_binding) echo 4096 ;;
        *) echo 65536 ;;
    esac
}

dictionary() {
    case $1 in
        zip_extraction) echo "$dictionaries/zip.dict" ;;
        content_index) echo "$dictionaries/content_index.dict" ;;
        command_line | dev_server_request) echo "$dictionaries/arguments.dict" ;;
        log_reader | support_log_sessions) echo "$dictionaries/elog.dict" ;;
        *) echo "$dictionaries/json.dict" ;;
    esac
}

# Valid logs need the tree's own development log key, so they are written here, not kept in git.
generated_seeds() {
    if [[ $1 == log_reader ]]; then
        local dir=$work/generated/log_reader
        if [[ ! -d $dir ]]; then
            "$bin/log_reader_seeds" "$(sed -n 's/^VEV_FUZZ_LOG_PUBLIC_KEY_FILE:INTERNAL=//p' "$tree/CMakeCache.txt")" \
                "$dir.part" >/dev/null && mv "$dir.part" "$dir"
        fi
        [[ -d $dir ]] && echo "$dir"
    fi
}

run_target() {
    local name=$1 fuzzer=$bin/${1}_fuzzer log=$work/logs/$1.log status
    local corpus=$work/corpus/$1 artifacts=$work/artifacts/$1/
    mkdir -p "$corpus" "$artifacts"
    if [[ ! -x $fuzzer ]]; then
        echo "fuzz $name: not built ($fuzzer is missing)" >"$work/logs/$name.line"
        echo 1 >"$work/logs/$name.status"
        return
    fi
    local -a inputs=("$corpus")
    [[ -d $seeds/$name ]] && inputs+=("$seeds/$name")
    local generated
    generated=$(generated_seeds "$name")
    [[ -n $generated ]] && inputs+=("$generated")
    # A whole-second budget of our own on top of libFuzzer's: a target that stops answering
    # (a hang inside one input longer than its timeout) still ends.
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        timeout --kill-after=10 $((seconds + 60)) \
        "$fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len="$(max_len "$name")" \
        -dict="$(dictionary "$name")" -artifact_prefix="$artifacts" -print_final_stats=1 "${inputs[@]}" \
        >"$log" 2>&1
    status=$?
    local runs
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    if [[ $status -eq 0 ]]; then
        echo "fuzz $name: ${runs:-0} runs in $seconds s, no crash" >"$work/logs/$name.line"
    else
        local artifact
        artifact=$(sed -n 's/^.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
        {
            echo "fuzz $name: CRASHED after ${runs:-an unknown number of} runs (exit $status)${artifact:+, input: $artifact}; log: $log"
            grep -m 3 -E 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error|fuzz check failed|deadly signal' "$log" |
                sed 's/^/    /'
        } >"$work/logs/$name.line"
    fi
    # Last: the status file tells the driver that the line is complete.
    echo "$status" >"$work/logs/$name.status"
}

failed=0
declare -A running=()
# Prints the line of every finished target and forgets it; its status file says how it ended.
collect() {
    local name
    for name in "${!running[@]}"; do
        [[ -f $work/logs/$name.status ]] || continue
        wait "${running[$name]}" 2>/dev/null
        cat "$work/logs/$name.line"
        [[ $(cat "$work/logs/$name.status") == 0 ]] || failed=1
        unset "running[$name]"
    done
}
for name in "${targets[@]}"; do
    rm -f "$work/logs/$name.status" "$work/logs/$name.line"
done
for name in "${targets[@]}"; do
    while ((${#running[@]} >= parallel)); do
        wait -n 2>/dev/null
        collect
    done
    run_target "$name" &
    running[$name]=$!
done
while ((${#running[@]} > 0)); do
    wait -n 2>/dev/null
    collect
done

if ((failed)); then
    echo "fuzzing found faults (inputs under $work/artifacts)" >&2
    exit 1
fi
echo "fuzzing: all ${#targets[@]} targets ran without a crash"

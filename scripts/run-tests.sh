#!/usr/bin/env bash
# Runs the three test tiers and a short pass of every fuzz target one after the other and fails
# when any of them fails; each tier prints ctest's own summary, the fuzz pass a line per target.
set -uo pipefail
jobs=${1:-$(nproc)}
cd "$(dirname "${BASH_SOURCE[0]}")/.."
status=0
tier() {
    local name=$1
    shift
    echo "=== $name ==="
    ctest "$@" --output-on-failure -j "$jobs" || status=1
}
tier "native unit tests" --test-dir build/native -L native
tier "Windows unit tests (Wine)" --test-dir build/win64 -L win
tier "end-to-end tests (Wine)" --test-dir build/native -L e2e
# A few seconds per target: enough to repeat every seed and kept fault input under the
# sanitizers and to try some new ones; `make fuzz` is the long run.
echo "=== short fuzz pass ==="
bash scripts/run-fuzzers.sh build/fuzz "${FUZZ_SMOKE_SECONDS:-5}" || status=1
if [ "$status" -eq 0 ]; then
    echo "all test tiers passed"
else
    echo "some tests failed" >&2
fi
exit "$status"

#!/usr/bin/env bash
# Runs the three test tiers one after the other and fails when any of them fails; each prints
# ctest's own summary.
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
if [ "$status" -eq 0 ]; then
    echo "all test tiers passed"
else
    echo "some tests failed" >&2
fi
exit "$status"

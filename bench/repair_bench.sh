#!/usr/bin/env bash
# The repair benchmark: one damaged 64 KiB stretch of a large package (bench/repair_bench.py has the details):
#   bench/repair_bench.sh [--size-mib N] [--library] [--launcher EXE] [--work DIR] [--keep]
exec python3 "$(dirname "${BASH_SOURCE[0]}")/repair_bench.py" "$@"

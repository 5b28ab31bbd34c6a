#!/usr/bin/env bash
# The update benchmark of the content path against the archive path (bench/delta_bench.py has the details):
#   bench/delta_bench.sh [--size-mib N] [--files K] [--throttle] [--first-install] [--base-install content|archive]
exec python3 "$(dirname "${BASH_SOURCE[0]}")/delta_bench.py" "$@"

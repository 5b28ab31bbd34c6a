#!/usr/bin/env bash
# The install benchmark (bench/install_bench.py has the details):
#   bench/install_bench.sh [--size-mib N] [--files K] [--folders F] [--rounds R] [--server python|dev] [--manifest-host NAME]
exec python3 "$(dirname "${BASH_SOURCE[0]}")/install_bench.py" "$@"

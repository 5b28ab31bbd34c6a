#!/usr/bin/env bash
# Fails when a tracked C/C++ file differs from the repository's .clang-format; lists the files.
# `make format` rewrites them.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
command -v clang-format >/dev/null || { echo "check-format: clang-format is not installed" >&2; exit 2; }
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c')
drifted=()
for f in "${files[@]}"; do
    clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || drifted+=("$f")
done
if ((${#drifted[@]})); then
    echo "check-format: ${#drifted[@]} of ${#files[@]} files differ from .clang-format (run make format):" >&2
    printf '  %s\n' "${drifted[@]}" >&2
    exit 1
fi
echo "check-format: ${#files[@]} files match .clang-format ($(clang-format --version))"

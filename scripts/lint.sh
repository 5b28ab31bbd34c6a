#!/usr/bin/env bash
# clang-tidy with the repository's .clang-tidy over the project's own files of both build trees:
# the native tree (portable code, tools, tests) and the Windows tree, whose *_win32.cpp files
# hold the handles. Fails on any finding (the list treats warnings as errors).
# Usage: scripts/lint.sh [JOBS]
set -uo pipefail
jobs=${1:-$(nproc)}
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
command -v clang-tidy >/dev/null || { echo "lint: clang-tidy is not installed (scripts/bootstrap-deps.sh)" >&2; exit 2; }
status=0

# The project's own translation units of a compile database, one per line.
own_files() {
    python3 - "$1" "$root" <<'PY'
import json, os, sys
database, root = sys.argv[1], sys.argv[2]
seen = set()
for entry in json.load(open(database)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    relative = os.path.relpath(path, root)
    if relative.split(os.sep)[0] in ("launcher", "tools", "tests", "bench", "fuzz") and path not in seen:
        seen.add(path)
        print(path)
PY
}

tidy_tree() {
    local tree=$1
    shift
    local database=$tree/compile_commands.json
    if [[ ! -f $database ]]; then
        echo "lint: $database is missing (make build writes it)" >&2
        status=1
        return
    fi
    local files count
    mapfile -t files < <(own_files "$database")
    count=${#files[@]}
    echo "lint: $tree: $count files"
    # Only the checks of .clang-tidy are findings: the compilers' own warnings are the build's
    # business (-Werror there), and clang's view of GCC's warning flags is none.
    printf '%s\0' "${files[@]}" |
        xargs -0 -n 4 -P "$jobs" clang-tidy -p "$tree" --quiet --extra-arg=-w "$@" >"$tree/lint.log" 2>&1 ||
        { status=1; }
    grep -E 'warning:|error:' "$tree/lint.log" | sort -u || true
}

tidy_tree build/native
# The MinGW compiler's commands, read as clang for the same target: the C++ library and Windows
# headers are those the cross compiler uses, the compiler's own intrinsics headers clang's (GCC's
# use builtins clang does not have).
mingw_include=$(echo | x86_64-w64-mingw32-g++-posix -xc++ -E -v - 2>&1 |
    sed -n '/#include <...> search starts here:/,/End of search list./p' | sed '1d;$d' |
    sed 's/^ *//' | grep -v '/lib/gcc/x86_64-w64-mingw32/[^/]*/include\(-fixed\)\?$' |
    sed 's/^/--extra-arg=-isystem/' | tr '\n' ' ')
# shellcheck disable=SC2086
tidy_tree build/win64 --extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-nostdinc++ $mingw_include

if ((status)); then
    echo "lint: findings above (full output in build/*/lint.log)" >&2
else
    echo "lint: no findings"
fi
exit "$status"

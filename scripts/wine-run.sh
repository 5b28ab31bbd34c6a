#!/usr/bin/env bash
# Runs one Windows program under the test Wine environment and returns its exit code. This is the
# cross-compiling emulator of the Windows build tree and what the end-to-end tests start programs
# with.
#   wine-run.sh --state STATE_DIR program.exe [arguments...]
# Inside a test run (wine-session.sh start) it reuses that run's prefix and display; run alone it
# brings both up itself and takes the display down again afterwards.
set -euo pipefail
if [ "${1:-}" != "--state" ] || [ -z "${2:-}" ]; then
    echo "usage: wine-run.sh --state STATE_DIR program.exe [arguments...]" >&2
    exit 2
fi
state=$2
shift 2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mkdir -p "$state"
state=$(cd "$state" && pwd)

export WINEPREFIX="$state/prefix"
export WINEDEBUG=${VEV_WINEDEBUG:--all}
export WINEARCH=win64

own_session=0
if ! "$here/wine-session.sh" ready "$state"; then
    "$here/wine-session.sh" start "$state" >/dev/null
    own_session=1
fi
if [ -z "${DISPLAY:-}" ]; then
    DISPLAY=$(cat "$state/display")
    export DISPLAY
fi

status=0
wine "$@" || status=$?
if [ "$own_session" = 1 ]; then
    "$here/wine-session.sh" stop "$state" >/dev/null
fi
exit "$status"

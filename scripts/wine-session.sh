#!/usr/bin/env bash
# Starts and stops the Wine environment of one test run: a private prefix in the build tree
# (created once, then reused), and an Xvfb display when none is given. Every test program of the
# run goes through wine-run.sh with the same state folder.
#   wine-session.sh start STATE_DIR
#   wine-session.sh stop STATE_DIR
#   wine-session.sh ready STATE_DIR   (exit 0 when started)
set -euo pipefail
action=${1:?usage: wine-session.sh start|stop|ready STATE_DIR}
state=${2:?usage: wine-session.sh start|stop|ready STATE_DIR}
mkdir -p "$state"
state=$(cd "$state" && pwd)

export WINEPREFIX="$state/prefix"
export WINEDEBUG=-all
export WINEARCH=win64

start_display() {
    [ -n "${DISPLAY:-}" ] && return 0
    if [ -f "$state/xvfb.pid" ] && kill -0 "$(cat "$state/xvfb.pid")" 2>/dev/null; then
        return 0
    fi
    rm -f "$state/xvfb.pid" "$state/display"
    # -displayfd lets Xvfb pick a free display and tell us which one.
    local fifo="$state/display.fifo"
    rm -f "$fifo"
    mkfifo "$fifo"
    # fd 9 is the session lock: long-lived children must not keep holding it.
    setsid Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" 9>&- </dev/null >"$state/xvfb.log" 2>&1 &
    local pid=$!
    local number
    if ! read -r -t 20 number <"$fifo"; then
        rm -f "$fifo"
        kill "$pid" 2>/dev/null || true
        echo "wine-session: Xvfb did not start (see $state/xvfb.log)" >&2
        exit 1
    fi
    rm -f "$fifo"
    echo "$pid" >"$state/xvfb.pid"
    echo ":$number" >"$state/display"
}

# Bump when the prefix set-up below changes, so existing prefixes are made again.
prefix_version=3

init_prefix() {
    if [ -f "$WINEPREFIX/.vev-initialised" ] && [ "$(cat "$WINEPREFIX/.vev-initialised")" = "$prefix_version" ]; then
        return 0
    fi
    rm -rf "$WINEPREFIX"
    # No Mono or Gecko installer may be asked for: tests have no one to answer it.
    WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >"$state/wineboot.log" 2>&1 9>&-
    # Xvfb runs no window manager; an unmanaged Wine window closes at once instead of after the
    # 2 s Wine otherwise waits for a window manager's answer.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >>"$state/wineboot.log" 2>&1 9>&-
    wineserver -w 9>&-
    # Wine links the user's Desktop, Documents, Downloads... to the Linux home folder: what the
    # launcher puts there (its desktop shortcut) would land in the home of whoever runs the tests.
    # They become plain folders of the prefix.
    local folder
    for folder in "$WINEPREFIX"/drive_c/users/*/*; do
        if [ -L "$folder" ]; then
            rm -f "$folder"
            mkdir -p "$folder"
        fi
    done
    echo "$prefix_version" >"$WINEPREFIX/.vev-initialised"
}

case "$action" in
ready)
    # Succeeds when a test run's session is up: prefix made at this version, and a display.
    [ "$(cat "$WINEPREFIX/.vev-initialised" 2>/dev/null)" = "$prefix_version" ] || exit 1
    [ -n "${DISPLAY:-}" ] && exit 0
    [ -f "$state/xvfb.pid" ] && kill -0 "$(cat "$state/xvfb.pid")" 2>/dev/null
    ;;
start)
    exec 9>"$state/lock"
    flock 9
    start_display
    if [ -z "${DISPLAY:-}" ]; then
        DISPLAY=$(cat "$state/display")
        export DISPLAY
    fi
    init_prefix
    echo "wine-session: prefix $WINEPREFIX, display $DISPLAY"
    ;;
stop)
    exec 9>"$state/lock"
    flock 9
    # Let every process of this prefix end before the display goes away.
    if [ -d "$WINEPREFIX" ]; then
        timeout 120 wineserver -w 9>&- || echo "wine-session: processes of $WINEPREFIX still running" >&2
    fi
    if [ -f "$state/xvfb.pid" ]; then
        kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true
        rm -f "$state/xvfb.pid" "$state/display"
    fi
    echo "wine-session: stopped"
    ;;
*)
    echo "usage: wine-session.sh start|stop|ready STATE_DIR" >&2
    exit 2
    ;;
esac

#!/usr/bin/env bash
# Starts and stops the development update server in the background, for the demo and the
# end-to-end tests.
#   dev-server.sh start STATE_DIR PORT ROOT [--https-port M] [--throttle-bytes-per-second N]
#   dev-server.sh stop STATE_DIR
# STATE_DIR holds what one server run leaves: server.pid, server.out (its output),
# requests.log (one JSON line per request), inbox/ (reports and log uploads received), tls/
# (the test CA, ca.pem, and the server certificate) and faults.json, which the server re-reads
# whenever it changes (no file: no faults). --throttle-bytes-per-second lets all file answers
# together go out at N bytes per second at most (12500000: a 100 Mbit/s line). The program is
# build/native/tools/dev_server/vev-dev-server unless VEV_DEV_SERVER names another.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
server=${VEV_DEV_SERVER:-$repo/build/native/tools/dev_server/vev-dev-server}
usage="usage: dev-server.sh start STATE_DIR PORT ROOT [--https-port M] [--throttle-bytes-per-second N] | stop STATE_DIR"
start_limit_tenths=100 # 10 s for the server to answer
stop_limit_tenths=150  # 15 s for it to finish its answers and exit

fail() {
    echo "dev-server: $*" >&2
    exit 1
}

valid_port() {
    [[ $1 =~ ^[0-9]+$ ]] && ((10#$1 >= 1 && 10#$1 <= 65535))
}

# Whether PID is the server of this state folder (and not a process that reused its number
# after the server ended): its command line names this folder's inbox.
is_our_server() {
    local pid=$1
    [ -r "/proc/$pid/cmdline" ] || return 1
    # A zombie has ended; only its parent's wait is missing.
    local status
    status=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$pid/status" 2>/dev/null) || return 1
    [ "$status" != "Z" ] || return 1
    tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -Fxq -- "$state/inbox"
}

# One GET /__control/faults on the plain HTTP port; true on a 200 answer.
answers() {
    (
        exec 3<>"/dev/tcp/127.0.0.1/$port" || exit 1
        printf 'GET /__control/faults HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3
        IFS= read -r -t 2 status_line <&3 || exit 1
        [[ $status_line == HTTP/1.?\ 200* ]]
    ) 2>/dev/null
}

start() {
    local https_port=""
    local throttle=""
    while [ $# -gt 0 ]; do
        case "$1" in
        --https-port) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; https_port=$2; shift 2 ;;
        --https-port=*) https_port=${1#--https-port=}; shift ;;
        --throttle-bytes-per-second) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; throttle=$2; shift 2 ;;
        --throttle-bytes-per-second=*) throttle=${1#--throttle-bytes-per-second=}; shift ;;
        *) echo "$usage" >&2; exit 2 ;;
        esac
    done
    valid_port "$port" || fail "PORT must be a port number from 1 to 65535, not '$port'"
    [ -d "$root" ] || fail "ROOT $root is not a folder"
    root=$(cd "$root" && pwd)
    local args=(--root "$root" --port "$port" --inbox "$state/inbox" --log "$state/requests.log"
        --faults "$state/faults.json")
    if [ -n "$https_port" ]; then
        valid_port "$https_port" || fail "--https-port must be a port number from 1 to 65535, not '$https_port'"
        args+=(--https-port "$https_port" --tls-dir "$state/tls")
    fi
    if [ -n "$throttle" ]; then
        # The server checks the number itself and says what is wrong with it.
        args+=(--throttle-bytes-per-second "$throttle")
    fi
    [ -x "$server" ] || fail "no server program at $server (build the vev-dev-server target, or set VEV_DEV_SERVER)"

    if [ -f "$state/server.pid" ]; then
        local old
        old=$(cat "$state/server.pid")
        if is_our_server "$old"; then
            fail "already running for $state (pid $old); stop it first"
        fi
        rm -f "$state/server.pid"
    fi

    # The server gets a session of its own and none of our descriptors beyond the standard
    # three, which go to /dev/null and server.out: a caller reading our output through a pipe
    # (ctest, $(...)) sees its end when this script ends, not when the server does.
    (
        cd /
        for fd_path in "/proc/$BASHPID/fd"/*; do
            fd=${fd_path##*/}
            if [ "$fd" -gt 2 ]; then
                eval "exec $fd>&-"
            fi
        done
        exec setsid "$server" "${args[@]}" </dev/null >"$state/server.out" 2>&1
    ) &
    local pid=$!
    echo "$pid" >"$state/server.pid"

    local tenths=0
    # Ready once it printed its URLs (every port is bound by then) and answers on its port.
    until grep -q '^vev-dev-server: http://' "$state/server.out" 2>/dev/null && answers; do
        if ! kill -0 "$pid" 2>/dev/null; then
            rm -f "$state/server.pid"
            echo "dev-server: the server did not start:" >&2
            sed 's/^/  /' "$state/server.out" >&2 || true
            exit 1
        fi
        if [ "$tenths" -ge "$start_limit_tenths" ]; then
            kill -TERM "$pid" 2>/dev/null || true
            rm -f "$state/server.pid"
            fail "the server (pid $pid) did not answer on port $port within $((start_limit_tenths / 10)) s; see $state/server.out"
        fi
        sleep 0.1
        tenths=$((tenths + 1))
    done

    echo "dev-server: running, pid $pid, state $state"
    echo "  http://127.0.0.1:$port/"
    if [ -n "$https_port" ]; then
        echo "  https://127.0.0.1:$https_port/  (CA: $state/tls/ca.pem)"
    fi
    if [ -n "$throttle" ]; then
        echo "  file answers throttled to $throttle bytes per second in all"
    fi
    echo "  requests: $state/requests.log  inbox: $state/inbox  faults: $state/faults.json"
}

stop() {
    if [ ! -f "$state/server.pid" ]; then
        echo "dev-server: not running (no $state/server.pid)"
        return 0
    fi
    local pid
    pid=$(cat "$state/server.pid")
    if ! is_our_server "$pid"; then
        rm -f "$state/server.pid"
        echo "dev-server: not running (pid $pid has ended)"
        return 0
    fi
    kill -TERM "$pid" 2>/dev/null || true
    local tenths=0
    while is_our_server "$pid"; do
        if [ "$tenths" -eq "$stop_limit_tenths" ]; then
            echo "dev-server: pid $pid did not stop within $((stop_limit_tenths / 10)) s of SIGTERM; killing it" >&2
            kill -KILL "$pid" 2>/dev/null || true
        elif [ "$tenths" -ge $((stop_limit_tenths + 50)) ]; then
            fail "pid $pid is still there"
        fi
        sleep 0.1
        tenths=$((tenths + 1))
    done
    rm -f "$state/server.pid"
    echo "dev-server: stopped (pid $pid)"
}

action=${1:-}
case "$action" in
start)
    [ $# -ge 4 ] || { echo "$usage" >&2; exit 2; }
    state=$2
    port=$3
    root=$4
    shift 4
    mkdir -p "$state"
    state=$(cd "$state" && pwd)
    start "$@"
    ;;
stop)
    [ $# -eq 2 ] || { echo "$usage" >&2; exit 2; }
    [ -d "$2" ] || { echo "dev-server: not running (no folder $2)"; exit 0; }
    state=$(cd "$2" && pwd)
    stop
    ;;
*)
    echo "$usage" >&2
    exit 2
    ;;
esac

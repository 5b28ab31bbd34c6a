#!/usr/bin/env bash
# The launcher as a player meets it: a demo client release published with the vendor's release
# tool and served by the development update server; the partner launcher as built, downloaded to
# a folder outside a fresh local application-data folder and run from there under Wine: it
# installs itself, its installed copy installs and starts the client and puts the partner's
# shortcut on the desktop. The game then crashes once, and the next start sends its crash report
# to support; a last start with --diagnose writes the diagnostics file. Then what happened.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
top=$(pwd)
demo="$top/build/demo"
port=47613
release_id="demo-$(date -u +%Y%m%d-%H%M%S)"

winpath() { echo "Z:$1" | tr / '\\'; }

state="$top/build/wine"
server_state="$demo/server-state"
scripts/dev-server.sh stop "$server_state" >/dev/null 2>&1 || true
rm -rf "$demo"
mkdir -p "$demo/Downloads" "$demo/LocalAppData" "$demo/Temp" "$demo/server/root"

echo "== publishing release $release_id of the demo client (vev-release-tool release, development key)"
bash scripts/build-demo-release.sh "$demo/server/root" --release-id "$release_id" \
    --base-url "http://127.0.0.1:$port" | sed 's/^/  /'

scripts/wine-session.sh start "$state" >/dev/null
cleanup() {
    scripts/dev-server.sh stop "$server_state" >/dev/null 2>&1 || true
    scripts/wine-session.sh stop "$state" >/dev/null
}
trap cleanup EXIT
scripts/dev-server.sh start "$server_state" "$port" "$demo/server/root" | sed 's/^/  /'

app="$demo/LocalAppData/ridadeduz-udozizi/app"
cp build/win64/RARIzovezur.exe "$demo/Downloads/"
launcher=$(winpath "$demo/Downloads/RARIzovezur.exe")
desktop=$(ls -d "$state"/prefix/drive_c/users/*/Desktop | grep -v /Public/ | head -n 1)
rm -f "$desktop"/*.lnk

run_launcher() {
    local status=0
    # --wait-for-launchers: until the installed copy the downloaded launcher hands over to ends.
    scripts/wine-run.sh --state "$state" build/win64/tests/e2e/env_exec.exe --wait-for-launchers \
        --answer-messages "$(winpath "$demo/messages.txt")" \
        "LOCALAPPDATA=$(winpath "$demo/LocalAppData")" "TMP=$(winpath "$demo/Temp")" "TEMP=$(winpath "$demo/Temp")" \
        -- "$launcher" "$@" >/dev/null 2>&1 || status=$?
    echo "   exit code: $status"
}

echo "== first start from the download folder: $launcher --demo-stay-ms=4000"
run_launcher --demo-stay-ms=4000
sleep 2
echo "== second start from the download folder (the installed launcher is opened; nothing is downloaded)"
run_launcher --demo-stay-ms=4000

echo "== third start: the game crashes at once (--demo-crash: its crash handler leaves a description and its logs)"
run_launcher --demo-crash
sleep 2
echo "== fourth start: the crash description and its logs go to support before the game starts again"
run_launcher --demo-stay-ms=4000
sleep 2
echo "== a start with --diagnose: the diagnostics file instead of an update"
run_launcher --diagnose

echo "== requests the update server answered:"
sed 's/^/  /' "$server_state/requests.log"
echo "== what the launcher left below LOCALAPPDATA:"
(cd "$demo/LocalAppData" && find . -mindepth 1 | sort | sed 's|^\./|  |')
echo "== shortcuts on the (Wine) desktop $desktop:"
for shortcut in "$desktop"/*.lnk; do
    [ -e "$shortcut" ] || continue
    echo "  $(basename "$shortcut") ($(stat -c %s "$shortcut") bytes; arguments: $(strings -el "$shortcut" | grep -- '--partner' | head -n 1))"
done
echo "== the installed launcher's partner binding (blanked: the binding travels as arguments):"
build/native/tools/release_tool/vev-release-tool binding show "$app/launcher/RARIzovezur.exe" | sed 's/^/  /' || true
echo "== current.json:"
sed 's/^/  /' "$app/current.json" && echo
echo "== the demo client's record of its starts (arguments as received, working directory):"
sed 's/^/  /' "$app/logs/client-starts.jsonl"
echo "== what support received (the development server's inbox):"
for report in $(ls "$server_state"/inbox/report-*.json 2>/dev/null | grep -v '\.meta\.json$' | sort -V); do
    echo "  $(basename "$report"): $(head -c 700 "$report")..."
done
for upload in $(ls -d "$server_state"/inbox/upload-* 2>/dev/null | sort -V); do
    echo "  $(basename "$upload"): parts $(grep -o '"name": *"[^"]*"' "$upload/meta.json" | sed 's/"name": *//' | tr '\n' ' ')"
done
for diagnostics in "$app"/logs/launcher-diagnostics-*.txt; do
    [ -e "$diagnostics" ] || continue
    echo "== the diagnostics file $(basename "$diagnostics"):"
    sed 's/^/  /' "$diagnostics"
done
if [ -s "$demo/messages.txt" ]; then
    echo "== message windows shown:"
    sed 's/^/  /' "$demo/messages.txt"
fi
elog="$app/logs/rar-izovezur.elog"
if [ -f "$elog" ]; then
    echo "== the launcher's encrypted log, as support reads it with the vendor's private key:"
    build/native/tools/log_reader/vev-log-reader build/dev-keys/log-rsa.key.pem "$elog" || true
fi
if [ -f "$demo/Temp/rar-izovezur-startup-fallback.log" ]; then
    echo "== startup fallback file:"
    cat "$demo/Temp/rar-izovezur-startup-fallback.log"
fi
echo "== the launcher's windows, drawn by the real window code:"
bash scripts/screenshots.sh >/dev/null
ls build/screenshots/*.png | sed "s|^|  $top/|"
echo "== everything is under $demo"

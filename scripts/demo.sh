#!/usr/bin/env bash
# The launcher as a player meets it: a demo client release published with the vendor's release
# tool and served by the development update server; the partner launcher as built, downloaded to
# a folder outside a fresh local application-data folder and run from there under Wine: it
# installs itself, its installed copy installs and starts the client and puts the partner's
# shortcut on the desktop. A second release is published, with its content index and a pack of
# the chunks that changed, and the next start updates to it, fetching about what changed rather
# than the archive. The game then crashes once, and the next start sends its crash report to
# support; a last start with --diagnose writes the diagnostics file. Then what happened.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
top=$(pwd)
demo="$top/build/demo"
port=47613
release_id="demo-$(date -u +%Y%m%d-%H%M%S)"
update_id="$release_id-update"

winpath() { echo "Z:$1" | tr / '\\'; }

state="$top/build/wine"
server_state="$demo/server-state"
scripts/dev-server.sh stop "$server_state" >/dev/null 2>&1 || true
rm -rf "$demo"
mkdir -p "$demo/Downloads" "$demo/LocalAppData" "$demo/Temp" "$demo/server/root"

# The two releases share an 8 MiB package; in the second, 256 KiB of new bytes sit 3 MiB into it,
# so everything after them moves.
head -c 8M /dev/urandom >"$demo/padding-1.pak"
{
    head -c 3M "$demo/padding-1.pak"
    head -c 256K /dev/urandom
    tail -c +$((3 * 1024 * 1024 + 1)) "$demo/padding-1.pak"
} >"$demo/padding-2.pak"

echo "== publishing release $release_id of the demo client (vev-release-tool release, development key, with its content index and pack)"
bash scripts/build-demo-release.sh "$demo/server/root" --release-id "$release_id" \
    --base-url "http://127.0.0.1:$port" --padding-file "$demo/padding-1.pak" --content | sed 's/^/  /'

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
# The client of that start stays up 4 s; an update while it runs would be deferred.
sleep 3

echo "== publishing release $update_id: new texts in every small file, 256 KiB of new bytes inside padding.pak"
bash scripts/build-demo-release.sh "$demo/server/root" --release-id "$update_id" \
    --base-url "http://127.0.0.1:$port" --padding-file "$demo/padding-2.pak" --content | sed 's/^/  /'
requests_before=$(wc -l <"$server_state/requests.log")
echo "== third start: the update to $update_id fetches the new release's index and the chunks it has no copy of"
run_launcher --demo-stay-ms=4000
sleep 2
# What the server sent for the update, from its request log: every body byte of every request.
python3 - "$server_state/requests.log" "$requests_before" \
    "$(stat -c %s "$demo/server/root/duv-ozurevo/beta/releases/$update_id.zip")" <<'SUMMARY'
import json, sys
with open(sys.argv[1]) as log:
    lines = [json.loads(line) for line in log.read().splitlines()[int(sys.argv[2]):] if line.strip()]
archive = int(sys.argv[3])
total = sum(line["bytes"] for line in lines)
def sent(suffix):
    return sum(line["bytes"] for line in lines if line["path"].endswith(suffix))
packs = [line for line in lines if line["path"].endswith(".pack")]
connections = len({line["remotePort"] for line in packs})
print(f"  fetched {total} bytes in all for the update: the index {sent('.cidx')} bytes, {sent('.pack')} bytes "
      f"of the packs in {len(packs)} range requests over {connections} connection(s), "
      f"the archive {sent('.zip')} bytes")
print(f"  the archive, what the update costs without the content path, is {archive} bytes: "
      f"this update took {total / archive * 100:.1f} % of it")
SUMMARY

echo "== fourth start: the game crashes at once (--demo-crash: its crash handler leaves a description and its logs)"
run_launcher --demo-crash
sleep 2
echo "== fifth start: the crash description and its logs go to support before the game starts again"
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
    echo "== the launcher's account of the update to $update_id (from the log above):"
    build/native/tools/log_reader/vev-log-reader build/dev-keys/log-rsa.key.pem "$elog" 2>/dev/null |
        grep -F "content update of release $update_id" | sed 's/^ */  /' || echo "  (no line about it)"
fi
if [ -f "$demo/Temp/rar-izovezur-startup-fallback.log" ]; then
    echo "== startup fallback file:"
    cat "$demo/Temp/rar-izovezur-startup-fallback.log"
fi
echo "== the launcher's windows, drawn by the real window code:"
bash scripts/screenshots.sh >/dev/null
ls build/screenshots/*.png | sed "s|^|  $top/|"
echo "== everything is under $demo"

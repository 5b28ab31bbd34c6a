#!/usr/bin/env bash
# The launcher as a player meets it: RARIzovezur.exe run under Wine with a fresh local
# application-data folder, then what it left behind.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
top=$(pwd)
demo="$top/build/demo"
rm -rf "$demo"
mkdir -p "$demo/Downloads" "$demo/LocalAppData" "$demo/Temp"
cp build/win64/RARIzovezur.exe "$demo/Downloads/"

winpath() { echo "Z:$1" | tr / '\\'; }

state="$top/build/wine"
scripts/wine-session.sh start "$state" >/dev/null
trap 'scripts/wine-session.sh stop "$state" >/dev/null' EXIT

echo "== running $(winpath "$demo/Downloads/RARIzovezur.exe") with LOCALAPPDATA=$(winpath "$demo/LocalAppData")"
status=0
scripts/wine-run.sh --state "$state" build/win64/tests/e2e/env_exec.exe \
    "LOCALAPPDATA=$(winpath "$demo/LocalAppData")" "TMP=$(winpath "$demo/Temp")" "TEMP=$(winpath "$demo/Temp")" \
    -- "$(winpath "$demo/Downloads/RARIzovezur.exe")" || status=$?
echo "== exit code: $status"
echo "== what the launcher created below LOCALAPPDATA:"
(cd "$demo/LocalAppData" && find . -mindepth 1 | sort | sed 's|^\./|  |')
elog="$demo/LocalAppData/ridadeduz-udozizi/app/logs/rar-izovezur.elog"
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

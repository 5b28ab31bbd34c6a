#!/usr/bin/env bash
# Screenshots of the launcher's windows, drawn by the real window code (ui_preview.exe) under Wine
# on a private Xvfb display, one PNG per window state and language under build/screenshots/:
#   progress        the progress window mid-download
#   error           the message window showing an error, details folded
#   error-details   the same with the details unfolded
#   information     the message window showing information
# each as <state>-en.png and <state>-pt.png.
#   screenshots.sh [WINDOWS_BUILD_DIR]     (default build/win64; needs its ui_preview target)
# Needs Xvfb and Wine (scripts/wine-session.sh) and ImageMagick's import.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
top=$(pwd)
build=${1:-build/win64}
preview="$top/$build/ui_preview.exe"
if [ ! -f "$preview" ]; then
    echo "screenshots: $preview is missing (cmake --build $build --target ui_preview)" >&2
    exit 1
fi
if ! command -v import >/dev/null; then
    echo "screenshots: ImageMagick's import is missing (apt-get install -y imagemagick)" >&2
    exit 1
fi

out="$top/build/screenshots"
state="$top/build/screenshots-wine"
work="$state/shots"
mkdir -p "$out" "$work"

# Always a display of our own: a desktop's window manager and other windows would end up in the
# pictures.
unset DISPLAY
scripts/wine-session.sh start "$state" >/dev/null
trap 'scripts/wine-session.sh stop "$state" >/dev/null' EXIT
export WINEPREFIX="$state/prefix" WINEDEBUG=-all WINEARCH=win64
DISPLAY=$(cat "$state/display")
export DISPLAY

# There is no window manager on Xvfb: Wine then draws the caption and frame itself, as Windows
# would, instead of leaving them to a manager that never comes.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >>"$work/wine.log" 2>&1
# Wine draws the caption buttons with the Marlett font (Debian's fonts-wine), but this Wine does not
# look for it where the package puts it; the prefix's own font folder is always searched.
if [ -f /usr/share/wine/fonts/marlett.ttf ]; then
    cp /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
fi
# Faces the machine lacks fall back to DejaVu Sans, also for the details box; a monospaced face
# keeps its look closer to Consolas.
if fc-list 2>/dev/null | grep -q 'DejaVu Sans Mono'; then
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Consolas /t REG_SZ /d 'DejaVu Sans Mono' /f \
        >>"$work/wine.log" 2>&1
fi
wineserver -w

winpath() {
    local path="Z:$1"
    echo "${path//\//\\}"
}

shot() {
    local window_state=$1 language=$2 locale=$3
    local name="$window_state-$language"
    local ready="$work/$name.ready" stop="$work/$name.stop"
    rm -f "$ready" "$stop"
    LC_ALL=$locale wine "$preview" "$window_state" "$(winpath "$ready")" "$(winpath "$stop")" \
        >>"$work/wine.log" 2>&1 &
    local pid=$!
    local waited=0
    while [ ! -s "$ready" ]; do
        if ! kill -0 "$pid" 2>/dev/null || [ "$waited" -ge 300 ]; then
            echo "screenshots: $name: the window did not come up (see $work/wine.log)" >&2
            touch "$stop"
            wait "$pid" || true
            return 1
        fi
        sleep 0.1
        waited=$((waited + 1))
    done
    local left top_edge width height
    read -r left top_edge width height <"$ready"
    import -window root -crop "${width}x${height}+${left}+${top_edge}" +repage "$out/$name.png"
    touch "$stop"
    wait "$pid"
    echo "$out/$name.png (${width}x${height})"
}

status=0
for language in en pt; do
    case $language in
    en) locale=en_US.UTF-8 ;;
    pt) locale=pt_BR.UTF-8 ;;
    esac
    for window_state in progress error error-details information; do
        shot "$window_state" "$language" "$locale" || status=1
    done
done
exit "$status"

#!/usr/bin/env bash
# Builds a client release the way the vendor publishes one, from the demo game client, into the
# folder the development update server serves:
#   build-demo-release.sh SERVER_ROOT [--release-id ID] [--version V] [--base-url URL]
#                         [--padding-mib N] [--launcher EXE] [--launcher-sha256 HEX]
#                         [--published-at TIME] [--extra-file RELATIVE_PATH]...
#                         [--padding-file FILE] [--content | --content-store DIR --content-url URL]
#                         [--content-keep K]
# SERVER_ROOT then holds
#   duv-ozurevo/beta/manifest.json             the signed manifest (development primary key)
#   duv-ozurevo/beta/releases/ID.zip           the release archive
#   duv-ozurevo/beta/launcher/launcher-bootstrap.zip  the current launcher as bootstrap package
# and SERVER_ROOT/../client-ID/ the unpacked client folder it was made from. --padding-mib adds
# an incompressible package of that size (for measuring large releases). The base URL is the
# one the development launcher is built with; the programs and the key come from build/.
# --launcher packs another launcher executable into the bootstrap package (a newer build);
# --launcher-sha256 states another launcher hash in the manifest than the packed one's (a
# package that does not match what was signed). --published-at signs another publication time
# than now (an RFC 3339 UTC time such as 2026-03-04T05:06:07Z). --extra-file adds a small file at
# that path (slashes between folders) below the client folder, its folders included: a deep asset
# path, for example. --padding-file packs FILE as that package instead of random bytes, so two
# releases can share most of it. --content-store and --content-url (and --content-keep) go to the
# release tool: the client is also cut into the content store DIR, published at URL, and the
# manifest gets the content members; --content takes the channel's content/ folder for both
# (SERVER_ROOT/duv-ozurevo/beta/content, served at BASE_URL/duv-ozurevo/beta/content).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
win64=${VEV_WIN64_BUILD_DIR:-$repo/build/win64}
native=${VEV_NATIVE_BUILD_DIR:-$repo/build/native}
tool=${VEV_RELEASE_TOOL:-$native/tools/release_tool/vev-release-tool}
key=${VEV_MANIFEST_KEY:-$repo/build/dev-keys/manifest-primary.key.pem}
usage="usage: build-demo-release.sh SERVER_ROOT [--release-id ID] [--version V] [--base-url URL] [--padding-mib N] [--launcher EXE] [--launcher-sha256 HEX] [--published-at TIME] [--extra-file RELATIVE_PATH]... [--padding-file FILE] [--content | --content-store DIR --content-url URL] [--content-keep K]"

[ $# -ge 1 ] || { echo "$usage" >&2; exit 2; }
root=$1
shift
release_id="demo-$(date -u +%Y%m%d-%H%M%S)"
version="1.0.0"
base_url="http://127.0.0.1:47613"
padding_mib=0
launcher_exe=""
stated_launcher_sha256=""
published_at=$(date -u +%Y-%m-%dT%H:%M:%SZ)
extra_files=()
padding_file=""
content_in_channel=false
content_store=""
content_url=""
content_keep=""
while [ $# -gt 0 ]; do
    case "$1" in
    --release-id) release_id=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --base-url) base_url=${2%/}; shift 2 ;;
    --padding-mib) padding_mib=$2; shift 2 ;;
    --launcher) launcher_exe=$2; shift 2 ;;
    --launcher-sha256) stated_launcher_sha256=$2; shift 2 ;;
    --published-at) published_at=$2; shift 2 ;;
    --extra-file) extra_files+=("$2"); shift 2 ;;
    --padding-file) padding_file=$2; shift 2 ;;
    --content) content_in_channel=true; shift ;;
    --content-store) content_store=$2; shift 2 ;;
    --content-url) content_url=$2; shift 2 ;;
    --content-keep) content_keep=$2; shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
    esac
done
[[ $release_id =~ ^[A-Za-z0-9._-]+$ ]] || { echo "build-demo-release: --release-id may hold letters, digits, '.', '_' and '-' only" >&2; exit 2; }
[[ $padding_mib =~ ^[0-9]+$ ]] || { echo "build-demo-release: --padding-mib must be a whole number" >&2; exit 2; }
if [ -n "$padding_file" ]; then
    [ "$padding_mib" -eq 0 ] || { echo "build-demo-release: --padding-file and --padding-mib exclude each other" >&2; exit 2; }
    [ -f "$padding_file" ] || { echo "build-demo-release: --padding-file $padding_file is not a file" >&2; exit 2; }
fi
if $content_in_channel && { [ -n "$content_store" ] || [ -n "$content_url" ]; }; then
    echo "build-demo-release: --content names the store and its URL itself; give it or --content-store and --content-url" >&2
    exit 2
fi
# The release tool checks the rest: the two options together, the URL, the store.
launcher_exe=${launcher_exe:-$win64/RARIzovezur.exe}
for program in "$tool" "$win64/tools/demo_client/vuzazurav.exe" "$launcher_exe" "$key"; do
    [ -e "$program" ] || { echo "build-demo-release: $program is missing (make build)" >&2; exit 1; }
done

mkdir -p "$root"
root=$(cd "$root" && pwd)
channel_dir="$root/duv-ozurevo/beta"
if $content_in_channel; then
    content_store="$channel_dir/content"
    content_url="$base_url/duv-ozurevo/beta/content"
fi
content_options=()
if [ -n "$content_store" ]; then
    mkdir -p "$content_store"
    content_options+=(--content-store "$content_store")
fi
[ -z "$content_url" ] || content_options+=(--content-url "$content_url")
[ -z "$content_keep" ] || content_options+=(--content-keep "$content_keep")
client="$(dirname "$root")/client-$release_id"
rm -rf "$client"
mkdir -p "$channel_dir/releases" "$channel_dir/launcher" "$client/packaged_assets/ui"

# The client: its executable, the release it belongs to, and the packaged assets every release
# carries (a .pak and a .res package).
cp "$win64/tools/demo_client/vuzazurav.exe" "$client/vuzazurav.exe"
printf '%s' "$release_id" >"$client/demo-release.txt"
printf 'demo world package of %s\n' "$release_id" >"$client/packaged_assets/world.pak"
printf 'demo strings of %s\n' "$release_id" >"$client/packaged_assets/ui/strings.res"
for extra in "${extra_files[@]}"; do
    case "/$extra/" in
    *'/../'* | *'/./'* | '//'*) echo "build-demo-release: --extra-file must be a relative path inside the client" >&2; exit 2 ;;
    esac
    mkdir -p "$(dirname "$client/$extra")"
    printf 'extra file of %s\n' "$release_id" >"$client/$extra"
done
if [ "$padding_mib" -gt 0 ]; then
    head -c "$((padding_mib * 1024 * 1024))" /dev/urandom >"$client/packaged_assets/padding.pak"
elif [ -n "$padding_file" ]; then
    cp "$padding_file" "$client/packaged_assets/padding.pak"
fi

# Packing the launcher takes a while (tens of MB with debug information): one package per
# launcher build is kept in the Windows tree and copied. The bootstrap command packs the launcher
# with its binding slot blanked, as the launcher's self-update expects the packaged file.
launcher_sha256=$("$tool" binding hash "$launcher_exe")
file_sha256=$(sha256sum "$launcher_exe" | cut -d' ' -f1)
cache="$win64/demo-release-cache"
cached="$cache/launcher-bootstrap-blanked-$file_sha256.zip"
find "$cache" -name 'launcher-bootstrap-*.zip' -mmin +1440 -delete 2>/dev/null || true
if [ ! -f "$cached" ]; then
    mkdir -p "$cache"
    "$tool" bootstrap --launcher "$launcher_exe" --out "$cached.$$.zip" >/dev/null
    mv -f "$cached.$$.zip" "$cached"
fi
cp "$cached" "$channel_dir/launcher/launcher-bootstrap.zip"

"$tool" release --client-dir "$client" --zip-out "$channel_dir/releases/$release_id.zip" \
    --key "$key" --out "$channel_dir/manifest.json" --schema 3 \
    --channel beta --release-id "$release_id" --version "$version" \
    --published-at "$published_at" \
    --zip-url "$base_url/duv-ozurevo/beta/releases/$release_id.zip" \
    --entry-executable vuzazurav.exe \
    --bootstrap-url "$base_url/duv-ozurevo/beta/launcher/launcher-bootstrap.zip" \
    --bootstrap-file "$channel_dir/launcher/launcher-bootstrap.zip" \
    --launcher-sha256 "${stated_launcher_sha256:-$launcher_sha256}" "${content_options[@]}"

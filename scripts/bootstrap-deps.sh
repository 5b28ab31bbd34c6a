#!/usr/bin/env bash
# Bootstraps everything the Windows (MinGW-w64) build and its Wine tests need:
#   1. the Debian packages of the toolchain, the test tools and the native libraries;
#   2. a deb-src entry, so that `apt-get source` can fetch library sources;
#   3. static Windows x64 builds of OpenSSL, brotli, minizip, GoogleTest and the
#      header-only cpp-httplib, installed into <repo>/.deps/win64.
#
# Debian ships these libraries only for Linux (zlib is the exception: libz-mingw-w64-dev),
# so we cross-build them from the Debian sources of the installed Linux builds, which
# keeps the Windows and the native builds on the same library versions. Where the archive
# no longer has the files of that exact source version, the newest one it does have is
# used, and .deps/win64/STAMP says so.
#
# Each component carries a stamp; a run with nothing to do performs no apt-get update,
# no download and no compilation and takes a few seconds.
#
# Environment: JOBS overrides the number of parallel compile jobs (default: nproc).
set -euo pipefail

SCRIPT_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO_ROOT=$(cd "$SCRIPT_DIR/.." && pwd)
DEPS_DIR=$REPO_ROOT/.deps
PREFIX=$DEPS_DIR/win64
SRC_DIR=$DEPS_DIR/src
BUILD_DIR=$DEPS_DIR/build
LOG_DIR=$DEPS_DIR/logs
STAMP_DIR=$DEPS_DIR/stamps
TOOLCHAIN_FILE=$REPO_ROOT/cmake/mingw-w64-x86_64.cmake

TRIPLE=x86_64-w64-mingw32
# The posix thread model variant, the compiler the toolchain file selects too, so that
# objects built here and the project's own objects agree on threading and exceptions
# (GoogleTest, the only C++ component, is built through the toolchain file itself).
MINGW_CC=$TRIPLE-gcc-posix
MINGW_AR=$TRIPLE-ar
MINGW_NM=$TRIPLE-nm

JOBS=${JOBS:-$(nproc)}
if ! [[ $JOBS =~ ^[1-9][0-9]*$ ]]; then
    echo "bootstrap: JOBS must be a positive integer, got '$JOBS'" >&2
    exit 2
fi

PACKAGES=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    mingw-w64-x86-64-dev wine wine64 xvfb xauth x11-utils imagemagick fonts-dejavu-core fonts-wine ninja-build cmake make
    libz-mingw-w64-dev zlib1g-dev nlohmann-json3-dev libfmt-dev googletest libgtest-dev
    libgmock-dev libssl-dev openssl libcpp-httplib-dev libminizip-dev libbrotli-dev dpkg-dev
    clang-format clang-tidy clang libclang-rt-dev tinyproxy-bin
)

COMPONENTS=(openssl brotli minizip httplib googletest)

# The component being built right now; the exit trap removes its leftovers when the
# script dies (error or Ctrl-C) in the middle of it.
CURRENT_COMPONENT=
APT_UPDATED=0

say() { echo "bootstrap: $*"; }
die() {
    echo "bootstrap: error: $*" >&2
    exit 1
}

# Print the end of a log to stderr, so that a failure in CI is diagnosable from the job
# output alone.
show_log_tail() {
    local log=$1
    if [[ -f $log ]]; then
        echo "bootstrap: ---- last lines of ${log#"$REPO_ROOT"/} ----" >&2
        # Compiler command lines in these logs run to thousands of characters.
        tail -n 40 "$log" | cut -c1-300 >&2
        echo "bootstrap: ---- end of log ----" >&2
    fi
}

require_root() {
    [[ $(id -u) -eq 0 ]] || die "$1 needs root (apt); run this script as root"
}

# apt prompts and debconf dialogs would hang a CI job that has no standard input.
apt_get() {
    DEBIAN_FRONTEND=noninteractive apt-get -o Dpkg::Use-Pty=0 "$@" </dev/null
}

apt_update_once() {
    [[ $APT_UPDATED -eq 1 ]] && return 0
    require_root "apt-get update"
    say "apt-get update"
    if ! apt_get update >>"$LOG_DIR/apt.log" 2>&1; then
        show_log_tail "$LOG_DIR/apt.log"
        die "apt-get update failed"
    fi
    APT_UPDATED=1
}

pkg_installed() {
    [[ $(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true) == "install ok installed" ]]
}

ensure_packages() {
    local missing=() p
    for p in "${PACKAGES[@]}"; do
        pkg_installed "$p" || missing+=("$p")
    done
    [[ ${#missing[@]} -eq 0 ]] && return 0
    require_root "installing ${missing[*]}"
    apt_update_once
    say "installing ${#missing[@]} packages: ${missing[*]}"
    if ! apt_get install -y --no-install-recommends "${missing[@]}" >>"$LOG_DIR/apt.log" 2>&1; then
        show_log_tail "$LOG_DIR/apt.log"
        die "apt-get install failed"
    fi
}

# ---------------------------------------------------------------------------------------
# deb-src entry
# ---------------------------------------------------------------------------------------

# apt only reads *.list and *.sources, so files renamed to anything else (for instance
# *.disabled-by-farm) are switched off and must be ignored here too.
has_deb_src() {
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [[ -f $f ]] || continue
        grep -Eq '^[[:space:]]*deb-src[[:space:]]' "$f" && return 0
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [[ -f $f ]] || continue
        awk '
            BEGIN { src = 0; on = 1; found = 0 }
            /^[[:space:]]*$/ { if (src && on) found = 1; src = 0; on = 1; next }
            tolower($0) ~ /^types:/ && $0 ~ /[[:space:]]deb-src([[:space:]]|$)/ { src = 1 }
            tolower($0) ~ /^enabled:[[:space:]]*no/ { on = 0 }
            END { if (src && on) found = 1; exit found ? 0 : 1 }
        ' "$f" && return 0
    done
    return 1
}

# Turn every enabled "Types: deb" stanza of a deb822 file into a deb-src stanza with the
# same mirror, suites, components and key. Multi-line values (an inline Signed-By key)
# are continuation lines starting with white space and are carried along.
deb822_to_src() {
    awk '
        function flush() {
            if (fields && is_deb && enabled) { print "Types: deb-src"; printf "%s", body; print "" }
            fields = 0; body = ""; is_deb = 0; enabled = 1; keep = 0
        }
        BEGIN { enabled = 1 }
        /^#/ { next }
        /^[[:space:]]*$/ { flush(); next }
        /^[[:space:]]/ { if (keep) body = body $0 "\n"; next }
        {
            fields = 1
            name = tolower($0); sub(/:.*/, "", name)
            value = $0; sub(/^[^:]*:[[:space:]]*/, "", value)
            keep = 0
            if (name == "types") {
                if ((" " value " ") ~ /[[:space:]]deb[[:space:]]/) is_deb = 1
            } else if (name == "enabled") {
                if (tolower(value) ~ /^no/) enabled = 0
            } else if (name == "uris" || name == "suites" || name == "components" || name == "signed-by") {
                keep = 1; body = body $0 "\n"
            }
        }
        END { flush() }
    ' "$1"
}

# Classic one-line form. Only the distribution's own suites are mirrored: a third-party
# repository in the same file often has no source index, and a missing index would make
# `apt-get update` fail.
list_to_src() {
    local codename=$1
    awk -v codename="$codename" '
        /^[[:space:]]*deb[[:space:]]/ {
            line = $0
            sub(/^[[:space:]]*deb[[:space:]]+/, "", line)
            opts = ""
            if (line ~ /^\[/) { opts = line; sub(/\].*/, "] ", opts); sub(/^[^]]*\][[:space:]]*/, "", line) }
            split(line, f, /[[:space:]]+/)
            if (f[2] ~ ("^" codename "([-/][a-z]+)?$")) print "deb-src " opts line
        }
    ' "$2"
}

# Write an apt source file atomically, so that apt never reads half of one.
write_apt_source() {
    local file=$1 content=$2
    printf '# Source index for building the Windows libraries (scripts/bootstrap-deps.sh).\n%s\n' \
        "$content" >"$file.tmp"
    mv "$file.tmp" "$file"
    say "added deb-src entry $file"
    APT_UPDATED=0
}

ensure_deb_src() {
    has_deb_src && return 0
    require_root "adding a deb-src entry"
    local content codename=
    if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
        content=$(deb822_to_src /etc/apt/sources.list.d/debian.sources)
        if [[ -n $content ]]; then
            write_apt_source /etc/apt/sources.list.d/bootstrap-deps-src.sources "$content"
            return 0
        fi
    fi
    if [[ -r /etc/os-release ]]; then
        codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    fi
    if [[ -f /etc/apt/sources.list && -n $codename ]]; then
        content=$(list_to_src "$codename" /etc/apt/sources.list)
        if [[ -n $content ]]; then
            write_apt_source /etc/apt/sources.list.d/bootstrap-deps-src.list "$content"
            return 0
        fi
    fi
    die "found no Debian 'deb' entry to derive a deb-src entry from" \
        "(looked in /etc/apt/sources.list.d/debian.sources and /etc/apt/sources.list)"
}

# ---------------------------------------------------------------------------------------
# Versions and stamps
# ---------------------------------------------------------------------------------------

# The source version of an installed binary package. We build exactly the sources of the
# installed Linux libraries, and this needs no network, so an up-to-date check is free.
source_version_of() {
    dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null || die "package $1 is not installed"
}

# "0.11.4+ds-1+deb12u1" -> "0.11.4": no epoch, no Debian revision, no repack suffix.
upstream_of() {
    local v=${1#*:}
    v=${v%-*}
    v=${v%%[+~]*}
    echo "$v"
}

# Debian source package and version each component is built from.
component_source() {
    case $1 in
        openssl) echo "openssl $(source_version_of libssl-dev)" ;;
        brotli) echo "brotli $(source_version_of libbrotli-dev)" ;;
        minizip) echo "zlib $(source_version_of zlib1g-dev)" ;;
        httplib) echo "cpp-httplib $(source_version_of libcpp-httplib-dev)" ;;
        googletest) echo "googletest $(dpkg-query -W -f='${Version}' googletest)" ;;
        *) die "unknown component $1" ;;
    esac
}

TOOLCHAIN_ID=
toolchain_id() {
    if [[ -z $TOOLCHAIN_ID ]]; then
        TOOLCHAIN_ID="gcc=$(dpkg-query -W -f='${Version}' gcc-mingw-w64-x86-64-posix)"
        TOOLCHAIN_ID+=" g++=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)"
        TOOLCHAIN_ID+=" crt=$(dpkg-query -W -f='${Version}' mingw-w64-x86-64-dev)"
    fi
    echo "$TOOLCHAIN_ID"
}

# Everything a build result depends on: the source version, the compilers and headers,
# and the build recipe itself (the text of its function), so that editing a recipe in
# this script rebuilds exactly that component on the next run.
component_key() {
    local comp=$1 extra=
    # minizip is compiled against the MinGW zlib headers.
    [[ $comp == minizip ]] && extra=" zlib-mingw=$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)"
    echo "component=$comp source=$(component_source "$comp" | tr ' ' '=')"
    echo "toolchain: $(toolchain_id)$extra"
    echo "recipe: $(declare -f "build_$comp" | sha256sum | cut -c1-16)"
}

component_up_to_date() {
    local comp=$1 f
    [[ -f $STAMP_DIR/$comp.stamp && -f $STAMP_DIR/$comp.files && -f $STAMP_DIR/$comp.version ]] || return 1
    [[ $(cat "$STAMP_DIR/$comp.stamp") == "$(component_key "$comp")" ]] || return 1
    # A stamp is worthless if someone deleted the files it vouches for.
    while IFS= read -r f; do
        [[ -e $PREFIX/$f || -L $PREFIX/$f ]] || return 1
    done <"$STAMP_DIR/$comp.files"
}

# Remove what a component installed, using the file list written before its files were
# copied, so that an interrupted or failed build leaves nothing half-installed behind.
remove_component_files() {
    local comp=$1 f
    rm -f "$STAMP_DIR/$comp.stamp" "$STAMP_DIR/$comp.version"
    if [[ -f $STAMP_DIR/$comp.files ]]; then
        while IFS= read -r f; do
            [[ -n $f ]] && rm -f "$PREFIX/$f"
        done <"$STAMP_DIR/$comp.files"
        rm -f "$STAMP_DIR/$comp.files"
    fi
    if [[ -d $PREFIX ]]; then
        find "$PREFIX" -mindepth 1 -type d -empty -delete
    fi
}

# ---------------------------------------------------------------------------------------
# Helpers used inside the component recipes (they run in a subshell with errexit)
# ---------------------------------------------------------------------------------------

# The files a .dsc names: all must be present before dpkg-source can unpack.
dsc_files() {
    awk '/^Files:/ { infiles = 1; next } /^[^ ]/ { infiles = 0 } infiles && NF == 3 { print $3 }' "$1"
}

# Each downloaded source version lives in its own directory .deps/src/<pkg>_<version>,
# which only exists once all files of the .dsc arrived.
source_dir() { echo "$SRC_DIR/${1}_${2#*:}"; }

source_downloaded() {
    local dir f
    dir=$(source_dir "$1" "$2")
    [[ -f $dir/${1}_${2#*:}.dsc ]] || return 1
    for f in $(dsc_files "$dir/${1}_${2#*:}.dsc"); do
        [[ -f $dir/$f ]] || return 1
    done
}

# The version already downloaded for a wanted version: the wanted one itself or the one
# a previous run fell back to (recorded in <pkg>_<wanted>.resolved). Empty if none.
resolved_source() {
    local pkg=$1 wanted=$2 v
    if source_downloaded "$pkg" "$wanted"; then
        echo "$wanted"
        return 0
    fi
    if [[ -f $SRC_DIR/${pkg}_${wanted#*:}.resolved ]]; then
        v=$(cat "$SRC_DIR/${pkg}_${wanted#*:}.resolved")
        source_downloaded "$pkg" "$v" && echo "$v"
    fi
    return 0
}

# Download one exact source version. Runs in a condition context, where errexit is off,
# hence the explicit checks.
download_source() {
    local pkg=$1 version=$2 dir
    dir=$(source_dir "$pkg" "$version")
    rm -rf "$dir.part"
    mkdir -p "$dir.part" || return 1
    echo "+ apt-get source --download-only $pkg=$version"
    # Running as root, apt cannot hand a root-owned download directory to its _apt
    # sandbox user; downloading as root is intended here, so say so instead of letting
    # apt warn about it. --only-source: several of these names (openssl, brotli) are
    # binary packages too, and through the binary a version request can resolve to a
    # different source version than the one asked for.
    if ! (cd "$dir.part" && apt_get source --download-only --only-source -o APT::Sandbox::User=root "$pkg=$version"); then
        rm -rf "$dir.part"
        return 1
    fi
    rm -rf "$dir"
    mv "$dir.part" "$dir" || return 1
    source_downloaded "$pkg" "$version"
}

# Source versions the index offers for a package, newest first.
indexed_versions() {
    local v sorted=() i
    while read -r v; do
        # Insertion by Debian version order (sort -V gets "~" wrong).
        i=${#sorted[@]}
        sorted+=("$v")
        while ((i > 0)) && dpkg --compare-versions "${sorted[i - 1]}" lt "$v"; do
            sorted[i]=${sorted[i - 1]}
            i=$((i - 1))
        done
        sorted[i]=$v
    done < <(apt-cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u)
    ((${#sorted[@]} > 0)) && printf '%s\n' "${sorted[@]}"
    return 0
}

# Unpack the source of a package at $3 (a fresh copy, with Debian's patches applied),
# downloading it into .deps/src first if needed. The downloads are kept so that a rebuild
# needs no network. The wanted version is that of the installed Linux library; a mirror
# can list a version in its index and still miss its files, and then the newest version
# that does download is used instead, unless $4 is "exact". The version used is written
# to $WORK/source-version for the caller.
fetch_source() {
    local pkg=$1 wanted=$2 dest=$3 mode=${4:-newest-available}
    local version v
    version=$(resolved_source "$pkg" "$wanted")
    if [[ -z $version ]]; then
        if download_source "$pkg" "$wanted"; then
            version=$wanted
        elif [[ $mode != exact ]]; then
            echo "source $pkg $wanted could not be downloaded; trying the other indexed versions"
            for v in $(indexed_versions "$pkg"); do
                [[ $v == "$wanted" ]] && continue
                if download_source "$pkg" "$v"; then
                    version=$v
                    break
                fi
            done
        fi
        if [[ -z $version ]]; then
            echo "no source version of $pkg could be downloaded (wanted $wanted)" >&2
            return 1
        fi
        echo "$version" >"$SRC_DIR/${pkg}_${wanted#*:}.resolved"
    fi
    local dsc
    dsc=$(source_dir "$pkg" "$version")/${pkg}_${version#*:}.dsc
    rm -rf "$dest"
    echo "+ dpkg-source -x $dsc $dest"
    dpkg-source -x "$dsc" "$dest"
    echo "$version" >"$WORK/source-version"
}

# Compile C sources in parallel into objects under $2 (flags follow), one object per
# source, named after the source's basename.
compile_c() {
    local objdir=$1
    shift
    local -a cflags=()
    while [[ $# -gt 0 && $1 != -- ]]; do
        cflags+=("$1")
        shift
    done
    shift
    mkdir -p "$objdir"
    # shellcheck disable=SC2016 # the inner script expands its own positional parameters
    printf '%s\n' "$@" | xargs -P "$JOBS" -I{} sh -c '
        src=$1; shift; objdir=$1; shift; cc=$1; shift
        obj="$objdir/$(basename "$src" .c).o"
        echo "+ $cc $* -c $src"
        exec "$cc" "$@" -c "$src" -o "$obj"
    ' sh {} "$objdir" "$MINGW_CC" "${cflags[@]}"
}

# Fail unless every named symbol is defined (text section) in the archive.
require_symbols() {
    local archive=$1 sym symbols
    shift
    # Captured first: "nm | grep -q" would fail under pipefail when grep stops reading early.
    symbols=$("$MINGW_NM" -g --defined-only "$archive")
    for sym in "$@"; do
        if ! grep -Eq "[[:space:]]T[[:space:]]$sym\$" <<<"$symbols"; then
            echo "symbol $sym is not defined in $archive" >&2
            return 1
        fi
        echo "ok: $sym defined in $(basename "$archive")"
    done
}

# ---------------------------------------------------------------------------------------
# Component recipes. Each one runs in its own subshell with errexit, gets a scratch
# directory $WORK and installs into the staging prefix $STAGE; $SOURCE_VERSION is the
# Debian version wanted (that of the installed Linux package).
# ---------------------------------------------------------------------------------------

build_openssl() {
    fetch_source openssl "$SOURCE_VERSION" "$WORK/src"
    cd "$WORK/src"
    # A MinGW libcrypto seeds its random generator from the CryptoAPI (CryptAcquireContext):
    # that loads a cryptographic provider DLL and, under Wine, the system's TLS library behind
    # it, for 60-90 ms and about 5 MiB at every start of the launcher (whose log takes random
    # bytes first thing), some of which stays. RtlGenRandom is the same system generator
    # without the provider; MSVC builds of OpenSSL take BCryptGenRandom for the same reason.
    local seeding=providers/implementations/rands/seeding/rand_win.c
    perl -0pi -e 's{#include <wincrypt.h>\n}{#include <wincrypt.h>\n#include <ntsecapi.h>\n}' "$seeding"
    perl -0pi -e 's{        /\* poll the CryptoAPI PRNG \*/\n        if \(CryptAcquireContextW\(&hProvider, NULL, NULL, PROV_RSA_FULL,\n                CRYPT_VERIFYCONTEXT \| CRYPT_SILENT\)\n            != 0\) \{\n            if \(CryptGenRandom\(hProvider, bytes_needed, buffer\) != 0\)\n                bytes = bytes_needed;\n\n            CryptReleaseContext\(hProvider, 0\);\n        \}\n}{        /* the system generator, without loading a CryptoAPI provider */\n        if (bytes_needed <= MAXDWORD && RtlGenRandom(buffer, (ULONG)bytes_needed))\n            bytes = bytes_needed;\n}' "$seeding"
    grep -q 'RtlGenRandom(buffer' "$seeding" || die "the seeding source of this OpenSSL did not take the RtlGenRandom change"
    grep -q '#include <ntsecapi.h>' "$seeding" || die "the seeding source of this OpenSSL did not take the ntsecapi.h include"
    # Only the two static libraries are needed: no DLLs, no loadable provider modules
    # (their algorithms go into libcrypto.a), no tests; the build_libs target below also
    # leaves out the openssl program and the manuals, which take most of the build time.
    # --cross-compile-prefix is prepended to CC, AR, RANLIB and RC, so CC=gcc-posix
    # selects x86_64-w64-mingw32-gcc-posix. --libdir=lib: mingw64 would use lib64.
    # The prefix is compiled into libcrypto: OPENSSLDIR (prefix/ssl, where openssl.cnf is
    # read at run time on the user's machine) and the engines directory derive from it.
    # OpenSSL's mingw default (/usr/local) means C:\usr\local on Windows, a directory any
    # user can create and plant a configuration in; a directory under Program Files is
    # writable by administrators only. Nothing is installed there: the files are copied
    # by hand below. (--openssldir is not given: Configure, running on Linux, would take
    # a C:/ path for a relative one and append it to the prefix.)
    # no-capieng: the CryptoAPI engine would make every program that links libcrypto import
    # crypt32.dll, which is not among the DLLs Windows always loads from System32.
    # The launcher needs SHA-256, Ed25519, RSA-OAEP, AES-GCM, random bytes, PEM keys, X.509
    # and a TLS 1.2/1.3 client; its exe carries whatever else the default provider offers,
    # and under Wine most of that code ends up resident (pages are mapped in 64 KiB runs around
    # every touched one). So the ciphers, digests and protocols nothing here speaks are left
    # out, and the rest is compiled for size, one section per function so that the launcher's
    # link drops what it never calls: the hot paths (SHA-256, AES-GCM, ChaCha20) are assembly
    # and keep their speed. no-autoload-config: a launcher never reads an openssl.cnf from the
    # player's machine, which spares every start a search for one.
    ./Configure mingw64 \
        --cross-compile-prefix="$TRIPLE-" CC=gcc-posix CXX=g++-posix \
        --prefix="C:/Program Files/OpenSSL" --libdir=lib \
        no-shared no-module no-tests no-capieng no-autoload-config \
        no-engine no-dso no-comp no-ssl3 no-tls1 no-tls1_1 no-dtls no-srtp no-srp \
        no-des no-camellia no-aria no-seed no-sm2 no-sm3 no-sm4 no-idea no-bf no-cast \
        no-rc2 no-rc4 no-md4 no-mdc2 no-rmd160 no-whirlpool no-blake2 no-siphash no-ocb \
        no-scrypt no-gost no-dsa no-ec2m no-cms no-ts no-ct no-ocsp no-cmp no-rfc3779 \
        no-multiblock \
        -Os -ffunction-sections -fdata-sections
    perl configdata.pm --command-line
    grep -E '^(OPENSSLDIR|ENGINESDIR|MODULESDIR)=' Makefile
    grep -q '^OPENSSLDIR=C:/Program Files/OpenSSL/ssl$' Makefile
    echo "Windows libraries libcrypto needs: $(perl -Mlib=. -Mconfigdata -e 'print $target{ex_libs}')"
    make -j"$JOBS" build_libs
    require_symbols libcrypto.a EVP_DigestInit_ex EVP_sha256 RAND_bytes
    require_symbols libssl.a SSL_CTX_new TLS_client_method SSL_connect
    mkdir -p "$STAGE/lib" "$STAGE/include/openssl"
    cp libcrypto.a libssl.a "$STAGE/lib/"
    # Public headers: the static ones from the source and the generated ones
    # (opensslv.h, configuration.h, ...) that build_libs produced in the same directory.
    cp include/openssl/*.h "$STAGE/include/openssl/"
    [[ -f $STAGE/include/openssl/opensslv.h && -f $STAGE/include/openssl/configuration.h ]]
}

build_brotli() {
    fetch_source brotli "$SOURCE_VERSION" "$WORK/src"
    cd "$WORK/src"
    # Direct compilation of the library sources is simpler than brotli's CMake, which
    # would also build the command-line tool and name static archives with a -static
    # suffix. The encoder is built too: cpp-httplib's server side compresses responses
    # with it when CPPHTTPLIB_BROTLI_SUPPORT is on, and <brotli/encode.h> is included
    # unconditionally by httplib.h.
    local -a cflags=(-O2 -Ic/include)
    local part
    mkdir -p "$STAGE/lib" "$STAGE/include/brotli"
    for part in common dec enc; do
        compile_c "$WORK/obj-$part" "${cflags[@]}" -- c/"$part"/*.c
    done
    "$MINGW_AR" rcs "$STAGE/lib/libbrotlicommon.a" "$WORK"/obj-common/*.o
    "$MINGW_AR" rcs "$STAGE/lib/libbrotlidec.a" "$WORK"/obj-dec/*.o
    "$MINGW_AR" rcs "$STAGE/lib/libbrotlienc.a" "$WORK"/obj-enc/*.o
    require_symbols "$STAGE/lib/libbrotlidec.a" BrotliDecoderDecompressStream BrotliDecoderCreateInstance
    require_symbols "$STAGE/lib/libbrotlienc.a" BrotliEncoderCompressStream
    require_symbols "$STAGE/lib/libbrotlicommon.a" BrotliGetDictionary
    cp c/include/brotli/*.h "$STAGE/include/brotli/"
}

build_minizip() {
    fetch_source zlib "$SOURCE_VERSION" "$WORK/src"
    cd "$WORK/src/contrib/minizip"
    # zlib itself comes from libz-mingw-w64-dev, whose headers and libz.a live in the
    # MinGW sysroot (/usr/x86_64-w64-mingw32), which the cross compiler searches by
    # default. unzip.c keeps its default traditional-PKWARE decryption support, which
    # is why crypt.h is needed and installed.
    [[ -f /usr/$TRIPLE/include/zlib.h && -f /usr/$TRIPLE/lib/libz.a ]] ||
        { echo "MinGW zlib (libz-mingw-w64-dev) is missing" >&2; return 1; }
    # IOWIN32_USING_WINRT_API stays undefined: iowin32.c tests it with #ifdef, so even
    # defining it to 0 would select the Windows Store file API. Left alone, it picks the
    # desktop API (CreateFileW), which the check below confirms.
    compile_c "$WORK/obj" -O2 -- unzip.c ioapi.c iowin32.c
    mkdir -p "$STAGE/lib" "$STAGE/include/minizip"
    "$MINGW_AR" rcs "$STAGE/lib/libminizip.a" "$WORK"/obj/*.o
    require_symbols "$STAGE/lib/libminizip.a" unzOpen2_64 fill_win32_filefunc64W \
        unzGoToFirstFile unzOpenCurrentFile unzReadCurrentFile
    "$MINGW_NM" -u "$WORK/obj/iowin32.o" | grep -E '__imp_CreateFileW$' >/dev/null ||
        { echo "iowin32.o does not use the desktop CreateFileW API" >&2; return 1; }
    cp unzip.h ioapi.h iowin32.h crypt.h "$STAGE/include/minizip/"
}

build_httplib() {
    # Exact version only: the Windows build must compile the same cpp-httplib as the
    # native build that uses the installed libcpp-httplib-dev.
    fetch_source cpp-httplib "$SOURCE_VERSION" "$WORK/src" exact
    local header=$WORK/src/httplib.h want have
    want=$(upstream_of "$SOURCE_VERSION")
    have=$(sed -n 's/^#define CPPHTTPLIB_VERSION "\(.*\)"$/\1/p' "$header")
    echo "httplib.h declares version '$have', installed libcpp-httplib-dev is $SOURCE_VERSION"
    if [[ $have != "$want" ]]; then
        echo "httplib.h version '$have' differs from the installed libcpp-httplib-dev upstream version '$want'" >&2
        return 1
    fi
    # The installed /usr/include/httplib.h is Debian's split form that needs
    # libcpp-httplib.so; the Windows build needs the original header-only form, which
    # defines the functions it declares.
    if ! grep -q '^inline ClientImpl::ClientImpl(const std::string &host)' "$header"; then
        echo "$header is not the header-only form of cpp-httplib" >&2
        return 1
    fi
    mkdir -p "$STAGE/include"
    cp "$header" "$STAGE/include/httplib.h"
}

build_googletest() {
    [[ -f /usr/src/googletest/CMakeLists.txt ]] ||
        { echo "/usr/src/googletest is missing (package googletest)" >&2; return 1; }
    cmake -S /usr/src/googletest -B "$WORK/build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_FILE" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$STAGE" \
        -DBUILD_SHARED_LIBS=OFF \
        -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON \
        -Dgtest_disable_pthreads=OFF
    cmake --build "$WORK/build" -j "$JOBS"
    cmake --install "$WORK/build"
    # The CMake package files locate the prefix relative to themselves; the pkg-config
    # files name the install prefix literally, which here is the staging directory, so
    # they are made relative to their own location as well.
    sed -i "s|$STAGE|\${pcfiledir}/../..|g" "$STAGE"/lib/pkgconfig/*.pc
    local lib
    for lib in gtest gtest_main gmock gmock_main; do
        [[ -f $STAGE/lib/lib$lib.a ]] || { echo "lib$lib.a was not installed" >&2; return 1; }
    done
}

# ---------------------------------------------------------------------------------------
# Driver
# ---------------------------------------------------------------------------------------

cleanup_on_exit() {
    local rc=$?
    if [[ -n $CURRENT_COMPONENT ]]; then
        echo "bootstrap: interrupted while building $CURRENT_COMPONENT; its partial results are removed" >&2
        remove_component_files "$CURRENT_COMPONENT"
        rm -rf "${BUILD_DIR:?}/$CURRENT_COMPONENT"
        [[ $rc -eq 0 ]] && rc=1
    fi
    exit "$rc"
}

# Build one component into a staging prefix, then record its file list and copy it into
# the shared prefix. Returns nonzero (after cleaning up) when the build fails.
build_component() {
    local comp=$1 source version
    read -r source version < <(component_source "$comp")
    local log=$LOG_DIR/$comp.log work=$BUILD_DIR/$comp
    local stage=$work/stage start=$SECONDS rc

    CURRENT_COMPONENT=$comp
    # The summary no longer holds while a component is missing; it is written anew at
    # the end of a successful run.
    rm -f "$PREFIX/STAMP"
    remove_component_files "$comp"
    rm -rf "$work"
    mkdir -p "$work" "$stage"
    # googletest is built from the sources its binary package installs; the others are
    # fetched, which needs a deb-src entry and a fresh source index.
    if [[ $comp != googletest && -z $(resolved_source "$source" "$version") ]]; then
        ensure_deb_src
        apt_update_once
    fi
    say "building $comp from $source $version (log: ${log#"$REPO_ROOT"/})"
    {
        echo "== $comp $version, $(date -u '+%Y-%m-%d %H:%M:%S UTC'), JOBS=$JOBS"
        component_key "$comp"
    } >"$log"

    # errexit is ignored inside a subshell that is part of a condition, so the status is
    # collected with errexit switched off around a plain subshell instead.
    set +e
    (
        set -euo pipefail
        export WORK=$work STAGE=$stage SOURCE_VERSION=$version
        "build_$comp"
    ) >>"$log" 2>&1 </dev/null
    rc=$?
    set -e
    if [[ $rc -ne 0 ]]; then
        show_log_tail "$log"
        remove_component_files "$comp"
        rm -rf "$work"
        CURRENT_COMPONENT=
        die "$comp $version failed to build (exit $rc); full log: ${log#"$REPO_ROOT"/}"
    fi

    # Everything is copied out of the staging directory, so no file may refer to it.
    local stale
    stale=$(grep -rlF "$stage" "$stage" || true)
    if [[ -n $stale ]]; then
        remove_component_files "$comp"
        rm -rf "$work"
        CURRENT_COMPONENT=
        die "$comp: installed files refer to the staging directory: ${stale//$'\n'/ }"
    fi

    local built_version=$version
    [[ -f $work/source-version ]] && built_version=$(cat "$work/source-version")

    mkdir -p "$PREFIX"
    # The file list goes first, so that an interruption while copying can still be
    # cleaned up.
    (cd "$stage" && find . \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort) >"$STAMP_DIR/$comp.files"
    cp -a "$stage/." "$PREFIX/"
    echo "$built_version" >"$STAMP_DIR/$comp.version"
    component_key "$comp" >"$STAMP_DIR/$comp.stamp"
    rm -rf "$work"
    CURRENT_COMPONENT=
    say "$comp $built_version built in $((SECONDS - start)) s"
    if [[ $built_version != "$version" ]]; then
        say "note: source $source $version (that of the installed package) could not be" \
            "downloaded; $comp was built from $built_version"
    fi
}

write_summary_stamp() {
    local comp source version built content
    content="# Debian source versions of the libraries in this prefix, written by scripts/bootstrap-deps.sh"$'\n'
    for comp in "${COMPONENTS[@]}"; do
        read -r source version < <(component_source "$comp")
        built=$(cat "$STAMP_DIR/$comp.version")
        if [[ $built == "$version" ]]; then
            content+="$comp $built"$'\n'
        else
            content+="$comp $built (installed $source is $version, its source was not downloadable)"$'\n'
        fi
    done
    content+="# zlib itself: libz-mingw-w64-dev $(dpkg-query -W -f='${Version}' libz-mingw-w64-dev) in /usr/$TRIPLE"$'\n'
    # Rewritten only on change, so that build systems watching it see a stable mtime.
    if [[ ! -f $PREFIX/STAMP || $(cat "$PREFIX/STAMP")$'\n' != "$content" ]]; then
        printf '%s' "$content" >"$PREFIX/STAMP"
    fi
}

main() {
    local start=$SECONDS comp built=0
    mkdir -p "$DEPS_DIR" "$SRC_DIR" "$BUILD_DIR" "$LOG_DIR" "$STAMP_DIR" "$PREFIX"
    # Keeps .deps out of git even where the repository's .gitignore does not list it.
    [[ -f $DEPS_DIR/.gitignore ]] || echo '*' >"$DEPS_DIR/.gitignore"

    # Two concurrent runs would build into the same directories.
    exec 9>"$DEPS_DIR/.lock"
    if ! flock -n 9; then
        say "another bootstrap is running, waiting for it"
        flock 9
    fi

    trap cleanup_on_exit EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM

    # The deb-src entry is added before any apt-get update, so that a single update
    # fetches both the package and the source indexes. Without root it is left to the
    # first source download, which then fails with a clear message.
    if [[ $(id -u) -eq 0 ]]; then
        ensure_deb_src
    fi
    ensure_packages
    [[ -f $TOOLCHAIN_FILE ]] || die "toolchain file $TOOLCHAIN_FILE is missing"

    for comp in "${COMPONENTS[@]}"; do
        if ! component_up_to_date "$comp"; then
            build_component "$comp"
            built=$((built + 1))
        fi
    done
    write_summary_stamp

    if [[ $built -eq 0 ]]; then
        say "up to date ($(grep -v '^#' "$PREFIX/STAMP" | cut -d' ' -f1,2 | paste -sd, | sed 's/,/, /g'))"
    else
        say "done: $built component(s) built in $((SECONDS - start)) s, prefix ${PREFIX#"$REPO_ROOT"/}"
    fi
}

main "$@"

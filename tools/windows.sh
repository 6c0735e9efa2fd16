#!/usr/bin/env bash
# Builds the Windows program on Debian, into build-windows/program/: codbarras.exe (the
# window), codbarras.com (the console companion), libmariadb.dll, the tests for Windows, and
# the package codbarras-VERSION-x64.msi with a zip of the same files.
#
#   tools/windows.sh
#   CODBARRAS_VERSION=1.0.1 tools/windows.sh     (another version than the project's)
#
# The tests run under Wine from the Linux build (tools/test.sh does this):
#   cmake -S . -B build -DCODBARRAS_TESTS=ON -DCODBARRAS_WINDOWS_BUILD_DIR=$PWD/build-windows/program
#   ctest --test-dir build -L wine
#
# What it does, each step skipped when its result is already there:
#   1. installs the packages (tools/setup.sh windows): mingw-w64, Wine, wixl, dpkg-dev, patch;
#   2. fetches Debian's `mariadb` source package (a deb-src line for bookworm is added when
#      apt has none) and builds MariaDB Connector/C from a copy of its libmariadb/ folder,
#      with tools/windows/libmariadb-schannel-nonblocking.patch applied (TLS in the
#      non-blocking calls), into a self-contained libmariadb.dll named after the patch's
#      hash. Source and build are kept in the cache folder
#      (CODBARRAS_WINDOWS_CACHE, default /var/cache/codbarras-windows, or build-windows/cache
#      when that cannot be written), so the next run takes seconds;
#   3. cross-compiles the program with cmake/mingw-w64-x86_64.cmake into build-windows/;
#   4. packs the MSI (wixl) and the zip, and the upgrade tests' packages under upgrade-test/;
#   5. with a code-signing certificate (CODBARRAS_SIGN_PKCS12 and CODBARRAS_SIGN_PASSWORD_FILE
#      or CODBARRAS_SIGN_PASSWORD), signs codbarras.exe, codbarras.com and libmariadb.dll
#      before packing and the MSI after, with osslsigncode; without one, says so in a line.
#
# The Windows build is the top-level CMakeLists.txt with WIN32 set: it builds the Qt-free
# libraries (barcode, db, fill, osutils, headless), the console companion codbarras.com
# (console/), and the window codbarras.exe (win/, a Win32 program). A further Windows target
# goes in a folder of its own with a CMakeLists.txt, added next to those in the WIN32 branch
# of cmake/Windows.cmake; it links codbarras_headless (or codbarras_fill) and, through it,
# codbarras_options (static runtime). What ships is in packaging/windows/codbarras.wxs.in and
# the windows_package target of cmake/Windows.cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

tools/setup.sh windows

build=$root/build-windows
mkdir -p "$build"
cache=${CODBARRAS_WINDOWS_CACHE:-/var/cache/codbarras-windows}
if ! mkdir -p "$cache" 2>/dev/null || [[ ! -w "$cache" ]]; then
    cache=$build/cache
    mkdir -p "$cache"
fi

sudo=()
if ((EUID != 0)); then
    sudo=(sudo)
fi

# --- 2. libmariadb.dll from Debian's source --------------------------------------------------
have_deb_src() {
    grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/
}
# 1:10.11.18-0+deb12u1 -> 10.11.18
upstream_of() {
    local version=${1#*:}
    echo "${version%-*}"
}
fetch_source() {
    if ! have_deb_src; then
        echo "== adding a deb-src entry for bookworm"
        "${sudo[@]}" tee /etc/apt/sources.list.d/codbarras-deb-src.sources >/dev/null <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
        "${sudo[@]}" apt-get update -qq -o DPkg::Lock::Timeout=600
    fi
    mkdir -p "$cache/src"
    # The newest version apt offers whose files can be fetched (a security mirror may list a
    # source it does not carry); its folder is the cache key.
    local versions
    versions=$(apt-cache showsrc mariadb | sed -n 's/^Version: //p' | sort -Vr)
    if [[ -z "$versions" ]]; then
        "${sudo[@]}" apt-get update -qq -o DPkg::Lock::Timeout=600
        versions=$(apt-cache showsrc mariadb | sed -n 's/^Version: //p' | sort -Vr)
    fi
    for version in $versions; do
        source_dir=$cache/src/mariadb-$(upstream_of "$version")
        if [[ -f "$source_dir/libmariadb/CMakeLists.txt" ]]; then
            upstream=$(upstream_of "$version")
            return
        fi
    done
    for version in $versions; do
        upstream=$(upstream_of "$version")
        source_dir=$cache/src/mariadb-$upstream
        echo "== fetching the mariadb source package $version"
        if (cd "$cache/src" && apt-get source --only-source -qq "mariadb=$version" >/dev/null 2>&1)
        then
            return
        fi
        rm -rf "$source_dir"
    done
    echo "the mariadb source package cannot be fetched" >&2
    exit 1
}

# The project's patch to Connector/C (TLS in the non-blocking calls, see its header). The DLL's
# folder is named after the patch's hash, so a DLL built from other source is never reused.
library_patch=$root/tools/windows/libmariadb-schannel-nonblocking.patch
build_client_library() {
    local patch_hash
    patch_hash=$(sha256sum "$library_patch" | cut -c1-16)
    dll_prefix=$cache/libmariadb-$upstream-$patch_hash
    if [[ -f "$dll_prefix/bin/libmariadb.dll" ]]; then
        return
    fi
    echo "== building libmariadb.dll from $source_dir/libmariadb with $(basename "$library_patch")"
    local work=$cache/build-libmariadb-$upstream-$patch_hash
    # The cached source stays as Debian ships it: the patch goes to a copy.
    local patched=$work.src
    rm -rf "$work" "$patched"
    cp -r "$source_dir/libmariadb" "$patched"
    patch -p1 -s -d "$patched" <"$library_patch"
    # Self-contained: no zlib, curl or OpenSSL of its own (SChannel is Windows' TLS), the
    # authentication plugins inside the DLL, and mingw's runtime linked statically.
    cmake -S "$patched" -B "$work" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$dll_prefix" \
        -DWITH_SSL=SCHANNEL -DWITH_EXTERNAL_ZLIB=OFF -DWITH_UNIT_TESTS=OFF -DWITH_CURL=OFF \
        -DCLIENT_PLUGIN_DIALOG=STATIC -DCLIENT_PLUGIN_MYSQL_CLEAR_PASSWORD=STATIC \
        -DCLIENT_PLUGIN_CACHING_SHA2_PASSWORD=STATIC -DCLIENT_PLUGIN_SHA256_PASSWORD=STATIC \
        -DCLIENT_PLUGIN_CLIENT_ED25519=STATIC \
        -DCLIENT_PLUGIN_AUTH_GSSAPI_CLIENT=OFF -DCLIENT_PLUGIN_MYSQL_OLD_PASSWORD=STATIC \
        -DCMAKE_SHARED_LINKER_FLAGS="-static-libgcc -static -s" \
        -DCMAKE_C_FLAGS="-w" >"$work.log" 2>&1 || { tail -n 40 "$work.log"; exit 1; }
    cmake --build "$work" --parallel 2 --target libmariadb >>"$work.log" 2>&1 \
        || { tail -n 40 "$work.log"; exit 1; }
    mkdir -p "$dll_prefix/bin" "$dll_prefix/include"
    cp "$work/libmariadb/libmariadb.dll" "$dll_prefix/bin/"
    cp -r "$patched/include/." "$dll_prefix/include/"
    cp "$work"/include/*.h "$dll_prefix/include/"
    rm -rf "$work" "$patched"
}

(
    flock 9
    fetch_source
    build_client_library
    echo "$dll_prefix" >"$build/.client-library-prefix"
) 9>"$cache/.lock"
dll_prefix=$(cat "$build/.client-library-prefix")

# --- 3. the program, 4. its package ---------------------------------------------------------
echo "== cross-compiling the program"
cmake -S . -B "$build/program" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCODBARRAS_MARIADB_DIR="$dll_prefix" \
    -DCODBARRAS_VERSION="${CODBARRAS_VERSION:-}" \
    -DCODBARRAS_TESTS=ON
cmake --build "$build/program" --parallel 2
# --- 5. Authenticode signatures, when the build is given a certificate --------------------
# CODBARRAS_SIGN_PKCS12 names a PKCS#12 file (certificate with its chain, and private key);
# its password comes from the file CODBARRAS_SIGN_PASSWORD_FILE or from
# CODBARRAS_SIGN_PASSWORD, and reaches osslsigncode through a file (-readpass), never on a
# command line. No timestamp: the signature holds while the certificate is valid.
signing=false
if [[ -n "${CODBARRAS_SIGN_PKCS12:-}" ]]; then
    if [[ ! -r "$CODBARRAS_SIGN_PKCS12" ]]; then
        echo "CODBARRAS_SIGN_PKCS12 ($CODBARRAS_SIGN_PKCS12) cannot be read" >&2
        exit 1
    fi
    if [[ -z "${CODBARRAS_SIGN_PASSWORD_FILE:-}" && -z "${CODBARRAS_SIGN_PASSWORD+set}" ]]; then
        echo "CODBARRAS_SIGN_PKCS12 needs CODBARRAS_SIGN_PASSWORD_FILE or CODBARRAS_SIGN_PASSWORD" >&2
        exit 1
    fi
    signing=true
fi
password_file=${CODBARRAS_SIGN_PASSWORD_FILE:-}
if $signing && [[ -z "$password_file" ]]; then
    # The password from the environment goes to a file only its owner reads (printf is the
    # shell's own: it never shows on a command line), removed at the end.
    password_file=$(mktemp)
    trap 'rm -f "$password_file"' EXIT
    printf '%s' "$CODBARRAS_SIGN_PASSWORD" >"$password_file"
fi
sign() {
    local file=$1
    echo "== signing $(basename "$file")"
    rm -f "$file.signed"
    osslsigncode sign -pkcs12 "$CODBARRAS_SIGN_PKCS12" -readpass "$password_file" -h sha256 \
        -n "codbarras" -in "$file" -out "$file.signed" >/dev/null
    mv "$file.signed" "$file"
}

# The programs and the library are signed before they are packed, the MSI after.
if $signing; then
    for file in codbarras.exe codbarras.com libmariadb.dll; do
        if [[ -f "$build/program/bin/$file" ]]; then
            sign "$build/program/bin/$file"
        fi
    done
fi
echo "== packing"
# One package in the folder, of this version: the Wine tests take the one they find.
rm -f "$build"/program/codbarras-*-x64.msi "$build"/program/codbarras-*-x64.zip
cmake --build "$build/program" --target windows_package windows_test_packages
if $signing; then
    sign "$(ls "$build"/program/codbarras-*-x64.msi)"
else
    echo "== not signed: no certificate given (CODBARRAS_SIGN_PKCS12, see README)"
fi
ls "$build"/program/codbarras-*-x64.msi "$build"/program/codbarras-*-x64.zip

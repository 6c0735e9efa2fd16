#!/usr/bin/env bash
# Installs the Debian packages a task needs, when they are missing. Runs apt-get update once,
# and only when something is to be installed.
#
#   tools/setup.sh build      what building and running the program needs: compiler, CMake,
#                             Qt 6, the MariaDB client library and its headers, and the
#                             tools cpack's Debian package takes. No server.
#   tools/setup.sh tests      build, plus what the tests need: a MariaDB server (started only
#                             by the tests, in a private folder), Galera and rsync for the
#                             test cluster, GoogleTest, clang for the fuzzers, the package
#                             tools, openssl for the TLS test server's certificates and
#                             OpenSSL's headers for the relay that intercepts TLS,
#                             debootstrap for Debian 13's server (tools/trixie.sh), and for
#                             the window tests the qpa headers, Xvfb with xauth for
#                             xvfb-run, openbox, xdotool and wmctrl, and gLabels with
#                             poppler-utils for the label merge.
#   tools/setup.sh demo       build, plus the MariaDB server and client for the demo shop.
#   tools/setup.sh windows    what tools/windows.sh needs: the mingw-w64 cross-compiler, Wine
#                             to run the tests, wixl and msitools for the MSI, dpkg-dev for
#                             the MariaDB source package, patch for the project's change to
#                             it, zip, hyperfine for the benchmark,
#                             osslsigncode and openssl for the signatures.
#   tools/setup.sh all        build, tests and demo (the default).
#   tools/setup.sh PACKAGE... only these packages.
#
# Groups and packages mix: `tools/setup.sh tests windows` installs both groups in one go.
# `tools/setup.sh --list [GROUP|PACKAGE...]` prints the packages, one a line, and installs
# nothing; without a group it lists every group's (tests/package/check-programs.py reads it).
set -euo pipefail

# Debian 12 (bookworm) and 13 (trixie) name a few packages by their version: clang's runtime
# (libFuzzer) is clang 14's on the one and clang 19's on the other.
codename=$( . /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
case $codename in
    bookworm) clang_version=14 ;;
    trixie) clang_version=19 ;;
    *)  # Another release: the clang its archive calls plain "clang".
        clang_version=$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9]*\)$/\1/p' | head -n1)
        clang_version=${clang_version:-19} ;;
esac

# cpack's Debian package needs dpkg-shlibdeps (dpkg-dev) and file.
build=(cmake ninja-build g++ pkg-config qt6-base-dev libmariadb-dev
       libmariadb3 qt6-qpa-plugins fonts-dejavu-core dpkg-dev file)
server=(mariadb-server mariadb-client)
# The window tests need the qpa headers (the window system's own events, offscreen) and a
# real X server with a window manager, driven as an operator would.
# xvfb-run (the Wine console test) needs xauth, which xvfb only recommends.
tests=("${server[@]}" libgtest-dev clang "libclang-rt-$clang_version-dev" python3
       desktop-file-utils qt6-base-private-dev xvfb xauth openbox xdotool wmctrl x11-utils
       # the test cluster: Galera and its state transfer
       galera-4 rsync
       # the TLS test server's throwaway certificates, and the relay that intercepts TLS
       openssl libssl-dev
       # Debian 13's MariaDB server in a chroot of its own (tools/trixie.sh), and the tests'
       # network namespaces
       debootstrap iproute2
       # the time zones the record's time stamps are checked in
       tzdata
       # README's label steps: the record merged into labels, and the PDF's text read back
       glabels poppler-utils)
# The Windows program, built on Debian and tested under Wine.
windows=(cmake ninja-build g++-mingw-w64-x86-64-posix wine wine64 wixl msitools dpkg-dev patch
         zip googletest hyperfine osslsigncode openssl)

list=false
if [[ ${1:-} == --list ]]; then
    list=true
    shift
    if (($# == 0)); then
        set -- all windows
    fi
fi

packages=()
for name in "${@:-all}"; do
    case $name in
        build) packages+=("${build[@]}") ;;
        tests) packages+=("${build[@]}" "${tests[@]}") ;;
        demo) packages+=("${build[@]}" "${server[@]}") ;;
        windows) packages+=("${windows[@]}") ;;
        all) packages+=("${build[@]}" "${tests[@]}") ;;
        *) packages+=("$name") ;;
    esac
done
if $list; then
    printf '%s\n' "${packages[@]}" | sort -u
    exit 0
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
        missing+=("$package")
    fi
done
if ((${#missing[@]} == 0)); then
    exit 0
fi

sudo=()
if ((EUID != 0)); then
    sudo=(sudo)
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

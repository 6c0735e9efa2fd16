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
#                             tools, openssl for the TLS test server's certificates, and for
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

# cpack's Debian package needs dpkg-shlibdeps (dpkg-dev) and file.
build=(cmake ninja-build g++ pkg-config qt6-base-dev libmariadb-dev
       libmariadb3 qt6-qpa-plugins fonts-dejavu-core dpkg-dev file)
server=(mariadb-server mariadb-client)
# The window tests need the qpa headers (the window system's own events, offscreen) and a
# real X server with a window manager, driven as an operator would.
# xvfb-run (the Wine console test) needs xauth, which xvfb only recommends.
tests=("${server[@]}" libgtest-dev clang libclang-rt-14-dev python3
       desktop-file-utils qt6-base-private-dev xvfb xauth openbox xdotool wmctrl x11-utils
       # the test cluster: Galera and its state transfer
       galera-4 rsync
       # the TLS test server's throwaway certificates
       openssl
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

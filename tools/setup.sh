#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the demo need, when they are
# missing. Runs apt-get update once, and only when something is to be installed.
#
#   tools/setup.sh            everything
#   tools/setup.sh PACKAGE... only these
set -euo pipefail

packages=("$@")
if ((${#packages[@]} == 0)); then
    packages=(
        # build
        cmake ninja-build g++ pkg-config qt6-base-dev qt6-qpa-plugins libmariadb-dev
        # run
        libmariadb3 fonts-dejavu-core
        # tests and fuzzing
        libgtest-dev clang libclang-rt-14-dev mariadb-server mariadb-client python3
        # window tests: the window system's own events offscreen (qpa headers), and a real X
        # server with a window manager, driven as an operator would
        qt6-base-private-dev xvfb openbox xdotool wmctrl x11-utils
        # packaging
        dpkg-dev file desktop-file-utils
    )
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

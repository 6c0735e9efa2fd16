#!/usr/bin/env bash
# Builds the Debian package from the build folder and checks what it holds, and that both it
# and a plain `cmake --install` give a program that starts.
#
#   tests/package/check-package.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$scratch" && cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >/dev/null)
deb=$(ls "$scratch"/out/codbarras_*.deb)

sizes=(16 32 48 64 128 256)
icons=(share/icons/hicolor/scalable/apps/codbarras.svg)
for size in "${sizes[@]}"; do
    icons+=("share/icons/hicolor/${size}x${size}/apps/codbarras.png")
done

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in bin/codbarras share/applications/codbarras.desktop "${icons[@]}"; do
    grep -qx -- "./usr/$file" <<<"$contents" || fail "the package lacks /usr/$file"
done
depends=$(dpkg-deb -f "$deb" Depends)
for package in libmariadb3 libqt6widgets6 qt6-qpa-plugins; do
    grep -q "\b$package\b" <<<"$depends" || fail "the package does not depend on $package: $depends"
done
[[ $(dpkg-deb -f "$deb" Package) == codbarras ]] || fail "wrong package name"
# It installs on this system: apt finds every package it depends on (a simulation, which
# changes nothing and needs no root; the Debian 13 leg installs it for real).
if ! simulated=$(apt-get install --simulate --no-install-recommends "$deb" 2>&1); then
    fail "the package does not install here: $simulated"
fi
grep -qE '^Inst codbarras |^codbarras is already the newest version' <<<"$simulated" \
    || fail "apt would not install the package: $simulated"

dpkg-deb -x "$deb" "$scratch/root"
version=$("$scratch/root/usr/bin/codbarras" --version)
[[ $version == "codbarras "* ]] || fail "the packaged program says: $version"

# The desktop entry is valid, names the icon the theme holds, and speaks Portuguese too.
command -v desktop-file-validate >/dev/null || fail "desktop-file-validate is missing (tools/setup.sh tests)"
entry=$scratch/root/usr/share/applications/codbarras.desktop
desktop-file-validate "$entry" || fail "the desktop entry is not valid"
grep -qx 'Icon=codbarras' "$entry" || fail "the desktop entry names another icon"
for key in 'Name' 'Comment'; do
    for language in pt pt_BR; do
        grep -q "^$key\[$language\]=." "$entry" || fail "the desktop entry has no $key[$language]"
    done
done

# Each PNG is of the size its folder names; the SVG is one.
for size in "${sizes[@]}"; do
    png=$scratch/root/usr/share/icons/hicolor/${size}x${size}/apps/codbarras.png
    [[ $(file -b "$png") == "PNG image data, $size x $size,"* ]] || fail "$png: $(file -b "$png")"
done
grep -q '<svg' "$scratch/root/usr/share/icons/hicolor/scalable/apps/codbarras.svg" || fail "the SVG icon is no SVG"

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
[[ $("$scratch/prefix/bin/codbarras" --version) == "$version" ]] || fail "the installed program differs"
for file in share/applications/codbarras.desktop "${icons[@]}"; do
    [[ -f $scratch/prefix/$file ]] || fail "cmake --install did not install $file"
done
echo "package ok: $(basename "$deb"), Depends: $depends"

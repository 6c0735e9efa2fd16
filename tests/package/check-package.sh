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

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in ./usr/bin/codbarras ./usr/share/applications/codbarras.desktop ./usr/share/pixmaps/codbarras.xpm; do
    grep -qx -- "$file" <<<"$contents" || fail "the package lacks $file"
done
depends=$(dpkg-deb -f "$deb" Depends)
for package in libmariadb3 libqt6widgets6 qt6-qpa-plugins; do
    grep -q "\b$package\b" <<<"$depends" || fail "the package does not depend on $package: $depends"
done
[[ $(dpkg-deb -f "$deb" Package) == codbarras ]] || fail "wrong package name"

dpkg-deb -x "$deb" "$scratch/root"
version=$("$scratch/root/usr/bin/codbarras" --version)
[[ $version == "codbarras "* ]] || fail "the packaged program says: $version"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$scratch/root/usr/share/applications/codbarras.desktop"
fi

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
[[ $("$scratch/prefix/bin/codbarras" --version) == "$version" ]] || fail "the installed program differs"
[[ -f $scratch/prefix/share/applications/codbarras.desktop ]] || fail "no desktop entry installed"
echo "package ok: $(basename "$deb"), Depends: $depends"

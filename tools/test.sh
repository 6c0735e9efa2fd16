#!/usr/bin/env bash
# Everything CI runs, on a fresh Debian machine or a developer's: installs what is missing,
# then builds and runs every test three times over, each build starting the private test
# server it needs:
#   build/        the program as shipped, and all its tests;
#   build-asan/   the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer;
#   build-fuzz/   the libFuzzer targets (clang), each run for a bounded time;
#   build-windows/ the Windows program and its package (tools/windows.sh), tested under Wine
#                 from build/.
#   Debian 13     tools/trixie.sh test: in a minbase trixie chroot, tools/setup.sh tests, the
#                 build, its package installed, and the plain tests against MariaDB 11.8; it
#                 runs beside the others from the plain build on, its tests in a network
#                 namespace of their own, and its log goes to build/trixie-leg.log.
# CODBARRAS_FUZZ_SECONDS sets how long each fuzzer runs (default 30).
set -euo pipefail
cd "$(dirname "$0")/.."

# Every package first, the Windows build's too: the check of what the tests start
# (tests/package/check-programs.py) runs in the first ctest and looks for all of them.
tools/setup.sh tests windows

# Without a session's runtime folder (XDG_RUNTIME_DIR), as on a CI runner, Qt makes
# /tmp/runtime-$USER for the programs under test and leaves it: theirs is under build/.
if [[ -z ${XDG_RUNTIME_DIR:-} ]]; then
    export XDG_RUNTIME_DIR=$PWD/build/runtime
    mkdir -p "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
fi

echo "== the program and its tests"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCODBARRAS_TESTS=ON -DCODBARRAS_BENCHMARKS=ON
cmake --build build --parallel 2

# Debian 13 beside the rest, as root (debootstrap, chroot, mount).
sudo=()
if ((EUID != 0)); then
    sudo=(sudo)
fi
echo "== Debian 13 (tools/trixie.sh test), beside the rest: build/trixie-leg.log"
# A process group of its own: a step here that fails ends the leg with it, servers and all.
setsid "${sudo[@]}" tools/trixie.sh test >build/trixie-leg.log 2>&1 &
trixie=$!
cleanup() {
    if [[ -n ${trixie:-} ]]; then
        "${sudo[@]}" kill -- "-$trixie" 2>/dev/null || true
    fi
    if [[ -n ${signing:-} ]]; then
        rm -rf "$signing"
    fi
}
trap cleanup EXIT
trixie_done() {
    local status=0
    wait "$trixie" || status=$?
    trixie=
    if ((status == 0)); then
        tail -n 3 build/trixie-leg.log
    else
        echo "== the Debian 13 leg failed; the end of build/trixie-leg.log:"
        tail -n 60 build/trixie-leg.log
        return 1
    fi
}

ctest --test-dir build --output-on-failure --no-tests=error --parallel 2

echo "== the tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCODBARRAS_SANITIZE=ON -DCODBARRAS_TESTS=ON
cmake --build build-asan --parallel 2
ctest --test-dir build-asan --output-on-failure --no-tests=error --parallel 2

echo "== fuzzing"
CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCODBARRAS_FUZZ=ON \
    -DCODBARRAS_FUZZ_SECONDS="${CODBARRAS_FUZZ_SECONDS:-30}"
cmake --build build-fuzz --parallel 2
ctest --test-dir build-fuzz --output-on-failure --no-tests=error

echo "== the Windows program under Wine, signed with a throwaway certificate"
signing=$(mktemp -d)
tools/signing-check.sh make "$signing"
CODBARRAS_SIGN_PKCS12=$signing/codesign.p12 CODBARRAS_SIGN_PASSWORD_FILE=$signing/password \
    tools/windows.sh
tools/signing-check.sh verify "$signing" "$PWD/build-windows/program"
cmake -S . -B build -DCODBARRAS_WINDOWS_BUILD_DIR="$PWD/build-windows/program"
cmake --build build --parallel 2
# Every Windows test by its name (the window's are named after Wine too), with the fixtures
# they need.
ctest --test-dir build --output-on-failure --no-tests=error -R '[Ww]ine|[Ww]indows'

echo "== Debian 13"
trixie_done

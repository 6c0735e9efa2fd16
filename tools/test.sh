#!/usr/bin/env bash
# Everything CI runs, on a fresh Debian machine or a developer's: installs what is missing,
# builds, starts the private test server and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --parallel 2
ctest --test-dir build --output-on-failure --no-tests=error --parallel 2

#!/usr/bin/env bash
# Runs one fuzzer for a bounded time from its seed corpus.
#
#   run-fuzzer.sh FUZZER SEEDS SECONDS
set -euo pipefail
fuzzer=$1
seeds=$2
seconds=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$fuzzer" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$scratch/" "$scratch" "$seeds" 2>&1 | tail -n 30
status=${PIPESTATUS[0]}
if ((status != 0)); then
    for crash in "$scratch"/crash-* "$scratch"/leak-* "$scratch"/timeout-*; do
        [[ -e $crash ]] && { echo "input that failed ($crash):"; od -c "$crash" | head -20; }
    done
fi
exit "$status"

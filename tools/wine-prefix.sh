#!/usr/bin/env bash
# A private Wine prefix for the Windows tests:
#   tools/wine-prefix.sh start DIR   makes the prefix in DIR (first time: wineboot), and starts
#                                    its wineserver to stay until "stop", so no test waits on
#                                    Wine's background processes
#   tools/wine-prefix.sh stop DIR    ends that wineserver and every Wine process of the prefix
set -euo pipefail
action=$1
export WINEPREFIX=$(realpath -m "$2")
export WINEDEBUG=-all
# No .NET or HTML engine: the tests need neither, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
case "$action" in
    start)
        mkdir -p "$WINEPREFIX"
        # Wine's background processes keep what they inherit open: none of them may hold the
        # caller's output (ctest waits for it to close), so theirs goes to a log.
        # A server of the prefix already running (left by a run stopped short) is kept.
        wineserver -p </dev/null >"$WINEPREFIX.log" 2>&1 || true
        # Creates or updates the prefix, and waits for it.
        wineboot -i </dev/null >>"$WINEPREFIX.log" 2>&1
        ;;
    stop)
        if [[ -d "$WINEPREFIX" ]]; then
            wineserver -k || true
        fi
        ;;
    *)
        echo "usage: $0 start|stop DIR" >&2
        exit 2
        ;;
esac

#!/usr/bin/env bash
# A private Wine prefix for the Windows tests:
#   tools/wine-prefix.sh start DIR   makes the prefix in DIR (first time: wineboot), and starts
#                                    its wineserver to stay until "stop", so no test waits on
#                                    Wine's background processes
#   tools/wine-prefix.sh stop DIR    ends that wineserver and every Wine process of the prefix,
#                                    and removes the folder of its socket
set -euo pipefail
action=$1
export WINEPREFIX=$(realpath -m "$2")
export WINEDEBUG=-all
# No .NET or HTML engine: the tests need neither, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="

# The server keeps its socket and lock in server-DEV-INODE (the prefix's device and inode, in
# hex), under /run/user/UID/wine or, where that is missing, under $TMPDIR/wine-XXXXXX (/tmp
# by default), and leaves the folder when it ends.
remove_server_folder() {
    local dev inode name folder
    read -r dev inode < <(stat -c '%d %i' "$WINEPREFIX")
    name=$(printf 'server-%x-%x' "$dev" "$inode")
    for folder in "/run/user/$(id -u)/wine/$name" "${TMPDIR:-/tmp}"/wine-*/"$name"; do
        if [[ -d $folder ]]; then
            rm -rf "$folder"
            rmdir --ignore-fail-on-non-empty "$(dirname "$folder")"
        fi
    done
}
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
            # -k only asks: the folder goes once the server has ended.
            wineserver -w || true
            remove_server_folder
        fi
        ;;
    *)
        echo "usage: $0 start|stop DIR" >&2
        exit 2
        ;;
esac

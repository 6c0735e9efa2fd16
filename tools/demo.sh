#!/usr/bin/env bash
# The demo, on a fresh Debian machine: installs what is missing, builds in build-demo/ (apart
# from the tests' build/), starts a private MariaDB server with a sample shop
# (tools/demo-data.sh), and opens the program in a demo folder that holds its settings file.
# Press "Ok" and wait for "Acabou". When the program ends, the server stops. Without a
# display, the fill runs without a window (--run).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

"$repo/tools/setup.sh" demo
cmake -S "$repo" -B "$repo/build-demo" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$repo/build-demo" --parallel 2 --target codbarras

demo=$(mktemp -d /tmp/codbarras-demo.XXXXXX)
server="$demo/server"
"$repo/tools/test-server.sh" start "$server"
trap '"$repo/tools/test-server.sh" stop "$server"' EXIT
"$repo/tools/demo-data.sh" "$server/mysqld.sock" "$demo"

show() {
    mariadb --no-defaults --skip-ssl --socket="$server/mysqld.sock" --user=root loja --table \
        -e "SELECT Codigo, Filial, CodigoBarra, Descricao FROM produto ORDER BY Filial, Codigo"
}
echo "The catalogue before:"
show

cd "$demo"
if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
    echo "Opening the program in $demo: press \"Ok\", then close the window."
    "$repo/build-demo/app/codbarras"
else
    echo "No display here: running the fill without a window (codbarras --run)."
    "$repo/build-demo/app/codbarras" --run || true
fi

echo "The catalogue after:"
show

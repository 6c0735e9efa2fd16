#!/usr/bin/env bash
# codbarras --run on Linux against codbarras.com --run under Wine, side by side on the same
# server and the same 50,000-row table, made anew before every run (hyperfine --prepare).
#
#   bench/windows.sh [ROWS] [RUNS]      (defaults: 50000 rows, 5 runs of each)
#
# With CODBARRAS_BENCH_TLS=1 the server offers TLS (tools/test-server.sh start DIR --tls), so
# both programs' sessions are encrypted; the server's count of TLS sessions (Ssl_accepts)
# is checked afterwards, so that no run went in the clear.
#
# The server writes its log at every commit and flushes it once a second
# (innodb_flush_log_at_trx_commit=2): with a flush per UPDATE the disk's latency, not the
# client, sets the time, and on a shared disk it varies more than the two programs differ.
#
# Needs build/ (the Linux program) and build-windows/program (tools/windows.sh). The server
# is private, in build/bench-windows/, on CODBARRAS_SERVER_ADDRESS (default 127.0.0.44), with
# the general log off as a shop runs it. The results go to build/bench-windows/windows.md.
set -euo pipefail
cd "$(dirname "$0")/.."
rows=${1:-50000}
runs=${2:-5}
work=$PWD/build/bench-windows
export CODBARRAS_SERVER_ADDRESS=${CODBARRAS_SERVER_ADDRESS:-127.0.0.44}
export CODBARRAS_GENERAL_LOG=0
export WINEPREFIX=$work/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
tls=()
if [[ "${CODBARRAS_BENCH_TLS:-0}" == 1 ]]; then
    tls=(--tls)
    work=$work-tls
fi
mkdir -p "$work"
tools/test-server.sh start "$work/server" "${tls[@]}" >/dev/null
tools/wine-prefix.sh start "$WINEPREFIX"
root=$PWD
trap '"$root/tools/wine-prefix.sh" stop "$WINEPREFIX"; "$root/tools/test-server.sh" stop "$work/server" >/dev/null' EXIT

socket=$work/server/mysqld.sock
mariadb --socket="$socket" -u root <<SQL
SET GLOBAL innodb_flush_log_at_trx_commit = 2;
DROP DATABASE IF EXISTS bench;
CREATE DATABASE bench;
CREATE USER IF NOT EXISTS 'bench'@'%' IDENTIFIED BY 'bench';
GRANT SELECT, UPDATE ON bench.* TO 'bench'@'%';
USE bench;
CREATE TABLE bench.produto (
    Codigo INT NOT NULL, Filial INT NOT NULL, CodigoBarra VARCHAR(13),
    Descricao VARCHAR(60), Preco DECIMAL(10,2), PRIMARY KEY (Codigo, Filial));
INSERT INTO bench.produto
    SELECT (seq + 1) DIV 2, 1 + seq MOD 2, '0000000000000',
           CONCAT('Produto de teste número ', seq), (seq MOD 100000) / 100
    FROM seq_1_to_$rows;
SQL
printf 'bench\r\n%s\r\nbench\r\nbench\r\n' "$CODBARRAS_SERVER_ADDRESS" >"$work/quintrel.txt"
reset="mariadb --socket=$socket -u root -e \"UPDATE bench.produto SET CodigoBarra='0000000000000'\""
cd "$work"
hyperfine --runs "$runs" --warmup "${warmup:-1}" --prepare "$reset" --export-markdown "$work/windows.md" \
    --command-name "Linux: codbarras --run" "$root/build/app/codbarras --run" \
    --command-name "Wine: codbarras.com --run" \
    "wine $root/build-windows/program/bin/codbarras.com --run"
# Every run left no placeholder behind.
left=$(mariadb --socket="$socket" -u root -N -e \
    "SELECT COUNT(*) FROM bench.produto WHERE CodigoBarra = '0000000000000'")
[[ "$left" == 0 ]] || { echo "placeholders left: $left" >&2; exit 1; }
if ((${#tls[@]})); then
    # Every run of both programs (warm-ups included) was one TLS session.
    accepts=$(mariadb --socket="$socket" -u root -N -e \
        "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME='Ssl_accepts'")
    expected=$((2 * (runs + ${warmup:-1})))
    ((accepts >= expected)) || { echo "TLS sessions: $accepts, runs: $expected" >&2; exit 1; }
fi
cat "$work/windows.md"

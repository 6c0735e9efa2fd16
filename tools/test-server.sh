#!/usr/bin/env bash
# A private MariaDB server for the tests, the benchmarks and the demo.
#
#   tools/test-server.sh start DIR [--tls|--own-tls]
#                                    initialise DIR and start a server there; with --tls
#                                    the server offers TLS, with a throwaway certificate
#                                    authority and server certificate made by openssl in
#                                    DIR/tls (resume keeps it); with --own-tls it offers TLS
#                                    as the server does by default (MariaDB 11.4 and later
#                                    make their own certificate; 10.11 offers none); without
#                                    either it offers no TLS, whatever its version
#   tools/test-server.sh resume DIR  start the server of DIR again on the data it has
#                                    (after a crash, say)
#   tools/test-server.sh stop DIR    stop the server started in DIR, and only that one
#
# The server keeps its data, its Unix socket (DIR/mysqld.sock, root without a password) and
# its general query log (DIR/general.log) in DIR, and listens on 127.0.0.42:3306: the port
# the program always uses, on a loopback address of its own so that it stays clear of any
# server on 127.0.0.1; DIR/address names it. A server already running in DIR is left as it is.
#
# CODBARRAS_SERVER_ADDRESS chooses another loopback address (the benchmarks use 127.0.0.44,
# so they can run beside the tests); CODBARRAS_GENERAL_LOG=0 leaves the general log off (the
# benchmarks measure a server as a shop runs it).
set -euo pipefail

usage() { echo "usage: $0 start DIR [--tls|--own-tls] | resume DIR | stop DIR" >&2; exit 2; }
[[ $# -eq 2 || ($# -eq 3 && $1 == start && ($3 == --tls || $3 == --own-tls)) ]] || usage
action=$1
dir=$2
tls=${3:-}
address=${CODBARRAS_SERVER_ADDRESS:-127.0.0.42}
port=3306
socket="$dir/mysqld.sock"
pidfile="$dir/mysqld.pid"

running() {
    [[ -s $pidfile ]] || return 1
    local pid
    pid=$(<"$pidfile")
    # Only a server whose command line names this folder counts as ours.
    [[ -r /proc/$pid/cmdline ]] && tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF -- "--datadir=$dir/data"
}

# True when something already listens on the address and port.
address_taken() { (exec 3<>"/dev/tcp/$address/$port") 2>/dev/null; }

# --skip-ssl: on the socket there is nothing to encrypt, and MariaDB 11.4's clients refuse a
# server without TLS unless told so.
admin() { mariadb-admin --no-defaults --skip-ssl --socket="$socket" --user=root "$@"; }

start() {
    if running; then
        echo "test server already running in $dir"
        return
    fi
    if ! command -v mariadbd >/dev/null && [[ ! -x /usr/sbin/mariadbd ]]; then
        "$(dirname "$0")/setup.sh" mariadb-server mariadb-client
    fi
    if ((${#socket} > 100)); then
        echo "the socket path $socket is too long for a Unix socket; choose a shorter DIR" >&2
        exit 1
    fi
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    socket="$dir/mysqld.sock"
    pidfile="$dir/mysqld.pid"
    chmod 700 "$dir"
    rm -rf "$dir/data" "$dir/tmp" "$dir/tls" "$dir/own-tls" "$dir/address" "$dir/general.log" \
        "$dir/error.log"
    # Every server has temporary files of its own: two servers initialising side by side
    # must not meet in /tmp.
    mkdir "$dir/tmp"
    if address_taken; then
        echo "$address:$port is already taken by another program (CODBARRAS_SERVER_ADDRESS chooses another address)" >&2
        exit 1
    fi
    # --force: a machine whose own name does not resolve (no /etc/hosts, as in a fresh
    # chroot) still gets its server; it listens by address and resolves no names anyway.
    if ! PATH="$PATH:/usr/sbin" mariadb-install-db --no-defaults --force --datadir="$dir/data" \
        --tmpdir="$dir/tmp" --user="$(id -un)" --auth-root-authentication-method=normal --skip-test-db \
        >"$dir/install.log" 2>&1; then
        cat "$dir/install.log" >&2
        exit 1
    fi
    if [[ $tls == --tls ]]; then
        make_certificates
    elif [[ $tls == --own-tls ]]; then
        touch "$dir/own-tls"
    fi
    launch
    # root only over the private socket: no login without a password on the network.
    mariadb --no-defaults --skip-ssl --socket="$socket" --user=root -e \
        "DROP USER IF EXISTS 'root'@'127.0.0.1', 'root'@'::1', 'root'@'$(hostname)'"
    # The tests read the address here, so a second server (TLS) can run beside the first.
    echo "$address" >"$dir/address"
    echo "test server running in $dir on $address:$port${tls:+ with TLS}"
}

resume() {
    if running; then
        echo "test server already running in $dir"
        return
    fi
    [[ -d $dir/data ]] || { echo "no server data in $dir" >&2; exit 1; }
    dir=$(cd "$dir" && pwd)
    socket="$dir/mysqld.sock"
    pidfile="$dir/mysqld.pid"
    launch
    echo "test server running again in $dir on $address:$port"
}

# A certificate authority that lives as long as DIR, and the server's certificate signed by
# it for the server's address. Nothing checks them: the program verifies no certificate.
make_certificates() {
    if ! command -v openssl >/dev/null; then
        "$(dirname "$0")/setup.sh" openssl
    fi
    local out="$dir/tls"
    mkdir -m 700 "$out"
    if ! {
        openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=codbarras test CA" \
            -keyout "$out/ca-key.pem" -out "$out/ca.pem" &&
            openssl req -newkey rsa:2048 -nodes -subj "/CN=$address" \
                -keyout "$out/server-key.pem" -out "$out/server.csr" &&
            openssl x509 -req -in "$out/server.csr" -CA "$out/ca.pem" -CAkey "$out/ca-key.pem" \
                -set_serial "0x$(openssl rand -hex 8)" -days 30 \
                -extfile <(printf 'subjectAltName=IP:%s\n' "$address") -out "$out/server.pem"
    } >"$out/openssl.log" 2>&1; then
        cat "$out/openssl.log" >&2
        exit 1
    fi
}

launch() {
    # A plain server says so: MariaDB 11.4 and later offer TLS by default.
    local tls_options=(--skip-ssl)
    if [[ -s $dir/tls/server.pem ]]; then
        tls_options=(--ssl-ca="$dir/tls/ca.pem" --ssl-cert="$dir/tls/server.pem"
                     --ssl-key="$dir/tls/server-key.pem")
    elif [[ -e $dir/own-tls ]]; then
        tls_options=()
    fi
    PATH="$PATH:/usr/sbin" mariadbd --no-defaults --datadir="$dir/data" --user="$(id -un)" \
        --socket="$socket" --pid-file="$pidfile" --tmpdir="$dir/tmp" \
        --bind-address="$address" --port="$port" --skip-name-resolve \
        --general-log="${CODBARRAS_GENERAL_LOG:-1}" --general-log-file="$dir/general.log" \
        --log-error="$dir/error.log" --innodb-buffer-pool-size=512M \
        --max-connections=200 "${tls_options[@]}" </dev/null >/dev/null 2>&1 &
    local server=$!
    for _ in $(seq 1 600); do
        if admin ping >/dev/null 2>&1; then
            return
        fi
        if ! kill -0 "$server" 2>/dev/null; then
            break
        fi
        sleep 0.1
    done
    echo "the test server did not start; its log says:" >&2
    tail -n 20 "$dir/error.log" >&2 || true
    exit 1
}

stop() {
    if ! running; then
        echo "no test server running in $dir"
        return
    fi
    local pid
    pid=$(<"$pidfile")
    kill -TERM "$pid"
    for _ in $(seq 1 600); do
        kill -0 "$pid" 2>/dev/null || { echo "test server in $dir stopped"; return; }
        sleep 0.1
    done
    echo "the test server in $dir did not stop; killing it" >&2
    kill -KILL "$pid"
}

case $action in
    start) start ;;
    resume) resume ;;
    stop) stop ;;
    *) usage ;;
esac

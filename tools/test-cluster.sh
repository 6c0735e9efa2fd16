#!/usr/bin/env bash
# A private three-node MariaDB Galera cluster for the cluster tests.
#
#   tools/test-cluster.sh start DIR     initialise DIR, start node 1 as a new cluster, then
#                                       let nodes 2 and 3 join it
#   tools/test-cluster.sh stop DIR      stop the nodes started in DIR, and only those; nodes
#                                       that lived under /tmp (see below) leave only their
#                                       logs, in DIR/nodeN
#   tools/test-cluster.sh kill DIR N    kill node N outright (SIGKILL), as a crash would
#   tools/test-cluster.sh resume DIR N  start node N again on the data it has; it rejoins the
#                                       cluster and is back once it reports itself synced
#   tools/test-cluster.sh status DIR    each node's state as the cluster reports it
#
# Node N listens on 127.0.0.5N:3306 (the port the program always uses, on a loopback address
# of its own) and keeps its data, its settings (my.cnf), its Unix socket (DIR/nodeN/mysqld.sock,
# root without a password, the only way in as root) and its general query log
# (DIR/nodeN/general.log) under DIR/nodeN. Group communication, incremental state transfer
# (IST) and full state transfer (SST) use ports 457N, 458N and 459N on the node's address.
# State transfer is by rsync. Its daemon, started as root, would write as `nobody`, so a
# script run as root runs the nodes as the `mysql` user. When that user cannot reach DIR, the
# nodes' files live in a folder under /tmp instead, and DIR/nodeN links to it.
set -euo pipefail

usage() { echo "usage: $0 start|stop|status DIR, or $0 kill|resume DIR N" >&2; exit 2; }
[[ $# -ge 2 ]] || usage
action=$1
dir=$2
nodes=(1 2 3)
if [[ -d $dir ]]; then
    dir=$(cd "$dir" && pwd)
fi

server_user=$(id -un)
if ((EUID == 0)); then
    server_user=mysql
fi

address() { echo "127.0.0.5$1"; }
# Node N's folder: DIR/nodeN, or the folder under /tmp that it links to (see start).
node_dir() {
    if [[ -L $dir/node$1 ]]; then
        readlink -f "$dir/node$1"
    else
        echo "$dir/node$1"
    fi
}
socket() { echo "$dir/node$1/mysqld.sock"; }
pidfile() { echo "$dir/node$1/mysqld.pid"; }

running() {
    local pidfile
    pidfile=$(pidfile "$1")
    [[ -s $pidfile ]] || return 1
    local pid
    pid=$(<"$pidfile")
    # Only a server whose settings file lies in this folder counts as ours.
    [[ -r /proc/$pid/cmdline ]] &&
        tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF -- "--defaults-file=$(node_dir "$1")/my.cnf"
}

sql() {
    local node=$1
    shift
    mariadb --no-defaults --socket="$(socket "$node")" --user=root --batch --skip-column-names "$@"
}

status_of() { sql "$1" -e "SHOW STATUS LIKE '$2'" 2>/dev/null | cut -f2; }

write_settings() {
    local node=$1 members=()
    for other in "${nodes[@]}"; do
        members+=("$(address "$other"):457$other")
    done
    local IFS=,
    local ndir
    ndir=$(node_dir "$node")
    # Short failure-detection times, so that a lost node leaves the cluster within seconds.
    cat >"$ndir/my.cnf" <<EOF
[mysqld]
user = $server_user
datadir = $ndir/data
socket = $ndir/mysqld.sock
pid-file = $ndir/mysqld.pid
log-error = $ndir/error.log
tmpdir = $ndir/tmp
general-log = 1
general-log-file = $ndir/general.log
bind-address = $(address "$node")
port = 3306
skip-name-resolve
max-connections = 100
innodb-buffer-pool-size = 64M
innodb-log-file-size = 16M
binlog-format = ROW
default-storage-engine = InnoDB
innodb-autoinc-lock-mode = 2
wsrep-on = ON
wsrep-provider = /usr/lib/galera/libgalera_smm.so
# MariaDB 11.x turns Galera's options into variables of their own, and gmcast.isolate, which
# the tests cut a node off with, into none: the one variable of them all stays settable.
loose-plugin-wsrep-provider = OFF
wsrep-cluster-name = codbarras-test
wsrep-cluster-address = gcomm://${members[*]}
wsrep-node-name = node$node
wsrep-node-address = $(address "$node"):457$node
wsrep-node-incoming-address = $(address "$node"):3306
wsrep-sst-method = rsync
wsrep-sst-receive-address = $(address "$node"):459$node
wsrep-provider-options = "gmcast.listen_addr=tcp://$(address "$node"):457$node; ist.recv_addr=$(address "$node"):458$node; gcache.size=32M; evs.keepalive_period=PT0.5S; evs.inactive_check_period=PT0.5S; evs.suspect_timeout=PT3S; evs.inactive_timeout=PT6S; evs.install_timeout=PT6S"
EOF
}

# Starts node N and waits until it has joined a primary component and is synced.
launch() {
    local node=$1
    shift
    local ndir
    ndir=$(node_dir "$node")
    PATH="$PATH:/usr/sbin" mariadbd --defaults-file="$ndir/my.cnf" "$@" \
        </dev/null >/dev/null 2>&1 &
    local server=$!
    # A joining node copies the whole data by rsync first: allow two minutes.
    for _ in $(seq 1 1200); do
        if [[ $(status_of "$node" wsrep_local_state_comment) == Synced ]]; then
            return
        fi
        if ! kill -0 "$server" 2>/dev/null; then
            break
        fi
        sleep 0.1
    done
    echo "node $node of the test cluster did not come up synced; its log says:" >&2
    tail -n 30 "$ndir/error.log" >&2 || true
    exit 1
}

start() {
    for node in "${nodes[@]}"; do
        if running "$node"; then
            echo "test cluster already running in $dir"
            return
        fi
    done
    if [[ ! -f /usr/lib/galera/libgalera_smm.so ]] || ! command -v rsync >/dev/null ||
        { ! command -v mariadbd >/dev/null && [[ ! -x /usr/sbin/mariadbd ]]; }; then
        "$(dirname "$0")/setup.sh" mariadb-server mariadb-client galera-4 rsync
    fi
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    if ((${#dir} > 90)); then
        echo "the socket paths under $dir are too long for Unix sockets; choose a shorter DIR" >&2
        exit 1
    fi
    chown "$server_user:" "$dir"
    chmod 700 "$dir"
    for node in "${nodes[@]}"; do
        if [[ -L $dir/node$node ]]; then
            local target
            target=$(node_dir "$node")
            rm -rf "$target"
            rmdir --ignore-fail-on-non-empty "$(dirname "$target")"
        fi
        rm -rf "$dir/node$node"
    done
    # When the nodes' user cannot reach DIR (a folder under /root, say), the nodes' files go
    # to a folder of their own under /tmp, and DIR/nodeN links to them.
    local home=$dir
    if ! setpriv --reuid="$server_user" --regid="$server_user" --clear-groups test -w "$dir"; then
        home=$(mktemp -d /tmp/codbarras-cluster.XXXXXX)
        chown "$server_user:" "$home"
    fi
    for node in "${nodes[@]}"; do
        mkdir -p "$home/node$node/data"
        if [[ $home != "$dir" ]]; then
            ln -s "$home/node$node" "$dir/node$node"
        fi
        write_settings "$node"
        mkdir -p "$home/node$node/tmp"
        chown -R "$server_user:" "$home/node$node"
    done
    # Only node 1 is initialised; the others receive its data when they join.
    if ! PATH="$PATH:/usr/sbin" mariadb-install-db --no-defaults --datadir="$(node_dir 1)/data" \
        --tmpdir="$(node_dir 1)/tmp" --user="$server_user" --auth-root-authentication-method=normal --skip-test-db \
        >"$dir/install.log" 2>&1; then
        cat "$dir/install.log" >&2
        exit 1
    fi
    launch 1 --wsrep-new-cluster
    # root only over the private sockets: no login without a password on the network.
    sql 1 -e "DROP USER IF EXISTS 'root'@'127.0.0.1', 'root'@'::1', 'root'@'$(hostname)'"
    launch 2
    launch 3
    echo "test cluster running in $dir on $(address 1), $(address 2) and $(address 3), port 3306"
}

# Waits up to TENTHS tenths of a second for process PID to end; false if it did not.
wait_for_end() {
    local pid=$1 tenths=$2
    for _ in $(seq 1 "$tenths"); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    return 1
}

stop_node() {
    local node=$1
    running "$node" || return 0
    local pid
    pid=$(<"$(pidfile "$node")")
    kill -TERM "$pid"
    wait_for_end "$pid" 600 && return 0
    echo "node $node in $dir did not stop; killing it" >&2
    kill -KILL "$pid"
    wait_for_end "$pid" 100 || echo "node $node did not end after SIGKILL" >&2
}

# The nodes' folder under /tmp (see start) goes with the cluster: each DIR/nodeN link becomes
# a folder holding the node's logs, and the rest (about 200 MB of data) is removed.
remove_outside_home() {
    local node home=
    for node in "${nodes[@]}"; do
        if [[ -L $dir/node$node ]]; then
            home=$(dirname "$(readlink "$dir/node$node")")
            rm "$dir/node$node"
            mkdir "$dir/node$node"
            mv "$home/node$node"/*.log "$dir/node$node/" 2>/dev/null || true
        fi
    done
    if [[ $home == /tmp/codbarras-cluster.* ]]; then
        rm -rf "$home"
    fi
}

stop() {
    local any=0
    for node in "${nodes[@]}"; do
        if running "$node"; then
            any=1
            stop_node "$node"
        fi
    done
    remove_outside_home
    if ((any)); then
        echo "test cluster in $dir stopped"
    else
        echo "no test cluster running in $dir"
    fi
}

kill_node() {
    local node=$1
    running "$node" || { echo "node $node is not running in $dir" >&2; exit 1; }
    local pid
    pid=$(<"$(pidfile "$node")")
    kill -KILL "$pid"
    wait_for_end "$pid" 100 && return 0
    echo "node $node did not end after SIGKILL" >&2
    exit 1
}

resume_node() {
    local node=$1
    if running "$node"; then
        echo "node $node already running in $dir"
        return
    fi
    [[ -f $(node_dir "$node")/my.cnf ]] || { echo "no node $node in $dir" >&2; exit 1; }
    launch "$node"
}

status() {
    for node in "${nodes[@]}"; do
        if running "$node"; then
            echo "node $node: $(status_of "$node" wsrep_cluster_status)," \
                "$(status_of "$node" wsrep_local_state_comment)," \
                "cluster size $(status_of "$node" wsrep_cluster_size)"
        else
            echo "node $node: not running"
        fi
    done
}

node_argument() { [[ $# -eq 3 && $3 =~ ^[123]$ ]] || usage; }

case $action in
    start) [[ $# -eq 2 ]] || usage; start ;;
    stop) [[ $# -eq 2 ]] || usage; stop ;;
    status) [[ $# -eq 2 ]] || usage; status ;;
    kill) node_argument "$@"; kill_node "$3" ;;
    resume) node_argument "$@"; resume_node "$3" ;;
    *) usage ;;
esac

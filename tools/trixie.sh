#!/usr/bin/env bash
# Debian 13 ("trixie") on a Debian 12 machine, in minbase chroots that debootstrap makes once:
#
#   tools/trixie.sh test           the Debian 13 leg of CI: a fresh chroot from the cached bare
#                                  base, this checkout copied in, and inside it tools/setup.sh
#                                  tests, the build, its Debian package installed with apt, and
#                                  the plain tests (ctest) in a network namespace of their own
#   tools/trixie.sh server start DIR [--tls|--own-tls] | resume DIR | stop DIR
#                                  tools/test-server.sh on Debian 13's MariaDB server (11.8),
#                                  run from a chroot of its own that is kept in the cache (on
#                                  Debian 13 itself, the system's own server); it listens on
#                                  CODBARRAS_SERVER_ADDRESS, else 127.0.0.48
#
# Runs as root (debootstrap, chroot, mount). The cache is CODBARRAS_TRIXIE_CACHE, else
# /var/cache/codbarras-trixie: base.tar (the bare chroot), server/ (the server's chroot), apt/
# (the packages the chroots downloaded, kept for the next run) and the leg's chroot ci/ while
# it runs. The mounts each chroot needs live in a private mount namespace (unshare -m), so
# none outlives the command or the server that holds it.
# CODBARRAS_TRIXIE_JOBS sets the leg's build jobs (default 2, as tools/test.sh builds).
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
cache=${CODBARRAS_TRIXIE_CACHE:-/var/cache/codbarras-trixie}
server_packages=(mariadb-server mariadb-client openssl hostname)

usage() {
    echo "usage: $0 test | server start DIR [--tls|--own-tls] | server resume DIR | server stop DIR" >&2
    exit 2
}

need_root() {
    ((EUID == 0)) || { echo "$0 needs root (debootstrap, chroot, mount)" >&2; exit 1; }
}

# The mirror this machine's apt takes Debian from.
mirror() {
    local found
    found=$(grep -h -o -m1 -E '^deb +https?://[^ ]+' /etc/apt/sources.list \
        /etc/apt/sources.list.d/*.list 2>/dev/null | awk '{print $2}' | head -n1) || true
    if [[ -z $found ]]; then
        found=$(grep -h -A3 -E '^Types:.*\bdeb\b' /etc/apt/sources.list.d/*.sources 2>/dev/null |
            awk '/^URIs:/ {print $2; exit}') || true
    fi
    echo "${found:-http://deb.debian.org/debian}"
}

# The bare base: debootstrap's minbase trixie, made once and kept as base.tar.
base() {
    [[ -s $cache/base.tar ]] && return
    mkdir -p "$cache"
    command -v debootstrap >/dev/null || "$src/tools/setup.sh" debootstrap
    local fresh=$cache/base.new
    rm -rf --one-file-system "$fresh"
    echo "debootstrap --variant=minbase trixie (once; about 1 minute)"
    if ! debootstrap --variant=minbase trixie "$fresh" "$(mirror)" >"$cache/debootstrap.log" 2>&1; then
        echo "debootstrap failed; its log: $cache/debootstrap.log" >&2
        rm -rf --one-file-system "$fresh"
        exit 1
    fi
    tar -C "$fresh" -cf "$cache/base.tar.new" .
    mv "$cache/base.tar.new" "$cache/base.tar"
    rm -rf --one-file-system "$fresh"
}

# Unpacks the base into $1, with what a real machine has: /etc/hosts and a name of its own.
unpack() {
    local root=$1
    rm -rf --one-file-system "$root"
    mkdir -p "$root"
    tar -C "$root" -xf "$cache/base.tar"
    cp /etc/hosts "$root/etc/hosts"
    local from
    from=$(mirror)
    {
        echo "deb $from trixie main"
        echo "deb $from trixie-updates main"
        # The security archive beside the mirror, where it is Debian's own layout.
        [[ $from == */debian ]] && echo "deb ${from%/debian}/debian-security trixie-security main"
    } >"$root/etc/apt/sources.list"
    mkdir -p "$cache/apt"
}

# The commands of $2 run in the chroot $1, in a private mount namespace with the kernel's file
# systems, apt's downloads kept in the cache, and the extra bind mounts of $3... ("FROM:TO",
# TO inside the chroot). The environment is a clean one, as on a fresh machine.
run_in() {
    local root=$1 script=$2
    shift 2
    unshare -m --propagation private bash -s -- "$root" "$cache/apt" "$script" "$@" <<'INSIDE'
set -euo pipefail
root=$1 apt=$2 script=$3
shift 3
# The chroot's / a mount of its own, as a machine's is: the tests make it private.
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount -t sysfs sys "$root/sys"
for fs in dev dev/pts dev/shm; do
    mkdir -p "$root/$fs"
    mount --bind "/$fs" "$root/$fs"
done
mkdir -p "$root/var/cache/apt/archives"
mount --bind "$apt" "$root/var/cache/apt/archives"
for bind in "$@"; do
    mkdir -p "$root${bind#*:}"
    mount --bind "${bind%%:*}" "$root${bind#*:}"
done
exec chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb USER=root LOGNAME=root SHELL=/bin/bash \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    ${CODBARRAS_SERVER_ADDRESS:+CODBARRAS_SERVER_ADDRESS=$CODBARRAS_SERVER_ADDRESS} \
    ${CODBARRAS_GENERAL_LOG:+CODBARRAS_GENERAL_LOG=$CODBARRAS_GENERAL_LOG} \
    ${CI:+CI=$CI} /bin/bash -c "$script" </dev/null
INSIDE
}

# The server's chroot: the base with Debian 13's MariaDB server, made once.
server_root() {
    local root=$cache/server
    [[ -x $root/usr/sbin/mariadbd && -x $root/usr/bin/openssl ]] && return
    base
    echo "making the MariaDB 11.8 chroot in $root (once)"
    unpack "$root.new"
    run_in "$root.new" "export DEBIAN_FRONTEND=noninteractive && apt-get update -qq &&
        apt-get install -y -qq --no-install-recommends ${server_packages[*]} >/dev/null" >&2
    rm -rf --one-file-system "$root"
    mv "$root.new" "$root"
}

# tools/test-server.sh in the server's chroot, on DIR mounted at its own path there: the
# socket, the logs and the pid file are where the tests look for them, and `stop` finds the
# server by its command line as for any other.
server() {
    [[ $# -ge 2 ]] || usage
    local action=$1 dir=$2
    shift 2
    case $action in
        start | resume) ;;
        stop) exec "$src/tools/test-server.sh" stop "$dir" ;;
        *) usage ;;
    esac
    export CODBARRAS_SERVER_ADDRESS=${CODBARRAS_SERVER_ADDRESS:-127.0.0.48}
    # On Debian 13 itself (its CI leg) the server is the system's own.
    if [[ $( . /etc/os-release && echo "${VERSION_CODENAME:-}") == trixie ]]; then
        exec "$src/tools/test-server.sh" "$action" "$dir" "$@"
    fi
    need_root
    mkdir -p "$cache"
    # One chroot maker at a time: two servers may start side by side.
    exec 9>"$cache/lock"
    flock 9
    server_root
    exec 9>&-
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    # The server keeps the namespace, and its mounts, for as long as it runs.
    run_in "$cache/server" "/codbarras-tools/test-server.sh $action $dir $*" \
        "$src/tools:/codbarras-tools" "$dir:$dir"
}

# The Debian 13 leg of CI.
leg() {
    need_root
    mkdir -p "$cache"
    exec 9>"$cache/lock"
    flock 9
    base
    exec 9>&-
    leg_root=$cache/ci
    local root=$leg_root
    exec 8>"$cache/ci.lock"
    flock -n 8 || { echo "another Debian 13 leg runs in $root" >&2; exit 1; }
    unpack "$root"
    trap 'rm -rf --one-file-system "$leg_root"' EXIT
    # The checkout as it stands, without its build folders: what git tracks or would track.
    mkdir -p "$root/root/codbarras"
    (cd "$src" && git ls-files -z --cached --others --exclude-standard |
        xargs -0 -r sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
        tar --null -T - -cf -) | tar -C "$root/root/codbarras" -xf -
    local jobs=${CODBARRAS_TRIXIE_JOBS:-2}
    local t0=$SECONDS
    CI=${CI:-true} run_in "$root" "cd /root/codbarras && set -e
        echo \"== Debian 13 (\$SECONDS s): tools/setup.sh tests\"
        tools/setup.sh tests
        echo \"== Debian 13 (\$SECONDS s): the build (\$(g++ --version | head -n1), Qt \$(qmake6 -query QT_VERSION 2>/dev/null || echo 6))\"
        cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCODBARRAS_TESTS=ON
        cmake --build build --parallel $jobs
        echo \"== Debian 13 (\$SECONDS s): the package installs\"
        (cd build && cpack >/dev/null)
        apt-get install -y -qq --no-install-recommends ./build/codbarras_*.deb >/dev/null
        codbarras --version
        echo \"== Debian 13 (\$SECONDS s): the tests\"
        export XDG_RUNTIME_DIR=\$PWD/build/runtime
        mkdir -p -m 700 \$XDG_RUNTIME_DIR
        # Its own network: the test servers' addresses stay clear of the Debian 12 leg's.
        # setup_programs checks the Windows build's programs too, which this leg leaves out.
        unshare -n sh -c 'ip link set lo up && exec ctest --test-dir build --output-on-failure \
            --no-tests=error --parallel 2 -E ^setup_programs\$'"
    echo "== Debian 13 leg passed in $((SECONDS - t0)) s"
}

case ${1:-} in
    test) [[ $# -eq 1 ]] || usage; leg ;;
    server) shift; server "$@" ;;
    *) usage ;;
esac

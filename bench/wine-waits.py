#!/usr/bin/env python3
"""Times codbarras.com --run against a plain client under Wine, with and without a slow trigger.

The plain client is bench_floor.exe (bench/floor.cpp, cross-compiled beside the program): the
same libmariadb.dll, plain blocking calls, one stored SELECT * FROM produto and for each
placeholder row the same guarded UPDATE with the affected-rows check. Both run under Wine 8
with a persistent wineserver of their own prefix, on the same private server and the same
table of N rows (narrow shape, every row with the placeholder), put back before every run.

Two series: without a trigger, and with a BEFORE UPDATE trigger doing DO SLEEP(0.001), so
that no UPDATE's answer is there at once and every row waits. In each round every variant
runs once, in an order that turns from round to round. Each run records its wall time, the
wineserver's CPU time (utime + stime of /proc/PID/stat before and after; nothing else runs in
the prefix meanwhile) and the client's CPU time, and is checked to leave no placeholder
behind. The medians, their spread and every run go to OUT.json and OUT.md.

Usage: bench/wine-waits.py [--rows 5000] [--rounds 3] [--program DIR] [--before DIR]
                           [--series none,1ms] [--out build/bench-wine-waits/result]
       bench/wine-waits.py --trace 200 [--program DIR] [--before DIR]
  --program DIR   the folder of codbarras.com and bench_floor.exe (build-windows/program/bin)
  --before DIR    a folder with another codbarras.com (and its libmariadb.dll) to time beside
                  it, e.g. the build before a change
  --trace N       instead of timing: counts the wineserver's requests per row, with the
                  trigger, from a traced wineserver (wineserver -d1) and runs on N and 2N rows
                  (their difference over N rows leaves the start-up out)

The server is private (tools/test-server.sh) on CODBARRAS_SERVER_ADDRESS (default
127.0.0.44), without the general log, with the log written at each commit and flushed once
a second (innodb_flush_log_at_trx_commit=2), so the disk's latency does not hide the clients.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
LOGIN = "bench"
PASSWORD = "bench-password"
DATABASE = "bench"
PLACEHOLDER = "0000000000000"
TICKS = os.sysconf("SC_CLK_TCK")


def sql(socket, statement):
    command = ["mariadb", "--no-defaults", f"--socket={socket}", "--user=root", "--batch",
               "--skip-column-names", DATABASE]
    return subprocess.run(command, input=statement, check=True, capture_output=True,
                          text=True).stdout.strip()


def make_table(socket, rows):
    sql(socket, f"""
        DROP TABLE IF EXISTS produto;
        CREATE TABLE produto (
            Codigo INT NOT NULL, Filial INT NOT NULL, CodigoBarra VARCHAR(13),
            Descricao VARCHAR(60), Preco DECIMAL(10,2), PRIMARY KEY (Codigo, Filial));
        INSERT INTO produto
            SELECT (seq + 1) DIV 2, 1 + seq MOD 2, '{PLACEHOLDER}',
                   CONCAT('Produto de teste número ', seq), (seq MOD 100000) / 100
            FROM seq_1_to_{rows};""")


def put_back(socket, trigger):
    """Every row waits again; the trigger (when the series has one) is made after that."""
    statements = f"""
        DROP TRIGGER IF EXISTS produto_slow;
        UPDATE produto SET CodigoBarra = '{PLACEHOLDER}';"""
    if trigger:
        statements += """
            CREATE TRIGGER produto_slow BEFORE UPDATE ON produto FOR EACH ROW DO SLEEP(0.001);"""
    sql(socket, statements)


def waiting(socket):
    return int(sql(socket, f"SELECT COUNT(*) FROM produto WHERE CodigoBarra = '{PLACEHOLDER}'"))


def wineserver_of(prefix):
    """The pid of the wineserver that serves `prefix` (its environment names the prefix)."""
    wanted = f"WINEPREFIX={prefix}".encode()
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if (entry / "comm").read_text().strip() not in ("wineserver", "wineserver64"):
                continue
            if wanted in (entry / "environ").read_bytes().split(b"\0"):
                return int(entry.name)
        except OSError:
            continue
    sys.exit(f"no wineserver runs for {prefix}")


def cpu_seconds(pid):
    # Fields 14 and 15 (utime, stime) after the command name in brackets.
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def run(command, directory, environment, wineserver):
    server_before = cpu_seconds(wineserver)
    started = time.perf_counter()
    process = subprocess.Popen(command, cwd=directory, env=environment,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - started
    process.returncode = os.waitstatus_to_exitcode(status)
    output = process.stdout.read().decode(errors="replace")
    errors = process.stderr.read().decode(errors="replace")
    server = cpu_seconds(wineserver) - server_before
    if process.returncode != 0:
        sys.exit(f"{command} failed ({process.returncode}): {output}{errors}")
    return {"wall": wall, "wineserver": server, "client": usage.ru_utime + usage.ru_stime,
            "load": float(Path("/proc/loadavg").read_text().split()[0])}


def summary(runs):
    figures = {}
    for key in ("wall", "wineserver", "client"):
        values = [one[key] for one in runs]
        figures[key] = {"median": statistics.median(values), "low": min(values),
                        "high": max(values)}
    figures["runs"] = runs
    return figures


def report(results, arguments, out):
    lines = [f"{arguments.rows} rows, {arguments.rounds} rounds; medians (lowest–highest); "
             "ratios of the medians to the plain client's", "",
             "| trigger | variant | wall (s) | wineserver CPU (s) | client CPU (s) | wall / plain "
             "| wineserver / plain |",
             "|---|---|---:|---:|---:|---:|---:|"]
    for series, variants in results.items():
        plain = variants["plain"]
        for name, figures in variants.items():
            cells = []
            for key in ("wall", "wineserver", "client"):
                f = figures[key]
                cells.append(f"{f['median']:.2f} ({f['low']:.2f}–{f['high']:.2f})")
            ratios = ["", ""]
            if name != "plain":
                ratios = [f"{figures[key]['median'] / plain[key]['median']:.3f}"
                          for key in ("wall", "wineserver")]
            lines.append(f"| {series} | {name} | " + " | ".join(cells + ratios) + " |")
    loads = [one["load"] for variants in results.values() for figures in variants.values()
             for one in figures["runs"]]
    lines += ["", f"load average (1 min) before the runs: {min(loads):.2f} to {max(loads):.2f}"]
    text = "\n".join(lines) + "\n"
    out.parent.mkdir(parents=True, exist_ok=True)
    out.with_suffix(".md").write_text(text)
    out.with_suffix(".json").write_text(json.dumps(
        {"rows": arguments.rows, "rounds": arguments.rounds, "results": results}, indent=1))
    print(text, flush=True)


# The server's own lines about sockets, counted beside the requests.
SOCKET_LINES = {"(socket re-polls)": "sock_reselect(",
                "(socket-event signals)": "signalling events",
                "(would-block results)": "status=c00000a3"}


def requests(trace):
    """Counts of each request in a slice of a wineserver trace ("0024: name( ... )"), and of
    the socket lines of SOCKET_LINES."""
    counts = {}
    for line in trace.splitlines():
        for name, text in SOCKET_LINES.items():
            if text in line:
                counts[name] = counts.get(name, 0) + 1
        head, _, rest = line.partition(": ")
        if len(head) != 4 or "(" not in rest:
            continue
        name = rest.split("(", 1)[0]
        if not name.isidentifier() or rest.startswith(name + "()"):
            continue  # a reply: "name() = ..."
        counts[name] = counts.get(name, 0) + 1
    return counts


def trace_requests(variants, rows, socket, work, environment, prefix):
    """The wineserver's requests per row of each variant, with the trigger."""
    subprocess.run([ROOT / "tools" / "wine-prefix.sh", "stop", prefix], check=False,
                   env=environment)
    log_path = work / "wineserver-trace.log"
    with open(log_path, "wb") as log:
        server = subprocess.Popen(["wineserver", "-f", "-d1", "-p"], env=environment,
                                  stdout=subprocess.DEVNULL, stderr=log)
    try:
        time.sleep(1)
        for command in variants.values():  # warm: the first start of a server reads more
            make_table(socket, rows)
            subprocess.run(command, cwd=work, env=environment, check=True,
                           stdout=subprocess.DEVNULL)
        per_row = {}
        for name, command in variants.items():
            counts = []
            for size in (rows, 2 * rows):
                make_table(socket, size)
                put_back(socket, True)
                start = log_path.stat().st_size
                subprocess.run(command, cwd=work, env=environment, check=True,
                               stdout=subprocess.DEVNULL)
                time.sleep(0.5)
                with open(log_path, "rb") as log:
                    log.seek(start)
                    counts.append(requests(log.read().decode(errors="replace")))
                if waiting(socket) != 0:
                    sys.exit(f"{name} left placeholders")
            names = set(counts[0]) | set(counts[1])
            per_row[name] = {request: (counts[1].get(request, 0) - counts[0].get(request, 0)) / rows
                             for request in names}
    finally:
        subprocess.run(["wineserver", "-k"], env=environment, check=False)
        server.wait()
    requests_seen = sorted({request for figures in per_row.values() for request, count in
                            figures.items() if abs(count) >= 0.05},
                           key=lambda request: (request in SOCKET_LINES,
                                                -max(f.get(request, 0) for f in per_row.values())))
    lines = [f"wineserver requests per row, 1 ms trigger ({rows} and {2 * rows} rows)", "",
             "| request | " + " | ".join(per_row) + " |",
             "|---|" + "---:|" * len(per_row)]
    for request in requests_seen:
        lines.append(f"| {request} | " + " | ".join(f"{per_row[name].get(request, 0):.2f}"
                                                    for name in per_row) + " |")
    lines.append("| **all requests** | " + " | ".join(
        f"{sum(count for request, count in per_row[name].items() if request not in SOCKET_LINES):.2f}"
        for name in per_row) + " |")
    text = "\n".join(lines) + "\n"
    (work / "trace.md").write_text(text)
    print(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=5000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--program", default=str(ROOT / "build-windows" / "program" / "bin"))
    parser.add_argument("--before", help="a folder with another codbarras.com to time beside it")
    parser.add_argument("--series", default="none,1ms", help="none, 1ms or both (none,1ms)")
    parser.add_argument("--out", default=str(ROOT / "build" / "bench-wine-waits" / "result"))
    parser.add_argument("--trace", type=int, help="count the wineserver's requests per row")
    arguments = parser.parse_args()

    program = Path(arguments.program).resolve()
    work = ROOT / "build" / "bench-wine-waits"
    work.mkdir(parents=True, exist_ok=True)
    server = work / "server"
    socket = server / "mysqld.sock"
    prefix = str(work / "wine-prefix")
    address = os.environ.get("CODBARRAS_SERVER_ADDRESS", "127.0.0.44")
    environment = dict(os.environ, CODBARRAS_GENERAL_LOG="0", CODBARRAS_SERVER_ADDRESS=address,
                       WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    variants = {
        "plain": ["wine", str(program / "bench_floor.exe"), address, LOGIN, PASSWORD, DATABASE],
        "program": ["wine", str(program / "codbarras.com"), "--run"],
    }
    if arguments.before:
        variants["before"] = ["wine", str(Path(arguments.before).resolve() / "codbarras.com"),
                              "--run"]
    subprocess.run([ROOT / "tools" / "test-server.sh", "start", server], check=True,
                   env=environment)
    subprocess.run([ROOT / "tools" / "wine-prefix.sh", "start", prefix], check=True,
                   env=environment)
    try:
        sql_root = ["mariadb", "--no-defaults", f"--socket={socket}", "--user=root"]
        subprocess.run(sql_root, check=True, text=True, input=f"""
            SET GLOBAL innodb_flush_log_at_trx_commit = 2;
            CREATE DATABASE IF NOT EXISTS {DATABASE};
            CREATE USER IF NOT EXISTS '{LOGIN}'@'%' IDENTIFIED BY '{PASSWORD}';
            GRANT SELECT, UPDATE ON {DATABASE}.* TO '{LOGIN}'@'%';""")
        (work / "quintrel.txt").write_bytes(
            f"{DATABASE}\r\n{address}\r\n{LOGIN}\r\n{PASSWORD}\r\n".encode())
        if arguments.trace:
            trace_requests(variants, arguments.trace, socket, work, environment, prefix)
            return
        make_table(socket, arguments.rows)
        wineserver = wineserver_of(prefix)
        # One run of each first, so the prefix and the page cache are warm.
        for command in variants.values():
            put_back(socket, False)
            run(command, work, environment, wineserver)
        results = {}
        for series in arguments.series.split(","):
            trigger = series == "1ms"
            samples = {name: [] for name in variants}
            names = list(variants)
            for round_number in range(arguments.rounds):
                shift = round_number % len(names)
                order = names[shift:] + names[:shift]
                for name in order:
                    put_back(socket, trigger)
                    figures = run(variants[name], work, environment, wineserver)
                    left = waiting(socket)
                    if left != 0:
                        sys.exit(f"{name} left {left} placeholders")
                    samples[name].append(figures)
                    print(f"{series:>4} round {round_number + 1} {name:<8} "
                          f"wall {figures['wall']:7.2f} s  wineserver {figures['wineserver']:6.2f} s"
                          f"  client {figures['client']:6.2f} s  (load {figures['load']:.1f})",
                          flush=True)
            results[series] = {name: summary(runs) for name, runs in samples.items()}
            report(results, arguments, Path(arguments.out))
    finally:
        subprocess.run([ROOT / "tools" / "wine-prefix.sh", "stop", prefix], check=False,
                       env=environment)
        subprocess.run([ROOT / "tools" / "test-server.sh", "stop", server], check=False,
                       env=environment)


if __name__ == "__main__":
    main()

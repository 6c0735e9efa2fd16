#!/usr/bin/env python3
"""Runs the fill benchmark against the round trip to the server: wall time, CPU and memory.

The server is bench/run.py's private one on 127.0.0.44; for every round trip above zero the
clients reach it through bench_relay on 127.0.0.47 (bench/relay.cpp), which hands every chunk
on half the round trip after it came, in each direction. A round trip of 0 is the loopback
itself, without the relay. The table is made once per size (bench/run.py's shapes) and the
rows that waited get the placeholder back before every run, so every run writes the same rows.

The variants:

  floor    bench_floor: one stored SELECT, then one UPDATE per round trip
  batched  bench_floor with a fixed batch (--batch, 100): the same UPDATEs, each its own
           autocommitted statement, sent together in one request (CLIENT_MULTI_STATEMENTS)
           and every answer checked on its own
  transacted  bench_floor with --batch and `transaction`: the same UPDATEs, each request
           START TRANSACTION, --batch of them and COMMIT, so a durable server flushes once a
           request
  set      bench_set: one UPDATE computing every waiting row's EAN-13 in SQL; the lower bound,
           not what the program does
  fill     bench_fill: the program's fill run through its own libraries
  program  codbarras --run
  wine     codbarras.com --run under Wine (with --wine DIR, the Windows build's bin/), in a
           prefix of its own whose wineserver stays up for the whole series

Runs that take long are cut down: a variant whose run took more than --most-seconds gets no
further rounds at that round trip and is not run at longer ones; a run that passes --longest
seconds is stopped and recorded as such (the table gets its placeholders back before the next).
In each round every variant runs once, in an order that turns from round to round. Every run
is checked to leave no placeholder. The results go to OUT.json and OUT.md after each round trip.

Usage: bench/distance.py [--shape narrow|shop] [--sizes 2000] [--rtts 0,2,10,20,50] [--rounds 3]
                         [--variants floor,batched,set,program] [--out docs/benchmark-distance]
                         [--build build]
Run it in a network namespace of its own (both addresses are on the loopback).
"""

import argparse
import json
import os
import subprocess
import sys
import time
from pathlib import Path

import run

RELAY_ADDRESS = "127.0.0.47"
PLACEHOLDER = "0000000000000"


def waiting_rows(shape):
    """The WHERE of the rows that wait for a barcode when the table is made."""
    return f"Codigo MOD {run.WAITING_EVERY} = 0" if shape == "shop" else "TRUE"


def set_based_update():
    # The program's barcode: "7", the code as eleven digits, the check digit.
    barcode = run.ean13("CONCAT('7', LPAD(Codigo, 11, '0'))")
    return f"UPDATE produto SET CodigoBarra = {barcode} WHERE CodigoBarra = '{PLACEHOLDER}'"


def commands(host, batch, wine):
    build = run.BUILD
    login = [host, run.LOGIN, run.PASSWORD, run.DATABASE]
    return {
        "wine": ["/usr/bin/wine", Path(wine or ".").resolve() / "codbarras.com", "--run"],
        "floor": [build / "bench" / "bench_floor", *login],
        "batched": [build / "bench" / "bench_floor", *login, str(batch)],
        "transacted": [build / "bench" / "bench_floor", *login, str(batch), "transaction"],
        "set": [build / "bench" / "bench_set", *login, set_based_update()],
        "fill": [build / "bench" / "bench_fill"],
        "program": [build / "app" / "codbarras", "--run"],
    }


def measure(command, directory, longest):
    """bench_peak's figures, or None when the run passed `longest` seconds and was stopped."""
    process = subprocess.Popen([run.BUILD / "bench" / "bench_peak", *command], cwd=directory,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                               start_new_session=True)
    try:
        _, errors = process.communicate(timeout=longest)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, 9)
        process.communicate()
        return None
    lines = errors.strip().splitlines()
    if process.returncode != 0 or not lines or not lines[-1].startswith("peak: "):
        sys.exit(f"{command[0]} failed: {errors}")
    wall, cpu, rss_kib = lines[-1].split()[1:]
    return float(wall), float(cpu), int(rss_kib) / 1024


class Relay:
    """bench_relay for one round trip, from start to stop."""

    def __init__(self, rtt):
        self.process = subprocess.Popen(
            [run.BUILD / "bench" / "bench_relay", RELAY_ADDRESS, run.ADDRESS, str(rtt)],
            stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "ready":
            sys.exit("the relay did not start")

    def stop(self):
        self.process.terminate()
        self.process.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--shape", choices=("narrow", "shop"), default="narrow")
    parser.add_argument("--sizes", default="2000")
    parser.add_argument("--rtts", default="0,2,10,20,50", help="round trips in ms")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--variants", default="floor,batched,set,program")
    parser.add_argument("--batch", type=int, default=100, help="the batched floor's statements")
    parser.add_argument("--most-seconds", type=float, default=45)
    parser.add_argument("--longest", type=float, default=150)
    parser.add_argument("--commit", choices=("durable", "lazy"), default="durable",
                        help="durable: the server's defaults (innodb_flush_log_at_trx_commit=1); "
                             "lazy: innodb_flush_log_at_trx_commit=2")
    parser.add_argument("--out", default=str(run.ROOT / "docs" / "benchmark-distance"))
    parser.add_argument("--build", default=str(run.ROOT / "build"))
    parser.add_argument("--wine", help="bin/ of the Windows build, for the variant wine")
    arguments = parser.parse_args()
    run.BUILD = Path(arguments.build).resolve()
    sizes = [int(size) for size in arguments.sizes.split(",")]
    rtts = [float(rtt) for rtt in arguments.rtts.split(",")]
    chosen = arguments.variants.split(",")

    work, socket = run.start_server("codbarras-distance.")
    prefix = work / "wine-prefix"
    if "wine" in chosen:
        os.environ.update(WINEPREFIX=str(prefix), WINEDEBUG="-all",
                          WINEDLLOVERRIDES="mscoree,mshtml=")
        subprocess.run([run.ROOT / "tools" / "wine-prefix.sh", "start", prefix], check=True)
    results = {}
    tables = {}
    try:
        run.sql(socket, f"""
            CREATE DATABASE {run.DATABASE};
            CREATE USER '{run.LOGIN}'@'%' IDENTIFIED BY '{run.PASSWORD}';
            GRANT SELECT, UPDATE ON {run.DATABASE}.* TO '{run.LOGIN}'@'%';""")
        if arguments.commit == "lazy":
            run.sql(socket, "SET GLOBAL innodb_flush_log_at_trx_commit = 2")
        arguments.server = dict(line.split("\t") for line in run.sql(socket, """
            SHOW GLOBAL VARIABLES WHERE Variable_name IN ('innodb_flush_log_at_trx_commit',
                'sync_binlog', 'log_bin', 'autocommit', 'version')""").splitlines())
        reset = (f"UPDATE produto SET CodigoBarra = '{PLACEHOLDER}' "
                 f"WHERE {waiting_rows(arguments.shape)}")
        for rows in sizes:
            run.generate(socket, rows, arguments.shape)
            tables[rows] = {"answer MiB": run.answer_mib(socket), "waiting": run.waiting(socket)}
            results[rows] = {}
            given_up = set()  # variants too slow for longer round trips
            for rtt in rtts:
                relay = Relay(rtt) if rtt > 0 else None
                host = RELAY_ADDRESS if relay else run.ADDRESS
                (work / "quintrel.txt").write_text(
                    f"{run.DATABASE}\n{host}\n{run.LOGIN}\n{run.PASSWORD}\n")
                variants = {name: command for name, command
                            in commands(host, arguments.batch, arguments.wine).items()
                            if name in chosen and name not in given_up}
                samples = {name: [] for name in variants}
                stopped = {}
                enough = set()
                try:
                    for round_number in range(arguments.rounds):
                        names = list(variants)
                        order = names if round_number % 2 == 0 else names[::-1]
                        for name in order:
                            if name in enough:
                                continue
                            run.sql(socket, reset, run.DATABASE)
                            if run.waiting(socket) != tables[rows]["waiting"]:
                                sys.exit("the placeholders did not come back")
                            load = float(Path("/proc/loadavg").read_text().split()[0])
                            figures = measure(variants[name], work, arguments.longest)
                            if figures is None:
                                stopped[name] = arguments.longest
                                enough.add(name)
                                given_up.add(name)
                                print(f"{rows:>7} rows  rtt {rtt:4g} ms  round {round_number + 1}  "
                                      f"{name:<8} stopped after {arguments.longest:.0f} s",
                                      flush=True)
                                continue
                            wall, cpu, rss = figures
                            left = run.waiting(socket)
                            if left != 0:
                                sys.exit(f"{name} left {left} placeholders at {rows} rows")
                            samples[name].append({"wall": wall, "cpu": cpu, "rss": rss,
                                                  "load": load})
                            print(f"{rows:>7} rows  rtt {rtt:4g} ms  round {round_number + 1}  "
                                  f"{name:<8} wall {wall:8.2f} s  cpu {cpu:6.2f} s  "
                                  f"rss {rss:6.1f} MiB  (load {load:.1f})", flush=True)
                            if wall > arguments.most_seconds:
                                enough.add(name)
                                given_up.add(name)
                finally:
                    if relay:
                        relay.stop()
                results[rows][rtt] = {name: run.summary(runs)
                                      for name, runs in samples.items() if runs}
                for name, seconds in stopped.items():
                    if not samples[name]:
                        results[rows][rtt][name] = {"stopped after": seconds}
                report(results, tables, arguments)
    finally:
        if "wine" in chosen:
            subprocess.run([run.ROOT / "tools" / "wine-prefix.sh", "stop", prefix], check=False)
        run.stop_server(work)


def report(results, tables, arguments):
    out = Path(arguments.out)
    out.parent.mkdir(parents=True, exist_ok=True)
    out.with_suffix(".json").write_text(json.dumps(
        {"shape": arguments.shape, "commit": arguments.commit, "batch": arguments.batch,
         "server": arguments.server,
         "rounds": arguments.rounds, "cores": os.cpu_count(),
         "tables": {str(rows): table for rows, table in tables.items()},
         "results": {str(rows): {f"{rtt:g}": variants for rtt, variants in by_rtt.items()}
                     for rows, by_rtt in results.items()}}, indent=2))

    def spread(figures, key, digits):
        return (f"{figures[key]:.{digits}f} ({figures[key + ' min']:.{digits}f}–"
                f"{figures[key + ' max']:.{digits}f})")

    lines = [f"Table shape: {arguments.shape}; commits: {arguments.commit}; batched floor: "
             f"{arguments.batch} statements a request. Medians, with the lowest and highest run "
             "in brackets; the ratios are of the medians.", "",
             "| rows | waiting | round trip (ms) | variant | runs | wall (s) | CPU (s) | "
             "peak RSS (MiB) | wall / same at 0 ms | (far − near) / RTT | wall / batched floor | "
             "wall / transacted floor |",
             "|---:|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for rows, by_rtt in results.items():
        near = by_rtt.get(0.0, {})
        for rtt, variants in by_rtt.items():
            floors = {floor: variants[floor]["wall"] for floor in ("batched", "transacted")
                      if "wall" in variants.get(floor, {})}
            for name, figures in variants.items():
                head = f"| {rows:,} | {tables[rows]['waiting']:,} | {rtt:g} | {name} |"
                if "stopped after" in figures:
                    lines.append(f"{head} 0 | stopped after {figures['stopped after']:.0f} s "
                                 "| | | | | | |")
                    continue
                far = rtt > 0 and "wall" in near.get(name, {})
                to_near = f"{figures['wall'] / near[name]['wall']:.2f}" if far else ""
                trips = (f"{(figures['wall'] - near[name]['wall']) * 1000 / rtt:.1f}"
                         if far else "")
                to_floors = " | ".join(f"{figures['wall'] / floors[floor]:.2f}"
                                       if floor in floors and name != floor else ""
                                       for floor in ("batched", "transacted"))
                lines.append(f"{head} {len(figures['runs'])} | {spread(figures, 'wall', 2)} | "
                             f"{spread(figures, 'cpu', 2)} | {spread(figures, 'rss', 1)} | "
                             f"{to_near} | {trips} | {to_floors} |")
    table = "\n".join(lines) + "\n"
    out.with_suffix(".md").write_text(table)
    print(table, flush=True)


if __name__ == "__main__":
    main()

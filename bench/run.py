#!/usr/bin/env python3
"""Runs the fill benchmark: the program against the floor of the protocol.

For each table size, several rounds; in each round every variant runs on a freshly
generated table `produto` (N rows, all with the placeholder barcode, a description and a
price, primary key (Codigo, Filial)), in an order that alternates from round to round:

  floor    bench_floor: one stored SELECT, a walk, one UPDATE per row, nothing else
  fill     bench_fill: the program's fill run through its own libraries
  program  codbarras --run: the executable, which also loads the window toolkit
  window   bench_window: a press of "Ok" in the main window (progress box included), on Qt's
           offscreen platform

Each run is measured from the outside: wall time, client CPU time (user + system) and peak
resident memory of the process. The medians and the program-to-floor ratios are written to
OUT.json and OUT.md, and printed.

Usage: bench/run.py [--sizes 10000,100000,1000000] [--rounds 5,5,3] [--out docs/benchmark]
                    [--variants floor,fill,program]
Build first: cmake -S . -B build -DCODBARRAS_BENCHMARKS=ON && cmake --build build. The server is a private one on 127.0.0.44:3306
(tools/test-server.sh), with durable commits and without the general log.
"""

import argparse
import json
import os
import platform
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = ROOT / "build"
ADDRESS = "127.0.0.44"  # beside the tests' server on 127.0.0.42
LOGIN = "bench"
PASSWORD = "bench-password"
DATABASE = "bench"


def sql(socket, statement, database=None):
    command = ["mariadb", "--no-defaults", f"--socket={socket}", "--user=root", "--batch",
               "--skip-column-names"]
    if database:
        command.append(database)
    return subprocess.run(command, input=statement, text=True, check=True,
                          capture_output=True).stdout.strip()


def generate(socket, rows):
    sql(socket, f"""
        DROP TABLE IF EXISTS produto;
        CREATE TABLE produto (
            Codigo INT NOT NULL, Filial INT NOT NULL, CodigoBarra VARCHAR(13),
            Descricao VARCHAR(60), Preco DECIMAL(10,2), PRIMARY KEY (Codigo, Filial));
        INSERT INTO produto
            SELECT (seq + 1) DIV 2, 1 + seq MOD 2, '0000000000000',
                   CONCAT('Produto de teste número ', seq), (seq MOD 100000) / 100
            FROM seq_1_to_{rows};
        """, DATABASE)


def measure(command, directory):
    """Runs a command to its end; returns wall seconds, CPU seconds and peak RSS in MiB."""
    start = time.perf_counter()
    process = subprocess.Popen(command, cwd=directory, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    error = process.stderr.read().decode()
    process.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{command[0]} failed: {error}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default="10000,100000,1000000")
    parser.add_argument("--rounds", default="5,5,3",
                        help="rounds for each size, or one number for all")
    parser.add_argument("--out", default=str(ROOT / "docs" / "benchmark"))
    parser.add_argument("--variants", default="floor,fill,program")
    arguments = parser.parse_args()
    sizes = [int(size) for size in arguments.sizes.split(",")]
    rounds = [int(count) for count in arguments.rounds.split(",")]
    rounds = rounds * len(sizes) if len(rounds) == 1 else rounds
    if len(rounds) != len(sizes):
        sys.exit("give one number of rounds, or one for each size")

    work = Path(tempfile.mkdtemp(prefix="codbarras-bench."))
    server = work / "server"
    socket = server / "mysqld.sock"
    environment = dict(os.environ, CODBARRAS_GENERAL_LOG="0", CODBARRAS_SERVER_ADDRESS=ADDRESS)
    subprocess.run([ROOT / "tools" / "test-server.sh", "start", server], check=True, env=environment)
    try:
        sql(socket, f"""
            CREATE DATABASE {DATABASE};
            CREATE USER '{LOGIN}'@'%' IDENTIFIED BY '{PASSWORD}';
            GRANT SELECT, UPDATE ON {DATABASE}.* TO '{LOGIN}'@'%';""")
        (work / "quintrel.txt").write_text(f"{DATABASE}\n{ADDRESS}\n{LOGIN}\n{PASSWORD}\n")
        variants = {
            "floor": [BUILD / "bench" / "bench_floor", ADDRESS, LOGIN, PASSWORD, DATABASE],
            "fill": [BUILD / "bench" / "bench_fill"],
            "program": [BUILD / "app" / "codbarras", "--run"],
            "window": [BUILD / "bench" / "bench_window"],
        }
        chosen = arguments.variants.split(",")
        if "floor" not in chosen:
            sys.exit("the floor must be measured too")
        variants = {name: command for name, command in variants.items() if name in chosen}
        results = {}
        for rows, round_count in zip(sizes, rounds):
            samples = {name: [] for name in variants}
            for round_number in range(round_count):
                names = list(variants)
                order = names if round_number % 2 == 0 else names[::-1]
                for name in order:
                    generate(socket, rows)
                    wall, cpu, rss = measure(variants[name], work)
                    left = sql(socket, "SELECT COUNT(*) FROM produto WHERE CodigoBarra = '0000000000000'",
                               DATABASE)
                    if left != "0":
                        sys.exit(f"{name} left {left} placeholders at {rows} rows")
                    samples[name].append({"wall": wall, "cpu": cpu, "rss": rss})
                    print(f"{rows:>9} rows  round {round_number + 1}  {name:<8} "
                          f"wall {wall:8.2f} s  cpu {cpu:7.2f} s  rss {rss:7.1f} MiB", flush=True)
            results[rows] = {
                name: {measure_name: statistics.median(sample[measure_name] for sample in runs)
                       for measure_name in ("wall", "cpu", "rss")}
                for name, runs in samples.items()
            }
        report(results, arguments, Path(arguments.out))
    finally:
        subprocess.run([ROOT / "tools" / "test-server.sh", "stop", server], check=False)


def report(results, arguments, out):
    machine = {
        "processor": next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo")
                           if line.startswith("model name")), platform.processor()),
        "cores": os.cpu_count(),
        "memory GiB": round(os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30, 1),
        "system": platform.platform(),
        "rounds": dict(zip(arguments.sizes.split(","), arguments.rounds.split(",")))
        if "," in arguments.rounds else arguments.rounds,
    }
    out.parent.mkdir(parents=True, exist_ok=True)
    out.with_suffix(".json").write_text(json.dumps({"machine": machine, "results": results}, indent=2))
    lines = ["| rows | variant | wall (s) | CPU (s) | peak RSS (MiB) | wall / floor | CPU / floor | RSS / floor |",
             "|---:|---|---:|---:|---:|---:|---:|---:|"]
    for rows, variants in results.items():
        floor = variants["floor"]
        for name, figures in variants.items():
            ratios = ("", "", "") if name == "floor" else tuple(
                f"{figures[key] / floor[key]:.3f}" for key in ("wall", "cpu", "rss"))
            lines.append(f"| {rows:,} | {name} | {figures['wall']:.2f} | {figures['cpu']:.2f} | "
                         f"{figures['rss']:.1f} | {ratios[0]} | {ratios[1]} | {ratios[2]} |")
    table = "\n".join(lines) + "\n"
    out.with_suffix(".md").write_text(table)
    print(table)


if __name__ == "__main__":
    main()

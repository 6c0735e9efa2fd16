#!/usr/bin/env python3
"""Runs the fill benchmark: the program against the floor of the protocol.

For each table size, several rounds; in each round every variant runs on a freshly
generated table `produto` of N rows, in an order that alternates from round to round. Two
shapes of table (--shape):

  narrow   every row with the placeholder barcode, a description and a price; primary key
           (Codigo, Filial)
  shop     a shop's catalogue: 24 columns (descriptions, prices, stock, tax codes, dates...)
           and a 20 KiB photo (MEDIUMBLOB of random bytes) per product, about 20.5 KiB a row;
           one row in ten waits for a barcode, the others hold real EAN-13 codes. 20,000 rows
           make about 400 MiB.

The variants:

  floor    bench_floor: one stored SELECT, a walk, one UPDATE per row, nothing else
  fill     bench_fill: the program's fill run through its own libraries
  program  codbarras --run: the executable, which also loads the window toolkit
  window   bench_window: a press of "Ok" in the main window (progress box included), on Qt's
           offscreen platform

Each run is measured from the outside: wall time, client CPU time (user + system) and peak
resident memory of the process. The medians, their spread (lowest and highest run), every
run, the load of the machine before each run, the ratios of the medians to the floor's and
the size of the data in the SELECT's answer are written to OUT.json and OUT.md (after each
size, so a broken run keeps what it measured), and printed.

With --tls the server offers TLS (tools/test-server.sh start DIR --tls): the program and the
floor then both run encrypted, the server's certificate not verified.

Usage: bench/run.py [--shape narrow|shop] [--sizes 10000,100000,1000000] [--rounds 5,5,3]
                    [--out docs/benchmark] [--variants floor,fill,program] [--tls]
Build first: cmake -S . -B build -DCODBARRAS_BENCHMARKS=ON && cmake --build build. The server
is a private one on 127.0.0.44:3306 (tools/test-server.sh), with durable commits and without
the general log. Other servers on the machine may use that address too: run it in a network
namespace of its own, e.g. unshare -n bash -c 'ip link set lo up && bench/run.py ...'.
"""

import argparse
import json
import os
import platform
import shutil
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


def start_server(prefix, tls=False):
    """Starts a private server on ADDRESS in a new folder under /tmp, without the general log;
    returns the folder and the server's socket."""
    work = Path(tempfile.mkdtemp(prefix=prefix))
    environment = dict(os.environ, CODBARRAS_GENERAL_LOG="0", CODBARRAS_SERVER_ADDRESS=ADDRESS)
    subprocess.run([ROOT / "tools" / "test-server.sh", "start", work / "server"]
                   + (["--tls"] if tls else []), check=True, env=environment,
                   stdout=subprocess.DEVNULL)
    return work, work / "server" / "mysqld.sock"


def stop_server(work):
    """Stops the server start_server started and removes its folder."""
    subprocess.run([ROOT / "tools" / "test-server.sh", "stop", work / "server"], check=False,
                   stdout=subprocess.DEVNULL)
    shutil.rmtree(work, ignore_errors=True)


def sql(socket, statement, database=None):
    # In the clear over the socket, so that the server's count of TLS sessions is the
    # measured program's alone.
    command = ["mariadb", "--no-defaults", f"--socket={socket}", "--user=root", "--batch",
               "--skip-column-names", "--skip-ssl"]
    if database:
        command.append(database)
    return subprocess.run(command, input=statement, text=True, check=True,
                          capture_output=True).stdout.strip()


def generate(socket, rows, shape):
    if shape == "shop":
        generate_shop(socket, rows)
        return
    sql(socket, f"""
        DROP TABLE IF EXISTS produto;
        CREATE TABLE produto (
            Codigo INT NOT NULL, Filial INT NOT NULL, CodigoBarra VARCHAR(13),
            Descricao VARCHAR(60), Preco DECIMAL(10,2), PRIMARY KEY (Codigo, Filial));
        """ + ("" if rows == 0 else f"""
        INSERT INTO produto
            SELECT (seq + 1) DIV 2, 1 + seq MOD 2, '0000000000000',
                   CONCAT('Produto de teste número ', seq), (seq MOD 100000) / 100
            FROM seq_1_to_{rows};
        """), DATABASE)


PHOTO_BYTES = 20 * 1024
WAITING_EVERY = 10  # one product in ten waits for its barcode


def ean13(body):
    """An SQL expression for the EAN-13 code of a 12-digit text `body`: body and check digit."""
    weighted = " + ".join(f"SUBSTRING({body}, {i + 1}, 1) * {1 if i % 2 == 0 else 3}"
                          for i in range(12))
    return f"CONCAT({body}, (10 - ({weighted}) MOD 10) MOD 10)"


def generate_shop(socket, rows):
    # RANDOM_BYTES gives at most 1024 bytes a call: a photo is twenty calls, each its own
    # random bytes, so nothing in it repeats.
    photo = "CONCAT(" + ", ".join(["RANDOM_BYTES(1024)"] * (PHOTO_BYTES // 1024)) + ")"
    barcode = ean13("CONCAT('789', LPAD(seq, 9, '0'))")
    sql(socket, f"""
        DROP TABLE IF EXISTS produto;
        CREATE TABLE produto (
            Codigo INT NOT NULL, Filial INT NOT NULL, CodigoBarra VARCHAR(13),
            Descricao VARCHAR(60), DescricaoReduzida VARCHAR(30), Referencia VARCHAR(20),
            Unidade CHAR(2), Marca VARCHAR(30), Grupo INT, Subgrupo INT, Fornecedor INT,
            PrecoCusto DECIMAL(10,2), PrecoVenda DECIMAL(10,2), PrecoPromocao DECIMAL(10,2),
            Estoque DECIMAL(12,3), EstoqueMinimo DECIMAL(12,3), NCM CHAR(8), CFOP CHAR(4),
            CST CHAR(3), AliquotaICMS DECIMAL(5,2), Ativo TINYINT, DataCadastro DATETIME,
            Observacao VARCHAR(200), Foto MEDIUMBLOB, PRIMARY KEY (Codigo, Filial));
        INSERT INTO produto
            SELECT seq, 1,
                   IF(seq MOD {WAITING_EVERY} = 0, '0000000000000', {barcode}),
                   CONCAT('Produto de catálogo número ', seq, ' tamanho ', seq MOD 7),
                   CONCAT('Prod. ', seq), CONCAT('REF-', LPAD(seq * 7919 MOD 1000000, 6, '0')),
                   ELT(1 + seq MOD 4, 'UN', 'CX', 'KG', 'PC'),
                   CONCAT('Marca ', seq MOD 150), 1 + seq MOD 40, 1 + seq MOD 300,
                   1 + seq MOD 500, (seq * 37 MOD 100000) / 100, (seq * 53 MOD 150000) / 100,
                   IF(seq MOD 5 = 0, (seq * 29 MOD 90000) / 100, NULL),
                   (seq * 13 MOD 1000000) / 1000, (seq MOD 50) / 1,
                   LPAD(seq * 104729 MOD 100000000, 8, '0'),
                   ELT(1 + seq MOD 3, '5102', '5405', '6102'),
                   ELT(1 + seq MOD 4, '000', '020', '060', '040'),
                   ELT(1 + seq MOD 4, 0, 7, 12, 18), seq MOD 20 <> 0,
                   '2020-01-01' + INTERVAL seq MINUTE,
                   IF(seq MOD 3 = 0, CONCAT('Observação do produto ', seq,
                                            ': guardar em local seco e arejado.'), NULL),
                   {photo}
            FROM seq_1_to_{rows};
        """, DATABASE)


def answer_mib(socket):
    """The size of the values that `SELECT * FROM produto` sends, in MiB (without the
    protocol's few bytes of framing per row and value)."""
    columns = sql(socket, f"""
        SELECT COLUMN_NAME FROM information_schema.COLUMNS
        WHERE TABLE_SCHEMA = '{DATABASE}' AND TABLE_NAME = 'produto'""").split()
    total = " + ".join(f"COALESCE(LENGTH(`{column}`), 0)" for column in columns)
    return float(sql(socket, f"SELECT COALESCE(SUM({total}), 0) / 1048576 FROM produto",
                     DATABASE))


def waiting(socket):
    return int(sql(socket, "SELECT COUNT(*) FROM produto WHERE CodigoBarra = '0000000000000'",
                   DATABASE))


def tls_sessions(socket):
    return int(sql(socket, "SHOW GLOBAL STATUS LIKE 'Ssl_accepts'").split()[1])


def measure(command, directory):
    """Runs a command to its end; returns wall seconds, CPU seconds and peak RSS in MiB.

    Through bench_peak: Linux keeps a process's peak resident memory across exec, so a child
    started straight from this script would report at least this script's own 14 MiB."""
    process = subprocess.run([BUILD / "bench" / "bench_peak", *command], cwd=directory,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    lines = process.stderr.strip().splitlines()
    if process.returncode != 0 or not lines or not lines[-1].startswith("peak: "):
        sys.exit(f"{command[0]} failed: {process.stderr}")
    wall, cpu, rss_kib = lines[-1].split()[1:]
    return float(wall), float(cpu), int(rss_kib) / 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--shape", choices=("narrow", "shop"), default="narrow")
    parser.add_argument("--sizes", help="rows for each table (narrow: 10000,100000,1000000; "
                                        "shop: 20000)")
    parser.add_argument("--rounds", default="5,5,3",
                        help="rounds for each size, or one number for all")
    parser.add_argument("--out", default=str(ROOT / "docs" / "benchmark"))
    parser.add_argument("--variants", default="floor,fill,program")
    parser.add_argument("--commit", choices=("durable", "lazy"), default="durable",
                        help="durable: each commit waits for its log on disk, as a shop's server "
                             "runs; lazy: innodb_flush_log_at_trx_commit=2, the log is written at "
                             "each commit but flushed once a second, so the wall time shows the "
                             "round trips and the client rather than a disk that others share")
    parser.add_argument("--tls", action="store_true",
                        help="the server offers TLS, so every session is encrypted")
    arguments = parser.parse_args()
    if arguments.sizes is None:
        arguments.sizes = "20000" if arguments.shape == "shop" else "10000,100000,1000000"
    sizes = [int(size) for size in arguments.sizes.split(",")]
    rounds = [int(count) for count in arguments.rounds.split(",")]
    rounds = rounds * len(sizes) if len(rounds) == 1 else rounds
    if len(rounds) != len(sizes):
        sys.exit("give one number of rounds, or one for each size")
    arguments.rounds = ",".join(str(count) for count in rounds)

    work, socket = start_server("codbarras-bench.", arguments.tls)
    try:
        sql(socket, f"""
            CREATE DATABASE {DATABASE};
            CREATE USER '{LOGIN}'@'%' IDENTIFIED BY '{PASSWORD}';
            GRANT SELECT, UPDATE ON {DATABASE}.* TO '{LOGIN}'@'%';""")
        if arguments.commit == "lazy":
            sql(socket, "SET GLOBAL innodb_flush_log_at_trx_commit = 2")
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
        tables = {}
        for rows, round_count in zip(sizes, rounds):
            samples = {name: [] for name in variants}
            for round_number in range(round_count):
                names = list(variants)
                order = names if round_number % 2 == 0 else names[::-1]
                for name in order:
                    started = time.perf_counter()
                    generate(socket, rows, arguments.shape)
                    generation = time.perf_counter() - started
                    if rows not in tables:
                        tables[rows] = {"answer MiB": answer_mib(socket),
                                        "waiting": waiting(socket)}
                    load = float(Path("/proc/loadavg").read_text().split()[0])
                    handshakes = tls_sessions(socket)
                    wall, cpu, rss = measure(variants[name], work)
                    if tls_sessions(socket) == handshakes and arguments.tls:
                        sys.exit(f"{name} did not encrypt its session")
                    left = waiting(socket)
                    if left != 0:
                        sys.exit(f"{name} left {left} placeholders at {rows} rows")
                    samples[name].append({"wall": wall, "cpu": cpu, "rss": rss, "load": load})
                    print(f"{rows:>9} rows  round {round_number + 1}  {name:<8} "
                          f"wall {wall:8.2f} s  cpu {cpu:7.2f} s  rss {rss:7.1f} MiB  "
                          f"(load {load:.1f}, table made in {generation:.0f} s)", flush=True)
            results[rows] = {name: summary(runs) for name, runs in samples.items()}
            report(results, tables, arguments, Path(arguments.out))
    finally:
        stop_server(work)


def summary(runs):
    """Median, lowest and highest of each measure, and the runs themselves."""
    figures = {}
    for key in ("wall", "cpu", "rss"):
        values = [run[key] for run in runs]
        figures[key] = statistics.median(values)
        figures[key + " min"] = min(values)
        figures[key + " max"] = max(values)
    figures["runs"] = runs
    return figures


def report(results, tables, arguments, out):
    machine = {
        "processor": next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo")
                           if line.startswith("model name")), platform.processor()),
        "cores": os.cpu_count(),
        "memory GiB": round(os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30, 1),
        "system": platform.platform(),
        "rounds": dict(zip(arguments.sizes.split(","), arguments.rounds.split(","))),
    }
    out.parent.mkdir(parents=True, exist_ok=True)
    out.with_suffix(".json").write_text(json.dumps(
        {"machine": machine, "shape": arguments.shape, "commit": arguments.commit,
         "tls": arguments.tls,
         "tables": {str(rows): table for rows, table in tables.items()},
         "results": {str(rows): variants for rows, variants in results.items()}}, indent=2))

    def spread(figures, key, digits):
        return (f"{figures[key]:.{digits}f} ({figures[key + ' min']:.{digits}f}–"
                f"{figures[key + ' max']:.{digits}f})")

    tls = "; sessions encrypted (TLS)" if arguments.tls else ""
    lines = [f"Table shape: {arguments.shape}; commits: {arguments.commit}{tls}. Medians, with the lowest and highest run in "
             "brackets; the ratios are of the medians.", "",
             "| rows | answer (MiB) | variant | runs | wall (s) | CPU (s) | peak RSS (MiB) | "
             "wall / floor | CPU / floor | RSS / floor |",
             "|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|"]
    for rows, variants in results.items():
        floor = variants["floor"]
        for name, figures in variants.items():
            ratios = ("", "", "") if name == "floor" else tuple(
                f"{figures[key] / floor[key]:.3f}" for key in ("wall", "cpu", "rss"))
            lines.append(f"| {rows:,} | {tables[rows]['answer MiB']:.1f} | {name} | "
                         f"{len(figures['runs'])} | {spread(figures, 'wall', 2)} | "
                         f"{spread(figures, 'cpu', 2)} | {spread(figures, 'rss', 1)} | "
                         f"{ratios[0]} | {ratios[1]} | {ratios[2]} |")
    table = "\n".join(lines) + "\n"
    out.with_suffix(".md").write_text(table)
    print(table, flush=True)


if __name__ == "__main__":
    main()

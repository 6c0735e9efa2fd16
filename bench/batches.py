#!/usr/bin/env python3
"""Shows how a press's batches follow the link: for each round trip, one `codbarras --run` on a
fresh narrow table, and from the server's general log (kept in a table, with microseconds)
every request the press made before its first UPDATE, the UPDATEs of each request that carried
them and when the server began it.

Usage: bench/batches.py [--rows 2000,20000] [--rtts 0,20,50] [--commit durable|lazy]
                        [--build build]
Run it in a network namespace of its own, as bench/distance.py.
"""

import argparse
import sys
from pathlib import Path

import distance
import run


def commit_count(socket):
    return int(run.sql(socket, "SHOW GLOBAL STATUS LIKE 'Com_commit'").split()[1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", default="2000")
    parser.add_argument("--rtts", default="0,20,50")
    parser.add_argument("--commit", choices=("durable", "lazy"), default="lazy")
    parser.add_argument("--build", default=str(run.ROOT / "build"))
    arguments = parser.parse_args()
    run.BUILD = Path(arguments.build).resolve()

    work, socket = run.start_server("codbarras-batches.")
    try:
        run.sql(socket, f"""
            CREATE DATABASE {run.DATABASE};
            CREATE USER '{run.LOGIN}'@'%' IDENTIFIED BY '{run.PASSWORD}';
            GRANT SELECT, UPDATE ON {run.DATABASE}.* TO '{run.LOGIN}'@'%';
            SET GLOBAL log_output = 'TABLE';""")
        if arguments.commit == "lazy":
            run.sql(socket, "SET GLOBAL innodb_flush_log_at_trx_commit = 2")
        for rows, rtt in [(int(rows), float(rtt)) for rows in arguments.rows.split(",")
                          for rtt in arguments.rtts.split(",")]:
            run.generate(socket, rows, "narrow")
            relay = distance.Relay(rtt) if rtt > 0 else None
            host = distance.RELAY_ADDRESS if relay else run.ADDRESS
            (work / "quintrel.txt").write_text(
                f"{run.DATABASE}\n{host}\n{run.LOGIN}\n{run.PASSWORD}\n")
            try:
                # First without the log, which slows every statement and so moves the batch
                # sizes: the batches are then counted by their COMMITs.
                commits = commit_count(socket)
                quiet, _, _ = run.measure([run.BUILD / "app" / "codbarras", "--run"], work)
                quiet_batches = commit_count(socket) - commits
                run.sql(socket, f"UPDATE produto SET CodigoBarra = '{distance.PLACEHOLDER}'",
                        run.DATABASE)
                run.sql(socket, "TRUNCATE mysql.general_log; SET GLOBAL general_log = 1")
                wall, _, _ = run.measure([run.BUILD / "app" / "codbarras", "--run"], work)
                run.sql(socket, "SET GLOBAL general_log = 0")
            finally:
                if relay:
                    relay.stop()
            # One line a request: when the server began it, its command, the UPDATEs it
            # carried and how it begins.
            requests = [line.split("\t") for line in run.sql(socket, f"""
                SELECT UNIX_TIMESTAMP(event_time), command_type,
                       (LENGTH(argument) - LENGTH(REPLACE(argument, 'UPDATE ', ''))) DIV 7,
                       REPLACE(LEFT(argument, 70), '\t', ' ')
                FROM mysql.general_log
                WHERE user_host LIKE '%[{run.LOGIN}]%' AND command_type <> 'Quit'
                ORDER BY event_time""").splitlines()]
            first = next(i for i, request in enumerate(requests) if int(request[2]) > 0)
            writes = [request for request in requests[first:] if int(request[2]) > 0]
            times = [float(request[0]) for request in writes]
            sizes = [int(request[2]) for request in writes]
            gaps = [f"{(later - earlier) * 1000:.0f}" for earlier, later in zip(times, times[1:])]
            if sum(sizes) != rows:
                sys.exit(f"the requests carried {sum(sizes)} UPDATEs, not {rows}")
            before = "\n".join(f"    {request[1]}: {request[3]}" for request in requests[:first])
            after = len(requests) - first - len(writes)
            print(f"{rows} rows, round trip {rtt:g} ms, without the log: wall {quiet:.2f} s, "
                  f"{quiet_batches} COMMITs\n"
                  f"{rows} rows, round trip {rtt:g} ms, with the log: wall {wall:.2f} s\n"
                  f"  {first} requests before the first UPDATE:\n{before}\n"
                  f"  {len(writes)} requests of UPDATEs, then {after} more\n"
                  f"  UPDATEs a request: {' '.join(map(str, sizes))}\n"
                  f"  ms between their starts: {' '.join(gaps)}", flush=True)
    finally:
        run.stop_server(work)


if __name__ == "__main__":
    main()

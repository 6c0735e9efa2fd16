#!/usr/bin/env python3
"""Shows how a press's batches follow the link: for each round trip, one `codbarras --run` on a
fresh narrow table, and from the server's general log (kept in a table, with microseconds) the
statements of each request that carried UPDATEs and when the server began it.

Usage: bench/batches.py [--rows 2000] [--rtts 0,20,50] [--build build]
Run it in a network namespace of its own, as bench/distance.py.
"""

import argparse
import sys
from pathlib import Path

import distance
import run


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=2000)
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
        for rtt in [float(rtt) for rtt in arguments.rtts.split(",")]:
            run.generate(socket, arguments.rows, "narrow")
            relay = distance.Relay(rtt) if rtt > 0 else None
            host = distance.RELAY_ADDRESS if relay else run.ADDRESS
            (work / "quintrel.txt").write_text(
                f"{run.DATABASE}\n{host}\n{run.LOGIN}\n{run.PASSWORD}\n")
            try:
                run.sql(socket, "TRUNCATE mysql.general_log; SET GLOBAL general_log = 1")
                wall, _, _ = run.measure([run.BUILD / "app" / "codbarras", "--run"], work)
                run.sql(socket, "SET GLOBAL general_log = 0")
            finally:
                if relay:
                    relay.stop()
            requests = run.sql(socket, f"""
                SELECT UNIX_TIMESTAMP(event_time),
                       1 + LENGTH(argument) - LENGTH(REPLACE(argument, ';', ''))
                FROM mysql.general_log
                WHERE command_type = 'Query' AND user_host LIKE '{run.LOGIN}%'
                  AND argument LIKE 'UPDATE%' ORDER BY event_time""").splitlines()
            times = [float(line.split()[0]) for line in requests]
            sizes = [int(line.split()[1]) for line in requests]
            gaps = [f"{(later - earlier) * 1000:.0f}" for earlier, later in zip(times, times[1:])]
            if sum(sizes) != arguments.rows:
                sys.exit(f"the requests carried {sum(sizes)} UPDATEs, not {arguments.rows}")
            print(f"round trip {rtt:g} ms: wall {wall:.2f} s, {len(sizes)} requests of UPDATEs\n"
                  f"  statements: {' '.join(map(str, sizes))}\n"
                  f"  ms between their starts: {' '.join(gaps)}", flush=True)
    finally:
        run.stop_server(work)


if __name__ == "__main__":
    main()

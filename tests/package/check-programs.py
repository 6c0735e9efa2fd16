#!/usr/bin/env python3
"""Checks that tools/setup.sh installs every program the tests and tools start.

    tests/package/check-programs.py [PROGRAMS]      (default: tests/package/programs.txt)

For each program of the list: where it is on this machine, which package holds it
(dpkg -S), and whether a bare Debian machine gets that package from tools/setup.sh. It does
when the package is
  - named in one of the script's groups (tools/setup.sh --list), or
  - needed by one of those through Depends or Pre-Depends, followed through the installed
    packages; not through Recommends, which setup.sh leaves out (--no-install-recommends); or
  - on every Debian system: Essential, or of Priority required (debootstrap's smallest
    variant installs those).
Of alternatives (a | b) and of a virtual package's providers, one already covered is enough;
otherwise the first one installed here is followed, as apt takes the first.

Fails, naming each program, when a program is not on the machine or not covered.
"""

import glob
import os
import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
PROGRAM_FOLDERS = ("/usr/sbin", "/usr/bin", "/sbin", "/bin")


def read_programs(path):
    """(program, what starts it) for each line that is not blank or a comment."""
    programs = []
    for line in Path(path).read_text().splitlines():
        line = line.strip()
        if line and not line.startswith("#"):
            name, _, starter = line.partition(" ")
            programs.append((name, starter.strip()))
    return programs


def locate(program):
    """The program's file: a name from Debian's program folders, a path (or glob) as it is."""
    if program.startswith("/"):
        found = sorted(glob.glob(program))
        return found[0] if found else None
    for folder in PROGRAM_FOLDERS:
        path = os.path.join(folder, program)
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    return None


def names_of(path):
    """The names dpkg may know `path` by: itself, else what it leads to. /bin and /usr/bin are
    one folder (merged /usr), while dpkg knows a file under the name its package ships."""
    names = []
    for name in (path, os.path.realpath(path)):
        names.append(name)
        if name.startswith("/usr/") and re.match(r"/(s?bin|lib)/", name[4:]):
            names.append(name[4:])
        elif re.match(r"/(s?bin|lib)/", name):
            names.append("/usr" + name)
    return names


def owners(paths):
    """The packages that hold each of `paths`, asked of dpkg in one go (each question reads its
    whole list of files)."""
    answer = subprocess.run(["dpkg", "-S", *paths], capture_output=True, text=True)
    found = {}
    for line in answer.stdout.splitlines():
        if line.startswith("diversion "):
            continue
        packages, _, file = line.rpartition(": ")
        if file in paths:
            found[file] = [package.split(":")[0] for package in packages.split(", ")]
    return found


def relations(field):
    """A Depends-style field as a list of alternatives' names: "a (>= 1) | b:any, c" gives
    [["a", "b"], ["c"]]."""
    groups = []
    for group in field.split(","):
        names = [re.match(r"\s*([^\s(:\[]+)", alternative) for alternative in group.split("|")]
        names = [name.group(1) for name in names if name]
        if names:
            groups.append(names)
    return groups


class Installed:
    """The installed packages as dpkg knows them."""

    FIELDS = ("binary:Package", "db:Status-Status", "Essential", "Priority", "Provides",
              "Pre-Depends", "Depends", "Recommends")

    def __init__(self):
        form = "\t".join("${%s}" % field for field in self.FIELDS) + "\n"
        listing = subprocess.run(["dpkg-query", "-W", "-f", form], capture_output=True,
                                 text=True, check=True).stdout
        self.base = set()
        self.needs = {}         # package: its Pre-Depends and Depends, as groups
        self.recommends = {}    # package: the names it recommends
        self.providers = {}     # virtual name: installed packages that provide it
        for line in listing.splitlines():
            (package, status, essential, priority, provides, pre_depends, depends,
             recommends) = line.split("\t")
            if status != "installed":
                continue
            package = package.split(":")[0]
            if essential == "yes" or priority == "required":
                self.base.add(package)
            self.needs.setdefault(package, []).extend(
                relations(pre_depends) + relations(depends))
            self.recommends.setdefault(package, set()).update(
                name for group in relations(recommends) for name in group)
            for group in relations(provides):
                self.providers.setdefault(group[0], []).append(package)

    def choices(self, alternatives):
        """The installed packages that satisfy a group of alternatives, in its order."""
        found = []
        for name in alternatives:
            for package in [name] if name in self.needs else self.providers.get(name, []):
                if package not in found:
                    found.append(package)
        return found


def coverage(installed, named):
    """Each covered package with the package that brought it in (None for the roots)."""
    reason = {package: None for package in installed.base}
    reason.update({package: None for package in named if package in installed.needs})
    waiting = list(reason)
    choices = []   # groups with several installed choices, settled once the rest is known
    while waiting:
        while waiting:
            package = waiting.pop()
            for group in installed.needs.get(package, []):
                found = installed.choices(group)
                if len(found) == 1 and found[0] not in reason:
                    reason[found[0]] = package
                    waiting.append(found[0])
                elif len(found) > 1:
                    choices.append((found, package))
        for found, package in choices:
            if not any(choice in reason for choice in found):
                reason[found[0]] = package
                waiting.append(found[0])
        choices = []
    return reason


def main():
    programs = read_programs(sys.argv[1] if len(sys.argv) > 1 else
                             Path(__file__).with_name("programs.txt"))
    named = subprocess.run([ROOT / "tools" / "setup.sh", "--list"], capture_output=True,
                           text=True, check=True).stdout.split()
    installed = Installed()
    reason = coverage(installed, set(named))

    def how(package):
        chain = [package]
        while reason[chain[-1]] is not None:
            chain.append(reason[chain[-1]])
        if chain[-1] in named:
            return " < ".join(chain) + " (tools/setup.sh)"
        return " < ".join(chain) + " (every Debian system)"

    paths = {program: locate(program) for program, _ in programs}
    known = owners(sorted({name for path in paths.values() if path for name in names_of(path)}))
    failures = []
    for program, starter in programs:
        path = paths[program]
        if path is None:
            failures.append(f"{program}: not on this machine (started by {starter}); "
                            "tools/setup.sh tests windows installs what the tests start")
            continue
        packages = next((known[name] for name in names_of(path) if name in known), [])
        if not packages:
            failures.append(f"{program}: {path} belongs to no package (dpkg -S)")
            continue
        covered = [package for package in packages if package in reason]
        if covered:
            print(f"ok   {program:28} {how(covered[0])}")
            continue
        recommenders = sorted(package for package in reason
                              if set(packages) & installed.recommends.get(package, set()))
        failures.append(f"{program}: package {', '.join(packages)} is not installed by "
                        f"tools/setup.sh (started by {starter})" +
                        (f"; only recommended by {', '.join(recommenders)}"
                         if recommenders else ""))
    for failure in failures:
        print(f"FAIL {failure}")
    print(f"{len(programs) - len(failures)} of {len(programs)} programs come with tools/setup.sh")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The built program's start on large cellars, as a person starts it.

For each size a cellar file of that many wines (one in a hundred with a
180000-byte label image) is written into a fresh HOME; the program is started
there (run this under xvfb-run) and timed from the process start to its main
window being mapped, and to the end of its start-up work: the first moment
after the window is up at which the process has used no processor time for
half a second, which is when the list has been filled and painted.  Peak
memory is the process's high-water mark (VmHWM) at that moment.

    xvfb-run -a bench/program_bench.py [wines ...]     (default 10000 100000)
"""
import os
import sqlite3
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROGRAM = os.path.join(ROOT, "build", "app", "corkLedger")
COLUMNS = ('"Display Name" TEXT PRIMARY KEY, "Status" INTEGER, "Winery" TEXT, "Wine Style" TEXT, '
           '"Country" TEXT, "Varietal" TEXT, "Region" TEXT, "Vinetage" TEXT, "Appellation" TEXT, '
           '"Wine Label" BLOB, "Cellar" TEXT, "Locator" TEXT, "Bottles" INTEGER, "Drink After" TEXT, '
           '"Last Purchased" TEXT, "Drink Before" TEXT, "Bottle Value" REAL, "Purchase Value" REAL, '
           '"Rating" INTEGER, "Score" TEXT, "User 1" TEXT, "User 2" TEXT, "User 3" TEXT, '
           '"Comments" TEXT, "Sync Status" INTEGER')
WINERIES = ["North Estate", "South Hill", "Old Vine", "Ridge Top", "Valley Floor", "Stone Gate"]
COUNTRIES = ["France", "Italy", "Spain", "Chile", "USA", "Australia"]


def make_cellar(path, rows):
    db = sqlite3.connect(path)
    db.execute("CREATE TABLE wines (%s)" % COLUMNS)
    label = bytes([0x7F]) * 180000
    db.executemany(
        "INSERT INTO wines VALUES (?, ?, ?, 'Red', ?, 'Merlot', 'Region', ?, 'Appellation', ?, "
        "'Home Cellar', ?, ?, '2020-01-01', '2021-05-05', '2030-12-31', ?, ?, 3, '92', '', '', '', "
        "'Some notes on the wine', 0)",
        (("Wine %07d" % i, i % 4, WINERIES[i % 6], COUNTRIES[i % 6], str(1990 + i % 30),
          label if i % 100 == 0 else None, "R%d-S%d" % (i % 40, i % 12), i % 13, 10.0 + i % 50,
          8.0 + i % 40) for i in range(rows)))
    db.commit()
    db.close()


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def peak_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def window_of(pid):
    r = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name",
                        "^Wine Cellar$"], capture_output=True, text=True)
    return r.stdout.strip()


def run(rows, base):
    home = os.path.join(base, str(rows))
    os.makedirs(os.path.join(home, "tmp"))
    make_cellar(os.path.join(home, "corkLedger.sqlite"), rows)
    env = dict(os.environ, HOME=home, TMPDIR=os.path.join(home, "tmp"),
               XDG_CONFIG_HOME=os.path.join(home, ".config"))
    start = time.monotonic()
    p = subprocess.Popen([PROGRAM], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shown = None
    while shown is None and p.poll() is None and time.monotonic() - start < 300:
        if window_of(p.pid):
            shown = time.monotonic() - start
        else:
            time.sleep(0.02)
    settled, last, quiet_since = None, -1, None
    while shown is not None and settled is None and p.poll() is None and time.monotonic() - start < 600:
        ticks = cpu_ticks(p.pid)
        now = time.monotonic()
        if ticks != last:
            last, quiet_since = ticks, now
        elif now - quiet_since >= 0.5:
            settled = quiet_since - start
        time.sleep(0.05)
    peak = peak_mb(p.pid) if p.poll() is None else 0.0
    p.terminate()
    p.wait()
    return shown, settled, peak


def main():
    sizes = [int(a) for a in sys.argv[1:]] or [10000, 100000]
    if not os.access(PROGRAM, os.X_OK):
        sys.exit("build the program first: " + PROGRAM)
    with tempfile.TemporaryDirectory(prefix="program_bench.") as base:
        print("%-8s %12s %14s %10s" % ("wines", "window s", "list filled s", "peak MB"))
        for rows in sizes:
            shown, settled, peak = run(rows, base)
            print("%-8d %12s %14s %10.1f" % (rows, "%.3f" % shown if shown else "-",
                                             "%.3f" % settled if settled else "-", peak))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The built program's start on large cellars, as a person starts it.

For each size a cellar file of that many wines (one in a hundred with a
180000-byte label image) is written into a fresh HOME; the program is started
there (run this under scripts/xvfb) and timed from the process start to its main
window being mapped, and to the end of its start-up work: the first moment
after the window is up at which the process has used no processor time for
half a second, which is when the list has been filled and painted.  Peak
memory is the process's high-water mark (VmHWM) at that moment, and the bytes
it read during its start are its /proc/<pid>/io rchar then.  The program is
started twice on each cellar: the first start on a file written without the
index of the columns stored after the label images adds it (its bytes read are
shown too); the figures are those of the second start, the one a user has
every day.

Then it does what a user does most: a double click on a wine in the list
(form_open_ms: from the double click to the end of the work it set off) and
Save in the form that opened (save_ms: from the key to the end of the work).
The end of the work is the last 20 ms in which the process used more than a
fifth of a processor, followed by a second without such a stretch (the
caret's blinking in the form costs less than that).  Each size also prints
    program: wines=N file_mb=F form_open_ms=T save_ms=S start_read_mb=M

    scripts/xvfb bench/program_bench.py [wines ...]     (default 1000 99999)

scripts/xvfb runs Xvfb with -noreset: a server that resets when its last
client leaves (xvfb-run's default) drops a program's connection that is still
being set up when the bench's own short xdotool clients have all gone, and the
toolkit then ends the program ("Can't create a GtkStyleContext without a
display connection").

99,999 is the most wines the program shows: a larger cellar starts with the
"Cellar Full" box, which would stand in front of the list.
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


def window_of(pid, name="^Wine Cellar$"):
    r = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", name],
                       capture_output=True, text=True)
    return r.stdout.split()[0] if r.stdout.split() else ""


def read_bytes(pid):
    with open("/proc/%d/io" % pid) as f:
        for line in f:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    return 0


def cpu_ns(pid):
    """Processor time of all the process's threads, in nanoseconds."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total


def busy_after(pid, action, window=0.020, share=0.2, quiet=1.0, limit=20.0):
    """Runs action, then returns the seconds from its end to the end of the work it set off."""
    samples = [(time.monotonic(), cpu_ns(pid))]
    action()
    start = time.monotonic()
    samples.append((start, cpu_ns(pid)))
    busy_end = start
    while time.monotonic() - start < limit:
        time.sleep(0.002)
        now = time.monotonic()
        samples.append((now, cpu_ns(pid)))
        i = len(samples) - 1
        while i > 0 and samples[i][0] > now - window:
            i -= 1
        if samples[-1][1] - samples[i][1] > share * window * 1e9:
            busy_end = now
        elif now - busy_end >= quiet:
            break
    return max(0.0, busy_end - start)


def xdo(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], capture_output=True)


def form_and_save(pid, main):
    """The double click on the list's third wine, then Save in its form: the two times in seconds."""
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", main], capture_output=True,
                              text=True).stdout
    at = dict(line.split("=", 1) for line in geometry.split())
    x, y = int(at["X"]) + 260, int(at["Y"]) + 267
    opened = busy_after(pid, lambda: xdo("mousemove", x, y, "click", "--repeat", 2, "--delay", 80, 1))
    form = window_of(pid, "^Wine 0000002$")
    if not form:
        return opened, None
    xdo("windowfocus", "--sync", form)
    saved = busy_after(pid, lambda: xdo("key", "alt+s"))
    return opened, saved if not window_of(pid, "^Wine 0000002$") else None


def start_program(env):
    """Starts the program; returns it with the seconds to its window and to the end of its start."""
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
    return p, shown, settled


def stop(p):
    p.terminate()
    p.wait()


def run(rows, base):
    home = os.path.join(base, str(rows))
    os.makedirs(os.path.join(home, "tmp"))
    cellar = os.path.join(home, "corkLedger.sqlite")
    make_cellar(cellar, rows)
    env = dict(os.environ, HOME=home, TMPDIR=os.path.join(home, "tmp"),
               XDG_CONFIG_HOME=os.path.join(home, ".config"))
    # The first start on a file an earlier version wrote adds the index of the columns stored after
    # the label images (one read of the whole file); the start measured is the one after it.
    p, shown, settled = start_program(env)
    first_read = read_bytes(p.pid) if p.poll() is None else 0
    stop(p)
    file_size = os.path.getsize(cellar)
    p, shown, settled = start_program(env)
    peak = peak_mb(p.pid) if p.poll() is None else 0.0
    start_read = read_bytes(p.pid) if p.poll() is None else 0
    opened = saved = None
    if settled is not None and p.poll() is None:
        opened, saved = form_and_save(p.pid, window_of(p.pid))
    stop(p)
    return shown, settled, peak, start_read, opened, saved, file_size, first_read


def main():
    sizes = [int(a) for a in sys.argv[1:]] or [1000, 99999]
    if not os.access(PROGRAM, os.X_OK):
        sys.exit("build the program first: " + PROGRAM)
    with tempfile.TemporaryDirectory(prefix="program_bench.") as base:
        print("%-8s %12s %14s %10s %18s" % ("wines", "window s", "list filled s", "peak MB",
                                            "first start read MB"))
        lines = []
        for rows in sizes:
            shown, settled, peak, start_read, opened, saved, size, first_read = run(rows, base)
            print("%-8d %12s %14s %10.1f %18.1f" % (rows, "%.3f" % shown if shown else "-",
                                                    "%.3f" % settled if settled else "-", peak, first_read / 1e6))
            ms = lambda s: "%.0f" % (s * 1000) if s is not None else "-"
            lines.append("program: wines=%d file_mb=%.1f form_open_ms=%s save_ms=%s start_read_mb=%.1f" %
                         (rows, size / 1e6, ms(opened), ms(saved), start_read / 1e6))
        for line in lines:
            print(line)


if __name__ == "__main__":
    main()

#!/bin/sh
# Drives the built program on an X server of its own (the test starts it under
# tests/support/xvfb-screen), with the test's HOME, on a cellar file it cannot open.
#   garbage: the file is no database: the "Cannot Open Cellar" box is answered,
#            then "Add Wine" must bring the "Not Saved" box; File, Exit.
#   locked:  another process (python3's sqlite3) holds the file locked; once
#            the box is up the lock goes, Yes starts the program again, and
#            the restarted program lists the cellar's wine (Delete on its row
#            asks; No keeps it); File, Exit.
# Prints "key value" lines for the test to read.
program=$1
mode=$2
cellar=$HOME/corkLedger.sqlite

. "$(dirname "$0")/drive_lib.sh"

leave() {
  find_window "^Wine Cellar$" "$1" || { echo "window none"; kill "$1"; exit 1; }
  focus "$W"
  xdotool key alt+x
  if gone "$1"; then echo "left yes"; else echo "left no"; kill "$1"; fi
}

if [ "$mode" = locked ]; then
  python3 -c 'import sqlite3, sys, time
c = sqlite3.connect(sys.argv[1], isolation_level=None)
c.execute("BEGIN EXCLUSIVE")
print("held", flush=True)
time.sleep(120)' "$cellar" >"$TMPDIR/holder.out" 2>&1 &
  holder=$!
  while_true sh -c "! grep -q held '$TMPDIR/holder.out' 2>/dev/null"
fi

"$program" >>"$TMPDIR/program.log" 2>&1 &
pid=$!
# A locked file is waited for (5 s) before the box comes.
if find_window "^Cannot Open Cellar$" $pid; then echo "box yes"; else
  echo "box none"
  xdotool search --all --onlyvisible --pid $pid --name "" getwindowname %@ 2>&1 | sed 's/^/shown: /'
  tail -n 20 "$TMPDIR/program.log" | sed 's/^/log: /'
  kill $pid; exit 1
fi
box=$W

if [ "$mode" = locked ]; then
  kill $holder
  wait $holder 2>/dev/null
  focus "$box"
  xdotool key alt+y
  if gone $pid; then echo "restarted yes"; else echo "restarted no"; kill $pid; exit 1; fi
  find_window "^Wine Cellar$" || { echo "second window none"; exit 1; }
  main=$W
  next=$(xdotool getwindowpid "$main")
  settled "$next" "$main"
  if delete_question "$next" "$main"; then
    echo "listed yes"
    focus "$Q"
    xdotool key Return
    unmapped "$next" "$Q"
  else
    echo "listed no"
  fi
  leave "$next"
  exit 0
fi

focus "$box"
xdotool key Return
unmapped $pid "$box"
find_window "^Wine Cellar$" $pid || { echo "window none"; kill $pid; exit 1; }
main=$W
settled $pid "$main"
focus "$main"
at "$main" 52 85 # "Add Wine"
if find_window "^Not Saved$" $pid; then
  echo "refused yes"
  focus "$W"
  xdotool key Return
  unmapped $pid "$W"
else
  echo "refused no"
fi
leave $pid

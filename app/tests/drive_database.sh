#!/bin/sh
# Drives the built program on an X server of its own (the test starts it under
# xvfb-run), with the test's HOME: File > Open Database..., the path of another
# cellar typed into the file chooser (Ctrl-L, the path, Return); the program
# restarts on that cellar; the first row of its list is deleted (Delete, then
# Yes) and the program is left with File, Exit.  Prints "key value" lines for
# the test to read.
program=$1
other=$2

# find_window NAME [PID]: the first visible window of that name (of that process) into W.
find_window() {
  for i in $(seq 1 100); do
    if [ -n "$2" ]; then
      W=$(xdotool search --all --onlyvisible --pid "$2" --name "$1" 2>/dev/null | head -1)
    else
      W=$(xdotool search --all --onlyvisible --name "$1" 2>/dev/null | head -1)
    fi
    [ -n "$W" ] && return 0
    sleep 0.2
  done
  return 1
}

# gone PID: waits (bounded) until the process has ended.
gone() {
  for i in $(seq 1 100); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.2; done
  return 1
}

"$program" >>"$TMPDIR/program.log" 2>&1 &
pid=$!
find_window "^Wine Cellar$" $pid || { echo "window none"; kill $pid; exit 1; }
main=$W
sleep 3.5 # the splash screen's time
xdotool windowfocus "$main"
sleep 0.5
xdotool key alt+f
sleep 0.7
xdotool key Down Return # the second item: "Open Database..."
if ! find_window "^Choose a file or create a new one$" $pid; then
  echo "chooser none"
  kill $pid
  exit 1
fi
echo "chooser yes"
xdotool windowfocus "$W"
sleep 0.7
xdotool key ctrl+l
sleep 0.5
xdotool type --delay 20 "$other"
sleep 0.5
xdotool key Return
if gone $pid; then echo "restarted yes"; else echo "restarted no"; kill $pid; exit 1; fi
find_window "^Wine Cellar$" || { echo "second window none"; exit 1; }
main=$W
next=$(xdotool getwindowpid "$main")
echo "second process $([ "$next" != "$pid" ] && echo new || echo same)"
sleep 3.5
eval $(xdotool getwindowgeometry --shell "$main")
xdotool windowfocus "$main"
sleep 0.3
xdotool mousemove $((X + 260)) $((Y + 221)) click 1 # the list's first row (below the tool bar)
sleep 0.5
xdotool key Delete
if find_window "^Delete Entry$" "$next"; then
  echo "listed yes"
  xdotool windowfocus "$W"
  sleep 0.5
  xdotool key alt+y
  sleep 1
else
  echo "listed no"
fi
xdotool windowfocus "$main"
sleep 0.3
xdotool key alt+x
if gone "$next"; then echo "left yes"; else echo "left no"; kill "$next"; fi

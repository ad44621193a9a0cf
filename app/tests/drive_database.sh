#!/bin/sh
# Drives the built program on an X server of its own (the test starts it under
# xvfb-run), with the test's HOME: File > Open Database..., the path of another
# cellar typed into the file chooser (Ctrl-L, the path, Return); the program
# restarts on that cellar; the first row of its list is deleted (Delete, then
# Yes) and the program is left with File, Exit.  Prints "key value" lines for
# the test to read.
program=$1
other=$2

. "$(dirname "$0")/drive_common.sh"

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
delete_first_row "$main" "$next" alt+y
xdotool windowfocus "$main"
sleep 0.3
xdotool key alt+x
if gone "$next"; then echo "left yes"; else echo "left no"; kill "$next"; fi

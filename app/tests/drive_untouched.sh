#!/bin/sh
# Drives the built program on an X server of its own (the test starts it under
# xvfb-run), with the test's HOME, over a cellar whose first wine holds values
# its form cannot show as they are: the first row is clicked (the details form
# shows it), then the second (the first is left untouched, which saves it on
# leave), and the program is left with File, Exit (which leaves the second
# untouched as well).  Prints "key value" lines for the test to read.
program=$1

find_main() {
  for i in $(seq 1 100); do
    W=$(xdotool search --all --onlyvisible --pid "$pid" --name "^Wine Cellar$" 2>/dev/null | head -1)
    [ -n "$W" ] && return 0
    sleep 0.2
  done
  return 1
}

"$program" >>"$TMPDIR/program.log" 2>&1 &
pid=$!
find_main || { echo "window none"; kill $pid; exit 1; }
sleep 3.5 # the splash screen's time
eval $(xdotool getwindowgeometry --shell "$W")
xdotool mousemove $((X + 260)) $((Y + 221)) click 1 # the first row
sleep 1
xdotool mousemove $((X + 260)) $((Y + 244)) click 1 # the second row
sleep 1
xdotool windowfocus "$W"
xdotool key alt+x
for i in $(seq 1 50); do kill -0 $pid 2>/dev/null || break; sleep 0.2; done
if kill -0 $pid 2>/dev/null; then echo "left no"; kill $pid; fi
wait $pid
echo "status $?"

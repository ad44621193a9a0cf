#!/bin/sh
# Drives the built program as a person would, on an X server of its own (the
# test starts it under xvfb-run: keys go to whichever window has the focus,
# so no other test's windows may share it), with the test's HOME: adds a wine
# through its form, finds it in the list (its row asks to be deleted; the
# answer is No), searches for it, moves the window and leaves with File, Exit
# (Alt-X); then starts the program again and reports where its window came up.
# Prints
# "key value" lines for the test to read; the exit status of each run is one
# of them.  The controls are found by their place in the window (below a tool
# bar as tall as its four-filter check-list box) or in the form.
program=$1

find_main() {
  for i in $(seq 1 100); do
    W=$(xdotool search --all --onlyvisible --pid "$pid" --name "^Wine Cellar$" 2>/dev/null | head -1)
    [ -n "$W" ] && return 0
    sleep 0.2
  done
  return 1
}

start() {
  "$program" >>"$TMPDIR/program.log" 2>&1 &
  pid=$!
  find_main || { echo "window none"; kill $pid; exit 1; }
}

leave() {
  xdotool windowfocus "$W"
  xdotool key alt+x
  for i in $(seq 1 50); do kill -0 $pid 2>/dev/null || break; sleep 0.2; done
  if kill -0 $pid 2>/dev/null; then echo "left no"; kill $pid; fi
  wait $pid
  echo "status $?"
}

start
# A click on the splash screen while it is still up closes it early; the program goes on.
set -- $(xdotool getdisplaygeometry)
xdotool mousemove $(($1 / 2)) $(($2 / 2)) click 1
eval $(xdotool getwindowgeometry --shell "$W")
echo "first $X $Y"
sleep 2.5 # the rest of the splash screen's time
xdotool mousemove $((X + 52)) $((Y + 85)) click 1 # "Add Wine"
sleep 1.5
D=$(xdotool search --all --onlyvisible --pid "$pid" --name "." | grep -v "^$W$" | tail -1)
eval $(xdotool getwindowgeometry --shell "$D")
xdotool windowfocus "$D"
sleep 0.5
xdotool mousemove $((X + 217)) $((Y + 60)) click 1 # "Display Name"
sleep 0.5
xdotool type --delay 20 "Chateau Xvfb"
xdotool mousemove $((X + 348)) $((Y + 882)) click 1 # "Save", in the row under the scrolled fields
sleep 1.5
eval $(xdotool getwindowgeometry --shell "$W")
# The saved wine is the list's first row: the Delete key on it asks whether to delete it, and the
# default answer (Return: No) keeps it.  On an empty list the key asks nothing.
xdotool mousemove $((X + 260)) $((Y + 221)) click 1
sleep 0.5
xdotool key Delete
Q=""
for i in $(seq 1 15); do
  Q=$(xdotool search --all --onlyvisible --pid "$pid" --name "^Delete Entry$" 2>/dev/null | head -1)
  [ -n "$Q" ] && break
  sleep 0.2
done
if [ -n "$Q" ]; then
  echo "listed yes"
  xdotool windowfocus "$Q"
  sleep 0.3
  xdotool key Return
  sleep 0.5
else
  echo "listed no"
fi
xdotool mousemove $((X + 180)) $((Y + 85)) click 1 # the search field
xdotool type --delay 20 "Xvfb"
xdotool key Return
sleep 1
xdotool windowmove "$W" 100 80
sleep 0.5
leave

start
sleep 2.5
eval $(xdotool getwindowgeometry --shell "$W")
echo "second $X $Y"
leave

#!/bin/sh
# Drives the built program as a person would, on an X server of its own (the
# test starts it under tests/support/xvfb-screen: keys go to whichever window has the focus,
# so no other test's windows may share it), with the test's HOME: adds a wine
# through its form, finds it in the list (its row asks to be deleted; the
# answer is No), searches for it, moves the window and leaves with File, Exit
# (Alt-X); then starts the program again and reports where its window came up.
# Prints "key value" lines for the test to read; the exit status of each run
# is one of them.  Each window is waited for by its name and given the focus
# before a key goes to it; the controls are clicked at their place in their
# own window (below a tool bar as tall as its four-filter check-list box, or
# in the form).
program=$1
. "$(dirname "$0")/drive_lib.sh"

leave() {
  focus "$main"
  xdotool key alt+x
  if gone $pid; then :; else echo "left no"; kill $pid; fi
  wait $pid
  echo "status $?"
}

start_program "$program"
# A click on the splash screen while it is still up closes it early; the program goes on.
if splash $pid "$main"; then
  eval $(xdotool getwindowgeometry --shell "$S")
  at "$S" $((WIDTH / 2)) $((HEIGHT / 2))
fi
settled $pid "$main" || echo "splash stays"
eval $(xdotool getwindowgeometry --shell "$main")
echo "first $X $Y"
focus "$main"
at "$main" 52 85 # "Add Wine"
# The new wine's form, named after the wine it does not have yet.
find_window "^none$" $pid || { echo "form none"; kill $pid; exit 1; }
form=$W
focus "$form"
at "$form" 217 60 # "Display Name"
xdotool type --delay 20 "Chateau Xvfb"
at "$form" 348 882 # "Save", in the row under the scrolled fields
unmapped $pid "$form" || echo "saved no"
# The saved wine is the list's first row: the Delete key on it asks whether to delete it, and the
# default answer (Return: No) keeps it.
if delete_question $pid "$main"; then
  echo "listed yes"
  focus "$Q"
  xdotool key Return
  unmapped $pid "$Q" || echo "answered no"
else
  echo "listed no"
fi
focus "$main"
at "$main" 180 85 # the search field
xdotool type --delay 20 "Xvfb"
xdotool key Return
timeout 10 xdotool windowmove --sync "$main" 100 80
leave

start_program "$program"
settled $pid "$main" || echo "splash stays"
eval $(xdotool getwindowgeometry --shell "$main")
echo "second $X $Y"
leave

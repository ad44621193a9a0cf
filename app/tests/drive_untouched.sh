#!/bin/sh
# Drives the built program on an X server of its own (the test starts it under
# tests/support/xvfb-screen), with the test's HOME, over a cellar whose first wine holds values
# its form cannot show as they are: the first row is clicked (the details form
# shows it), then the second (the first is left untouched, which saves it on
# leave), and the program is left with File, Exit (which leaves the second
# untouched as well).  Prints "key value" lines for the test to read.
program=$1

. "$(dirname "$0")/drive_lib.sh"

start_program "$program"
settled $pid "$main" || echo "splash stays"
focus "$main"
at "$main" 260 221 # the first row
idle $pid # the details form shows it
at "$main" 260 244 # the second row
idle $pid
focus "$main"
xdotool key alt+x
gone $pid || { echo "left no"; kill $pid; }
wait $pid
echo "status $?"

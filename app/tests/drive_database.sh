#!/bin/sh
# Drives the built program on an X server of its own (the test starts it under
# tests/support/xvfb-screen), with the test's HOME: File > Open Database..., the path of another
# cellar typed into the file chooser (Ctrl-L, the path, Return); the program
# restarts on that cellar, and the new process holds no descriptor of the old
# one; the first row of its list is deleted (Delete, then Yes) and the program
# is left with File, Exit.  Prints "key value" lines for the test to read.
# Each window is waited for by its name and given the focus before a key goes
# to it.
program=$1
other=$2
. "$(dirname "$0")/drive_lib.sh"

start_program "$program"
settled $pid "$main" || echo "splash stays"
# File, then its second item, "Open Database...", clicked in the menu's own window once that is up.
# (Keys would not do: the menu shows before the toolkit has taken the keyboard, and a key sent
# in between goes to the window under it.)
before=$(xdotool search --all --onlyvisible --pid $pid --name "" | sort)
at "$main" 18 11 # "File"
menu=""
for i in $(seq 1 100); do
  menu=$(xdotool search --all --onlyvisible --pid $pid --name "" | sort | grep -vxF "$before" | head -1)
  [ -n "$menu" ] && break
  sleep 0.1
done
[ -n "$menu" ] || echo "menu none"
at "$menu" 80 37 # "Open Database..."
if ! find_window "^Choose a file or create a new one$" $pid; then
  echo "chooser none"
  kill $pid
  exit 1
fi
echo "chooser yes"
focus "$W"
xdotool key ctrl+l
xdotool type --delay 20 "$other"
old=$(descriptors $pid)
xdotool key Return
if gone $pid; then echo "restarted yes"; else echo "restarted no"; kill $pid; exit 1; fi
find_window "^Wine Cellar$" || { echo "second window none"; exit 1; }
main=$W
next=$(xdotool getwindowpid "$main")
echo "second process $([ "$next" != "$pid" ] && echo new || echo same)"
settled "$next" "$main" || echo "splash stays"
# What the new process holds that the old one held: the same socket or pipe (by its inode), the same
# file.  Descriptors of the toolkit's own kind ("anon_inode:...") have no name of their own to compare.
inherited=$(descriptors "$next" | grep -v "^anon_inode:" | grep -xF "$old")
echo "inherited ${inherited:-none}" | tr '\n' ' '
echo
if delete_question "$next" "$main"; then
  echo "listed yes"
  focus "$Q"
  xdotool key alt+y
  unmapped "$next" "$Q" || echo "answered no"
else
  echo "listed no"
fi
focus "$main"
xdotool key alt+x
if gone "$next"; then echo "left yes"; else echo "left no"; kill "$next"; fi

# Shared by the drive scripts: waiting for the program's windows by name and
# steering them through their own geometry.  Every wait is on something the X
# server or the process table shows (a window mapped or gone, the focus where
# it was put, the process ended), each with a bound, so that a slow start or a
# busy machine delays the drive but never sends a key or a click elsewhere.
# Sourced with "." by drive_program.sh and drive_database.sh.

# find_window NAME [PID]: the first visible window of that name (of that
# process) into W, waiting up to a minute for it.  Each look is a search of
# its own: a search that meets a window going away as it reads it ends with an
# X error and no answer, and the next look is made a tenth of a second later.
find_window() {
  for i in $(seq 1 600); do
    if [ -n "$2" ]; then
      W=$(timeout 10 xdotool search --all --onlyvisible --pid "$2" --name "$1" 2>/dev/null | head -1)
    else
      W=$(timeout 10 xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)
    fi
    [ -n "$W" ] && return 0
    sleep 0.1
  done
  return 1
}

# visible PID WINDOW: whether the window is one of the process's visible windows.
visible() {
  xdotool search --all --onlyvisible --pid "$1" --name "" 2>/dev/null | grep -qx "$2"
}

# while_true COMMAND...: waits (up to a minute) until the command fails.
while_true() {
  for i in $(seq 1 600); do
    "$@" || return 0
    sleep 0.1
  done
  return 1
}

# unmapped PID WINDOW: waits (bounded) until the window is no longer shown.
unmapped() {
  while_true visible "$1" "$2"
}

# splash PID MAIN: the splash screen's window into S, if it is up: a visible
# window of the process beside the main one, larger than the toolkit's 1 x 1
# helper windows.
splash() {
  S=""
  for w in $(xdotool search --all --onlyvisible --pid "$1" --name "" 2>/dev/null); do
    [ "$w" = "$2" ] && continue
    WIDTH=0 HEIGHT=0 # a window may go between the search and the look at it
    eval $(xdotool getwindowgeometry --shell "$w" 2>/dev/null)
    [ "$WIDTH" -gt 1 ] && [ "$HEIGHT" -gt 1 ] && [ -z "$(xdotool getwindowname "$w" 2>/dev/null)" ] && S=$w && return 0
  done
  return 1
}

# settled PID MAIN: waits (bounded) until the splash screen is gone, so that the
# start-up has shown the main window with its list.
settled() {
  while_true splash "$1" "$2"
}

# focus WINDOW: gives the window the keyboard focus and waits until it has it.
focus() {
  timeout 10 xdotool windowfocus --sync "$1" >/dev/null 2>&1
}

# at WINDOW DX DY: clicks the point DX, DY of the window's own geometry.
at() {
  eval $(xdotool getwindowgeometry --shell "$1")
  xdotool mousemove $((X + $2)) $((Y + $3)) click 1
}

# delete_question PID MAIN: clicks the first row of the main window's list
# (below the tool bar) and presses Delete; the question it asks into Q.  On an
# empty list the key asks nothing, and the list may not show its rows yet when
# the window or form before it has gone: the row is tried a few times.
delete_question() {
  Q=""
  for attempt in 1 2 3 4 5; do
    focus "$2"
    at "$2" 260 221
    xdotool key Delete
    Q=$(timeout 6 xdotool search --sync --all --onlyvisible --pid "$1" --name "^Delete Entry$" 2>/dev/null | head -1)
    [ -n "$Q" ] && return 0
  done
  return 1
}

# start_program PROGRAM: starts the program (its output to the log in TMPDIR)
# into pid and waits for its main window, into main; without one the drive ends.
start_program() {
  "$1" >>"$TMPDIR/program.log" 2>&1 &
  pid=$!
  find_window "^Wine Cellar$" $pid || { echo "window none"; kill $pid; exit 1; }
  main=$W
}

# gone PID: waits (bounded) until the process has ended.
gone() {
  while_true kill -0 "$1" 2>/dev/null
}

# descriptors PID: what each descriptor of the process above standard error
# names, one a line ("socket:[inode]", "pipe:[inode]", a file's path).
descriptors() {
  for fd in /proc/"$1"/fd/*; do
    n=${fd##*/}
    [ "$n" -gt 2 ] 2>/dev/null && readlink "$fd"
  done | sort -u
}

# ticks PID: the processor time the process has used so far, in clock ticks.
ticks() {
  awk '{ sub(/.*\) /, ""); print $12 + $13 }' /proc/"$1"/stat 2>/dev/null
}

# idle PID: waits (up to a minute) until the process has used no processor time
# for 0.3 s: what a click asked of it (a form filled, a list painted) is done.
idle() {
  last=-1 still=0
  for i in $(seq 1 600); do
    now=$(ticks "$1")
    [ -z "$now" ] && return 1
    if [ "$now" = "$last" ]; then
      still=$((still + 1))
      [ $still -ge 3 ] && return 0
    else
      still=0 last=$now
    fi
    sleep 0.1
  done
  return 1
}

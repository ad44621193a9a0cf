# Helpers the drive scripts share (sourced): finding a window, waiting for a process to end, asking to
# delete the first row of the list.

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

# delete_first_row WINDOW PID KEY: Delete on the first row of the main window's list (below the tool bar);
# prints "listed yes" when the question comes, which KEY answers (alt+y deletes, Return keeps), else
# "listed no".
delete_first_row() {
  eval $(xdotool getwindowgeometry --shell "$1")
  xdotool windowfocus "$1"
  sleep 0.3
  xdotool mousemove $((X + 260)) $((Y + 221)) click 1
  sleep 0.5
  xdotool key Delete
  if find_window "^Delete Entry$" "$2"; then
    echo "listed yes"
    xdotool windowfocus "$W"
    sleep 0.5
    xdotool key "$3"
    sleep 1
  else
    echo "listed no"
  fi
}

#!/bin/sh
# Starts an installed program on an X server of its own (the test starts it
# under tests/support/xvfb-screen) with the test's HOME and reports what it showed, in
# "key value" lines for the test to read: "splash WxH" for each of its windows
# up at the start besides the main window (the splash picture's), "icons"
# with the width of each picture in the main window's icon (_NET_WM_ICON),
# then "status N" after File, Exit (Alt-X).
program=$1
"$program" >>"$TMPDIR/installed.log" 2>&1 &
pid=$!

# The first of its windows to come up is the splash screen, when it has one; it stays up for two seconds.
if ! timeout 60 xdotool search --all --sync --onlyvisible --pid "$pid" --classname "^corkLedger$" >/dev/null; then
  echo "window none"; kill $pid; exit 1
fi
for w in $(xdotool search --all --onlyvisible --pid "$pid" --classname "^corkLedger$"); do
  [ "$(xdotool getwindowname "$w")" = "Wine Cellar" ] && continue
  eval $(xdotool getwindowgeometry --shell "$w")
  echo "splash ${WIDTH}x${HEIGHT}"
done
M=$(timeout 60 xdotool search --all --sync --onlyvisible --pid "$pid" --name "^Wine Cellar$" | head -1)
[ -n "$M" ] || { echo "main none"; kill $pid; exit 1; }
echo "icons" $(xprop -id "$M" _NET_WM_ICON | sed -n 's/.*Icon (\([0-9]*\) x [0-9]*):$/\1/p')

# Keys go to the focused window: wait for the splash screen to close, so the keys reach the main window.
for i in $(seq 1 150); do
  [ -z "$(xdotool search --all --onlyvisible --pid "$pid" --classname "^corkLedger$" | grep -v "^$M$")" ] && break
  sleep 0.2
done
xdotool windowfocus --sync "$M" key alt+x
for i in $(seq 1 150); do kill -0 $pid 2>/dev/null || break; sleep 0.2; done
if kill -0 $pid 2>/dev/null; then echo "left no"; kill $pid; fi
wait $pid
echo "status $?"

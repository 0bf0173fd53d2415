#!/usr/bin/env bash
# Runs a command on an X server of its own (Xvfb) under a real window manager
# (openbox), as a laptop's desktop is: windows get a title bar and a frame,
# and a 40-px panel at the bottom is kept out of the work area (openbox's
# margins). Usage: under_window_manager.sh WIDTHxHEIGHT command args...
set -euo pipefail
size=$1
shift

work=$(mktemp -d "${TMPDIR:-/tmp}/wm.XXXXXX")
xvfb_pid=""
wm_pid=""
stop() {
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap stop EXIT

cat >"$work/rc.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <margins><top>0</top><bottom>40</bottom><left>0</left><right>0</right></margins>
  <placement><policy>Smart</policy></placement>
</openbox_config>
EOF

# The server picks a free display number itself and writes it to fd 3, so
# runs side by side never share one.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 1 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
    sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb gave no display" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

openbox --config-file "$work/rc.xml" >"$work/openbox.log" 2>&1 &
wm_pid=$!
# The manager is up once it has announced itself and set the work area.
for _ in $(seq 1 100); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" &&
        xprop -root _NET_WORKAREA 2>/dev/null | grep -q "="; then
        break
    fi
    kill -0 "$wm_pid" 2>/dev/null || { cat "$work/openbox.log" >&2; exit 1; }
    sleep 0.1
done

export QT_QPA_PLATFORM=xcb
export ORVELA_TEST_WM=1
"$@"

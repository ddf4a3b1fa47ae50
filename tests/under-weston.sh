#!/usr/bin/env bash
# Runs a command as a program started on a Wayland desktop: beside weston (its headless backend,
# a 1440x900 output) with Xwayland for X11 programs, as GNOME on Wayland runs them. The command
# gets WAYLAND_DISPLAY and XDG_SESSION_TYPE=wayland, DISPLAY names Xwayland's display, and no
# QT_QPA_PLATFORM is set. Weston goes when the command ends.
#   under-weston.sh command [args...]      (inside scripts/with-test-env, for XDG_RUNTIME_DIR)
set -uo pipefail
: "${XDG_RUNTIME_DIR:?run it inside scripts/with-test-env}"
dir="$(mktemp -d /tmp/tonwick-weston.XXXXXX)"
socket="tonwick-weston-$$"
# Killed by the kernel should this script die without stopping it.
setpriv --pdeathsig KILL weston --backend=headless-backend.so --width=1440 --height=900 --xwayland \
    --socket="$socket" --idle-time=0 --log="$dir/weston.log" >"$dir/weston.out" 2>&1 &
weston=$!
trap 'kill "$weston" 2>/dev/null; wait "$weston" 2>/dev/null; rm -rf "$dir"' EXIT
# Weston names the X display it listens on for Xwayland, which it starts at the first X client.
display=""
for _ in $(seq 200); do
    display="$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$dir/weston.log" 2>/dev/null | head -n1)"
    [ -n "$display" ] && [ -S "$XDG_RUNTIME_DIR/$socket" ] && break
    kill -0 "$weston" 2>/dev/null || break
    sleep 0.05
done
if [ -z "$display" ] || [ ! -S "$XDG_RUNTIME_DIR/$socket" ]; then
    echo "weston did not start with Xwayland; its log ($dir/weston.log):" >&2
    cat "$dir/weston.log" "$dir/weston.out" >&2
    exit 1
fi
unset QT_QPA_PLATFORM
export WAYLAND_DISPLAY="$socket" XDG_SESSION_TYPE=wayland DISPLAY="$display"
"$@"

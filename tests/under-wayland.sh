#!/usr/bin/env bash
# Runs a command as a program started on a Wayland desktop, beside a headless Wayland compositor
# (a 1440x900 output) with Xwayland for X11 programs:
#   weston   weston's headless backend
#   mutter   GNOME's compositor, as GNOME on Wayland runs it, headless, on a session bus of its own
# The command gets WAYLAND_DISPLAY and XDG_SESSION_TYPE=wayland, DISPLAY (and XAUTHORITY) name
# Xwayland's display, TONWICK_WAYLAND_COMPOSITOR the compositor, and no QT_QPA_PLATFORM is set. The
# compositor goes when the command ends.
#   under-wayland.sh weston|mutter command [args...]   (inside scripts/with-test-env)
set -uo pipefail
: "${XDG_RUNTIME_DIR:?run it inside scripts/with-test-env}"
compositor="${1:-}"
shift
dir="$(mktemp -d /tmp/tonwick-wayland.XXXXXX)"
socket="tonwick-wayland-$$"
log="$dir/compositor.log"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done; rm -rf "$dir"' EXIT
# Each killed by the kernel should this script die without stopping it.
case "$compositor" in
weston)
    setpriv --pdeathsig KILL weston --backend=headless-backend.so --width=1440 --height=900 --xwayland \
        --socket="$socket" --idle-time=0 --log="$log" >"$dir/out" 2>&1 &
    pids+=($!)
    display_line='s/.*xserver listening on display \(:[0-9]*\).*/\1/p'
    ;;
mutter)
    setpriv --pdeathsig KILL dbus-daemon --session --nofork --nopidfile \
        --address="unix:path=$dir/bus" --print-address=4 4>"$dir/bus.address" >/dev/null 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do [ -s "$dir/bus.address" ] && break; sleep 0.05; done
    DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$dir/bus.address")" DISPLAY= \
        setpriv --pdeathsig KILL mutter --wayland --headless --virtual-monitor 1440x900 \
        --wayland-display="$socket" >"$log" 2>&1 &
    pids+=($!)
    display_line='s/.*Using public X11 display \(:[0-9]*\),.*/\1/p'
    ;;
*)
    echo "usage: $0 weston|mutter command [args...]" >&2
    exit 2
    ;;
esac
# Each names the X display it serves Xwayland on.
display=""
for _ in $(seq 300); do
    display="$(sed -n "$display_line" "$log" 2>/dev/null | head -n1)"
    [ -n "$display" ] && [ -S "$XDG_RUNTIME_DIR/$socket" ] && break
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.05
done
if [ -z "$display" ] || [ ! -S "$XDG_RUNTIME_DIR/$socket" ]; then
    echo "$compositor did not start with Xwayland; its log ($log):" >&2
    cat "$log" "$dir/out" >&2 2>/dev/null
    exit 1
fi
if [ "$compositor" = mutter ]; then
    # Mutter's Xwayland admits the clients that hold its cookie.
    XAUTHORITY="$(ls "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.* 2>/dev/null | head -n1)"
    export XAUTHORITY
fi
unset QT_QPA_PLATFORM
export WAYLAND_DISPLAY="$socket" XDG_SESSION_TYPE=wayland DISPLAY="$display" TONWICK_WAYLAND_COMPOSITOR="$compositor"
"$@"

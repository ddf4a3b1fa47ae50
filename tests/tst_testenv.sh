#!/usr/bin/env bash
# scripts/with-test-env leaves nothing running however its client ends: each case below starts a
# run marked by a variable of its own in the environment, ends it one way, and then no process
# may hold that mark (servers, session bus, X server, the script itself) within 10 s. On the
# stacks named as arguments (default: pulseaudio pipewire).
#   tst_testenv.sh [stack...]
set -uo pipefail
env_script="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/scripts/with-test-env"
stacks=("$@")
[ ${#stacks[@]} -gt 0 ] || stacks=(pulseaudio pipewire)
work="$(mktemp -d /tmp/tonwick-testenv.XXXXXX)"
trap 'rm -rf "$work"' EXIT

# The processes holding the mark, as "PID NAME" lines.
marked() {
    local environ pid
    for environ in $(grep -l -z -x "TONWICK_RUN_MARK=$1" /proc/[0-9]*/environ 2>/dev/null); do
        pid="${environ#/proc/}"
        pid="${pid%/environ}"
        echo "$pid $(cat "/proc/$pid/comm" 2>/dev/null)"
    done
}

# Waits up to 10 s for no process to hold the mark; false, with what is left, if some still do.
gone() {
    local left
    for _ in $(seq 100); do
        left="$(marked "$1")"
        [ -z "$left" ] && return 0
        sleep 0.1
    done
    echo "left running: $(echo "$left" | tr '\n' ' ')"
    return 1
}

# Serving: a client holds the script's input and output, reads up to "ready", then ends as asked:
#   kill      SIGKILL from outside
#   _exit     _exit(3), no clean-up of its own
#   crash     SIGSEGV
#   script    the serving script itself SIGKILLed, the client then ending normally
serve_case() {
    local stack="$1" how="$2" mark="$3" client
    TONWICK_SOUND_STACK="$stack" TONWICK_RUN_MARK="$mark" bash -c '
        ulimit -c 0
        coproc SERVE { exec "$1" --serve 2>"$3/$4.serve.err"; }
        while read -r line <&"${SERVE[0]}"; do
            [ "$line" = ready ] && break
            [ "${line%%=*}" = XDG_RUNTIME_DIR ] && echo "${line#*=}" >"$3/$4.runtime"
        done
        [ "$line" = ready ] || exit 1
        echo "$SERVE_PID" >"$3/$4.script"
        case "$2" in
        kill) exec sleep 60 ;;
        _exit) exec perl -MPOSIX -e "POSIX::_exit(3)" ;;
        crash) kill -SEGV $$ ;;
        script) kill -KILL "$SERVE_PID"; sleep 0.5 ;;
        esac' client "$env_script" "$how" "$work" "$mark" &
    client=$!
    for _ in $(seq 600); do
        [ -s "$work/$mark.script" ] && break
        kill -0 "$client" 2>/dev/null || break
        sleep 0.1
    done
    if [ ! -s "$work/$mark.script" ]; then
        echo "the stack did not start: $(cat "$work/$mark.serve.err" 2>/dev/null)"
        return 1
    fi
    [ "$how" = kill ] && kill -KILL "$client"
    wait "$client" 2>/dev/null
    gone "$mark" || return 1
    forget "$mark"
}

# The folder of a run whose script was killed stays behind; removed here once all is gone.
forget() {
    local runtime
    runtime="$(cat "$work/$1.runtime" 2>/dev/null)"
    case "$runtime" in
    /tmp/tonwick-env.*/runtime) rm -rf "${runtime%/runtime}" ;;
    esac
}

# A command beside the stack and the X server:
#   command-kill   the command ends by SIGKILL
#   script-kill    with-test-env itself SIGKILLed while its command runs: the sound stack goes at
#                  once; the X server stays for the command, and goes when it ends
command_case() {
    local stack="$1" how="$2" mark="$3" run
    if [ "$how" = command-kill ]; then
        TONWICK_SOUND_STACK="$stack" TONWICK_RUN_MARK="$mark" "$env_script" sh -c 'kill -KILL $$' 2>/dev/null
        gone "$mark"
        return
    fi
    TONWICK_SOUND_STACK="$stack" TONWICK_RUN_MARK="$mark" "$env_script" \
        sh -c 'echo "$XDG_RUNTIME_DIR" >"$3"; echo started >"$1"; read -r _ <"$2"' command \
        "$work/$mark.started" "$work/$mark.fifo" "$work/$mark.runtime" 2>/dev/null &
    run=$!
    mkfifo "$work/$mark.fifo"
    for _ in $(seq 600); do
        [ -s "$work/$mark.started" ] && break
        sleep 0.1
    done
    [ -s "$work/$mark.started" ] || {
        echo "the command did not start"
        return 1
    }
    kill -KILL "$run"
    wait "$run" 2>/dev/null
    local left=""
    for _ in $(seq 100); do
        left="$(marked "$mark" | grep -Ev ' (sh|bash|own-display|Xvfb)$')"
        [ -z "$left" ] && break
        sleep 0.1
    done
    if [ -n "$left" ]; then
        echo "sound stack left running while the command runs: $(echo "$left" | tr '\n' ' ')"
        echo end >"$work/$mark.fifo"
        return 1
    fi
    echo end >"$work/$mark.fifo"
    gone "$mark" || return 1
    forget "$mark"
}

cases=()
for stack in "${stacks[@]}"; do
    for how in kill _exit crash script; do
        cases+=("serve_case $stack $how")
    done
    for how in command-kill script-kill; do
        cases+=("command_case $stack $how")
    done
done

# All at once: each run is its own.
pids=()
for i in "${!cases[@]}"; do
    # shellcheck disable=SC2086
    ${cases[i]} "tonwick-testenv-$$-$i" >"$work/case-$i.out" 2>&1 &
    pids+=($!)
done
failed=0
for i in "${!cases[@]}"; do
    if wait "${pids[i]}"; then
        echo "ok    ${cases[i]}"
    else
        echo "FAIL  ${cases[i]}: $(cat "$work/case-$i.out")"
        failed=1
    fi
done
exit "$failed"

#!/usr/bin/env bash
# scripts/with-test-env leaves nothing running however its client ends: each case below starts a
# run marked by a variable of its own in the environment, ends it one way, and then no process
# may hold that mark (servers, session bus, X server, the script itself), nor the run leave its
# folder. The same for scripts/with-run-folder, which the test command runs under, killed
# part-way. On the stacks named as arguments (default: pulseaudio pipewire).
#   tst_testenv.sh [stack...]
set -uo pipefail
scripts="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/scripts"
env_script="$scripts/with-test-env"
stacks=("$@")
[ ${#stacks[@]} -gt 0 ] || stacks=(pulseaudio pipewire)
work="$(mktemp -d /tmp/tonwick-testenv.XXXXXX)"
trap 'rm -rf "$work"' EXIT
# The runs' folders (tonwick-env.*, tonwick-display.*) go here, where the end checks that none is left.
runs="$work/runs"
mkdir "$runs"
export TMPDIR="$runs"

# The processes holding the mark, as "PID NAME" lines.
marked() {
    local environ pid
    for environ in $(grep -l -z -x "TONWICK_RUN_MARK=$1" /proc/[0-9]*/environ 2>/dev/null); do
        pid="${environ#/proc/}"
        pid="${pid%/environ}"
        echo "$pid $(cat "/proc/$pid/comm" 2>/dev/null)"
    done
}

# Waits for no process to hold the mark; false, with what is left, if some still do after 60 s
# (a bound only so that a hang fails here and not at ctest's timeout).
gone() {
    local left
    for _ in $(seq 600); do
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
        script) kill -KILL "$SERVE_PID"; wait "$SERVE_PID" ;;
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
    [ "$how" = script ] && forget "$mark"
    left_folder "$mark"
}

# False, with its name, if the folder of the run whose runtime folder is recorded is still there.
left_folder() {
    local runtime
    runtime="$(cat "$work/$1.runtime" 2>/dev/null)"
    if [ -z "$runtime" ]; then
        echo "the run did not say its runtime folder"
        return 1
    fi
    if [ -e "${runtime%/runtime}" ]; then
        echo "left behind: ${runtime%/runtime} ($(ls "${runtime%/runtime}" | tr '\n' ' '))"
        return 1
    fi
}

# The folder of a run whose script was killed stays behind; removed here once all is gone.
forget() {
    local runtime
    runtime="$(cat "$work/$1.runtime" 2>/dev/null)"
    case "$runtime" in
    */tonwick-env.*/runtime) rm -rf "${runtime%/runtime}" ;;
    esac
}

# A command beside the stack and the X server:
#   command-kill   the command ends by SIGKILL
#   script-kill    with-test-env itself SIGKILLed while its command runs: the sound stack goes at
#                  once; the X server stays for the command, and goes when it ends
command_case() {
    local stack="$1" how="$2" mark="$3" run
    if [ "$how" = command-kill ]; then
        TONWICK_SOUND_STACK="$stack" TONWICK_RUN_MARK="$mark" "$env_script" \
            sh -c 'echo "$XDG_RUNTIME_DIR" >"$1"; kill -KILL $$' command "$work/$mark.runtime" 2>/dev/null
        gone "$mark" || return 1
        left_folder "$mark"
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

# The test command's guard (scripts/with-run-folder) around a command that runs a stack with its
# own command, a compile's stand-in, and a process that ignores SIGTERM; the guard then
#   term-kill   gets SIGTERM, and SIGKILL a second later, while it still ends the run
#   kill        gets SIGKILL alone: the watcher it left ends the run
# Nothing may be left running, nor the run's folder.
guard_case() {
    local stack="$1" how="$2" mark="$3" guard folder
    TONWICK_SOUND_STACK="$stack" TONWICK_RUN_MARK="$mark" "$scripts/with-run-folder" bash -c '
        echo "$TMPDIR" >"$2.folder"
        sleep 300 &
        bash -c "trap \"\" TERM; sleep 300" &
        "$1" sh -c "echo started >\"\$0\"; sleep 300" "$2.started" &
        wait' run "$env_script" "$work/$mark" 2>/dev/null &
    guard=$!
    for _ in $(seq 600); do
        [ -s "$work/$mark.started" ] && break
        kill -0 "$guard" 2>/dev/null || break
        sleep 0.1
    done
    if [ ! -s "$work/$mark.started" ]; then
        echo "the stack's command did not start"
        kill -KILL "$guard"
        return 1
    fi
    folder="$(cat "$work/$mark.folder")"
    if [ "$how" = term-kill ]; then
        kill -TERM "$guard"
        sleep 1 # the impatient caller's second signal
    fi
    kill -KILL "$guard" 2>/dev/null
    wait "$guard" 2>/dev/null
    gone "$mark" || return 1
    case "$folder" in
    /tmp/tonwick-run.*) ;;
    *)
        echo "the command's TMPDIR is $folder, not a folder of the run's own"
        return 1
        ;;
    esac
    if [ -e "$folder" ]; then
        echo "left behind: $folder ($(find "$folder" | head -n 20 | tr '\n' ' '))"
        return 1
    fi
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
for how in term-kill kill; do
    cases+=("guard_case ${stacks[0]} $how")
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
left="$(ls -A "$runs")"
if [ -n "$left" ]; then
    echo "FAIL  folders left in TMPDIR by the runs: $(echo "$left" | tr '\n' ' ')"
    failed=1
fi
exit "$failed"

# Shell helpers for the scripts that run the real programs from outside
# (ipc-flood-measure.sh, soak-two-programs.sh): a run folder removed at exit
# with every process started through it, a private Xvfb, resident memory,
# waiting for a line, and a timed SIGTERM. Sourced, not run.
#
#   source "$(dirname "$0")/program-run.bash"
#   run_folder /tmp/name.XXXXXX        # sets WORK; KEEP=1 keeps it
#   start_xvfb                         # sets XVFB_DISPLAY (":N")
#   some-program & remember $!         # ended at exit
#
# The script's end ends them, whether it comes to its last line, fails on
# the way or is stopped by SIGINT (Ctrl-C), SIGTERM or SIGHUP: each
# remembered process and the script's other background jobs get SIGTERM,
# and whatever of them and of the processes they started (the emulators'
# socat pairs) still runs STOP_WAIT_S seconds later (default 10) gets
# SIGKILL. A wait of the script's own is best written `sleep N & wait $!`,
# which a signal interrupts at once.

PIDS=()

remember() { PIDS+=("$@"); }

# The processes $1 started, and those they started, by parent pid.
descendants() {
    local child
    for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
        echo "$child"
        descendants "$child"
    done
}

# Whether process $1 still runs (one that ended, collected or not, does not).
running() {
    local state
    state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)
    [ -n "$state" ] && [ "$state" != Z ]
}

end_started() {
    local pid started=("${PIDS[@]}" $(jobs -p)) all=()
    for pid in "${started[@]}"; do all+=("$pid" $(descendants "$pid")); done
    [ ${#all[@]} -eq 0 ] && return
    kill -TERM "${started[@]}" 2>/dev/null
    local deadline=$((SECONDS + ${STOP_WAIT_S:-10}))
    for pid in "${all[@]}"; do
        while running "$pid" && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
    done
    for pid in "${all[@]}"; do running "$pid" && kill -KILL "$pid" 2>/dev/null; done
    wait 2>/dev/null
    PIDS=()
}

run_folder() {
    WORK=$(mktemp -d "$1")
    trap 'end_started; if [ "${KEEP:-0}" = 1 ]; then echo "run folder kept in $WORK"; else rm -rf "$WORK"; fi' EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    trap 'exit 129' HUP
}

start_xvfb() {
    [ -n "${XVFB_DISPLAY:-}" ] && return
    local number
    exec 5< <(Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp 2>/dev/null & echo "pid $!"; wait)
    read -r _ XVFB_PID <&5
    read -r number <&5
    remember "$XVFB_PID"
    XVFB_DISPLAY=":$number"
}

# Resident memory of process $1 in MiB, or "-" when it is gone.
rss_mib() { awk '/^VmRSS:/ {printf "%.0f", $2 / 1024}' "/proc/$1/status" 2>/dev/null || echo "-"; }

# Waits up to $2 s for a line matching $3 in file $1; false when none came.
wait_for_line() {
    local deadline=$((SECONDS + $2))
    until grep -q "$3" "$1" 2>/dev/null; do
        [ $SECONDS -ge $deadline ] && return 1
        sleep 0.1
    done
}

# SIGTERM to process $1; prints the seconds until it ended, or ">N (killed)"
# when it still ran after $2 s and was killed.
terminate_timed() {
    local start end deadline=$((SECONDS + $2))
    start=$(date +%s.%N)
    kill -TERM "$1" 2>/dev/null
    while kill -0 "$1" 2>/dev/null; do
        if [ $SECONDS -ge $deadline ]; then
            kill -KILL "$1" 2>/dev/null
            echo ">$2 (killed)"
            return
        fi
        sleep 0.01
    done
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }'
}

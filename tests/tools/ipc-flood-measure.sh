#!/usr/bin/env bash
# Floods either program over its IPC socket with quorvel-ipc-peer and measures
# it from outside: resident memory before, at its highest and at the flood's
# end; how late its readings came during the flood; how long it took to exit
# after SIGTERM, sent as the flood ends; and what the flood left in its log
# folder (its size, whether the start-up lines are still there) and the bytes
# it wrote to standard output. For the main program also its window's
# longest stall (gui-stall-probe) before and during the flood.
#
#   tests/tools/ipc-flood-measure.sh [SCENARIO...]
#
# Scenarios (all when none is named): every kind of message either program
# can be sent, at the rates named ("as fast as it takes": as fast as the
# socket takes them).
#   main-quiet            a heartbeat a second into the main program: no flood, the same window
#                         and load for as long, to compare the stalls with
#   main-64k              64 KiB sensor alerts (type 2) into the main program, as fast as it takes
#   main-small            200-byte sensor alerts into the main program, 5,000 a second
#   main-heartbeats       heartbeats (type 0, no payload) into the main program, as fast as it takes
#   main-requests         correlation requests (type 3), each answered, as fast as it takes
#   main-unhandled        200-byte messages of a type it does not handle (9), as fast as it takes
#   companion-64k         64 KiB spectrum alerts (type 1) into the companion, 100 a second
#   companion-4k          4 KiB spectrum alerts into the companion, 1,000 a second
#   companion-heartbeats  heartbeats (type 0) into the companion, as fast as it takes
#   companion-shutdowns   shutdown notices (type 7) into the companion, as fast as it takes
#   companion-responses   4 KiB correlation responses (type 4) into the companion, as fast as it takes
#   companion-unhandled   200-byte messages of a type it does not handle (9), as fast as it takes
#
# At the end a table sums up each scenario: messages sent, resident memory
# before and at its highest, the window's longest stall before and during
# the flood, and the exit after SIGTERM; and the load average is printed at
# the start and the end.
#
# The main program runs on a private Xvfb (with openbox, when installed, to
# pass the probe's pings) with the three emulated serial
# instruments (instrument-emulators); its readings are the EMF-390's, each of
# which it sends to the peer as a spectrum alert, stamped on arrival there.
# The companion runs on the same Xvfb on a replayed thermometer that reports every
# 500 ms and makes a cold spot every 5 s, which its correlation engine pairs
# with the spectrum alerts; its readings are its log's "Temperature reading"
# lines.
#
# The rig's own processes (the X server, the window manager and the probe)
# run at nice RIG_NICE (default -10) where the system allows it (as root): on
# a loaded machine an X server at the load's level answers the probe's pings
# late whatever the program does, and what is measured is then the rig. The
# program and the peer run at the level they are started at.
#
# Environment: LOAD_CPUS=N runs `stress-ng --cpu N` for the whole run, a
# machine loaded beyond its cores (twice as many as `nproc`, say); RIG_NICE
# (above; 0 measures the rig at the load's level too); REPORT_MS (default 100:
# the probe lists each stall at least that long); BUILD (build folder, default ./build), MAIN_PROGRAM and
# COMPANION_PROGRAM (default the build's; with PROGRAM_LIBRARY_PATH, the
# folder of their libquorvel-core, an older build's), FLOOD_SECONDS (default 60), EXIT_LIMIT_S (how long to wait for an exit before SIGKILL,
# default 300), KEEP=1 keeps the run folders.
set -u
SOURCE=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${BUILD:-$SOURCE/build}" && pwd)
MAIN_PROGRAM=${MAIN_PROGRAM:-$BUILD/app/qelt-quorveltovrin}
COMPANION_PROGRAM=${COMPANION_PROGRAM:-$BUILD/companion/qelt-quorveltovrinravlix}
PEER=$BUILD/tests/tools/quorvel-ipc-peer
PROBE=$BUILD/tests/tools/gui-stall-probe
EMULATORS=$BUILD/tests/tools/instrument-emulators
EXIT_LIMIT_S=${EXIT_LIMIT_S:-300}
PROGRAM_LIBRARY_PATH=${PROGRAM_LIBRARY_PATH:-}
SCENARIOS=("$@")
[ ${#SCENARIOS[@]} -eq 0 ] && SCENARIOS=(main-quiet main-64k main-small main-heartbeats main-requests main-unhandled
    companion-64k companion-4k companion-heartbeats companion-shutdowns companion-responses companion-unhandled)

source "$SOURCE/tests/tools/program-run.bash"
run_folder /tmp/ipc-flood-measure.XXXXXX
RIG_NICE=${RIG_NICE:--10}
RIG=()
[ "$(nice -n "$RIG_NICE" nice 2>/dev/null)" = "$RIG_NICE" ] && RIG=(nice -n "$RIG_NICE")
echo "rig (X server, window manager, probe) at nice $([ ${#RIG[@]} -gt 0 ] && echo "$RIG_NICE" || echo "0 (nice $RIG_NICE refused)")"

# Samples the RSS of $1 every half second into $2 until it ends.
sample_rss() {
    while kill -0 "$1" 2>/dev/null; do
        echo "$(date +%s.%N) $(rss_mib "$1")" >>"$2"
        sleep 0.5
    done
}

# The last line that summed up what a window did not show (the main
# program's console copy; the companion's log, where its store notices go).
last_summary() {
    cat "$1/console.txt" "$1/logs/"*.log 2>/dev/null | grep -h "not shown (too many at once)" | tail -1 |
        sed "s/^/  last summary: /"
}

# What a flood left in a program's run folder $1: the log folder's size and
# files, whether its start-up lines are in it, the bytes it wrote to
# standard output, and the probe's longest stalls.
log_report() {
    local dir=$1 startup=no build=no
    grep -qs "Logging initialized" "$dir/logs/"*.log* && startup=yes
    grep -qs "\[main\] Build: " "$dir/logs/"*.log* && build=yes
    echo "  log folder: $(du -sb "$dir/logs" | cut -f1) bytes in $(ls "$dir/logs" | wc -l) files;" \
        "\"Logging initialized\" still there: $startup; build line still there: $build"
    echo "  standard output: $(cat "$dir/stdout.bytes" 2>/dev/null || echo ?) bytes;" \
        "lines not logged one by one: $(grep -hs "not logged one by one" "$dir/logs/"*.log* | wc -l) summaries"
    for phase in idle flood; do
        [ -s "$dir/stall.$phase" ] && echo "  longest stall $phase: $(tail -1 "$dir/stall.$phase")"
    done
}

# Times the flood of the peer ($3) into the program ($2) and, once it ended,
# the program's exit after SIGTERM: sets start, end (the flood's) and exitS.
flood_then_terminate() {  # dir program-pid peer-pid flood-seconds
    wait_for_line "$1/peer.out" 60 FLOODING || return 1
    start=$(date +%s.%N)
    wait_for_line "$1/peer.out" $(($4 + 60)) FLOODED
    end=$(date +%s.%N)
    exitS=$(terminate_timed "$2" "$EXIT_LIMIT_S")
    sleep 0.5
    kill "$3" 2>/dev/null
}

# A private Xvfb with openbox (when installed) to pass the probe's pings.
start_desktop() {
    start_xvfb
    [ ${#RIG[@]} -gt 0 ] && renice -n "$RIG_NICE" -p "$XVFB_PID" >/dev/null
    if command -v openbox >/dev/null && [ -z "${OPENBOX_STARTED:-}" ]; then
        DISPLAY=$XVFB_DISPLAY "${RIG[@]}" openbox >/dev/null 2>&1 &
        remember $!
        OPENBOX_STARTED=1
    fi
}

# The window's stalls of program $2 into run folder $1: $3 s from now,
# before the flood, then for the flood but its last second ($4 s long),
# which ends in SIGTERM.
probe_stalls() {  # dir pid idle-seconds flood-seconds
    [ -x "$PROBE" ] || return
    DISPLAY=$XVFB_DISPLAY "${RIG[@]}" "$PROBE" --pid "$2" --seconds "$3" --report-ms "${REPORT_MS:-100}" >"$1/stall.idle" 2>&1
    wait_for_line "$1/peer.out" 60 FLOODING &&
        DISPLAY=$XVFB_DISPLAY "${RIG[@]}" "$PROBE" --pid "$2" --seconds $(($4 - 1)) --report-ms "${REPORT_MS:-100}" >"$1/stall.flood" 2>&1
}

# One row of the closing table.
table_row() {  # dir scenario exit-s flood-start
    python3 - "$@" >>"$WORK/table" <<'EOF'
import sys, json, re
d, name, exitS, start = sys.argv[1:5]
def stall(phase):
    try:
        return "%.0f" % json.loads(open(f"{d}/stall.{phase}").read().strip().splitlines()[-1])["longestStallMs"]
    except Exception:
        return "?"
rows = [l.split() for l in open(f"{d}/rss") if len(l.split()) == 2 and l.split()[1].isdigit()]
before = [int(m) for t, m in rows if float(t) < float(start)]
mem = [int(m) for t, m in rows if float(t) >= float(start)]
sent = re.search(r"sent=(\d+)", open(f"{d}/peer.out").read())
load = open("/proc/loadavg").read().split()[0]
print(name, sent.group(1) if sent else "?", before[-1] if before else "?", max(mem) if mem else "?",
      stall("idle"), stall("flood"), exitS.replace(" ", ""), load)
EOF
}

report() {  # scenario rss-file flood-start flood-end peer-line exit-s lateness
    python3 - "$@" <<'EOF'
import sys
name, rssFile, start, end, peer, exitS, late = sys.argv[1:8]
start, end = float(start), float(end)
rows = [l.split() for l in open(rssFile) if len(l.split()) == 2 and l.split()[1].isdigit()]
rows = [(float(t), int(m)) for t, m in rows]
before = [m for t, m in rows if t < start]
during = [m for t, m in rows if start <= t <= end + 0.5]
after = [m for t, m in rows if t >= start]
print(f"{name}: {peer.strip()}; RSS before {before[-1] if before else '?'} MiB, at the flood's end "
      f"{during[-1] if during else '?'} MiB, highest until the exit {max(after) if after else '?'} MiB; "
      f"{late}; exit {exitS} s after SIGTERM")
EOF
}

run_main() {  # name type bytes per-second
    local name=$1 type=$2 bytes=$3 rate=$4 seconds=${FLOOD_SECONDS:-60}
    local dir=$WORK/$name start end exitS
    mkdir -p "$dir/links" "$dir/xdg" "$dir/cache" && chmod 700 "$dir/xdg"
    for d in configs sql docs; do ln -s "$SOURCE/$d" "$dir/$d"; done
    start_desktop
    # The emulators run until their standard input closes.
    mkfifo "$dir/emulators.in"
    "$EMULATORS" --ports "$dir/ports.json" <"$dir/emulators.in" >"$dir/emulators.out" 2>&1 &
    local emulators=$!
    remember $emulators
    exec 7>"$dir/emulators.in"
    wait_for_line "$dir/emulators.out" 10 ready || { echo "$name: emulators did not start"; return; }
    # Standard output is counted, not kept: a flood may write gigabytes to it.
    mkfifo "$dir/stdout.fifo"
    wc -c <"$dir/stdout.fifo" >"$dir/stdout.bytes" &
    (cd "$dir" && exec env LD_LIBRARY_PATH="$PROGRAM_LIBRARY_PATH" QT_QPA_PLATFORM=xcb DISPLAY="$XVFB_DISPLAY" QTWEBENGINE_DISABLE_SANDBOX=1 \
        QELT_SPLASH_MIN_MS=0 QELT_IPC_SOCKET="$dir/ipc.sock" QELT_IPC_SHM="/qelt-measure-$$-$name" \
        QELT_SERIAL_PORTS="$dir/ports.json" QELT_AUDIO_INPUT=none QELT_NMCLI=/bin/false QELT_CONSOLE_COPY="$dir/console.txt" \
        XDG_CONFIG_HOME="$dir/xdg" XDG_CACHE_HOME="$dir/cache" XDG_RUNTIME_DIR="$dir/xdg" \
        "$MAIN_PROGRAM" >"$dir/stdout.fifo" 2>"$dir/program.out") &
    local pid=$!
    remember $pid
    sample_rss "$pid" "$dir/rss" &
    # The peer connects once the window is up and floods 30 s later, when the
    # instruments have been read for a while.
    until [ -S "$dir/ipc.sock" ] || ! kill -0 "$pid" 2>/dev/null; do sleep 0.2; done
    # Only the EMF readings it forwards are printed, not the replies to a flood.
    "$PEER" client "$dir/ipc.sock" --stamp --recv-type 1 --flood "$type" "$bytes" "$rate" "$seconds" \
        --flood-after-ms 30000 >"$dir/peer.out" 2>&1 &
    local peer=$!
    remember $peer
    # The window's stalls: 15 s before the flood (from 12 s after the peer
    # connected, when a loaded machine has shown the window), then during it.
    (sleep 12; probe_stalls "$dir" "$pid" 15 "$seconds") &
    remember $!
    flood_then_terminate "$dir" "$pid" "$peer" "$seconds" || { echo "$name: the peer did not connect"; return; }
    local late
    late=$(python3 - "$dir/peer.out" "$start" "$end" <<'EOF'
import sys, json
arrivals = []
for line in open(sys.argv[1]):
    parts = line.split(" ", 2)
    if parts[0] == "RECV" and len(parts) == 3 and json.loads(parts[2]).get("type") == 1:
        arrivals.append(int(parts[1]) / 1e6)
start, end = float(sys.argv[2]), float(sys.argv[3])
inside = [t for t in arrivals if start - 2 <= t <= end + 2]
gaps = [b - a for a, b in zip(inside, inside[1:])]
before = [b - a for a, b in zip(arrivals, arrivals[1:]) if b < start]
usual = max(before) if before else float('nan')
print(f"EMF readings {len(before) + 1} before the flood, at most {usual:.2f} s apart; {len(inside)} during it, "
      f"at most {max(gaps) if gaps else float('nan'):.2f} s apart")
EOF
)
    report "$name" "$dir/rss" "$start" "$end" "$(grep FLOODED "$dir/peer.out")" "$exitS" "$late"
    last_summary "$dir"
    sleep 1  # the output count ends with the program
    log_report "$dir"
    table_row "$dir" "$name" "$exitS" "$start"
    exec 7>&-   # the emulators end with their input
    wait "$emulators" 2>/dev/null
}

run_companion() {  # name type bytes per-second
    local name=$1 type=$2 bytes=$3 rate=$4 seconds=${FLOOD_SECONDS:-60}
    local dir=$WORK/$name start end exitS
    mkdir -p "$dir/sql" "$dir/xdg" && chmod 700 "$dir/xdg"
    ln -s "$SOURCE/sql/migrations" "$dir/sql/migrations"
    # A thermometer at 20.0 C every 500 ms from 3 s on, for long enough, and
    # 14.0 C every tenth reading: a cold spot every 5 s.
    {
        echo "0 state 5"
        echo "0 peripheral AA:00:00:00:00:01 -58 Thermo 1809"
        echo "0 characteristic AA:00:00:00:00:01 1809 2A1C 10"
        for ms in $(seq 3000 500 400000); do
            if [ $(((ms - 3000) / 500 % 10)) -eq 9 ]; then value=00780500FE; else value=00D00700FE; fi
            echo "$ms value AA:00:00:00:00:01 2A1C $value"
        done
    } >"$dir/world.ble"
    start_desktop
    "$PEER" server "$dir/ipc.sock" --flood "$type" "$bytes" "$rate" "$seconds" --flood-after-ms 15000 \
        >"$dir/peer.out" 2>&1 &
    local peer=$!
    remember $peer
    wait_for_line "$dir/peer.out" 10 READY || { echo "$name: the peer did not start"; return; }
    mkfifo "$dir/stdout.fifo"
    wc -c <"$dir/stdout.fifo" >"$dir/stdout.bytes" &
    (cd "$dir" && exec env LD_LIBRARY_PATH="$PROGRAM_LIBRARY_PATH" QT_QPA_PLATFORM=xcb DISPLAY="$XVFB_DISPLAY" QELT_BLE_REPLAY="$dir/world.ble" QELT_IPC_SOCKET="$dir/ipc.sock" \
        QELT_IPC_SHM="/qelt-measure-$$-$name" XDG_CONFIG_HOME="$dir/xdg" XDG_RUNTIME_DIR="$dir/xdg" \
        "$COMPANION_PROGRAM" >"$dir/stdout.fifo" 2>"$dir/program.out") &
    local pid=$!
    remember $pid
    sample_rss "$pid" "$dir/rss" &
    # The peer floods 15 s after the companion connected; its readings start
    # 3 s in. The window's stalls: 10 s before the flood, then during it.
    (sleep 3; probe_stalls "$dir" "$pid" 10 "$seconds") &
    remember $!
    flood_then_terminate "$dir" "$pid" "$peer" "$seconds" || { echo "$name: the companion did not connect"; return; }
    local late
    late=$(python3 - "$dir/logs/quorveltovrinravlix.log" "$start" "$end" <<'EOF'
import sys, datetime
times = []
for line in open(sys.argv[1], errors="replace"):
    if "Temperature reading: " in line:
        t = datetime.datetime.strptime(line[:26], "%Y-%m-%dT%H:%M:%S.%f").replace(tzinfo=datetime.timezone.utc)
        times.append(t.timestamp())
start, end = float(sys.argv[2]), float(sys.argv[3])
first = times[0] if times else 0
# The replay's schedule: one every 0.5 s after the first.
late = [t - (first + 0.5 * round((t - first) / 0.5)) for t in times if start <= t <= end + 1]
inside = [t for t in times if start - 1 <= t <= end + 1]
gaps = [b - a for a, b in zip(inside, inside[1:])]
print(f"readings {len(inside)} around the flood (one each 0.5 s due), longest gap "
      f"{max(gaps) if gaps else float('nan'):.2f} s")
EOF
)
    report "$name" "$dir/rss" "$start" "$end" "$(grep FLOODED "$dir/peer.out")" "$exitS" "$late"
    last_summary "$dir"
    sleep 1  # the output count ends with the program
    log_report "$dir"
    table_row "$dir" "$name" "$exitS" "$start"
    echo "  correlations: $(grep -hs "CRITICAL CORRELATION" "$dir/logs/"*.log* | wc -l) logged one by one," \
        "$(grep -hs "correlations with RF alerts from QuorvelTovrin not logged one by one" "$dir/logs/"*.log* |
            sed 's/.*\] \([0-9]*\) correlations.*/\1/' | awk '{n += $1} END {print n + 0}') counted"
}

if [ -n "${LOAD_CPUS:-}" ]; then
    stress-ng --cpu "$LOAD_CPUS" >/dev/null 2>&1 &
    remember $!
    echo "load: stress-ng --cpu $LOAD_CPUS"
    sleep 10  # for the load average to show it
fi
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
for scenario in "${SCENARIOS[@]}"; do
    case $scenario in
        main-quiet) run_main main-quiet 0 0 1 ;;
        main-64k) run_main main-64k 2 65536 0 ;;
        main-small) run_main main-small 2 200 5000 ;;
        main-heartbeats) run_main main-heartbeats 0 0 0 ;;
        main-requests) run_main main-requests 3 0 0 ;;
        main-unhandled) run_main main-unhandled 9 200 0 ;;
        companion-64k) run_companion companion-64k 1 65536 100 ;;
        companion-4k) run_companion companion-4k 1 4096 1000 ;;
        companion-heartbeats) run_companion companion-heartbeats 0 0 0 ;;
        companion-shutdowns) run_companion companion-shutdowns 7 0 0 ;;
        companion-responses) run_companion companion-responses 4 4096 0 ;;
        companion-unhandled) run_companion companion-unhandled 9 200 0 ;;
        *) echo "unknown scenario $scenario" >&2 ;;
    esac
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ -s "$WORK/table" ]; then
    echo
    { echo "scenario sent RSS-before-flood-MiB RSS-highest-MiB stall-before-ms stall-flood-ms exit-after-SIGTERM-s load-1min"
      cat "$WORK/table"; } | column -t
fi

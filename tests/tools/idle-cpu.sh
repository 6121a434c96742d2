#!/bin/bash
# What a program costs in processor time while it runs on its own: the main
# program (or the companion) under a private Xvfb, left alone or following
# an emulated RF Explorer, measured from outside through /proc. Prints the
# share of one core over the window, the CPU seconds a minute and the
# wake-ups a second (voluntary context switches) of each thread group (the
# GUI thread, Mesa's llvmpipe renderers, the rest), and, for the main
# program, the paints of each display the window summary counted.
#
#   tests/tools/idle-cpu.sh [--build DIR] [--companion] [--program PATH]
#                           [--rfexplorer PERIOD_MS] [--warmup S] [--seconds S]
#
# --rfexplorer 100 streams ten sweeps a second; --program runs another
# build of the program (an older one, to compare). Defaults: build folder
# "build", 20 s of warm-up, a 60 s window. Needs Xvfb, socat and the check
# programs of the build (instrument-emulators).
set -euo pipefail

here=$(cd "$(dirname "$0")/../.." && pwd)
build=build
companion=0
program=
period=0
warmup=20
seconds=60
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --companion) companion=1; shift ;;
    --program) program=$2; shift 2 ;;
    --rfexplorer) period=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--companion] [--program PATH] [--rfexplorer PERIOD_MS] [--warmup S] [--seconds S]" >&2; exit 1 ;;
  esac
done
case "$build" in /*) ;; *) build="$here/$build" ;; esac
if [ -z "$program" ] && [ "$companion" = 1 ]; then
  program="$build/companion/qelt-quorveltovrinravlix"
elif [ -z "$program" ]; then
  program="$build/app/qelt-quorveltovrin"
fi
[ -x "$program" ] || { echo "no program at $program (build first)" >&2; exit 1; }
program=$(realpath "$program")  # the program runs from a folder of its own

work=$(mktemp -d /tmp/idle-cpu.XXXXXX)
pids=()
cleanup() {
  # Only what this script started, by pid.
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/run" "$work/config" "$work/cache" "$work/data" "$work/runtime"
chmod 700 "$work/runtime"
for d in configs sql docs; do ln -s "$here/$d" "$work/run/$d"; done

# A display of our own.
exec 3> >(cat > "$work/display")
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(head -1 "$work/display")"

echo "[]" > "$work/ports.json"
if [ "$period" != 0 ]; then
  # The emulators run until their standard input (this script's fd 4) closes.
  mkfifo "$work/emulator.in"
  "$build/tests/tools/instrument-emulators" --ports "$work/ports.json.rfe" --only rfe --rfe-period-ms "$period" \
    < "$work/emulator.in" > "$work/emulator.out" &
  pids+=($!)
  exec 4> "$work/emulator.in"
  for _ in $(seq 100); do grep -q ready "$work/emulator.out" 2>/dev/null && break; sleep 0.1; done
  [ -s "$work/ports.json.rfe" ] || { echo "the emulator did not start" >&2; exit 1; }
  mv "$work/ports.json.rfe" "$work/ports.json"
fi

(
  cd "$work/run"
  exec env DISPLAY="$display" QT_QPA_PLATFORM=xcb \
    XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data" \
    XDG_RUNTIME_DIR="$work/runtime" QTWEBENGINE_DISABLE_SANDBOX=1 QELT_SPLASH_MIN_MS=0 \
    QELT_SERIAL_PORTS="$work/ports.json" QELT_IPC_SOCKET="$work/ipc.sock" QELT_IPC_SHM="/qelt-idle-cpu-$$" \
    QELT_WINDOW_SUMMARY="$work/summary.json" QELT_NMCLI=/bin/false \
    "$program" > "$work/program.out" 2>&1
) &
app=$!
pids+=($app)

sleep "$warmup"
kill -0 "$app" 2>/dev/null || { echo "the program ended during warm-up:" >&2; tail -20 "$work/program.out" >&2; exit 1; }

# One line per thread: group, CPU ticks (user + system), voluntary and
# involuntary switches. llvmpipe-N threads form one group.
sample() {
  for t in /proc/"$app"/task/*; do
    [ -r "$t/stat" ] || continue
    local stat comm rest utime stime vol invol
    stat=$(cat "$t/stat" 2>/dev/null) || continue
    comm=${stat#*(}; comm=${comm%)*}
    rest=${stat##*) }
    read -r _ _ _ _ _ _ _ _ _ _ _ utime stime _ <<< "$rest"
    vol=$(awk '/^voluntary_ctxt_switches/ {print $2}' "$t/status" 2>/dev/null || echo 0)
    invol=$(awk '/^nonvoluntary_ctxt_switches/ {print $2}' "$t/status" 2>/dev/null || echo 0)
    local group=$comm
    [ "$(basename "$t")" = "$app" ] && group="GUI thread"
    case "$comm" in llvmpipe-*) group="llvmpipe renderers" ;; esac
    echo "${t##*/}|$group|$((utime + stime))|${vol:-0}|${invol:-0}"
  done
}

sample > "$work/before"
start=$(date +%s.%N)
sleep "$seconds"
sample > "$work/after"
end=$(date +%s.%N)
kill -0 "$app" 2>/dev/null || { echo "the program ended during the window" >&2; exit 1; }

hz=$(getconf CLK_TCK)
echo "program: $(basename "$program")  rfexplorer period: ${period} ms  window: ${seconds} s"
awk -F'|' -v hz="$hz" -v t0="$start" -v t1="$end" '
  NR == FNR { ticks[$1] = $3; vol[$1] = $4; inv[$1] = $5; next }
  {
    d = $3 - ((($1) in ticks) ? ticks[$1] : 0)
    w = $4 - ((($1) in vol) ? vol[$1] : 0)
    g[$2] += d; wake[$2] += w; all += d; allw += w
  }
  END {
    s = t1 - t0
    printf "total: %.2f %% of a core, %.2f CPU-s a minute, %.1f wake-ups a second\n", 100 * all / hz / s, 60 * all / hz / s, allw / s
    for (k in g) if (g[k] > 0 || wake[k] > 0)
      printf "  %-20s %6.2f CPU-s a minute  %7.1f wake-ups a second\n", k, 60 * g[k] / hz / s, wake[k] / s
  }' "$work/before" "$work/after"

# The window summary is written at exit.
kill -TERM "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true
if [ -s "$work/summary.json" ] && command -v python3 >/dev/null; then
  python3 - "$work/summary.json" <<'EOF' || true
import json, sys
summary = json.load(open(sys.argv[1]))
paints = summary.get("sweepDisplays", {}).get("paints", [])
if paints:
    print("paints over the whole run (2-D plots: scene rebuilds): " +
          ", ".join(f'{p["tab"]}/{p["view"]} {p["paints"]}' for p in paints))
EOF
fi

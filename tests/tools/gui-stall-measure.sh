#!/bin/sh
# The main program's longest GUI-thread stall on the emulated instruments,
# measured from outside with window-manager pings (gui-stall-probe), for a
# meter that answers as usual, one that answers nothing and one whose every
# reply comes 250 ms late. The heads-up display asks the meter for its peaks
# at every statistics tick; the settings set the tick to its shortest, 5 s,
# so each phase covers several ticks. Not a test: it prints what it measured.
#
#   tests/tools/gui-stall-measure.sh [BUILD_DIR] [SECONDS_PER_PHASE]
#
# STALL_PROGRAM=path runs another build of the program (an older one, to
# compare) with this build's emulators and probe.
#
# Needs Xvfb and openbox; uses the desktop fonts (tests/fonts/desktop.conf)
# and, where qt6-gtk-platformtheme is installed, the GTK platform theme. The
# rig (the X server, the window manager and the probe) runs at nice RIG_NICE
# (default -10) where the system allows it, as in ipc-flood-measure.sh.
set -eu
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
phase=${2:-30}
echo "seed: none (the emulators answer the same each run); phase ${phase} s; load: $(cut -d' ' -f1-3 /proc/loadavg)"
work=$(mktemp -d)
pids=""
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

rig_nice=${RIG_NICE:--10}
rig=""
[ "$(nice -n "$rig_nice" nice 2>/dev/null)" = "$rig_nice" ] && rig="nice -n $rig_nice"
display=":$((200 + $$ % 500))"
$rig Xvfb "$display" -screen 0 1280x720x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids="$pids $!"
sleep 1
DISPLAY=$display $rig openbox >"$work/openbox.log" 2>&1 &
pids="$pids $!"

mkdir -p "$work/config/QELTCorp" "$work/run" "$work/runtime"
chmod 700 "$work/runtime"
printf '[EMF390HUD]\nstatsPollMs=5000\n' >"$work/config/QELTCorp/QuorvelTovrin.conf"
# A GNOME desktop's font, as the GTK platform theme reads it.
mkdir -p "$work/config/gtk-3.0"
printf '[Settings]\ngtk-font-name=Cantarell 11\n' >"$work/config/gtk-3.0/settings.ini"
for d in configs sql docs; do ln -s "$src/$d" "$work/run/$d"; done

mkfifo "$work/emulators.in"
"$build/tests/tools/instrument-emulators" --ports "$work/ports.json" <"$work/emulators.in" >"$work/emulators.out" 2>&1 &
pids="$pids $!"
exec 3>"$work/emulators.in"
while ! grep -q ready "$work/emulators.out" 2>/dev/null; do sleep 0.2; done
say() { echo "$*" >&3; sleep 1; }

theme=""
if ls /usr/lib/*/qt6/plugins/platformthemes/libqgtk3.so >/dev/null 2>&1; then theme=gtk3; fi
(cd "$work/run" && exec env DISPLAY="$display" QT_QPA_PLATFORM=xcb QT_QPA_PLATFORMTHEME="$theme" \
    FONTCONFIG_FILE="$src/tests/fonts/desktop.conf" XDG_CONFIG_HOME="$work/config" \
    XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime" QTWEBENGINE_DISABLE_SANDBOX=1 \
    QELT_SERIAL_PORTS="$work/ports.json" QELT_SPLASH_MIN_MS=0 QELT_AUDIO_INPUT=none \
    QELT_IPC_SOCKET="$work/ipc.sock" QELT_IPC_SHM="/qelt-stall-$$" QELT_CONSOLE_COPY="$work/console.txt" \
    "${STALL_PROGRAM:-$build/app/qelt-quorveltovrin}" >"$work/program.log" 2>&1) &
program=$!
pids="$pids $program"
# Start-up (connects, splash) is not what is measured: wait for the first reading.
for _ in $(seq 1 120); do grep -q "EMF-390" "$work/console.txt" 2>/dev/null && break; sleep 0.5; done
sleep 5

for mode in "normal" "silent" "slow 250"; do
    say "meter $mode"
    status=0
    DISPLAY=$display $rig "$build/tests/tools/gui-stall-probe" --pid "$program" --seconds "$phase" --report-ms 100 >"$work/probe.out" || status=$?
    [ "$status" = 0 ] || echo "meter $mode: probe failed ($status)"
    sed "s/^/meter $mode: /" "$work/probe.out"
done
say "meter normal"

# The RF Explorer's dialog: Apply at 921600 baud while the analyser answers
# at neither that rate nor its own (both connects fail, as slowly as they
# can). The dialog is opened from the overview row and driven by its place
# on a 1280 x 720 screen; the console copy says whether the apply ran.
if command -v xdotool >/dev/null; then
    x() { DISPLAY=$display xdotool "$@"; }
    x mousemove 68 404 click --repeat 2 --delay 80 1
    sleep 3
    dialog=$(x search --name "RF Explorer .* Configuration" | head -1)
    if [ -n "$dialog" ]; then
        # Where the window manager centres the dialog on a 1280 x 720 screen:
        # the baud rate choice, its 921600 row, Apply.
        x mousemove 697 161 click 1
        sleep 1.5
        x mousemove 528 189 click 1
        sleep 1
        say "rfe rate 230400"
        DISPLAY=$display $rig "$build/tests/tools/gui-stall-probe" --pid "$program" --seconds 20 --report-ms 100 >"$work/probe.out" &
        probe=$!
        sleep 2
        x mousemove 794 574 click 1
        wait "$probe" || true
        if grep -q "Reconnection failed on .* @ 921600 baud" "$work/console.txt"; then
            sed "s/^/apply (both connects fail): /" "$work/probe.out"
        else
            echo "apply: the dialog was not driven as expected (another layout?); nothing measured"
            command -v import >/dev/null && DISPLAY=$display import -window root "$work/apply.png" || true
        fi
    else
        echo "apply: the dialog did not open; nothing measured"
    fi
fi
kill "$program" 2>/dev/null || true
if [ -n "${KEEP_WORK:-}" ]; then cp -r "$work" "$KEEP_WORK" 2>/dev/null || true; fi

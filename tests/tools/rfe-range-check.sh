#!/bin/bash
# The RF Explorer's range in force, from outside: the main program on an
# emulated RF Explorer alone (instrument-emulators --only rfe, so the
# spectrum displays follow it), under Xvfb and openbox at 1280 x 720, its
# settings dialog driven with xdotool. In turn: a range applied to a frozen
# analyser ("Not confirmed"), the analyser answering again (the axis stays
# on the range it sweeps), Apply again by the keyboard (the focus is back on
# Apply; the range goes out again and is confirmed), a report 3.5 s late
# (confirmed once, late) and a range the analyser clamps at 435 MHz. Prints
# the console's lines on the range and what the window summary says at exit
# (deviceSettings and the 2-D plots' axes); screenshots of the dialog and
# the screen stay in the run folder with KEEP=1. Not a test: it shows.
#
#   tests/tools/rfe-range-check.sh [BUILD_DIR]
#
# Needs Xvfb, openbox, xdotool and ImageMagick's import.
set -uo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
source "$src/tests/tools/program-run.bash"
run_folder /tmp/rfe-range.XXXXXX
work=$WORK

display=":$((200 + $$ % 500))"
Xvfb "$display" -screen 0 1280x720x24 -nolisten tcp >"$work/xvfb.log" 2>&1 & remember $!
sleep 1
DISPLAY=$display openbox >"$work/openbox.log" 2>&1 & remember $!
mkdir -p "$work/config" "$work/run" "$work/runtime"
chmod 700 "$work/runtime"
for d in configs sql docs; do ln -s "$src/$d" "$work/run/$d"; done
mkfifo "$work/emulators.in"
"$build/tests/tools/instrument-emulators" --ports "$work/ports.json" --only rfe <"$work/emulators.in" \
    >"$work/emulators.out" 2>&1 & remember $!
exec 3>"$work/emulators.in"
wait_for_line "$work/emulators.out" 20 ready || { echo "the emulators did not start"; exit 1; }
say() { echo "$*" >&3; sleep 0.5; }

(cd "$work/run" && exec env DISPLAY="$display" QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$work/config" \
    XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime" QTWEBENGINE_DISABLE_SANDBOX=1 \
    QELT_SERIAL_PORTS="$work/ports.json" QELT_SPLASH_MIN_MS=0 QELT_AUDIO_INPUT=none \
    QELT_IPC_SOCKET="$work/ipc.sock" QELT_IPC_SHM="/qelt-rfe-range-$$" QELT_CONSOLE_COPY="$work/console.txt" \
    QELT_WINDOW_SUMMARY="$work/summary.json" "$build/app/qelt-quorveltovrin" >"$work/program.log" 2>&1) &
program=$!
remember $program
wait_for_line "$work/console.txt" 60 "RF Explorer\] Sweep" || { echo "no sweep from the RF Explorer"; exit 1; }
sleep 3

x() { DISPLAY=$display xdotool "$@"; }
# The dialog opens from the overview's RF Explorer row.
dialog=""
for _ in 1 2 3; do
    x mousemove 68 404 click --repeat 2 --delay 80 1
    for _ in $(seq 1 20); do
        dialog=$(x search --name "RF Explorer .* Configuration" | head -1)
        [ -n "$dialog" ] && break 2
        sleep 0.5
    done
done
if [ -z "$dialog" ]; then
    DISPLAY=$display import -window root "$work/no-dialog.png" 2>/dev/null
    echo "the dialog did not open (another layout?)"
    exit 1
fi
x windowactivate --sync "$dialog"
dialog_shot() { DISPLAY=$display import -window "$dialog" "$work/$1.png"; }
screen_shot() {  # the dialog moved out of the way of the displays
    x windowmove "$dialog" 1400 0; sleep 0.7
    DISPLAY=$display import -window root "$work/$1.png"
    x windowmove "$dialog" 357 10; sleep 0.5
    x windowactivate --sync "$dialog"
}
seen() { wait_for_line "$work/console.txt" "${2:-30}" "$1" || echo "not seen: $1"; }
# The start and stop fields, by their place in the dialog.
set_range() {
    x mousemove --window "$dialog" 300 234 click 1; sleep 0.3
    x key --window "$dialog" ctrl+a; x type --window "$dialog" "$1"; x key --window "$dialog" Tab; sleep 0.3
    x key --window "$dialog" ctrl+a; x type --window "$dialog" "$2"; x key --window "$dialog" Tab; sleep 0.3
}
press_apply() { x mousemove --window "$dialog" 431 572 click 1; }

say "rfe frozen"
set_range 400 410
press_apply
seen "did not confirm the sweep range 400.000-410.000 MHz"
sleep 0.5; dialog_shot 1-not-confirmed
say "rfe normal"
seen "answering again" 20
sleep 3; screen_shot 2-axis-after-thaw
# Apply again with the Space key: the focus came back to Apply.
x key --window "$dialog" space
seen "Sweep range 400.000-410.000 MHz (112 points)"
sleep 0.5; dialog_shot 3-applied-again
sleep 3; screen_shot 4-axis-confirmed
say "rfe late 3500"
set_range 420 430
press_apply
seen "confirmed by the analyser's late report"
sleep 0.5; dialog_shot 5-late
say "rfe late 0"
say "rfe clamp 240000 435000"
set_range 430 440
press_apply
seen "the range in force"
sleep 3; dialog_shot 6-clamped; screen_shot 7-axis-clamped
terminate_timed "$program" 20 >/dev/null

echo "console:"
grep -E "RFExplorer\]|RF Explorer (did|answering|not responding)" "$work/console.txt" | sed 's/^/  /'
echo "window summary at exit:"
python3 - "$work/summary.json" <<'EOF'
import json, sys
s = json.load(open(sys.argv[1]))
rfe = s["deviceSettings"].get("rfExplorer", {})
print("  deviceSettings.rfExplorer: %.0f-%.0f Hz, %s points" % (rfe.get("startHz", 0), rfe.get("stopHz", 0), rfe.get("points")))
for p in s["sweepDisplays"]["paints"]:
    if p["view"] == "spectrum2D" and p["tab"] in ("RF Spectrum", "2D Spectrum"):
        print("  %s axis: %.0f-%.0f Hz" % (p["tab"], p["startHz"], p["stopHz"]))
EOF

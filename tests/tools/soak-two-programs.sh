#!/usr/bin/env bash
# A long run of both programs together without hardware: the main program on
# a private Xvfb with the three emulated serial instruments (a tinySA, an
# EMF-390 whose every reading is elevated and goes to the companion as a
# spectrum alert, an RF Explorer at 10 sweeps a second), a Wi-Fi list from an
# nmcli stand-in and a replayed BLE world; the companion offscreen on the same
# world, whose thermometer makes a cold spot every 10 s (an alert it stores,
# shows and sends to the main program). Prints each program's resident
# memory once a minute, then, after SIGTERM to both, how long each took to
# exit and whether every alert was stored and shown once.
#
#   tests/tools/soak-two-programs.sh
#
# Environment: BUILD (build folder, default ./build), SOAK_MINUTES (40),
# KEEP=1 keeps the run folder (logs, databases, the main console's copy).
set -u
SOURCE=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${BUILD:-$SOURCE/build}" && pwd)
MINUTES=${SOAK_MINUTES:-40}
MAIN_PROGRAM=$BUILD/app/qelt-quorveltovrin
COMPANION_PROGRAM=$BUILD/companion/qelt-quorveltovrinravlix
EMULATORS=$BUILD/tests/tools/instrument-emulators

source "$SOURCE/tests/tools/program-run.bash"
run_folder /tmp/soak-two-programs.XXXXXX

# ----- the world ---------------------------------------------------------------
mkdir -p "$WORK/main/links" "$WORK/main/xdg" "$WORK/main/cache" "$WORK/companion/sql" "$WORK/companion/xdg"
chmod 700 "$WORK/main/xdg" "$WORK/companion/xdg"
for d in configs sql docs; do ln -s "$SOURCE/$d" "$WORK/main/$d"; done
ln -s "$SOURCE/sql/migrations" "$WORK/companion/sql/migrations"

# The thermometer reports 20.0 C every 500 ms and 14.0 C every 20th time.
{
    echo "0 state 5"
    echo "0 peripheral AA:00:00:00:00:01 -58 Thermo 1809"
    echo "0 characteristic AA:00:00:00:00:01 1809 2A1C 10"
    echo "0 peripheral BB:00:00:00:00:02 -71 Beacon 180F"
    echo "0 peripheral BB:00:00:00:00:03 -83 - -"
    i=0
    for ms in $(seq 5000 500 $(((MINUTES + 2) * 60000))); do
        if [ $((i % 20)) = 19 ]; then value=00780500FE; else value=00D00700FE; fi
        echo "$ms value AA:00:00:00:00:01 2A1C $value"
        i=$((i + 1))
    done
} >"$WORK/world.ble"

cat >"$WORK/nmcli" <<'EOF'
#!/bin/sh
case "$*" in
  "-t -f RUNNING general") echo running ;;
  "-t -f DEVICE,TYPE device") echo lo:loopback; echo wlp2s0:wifi ;;
  "radio wifi") echo enabled ;;
  "-t -f SSID,BSSID,CHAN,FREQ,SIGNAL,SECURITY device wifi list --rescan yes") cat <<'LIST'
HomeNet:AA\:BB\:CC\:00\:00\:01:6:2437 MHz:72:WPA2
Cafe 5G:AA\:BB\:CC\:00\:00\:02:36:5180 MHz:55:WPA2 WPA3
:AA\:BB\:CC\:00\:00\:03:11:2462 MHz:30:
LIST
    ;;
  *) exit 2 ;;
esac
EOF
chmod +x "$WORK/nmcli"

# ----- start -------------------------------------------------------------------
start_xvfb

# The emulators run until their standard input closes: this script's end.
mkfifo "$WORK/emulators.in"
"$EMULATORS" --ports "$WORK/ports.json" <"$WORK/emulators.in" >"$WORK/emulators.out" 2>&1 &
remember $!
exec 7>"$WORK/emulators.in"
wait_for_line "$WORK/emulators.out" 10 ready || { echo "the emulators did not start"; exit 1; }

socket=$WORK/ipc.sock
shm=/qelt-soak-$$
(cd "$WORK/main" && exec env QT_QPA_PLATFORM=xcb DISPLAY="$XVFB_DISPLAY" QTWEBENGINE_DISABLE_SANDBOX=1 \
    QELT_SPLASH_MIN_MS=0 QELT_IPC_SOCKET="$socket" QELT_IPC_SHM="$shm" QELT_SERIAL_PORTS="$WORK/ports.json" \
    QELT_AUDIO_INPUT=none QELT_NMCLI="$WORK/nmcli" QELT_BLE_REPLAY="$WORK/world.ble" \
    QELT_CONSOLE_COPY="$WORK/main/console.txt" \
    XDG_CONFIG_HOME="$WORK/main/xdg" XDG_CACHE_HOME="$WORK/main/cache" XDG_RUNTIME_DIR="$WORK/main/xdg" \
    "$MAIN_PROGRAM" >"$WORK/main/program.out" 2>&1) &
main=$!
remember $main
until [ -S "$socket" ] || ! kill -0 $main 2>/dev/null; do sleep 0.2; done
(cd "$WORK/companion" && exec env QT_QPA_PLATFORM=offscreen QELT_IPC_SOCKET="$socket" QELT_IPC_SHM="$shm" \
    QELT_BLE_REPLAY="$WORK/world.ble" XDG_CONFIG_HOME="$WORK/companion/xdg" XDG_RUNTIME_DIR="$WORK/companion/xdg" \
    "$COMPANION_PROGRAM" >"$WORK/companion/program.out" 2>&1) &
companion=$!
remember $companion

echo "soak: $MINUTES minutes, run folder $WORK"
echo "minute  main_MiB  companion_MiB"
for minute in $(seq 1 "$MINUTES"); do
    sleep 60 & wait $!
    printf "%6d  %8s  %13s\n" "$minute" "$(rss_mib $main)" "$(rss_mib $companion)"
    kill -0 $main 2>/dev/null && kill -0 $companion 2>/dev/null || { echo "a program ended early"; break; }
done

companionExit=$(terminate_timed $companion 120)
mainExit=$(terminate_timed $main 120)
echo "exit after SIGTERM: companion $companionExit s, main $mainExit s"

# ----- every alert stored and shown once ---------------------------------------
mainLog=$WORK/main/logs/quorveltovrin.log
companionLog=$WORK/companion/logs/quorveltovrinravlix.log
count() { grep -c -- "$2" "$1" 2>/dev/null || echo 0; }
anomalies=$(count "$companionLog" "Ingested paranormal event: temperature_anomaly")
stored=$(sqlite3 "$WORK/companion/data/quorveltovrinravlix.db" \
    "SELECT COUNT(*) FROM alert_events WHERE alert_type = 'temperature_anomaly'" 2>/dev/null || echo "?")
sent=$(count "$companionLog" "Sent SensorAlert: temperature_anomaly")
received=$(count "$mainLog" "SensorAlert from Ravlix: ")
shownOnMain=$(count "$WORK/main/console.txt" "\[IPC\] SensorAlert from QuorvelTovrinRavlix: ")
spectrumSent=$(count "$mainLog" "Elevated EMF reading")
spectrumReceived=$(count "$companionLog" "Received SpectrumAlert from quorveltovrin")
summaries=$(cat "$mainLog" "$companionLog" "$WORK/main/console.txt" 2>/dev/null | grep -c "not shown (too many at once)")
echo "companion alerts: $anomalies cold spots, $stored stored, $sent sent; main received $received and showed $shownOnMain"
echo "spectrum alerts: main sent $spectrumSent (one per elevated EMF reading), companion received $spectrumReceived"
echo "lines summed up as not shown: $summaries"
if [ "$anomalies" -gt 0 ] && [ "$anomalies" = "$stored" ] && [ "$stored" = "$sent" ] && [ "$sent" = "$received" ] &&
   [ "$received" = "$shownOnMain" ] && [ "$summaries" = 0 ]; then
    echo "every alert stored and shown once: yes"
else
    echo "every alert stored and shown once: NO"
fi

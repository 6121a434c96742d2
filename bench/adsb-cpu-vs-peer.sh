#!/bin/bash
# The CPU this project's ADS-B decoder costs against Debian's
# dump1090-mutability --fix on the same air, both run alone on the same two
# cores (taskset), whole process (user + system), in one run: 60 s of clean
# traffic (15 frames over and over, 5 ms apart, +-6 dB, 50 kHz off, sigma 4)
# and 60 s of noise alone, each rendered at 2 MS/s for adsb-replay and at
# 2.4 MS/s for the peer by tests/tools/adsb-render. A measurement to run by
# hand, not a test.
#
#   bench/adsb-cpu-vs-peer.sh [BUILD_DIR [CORES [RUNS]]]   (default build, 2,3, 3)
#   ADSB_REPLAY=/other/adsb-replay bench/...: another build's decoder in the same run
set -euo pipefail
build=${1:-build}
cores=${2:-2,3}
runs=${3:-3}
render=$build/tests/tools/adsb-render
replays=(${ADSB_REPLAY:-} $build/tests/tools/adsb-replay)
peer=$(command -v dump1090-mutability || true)
[ -x "$render" ] || { echo "build $render first (make build)"; exit 1; }
[ -n "$peer" ] || { echo "apt-get install -y dump1090-mutability"; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

cpu() {  # seconds of user + system CPU of one command, pinned
    /usr/bin/time -f "%U %S" -o "$dir/time" taskset -c "$cores" "$@" > "$dir/out" 2> /dev/null || true
    awk '{printf "%.2f", $1 + $2}' "$dir/time"
}

printf "%-12s %-48s %s\n" input program "CPU seconds per run"
for input in clean noise; do
    extra=(); [ $input = noise ] && extra=(--noise-only)
    "$render" --rate 2000000 "${extra[@]}" "$dir/$input.2000.iq"
    "$render" --rate 2400000 "${extra[@]}" "$dir/$input.2400.iq"
    declare -A times=()
    for ((k = 0; k < runs; ++k)); do  # alternated, so load spreads over all
        for r in "${replays[@]}"; do times[$r]+="$(cpu "$r" "$dir/$input.2000.iq") "; done
        times[peer]+="$(cpu "$peer" --ifile "$dir/$input.2400.iq" --iformat UC8 --fix --quiet) "
    done
    for r in "${replays[@]}"; do
        msgs=$(taskset -c "$cores" "$r" "$dir/$input.2000.iq" | grep -c '"type":"message"' || true)
        printf "%-12s %-48s %s(%s messages)\n" $input "$r" "${times[$r]}" "$msgs"
    done
    printf "%-12s %-48s %s\n" $input "dump1090-mutability --fix" "${times[peer]}"
    unset times
done

#!/bin/sh
# Start-up benchmark: time from start to the first shown window, and peak memory (VmHWM), of the
# app beside a bare Qt window built the same way, over several runs on a private X server.
#   scripts/bench-startup.sh [BUILD_DIR] [RUNS]
# Prints the medians and the ratios (targets: at most 1.3x the time, 1.5x the memory).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-7}

if [ -z "${ORVANTA_BENCH_INSIDE:-}" ]; then
    cmake --build "$build" --target orvanta bench_bare_window >/dev/null
    home=$(mktemp -d)
    trap 'rm -rf "$home"' EXIT
    mkdir -p "$home/run" && chmod 700 "$home/run"
    # A fresh HOME and session bus with an unlocked keyring, as a first start on a desktop.
    HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_CONFIG_HOME="$home/.config" ORVANTA_BENCH_INSIDE=1 \
        dbus-run-session -- sh -c 'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1;
            exec xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" "$0" "$@"' "$0" "$build" "$runs"
    exit $?
fi

export QT_QPA_PLATFORM=xcb
now_ms() { date +%s%3N; }

# One run: prints "<ms to a viewable window> <peak KiB>". A run whose process ends before its
# window shows (it handed over to an instance still shutting down) is started again.
measure() {
    for attempt in 1 2 3; do
        if result=$(measure_once "$1" "$2"); then echo "$result"; return 0; fi
        sleep 0.5
    done
    echo "$1 never showed its window" >&2
    exit 1
}

measure_once() {
    binary=$1 title=$2
    start=$(now_ms)
    "$binary" >/dev/null 2>&1 &
    pid=$!
    while ! xwininfo -name "$title" 2>/dev/null | grep -q IsViewable; do
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.002
    done
    shown=$(now_ms)
    sleep 1 # let it settle: the peak includes the first paints
    peak=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
    kill "$pid"; wait "$pid" 2>/dev/null || true
    # A normal quit removes the app's single-instance socket; the kill leaves it, and the next
    # start would take the slower way past a stale socket.
    rm -f "$XDG_RUNTIME_DIR/orvanta.socket"
    echo "$((shown - start)) $peak"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

app_times="" app_peaks="" bare_times="" bare_peaks=""
# One warm-up of each, not counted (file cache).
measure "$build/bench/bench_bare_window" bare >/dev/null
measure "$build/orvanta" Orvanta >/dev/null
i=0
while [ "$i" -lt "$runs" ]; do
    set -- $(measure "$build/bench/bench_bare_window" bare); bare_times="$bare_times $1"; bare_peaks="$bare_peaks $2"
    set -- $(measure "$build/orvanta" Orvanta); app_times="$app_times $1"; app_peaks="$app_peaks $2"
    i=$((i + 1))
done

bt=$(echo $bare_times | tr ' ' '\n' | median); at=$(echo $app_times | tr ' ' '\n' | median)
bp=$(echo $bare_peaks | tr ' ' '\n' | median); ap=$(echo $app_peaks | tr ' ' '\n' | median)
echo "runs: $runs"
echo "bare window: start ${bt} ms, peak $((bp / 1024)) MB"
echo "Orvanta:     start ${at} ms, peak $((ap / 1024)) MB"
awk -v at="$at" -v bt="$bt" -v ap="$ap" -v bp="$bp" 'BEGIN {
    printf "ratios: start %.2fx (target <= 1.30), memory %.2fx (target <= 1.50)\n", at / bt, ap / bp }'

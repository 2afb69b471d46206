#!/bin/sh
# Start-up benchmark: time from start to the first shown window, and peak memory (VmHWM), of the
# app beside a bare Qt window built the same way, over several runs on a private X server.
#   scripts/bench-startup.sh [BUILD_DIR] [RUNS]
# Prints the medians and the ratios (targets: at most 1.3x the time, 1.5x the memory).
# A build pointed at a loopback server (scripts/run-app.sh --demo makes one under build/demo) is
# measured against the demo server, and then once more signed in with the demo's task list shown.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-7}

if [ -z "${ORVANTA_BENCH_INSIDE:-}" ]; then
    cmake --build "$build" --parallel "$(nproc)" --target orvanta bench_bare_window >/dev/null
    home=$(mktemp -d)
    trap 'rm -rf "$home"' EXIT
    mkdir -p "$home/run" && chmod 700 "$home/run"
    # A fresh HOME and session bus with an unlocked keyring, as a first start on a desktop.
    HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_CONFIG_HOME="$home/.config" ORVANTA_BENCH_INSIDE=1 \
        dbus-run-session -- sh -c 'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1;
            exec "$(dirname "$0")/with-xvfb.sh" "$0" "$@"' "$0" "$build" "$runs"
    exit $?
fi

export QT_QPA_PLATFORM=xcb
now_ms() { date +%s%3N; }

server_url=$(sed -n 's/^ORVANTA_DEFAULT_SERVER_URL:[A-Z]*=//p' "$build/CMakeCache.txt")
case "$server_url" in
    http://127.0.0.1:*) demo_port=${server_url##*:} ;;
    *) demo_port= ;;
esac
if [ -n "$demo_port" ]; then
    (cd "$root/tests/node" && [ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error >&2)
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    node "$root/tests/node/fake-server.js" "$demo_port" --demo < "$fifo" > "$HOME/server.log" 2>&1 &
    exec 3> "$fifo"
    rm -f "$fifo"
    until grep -q LISTENING "$HOME/server.log"; do sleep 0.1; done
fi
# How many task pages the demo server has served.
list_requests() {
    node -e "fetch('http://127.0.0.1:$demo_port/__test/state').then(r => r.json())
        .then(s => console.log(s.requests.filter(r => r.method === 'GET' && r.path === '/v1/issues').length))"
}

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

if [ -n "$demo_port" ]; then
    # Sign in once through the sign-in screen; the stored session opens the task list from then on.
    "$build/orvanta" >/dev/null 2>&1 &
    pid=$!
    while ! xwininfo -name Orvanta 2>/dev/null | grep -q IsViewable; do sleep 0.05; done
    sleep 1
    xdotool type --delay 20 admin && xdotool key Tab && xdotool type --delay 20 orvanta-demo && xdotool key Return
    until [ "$(list_requests)" -gt 0 ]; do sleep 0.2; done
    sleep 2
    kill "$pid"; wait "$pid" 2>/dev/null || true
    rm -f "$XDG_RUNTIME_DIR/orvanta.socket"
    list_peaks=""
    i=0
    while [ "$i" -lt "$runs" ]; do
        before=$(list_requests)
        "$build/orvanta" >/dev/null 2>&1 &
        pid=$!
        until [ "$(list_requests)" -gt "$before" ]; do sleep 0.1; done
        sleep 3 # the rows, their thumbnails and the live channel settle
        list_peaks="$list_peaks $(awk '/VmHWM/ {print $2}' "/proc/$pid/status")"
        kill "$pid"; wait "$pid" 2>/dev/null || true
        rm -f "$XDG_RUNTIME_DIR/orvanta.socket"
        i=$((i + 1))
    done
    lp=$(echo $list_peaks | tr ' ' '\n' | median)
fi

bt=$(echo $bare_times | tr ' ' '\n' | median); at=$(echo $app_times | tr ' ' '\n' | median)
bp=$(echo $bare_peaks | tr ' ' '\n' | median); ap=$(echo $app_peaks | tr ' ' '\n' | median)
echo "runs: $runs"
echo "bare window: start ${bt} ms, peak $((bp / 1024)) MB"
echo "Orvanta:     start ${at} ms, peak $((ap / 1024)) MB"
awk -v at="$at" -v bt="$bt" -v ap="$ap" -v bp="$bp" 'BEGIN {
    printf "ratios: start %.2fx (target <= 1.30), memory %.2fx (target <= 1.50)\n", at / bt, ap / bp }'
if [ -n "$demo_port" ]; then
    echo "Orvanta with the demo's task list shown: peak $((lp / 1024)) MB"
    awk -v lp="$lp" -v bp="$bp" 'BEGIN { printf "ratio: memory with the list %.2fx the bare window\n", lp / bp }'
fi

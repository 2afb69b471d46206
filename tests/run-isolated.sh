#!/bin/sh
# Runs one test in isolation: a fresh HOME, a private D-Bus session with an unlocked
# gnome-keyring (a real Secret Service) and offscreen Qt.
#
# A test bound to a resource of the whole machine (the fake server's fixed port) names a lock file
# in ORVANTA_MACHINE_LOCK and waits here, up to ORVANTA_MACHINE_LOCK_WAIT seconds, for any other run
# of such a test, from any build or checkout. Its own time limit, ORVANTA_TEST_TIMEOUT seconds, starts
# only once it holds the lock (CTest's limit for it covers the wait as well). The lock is kept until
# the loopback ports in ORVANTA_MACHINE_PORTS are free again, so the next holder never finds a
# leftover server of this run on them. Only flock itself holds the lock (-o): a process the test
# leaves behind cannot keep it.
set -eu
if [ -n "${ORVANTA_MACHINE_LOCK:-}" ] && [ -z "${ORVANTA_MACHINE_LOCKED:-}" ]; then
    wait_limit=${ORVANTA_MACHINE_LOCK_WAIT:-1800}
    status=0
    ORVANTA_MACHINE_LOCKED=1 flock -o -w "$wait_limit" -E 75 "$ORVANTA_MACHINE_LOCK" "$0" "$@" || status=$?
    if [ "$status" -eq 75 ]; then
        echo "run-isolated: $ORVANTA_MACHINE_LOCK stayed taken for $wait_limit s; the test did not run." >&2
    fi
    exit "$status"
fi
home=$(mktemp -d)

# The processes this run left behind: those started with its HOME.
ours() {
    for pid in "$@"; do
        if { tr '\0' '\n' < "/proc/$pid/environ"; } 2>/dev/null | grep -qx "HOME=$home"; then
            echo "$pid"
        fi
    done
}

# The processes listening on a loopback TCP port.
listeners() {
    ss -Htlnp "sport = :$1" 2>/dev/null | grep -o 'pid=[0-9]*' | cut -d= -f2 | sort -u
}

listening() {
    [ -n "$(ss -Htln "sport = :$1" 2>/dev/null)" ]
}

cleanup() {
    # The keyring daemon detaches from the session; stop the one that belongs to this HOME.
    for pid in $(ours $(pgrep -x gnome-keyring-d 2>/dev/null || true)); do
        kill "$pid" 2>/dev/null || true
    done
    # A server this run left on a fixed port goes before the lock is let go; another run's is waited
    # for (bounded), since its own run ends it.
    for port in ${ORVANTA_MACHINE_PORTS:-}; do
        for pid in $(ours $(listeners "$port")); do
            kill "$pid" 2>/dev/null || true
        done
        waited=0
        while listening "$port"; do
            if [ "$waited" -ge 300 ]; then
                echo "run-isolated: port $port is still taken after 30 s; letting the lock go." >&2
                break
            fi
            sleep 0.1
            waited=$((waited + 1))
        done
    done
    rm -rf "$home"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
       XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
set -- dbus-run-session -- sh -c 'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; exec "$@"' sh "$@"
if [ -n "${ORVANTA_TEST_TIMEOUT:-}" ]; then
    status=0
    timeout -k 30 "$ORVANTA_TEST_TIMEOUT" "$@" || status=$?
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
        echo "run-isolated: the test ran out of its $ORVANTA_TEST_TIMEOUT s and was stopped." >&2
    fi
    exit "$status"
fi
"$@"

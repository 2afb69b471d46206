#!/bin/sh
# Runs one test in isolation: a fresh HOME, a private D-Bus session with an unlocked
# gnome-keyring (a real Secret Service) and offscreen Qt.
set -eu
# A test bound to a resource of the whole machine (the fake server's fixed port) names a lock file
# in ORVANTA_MACHINE_LOCK and waits here for any other run of such a test, from any build or checkout.
# Only flock itself holds the lock (-o): a process the test leaves behind cannot keep it.
if [ -n "${ORVANTA_MACHINE_LOCK:-}" ] && [ -z "${ORVANTA_MACHINE_LOCKED:-}" ]; then
    ORVANTA_MACHINE_LOCKED=1 exec flock -o "$ORVANTA_MACHINE_LOCK" "$0" "$@"
fi
home=$(mktemp -d)
cleanup() {
    # The keyring daemon detaches from the session; stop the one that belongs to this HOME.
    for pid in $(pgrep -x gnome-keyring-d 2>/dev/null || true); do
        if { tr '\0' '\n' < "/proc/$pid/environ"; } 2>/dev/null | grep -qx "HOME=$home"; then
            kill "$pid" 2>/dev/null || true
        fi
    done
    rm -rf "$home"
}
trap cleanup EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
       XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
dbus-run-session -- sh -c 'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; exec "$@"' sh "$@"

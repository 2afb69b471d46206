#!/bin/sh
# Runs a command on a private X server (1680x1050, no TCP). The server picks a free display itself
# (-displayfd), so runs side by side never clash; it ends with the command.
#   scripts/with-xvfb.sh COMMAND [ARGS...]
set -eu
dir=$(mktemp -d)
# The file exists before the server starts, so it can be read while the server has not written yet.
: > "$dir/display"
Xvfb -displayfd 3 -screen 0 1680x1050x24 -nolisten tcp 3>"$dir/display" 2>"$dir/log" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$dir"' EXIT
trap 'exit 130' INT TERM
i=0
# The number comes with its newline once the server takes connections (30 s at the most).
until display=$(sed -n '1{/^[0-9][0-9]*$/p;}' "$dir/display") && [ -n "$display" ] \
        && [ "$(wc -l < "$dir/display")" -ge 1 ]; do
    i=$((i + 1))
    if [ "$i" -gt 600 ] || ! kill -0 "$xvfb" 2>/dev/null; then
        cat "$dir/log" >&2
        echo "The X server did not start." >&2
        exit 1
    fi
    sleep 0.05
done
status=0
DISPLAY=":$display" "$@" || status=$?
exit "$status"

#!/bin/sh
# Renders the sign-in screen, the main window (light and dark), the preferences window (light and
# dark, up to date and with a newer version), the task editor (new and edit, light and dark), the
# task detail (light and dark), the task list, the notifications, statistics and administration
# panels (light and dark, at the window's default size and at 1600x1000), and the plan screen and
# plan library (light and dark) to PNG files on a private X server; then the real app on the demo
# data: the task list, a task, the task editor, the plan, the plan library, notifications,
# statistics and both administration screens at the window's default size (the README's pictures)
# and at 1600x1000, light and dark. The build must point at
# the tests' loopback server (scripts/test.sh makes one).
#   scripts/screenshots.sh [BUILD_DIR] [OUT_DIR]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
out=${2:-$root/screenshots}
mkdir -p "$out"
out=$(cd "$out" && pwd)
tests="shell_tst_Screenshots editor_tst_EditorScreenshots tasks_tst_IssueDetailView tasks_tst_IssueListScreenshots panels_tst_PanelScreenshots plans_tst_PlanScreenshots shell_tst_DemoScreens"
cmake --build "$build" --target $tests
# The demo drives the real app on the fake server's fixed port: it takes turns with the suite's
# runs of the same kind, through the lock they share (tests/run-isolated.sh).
server_url=$(sed -n 's/^ORVANTA_DEFAULT_SERVER_URL:[A-Z]*=//p' "$build/CMakeCache.txt")
for test in $tests; do
    lock= port=
    if [ "$test" = shell_tst_DemoScreens ]; then
        lock=/tmp/orvanta-fake-server-port.lock
        port=${server_url##*:}
    fi
    ORVANTA_SCREENSHOT_DIR="$out" QT_QPA_PLATFORM=xcb ORVANTA_MACHINE_LOCK="$lock" ORVANTA_MACHINE_PORTS="$port" \
        "$root/scripts/with-xvfb.sh" "$root/tests/run-isolated.sh" "$build/tests/$test"
done
ls -l "$out"/*.png

#!/bin/sh
# Installs the Debian packages the app (and, with --tests, the test suite) needs, if missing.
set -eu
packages="cmake ninja-build clang qt6-base-dev qt6-websockets-dev qt6-svg-dev qt6-pdf-dev
 qt6-image-formats-plugins qt6-translations-l10n qcoro-qt6-dev qtkeychain-qt6-dev fonts-dejavu-core
 libjpeg62-turbo-dev libpng-dev libgif-dev libwebp-dev pkg-config libmd4c-dev libseccomp-dev"
if [ "${1:-}" = "--demo" ]; then
    # The demo's server runs on Node.js; the app runs in a private D-Bus session and keyring.
    packages="$packages dbus gnome-keyring"
    command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || packages="$packages nodejs npm"
fi
if [ "${1:-}" = "--tests" ]; then
    packages="$packages qt6-httpserver-dev xvfb xauth xdotool x11-utils dbus dbus-x11 at-spi2-core gnome-keyring libsecret-tools iproute2
 libclang-rt-14-dev"
    # Node.js may come from elsewhere than Debian (a newer build with its own npm): keep it.
    command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || packages="$packages nodejs npm"
fi
missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    sudo_cmd=""
    [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
    $sudo_cmd apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y --no-install-recommends $missing
fi

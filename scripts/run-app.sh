#!/bin/sh
# Installs what is missing, builds the app and starts it.
#
#   scripts/run-app.sh            the app, talking to its built-in server
#   scripts/run-app.sh --demo     the app against a local demo server with sample data, in a
#                                 private session (its own HOME and keyring), so the demo never
#                                 touches your own settings or stored sign-in
set -eu
cd "$(dirname "$0")/.."

if [ "${1:-}" != "--demo" ]; then
    scripts/install-deps.sh
    cmake -S . -B build/release -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release \
          -DORVANTA_BUILD_TESTS=OFF
    cmake --build build/release --target orvanta
    exec build/release/orvanta "$@"
fi

port=47816
scripts/install-deps.sh --demo
(cd tests/node && npm ci --no-audit --no-fund --loglevel=error)
cmake -S . -B build/demo -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release \
      -DORVANTA_BUILD_TESTS=OFF -DORVANTA_DEFAULT_SERVER_URL=http://127.0.0.1:$port \
      -DORVANTA_RELEASE_FEED_BASE_URL=http://127.0.0.1:$port
cmake --build build/demo --target orvanta

# The server ends when its stdin closes: it goes with this script, however the script ends.
fifo=$(mktemp -u)
mkfifo "$fifo"
node tests/node/fake-server.js "$port" --demo < "$fifo" > build/demo/server.log 2>&1 &
server=$!
exec 3> "$fifo"
rm -f "$fifo"
trap 'exec 3>&-; kill "$server" 2>/dev/null || true' EXIT INT TERM
i=0
until grep -q LISTENING build/demo/server.log 2>/dev/null; do
    i=$((i + 1))
    if [ "$i" -gt 100 ] || ! kill -0 "$server" 2>/dev/null; then
        cat build/demo/server.log >&2
        echo "The demo server did not start." >&2
        exit 1
    fi
    sleep 0.1
done

cat <<MSG
Demo server on http://127.0.0.1:$port. Accounts (password: orvanta-demo):
  admin   administrator
  lucia   user
  marcos  user
MSG
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-xcb}" tests/run-isolated.sh build/demo/orvanta

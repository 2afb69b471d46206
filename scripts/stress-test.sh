#!/bin/sh
# Runs the whole suite on a machine with every core busy: one busy loop per core beside the tests,
# and every test three times (stopping at its first failure). A test that waits a fixed time
# instead of for what it needs fails here.
#   scripts/stress-test.sh             both builds, as scripts/test.sh makes them (build/test, then
#                                      the sanitizer build build/asan)
#   scripts/stress-test.sh BUILD_DIR   only that (configured) build
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc)

busy=""
stop_busy() {
    for pid in $busy; do
        kill "$pid" 2>/dev/null || true
    done
    busy=""
}
trap stop_busy EXIT
trap 'exit 130' INT TERM

stress() {
    build=$1
    shift
    cmake --build "$build"
    i=0
    while [ "$i" -lt "$jobs" ]; do
        sh -c 'while :; do :; done' &
        busy="$busy $!"
        i=$((i + 1))
    done
    start=$(date +%s)
    status=0
    (cd "$build" && env "$@" ctest --output-on-failure -j "$jobs" --repeat until-fail:3) || status=$?
    stop_busy
    echo "$build: $(( $(date +%s) - start )) s under load"
    return "$status"
}

if [ $# -gt 0 ]; then
    # Leaks are not checked in a sanitizer build (see scripts/test.sh); the options are inert elsewhere.
    stress "$1" ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1
    exit 0
fi

scripts/install-deps.sh --tests
(cd tests/node && npm ci --no-audit --no-fund --loglevel=error)
cmake -S . -B build/test -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
      -DORVANTA_DEFAULT_SERVER_URL=http://127.0.0.1:47815
stress build/test
cmake -S . -B build/asan -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DORVANTA_SANITIZE=ON \
      -DORVANTA_DEFAULT_SERVER_URL=http://127.0.0.1:47815
stress build/asan ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1

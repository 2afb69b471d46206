#!/bin/sh
# Installs what is missing, builds everything and runs the whole test suite, then the whole suite
# again in a sanitizer (ASan + UBSan) build.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
(cd tests/node && npm ci --no-audit --no-fund --loglevel=error)
jobs=$(nproc)

# The end-to-end test starts the real app, whose server is a built-in setting: this build points
# it at the fake server's fixed loopback port.
cmake -S . -B build/test -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
      -DORVANTA_DEFAULT_SERVER_URL=http://127.0.0.1:47815
cmake --build build/test
(cd build/test && ctest --output-on-failure -j "$jobs")

cmake -S . -B build/asan -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DORVANTA_SANITIZE=ON \
      -DORVANTA_DEFAULT_SERVER_URL=http://127.0.0.1:47815
cmake --build build/asan
# Leaks are not checked: Qt, fontconfig and D-Bus keep process-lifetime allocations.
(cd build/asan && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j "$jobs")

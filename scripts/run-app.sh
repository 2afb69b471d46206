#!/bin/sh
# Installs what is missing, builds the app and starts it.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release \
      -DORVANTA_BUILD_TESTS=OFF
cmake --build build/release --target orvanta
exec build/release/orvanta "$@"

#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer, UBSan and warnings as errors, runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAVRO_WERROR=ON -DTAVRO_SANITIZE=ON -DTAVRO_BENCHMARKS=ON >/dev/null
cmake --build build-asan
ctest --test-dir build-asan --output-on-failure -j2
scripts/test-threads.sh
